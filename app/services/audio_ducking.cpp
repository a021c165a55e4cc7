/*
 * Reads the user's wish for other programs' sound from the voice settings, writes it back as a
 * settings fragment, and applies it to the audio session. The settings become a preference through
 * fromVoice, and configure stores that preference, asks the hook for mixing and, when ducking is
 * off, clears the gate and the level. A repeated configure with an equal preference does nothing
 * unless the hook failed before.
 */
#include "services/audio_ducking.h"

#include "core/json/readers.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Level changes smaller than this are not worth a platform call.
constexpr double levelStep = 0.005;

} // namespace

QString otherAppsModeName(OtherAppsMode mode)
{
    switch (mode) {
    case OtherAppsMode::speech:
        return u"speech"_s;
    case OtherAppsMode::always:
        return u"always"_s;
    case OtherAppsMode::level:
        break;
    }
    return u"level"_s;
}

DuckingPreference DuckingPreference::fromVoice(const JsonMap &voice)
{
    DuckingPreference preference;
    const Json &mode = voice[u"duck_mode"];
    if (mode.isMissing()) {
        // The older switch can only choose between level and speech, since always keeps its
        // default of false.
        preference.enabled = voice[u"duck_others"].isTrue();
    } else {
        const QString name = string(mode);
        // An unknown name leaves both flags false, which mode() reports as level.
        preference.enabled = name == u"speech" || name == u"always";
        preference.always = name == u"always";
    }
    const Json &amount = voice[u"duck_amount"];
    // NaN and infinity are refused before the clamp, because clamping cannot tame NaN; the default
    // 0.5 then stays. An amount of 1.7 becomes 1.0.
    if (amount.isNumber() && std::isfinite(amount.toNumber()))
        preference.amount = std::clamp(amount.toNumber(), 0.0, 1.0);
    // Ducking on the user's own voice is asked for, never assumed.
    preference.whenISpeak = voice[u"duck_when_i_speak"].isTrue();
    // On unless the setting is an explicit false, so a missing key keeps it on.
    preference.whenOthersSpeak = !voice[u"duck_when_others_speak"].isFalse();
    return preference;
}

JsonMap DuckingPreference::patch(OtherAppsMode mode)
{
    JsonMap fragment;
    fragment.insert(u"duck_mode"_s, otherAppsModeName(mode));
    // Written beside the mode so that a reader of the older switch sees it on for both speech and
    // always.
    fragment.insert(u"duck_others"_s, mode != OtherAppsMode::level);
    fragment.insert(u"duck_when_i_speak"_s, true);
    fragment.insert(u"duck_when_others_speak"_s, true);
    return fragment;
}

OtherAppsMode DuckingPreference::mode() const
{
    if (!enabled)
        return OtherAppsMode::level;
    return always ? OtherAppsMode::always : OtherAppsMode::speech;
}

std::size_t qHash(const DuckingPreference &preference, std::size_t seed)
{
    // Covers the same fields that equality compares, so equal preferences hash alike.
    return qHashMulti(seed, preference.enabled, preference.always, preference.amount, preference.whenISpeak,
                      preference.whenOthersSpeak);
}

AudioDucking::AudioDucking(SessionHook hook, Clock &clock) : _hook(std::move(hook)), _gate(clock) {}

bool AudioDucking::supports()
{
    static const QStringList platforms{u"windows"_s, u"android"_s, u"ios"_s, u"macos"_s, u"linux"_s, u"web"_s};
    return platforms.contains(platform);
}

bool AudioDucking::canAttenuate()
{
    static const QStringList platforms{u"windows"_s, u"android"_s, u"ios"_s};
    return platforms.contains(platform);
}

QCoro::Task<> AudioDucking::configure(DuckingPreference preference)
{
    if (!supports())
        co_return;
    if (_configured && preference == _preference)
        co_return;
    _preference = preference;
    // Set before the wait, so an equal request arriving meanwhile returns at once.
    _configured = true;
    if (_hook) {
        try {
            // Other applications are mixed, never ducked, here.
            co_await _hook(false);
        } catch (...) {
            // The next configure tries again, even with the same preference.
            _configured = false;
        }
    }
    if (!preference.enabled) {
        _gate.reset();
        applyLevel(0);
    }
}

void AudioDucking::stop()
{
    _gate.reset();
    applyLevel(0);
}

void AudioDucking::applyLevel(double level)
{
    const qint64 now = _gate.clock().elapsed();
    // Measured against the last stored level, not the last requested one: from 0, a request for
    // 0.004 is dropped and a following 0.008 is stored.
    if (std::abs(level - _level) >= levelStep) {
        _level = level;
        _levelChanged = now;
    }
    // No platform call follows: nothing here can lower other programs.
}

} // namespace plimor
