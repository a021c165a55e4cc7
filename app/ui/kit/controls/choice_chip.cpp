/*
 * A checkable pill that mirrors its chosen state into the button's checked flag and looks its text
 * up from the key whenever it is measured, named or painted, so one call to appearanceChanged
 * brings it up to date after a change of choice or appearance.
 */
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"
#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace plimor {

ChoiceChip::ChoiceChip(PlimorContext &context, QString key, bool chosen, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _key(std::move(key)),
      _chosen(chosen)
{
    setCheckable(true);
    setChecked(chosen);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    appearanceChanged();
}

void ChoiceChip::setChosen(bool chosen)
{
    _chosen = chosen;
    setChecked(chosen);
    appearanceChanged();
}

QSize ChoiceChip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(qCeil(metrics.horizontalAdvance(context().t(_key))) + 32, qCeil(metrics.height()) + 14);
}

void ChoiceChip::appearanceChanged()
{
    setAccessibleName(context().t(_key));
    // The chosen weight of 700 can make the text wider than 500 does, so the font is set before
    // the layout is told to ask for the size again.
    setFont(context().font(context().theme().text.labelLarge.withSize(13).withWeight(_chosen ? 700 : 500)));
    updateGeometry();
    update();
}

void ChoiceChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintChoiceChip(painter, this, context(), _chosen, true, font(), context().t(_key));
}

} // namespace plimor

#include "moc_choice_chip.cpp"
