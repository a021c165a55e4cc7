#pragma once

#include "core/async/clock.h"

#include <QString>
#include <QWidget>

class QScrollArea;

namespace plimor {

class LearningBanner;
class PlimorContext;

// Wraps a page (or a settings section): when the user reaches the page or
// section of the tour's current step it marks the step done and saves the
// progress once, and while the tour is active it shows the tour banner above
// the page. `section` is empty outside the settings page; `guide` says the
// Learn page shows the profile's own track article.
class LearningObserved : public QWidget {
    Q_OBJECT

public:
    // At most this share of the height goes to the banner: enough for the
    // step card and its buttons over a page in a window of common height
    // (a third held Back, Skip and Next a scroll away).
    static constexpr qreal bannerShare = 0.5;

    LearningObserved(PlimorContext &context, QString page, QString section, QWidget *child, bool guide = false,
                     QWidget *parent = nullptr);

    const QString &page() const { return _page; }
    const QString &section() const { return _section; }
    QWidget *child() const { return _child; }
    void setGuide(bool guide);
    bool bannerShown() const;
    QScrollArea *bannerArea() const { return _bannerArea; }
    // The signature of the last observation that was saved.
    const QString &lastSaved() const { return _lastSaved; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void observe();
    bool bannerWanted() const;
    void placeBanner();

    PlimorContext &_context;
    QString _page;
    QString _section;
    QWidget *_child;
    bool _guide;
    QScrollArea *_bannerArea;
    LearningBanner *_banner;
    QString _lastSaved;
    TimerHandle _shot;
};

} // namespace plimor
