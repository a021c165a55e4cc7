#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace plimor {

// Plays short sounds fetched by URL under a policy its owner gives: the
// soundboard sounds of the current room, and, through players of their own,
// the chat's library sounds.
class SoundboardPlayer {
public:
    struct Policy {
        std::function<bool()> enabled;
        std::function<double()> volume;
        std::function<double(QString userId)> userVolume;
    };

    virtual ~SoundboardPlayer() = default;

    // The rules every play and policy check asks afresh, so that a change of
    // settings, deafen or call takes effect at the next clip.
    virtual void setPolicy(Policy policy) = 0;

    // Plays {"user_id", "url"} at clamp(volume × user volume, 0, 1); skips 0.
    // True once the sound plays; false when it was not to play (the policy
    // refused it, it was silent or overtaken, or named no sound of ours).
    virtual QCoro::Task<bool> play(JsonMap sound) = 0;
    virtual void stop() = 0;
    // Stops a clip the policy no longer allows.
    virtual void syncPolicy() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
