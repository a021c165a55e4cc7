#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace plimor {

class PBrandSurface;
class PlimorContext;
class PlimorMascot;
struct PTextStyle;

// What the hero's width decides; narrow is under 700.
struct DesktopHeroMetrics {
    bool narrow = false;
    int padding = 20;
    qreal titleSize = 28;
    qreal mascotSize = 120;

    friend bool operator==(const DesktopHeroMetrics &, const DesktopHeroMetrics &) = default;
};

// The branded banner at the top of a section page: title, subtitle, actions
// and a footnote on the left, the art (the excited mascot unless a caller
// brings its own) on the right, sized by the width the banner is given.
class DesktopHero : public QWidget {
    Q_OBJECT

public:
    static constexpr int narrowBelow = 700;
    static constexpr qreal radius = 12;
    static constexpr int actionSpacing = 10;

    struct Options {
        // Already translated: heroes show service texts as well as keys.
        QString title;
        QString subtitle;
        QList<QWidget *> actions;
        QWidget *footnote = nullptr;
        QWidget *art = nullptr;
        bool compact = false;
    };

    DesktopHero(PlimorContext &context, Options options, QWidget *parent = nullptr);

    static DesktopHeroMetrics metricsFor(qreal width, bool compact);
    // The title's style at `size`: heavy and slightly tightened.
    static PTextStyle titleStyle(const PlimorContext &context, qreal size);
    const DesktopHeroMetrics &metrics() const { return _metrics; }

    PBrandSurface *surface() const { return _surface; }
    QLabel *title() const { return _title; }
    QLabel *subtitle() const { return _subtitle; }
    // The default art, or null when the caller gave one.
    PlimorMascot *mascot() const { return _mascot; }
    QWidget *art() const { return _art; }

    // Laid out for the width it is given; asked without one, for the
    // width where it stops being narrow.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(const DesktopHeroMetrics &metrics);

    PlimorContext &_context;
    bool _compact;
    DesktopHeroMetrics _metrics;
    PBrandSurface *_surface = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    PlimorMascot *_mascot = nullptr;
    QWidget *_art = nullptr;
};

} // namespace plimor
