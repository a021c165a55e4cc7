#include "ui/chat/reaction_chip.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_measures.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

namespace plimor {

namespace {

constexpr qreal reactionPadX = 8;
constexpr qreal reactionPadY = 3;
constexpr qreal reactionRadius = 8;
constexpr qsizetype reactionShapesHeld = 512;

// Labels shaped once for the process: a list builds its rows again as they
// scroll back in, and an emoji's shaping costs more than the rest of the
// chip. Bounded: once full it starts again empty.
const QStaticText &reactionShape(const QString &label, const QFont &font)
{
    static QHash<std::pair<QString, QFont>, QStaticText> shapes;
    const std::pair key(label, font);
    if (const auto found = shapes.constFind(key); found != shapes.constEnd())
        return *found;
    if (shapes.size() >= reactionShapesHeld)
        shapes.clear();
    QStaticText shaped(label);
    shaped.setTextFormat(Qt::PlainText);
    shaped.prepare(QTransform(), font);
    return *shapes.insert(key, shaped);
}

} // namespace

ReactionChip::ReactionChip(PlimorContext &context, QString emoji, qint64 count, bool me, Action onPressed,
                           QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _emoji(std::move(emoji)),
      _count(count),
      _me(me)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label());
    setCheckable(false);
}

QString ReactionChip::label() const
{
    return _emoji + QStringLiteral("  ") + QString::number(_count);
}

QFont ReactionChip::font() const
{
    return context().font(context().theme().text.bodySmall.withSize(12));
}

QSize ReactionChip::sizeHint() const
{
    // Every row rebuilt after a reaction asks again for chips of the same
    // emoji and counts.
    const QFont shape = font();
    const QString text = label();
    const QSizeF measured = textMeasures().read({text, shape, -1, fractionalLine}, [&shape, &text] {
        const QFontMetricsF metrics(shape);
        return QSizeF(metrics.horizontalAdvance(text), metrics.height());
    });
    return {qCeil(measured.width() + 2 * reactionPadX + 2), qCeil(measured.height() + 2 * reactionPadY + 2)};
}

void ReactionChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = context().colors();
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = _me ? withOpacity(colours.primary, 0.10) : colours.surfaceContainerHigh;
    if (underMouse() && isEnabled())
        fill = alphaBlend(withOpacity(colours.onSurface, 0.06), alphaBlend(fill, colours.surface));
    painter.setPen(QPen(_me ? withOpacity(colours.primary, 0.40) : colours.outlineVariant, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(body, reactionRadius, reactionRadius);
    // The label is shaped once per font: a list repaints its chips at every
    // scroll step.
    const QFont shape = font();
    if (_shaped.text().isEmpty() || _shapedFont != shape) {
        _shaped = reactionShape(label(), shape);
        _shapedFont = shape;
    }
    painter.setFont(shape);
    painter.setPen(_me ? colours.primary : colours.onSurfaceVariant);
    const QSizeF size = _shaped.size();
    painter.drawStaticText(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), _shaped);
    paintFocusRing(painter, this, body, reactionRadius, context());
}

} // namespace plimor

#include "moc_reaction_chip.cpp"
