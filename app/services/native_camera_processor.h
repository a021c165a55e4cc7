#pragma once

#include "services/camera_effects.h"
#include "services/camera_processing_session.h"
#include "services/sfu/sfu_track.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace plimor {

// Carries the camera effects onto a relay room's camera track. The program
// processes the raw track's frames in place, so nothing else is published.
//
// Each start binds a new processing session (made by `effects`) to the
// track; a start or update that asks for what the program cannot do fails
// as the session does.
class NativeCameraTrackProcessor : public SfuTrackProcessor {
public:
    NativeCameraTrackProcessor(CameraEffectOptions options, bool planAllowed, CameraEffects effects);

    static inline const QString processorName = QStringLiteral("plimor-local-camera");

    QString name() const override { return processorName; }
    QCoro::Task<> attach(SfuProcessorTarget target) override;
    QCoro::Task<> detach() override;

    // Applies new options to the running track and keeps them for the next
    // start; a refused update keeps the previous ones.
    QCoro::Task<> update(CameraEffectOptions options, bool planAllowed);

    const CameraEffectOptions &options() const { return _options; }
    bool planAllowed() const { return _planAllowed; }
    bool attached() const { return bool(_session); }

private:
    CameraEffectOptions _options;
    bool _planAllowed = false;
    CameraEffects _effects;
    std::shared_ptr<CameraProcessingSession> _session;
};

} // namespace plimor
