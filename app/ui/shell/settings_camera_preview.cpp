/*
 * Opens the camera for the settings preview and returns a widget showing its picture. The source
 * passes a shared track record, not itself, to the opening coroutine, so the source may be deleted
 * while an open or close still runs. `stop` marks that record, and an open that finishes later
 * reads the mark.
 */
#include "ui/shell/settings_camera_preview.h"

#include "core/async/async.h"
#include "core/platform_error.h"
#include "services/settings_media.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/voice_settings.h"
#include "ui/voice/call_media.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The camera track outlives the page's source while it closes: the close
// runs on after the page has gone.
struct PreviewTrack {
    std::shared_ptr<PreviewCamera> camera;
    // Set by `stop` and read when an open finishes.
    bool stopped = false;
};

QCoro::Task<QWidget *> openPreview(std::shared_ptr<PreviewTrack> track, QPointer<PlimorContext> context,
                                   std::optional<QString> device)
{
    // Thrown inside the coroutine, so it reaches whoever awaits the result.
    if (!track->camera)
        throw PlatformError(u"camera_unavailable"_s, u"No camera can be opened."_s);
    const std::shared_ptr<PreviewCamera> camera = track->camera;
    const LocalMediaStream stream = co_await camera->open(std::move(device));
    // The close started by `stop` may have run before this open finished, so the camera is closed
    // again here.
    if (track->stopped || !context) {
        runInBackground(camera->close(), u"camera preview close"_s);
        co_return nullptr;
    }
    // The user's own camera, shown as a mirror as in a call.
    co_return new RtcMediaView(*context, VideoFit::contain, MediaStreamRef{stream.streamId, u"local"_s},
                               stream.videoTrackIds.value(0), true);
}

class PluginCameraPreview final : public CameraPreviewSource {
public:
    explicit PluginCameraPreview(PlimorContext &context) : _context(&context)
    {
        PlimorState *state = context.app();
        if (state && state->services().previewCamera)
            _track->camera = state->services().previewCamera();
    }
    ~PluginCameraPreview() override { stop(); }

    QCoro::Task<QWidget *> start(std::optional<QString> device) override
    {
        // Lets the same source start again after a stop.
        _track->stopped = false;
        return openPreview(_track, _context, std::move(device));
    }
    void stop() override
    {
        // Keeps the destructor from closing twice after an explicit stop.
        if (_track->stopped)
            return;
        _track->stopped = true;
        if (_track->camera)
            runInBackground(_track->camera->close(), u"camera preview close"_s);
    }

private:
    QPointer<PlimorContext> _context;
    std::shared_ptr<PreviewTrack> _track = std::make_shared<PreviewTrack>();
};

} // namespace

void registerSettingsCameraPreview()
{
    cameraPreviewFactory() = [](PlimorContext &context) -> std::unique_ptr<CameraPreviewSource> {
        return std::make_unique<PluginCameraPreview>(context);
    };
}

} // namespace plimor
