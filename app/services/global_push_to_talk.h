#pragma once

#include <QString>

#include <functional>

namespace plimor {

// The system-wide push-to-talk key.
class GlobalPushToTalk {
public:
    virtual ~GlobalPushToTalk() = default;

    virtual void start(QString key, std::function<void(bool pressed)> onChange) = 0;
    // Forgets the key and clears the active flag.
    virtual void stop() = 0;
    virtual bool active() const = 0;
    virtual QString boundKey() const = 0;
};

// A key name as the platform's virtual-key code: F1..F24 as 112..135, a
// single letter or digit as its character code, "SPACE" 32, "CAPS LOCK" 20,
// "MOUSE4" 5, "MOUSE5" 6, each label the keybind recorder writes for a named
// key ("␣" 32, "⇪" 20, "→" 39…) as that key's code, anything else 124 (F13).
int virtualKeyFor(const QString &name);

} // namespace plimor
