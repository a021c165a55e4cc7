#pragma once

// The players behind the client's short sounds and the ring: one per sound,
// made by an `AlertAudio` that tests replace with a recording one.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace plimor {

class AlertPlayer {
public:
    virtual ~AlertPlayer() = default;

    // Loads a built-in sound ("sounds/<name>.wav"); true once it can play.
    virtual QCoro::Task<bool> load(QString asset) = 0;
    // Starts it at `volume` (0 to 1), once or looping until stopped.
    virtual void play(double volume, bool loop) = 0;
    virtual void stop() = 0;

    // Told once when a single playback has ended; set before `play`.
    std::function<void()> finished;
};

class AlertAudio {
public:
    virtual ~AlertAudio() = default;
    virtual std::unique_ptr<AlertPlayer> player() = 0;
};

class AlertOutput;

// Plays the sounds from the resources mixed into one stream of the sound
// server, opened while they play and closed after a quiet second.
class MixedAlertAudio final : public AlertAudio {
public:
    MixedAlertAudio();
    ~MixedAlertAudio() override;
    std::unique_ptr<AlertPlayer> player() override;

private:
    std::shared_ptr<AlertOutput> _output;
};

} // namespace plimor
