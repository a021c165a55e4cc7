#pragma once

#include <QWidget>

namespace plimor {

// The friend row of the phone friends list. Its content belongs to that
// list and comes with it; until then the kit only names the type, so that
// the list's callers can already refer to it.
class MobileFriendRow;

} // namespace plimor
