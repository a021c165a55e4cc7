#pragma once

#include <QMargins>
#include <QObject>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

class QBoxLayout;
class QLayout;
class QWidget;

namespace plimor::layout {

// A small declarative builder so that widget code reads like its picture:
//
//   Column{
//       Row{title, Stretch{}, closeButton},
//       Space{12},
//       Expanded{list},
//       Row{Stretch{}, cancel, save}.spacing(8),
//   }.padding(24).attachTo(this);
//
// Each builder is a value wrapping one real Qt layout; nothing is created
// until attachTo() or build().

struct Space {
    int size;
};
struct Stretch {
    int factor = 1;
};
// A widget that takes the room left over, in proportion to `factor`.
struct Expanded {
    QWidget *widget;
    int factor = 1;
};
// A widget placed at an alignment inside its slot instead of filling it.
struct Aligned {
    QWidget *widget;
    Qt::Alignment alignment;
};

class Box;

class Item {
public:
    Item(QWidget *widget) : _value(widget) {}
    Item(QLayout *layout) : _value(layout) {}
    Item(Space space) : _value(space) {}
    Item(Stretch stretch) : _value(stretch) {}
    Item(Expanded expanded) : _value(expanded) {}
    Item(Aligned aligned) : _value(aligned) {}
    Item(const Box &box);

    void addTo(QBoxLayout *layout) const;

private:
    std::variant<QWidget *, QLayout *, Space, Stretch, Expanded, Aligned, std::shared_ptr<const Box>> _value;
};

class Box {
public:
    enum class Direction { column, row };

    Box(Direction direction, std::initializer_list<Item> items) : _direction(direction), _items(items) {}

    Box &spacing(int spacing)
    {
        _spacing = spacing;
        return *this;
    }
    Box &padding(int all) { return padding(QMargins(all, all, all, all)); }
    Box &padding(QMargins margins)
    {
        _padding = margins;
        return *this;
    }

    // A new layout holding the items (for nesting into a Qt layout by hand).
    QBoxLayout *build() const;
    // Ends the description: the items become `widget`'s layout.
    void attachTo(QWidget *widget) const;
    // A new plain widget laid out by this builder.
    QWidget *emerge(QWidget *parent = nullptr) const;

private:
    Direction _direction;
    std::vector<Item> _items;
    int _spacing = 0;
    QMargins _padding;
};

struct Column : Box {
    Column(std::initializer_list<Item> items) : Box(Direction::column, items) {}
};
struct Row : Box {
    Row(std::initializer_list<Item> items) : Box(Direction::row, items) {}
};

// All children on top of one another, each filling the box (a page and its
// overlays, a picture and its badge).
void stack(QWidget *widget, std::initializer_list<QWidget *> layers);

// Runs `handler` on `signal` of `sender` for as long as `guard` lives.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection on(Sender *sender, Signal signal, QObject *guard, Handler handler)
{
    return QObject::connect(sender, signal, guard, std::move(handler));
}

} // namespace plimor::layout
