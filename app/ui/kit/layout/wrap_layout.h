#pragma once

#include <QLayout>
#include <QList>

namespace plimor {

// A run of items that wraps onto new lines when the width runs out. Items are
// vertically centred in their line; an item whose height follows its width
// (a label that can wrap) gets the height of the width it is given.
class WrapLayout : public QLayout {
public:
    // Where each line's items go: packed at the start, pushed apart to both
    // ends, or centred together.
    enum class Lines { packed, spread, centred };

    WrapLayout(int horizontalGap, int lineGap, Lines lines, QWidget *parent = nullptr);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    // Lines the items take at `width` (for checks that nothing was cut).
    int lineCount(int width) const;

private:
    int arrange(const QRect &rect, bool apply, int *lines = nullptr) const;

    QList<QLayoutItem *> _items;
    int _gap;
    int _lineGap;
    Lines _lines;
};

} // namespace plimor
