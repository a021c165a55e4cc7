#pragma once

// One local camera track bound to one effect configuration of the program's
// camera processor. Every wait is followed by a check of the generation, so a
// late answer never applies to a track or configuration replaced meanwhile.

#include "services/camera_effect_options.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace plimor {

// The program's camera processor is not there yet: a configuration that asks
// for an effect or automatic framing fails with PlatformError
// "camera_processing_unavailable", so no effect is ever shown as applied
// while frames go out untouched. One that asks for nothing needs no
// processor and succeeds without a word to the program.
class CameraProcessingSession {
public:
    // Binds the session to a local video track (`kind` as the program names
    // it) and applies the options; a track bound before is cleared first.
    // ArgumentError "A local camera track is required" for another kind;
    // "Camera session changed" when a newer initialisation or a dispose came
    // meanwhile.
    QCoro::Task<> initialize(QString trackId, QString kind, CameraEffectOptions options);
    // Applies new options to the bound track ("Camera session has no track"
    // without one).
    QCoro::Task<> configure(CameraEffectOptions options);
    // Ends the session and clears the processing of its track.
    QCoro::Task<> dispose();

    const std::optional<QString> &trackId() const { return _trackId; }

    // Fails when the program cannot process a track as `options` ask.
    static void requireProcessing(const CameraEffectOptions &options);

private:
    QCoro::Task<> clear();

    std::optional<QString> _trackId;
    qint64 _generation = 0;
};

} // namespace plimor
