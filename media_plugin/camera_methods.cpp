/*
 * Answers the camera calls of the method channel: torch, switching cameras, frame capture and
 * camera effects. addCameraMethods enters each handler into the method table; a handler looks up
 * the track named in the arguments, answers an error when it does not fit, and otherwise acts on
 * state held by the plugin, above all its one video capturer. Torch calls answer before they
 * return. A camera switch, a frame capture and the effect calls pass a copy of the result on, and
 * it is answered later from there.
 */
#include "media_plugin/camera_capturer.h"
#include "media_plugin/frame_capturer.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/video_processing_adapter.h"

#include <QThreadPool>

namespace plimor {

namespace {

QString controlText(const char *text)
{
    return QString::fromLatin1(text);
}

// Used for error texts, so the sender learns which kind of track it named. A record that is
// neither audio nor video falls through to the general name.
QString className(const LocalTrack &record)
{
    if (dynamic_cast<const LocalAudioTrack *>(&record))
        return controlText("LocalAudioTrack");
    if (dynamic_cast<const LocalVideoTrack *>(&record))
        return controlText("LocalVideoTrack");
    return controlText("LocalTrack");
}

// The camera track a control names, or nothing once the lookup error is
// answered. Every control acts on the one running camera, whichever camera
// track names it.
const LocalVideoTrack *cameraTrack(const MethodRequest &request)
{
    const auto record = request.plugin.localTracks.value(request.arguments.textOr(controlText("trackId")));
    if (!record) {
        request.result.error(controlText("Track is nil"));
        return nullptr;
    }
    // The raw pointer outlives the local `record`, so it is good only while the plugin's track
    // list still holds the track. Callers use it within the same call and do not store it.
    const auto *camera = dynamic_cast<const LocalVideoTrack *>(record.get());
    // The cast gives null for an audio track, which is answered here as "Track is class of
    // LocalAudioTrack". A null return therefore means the request has been answered, and callers
    // must return without answering again.
    if (!camera)
        request.result.error(controlText("Track is class of ") + className(*record));
    return camera;
}

// The camera of the running capturer; none without one or when its camera
// did not open.
const CameraDevice *currentDevice(const MediaPlugin &plugin)
{
    if (!plugin.videoCapturer || !plugin.videoCapturer->running() || !plugin.videoCapturer->device())
        return nullptr;
    return &*plugin.videoCapturer->device();
}

// The checks go from the outside in: track, capturer, open camera, torch support. The first two
// capturer failures give the caller the same text, "device is nil", and only the log tells them
// apart.
void setTorch(const MethodRequest &request)
{
    if (!cameraTrack(request))
        return;
    MediaPlugin &plugin = request.plugin;
    if (!plugin.videoCapturer) {
        qCWarning(mediaLog) << "Video capturer is null. Can't set torch";
        request.failed(controlText("device is nil"));
        return;
    }
    const CameraDevice *device = currentDevice(plugin);
    if (!device) {
        qCWarning(mediaLog) << "Video capturer is missing an input. Can't set torch";
        request.failed(controlText("device is nil"));
        return;
    }
    if (!cameraHasTorch(*device)) {
        qCWarning(mediaLog) << "Current capture device does not support torch. Can't set torch";
        request.failed(controlText("device does not support torch"));
        return;
    }
    // A request without a usable "torch" value counts as false and turns the light off. The
    // returned text is empty on success and holds the reason otherwise.
    const QString error = setCameraTorch(*device, request.arguments.truth(controlText("torch")).value_or(false));
    if (!error.isEmpty()) {
        qCWarning(mediaLog).noquote() << "Failed to aquire configuration lock." << error;
        request.failed(error);
        return;
    }
    request.result.success();
}

// Linux cameras say nothing of where they face, so a switch cannot find "the
// other side": it steps to the next camera in the list, wrapping round, and
// reports that no camera faces the user.
void switchCamera(const MethodRequest &request)
{
    if (!cameraTrack(request))
        return;
    MediaPlugin &plugin = request.plugin;
    const QString switchError = controlText("Error while switching camera");
    if (!plugin.videoCapturer) {
        qCWarning(mediaLog) << "Video capturer is null. Can't switch camera";
        request.result.error(switchError, switchError);
        return;
    }
    const QList<CameraDevice> cameras = captureDevices(plugin.options());
    // An empty list has to leave here: the index below is taken modulo the list's size, which
    // would be a division by zero.
    if (cameras.isEmpty()) {
        request.result.error(switchError, switchError, controlText("no camera"));
        return;
    }
    // -1 stands for "not in the list", which makes the next index (-1 + 1) % size = 0, the first
    // camera. With three cameras and the last one running, (2 + 1) % 3 = 0 wraps round. With a
    // single camera, (0 + 1) % 1 = 0 starts the same one again.
    qsizetype current = -1;
    if (const auto &device = plugin.videoCapturer->device()) {
        for (qsizetype i = 0; i < cameras.size(); ++i) {
            if (cameras.at(i).uniqueId == device->uniqueId)
                current = i;
        }
    }
    const CameraDevice &next = cameras.at((current + 1) % cameras.size());
    plugin.usingFrontCamera = false;
    // The format is chosen against the stored target size, and the frame rate below against the
    // stored target rate, because the switch request itself carries neither.
    const auto format = selectFormatForDevice(next, int(plugin.lastTargetWidth), int(plugin.lastTargetHeight));
    if (!format) {
        request.result.error(switchError, switchError, controlText("the camera names no format"));
        return;
    }
    // Answered when the next camera's first picture came, or with why none
    // did.
    plugin.videoCapturer->start(
        next, *format, selectFpsForFormat(*format, int(plugin.lastTargetFps)),
        [result = request.result, switchError, front = plugin.usingFrontCamera](const QString &error) {
            // An empty text means the camera started. The callback owns copies of the result and
            // the error text, since it may run after the request is gone.
            if (!error.isEmpty())
                result.error(switchError, switchError, error);
            else
                result.success(front);
        });
}

// Registers a control that has no Linux counterpart. The handler still checks the track, and the
// argument when one is named, so a malformed request gets its own error before the general "Not
// supported on Linux".
void unsupported(MethodTable &table, const char *method, const char *argument, const char *what)
{
    // The texts are turned into QStrings that the stored handler owns, so it does not depend on
    // the pointers passed in.
    table.add({controlText(method)},
              [argument = controlText(argument), what = controlText(what)](const MethodRequest &request) {
                  const LocalVideoTrack *camera = cameraTrack(request);
                  if (!camera)
                      return;
                  if (!argument.isEmpty() && !request.arguments.has(argument)) {
                      request.result.error(controlText("Track is class of ") + className(*camera));
                      return;
                  }
                  qCWarning(mediaLog).noquote() << "Not supported on Linux. Can't" << what;
                  request.failed(controlText("Not supported on Linux"));
              });
}

void captureFrame(const MethodRequest &request, const QString &path)
{
    MediaPlugin &plugin = request.plugin;
    // Unlike the camera controls, this lookup takes a peer connection id as well and can yield a
    // remote track, so received video can be captured too.
    const auto track = plugin.trackForId(request.arguments.textOr(controlText("trackId")),
                                         request.arguments.text(controlText("peerConnectionId")));
    if (!track) {
        request.result.error(controlText("Track is nil"));
        return;
    }
    if (track->kind != QLatin1String("video") || !track->frames) {
        request.result.error(controlText("Track is class of ") +
                             (track->remote ? controlText("RemoteAudioTrack") : controlText("AudioTrack")));
        return;
    }
    // The capturer takes over the result, so nothing may be answered here after this point. The
    // timeout from the options goes with it.
    plugin.frameCapturer =
        FrameCapturer::start(track, path, request.result, plugin.options().frameCaptureTimeoutMs, &plugin);
}

// Camera effects are configured one after another, off the event loop:
// building a processor decodes its backgrounds, and the first call loads
// the models. One thread keeps the configurations of a track in the order
// they came.
QThreadPool &cameraEffectsWorker()
{
    static QThreadPool pool;
    static std::once_flag once;
    // The limit is set before the pool is handed out for the first time. With the default limit,
    // which follows the number of processor cores, two configurations could run side by side and
    // finish in the wrong order.
    std::call_once(once, [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(controlText("plimor-camera-effects"));
    });
    return pool;
}

std::shared_ptr<CameraModels> cameraModels(const MediaPlugin &plugin)
{
    // Models given in the options take precedence; otherwise the shared set is used.
    return plugin.options().cameraModels ? plugin.options().cameraModels : CameraModels::shared();
}

void cameraCapabilities(const MethodRequest &request)
{
    // Runs on the effects worker and so waits behind configurations already queued. The task holds
    // its own copies of the models pointer and the result, and the answer is given from the worker
    // thread.
    cameraEffectsWorker().start([models = cameraModels(request.plugin), result = request.result] {
        const ModelCapabilities capabilities = VideoProcessingAdapter::plimorCameraCapabilities(*models);
        result.success(QVariantMap{{controlText("face"), capabilities.face},
                                   {controlText("segmentation"), capabilities.segmentation},
                                   {controlText("animation"), capabilities.animation}});
    });
}

void cameraConfigure(const MethodRequest &request)
{
    const auto record = request.plugin.localTracks.value(request.arguments.textOr(controlText("trackId")));
    // An unknown track id leaves `record` null, and a dynamic_cast of null is null again, so the
    // one test below covers a missing track, an audio track and a video track that is no camera.
    const auto *camera = dynamic_cast<const LocalVideoTrack *>(record.get());
    if (!camera || !camera->isCamera()) {
        request.result.error(controlText("camera_track_missing"), controlText("A local camera track is required"));
        return;
    }
    const QVariant configuration = request.arguments.value(controlText("configuration"));
    // Checked before anything is queued: a missing configuration or one of another type is refused
    // at once, without waiting for the worker.
    if (configuration.typeId() != QMetaType::QVariantMap) {
        request.result.error(controlText("camera_config_invalid"), controlText("Invalid camera configuration"));
        return;
    }
    // Answered once the new effects are in place (or refused), so the next
    // frame the caller sees is the one it asked for.
    cameraEffectsWorker().start([adapter = camera->processing(), models = cameraModels(request.plugin),
                                 map = configuration.toMap(), result = request.result] {
        // The services are passed as a callable, so the adapter decides if and when they are
        // built. The callable refers to the task's `models` and must not be kept beyond this call.
        switch (
            adapter->configurePlimorCamera(map, [&models] { return CameraProcessorServices::production(models); })) {
        case CameraConfigureOutcome::applied:
            result.success();
            return;
        case CameraConfigureOutcome::invalid:
            result.error(controlText("camera_config_invalid"), controlText("Invalid camera configuration"));
            return;
        case CameraConfigureOutcome::unavailable:
            result.error(controlText("camera_processing_unavailable"),
                         controlText("No person mask is available for this effect"));
            return;
        }
    });
}

} // namespace

void addCameraMethods(MethodTable &table)
{
    table.add({controlText("plimorCameraCapabilities")}, cameraCapabilities);
    table.add({controlText("plimorCameraConfigure")}, cameraConfigure);
    table.add({controlText("mediaStreamTrackHasTorch")}, [](const MethodRequest &request) {
        if (!cameraTrack(request))
            return;
        // No running camera is an ordinary "false" here, whereas setTorch answers the same
        // situation with an error.
        const CameraDevice *device = currentDevice(request.plugin);
        request.result.success(device != nullptr && cameraHasTorch(*device));
    });
    table.add({controlText("mediaStreamTrackSetTorch")}, setTorch);
    unsupported(table, "mediaStreamTrackSetZoom", "", "set zoom");
    unsupported(table, "mediaStreamTrackSetFocusMode", "focusMode", "focusMode");
    unsupported(table, "mediaStreamTrackSetFocusPoint", "focusPoint", "focusPoint");
    unsupported(table, "mediaStreamTrackSetExposureMode", "exposureMode", "exposureMode");
    unsupported(table, "mediaStreamTrackSetExposurePoint", "exposurePoint", "exposurePoint");
    table.add({controlText("mediaStreamTrackSwitchCamera")}, switchCamera);
    table.add({controlText("captureFrame")}, [](const MethodRequest &request) {
        captureFrame(request, request.arguments.textOr(controlText("path")));
    });
    // Shares captureFrame with the method above; the special path value takes the place of a file
    // path from the arguments.
    table.add({controlText("captureFrameMemory")},
              [](const MethodRequest &request) { captureFrame(request, FrameCapturer::memoryPath); });
}

} // namespace plimor
