#pragma once

// The voice settings' microphone test and camera preview, over the
// program's media plugin: the capture and camera the calls use, never a
// second audio or video stack.

#include "core/async/async.h"
#include "services/webrtc_binding.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class EventStream;
class Messenger;

// The microphone of the level test: the calls' own capture of the chosen
// device, handing over its 16-bit PCM chunks. Fails when the microphone is
// missing or refused.
class MicrophoneTestSource {
public:
    virtual ~MicrophoneTestSource() = default;
    virtual QCoro::Task<> start(QString device, std::function<void(QByteArray)> chunk) = 0;
    virtual void stop() = 0;
};

// The plugin's microphone test stream. The start completes once the
// capture runs (or fails with the plugin's reason); chunks follow until
// `stop`, after which none is delivered.
class PluginMicrophoneTest final : public MicrophoneTestSource {
public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/media/microphoneTest");

    explicit PluginMicrophoneTest(Messenger &messenger);
    ~PluginMicrophoneTest() override;

    QCoro::Task<> start(QString device, std::function<void(QByteArray)> chunk) override;
    void stop() override;

private:
    Messenger &_messenger;
    QPointer<EventStream> _stream;
    std::optional<Completion<void>> _started;
};

// The camera track of the preview: 1280 by 720 at 30 frames per second
// from the device (the system's camera when none).
class PreviewCamera {
public:
    virtual ~PreviewCamera() = default;
    virtual QCoro::Task<LocalMediaStream> open(std::optional<QString> device) = 0;
    // Lets the track go; nothing when none is open.
    virtual QCoro::Task<> close() = 0;
};

class PluginPreviewCamera final : public PreviewCamera {
public:
    explicit PluginPreviewCamera(Messenger &messenger);

    static QVariantMap constraints(const std::optional<QString> &device);
    QCoro::Task<LocalMediaStream> open(std::optional<QString> device) override;
    QCoro::Task<> close() override;

private:
    struct Track {
        std::optional<LocalMediaStream> stream;
        // Raised by every open and close: an opening that a close overtook
        // lets its track go.
        quint64 generation = 0;
    };
    WebRtcBinding _binding;
    std::shared_ptr<Track> _track = std::make_shared<Track>();
};

} // namespace plimor
