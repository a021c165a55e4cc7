#pragma once

#include <QString>

namespace plimor {

class PlimorContext;

// What a view built once takes from its context and keeps: the theme (its
// colours), the text size (its fonts) and the language (its texts). A view
// that cannot follow a switch in place is made again when this changes.
QString viewLook(const PlimorContext &context);

} // namespace plimor
