/*
 * Turns the camera on or off for a call or a voice channel, with a preview in front of turning it
 * on. toggleCameraWithPreview either toggles at once or builds a shared Preview, which the panel's
 * callbacks, the track's preparation, flips and the state listener all work on. The panel prepares
 * a local track and lets the user flip it and try effects. After it closes, the preview track is
 * released first; only a confirmed preview whose user, call and channel are unchanged passes its
 * effects to the engine and toggles the camera. Clean-up runs whether this succeeds, is cancelled
 * or throws.
 */
#include "ui/voice/camera_preview.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/camera_effects.h"
#include "services/native_camera_processor.h"
#include "services/p2p_call.h"
#include "services/sfu/sfu_track.h"
#include "services/voice/voice_engine.h"
#include "services/webrtc_binding.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/media_controls/camera_effect_controls.h"
#include "ui/media_controls/camera_preview_panel.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/processed_video_renderer.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// What the camera preview keeps for one state: whether a preview is open,
// and the effects its user last confirmed. A child of the state, so it goes
// with it; the effects are never written anywhere.
class CameraPreviewMemory : public QObject {
public:
    static inline const QString name = QStringLiteral("plimor-camera-preview-memory");

    static CameraPreviewMemory &of(PlimorState &state)
    {
        // The fixed object name is what finds the memory again, so no other direct child of the
        // state may bear it. The first call makes it, later calls get the same one.
        if (auto *found = state.findChild<CameraPreviewMemory *>(name, Qt::FindDirectChildrenOnly))
            return *found;
        auto *made = new CameraPreviewMemory;
        made->setObjectName(name);
        made->setParent(&state);
        return *made;
    }

    bool open = false;
    // The user the options belong to. Someone else on the same state starts without effects.
    std::optional<QString> userId;
    CameraEffectOptions options;
};

// Everything of one preview, from its opening to the end of its clean-up.
struct Preview {
    PlimorState *state = nullptr;
    PlimorContext *plimor = nullptr;
    // The view whose button opened the preview.
    QPointer<QWidget> context;
    bool inCall = false;
    bool narrow = false;
    std::optional<QString> userId;
    std::optional<QString> callId;
    std::optional<QString> channelId;
    bool planAllowed = false;
    // Starts from the remembered effects, is reset by prepare when they cannot run, follows the
    // picker, and is what the engine gets on confirmation.
    CameraEffectOptions options;
    CameraCapabilities capabilities;
    std::shared_ptr<SfuLocalTrack> track;
    // The one shared run of prepare, kept so that release can wait for it.
    std::optional<Completion<void>> preparation;
    bool open = true;
    // Stays true once set: becoming a speaker again does not revive a preview whose track was
    // stopped.
    bool stageRoleChanged = false;
    bool effectsBusy = false;
    bool skipNextTime = false;
    // Holds a value while a flip runs; runFlip clears it at its end.
    std::optional<Completion<void>> flip;
    // Tells whether the camera is turned from the side the preview began with: true after one
    // flip, false again after two.
    bool flipped = false;
    // Owns the state listener and the busy flag; goes at the clean-up.
    std::unique_ptr<QObject> life = std::make_unique<QObject>();
    QPointer<CameraPreviewBusy> busy;

    void updateBusy()
    {
        // Busy while either the effects or a flip are at work, so the end of one does not clear
        // the flag under the other. After the clean-up `busy` is null and the call does nothing.
        if (busy && open)
            busy->set(effectsBusy || flip.has_value());
    }
};

// This and the two readers below are called at the opening and again after the panel closes, to
// see whether the preview still fits. Two empty values compare equal, so a preview in a channel
// without a call still passes the call check.
std::optional<QString> currentUserId(PlimorState &state)
{
    if (const std::optional<User> &user = state.session().user())
        return user->id();
    return std::nullopt;
}

std::optional<QString> currentCallId(PlimorState &state)
{
    if (const std::optional<JsonMap> &call = state.calls().activeCall())
        return string((*call)[u"id"]);
    return std::nullopt;
}

std::optional<QString> currentChannelId(PlimorState &state)
{
    if (const std::optional<Channel> &channel = state.voice().voiceChannel())
        return channel->id();
    return std::nullopt;
}

