#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "media_plugin/audio_recorder_pipeline.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace plimor {

// The program's answer on the voice-note recorder channel: "hasPermission"
// (true when the capture source starts), "start" {path} (one recording at a
// time, to a path `recorderPathAllowed` accepts), "stop" (the finished file:
// {path}, with a null path when nothing was recorded) and "cancel" (the
// recording and its file are gone). Failures are errors "<method>Failed",
// "invalidPath" and "busy". Its streaming form, for the noise preview:
// "startStream" {deviceId} (empty: the default microphone; otherwise a
// microphone of the device list, else "deviceUnavailable") sends 16-bit,
// 48 kHz mono chunks on "com.plimor.app/recorder/stream" until
// "stopStream"; nothing of it is written anywhere.
class RecorderChannel : public QObject {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/recorder");
    static inline const QString streamChannelName = QStringLiteral("com.plimor.app/recorder/stream");
    // How often the captured chunks are sent on.
    static constexpr int streamPollMs = 20;

    RecorderChannel(Messenger &messenger, RecorderSource source, QObject *parent = nullptr);
    // A recording still running when the program goes leaves no file behind.
    ~RecorderChannel() override;

    // The end of stream that wavenc needs for its header may take this long;
    // the stop waits for it on the event loop, never blocking it.
    static constexpr int stopWaitMs = 5000;

    bool recording() const { return _recording != nullptr; }
    bool streaming() const { return _streaming != nullptr; }

private:
    void handle(const MethodCall &call, const MethodResult &result);
    void cancel();
    void checkStop();
    void answerStop(bool ended);
    void startStream(const QString &deviceId, const MethodResult &result);
    void stopStream();
    void sendChunks();

    MethodChannel _channel;
    RecorderSource _source;
    std::unique_ptr<AudioRecorderPipeline> _recording;
    // A stop on its way: its caller waits for the file.
    std::optional<MethodResult> _stopping;
    QElapsedTimer _stopWait;
    QTimer _stopPoll;
    Messenger &_messenger;
    std::unique_ptr<AudioStreamPipeline> _streaming;
    std::optional<EventSink> _streamSink;
    QTimer _streamPoll;
};

} // namespace plimor
