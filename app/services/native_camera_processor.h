#pragma once

#include "services/camera_effect_options.h"
#include "services/sfu/sfu_track.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace plimor {

// Carries the camera effects onto a relay room's camera track. The program
// processes the raw track's frames in place, so nothing else is published.
//
// The program's camera processor is not there yet: a start that asks for an
// effect or automatic framing fails with PlatformError
// "camera_processing_unavailable", so no effect is ever shown as applied
// while frames go out untouched. Options that ask for nothing start fine.
class NativeCameraTrackProcessor : public SfuTrackProcessor {
public:
    NativeCameraTrackProcessor(CameraEffectOptions options, bool planAllowed);

    static inline const QString processorName = QStringLiteral("plimor-local-camera");

    QString name() const override { return processorName; }
    QCoro::Task<> attach(SfuProcessorTarget target) override;
    QCoro::Task<> detach() override;

    // Applies new options to the running track and keeps them for the next
    // start; a refused update keeps the previous ones.
    QCoro::Task<> update(CameraEffectOptions options, bool planAllowed);

    const CameraEffectOptions &options() const { return _options; }
    bool planAllowed() const { return _planAllowed; }
    bool attached() const { return _attached; }

private:
    CameraEffectOptions _options;
    bool _planAllowed = false;
    bool _attached = false;
};

} // namespace plimor
