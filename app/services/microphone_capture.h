#pragma once

// A call's captured microphone together with one gain session per audio
// track: the gain the user sets applies inside the program's capture path,
// for every consumer of the captured audio.

#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace plimor {

class Messenger;

class MicrophoneCapture {
public:
    // A capture of `stream` with every audio track at `gain`. On failure
    // the stream's tracks are stopped and the stream released.
    static QCoro::Task<std::shared_ptr<MicrophoneCapture>> prepare(Messenger &media, LocalMediaStream stream,
                                                                   double gain);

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

    Messenger &_media;
    LocalMediaStream _stream;
    bool _ended = false;
};

} // namespace plimor
