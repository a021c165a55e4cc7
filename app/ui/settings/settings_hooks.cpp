/*
 * Holds one process-wide function for calls to the desktop channel, shared by the setter and
 * getter.
 */
#include "ui/settings/settings_hooks.h"

#include "core/platform_error.h"

namespace plimor {

namespace {

DesktopStartup::Invoke &storedInvoke()
{
    static DesktopStartup::Invoke invoke;
    return invoke;
}

} // namespace

void setDesktopStartupInvoke(DesktopStartup::Invoke invoke)
{
    storedInvoke() = std::move(invoke);
}

DesktopStartup::Invoke desktopStartupInvoke()
{
    if (storedInvoke())
        return storedInvoke();
    return [](QString method, QVariant) -> QCoro::Task<QVariant> {
        throw PlatformError(QStringLiteral("unavailable"), method);
        // Never reached, but it makes the lambda a coroutine, so the error travels in the task.
        co_return QVariant();
    };
}

} // namespace plimor
