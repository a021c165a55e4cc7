/*
 * Paints a label-only button whose fixed size follows its text. _label keeps the translation key,
 * while appearanceChanged() puts the translated string into the button's text(), which sizeHint()
 * and paintEvent() read. A new key or language therefore has to pass through appearanceChanged()
 * to be seen.
 */
#include "ui/kit/controls/p_text_button.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/motion/micro_motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>

namespace plimor {

namespace {

constexpr int m = MicroMotion::margin;

} // namespace

PTextButton::PTextButton(PlimorContext &context, QString label, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label)),
      _motion(new MicroMotion(context, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    appearanceChanged();
}

void PTextButton::setLabel(QString label)
{
    if (_label == label)
        return;
    _label = std::move(label);
    appearanceChanged();
}

QFont PTextButton::labelFont() const
{
    // Shared by measuring and painting, so that the text is drawn in the font its room was
    // reckoned with.
    return context().font(context().theme().textButton.text);
}

void PTextButton::appearanceChanged()
{
    const QString text = context().t(_label);
    setText(text);
    setAccessibleName(text);
    PControl::appearanceChanged();
}

QSize PTextButton::sizeHint() const
{
    const ButtonStyle &s = context().theme().textButton;
    const QFontMetricsF metrics(labelFont());
    // A label 50.4 wide with 12 of padding on either side gives 50.4 + 1 + 24 = 75.4, rounded up
    // to 76 before the motion margin is added twice.
    const qreal width = metrics.horizontalAdvance(text()) + 1 + s.padding.left() + s.padding.right();
    const qreal height = std::max(s.minHeight, metrics.height() + s.padding.top() + s.padding.bottom());
    return {qCeil(width) + 2 * m, qCeil(height) + 2 * m};
}

void PTextButton::paintEvent(QPaintEvent *)
{
    const ButtonStyle &s = context().theme().textButton;
    const QRectF body = QRectF(rect()).adjusted(m, m, -m, -m);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    _motion->apply(painter, body);
    const bool enabled = isEnabled();
    const QColor foreground = enabled ? s.foreground : s.disabledForeground;
    // A disabled button gets no state layer, just the label in its disabled colour.
    if (enabled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateLayer(foreground, _motion->hovered(), isDown()));
        painter.drawRoundedRect(body, s.radius, s.radius);
    }
    painter.setFont(labelFont());
    painter.setPen(foreground);
    painter.drawText(body, Qt::AlignCenter, text());
    paintFocusRing(painter, this, body, s.radius, context());
}

} // namespace plimor

#include "moc_p_text_button.cpp"
