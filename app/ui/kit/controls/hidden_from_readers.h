#pragma once

// Pictures that say nothing a screen reader should read.

class QMetaObject;

namespace plimor {

// The widgets of `type`, and whatever they hold, become invisible to screen
// readers: no role, no children. Calling it again for a type is harmless.
void hideFromScreenReaders(const QMetaObject &type);

} // namespace plimor
