#include "ui/kit/page/lazy_rows_heights.h"

#include <bit>

namespace plimor::detail {

void LazyRowHeights::assign(std::vector<int> heights)
{
    _heights = std::move(heights);
    const size_t n = _heights.size();
    _tree.assign(n + 1, 0);
    _total = 0;
    for (size_t i = 1; i <= n; ++i) {
        _tree[i] += _heights[i - 1];
        _total += _heights[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            _tree[parent] += _tree[i];
    }
}

void LazyRowHeights::setHeight(int index, int height)
{
    const int delta = height - _heights[size_t(index)];
    if (delta == 0)
        return;
    _heights[size_t(index)] = height;
    _total += delta;
    for (size_t i = size_t(index) + 1; i < _tree.size(); i += i & (~i + 1))
        _tree[i] += delta;
}

int LazyRowHeights::top(int index) const
{
    int sum = 0;
    for (size_t i = size_t(index); i > 0; i -= i & (~i + 1))
        sum += _tree[i];
    return sum;
}

int LazyRowHeights::rowAt(int y) const
{
    const size_t n = _heights.size();
    if (n == 0)
        return -1;
    if (y < 0)
        return 0;
    // Descends the tree to the largest prefix whose sum stays at or below y:
    // the rows it covers end at or above y, so the next one holds y.
    size_t position = 0;
    int remaining = y;
    for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        const size_t next = position + step;
        if (next <= n && _tree[next] <= remaining) {
            position = next;
            remaining -= _tree[next];
        }
    }
    return int(std::min(position, n - 1));
}

} // namespace plimor::detail
