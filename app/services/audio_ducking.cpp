#include "services/audio_ducking.h"

#include "core/json/readers.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

DuckingPreference DuckingPreference::fromVoice(const JsonMap &voice)
{
    DuckingPreference preference;
    const Json &mode = voice[u"duck_mode"];
    if (mode.isMissing()) {
        preference.enabled = voice[u"duck_others"].isTrue();
    } else {
        const QString name = string(mode);
        preference.enabled = name == u"speech" || name == u"always";
        preference.always = name == u"always";
    }
    const Json &amount = voice[u"duck_amount"];
    if (amount.isNumber() && std::isfinite(amount.toNumber()))
        preference.amount = std::clamp(amount.toNumber(), 0.0, 1.0);
    preference.whenISpeak = !voice[u"duck_when_i_speak"].isFalse();
    preference.whenOthersSpeak = !voice[u"duck_when_others_speak"].isFalse();
    return preference;
}

} // namespace plimor
