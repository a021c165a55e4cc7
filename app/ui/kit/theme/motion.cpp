/*
 * Returns the requested animation duration, or zero while the context has animations disabled, so
 * callers need no branch of their own.
 */
#include "ui/kit/theme/motion.h"

#include "ui/kit/theme/plimor_context.h"

namespace plimor {

std::chrono::milliseconds PMotion::of(const PlimorContext &context, std::chrono::milliseconds duration)
{
    return context.animationsDisabled() ? std::chrono::milliseconds(0) : duration;
}

int PMotion::msOf(const PlimorContext &context, int durationMs)
{
    return context.animationsDisabled() ? 0 : durationMs;
}

} // namespace plimor
