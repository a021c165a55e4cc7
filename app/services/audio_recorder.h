#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class Messenger;

// The library's client of the program's voice-note recorder: one WAV
// recording at a time, 48 kHz mono 16-bit, into a file the caller names
// inside a private folder it made. Every call is a task that fails with
// PlatformError (the program's code: "invalidPath", "busy", "startFailed",
// "stopFailed"; "disposed" after `dispose`; "unavailable" when no program
// answers).
class AudioRecorder {
public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/recorder");

    // One call on the recorder channel: method and arguments to the reply.
    using Call = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    // Calls over `libraryMessenger`'s recorder channel.
    static Call channelCall(Messenger &libraryMessenger);

    explicit AudioRecorder(Call call);

    // Whether the microphone can be recorded from now.
    QCoro::Task<bool> hasPermission();
    QCoro::Task<> start(QString path);
    // The finished file, or none when nothing was recorded.
    QCoro::Task<std::optional<QString>> stop();
    // Ends a recording and deletes its file; nothing when none runs.
    QCoro::Task<> cancel();
    // Cancels and lets go of the recorder: every later call fails.
    QCoro::Task<> dispose();

    bool disposed() const { return *_disposed; }

private:
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments = {});

    Call _call;
    // Shared with calls in flight, which may outlive the recorder.
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
};

} // namespace plimor
