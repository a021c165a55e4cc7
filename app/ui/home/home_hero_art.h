#pragma once

// One home card drawn (its art or media, scrims, the framed media panel on
// wide layouts, the sponsored tag, icon, title, subtitle and button) and
// what a card's call to action does.

#include "core/models/home_feed.h"
#include "ui/home/sponsored_label.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class ClampedText;
class PButton;
class PlimorContext;
class PlimorImage;

// The card's geometry for a width, before its text is measured.
struct HomeHeroGeometry {
    bool wide = false;
    bool fullBleed = false;
    qreal panelWidth = 0;
    qreal leftInset = 0;
    qreal rightInset = 0;
    qreal textWidth = 0;
    qreal titleSize = 0;
    qreal minimumHeight = 0;
    static HomeHeroGeometry of(const HomeItem &item, const QString &media, qreal width, bool compact, bool phone);
};

// The accent by "accent" (two known values) or the product.
QColor homeAccent(const HomeItem &item);

class HomeHeroArt : public QWidget {
    Q_OBJECT

public:
    HomeHeroArt(PlimorContext &context, HomeItem item, bool dataSaver, bool compact, QWidget *parent = nullptr);
    ~HomeHeroArt() override;

    const HomeItem &item() const { return _item; }
    // The media shown: empty for the built-in art alone.
    const QString &media() const { return _media; }
    HomeHeroGeometry geometryFor(qreal width) const;
    // The height the card takes at `width`: its minimum, or more when the
    // text needs it.
    qreal cardHeight(qreal width) const;
    PButton *button() const { return _button; }
    PlimorImage *background() const { return _background; }
    PlimorImage *panelImage() const { return _panelImage; }
    QString subtitle() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void place();
    // `corners` cuts the picture (and the art shown when it fails) to a box
    // with rounded corners of that radius.
    PlimorImage *picture(const QString &url, bool still, std::optional<qreal> decodeWidth,
                         std::optional<qreal> corners = {});

    PlimorContext &_context;
    std::unique_ptr<PlimorContext> _dark;
    HomeItem _item;
    bool _dataSaver;
    bool _compact;
    QString _media;
    PlimorImage *_background = nullptr;
    QWidget *_scrim = nullptr;
    QWidget *_panel = nullptr;
    PlimorImage *_panelImage = nullptr;
    QWidget *_text = nullptr;
    QLabel *_title = nullptr;
    ClampedText *_subtitle = nullptr;
    PButton *_button = nullptr;
    int _builtWide = -1;
};

// The key of the card's button by its action.
QString homeActionLabel(PlimorContext &context, const HomeItem &item);
// Records the click and carries out the card's action; a failure is shown
// as a toast and changes nothing.
QCoro::Task<> activateHomeItem(QPointer<QWidget> context, PlimorContext *plimor, HomeItem item);
// A pick-one menu over `context`'s window at `anchor` (global; the place of
// the control pressed, taken at the press), a sheet on phones: the chosen
// value, nothing when dismissed. Labels are shown as they are.
QCoro::Task<std::optional<QString>> homeChoice(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor,
                                               QList<std::pair<QString, QString>> choices);
// Why the home shows these cards, at `anchor` as above; completes when
// closed.
QCoro::Task<> homeExplanation(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor);

} // namespace plimor
