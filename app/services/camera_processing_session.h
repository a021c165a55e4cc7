#pragma once

// One local camera track bound to one effect configuration of the program's
// camera processor. Every wait is followed by a check of the generation, so a
// late answer never applies to a track or configuration replaced meanwhile.

#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace plimor {

class Messenger;

class CameraProcessingSession {
public:
    explicit CameraProcessingSession(Messenger &media);

    // What makes the program remove a track's processor.
    static QVariantMap clearingConfiguration();

    // Binds the session to a local video track (`kind` as the program names
    // it) and applies the configuration (`CameraEffectOptions::toJson`); a
    // track bound before is cleared first. ArgumentError "A local camera
    // track is required" for another kind; "Camera session changed" when a
    // newer initialisation or a dispose came meanwhile.
    QCoro::Task<> initialize(QString trackId, QString kind, QVariantMap configuration);
    // Applies a new configuration to the bound track ("Camera session has no
    // track" without one). A program without camera processing takes a
    // configuration that asks for nothing; for anything else it fails with
    // UnsupportedOperationError "Local camera processing is unavailable".
    // The program's own refusals ("camera_track_missing",
    // "camera_config_invalid", "camera_processing_unavailable") come as
    // PlatformError.
    QCoro::Task<> configure(QVariantMap configuration);
    // Ends the session and clears the processing of its track.
    QCoro::Task<> dispose();

    const std::optional<QString> &trackId() const { return _trackId; }

private:
    QCoro::Task<> clear();

    WebRtcBinding _binding;
    std::optional<QString> _trackId;
    qint64 _generation = 0;
};

} // namespace plimor
