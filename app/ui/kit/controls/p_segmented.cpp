/*
 * Draws a row of checkable buttons that act as one choice. A press on a segment calls the row's
 * setSelected(), which rewrites the checked state across the row, and then the caller's callback;
 * the segments do not toggle themselves. A changed check state comes back to the segment through
 * checkStateSet(), which refreshes its font and size.
 */
#include "ui/kit/controls/p_segmented.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace plimor {

class PSegment : public PControl {
public:
    PSegment(PlimorContext &context, QString key, int minHeight, int padding, Action onPressed, QWidget *parent)
        : PControl(context, std::move(onPressed), parent),
          _key(std::move(key)),
          _minHeight(minHeight),
          _padding(padding)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        appearanceChanged();
    }

    QSize sizeHint() const override
    {
        // Measured in the current font, which is bolder while checked. A label 40.3 wide with a
        // padding of 8 gives 41 + 16 + 8 = 65; a text height of 17.2 gives 18 + 8 = 26, so a
        // minimum of 28 wins.
        const QFontMetricsF metrics(font());
        return QSize(qCeil(metrics.horizontalAdvance(context().t(_key))) + 2 * _padding + 8,
                     std::max(_minHeight, qCeil(metrics.height()) + 8));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Empty so that a click leaves the check state alone: pressing the chosen segment must not
    // uncheck it.
    void nextCheckState() override {}
    void appearanceChanged() override
    {
        setAccessibleName(context().t(_key));
        setFont(context().font(context().theme().text.labelLarge.withSize(13).withWeight(isChecked() ? 700 : 500)));
        updateGeometry();
        update();
    }
    // The font weight depends on the check state, so the font and the size hint must be renewed
    // with it.
    void checkStateSet() override { appearanceChanged(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colors = context().colors();
        const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.secondaryContainer);
            painter.drawRoundedRect(body, 6, 6);
        } else if (underMouse() && isEnabled()) {
            QColor hover = colors.onSurface;
            hover.setAlphaF(0.06);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(body, 6, 6);
        }
        painter.setPen(isChecked() ? colors.onSecondaryContainer : colors.onSurface);
        painter.setFont(font());
        painter.drawText(body, Qt::AlignCenter,
                         QFontMetricsF(font()).elidedText(context().t(_key), Qt::ElideRight, body.width() - 4));
        paintFocusRing(painter, this, body, 6, context());
    }

private:
    QString _key;
    int _minHeight;
    int _padding;
};

PSegmented::PSegmented(PlimorContext &context, QList<QString> keys, int selected, Chosen onChosen, int minHeight,
                       int horizontalPadding, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _selected(selected)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (int index = 0; index < keys.size(); ++index) {
        // The row's margins take 2 pixels above and 2 below, hence minHeight - 4: of 32 asked for,
        // a segment gets 28.
        auto *segment = new PSegment(
            context, keys[index], minHeight - 4, horizontalPadding,
            [this, index, onChosen] {
                // Selection first, so that the callback already reads the new index from
                // selected(). Pressing the chosen segment again still reports it.
                setSelected(index);
                if (onChosen)
                    onChosen(index);
            },
            this);
        segment->setObjectName(QStringLiteral("segment-") + keys[index]);
        segment->setChecked(index == selected);
        _segments.append(segment);
        row->addWidget(segment);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PSegmented::setSelected(int index)
{
    _selected = index;
    // An index outside the row, such as -1, leaves no segment checked. Called from code, this does
    // not run the callback.
    for (int i = 0; i < _segments.size(); ++i)
        _segments[i]->setChecked(i == index);
}

void PSegmented::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
    painter.setBrush(_context.surfaces().input);
    // The half-pixel inset puts the one-pixel outline on whole pixels instead of across two.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace plimor
