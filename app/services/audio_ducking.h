#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>

namespace plimor {

// What happens to other applications' sound during a call, in menu order;
// the name is the stored form.
enum class OtherAppsMode { level, speech, always };

inline QString otherAppsModeName(OtherAppsMode mode)
{
    switch (mode) {
    case OtherAppsMode::speech:
        return QStringLiteral("speech");
    case OtherAppsMode::always:
        return QStringLiteral("always");
    case OtherAppsMode::level:
        break;
    }
    return QStringLiteral("level");
}

// How far other applications' audio is lowered during a call.
struct DuckingPreference {
    bool enabled = false;
    // Lowered all the time, not only while someone speaks.
    bool always = false;
    double amount = 0.5;
    bool whenISpeak = true;
    bool whenOthersSpeak = true;

    // Read from the voice settings; a missing "duck_mode" falls back to the
    // older "duck_others" switch.
    static DuckingPreference fromVoice(const JsonMap &voice);
    // The voice-settings fragment of a chosen mode; choosing one turns both
    // speech triggers on.
    static JsonMap patch(OtherAppsMode mode)
    {
        return JsonMap{{QStringLiteral("duck_mode"), otherAppsModeName(mode)},
                       {QStringLiteral("duck_others"), mode != OtherAppsMode::level},
                       {QStringLiteral("duck_when_i_speak"), true},
                       {QStringLiteral("duck_when_others_speak"), true}};
    }
    OtherAppsMode mode() const
    {
        if (!enabled)
            return OtherAppsMode::level;
        return always ? OtherAppsMode::always : OtherAppsMode::speech;
    }
    friend bool operator==(const DuckingPreference &, const DuckingPreference &) = default;
};

class AudioDucking {
public:
    virtual ~AudioDucking() = default;

    static bool supports() { return true; }
    // Linux's sound server offers this client no way to lower other
    // programs' sound.
    static bool canAttenuate() { return false; }
    virtual QCoro::Task<> configure(DuckingPreference preference) = 0;
    // Resets the gate and lowers nothing.
    virtual void stop() = 0;
};

} // namespace plimor
