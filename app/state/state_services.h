#pragma once

#include "core/async/clock.h"
#include "core/build_constants.h"
#include "remote_content/i18n_central.h"
#include "services/adaptive_voice.h"
#include "services/audio_ducking.h"
#include "services/call_presentation.h"
#include "services/camera_effects.h"
#include "services/desktop_alerts.h"
#include "services/desktop_previews.h"
#include "services/desktop_tray_sync.h"
#include "services/desktop_updater.h"
#include "services/game_library.h"
#include "services/global_push_to_talk.h"
#include "services/live_publisher.h"
#include "services/mobile_push.h"
#include "services/noise_preview.h"
#include "services/noise_suppression.h"
#include "services/p2p_call.h"
#include "services/participant_audio.h"
#include "services/soundboard_player.h"
#include "services/vault.h"
#include "services/video_surfaces.h"

#include <QRectF>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

namespace plimor {

class CosmeticoCatalogo;
class HttpApi;
class MicrophoneTestSource;
class PreviewCamera;
class SocketGateway;
class PreferenceStore;
class TextureRegistry;

// Everything the areas of the state may touch outside themselves. The state
// owns these for the life of the process; a test builds them over the
// service double, the manual clock and the doubles of tests/support.
struct StateServices {
    std::shared_ptr<HttpApi> api;
    std::shared_ptr<SocketGateway> gateway;
    std::shared_ptr<Vault> vault;
    std::shared_ptr<PreferenceStore> preferences;
    Clock *clock = &Clock::instance();
    // Scheme and host the product's public files (app information, store
    // links, download manifests) are read from, without a trailing slash:
    // the product's web host, or the other service the client was pointed
    // at, which publishes its own.
    QString publicOrigin = QStringLiteral("https://") + build::webHost;
    // The maker's cosmetics feed as the chat's typing art reads it, for the
    // life of the state (its dispose closes it): publicOrigin's
    // "/assets/conteudo/cosmeticos/", so that its pictures lie on the media
    // paths the pictures' allow-list admits. None: the art draws nothing.
    std::shared_ptr<CosmeticoCatalogo> cosmeticsCatalog;

    std::shared_ptr<AdaptiveVoice> voice;
    std::shared_ptr<P2PCall> callEngine;
    std::shared_ptr<DesktopAlerts> alerts;
    std::shared_ptr<DesktopUpdater> updater;
    std::shared_ptr<GlobalPushToTalk> pushToTalk;
    std::shared_ptr<GameLibrary> gameLibrary;
    std::shared_ptr<NoiseSuppression> noiseSuppression;
    std::shared_ptr<CallPresentation> callPresentation;
    std::shared_ptr<AudioDucking> audioDucking;
    std::shared_ptr<MobilePush> mobilePush;
    std::shared_ptr<SoundboardPlayer> soundboardPlayer;
    // A player of its own for each chat view of a library sound: its policy
    // is the view's, its playback the one slot every short sound shares.
    std::function<std::shared_ptr<SoundboardPlayer>()> makeSoundboardPlayer;
    std::shared_ptr<LivePublisher> livePublisher;
    std::shared_ptr<ParticipantAudio> participantAudio;
    // Calls a method of the program's media plugin channel; none when no
    // plugin is there to answer, which callers treat as a method the plugin
    // does not implement.
    using MediaPluginCall = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;
    MediaPluginCall mediaPlugin;
    // The program's camera processor and the plugin channel it sits on, for
    // the camera preview; none: no effects are offered and the preview has
    // no camera.
    std::optional<CameraEffects> cameraEffects;
    // The engine's textures, which the plugin's video renderers fill; none
    // shows no live picture.
    TextureRegistry *textures = nullptr;
    // The program's video renderers and their pictures, for the call and
    // room screens.
    std::shared_ptr<VideoSurfaces> videoSurfaces;
    // The platform's desktop capturer and the thumbnails it takes, made anew
    // for each opening of the screen-share picker, which owns them while it
    // is open; none: the picker lists what the voice front lists, without
    // change reports or fresh thumbnails.
    struct DesktopCapture {
        std::unique_ptr<DesktopCapturer> capturer;
        DesktopPreviews::BytesLoader thumbnail;
    };
    std::function<DesktopCapture()> desktopCapture;
    // The voice settings' microphone test and camera preview on the
    // program's media plugin; none: the settings say each is unavailable.
    std::function<std::unique_ptr<MicrophoneTestSource>()> microphoneTest;
    std::function<std::unique_ptr<PreviewCamera>()> previewCamera;
    // The noise preview's microphone, player and engine in the program, made
    // for each preview panel, which owns them while it is shown; none: the
    // preview reads unavailable.
    struct NoisePreviewPlatform {
        // Starts the raw microphone (`inputDevice`, "default" for the
        // system's) while `stillActive` holds.
        std::function<QCoro::Task<std::shared_ptr<NoisePreviewStream>>(std::function<bool()> stillActive,
                                                                       QString inputDevice)>
            startCapture;
        std::function<QCoro::Task<>()> stopCapture;
        std::function<QCoro::Task<>()> disposeCapture;
        std::function<QCoro::Task<>(QByteArray wav)> play;
        std::function<QCoro::Task<>()> stopPlayback;
        std::function<QCoro::Task<>()> disposeOutput;
        // {"samples": PCM bytes} with the engine configuration to the
        // processed bytes.
        std::function<QCoro::Task<QByteArray>(QVariantMap arguments)> process;
    };
    std::function<NoisePreviewPlatform()> noisePreview;
    // Whether the program can apply a microphone gain; none: it cannot.
    std::function<QCoro::Task<bool>()> microphoneGainSupported;
    // Calls a method of the program's voice-note recorder channel
    // (services/audio_recorder.h); none when no program answers, which fails
    // every recording as unavailable.
    MediaPluginCall recorderChannel;
    // Sends the tray menu to the program ("configureTray").
    DesktopTraySync::Sender traySender;
    // Offers a text through the system's sharing picker, anchored at a
    // rectangle in global logical pixels, under a title; true only when a
    // picker took it. None: no picker, and the caller copies instead.
    std::function<QCoro::Task<bool>(QString text, std::optional<QRectF> origin, QString title)> share;
    // Opens an address in the user's browser (a "webcal" one in their
    // calendar); false when no program took it.
    std::function<QCoro::Task<bool>(QUrl)> openUrl;
    // The system's preferred languages, most preferred first; empty: Qt's.
    std::function<QStringList()> systemLanguages;
    // Where translation packs come from; none offers only the built-in
    // languages and packs cached earlier.
    std::optional<I18nServico> languagePackService;

    // Gives every service left empty its stand-in (services/stand_ins.h).
    void fillStandIns();
    // The REST client. A state made without one (benchmarks, tests of local
    // work) fails each request with ApiError "offline" instead of crashing.
    HttpApi &rest() const;
};

} // namespace plimor
