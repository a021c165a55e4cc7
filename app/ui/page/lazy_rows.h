#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QScrollArea;

namespace plimor {

class PlimorContext;

namespace detail {
class LazyRowsBody;
}

// A long list built row by row: row i is `rows[i]()`, created only while it
// is in view and deleted when it scrolls out, so ten thousand rows cost the
// widgets of one screen. The plain form scrolls by itself with `padding`;
// the sliver form sits in an enclosing scroll area (a PageFrame) and follows
// that one's scrolling.
class LazyRows : public QWidget {
    Q_OBJECT

public:
    using RowBuilder = std::function<QWidget *()>;

    LazyRows(PlimorContext &context, std::vector<RowBuilder> rows, QMargins padding = {}, bool sliver = false,
             QWidget *parent = nullptr);

    void setRows(std::vector<RowBuilder> rows);
    int rowCount() const;
    // Rows that have a widget right now.
    int liveRowCount() const;
    QWidget *liveRow(int index) const;
    QScrollArea *scrollArea() const { return _scrollArea; }

private:
    detail::LazyRowsBody *_body;
    QScrollArea *_scrollArea = nullptr;
};

namespace detail {

class LazyRowsBody : public QWidget {
    Q_OBJECT

public:
    static constexpr int estimatedRowHeight = 48;

    LazyRowsBody(std::vector<LazyRows::RowBuilder> rows, QWidget *parent);

    void setRows(std::vector<LazyRows::RowBuilder> rows);
    int rowCount() const { return int(_rows.size()); }
    int liveRowCount() const { return int(_live.size()); }
    QWidget *liveRow(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, totalHeight()}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followScrollArea();
    void relayout();
    int totalHeight() const;
    int rowTop(int index) const;
    int rowHeight(int index) const;
    int rowAt(int y) const;
    void recomputeOffsets();
    void remeasure();
    int measure(QWidget *row) const;
    static void discard(QWidget *row);

    std::vector<LazyRows::RowBuilder> _rows;
    std::vector<int> _heights; // measured, or -1 for "not built yet"
    std::vector<int> _offsets; // top of each row, size rows + 1
    std::map<int, QPointer<QWidget>> _live;
    // The viewport, not the scroll area: it is still whole while the area
    // is half destroyed and sends its last events.
    QPointer<QWidget> _viewport;
    bool _relayoutQueued = false;
    bool _inRelayout = false;
};

} // namespace detail

} // namespace plimor
