/*
 * Draws an option button by hand and works out how tall it must be for a given width. Measuring
 * and painting share the same line breaking, the same fonts and textWidth(), so the height
 * promised to the layout is the height the texts take up when painted. A change to a margin, gap
 * or font has to reach both heightForWidth() and paintEvent(), or the description gets cut off or
 * leaves a hole.
 */
#include "ui/onboarding/onboarding_option_button.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace plimor {

namespace {

constexpr char32_t optionCheckGlyph = 59659;
constexpr int descriptionGap = 2;
constexpr int narrowest = 160;

// The text broken into lines at `width`: at word boundaries, and anywhere
// inside a word longer than a line, so that nothing runs past the edge.
qreal layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // createLine() gives an invalid line once the text is used up. Each line gets its width before
    // its height is read, because the width decides what fits on it.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int wrappedHeight(const QFont &font, int width, const QString &text)
{
    QTextLayout layout(text, font);
    // Rounded up so that a fractional height never costs the last line a pixel: 49.5 becomes 50.
    return int(std::ceil(layOut(layout, width)));
}

void drawWrapped(QPainter &painter, const QFont &font, QPointF at, int width, const QString &text)
{
    QTextLayout layout(text, font);
    layOut(layout, width);
    layout.draw(&painter, at);
}

} // namespace

OnboardingOptionButton::OnboardingOptionButton(PlimorContext &context, QString optionId, QString text,
                                               QString description, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _optionId(std::move(optionId)),
      _text(std::move(text)),
      _description(std::move(description))
{
    setCheckable(true);
    // The wizard decides what is chosen; a press only asks it to.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Not the button's own text: an "&" in the server's words would make a
    // keyboard shortcut of it.
    setAccessibleName(_text);
    setAccessibleDescription(_description);
    setCursor(Qt::PointingHandCursor);
}

QFont OnboardingOptionButton::labelFont() const
{
    return context().font(context().theme().text.bodyLarge);
}

QFont OnboardingOptionButton::descriptionFont() const
{
    return context().font(context().theme().text.bodySmall);
}

int OnboardingOptionButton::textWidth(int width) const
{
    // What is left beside both paddings, the check mark and its gap: 360 - 24 - 16 - 4 = 316. At
    // least 1, so a very narrow button still has a usable line width.
    return qMax(1, width - 2 * padding - checkSize - checkGap);
}

int OnboardingOptionButton::heightForWidth(int width) const
{
    const int inner = textWidth(width);
    int height = wrappedHeight(labelFont(), inner, _text);
    if (!_description.isEmpty())
        height += descriptionGap + wrappedHeight(descriptionFont(), inner, _description);
    // The check mark sets the least height: text 12 high gives 16 + 24 = 40, text 40 high gives
    // 64.
    return qMax(height, checkSize) + 2 * padding;
}

QSize OnboardingOptionButton::sizeHint() const
{
    return QSize(360, heightForWidth(360));
}

QSize OnboardingOptionButton::minimumSizeHint() const
{
    return QSize(narrowest, heightForWidth(narrowest));
}

void OnboardingOptionButton::appearanceChanged()
{
    // The fonts come from the theme, so a new look can wrap the texts differently; repainting
    // alone would keep the old height.
    updateGeometry();
    update();
}

void OnboardingOptionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorTheme &theme = context().theme();
    const PlimorSurfaces &surfaces = context().surfaces();
    const bool chosen = isChecked();
    // Half a pixel inwards, so that the outline is not cut off at the widget's edge.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, radius, radius);
    painter.fillPath(path, chosen ? surfaces.accentContainer : surfaces.card);
    if (isEnabled())
        painter.fillPath(path, stateLayer(theme.colors.onSurface, underMouse(), isDown()));
    painter.setPen(QPen(chosen ? theme.colors.primary : surfaces.outlineVariant, chosen ? 1.5 : 1));
    painter.drawPath(path);

    const QColor ink = isEnabled() ? theme.colors.onSurface : theme.colors.onSurfaceVariant;
    const qreal left = padding;
    // The check mark's room is kept even when the option is not chosen (12 + 16 + 4 = 32), so
    // choosing it neither moves nor rewraps the text.
    const qreal textLeft = left + checkSize + checkGap;
    const int inner = textWidth(width());
    if (chosen)
        paintGlyph(painter, QRectF(left, padding + 1, checkSize, checkSize), PGlyph::line(optionCheckGlyph), checkSize,
                   theme.colors.primary);
    painter.setPen(ink);
    drawWrapped(painter, labelFont(), QPointF(textLeft, padding), inner, _text);
    if (!_description.isEmpty()) {
        painter.setPen(theme.colors.onSurfaceVariant);
        // Must add up as in heightForWidth(): a label 40 high puts the description at 12 + 40 + 2
        // = 54.
        const qreal top = padding + wrappedHeight(labelFont(), inner, _text) + descriptionGap;
        drawWrapped(painter, descriptionFont(), QPointF(textLeft, top), inner, _description);
    }
    paintFocusRing(painter, this, body, radius, context());
}

} // namespace plimor
