/*
 * Lays items out in equal columns, filling each row from left to right and making it as high as
 * its tallest item. One routine, arrange(), both measures and places, so the reported height and
 * the real positions cannot drift apart.
 */
#include "ui/sections/desktop_grid.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace plimor {

DesktopGridLayout::DesktopGridLayout(int columns, QWidget *parent) : QLayout(parent), _columns(std::max(1, columns))
{
    setContentsMargins(0, 0, 0, 0);
}

DesktopGridLayout::~DesktopGridLayout()
{
    // The layout owns its items until takeAt() hands one to the caller. Deleting a widget's item
    // does not delete the widget.
    qDeleteAll(_items);
}

qreal DesktopGridLayout::childWidth(qreal available, int columns)
{
    // A caller's zero would otherwise divide by zero.
    const int count = std::max(1, columns);
    // Three columns have two gaps between them. When the gaps alone exceed the available width,
    // the result is 0 rather than negative.
    return std::max<qreal>(0, (available - (count - 1) * gap) / count);
}

void DesktopGridLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *DesktopGridLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

QSize DesktopGridLayout::sizeHint() const
{
    int widest = 0;
    for (const QLayoutItem *item : _items)
        widest = std::max(widest, item->sizeHint().width());
    // Two items in a four-column grid ask for two widths and one gap; an empty grid asks for 0.
    const int width = widest * std::min<int>(_columns, int(_items.size())) +
                      gap * std::max(0, std::min<int>(_columns, int(_items.size())) - 1);
    return {width, heightForWidth(width)};
}

QSize DesktopGridLayout::minimumSize() const
{
    return {0, 0};
}

void DesktopGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height used; with apply false no item is moved.
int DesktopGridLayout::arrange(const QRect &rect, bool apply) const
{
    const qreal column = childWidth(rect.width(), _columns);
    int top = rect.y();
    int rowHeight = 0;
    QList<std::pair<QLayoutItem *, QRect>> row;
    const auto place = [&] {
        if (apply) {
            for (auto &[item, box] : row)
                item->setGeometry(box);
        }
        row.clear();
    };
    int visible = 0;
    for (QLayoutItem *item : _items) {
        // Hidden widgets take no cell, so later items close up.
        if (item->isEmpty())
            continue;
        const int index = visible % _columns;
        if (index == 0 && visible > 0) {
            place();
            // A row is closed only when another item follows, which leaves no gap under the last
            // one.
            top += rowHeight + gap;
            rowHeight = 0;
        }
        // Edges rounded from the exact columns, so the last one ends at the
        // right edge and the widths differ by at most a pixel.
        const int left = rect.x() + int(std::lround(index * (column + gap)));
        // With a gap of 10, a width of 100 and 4 columns, a column is 17.5 wide: the left edges
        // are 0, 28, 55 and 83, the right edges 18, 45, 73 and 100.
        const int right = rect.x() + int(std::lround(index * (column + gap) + column));
        const int width = right - left;
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        rowHeight = std::max(rowHeight, height);
        row.append({item, QRect(left, top, width, height)});
        ++visible;
    }
    // The last row has no following item to place it.
    place();
    return visible == 0 ? 0 : top + rowHeight - rect.y();
}

QWidget *desktopGrid(QList<QWidget *> children, int columns, QWidget *parent)
{
    auto *grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("desktop-grid"));
    auto *layout = new DesktopGridLayout(columns, grid);
    for (QWidget *child : children)
        layout->addWidget(child);
    return grid;
}

} // namespace plimor