QCoro::Task<> toggle(PlimorState *state, bool inCall, std::optional<bool> frontCamera)
{
    if (inCall)
        co_await state->calls().toggleCallCamera(frontCamera);
    else
        co_await state->voice().toggleCamera(frontCamera);
}

[[noreturn]] void failStage(const Preview &preview)
{
    throw VoiceStateError(preview.state->t(u"stageAudienceHint").toStdString());
}

bool stageBlocked(const Preview &preview)
{
    // The first part remembers a change during the preview, the second catches one that the
    // listener has not reported yet.
    return preview.stageRoleChanged || preview.state->voice().stageAudience();
}

QCoro::Task<> prepare(std::shared_ptr<Preview> preview)
{
    PlimorState *state = preview->state;
    const JsonMap voiceSettings = object(state->settings().settings()[u"voice"]);
    QString device = string(voiceSettings[u"video_device"]);
    // "default" is the chooser's mark for the system's camera and not a device id, so it must not
    // reach the capture options.
    if (device == u"default")
        device.clear();
    const std::optional<CameraEffects> effects = state->services().cameraEffects;
    if (effects)
        preview->capabilities = co_await effects->capabilities();
    // The role may have changed while the capabilities were awaited; stopping here avoids opening
    // the camera at all.
    if (stageBlocked(*preview))
        failStage(*preview);
    if (!effects)
        throw PlatformError(u"camera_unavailable"_s, u"No camera processor"_s);
    std::shared_ptr<NativeCameraTrackProcessor> processor;
    // A plain preview gets no processor. applyInPreview adds one when the user first picks an
    // effect.
    if (preview->options.needsProcessing())
        processor = std::make_shared<NativeCameraTrackProcessor>(preview->options, preview->planAllowed, *effects);
    SfuCameraCaptureOptions capture;
    capture.deviceId = device;
    capture.front = true;
    capture.width = 1280;
    capture.height = 720;
    capture.frameRate = 30;
    capture.maxBitrate = 1700000;
    std::shared_ptr<SfuLocalTrack> track =
        co_await SfuLocalTrack::createCameraTrack(WebRtcBinding(effects->media()), capture);
    // Stored before anything else can throw, so that release finds the track and stops it even
    // when the steps below fail.
    preview->track = track;
    if (processor) {
        std::exception_ptr failure;
        try {
            co_await track->setProcessor(processor);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The remembered effect cannot run now: the preview starts plain
            // and the picker can try again.
            preview->options = CameraEffectOptions::noEffect();
        }
    }
    // Opening the camera takes time, so the role is looked at again. An error from stopping is
    // dropped, so that the stage message is what the user gets; the track stays in `preview` for
    // release to dispose of.
    if (stageBlocked(*preview)) {
        try {
            co_await track->stop();
        } catch (...) {}
        failStage(*preview);
    }
}

// The picker's change: applied to the preview track only.
QCoro::Task<> applyInPreview(std::shared_ptr<Preview> preview, CameraEffectOptions options)
{
    // The effects belong to the user who opened the preview, and without a track there is nothing
    // to apply them to.
    if (currentUserId(*preview->state) != preview->userId || !preview->track)
        throw VoiceStateError("Camera session changed");
    const std::shared_ptr<SfuLocalTrack> track = preview->track;
    // A processor already on the track is updated in place; a new one is attached only when the
    // preview started plain or its first processor failed.
    if (auto processor = std::dynamic_pointer_cast<NativeCameraTrackProcessor>(track->processor())) {
        co_await processor->update(options, preview->planAllowed);
    } else {
        const std::optional<CameraEffects> effects = preview->state->services().cameraEffects;
        if (!effects)
            throw VoiceStateError("Camera session changed");
        co_await track->setProcessor(
            std::make_shared<NativeCameraTrackProcessor>(options, preview->planAllowed, *effects));
    }
    // Set last: when applying throws, the options stay at the last ones that worked, and those are
    // what a confirmation uses.
    preview->options = std::move(options);
}

