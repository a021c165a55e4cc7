#pragma once

#include <QString>

namespace plimor {

class Clock;

// The service reads a repeated nonce as the same send tried again and keeps
// only the first. The clock's time in microseconds, moved past the last
// nonce this process handed out: the clock reads whole milliseconds, so two
// sends in one of them still differ. Strictly increasing, from any thread.
QString nextNonce(const Clock &clock);

} // namespace plimor
