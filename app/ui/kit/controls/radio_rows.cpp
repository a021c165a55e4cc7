/*
 * Builds a radio group whose selection is held by RadioRows, not by the buttons. A click on a row
 * first puts the marks back to the stored value and then reports the wanted choice; the mark moves
 * only when setValue is called with it. RadioRow itself translates its label, measures and paints.
 */
#include "ui/kit/controls/radio_rows.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace plimor {

namespace {

// Together these put the label at 10 + 18 + 12 = 40 from the left edge; sizeHint and paintEvent
// must both use them.
constexpr qreal markRadius = 9;
constexpr qreal markLeft = 10;
constexpr qreal labelGap = 12;

} // namespace

RadioRow::RadioRow(PlimorContext &context, QString label, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label))
{
    setCheckable(true);
    // Exclusive and checkable: assistive technology reads the rows of one
    // group as radio buttons.
    setAutoExclusive(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    appearanceChanged();
}

// The label is kept as a translation key and looked up again on each change, so the text, the
// accessible name and the width hint follow the new language or font. The constructor calls it for
// the first text.
void RadioRow::appearanceChanged()
{
    setText(context().t(_label));
    setAccessibleName(text());
    PControl::appearanceChanged();
    updateGeometry();
}

QSize RadioRow::sizeHint() const
{
    const QFontMetricsF metrics(context().font(context().theme().listTile.title));
    const int width = qCeil(markLeft + 2 * markRadius + labelGap + metrics.horizontalAdvance(text()) + 8);
    const int minimum = context().mobile() ? 48 : 40;
    return {width, std::max(minimum, qCeil(metrics.height() + 16))};
}

QSize RadioRow::minimumSizeHint() const
{
    // Leaves 40 for the label, which paintEvent elides when it is longer.
    return {qCeil(markLeft + 2 * markRadius + labelGap + 40), sizeHint().height()};
}

void RadioRow::paintEvent(QPaintEvent *)
{
    const PlimorTheme &theme = context().theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row(rect());
    paintRowHover(painter, this, context(), isDown());
    // Set after the hover ground, so only the mark and label of a disabled row are dimmed.
    painter.setOpacity(isEnabled() ? 1.0 : 0.55);
    const QPointF centre(markLeft + markRadius, row.center().y());
    const QColor ink = isChecked() ? theme.colors.primary : theme.colors.onSurfaceVariant;
    painter.setPen(QPen(ink, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline: a radius of 8 reaches exactly markRadius, 9.
    painter.drawEllipse(centre, markRadius - 1, markRadius - 1);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(centre, markRadius - 5, markRadius - 5);
    }
    const qreal x = markLeft + 2 * markRadius + labelGap;
    painter.setFont(context().font(theme.listTile.title));
    painter.setPen(theme.listTile.title.color);
    const QFontMetricsF metrics(painter.font());
    painter.drawText(QRectF(x, 0, width() - x - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, width() - x - 4));
    painter.setOpacity(1.0);
    paintFocusRing(painter, this,
                   QRectF(centre.x() - markRadius, centre.y() - markRadius, 2 * markRadius, 2 * markRadius), markRadius,
                   context());
}

RadioRows::RadioRows(PlimorContext &context, QString value, Options options, Changed onChanged, bool enabled,
                     QWidget *parent)
    : QWidget(parent),
      _value(std::move(value))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The rows share one callback object, so the function is moved once rather than copied for
    // each row.
    auto changed = std::make_shared<Changed>(std::move(onChanged));
    for (const auto &[choice, label] : std::as_const(options)) {
        auto *row = new RadioRow(
            context, label,
            [this, changed, choice = choice] {
                // The click checked the row; the mark shows the value until
                // the owner sets another.
                const QString shown = _value;
                // Restoring comes before the callback: an owner that calls setValue from inside it
                // would otherwise have its new value overwritten. Pressing the row already shown
                // ends here without a report.
                setValue(shown);
                if (choice != shown && *changed)
                    (*changed)(choice);
            },
            this);
        row->setObjectName(QStringLiteral("radio-") + choice);
        row->setEnabled(enabled);
        column->addWidget(row);
        _rows.append({choice, row});
    }
    setValue(_value);
}

// Does not call the owner's callback, so an owner may call it freely from there. A value that no
// row offers is still stored and returned by value().
void RadioRows::setValue(const QString &value)
{
    _value = value;
    for (const auto &[choice, row] : std::as_const(_rows)) {
        // Exclusive buttons refuse to uncheck one by one: a group shows
        // none while the value is none of its choices.
        row->setAutoExclusive(false);
        // With exclusivity off, each row is set on its own. Going from b to c in a, b, c unchecks
        // a and b and checks c, whatever was checked before.
        row->setChecked(choice == value);
        row->setAutoExclusive(true);
    }
}

// With duplicate choices the first one added is returned.
RadioRow *RadioRows::row(const QString &value) const
{
    for (const auto &[choice, row] : _rows)
        if (choice == value)
            return row;
    return nullptr;
}

} // namespace plimor

#include "moc_radio_rows.cpp"
