#pragma once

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
// "invalidPath" and "busy".
class RecorderChannel : public QObject {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/recorder");

    RecorderChannel(Messenger &messenger, RecorderSource source, QObject *parent = nullptr);
    // A recording still running when the program goes leaves no file behind.
    ~RecorderChannel() override;

    // The end of stream that wavenc needs for its header may take this long;
    // the stop waits for it on the event loop, never blocking it.
    static constexpr int stopWaitMs = 5000;

    bool recording() const { return _recording != nullptr; }

private:
    void handle(const MethodCall &call, const MethodResult &result);
    void cancel();
    void checkStop();
    void answerStop(bool ended);

    MethodChannel _channel;
    RecorderSource _source;
    std::unique_ptr<AudioRecorderPipeline> _recording;
    // A stop on its way: its caller waits for the file.
    std::optional<MethodResult> _stopping;
    QElapsedTimer _stopWait;
    QTimer _stopPoll;
};

} // namespace plimor
