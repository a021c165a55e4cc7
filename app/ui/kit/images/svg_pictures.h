#pragma once

#include <QString>

class QSvgRenderer;

namespace plimor {

// The parsed drawing of a built-in SVG picture, one per resource path for
// the application: parsing is the costly part. A path that names nothing, or
// a file that does not parse, gives a renderer that is not valid.
QSvgRenderer &svgPicture(const QString &resourcePath);
// Drops the drawing of a picture that nothing shows any more (the opening's
// marks once it has played); a later `svgPicture` parses it again. No
// reference to it may be held across the call.
void releaseSvgPicture(const QString &resourcePath);

} // namespace plimor
