#pragma once

#include <QString>

class QSvgRenderer;

namespace plimor {

// The parsed drawing of a built-in SVG picture, one per resource path for
// the application: parsing is the costly part. A path that names nothing, or
// a file that does not parse, gives a renderer that is not valid.
QSvgRenderer &svgPicture(const QString &resourcePath);

} // namespace plimor
