#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace plimor {

enum class CameraEffect { None, Blur, Background };

// What the camera processor does to the picture. Shared freely: nothing
// changes it after it is made.
struct CameraEffectOptions {
    CameraEffect effect = CameraEffect::None;
    // A built-in background's id; none for a picked file.
    std::optional<QString> backgroundId;
    bool strongBlur = false;
    bool autoFrame = false;
    // The background came from a file the user picked.
    bool custom = false;
    // PNG frames in display order, and each one's time on screen.
    QList<QByteArray> backgroundFrames;
    QList<int> durationsMs;

    // Throws a state error "Orvane is required" for a picked or animated
    // background without the plan, and an ArgumentError "Invalid camera
    // background" for a background the processor cannot take.
    void validate(bool planAllowed) const;
    // Whether a camera track needs the processor at all.
    bool needsProcessing() const { return autoFrame || effect != CameraEffect::None; }
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::CameraEffect)
