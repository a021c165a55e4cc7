/*
 * Paints list rows through one delegate that the list owns as its child. A paint event resets the
 * row counter, then the base class calls the delegate for the rows it draws. Each call raises the
 * counter, lays down any highlight and runs the caller's painter over it.
 */
#include "ui/kit/controls/painted_list.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(PaintedList *list, int rowHeight, PaintedList::Painter paint)
        : QStyledItemDelegate(list),
          _list(list),
          _rowHeight(rowHeight),
          _paint(std::move(paint))
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++_list->_paintedRows;
        const PaintedList::RowState state{bool(option.state & QStyle::State_MouseOver),
                                          bool(option.state & QStyle::State_Selected)};
        // One painter serves row after row, so whatever the callback changes on it must be undone
        // before the next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const PlimorTheme &theme = _list->_context.theme();
        if (state.selected || state.hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(state.selected ? theme.listTile.selectedTileColor : theme.hoverColor);
            // Insets the highlight so neighbours stay apart: a 200 by 40 row gets a 196 by 38 box,
            // leaving 2 pixels between adjacent rows.
            painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), theme.listTile.radius,
                                     theme.listTile.radius);
        }
        if (_paint)
            _paint(*painter, option.rect, index, state);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, _rowHeight}; }

private:
    PaintedList *_list;
    int _rowHeight;
    PaintedList::Painter _paint;
};

PaintedList::PaintedList(PlimorContext &context, int rowHeight, Painter paint, QWidget *parent)
    : QListView(parent),
      _context(context)
{
    // Lets the view measure one row and reuse that size, which holds because sizeHint ignores the
    // index.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    themeScrollBars(this, context);
    setItemDelegate(new RowDelegate(this, rowHeight, std::move(paint)));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, context.theme().scaffoldBackground);
    setPalette(colours);
}

void PaintedList::paintEvent(QPaintEvent *event)
{
    // Must come before the base call, which is what runs the delegate.
    _paintedRows = 0;
    QListView::paintEvent(event);
}

} // namespace plimor

#include "moc_painted_list.cpp"
