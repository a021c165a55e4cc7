#pragma once

// The microphone's gain stage: the one check of a gain value, the session
// that drives the program's gain methods for one track, and the processor
// that carries it onto a relay room's microphone track. The voice settings'
// capture choices are read here too.

#include "core/json/json.h"
#include "services/sfu/sfu_track.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class Messenger;

// The gain when it is finite and within 0..2; otherwise ArgumentError for
// "gain", "Expected a finite value from 0 to 2".
double checkedMicrophoneGain(double gain);

// Whether the voice settings ask for the platform's noise suppression.
bool noiseSuppressionEnabled(const JsonMap &voice);
// Whether the voice settings ask for automatic gain control.
bool voiceAutoGainEnabled(const JsonMap &voice);

// The program's gain for one local audio track.
class MicrophoneGainSession {
public:
    explicit MicrophoneGainSession(Messenger &media);

    // Whether the program can apply a gain at all.
    static QCoro::Task<bool> supported(Messenger &media);
    QCoro::Task<> initialize(QString trackId, double gain);
    QCoro::Task<> configure(double gain);
    QCoro::Task<> dispose();

private:
    Messenger *_media;
    std::optional<QString> _trackId;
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
