#pragma once

#include <QObject>
#include <QPointer>

namespace plimor {

class DesktopAppearanceWatcher;
class PlimorContext;

// One switch for every animation: off when the desktop asks for no
// animations or the user's setting "reduce_motion" is on. It keeps the
// context's flag current; durations then read it through PMotion.
class MotionPolicy : public QObject {
    Q_OBJECT

public:
    MotionPolicy(PlimorContext &context, DesktopAppearanceWatcher *desktop, QObject *parent = nullptr);

    void setReduceMotionSetting(bool reduce);
    static bool animationsDisabled(bool desktopAnimationsEnabled, bool reduceMotionSetting);

private:
    void apply();

    PlimorContext &_context;
    QPointer<DesktopAppearanceWatcher> _desktop;
    bool _reduceMotion = false;
};

} // namespace plimor
