#pragma once

#include <QCoro/QCoroTask>

namespace plimor {

// The broadcaster's side of live streams.
class LivePublisher {
public:
    virtual ~LivePublisher() = default;

    // Ends a running broadcast and disconnects.
    virtual QCoro::Task<> shutdown() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // Mutes the live room's screen-share audio while a call or voice room runs.
    virtual QCoro::Task<> protectCallAudio() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
