#pragma once

// The microphone's gain stage: the one check of a gain value, the session
// that drives the program's gain methods for one track, and the processor
// that carries it onto a relay room's microphone track.

#include "core/json/json.h"
#include "services/noise_policy.h"
#include "services/sfu/sfu_track.h"
#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

class Messenger;

// The platform cannot do what was asked at all ("Microphone capture gain is
// unavailable"); the text reaches the user's action unchanged.
class UnsupportedOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
    QString text() const { return QString::fromUtf8(what()); }
};

// The gain when it is finite and within 0..2; otherwise ArgumentError for
// "gain", "Expected a finite value from 0 to 2".
double checkedMicrophoneGain(double gain);

// The program's gain for one local audio track. The program holds one gain
// for the whole capture, owned by the track that set it last; unbinding a
// session gives the gain back to 1. Every wait is followed by a check of the
// generation, so an older initialisation gives up ("Microphone session
// changed") instead of binding after a newer one or a dispose.
class MicrophoneGainSession {
public:
    explicit MicrophoneGainSession(Messenger &media);

    // Whether the program can apply a gain at all; a program without the
    // methods, or one that fails, cannot.
    static QCoro::Task<bool> supported(Messenger &media);
    // Binds the session to a local audio track at the gain; a track bound
    // before is reset first.
    QCoro::Task<> initialize(QString trackId, double gain);
    QCoro::Task<> configure(double gain);
    QCoro::Task<> dispose();

    const std::optional<QString> &trackId() const { return _trackId; }
    bool ready() const { return _ready; }

private:
    static QCoro::Task<bool> askSupported(WebRtcBinding binding);
    QCoro::Task<> clear();

    Messenger *_media;
    WebRtcBinding _binding;
    std::optional<QString> _trackId;
    bool _supported = false;
    bool _ready = false;
    quint64 _generation = 0;
};

// The gain stage on a relay room's microphone track; named
// "plimor-microphone-gain".
class MicrophoneGainProcessor : public SfuTrackProcessor {
public:
    MicrophoneGainProcessor(Messenger &media, double gain);

    QString name() const override;
    QCoro::Task<> attach(SfuProcessorTarget target) override;
    QCoro::Task<> detach() override;
    // A failed change keeps the old gain.
    QCoro::Task<> configure(double gain);
    double gain() const { return _gain; }

private:
    std::shared_ptr<MicrophoneGainSession> _session;
    double _gain;
};

} // namespace plimor
