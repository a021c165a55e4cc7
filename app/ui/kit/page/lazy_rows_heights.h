#pragma once

#include <cstddef>
#include <vector>

namespace plimor::detail {

// The heights of a long list's rows and their running offsets: a height
// change, the top of a row and the row at a y all cost O(log n), so a scroll
// step or a row that grows never walks the whole list.
class LazyRowHeights {
public:
    static constexpr int defaultEstimate = 48;

    // Every height at once, in O(n).
    void assign(std::vector<int> heights);
    int count() const { return int(_heights.size()); }
    int height(int index) const { return _heights[std::size_t(index)]; }
    void setHeight(int index, int height);
    // The sum of the heights of the rows before `index`.
    int top(int index) const;
    int total() const { return _total; }
    // The row whose span holds `y`: the first for y < 0, the last for y at
    // or past the end; -1 when there are no rows.
    int rowAt(int y) const;

private:
    std::vector<int> _heights;
    // A Fenwick tree over _heights, one-based.
    std::vector<int> _tree;
    int _total = 0;
};

} // namespace plimor::detail
