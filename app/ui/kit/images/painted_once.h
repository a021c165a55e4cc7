#pragma once

#include <QImage>

#include <functional>

class QPainter;

namespace plimor {

// A view's own painting kept as a picture and copied on each paint, drawn
// again only when what it shows (its key), its size or the scale changed:
// for views that moving art over them repaints many times a second while
// they themselves stay the same.
class PaintedOnce {
public:
    void paint(QPainter &painter, QSize size, size_t key, const std::function<void(QPainter &)> &draw);
    void clear() { _picture = QImage(); }

private:
    QImage _picture;
    size_t _key = 0;
};

} // namespace plimor
