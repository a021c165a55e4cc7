/*
 * Folds the desktop's wish and the user's setting into the context's one animations flag. A
 * desktop change and a new setting both end in apply(), which works the flag out afresh.
 */
#include "ui/kit/motion/motion_policy.h"

#include "ui/kit/theme/desktop_appearance.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

MotionPolicy::MotionPolicy(PlimorContext &context, DesktopAppearanceWatcher *desktop, QObject *parent)
    : QObject(parent),
      _context(context),
      _desktop(desktop)
{
    if (desktop)
        connect(desktop, &DesktopAppearanceWatcher::changed, this, &MotionPolicy::apply);
    apply();
}

bool MotionPolicy::animationsDisabled(bool desktopAnimationsEnabled, bool reduceMotionSetting)
{
    return !desktopAnimationsEnabled || reduceMotionSetting;
}

void MotionPolicy::setReduceMotionSetting(bool reduce)
{
    _reduceMotion = reduce;
    apply();
}

void MotionPolicy::apply()
{
    // Without a watcher, or once it has been destroyed, the desktop counts as allowing animations,
    // so the setting alone decides.
    const bool desktopAnimations = !_desktop || _desktop->appearance().animationsEnabled;
    _context.setAnimationsDisabled(animationsDisabled(desktopAnimations, _reduceMotion));
}

} // namespace plimor

#include "moc_motion_policy.cpp"
