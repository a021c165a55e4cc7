#pragma once

#include <chrono>

namespace plimor {

class PlimorContext;

// Every animation's duration passes through here, so that one switch (the
// desktop's reduced-motion request or the setting "reduce_motion") stops all.
struct PMotion {
    static constexpr std::chrono::milliseconds standard{180};

    static std::chrono::milliseconds of(const PlimorContext &context, std::chrono::milliseconds duration = standard);
    static int msOf(const PlimorContext &context, int durationMs = 180);
};

} // namespace plimor
