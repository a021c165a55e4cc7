#pragma once

// The order of member lists (a group's side list, a server's directory):
// by name, lower-cased and compared by code units, so that the order is the
// same on every machine whatever its locale.

#include "core/json/readers.h"

namespace plimor {

// Negative, zero or positive, as `a` sorts before, with or after `b`.
int memberNameOrder(const JsonMap &a, const JsonMap &b);

} // namespace plimor
