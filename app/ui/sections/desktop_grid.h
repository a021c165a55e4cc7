#pragma once

#include <QLayout>
#include <QList>
#include <QWidget>

namespace plimor {

// Equal columns 16 apart, rows 16 apart: every item is given the column's
// width and as much height as it asks for at that width, at the top of its
// row; the next row starts below the tallest.
class DesktopGridLayout : public QLayout {
public:
    static constexpr int gap = 16;

    explicit DesktopGridLayout(int columns, QWidget *parent = nullptr);
    ~DesktopGridLayout() override;

    // The width of one column in `available` (fractional, as the columns
    // share the width exactly). Fewer than one column counts as one.
    static qreal childWidth(qreal available, int columns);

    int columns() const { return _columns; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _columns;
};

// `children` in a DesktopGridLayout of `columns` columns.
QWidget *desktopGrid(QList<QWidget *> children, int columns, QWidget *parent = nullptr);

} // namespace plimor
