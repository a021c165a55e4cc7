/*
 * Lays out and paints a row of wrapping text with a switch at its right end, and passes a press on
 * as a request for the opposite value. The shown state changes only when the owner calls setValue,
 * never in the press itself. The height methods and the paint measure the text at the same width,
 * from textWidth, so they must change together or the text will no longer fit the row.
 */
#include "ui/kit/controls/toggle_row.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>

namespace plimor {

namespace {

constexpr qreal padX = 2;
constexpr qreal padY = 4;
constexpr qreal trackWidth = 40;
constexpr qreal trackHeight = 22;
constexpr qreal gap = 16;
constexpr qreal lineGap = 2;

} // namespace

ToggleRow::ToggleRow(PlimorContext &context, QString label, bool value, bool enabled, Changed onChanged,
                     QString description, QWidget *parent)
    : PControl(
          context,
          // The row only asks for the other value; it shows what its owner
          // says, so a refused change leaves the switch where it was.
          [this] {
              // Created before _value and _onChanged are initialised; it reads them through `this`
              // only when it runs, so it sees the value current at that moment.
              if (_onChanged)
                  _onChanged(!_value);
          },
          parent),
      _label(std::move(label)),
      _description(std::move(description)),
      _value(value),
      _onChanged(std::move(onChanged))
{
    setEnabled(enabled);
    // The state lives in _value alone, so the base must not flip a checked state of its own on a
    // press.
    setCheckable(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A virtual call made in the base constructor would not reach this override, so the translated
    // text is filled in here.
    appearanceChanged();
}

void ToggleRow::setValue(bool value)
{
    // _onChanged is not called from here, so an owner can answer a request by setting the value
    // without starting a loop.
    if (_value == value)
        return;
    _value = value;
    setAccessibleDescription(context().t(_value ? QStringLiteral("on") : QStringLiteral("off")));
    update();
}

void ToggleRow::appearanceChanged()
{
    setText(context().t(_label));
    setAccessibleName(text());
    setAccessibleDescription(context().t(_value ? QStringLiteral("on") : QStringLiteral("off")));
    PControl::appearanceChanged();
}

qreal ToggleRow::textWidth(int width) const
{
    // Takes off the side padding, the track, the gap and 8 for the text's inset: a width of 240
    // leaves 172. The floor of 1 keeps the wrapping box positive in a very narrow row.
    return std::max(1.0, width - 2 * padX - trackWidth - gap - 8);
}

int ToggleRow::heightForWidth(int width) const
{
    // The huge height puts no limit on wrapping, so the result is the full height of the text.
    const QRectF area(0, 0, textWidth(width), 100000);
    qreal height = QFontMetricsF(context().font(context().theme().listTile.title))
                       .boundingRect(area, Qt::TextWordWrap, text())
                       .height();
    if (!_description.isEmpty())
        height += lineGap + QFontMetricsF(context().font(context().theme().text.bodySmall))
                                .boundingRect(area, Qt::TextWordWrap, context().t(_description))
                                .height();
    const qreal minimum = context().mobile() ? 56 : 44;
    // A one-line title 20 high needs 20 + 8 + 16 = 44, just the desktop minimum; on mobile the row
    // still gets 56.
    return qCeil(std::max(minimum, height + 2 * padY + 16));
}

QSize ToggleRow::sizeHint() const
{
    const QFontMetricsF metrics(context().font(context().theme().listTile.title));
    const int width = qCeil(metrics.horizontalAdvance(text()) + 2 * padX + trackWidth + gap + 8);
    return {std::max(width, 240), heightForWidth(std::max(width, 240))};
}

QSize ToggleRow::minimumSizeHint() const
{
    // Comes to 140 wide, of which textWidth leaves 72 for the text.
    return {qCeil(2 * padX + trackWidth + gap + 80), heightForWidth(qCeil(2 * padX + trackWidth + gap + 80))};
}

QRectF ToggleRow::switchRect(const QRectF &row) const
{
    return QRectF(row.right() - padX - 4 - trackWidth, row.center().y() - trackHeight / 2, trackWidth, trackHeight);
}

void ToggleRow::paintEvent(QPaintEvent *)
{
    const PlimorTheme &theme = context().theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row(rect());
    paintRowHover(painter, this, context(), isDown());

    const QFont titleFont = context().font(theme.listTile.title);
    const QFont bodyFont = context().font(theme.text.bodySmall);
    const qreal width = textWidth(this->width());
    // Must match the measuring in heightForWidth: same fonts, width and wrap flag.
    const QRectF titleBox =
        QFontMetricsF(titleFont).boundingRect(QRectF(0, 0, width, 100000), Qt::TextWordWrap, text());
    QRectF bodyBox;
    const QString description = context().t(_description);
    if (!_description.isEmpty())
        bodyBox = QFontMetricsF(bodyFont).boundingRect(QRectF(0, 0, width, 100000), Qt::TextWordWrap, description);
    const qreal total = titleBox.height() + (bodyBox.isNull() ? 0 : lineGap + bodyBox.height());
    // Title and description are centred as one block, so a lone title sits level with the switch.
    qreal y = row.center().y() - total / 2;
    const qreal x = padX + 8;
    const qreal disabledFade = isEnabled() ? 1.0 : 0.55;
    painter.setOpacity(disabledFade);
    painter.setFont(titleFont);
    painter.setPen(theme.listTile.title.color);
    painter.drawText(QRectF(x, y, width, titleBox.height()), Qt::TextWordWrap, text());
    if (!bodyBox.isNull()) {
        y += titleBox.height() + lineGap;
        painter.setFont(bodyFont);
        painter.setPen(theme.text.bodySmall.color);
        painter.drawText(QRectF(x, y, width, bodyBox.height()), Qt::TextWordWrap, description);
    }

    const SwitchStyle &sw = theme.switchStyle;
    const QRectF track = switchRect(row);
    painter.setPen(_value ? Qt::NoPen : QPen(theme.colors.outline, 1.5));
    painter.setBrush(_value ? sw.trackOn : sw.trackOff);
    painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
    // The knob is 16 across when on and 12 when off, and its centre stays half a track height from
    // the end it rests at.
    const qreal knob = _value ? trackHeight - 6 : trackHeight - 10;
    const QPointF centre(_value ? track.right() - trackHeight / 2 : track.left() + trackHeight / 2, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(_value ? sw.thumbOn : sw.thumbOff);
    painter.drawEllipse(centre, knob / 2, knob / 2);
    // Ends the disabled fade, so that the focus ring is drawn at full strength.
    painter.setOpacity(1.0);
    paintFocusRing(painter, this, track, trackHeight / 2, context());
}

} // namespace plimor

#include "moc_toggle_row.cpp"
