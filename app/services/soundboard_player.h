#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace plimor {

// Plays soundboard sounds of the current room under a policy the state gives.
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
    virtual QCoro::Task<> play(JsonMap sound) = 0;
    virtual void stop() = 0;
    // Stops a clip the policy no longer allows.
    virtual void syncPolicy() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
