/*
 * Turns a tree of box descriptions into real Qt layouts. build() makes one QBoxLayout and lets
 * each item add itself; an item holding a nested box calls build() again, so the tree is walked
 * depth first. The finished layout has no owner until attachTo() or the caller places it.
 */
#include "ui/kit/layout/layouting.h"

#include <QBoxLayout>
#include <QStackedLayout>
#include <QWidget>

namespace plimor::layout {

// The box is copied, so a temporary Row or Column nested in another may end with its expression.
// Slicing to Box loses nothing, as those types add no members.
Item::Item(const Box &box) : _value(std::make_shared<const Box>(box)) {}

void Item::addTo(QBoxLayout *layout) const
{
    std::visit(
        [layout](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QWidget *>)
                layout->addWidget(value);
            else if constexpr (std::is_same_v<T, QLayout *>)
                layout->addLayout(value);
            else if constexpr (std::is_same_v<T, Space>)
                layout->addSpacing(value.size);
            else if constexpr (std::is_same_v<T, Stretch>)
                layout->addStretch(value.factor);
            else if constexpr (std::is_same_v<T, Expanded>)
                layout->addWidget(value.widget, value.factor);
            else if constexpr (std::is_same_v<T, Aligned>)
                layout->addWidget(value.widget, 0, value.alignment);
            else
                layout->addLayout(value->build());
        },
        _value);
}

QBoxLayout *Box::build() const
{
    auto *layout = new QBoxLayout(_direction == Direction::column ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout->setSpacing(_spacing);
    layout->setContentsMargins(_padding);
    for (const Item &item : _items)
        item.addTo(layout);
    return layout;
}

void Box::attachTo(QWidget *widget) const
{
    // QWidget::setLayout() refuses a widget that already has a layout, so the old one goes first.
    // Deleting a layout leaves its widgets alive.
    delete widget->layout();
    widget->setLayout(build());
}

QWidget *Box::emerge(QWidget *parent) const
{
    auto *widget = new QWidget(parent);
    attachTo(widget);
    return widget;
}

void stack(QWidget *widget, std::initializer_list<QWidget *> layers)
{
    delete widget->layout();
    auto *layout = new QStackedLayout(widget);
    layout->setStackingMode(QStackedLayout::StackAll);
    for (QWidget *layer : layers)
        layout->addWidget(layer);
    // The last layer is the top one.
    if (!layout->isEmpty())
        layout->setCurrentIndex(layout->count() - 1);
}

} // namespace plimor::layout
