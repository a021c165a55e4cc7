#pragma once

// A call's captured microphone together with one gain session per audio
// track: the gain the user sets applies inside the program's capture path,
// for every consumer of the captured audio.

#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace plimor {

class Messenger;
class MicrophoneGainSession;

class MicrophoneCapture : public std::enable_shared_from_this<MicrophoneCapture> {
public:
    // A capture of `stream` with every audio track at `gain`. On failure
    // the stream's tracks are stopped and the stream released.
    static QCoro::Task<std::shared_ptr<MicrophoneCapture>> prepare(Messenger &media, LocalMediaStream stream,
                                                                   double gain);

    // Every track at the new gain, one session after the other; fails with
    // "Microphone capture has ended" once disposed.
    QCoro::Task<> configure(double gain);
    // Enables or disables every track; nothing once the capture has ended.
    QCoro::Task<> enabled(bool on);
    // Once: resets the gain sessions, stops the tracks, releases the stream.
    QCoro::Task<> dispose();

    // The stream to send.
    const LocalMediaStream &stream() const { return _stream; }
    bool ended() const { return _ended; }

private:
    MicrophoneCapture(Messenger &media, LocalMediaStream stream);

    // The source and the sent stream, each once: on this desktop they are
    // one stream, which must not be released twice.
    QList<LocalMediaStream> streams() const;

    WebRtcBinding _binding;
    // What the capture was made from, and what it sends.
    LocalMediaStream _source;
    LocalMediaStream _stream;
    QList<std::shared_ptr<MicrophoneGainSession>> _sessions;
    bool _ended = false;
};

} // namespace plimor