QCoro::Task<> runFlip(std::shared_ptr<Preview> preview)
{
    std::exception_ptr failure;
    try {
        const std::optional<CameraEffects> effects = preview->state->services().cameraEffects;
        if (effects && preview->track) {
            co_await WebRtcBinding(effects->media()).switchCamera(preview->track->trackId());
            // Reached only when the switch did not throw, so a failed flip leaves the side as it
            // was.
            preview->flipped = !preview->flipped;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before updateBusy, which reads it, and before the error goes on, so a failed flip
    // does not leave the panel busy.
    preview->flip.reset();
    preview->updateBusy();
    if (failure)
        std::rethrow_exception(failure);
}

// Waits for what may still run, then stops and releases the preview track.
QCoro::Task<> release(std::shared_ptr<Preview> preview)
{
    // Works on a copy, because runFlip resets the member while this waits. The flip's own error is
    // dropped here, as it was for whoever started the flip.
    if (std::optional<Completion<void>> flip = preview->flip) {
        try {
            co_await *flip;
        } catch (...) {}
    }
    // The track appears only in the midst of prepare. Without this wait a panel closed early would
    // find no track to release, and the camera would open afterwards with nobody left to stop it.
    if (std::optional<Completion<void>> preparation = preview->preparation) {
        try {
            co_await *preparation;
        } catch (...) {}
    }
    // Taking the track out makes a second call harmless: it finds null and returns. Both
    // previewAndApply and the final clean-up call this.
    const std::shared_ptr<SfuLocalTrack> track = std::exchange(preview->track, nullptr);
    if (!track)
        co_return;
    std::exception_ptr failure;
    try {
        co_await track->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    // Disposing is tried even when stopping failed. Only the stop's error is passed on.
    try {
        co_await track->dispose();
    } catch (...) {}
    if (failure)
        std::rethrow_exception(failure);
}

CameraPreviewPanel *panel(std::shared_ptr<Preview> preview, PlimorContext &context, std::function<void(bool)> close)
{
    PlimorState *state = preview->state;
    CameraPreviewPanel::Fields fields;
    fields.phone = preview->narrow;
    fields.busy = preview->busy;
    fields.close = std::move(close);
    fields.title = state->t(u"cameraPreview");
    fields.hint = state->t(u"cameraPreviewHint");
    fields.cancel = state->t(u"cancel");
    fields.confirm = state->t(u"enableCamera");
    fields.failure = state->t(u"cameraUnavailable");
    // Each call gets the same run. A second one would open another camera and overwrite `track`,
    // leaving the first without anyone to release it.
    fields.prepare = [preview] {
        if (!preview->preparation)
            preview->preparation = share(prepare(preview));
        return *preview->preparation;
    };
    fields.onSkipChanged = [preview](bool skip) { preview->skipNextTime = skip; };
    fields.flip = [preview] {
        // A press is ignored before the track is there, during another flip, and while effects are
        // being applied.
        if (!preview->track || preview->flip || (preview->busy && preview->busy->value()))
            return;
        preview->flip = share(runFlip(preview));
        preview->updateBusy();
        if (preview->plimor)
            runInBackground(perform(preview->context, preview->plimor,
                                    [flip = *preview->flip]() -> QCoro::Task<> { co_await flip; }),
                            u"camera flip"_s);
    };
    fields.video = [preview, &context]() -> QWidget * {
        if (!preview->track)
            return nullptr;
        MediaTrackRef ref;
        ref.trackId = preview->track->trackId();
        ref.streamId = preview->track->streamId();
        ref.source = MediaTrackSource::camera;
        CallVideoFrame::Options options;
        options.fitLabel = context.t(u"videoFit"_s);
        options.fillLabel = context.t(u"videoFill"_s);
        options.mirrorLabel = context.t(u"videoMirror"_s);
        options.mirrorable = true;
        // Changing the fit hands the old renderer back with its new fit instead of making another.
        // On the first build `previous` is null, the cast gives null, and a renderer is made.
        // `ref` is copied, since the builder outlives this closure's call.
        options.builder = [&context, ref](VideoFit fit, QWidget *previous) -> QWidget * {
            if (auto *renderer = qobject_cast<ProcessedVideoRenderer *>(previous)) {
                renderer->setFit(fit);
                return renderer;
            }
            return new ProcessedVideoRenderer(context, ref, fit, ProcessedVideoRenderer::MirrorMode::automatic);
        };
        auto *frame = new CallVideoFrame(context, std::move(options));
        frame->setObjectName(u"camera-preview-frame"_s);
        return frame;
    };
    fields.controls = [preview, &context]() -> QWidget * {
        const CameraCapabilities &capabilities = preview->capabilities;
        // Without face or segmentation support there is no effect to offer, and before the track
        // exists nothing to apply one to; null stands for no controls.
        if (!(capabilities.face || capabilities.segmentation) || !preview->track)
            return nullptr;
        CameraEffectControls::Fields controls;
        controls.compact = preview->narrow;
        controls.capabilities = capabilities;
        controls.options = preview->options;
        controls.planAllowed = preview->planAllowed;
        controls.onChanged = [preview](CameraEffectOptions options) { return applyInPreview(preview, options); };
        controls.onBusy = [preview](bool busy) {
            preview->effectsBusy = busy;
            preview->updateBusy();
        };
        return new CameraEffectControls(context, std::move(controls));
    };
    return new CameraPreviewPanel(context, std::move(fields));
}

void stageRoleChanged(const std::shared_ptr<Preview> &preview)
{
    // Runs on every change of the state, so it has to return quickly: it acts once, when the user
    // is found in the stage audience while the preview is open.
    if (!preview->open || preview->stageRoleChanged || !preview->state->voice().stageAudience())
        return;
    preview->stageRoleChanged = true;
    // The track is passed as a parameter and not captured: a coroutine's frame keeps its
    // parameters, whereas captures would go with the temporary lambda at the first suspension. The
    // track also stays in `preview`, so release still disposes of it.
    if (const std::shared_ptr<SfuLocalTrack> track = preview->track)
        runInBackground(
            [](std::shared_ptr<SfuLocalTrack> stopping) -> QCoro::Task<> {
                try {
                    co_await stopping->stop();
                } catch (...) {}
            }(track),
            u"camera preview stop"_s);
}

QCoro::Task<bool> showPanel(QPointer<QWidget> context, std::shared_ptr<Preview> preview)
{
    PlimorContext *plimor = preview->plimor;
    QVariant result;
    if (preview->narrow) {
        MobileSheetBuilder builder = [preview](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            // The route is looked up from the holder's window at closing time, because the holder
            // is not yet inside the sheet while it is being built.
            auto *made = panel(preview, sheetContext, [holder](bool confirmed) {
                if (MobileSheetRoute *route = MobileSheetRoute::current(holder->window()))
                    route->close(confirmed);
            });
            made->setParent(holder);
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(made);
            return holder;
        };
        const QString untitled;
        result = co_await showMobileSheet(context, plimor, std::move(builder), untitled, MobileSheetRoute::maxSize);
    } else {
        DialogBuilder builder = [preview, plimor](DialogRoute &route) -> QWidget * {
            QPointer<DialogRoute> routed(&route);
            return panel(preview, *plimor, [routed](bool confirmed) {
                if (routed)
                    routed->close(confirmed);
            });
        };
        result = co_await plimorDialog(context, plimor, std::move(builder));
    }
    // Closing without an answer gives an invalid value and counts as cancelling, just like false.
    co_return result.isValid() && result.toBool();
}

QCoro::Task<> previewAndApply(QPointer<QWidget> context, std::shared_ptr<Preview> preview)
{
    PlimorState *state = preview->state;
    const bool confirmed = co_await showPanel(context, preview);
    // The preview lets go of the camera before the call or channel opens it, since some systems
    // give a camera to one user at a time.
    co_await release(preview);
    // The last step is a toggle, so the camera must still be off: one that came on during the
    // preview would be switched off by it. The engine must also still be running.
    const bool ready = preview->inCall ? (state->services().callEngine && state->services().callEngine->started() &&
                                          !state->services().callEngine->cameraOn())
                                       : (state->services().voice && state->services().voice->connected() &&
                                          !state->voice().cameraOn());
    // Anything may have changed while the panel was open. A different user, call, channel or stage
    // role ends this quietly, as the confirmation was given for another situation.
    if (!confirmed || !context || currentUserId(*state) != preview->userId ||
        currentCallId(*state) != preview->callId || currentChannelId(*state) != preview->channelId ||
        preview->stageRoleChanged || state->voice().stageAudience() || !state->voice().videoAllowed() || !ready)
        co_return;
    // The effects go to the engine before the toggle, so that the camera does not come on without
    // them.
    if (preview->inCall)
        co_await state->services().callEngine->setCameraEffects(preview->options, preview->planAllowed);
    else
        co_await state->services().voice->setCameraEffects(preview->options, preview->planAllowed);
    // Remembered only after the engine took the effects; when it throws, the earlier memory stays.
    CameraPreviewMemory &memory = CameraPreviewMemory::of(*state);
    memory.userId = preview->userId;
    memory.options = preview->options;
    // Only narrow windows honour this setting when the camera is next switched on, so only they
    // store it.
    if (preview->narrow && preview->skipNextTime) {
        JsonMap patch;
        patch.insert(u"camera_skip_preview"_s, true);
        co_await state->settings().updateSettings(patch);
    }
    // The preview opens the front camera, so no flip gives true for the front and one flip gives
    // false. Wide windows leave the side unset.
    std::optional<bool> side;
    if (preview->narrow)
        side = !preview->flipped;
    co_await toggle(state, preview->inCall, side);
}

} // namespace

QCoro::Task<> toggleCameraWithPreview(QPointer<QWidget> context, PlimorContext *plimor, bool forcePreview)
{
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!state)
        co_return;
    const bool inCall = state->calls().activeCall().has_value();
    if (state->voice().stageAudience())
        co_return;
    const std::shared_ptr<P2PCall> call = state->services().callEngine;
    const bool cameraOn = inCall ? (call && call->cameraOn()) : state->voice().cameraOn();
    // An unknown width counts as wide.
    const bool narrow = context && context->window() && context->window()->width() < desktopBreakpoint;
    const bool skip = state->settings().settings()[u"camera_skip_preview"].isTrue();
    // A camera that is on is switched off at once, even with `forcePreview`, which only overrides
    // the stored wish to skip.
    if (cameraOn || (!forcePreview && narrow && skip)) {
        co_await toggle(state, inCall, std::nullopt);
        co_return;
    }
    if (!state->voice().videoAllowed())
        throw PlatformError(u"guardian_live_required"_s, state->t(u"guardian_live_required"));
    CameraPreviewMemory &memory = CameraPreviewMemory::of(*state);
    // One preview at a time for each state: a second press while one is open does nothing.
    if (memory.open)
        co_return;
    memory.open = true;
    // The memory is a child of the state and could go during the awaits below, so the mark is
    // cleared through a guarded pointer.
    QPointer<CameraPreviewMemory> remembered(&memory);

    auto preview = std::make_shared<Preview>();
    preview->state = state;
    preview->plimor = plimor;
    preview->context = context;
    preview->inCall = inCall;
    preview->narrow = narrow;
    preview->userId = currentUserId(*state);
    preview->callId = currentCallId(*state);
    preview->channelId = currentChannelId(*state);
    const std::optional<User> &user = state->session().user();
    preview->planAllowed = user && user->orvane();
    // The remembered effects count only for the same signed-in user; without a remembered user id
    // the preview starts plain.
    preview->options =
        memory.userId && memory.userId == preview->userId ? memory.options : CameraEffectOptions::noEffect();
    // Effects remembered under a plan that has since ended must not come back: custom and animated
    // ones are dropped, others stay.
    if (!preview->planAllowed && (preview->options.custom || preview->options.animated()))
        preview->options = CameraEffectOptions::noEffect();
    preview->busy = new CameraPreviewBusy;
    preview->busy->setParent(preview->life.get());
    // The listener holds the preview, and the preview owns `life`, the listener's context. This
    // ring keeps both alive until `life` is reset at the end.
    QObject::connect(state, &PlimorState::changed, preview->life.get(), [preview] { stageRoleChanged(preview); });

    // Errors are kept and thrown again at the end because a catch block cannot await, and the
    // clean-up has to.
    std::exception_ptr failure;
    try {
        co_await previewAndApply(context, preview);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever happened: the track goes, the mark clears, listening stops.
    try {
        // Does nothing after a normal run, where the track is already released; it matters when
        // showing the panel threw before that.
        co_await release(preview);
    } catch (...) {
        // The first error is the cause and wins over one from the clean-up.
        if (!failure)
            failure = std::current_exception();
    }
    preview->open = false;
    if (remembered)
        remembered->open = false;
    // Ends the listener and deletes the busy flag, which breaks the ring between the preview and
    // its listener; without it neither would ever be freed.
    preview->life.reset();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace plimor
