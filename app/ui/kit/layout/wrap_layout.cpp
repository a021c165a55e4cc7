/*
 * Lays items out in lines from the left, starting a new line when the next item does not fit.
 * arrange() serves both uses: heightForWidth() and lineCount() run it dry, while setGeometry()
 * runs it with apply set, so measured and real lines follow the same rules.
 */
#include "ui/kit/layout/wrap_layout.h"

#include <QWidget>

namespace plimor {

namespace {
// An item's own hint takes the height at its narrowest width, where a
// wrapping label breaks into more lines than it needs.
QSize itemSize(QLayoutItem *item, int maxWidth)
{
    QSize size = item->sizeHint();
    size.setWidth(std::min(size.width(), maxWidth));
    // A wrapping label that hints 300 pixels under a maxWidth of 200 becomes 200 wide and takes
    // its height for 200.
    if (item->hasHeightForWidth())
        size.setHeight(item->heightForWidth(size.width()));
    return size;
}
} // namespace

WrapLayout::WrapLayout(int horizontalGap, int lineGap, Lines lines, QWidget *parent)
    : QLayout(parent),
      _gap(horizontalGap),
      _lineGap(lineGap),
      _lines(lines)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

QSize WrapLayout::sizeHint() const
{
    // The hint is one unbroken line: widths of 50 and 70 with a gap of 8 give 128.
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = itemSize(item, QWIDGETSIZE_MAX);
        width += hint.width() + (width > 0 ? _gap : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize WrapLayout::minimumSize() const
{
    // The largest minimum rather than the sum, since a narrow layout can give each item a line of
    // its own.
    QSize size;
    for (QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::lineCount(int width) const
{
    int lines = 0;
    arrange(QRect(0, 0, width, 0), false, &lines);
    return lines;
}

int WrapLayout::arrange(const QRect &rect, bool apply, int *lines) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem *item;
        QSize size;
    };
    QList<QList<Placed>> rows(1);
    int used = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item, area.width());
        // With a width of 200, a gap of 8 and items of 90, 90 and 60, the second ends at 188 and
        // stays, while the third would reach 256 and starts a new line. The first item of a line
        // skips this check, so a single wide item leaves no empty line before it.
        if (!rows.last().isEmpty() && used + _gap + size.width() > area.width()) {
            rows.append(QList<Placed>());
            used = 0;
        }
        used += (rows.last().isEmpty() ? 0 : _gap) + size.width();
        rows.last().append(Placed{item, size});
    }
    int y = area.top();
    int lineTotal = 0;
    for (const QList<Placed> &row : rows) {
        if (row.isEmpty())
            continue;
        ++lineTotal;
        int height = 0;
        int width = 0;
        for (const Placed &placed : row) {
            height = std::max(height, placed.size.height());
            width += placed.size.width();
        }
        const int free = area.width() - width - _gap * int(row.size() - 1);
        const bool spread = _lines == Lines::spread && row.size() > 1;
        // Items of 90 and 90 in 200 with a gap of 8 leave 12 free: spread widens the gap to 20 so
        // that the second ends at 200, centred starts at 6, and packed leaves the 12 at the end.
        const int between = spread ? _gap + free / int(row.size() - 1) : _gap;
        int x = area.left() + (_lines == Lines::centred ? std::max(0, free / 2) : 0);
        for (const Placed &placed : row) {
            if (apply)
                placed.item->setGeometry(QRect(QPoint(x, y + (height - placed.size.height()) / 2), placed.size));
            x += placed.size.width() + between;
        }
        y += height + _lineGap;
    }
    if (lines)
        *lines = lineTotal;
    const QMargins m = contentsMargins();
    // y has moved one line gap past the last line, so that gap comes off: lines of 20 and 30 with
    // a gap of 6 give 62 - 6 = 56, plus margins.
    return lineTotal == 0 ? m.top() + m.bottom() : y - _lineGap - area.top() + m.top() + m.bottom();
}

} // namespace plimor
