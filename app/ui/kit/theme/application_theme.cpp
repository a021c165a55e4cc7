/*
 * Puts one theme on the whole application in two ways: a palette for what stock widgets paint
 * themselves, and a proxy style for scroll bars and sliders. applyApplicationTheme saves the
 * platform's palette on its first run, installs the style if it is not in place, hands it the
 * theme and then sets the palette. The style keeps only a pointer, so the theme must outlive its
 * use there. The installed style and the saved palette live in function statics shared by these
 * calls.
 */
#include "ui/kit/theme/application_theme.h"

#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComplex>

#include <algorithm>
#include <optional>

namespace plimor {

namespace {

// Draws scroll bars as the theme's thin bar (a rounded thumb, no arrows, no
// groove) and sliders as a track in the theme's colours with a round handle;
// everything else is the base style's.
class PlimorStyle : public QProxyStyle {
public:
    explicit PlimorStyle(QStyle *base) : QProxyStyle(base) { setObjectName(QStringLiteral("plimor")); }

    // Until this is called, _theme is null and each override falls back to the base style.
    void setTheme(const PlimorTheme &theme) { _theme = &theme; }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (_theme && metric == PM_ScrollBarExtent)
            return qRound(_theme->scrollbarThickness);
        if (_theme && metric == PM_ScrollBarSliderMin)
            return minimumThumb;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        if (!_theme || control != CC_ScrollBar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect whole = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? whole.width() : whole.height();
        const int range = bar->maximum - bar->minimum;
        // With nothing to scroll the thumb fills the bar. Otherwise it takes the share that one
        // page has of the whole content: a bar 300 long with range 900 and page step 300 gives 300
        // * 300 / 1200 = 75. The product is taken in 64 bits, since a long document could overflow
        // an int.
        int thumb = length;
        if (range > 0)
            thumb = std::clamp(int(qint64(length) * bar->pageStep / (range + bar->pageStep)), minimumThumb, length);
        // The thumb travels only over the length it leaves free: with 75 of 300 that is 225, so
        // position 300 of 900 starts it at 75.
        const int start =
            sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
        const QRect handle = horizontal ? QRect(whole.left() + start, whole.top(), thumb, whole.height())
                                        : QRect(whole.left(), whole.top() + start, whole.width(), thumb);
        switch (part) {
        case SC_ScrollBarSlider:
            return handle;
        case SC_ScrollBarGroove:
            return whole;
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(whole.left(), whole.top(), start, whole.height())
                              : QRect(whole.left(), whole.top(), whole.width(), start);
        case SC_ScrollBarAddPage:
            // QRect::right() and bottom() name the last pixel inside, hence the + 1. In a vertical
            // bar from 0 to 299 with the thumb at 75 to 149, this part starts at 150 and is 299 -
            // 149 = 150 long, so the three parts cover the bar without gap or overlap.
            return horizontal
                       ? QRect(handle.right() + 1, whole.top(), whole.right() - handle.right(), whole.height())
                       : QRect(whole.left(), handle.bottom() + 1, whole.width(), whole.bottom() - handle.bottom());
        default:
            // No arrows.
            return {};
        }
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &point,
                                     const QWidget *widget) const override
    {
        if (!_theme || control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, point, widget);
        // The groove is left out because it covers the whole bar. The thumb tested here is the
        // same rectangle that drawScrollBar paints, so a press lands on what is seen.
        for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(control, option, part, widget).contains(point))
                return part;
        return SC_None;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!_theme || !slider || (control != CC_ScrollBar && control != CC_Slider)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        if (control == CC_ScrollBar)
            drawScrollBar(*slider, painter, widget);
        else
            drawSlider(*slider, painter, widget);
        painter->restore();
    }

private:
    static constexpr int minimumThumb = 24;
    static constexpr qreal thumbRadius = 4;
    static constexpr qreal trackThickness = 4;

    void drawScrollBar(const QStyleOptionSlider &bar, QPainter *painter, const QWidget *widget) const
    {
        if (bar.maximum <= bar.minimum)
            return;
        // A press lights the thumb wherever the pointer is; hovering does so only over the thumb
        // itself, not over the track beside it.
        const bool hot = (bar.state & State_Sunken) ||
                         ((bar.state & State_MouseOver) && (bar.activeSubControls & SC_ScrollBarSlider));
        const QRectF thumb = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSlider, widget);
        const qreal radius = std::min(thumbRadius, std::min(thumb.width(), thumb.height()) / 2);
        painter->setBrush(hot ? _theme->scrollbarThumbHovered : _theme->scrollbarThumb);
        painter->drawRoundedRect(thumb, radius, radius);
    }

