#pragma once

#include "engine/event_channel.h"

#include <QObject>
#include <QString>

#include <memory>

namespace plimor {

class MediaPlugin;

// The voice settings' microphone test on the event channel of that name: a
// listener ({"deviceId"}: a microphone the sound server lists, or "default"
// for the one the capture uses) gets {"event": "started"} once the calls'
// own capture runs on that device, then 16-bit little-endian mono PCM at
// 48 kHz in chunks of 50 ms, as bytes. A microphone that is missing or does
// not open fails the stream ("microphoneTestFailed"). The capture is opened
// and let go on the plugin's device worker, never on the main thread, and is
// held only while someone listens.
class MicrophoneTestChannel : public QObject {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/media/microphoneTest");
    static constexpr int chunkFrames = 2400;

    explicit MicrophoneTestChannel(MediaPlugin &plugin, QObject *parent = nullptr);
    ~MicrophoneTestChannel() override;

private:
    struct Run;
    std::optional<ChannelError> listen(const QVariant &arguments, EventSink sink);
    void close();

    MediaPlugin &_plugin;
    EventChannel _channel;
    std::shared_ptr<Run> _run;
};

} // namespace plimor
