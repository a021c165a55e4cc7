#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace plimor {

// What happens to other programs' sound during a call, in menu order.
enum class OtherAppsMode { level, speech, always };

QString otherAppsModeName(OtherAppsMode mode);

// How far other applications' audio is lowered during a call.
struct DuckingPreference {
    bool enabled = false;
    // Lowered all the time, not only while someone speaks.
    bool always = false;
    double amount = 0.5;
    bool whenISpeak = false;
    bool whenOthersSpeak = true;

    // Read from the voice settings; a missing "duck_mode" falls back to the
    // older "duck_others" switch.
    static DuckingPreference fromVoice(const JsonMap &voice);
    // The voice-settings fragment for a chosen mode; choosing one turns both
    // speech triggers on.
    static JsonMap patch(OtherAppsMode mode);

    OtherAppsMode mode() const;
    friend bool operator==(const DuckingPreference &, const DuckingPreference &) = default;
};

std::size_t qHash(const DuckingPreference &preference, std::size_t seed = 0);

// Holds the ducking level for a while after the last voice activity.
class DuckingGate {
public:
    static constexpr qint64 holdMs = 900;

    explicit DuckingGate(Clock &clock = Clock::instance()) : _clock(clock) {}

    Clock &clock() const { return _clock; }
    double level() const { return _level; }
    std::optional<qint64> lastActivity() const { return _lastActivity; }
    void reset()
    {
        _level = 0;
        _lastActivity.reset();
    }

private:
    Clock &_clock;
    double _level = 0;
    std::optional<qint64> _lastActivity;
};

// Other applications' sound while the user is in a call. On this platform
// the sound server gives the client no way to lower them, so the service
// records the preference, asks for mixing and keeps its own level at 0.
class AudioDucking {
public:
    // Asks the audio session to duck other applications (true) or to mix
    // with them (false).
    using SessionHook = std::function<QCoro::Task<>(bool)>;

    static inline const QString platform = QStringLiteral("linux");

    explicit AudioDucking(SessionHook hook = {}, Clock &clock = Clock::instance());
    virtual ~AudioDucking() = default;

    static bool supports();
    static bool canAttenuate();
    virtual QCoro::Task<> configure(DuckingPreference preference);
    // Resets the gate and lowers nothing.
    virtual void stop();

    const DuckingPreference &preference() const { return _preference; }
    bool configured() const { return _configured; }
    double level() const { return _level; }
    const DuckingGate &gate() const { return _gate; }

private:
    void applyLevel(double level);

    SessionHook _hook;
    DuckingGate _gate;
    DuckingPreference _preference;
    double _level = 0;
    bool _configured = false;
    std::optional<qint64> _levelChanged;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::OtherAppsMode)