    void drawSlider(const QStyleOptionSlider &slider, QPainter *painter, const QWidget *widget) const
    {
        const ColorScheme &c = _theme->colors;
        const bool enabled = slider.state & State_Enabled;
        const QColor active = enabled ? c.primary : _theme->disabledColor;
        // Taken from the base style, which also answers the hit tests for sliders, so the handle
        // is drawn where the mouse finds it.
        const QRectF groove = QProxyStyle::subControlRect(CC_Slider, &slider, SC_SliderGroove, widget);
        const QRectF handle = QProxyStyle::subControlRect(CC_Slider, &slider, SC_SliderHandle, widget);
        const bool horizontal = slider.orientation == Qt::Horizontal;
        const QPointF centre = handle.center();
        const QRectF track =
            horizontal
                ? QRectF(groove.left(), groove.center().y() - trackThickness / 2, groove.width(), trackThickness)
                : QRectF(groove.center().x() - trackThickness / 2, groove.top(), trackThickness, groove.height());
        // The outline colour, since the highest fill all but vanishes on the
        // light theme's raised cards.
        painter->setBrush(c.outline);
        painter->drawRoundedRect(track, trackThickness / 2, trackThickness / 2);
        // The part behind the handle shows the value.
        QRectF filled = track;
        // Only one edge moves: a horizontal fill runs from the left end to the handle, a vertical
        // one from the handle down to the bottom, since y grows downwards.
        if (horizontal)
            filled.setRight(centre.x());
        else
            filled.setTop(centre.y());
        painter->setBrush(active);
        painter->drawRoundedRect(filled, trackThickness / 2, trackThickness / 2);
        const qreal side = std::min(handle.width(), handle.height());
        painter->drawEllipse(centre, side / 2, side / 2);
        if (slider.state & State_HasFocus) {
            // For a handle 16 wide the ring's line is centred on radius 10 and its 3 pixels cover
            // 8.5 to 11.5, just outside the handle's edge at 8.
            painter->setPen(QPen(_theme->focusColor, 3));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(centre, side / 2 + 2, side / 2 + 2);
        }
    }

    const PlimorTheme *_theme = nullptr;
};

QPointer<PlimorStyle> &installedStyle()
{
    // A QPointer, since QApplication owns the style and deletes it when another one is set; it
    // then reads null rather than dangling.
    static QPointer<PlimorStyle> style;
    return style;
}

std::optional<QPalette> &keptPlatformPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

} // namespace

QPalette applicationPalette(const PlimorTheme &theme)
{
    const ColorScheme &c = theme.colors;
    const PlimorSurfaces &s = PlimorSurfaces::ofTheme(theme);
    QPalette palette;
    // Sets a role in the active, inactive and disabled groups at once, so the disabled colours
    // further down must come after these calls.
    const auto all = [&palette](QPalette::ColorRole role, const QColor &colour) { palette.setColor(role, colour); };
    all(QPalette::Window, s.surface);
    all(QPalette::WindowText, c.onSurface);
    all(QPalette::Base, c.surfaceContainerLowest);
    all(QPalette::AlternateBase, c.surfaceContainerLow);
    all(QPalette::ToolTipBase, theme.tooltip.background);
    all(QPalette::ToolTipText, c.onSurface);
    all(QPalette::PlaceholderText, c.onSurfaceVariant);
    all(QPalette::Text, c.onSurface);
    all(QPalette::Button, c.surfaceContainerHigh);
    all(QPalette::ButtonText, c.onSurface);
    all(QPalette::BrightText, c.onError);
    all(QPalette::Light, c.surfaceContainerHighest);
    all(QPalette::Midlight, c.surfaceContainerHigh);
    all(QPalette::Mid, c.outlineVariant);
    all(QPalette::Dark, c.outline);
    all(QPalette::Shadow, c.scrim);
    all(QPalette::Highlight, c.primary);
    all(QPalette::HighlightedText, c.onPrimary);
    all(QPalette::Link, c.secondary);
    all(QPalette::LinkVisited, c.secondary);
    // Inactive controls read faint, as the theme's own controls do.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                     QPalette::PlaceholderText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, alphaBlend(theme.disabledColor, s.surface));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c.surfaceContainerHighest);
    return palette;
}

void applyApplicationTheme(const PlimorTheme &theme)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Only the first call may store it: a later one would keep a theme's palette as the
    // platform's.
    if (!keptPlatformPalette())
        keptPlatformPalette() = QApplication::palette();
    QPointer<PlimorStyle> &style = installedStyle();
    // A new palette repaints every widget: only a theme switch sets one.
    static const PlimorTheme *applied = nullptr;
    // Themes are compared by address, so changing a theme in place and calling again does nothing
    // here. If another style has taken over, the second test fails and the theme's style is
    // installed anew.
    if (style && QApplication::style() == style.data() && applied == &theme)
        return;
    applied = &theme;
    // A fresh base is made by name instead of wrapping the running style, because setStyle deletes
    // the style it replaces.
    if (!style || QApplication::style() != style.data()) {
        // The proxy takes the platform's style as its base and owns it.
        style = new PlimorStyle(QStyleFactory::create(QApplication::style()->name()));
        QApplication::setStyle(style);
    }
    // Set before the palette, whose change repaints the widgets, so that they are already drawn
    // from the new theme.
    style->setTheme(theme);
    QApplication::setPalette(applicationPalette(theme));
}

QPalette platformPalette()
{
    return keptPlatformPalette().value_or(QApplication::palette());
}

} // namespace plimor
