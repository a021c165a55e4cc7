#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>

namespace plimor {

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
    friend bool operator==(const DuckingPreference &, const DuckingPreference &) = default;
};

class AudioDucking {
public:
    virtual ~AudioDucking() = default;

    static bool supports() { return true; }
    virtual QCoro::Task<> configure(DuckingPreference preference) = 0;
    // Resets the gate and lowers nothing.
    virtual void stop() = 0;
};

} // namespace plimor
