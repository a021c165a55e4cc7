#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

namespace plimor {

class PlimorContext;

// The list for thousands of uniform rows (members, search results): a
// model and one painter, no widget per row. A row's look comes from
// `paint`, drawn with the context's tokens; hover and selection are passed in.
class PaintedList : public QListView {
    Q_OBJECT

public:
    struct RowState {
        bool hovered = false;
        bool selected = false;
    };
    using Painter = std::function<void(QPainter &, const QRect &, const QModelIndex &, RowState)>;

    PaintedList(PlimorContext &context, int rowHeight, Painter paint, QWidget *parent = nullptr);

    // Rows painted in the last paint (the only ones that cost anything).
    int paintedRows() const { return _paintedRows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class RowDelegate;
    PlimorContext &_context;
    int _paintedRows = 0;
};

} // namespace plimor
