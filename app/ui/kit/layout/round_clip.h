#pragma once

#include <QImage>
#include <QPainterPath>

#include <optional>

class QPainter;

namespace plimor {

// The device pixel ratio of what `painter` draws on: the window's backing
// store, or the picture a grab or a render draws into, which may have
// another ratio than the widget's screen.
qreal targetScale(QPainter &painter);

// The corners of a box that are rounded: all four, or the top two of a box
// that meets another one below it (a card's banner over its body).
enum class RoundCorners { all, top };

// `box` with corners of `radius`, `corners` of them rounded.
QPainterPath roundedBox(const QRectF &box, qreal radius, RoundCorners corners = RoundCorners::all);

// `pixels` (drawn in device pixels, at a ratio of one) cut to the ellipse of
// its box, or to a box with corners of `cornerRadius` in units of `scale`,
// with smooth edges, and given `scale` as its ratio. Clipping a copy once is
// what lets a picture under moving art be copied to the screen instead of
// being rendered and clipped again each frame.
QImage roundClipped(const QImage &pixels, qreal scale, std::optional<qreal> cornerRadius = {},
                    RoundCorners corners = RoundCorners::all);

} // namespace plimor
