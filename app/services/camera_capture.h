#pragma once

// The owner of a call's raw camera stream: it prepares the stream with its
// native processing session, reconfigures it one request at a time and
// releases tracks, stream and native configuration exactly once.

#include "services/camera_effect_options.h"
#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace plimor {

class Messenger;

class CameraCapture {
public:
    // Whether the request that started this camera is still wanted.
    using IsCurrent = std::function<bool()>;

    static QCoro::Task<std::shared_ptr<CameraCapture>> prepare(Messenger &media, LocalMediaStream source,
                                                               CameraEffectOptions options, bool planAllowed,
                                                               IsCurrent isCurrent);

    // The stream to send once the new options are in force.
    QCoro::Task<LocalMediaStream> configure(CameraEffectOptions options, bool planAllowed);
    QCoro::Task<> dispose();

    const LocalMediaStream &source() const { return _source; }
    // The stream to send.
    const LocalMediaStream &stream() const { return _output; }
    bool disposed() const { return _disposed; }

private:
    CameraCapture(Messenger &media, LocalMediaStream source);

    Messenger &_media;
    LocalMediaStream _source;
    LocalMediaStream _output;
    bool _disposed = false;
};

} // namespace plimor
