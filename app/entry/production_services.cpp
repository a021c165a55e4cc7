#include "entry/production_services.h"

#include "core/build_constants.h"
#include "core/version/client_version.h"
#include "cosmetics/cosmetico_catalogo.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "data/preferences/sqlite_preference_store.h"
#include "services/adaptive_voice_engine.h"
#include "services/alerts/desktop_alert_service.h"
#include "services/alerts/freedesktop_notifications.h"
#include "services/audio_ducking.h"
#include "services/audio_recorder.h"
#include "services/desktop_channel.h"
#include "services/desktop_opener.h"
#include "services/desktop_previews.h"
#include "services/desktop_sharing.h"
#include "services/focus_push_to_talk.h"
#include "services/media_compression.h"
#include "services/media_soundboard_player.h"
#include "services/microphone_gain.h"
#include "services/noise_platform_native.h"
#include "services/noise_preview_native.h"
#include "services/noise_suppression.h"
#include "services/p2p_call_engine.h"
#include "services/platform_channel.h"
#include "services/settings_media.h"
#include "services/stand_ins.h"
#include "services/update/package_updater.h"
#include "services/update/update_manifest.h"
#include "services/upload_cleaning.h"
#include "services/webrtc_binding.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace plimor {

QCoro::Task<std::optional<QString>> SessionOnlyVault::read()
{
    co_return _token;
}

QCoro::Task<> SessionOnlyVault::write(std::optional<QString> token)
{
    _token = std::move(token);
    co_return;
}

namespace {

// Runs `call` on `owner`, held until the call ends: the preview panel may
// drop its platform while a step of the preview is still on its way.
template <typename T, typename Call>
auto keeping(std::shared_ptr<T> owner, Call call) -> decltype(call(*owner))
{
    co_return co_await call(*owner);
}

// Another service keeps its preferences (and the cached messages among them)
// in a folder of its own, named after its stable name or its host and port.
QString preferencesFolder(const EntryOptions &options)
{
    if (!options.otherService)
        return {};
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(u"services/"_s + options.preferencesKey());
}

std::optional<I18nServico> languagePackService(const EntryOptions &options)
{
    I18nServico service = I18nServico::padrao();
    if (!options.otherService)
        return service;
    if (options.languagePackKey.isEmpty())
        return std::nullopt;
    service.base = options.languagePackBase();
    service.chavePublica = options.languagePackKey;
    return service;
}

// The release service's download area is on the product's web host; another
// service's is on its own origin, which alone may name installers then.
std::shared_ptr<PackageUpdater> packageUpdater(const EntryOptions &options,
                                               std::shared_ptr<PreferenceStore> preferences)
{
    PackageUpdaterSettings settings;
    const QString manifestPath = u"/download/"_s + updatePlatform() + u"/manifest.json"_s;
    if (options.otherService) {
        const QUrl origin(options.serviceOrigin);
        settings.manifestUrl = QUrl(options.serviceOrigin + manifestPath);
        settings.installerAllowed = [origin](const QUrl &url) { return installerUrlAllowedOn(url, origin); };
        settings.publicKey = options.updatePublicKey;
        settings.supportFolder = preferencesFolder(options);
        // A package another service offers is shown, never opened.
        settings.openFolderOnly = true;
    } else {
        settings.manifestUrl = QUrl(u"https://"_s + build::webHost + manifestPath);
        settings.installerAllowed = [](const QUrl &url) { return installerUrlAllowed(url); };
        settings.publicKey = options.updatePublicKey.isEmpty() ? build::updatePublicKey : options.updatePublicKey;
        settings.supportFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    settings.preferences = std::move(preferences);
    settings.runningRelease = build::clientVersion;
    return std::make_shared<PackageUpdater>(std::move(settings));
}

QCoro::Task<QVariantMap> noPushYet()
{
    co_return QVariantMap();
}

} // namespace

std::optional<QString> takeHandedSession(const EntryOptions &options, bool qaProfile, const QString &path)
{
    if (!qaProfile || !options.otherService || path.isEmpty())
        return std::nullopt;
    // Checked on the file that was opened, not on its name; never through a
    // link that could point anywhere, nor waiting on a pipe.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        qWarning("The handed session is ignored: its file must belong to this user and be private to them");
        return std::nullopt;
    }
    // A refresh token is short; anything long is not one.
    constexpr qint64 longest = 4096;
    const QString token = QString::fromUtf8(file.read(longest + 1)).trimmed();
    file.close();
    // Taken once: the token is renewed at its first use, and a copy left
    // behind would only outlive its worth.
    QFile::remove(path);
    if (token.isEmpty() || token.size() > longest)
        return std::nullopt;
    return token;
}

StateServices productionServices(const EntryOptions &options, Messenger &libraryMessenger, bool qaProfile,
                                 const QString &handedSessionFile)
{
    StateServices services;
    const MethodChannel channel = desktopChannel(libraryMessenger);

    services.api = std::make_shared<HttpApi>();
    services.api->setBaseUrl(options.apiBaseUrl());
    if (options.otherService)
        services.publicOrigin = options.serviceOrigin;
    // On the public files' origin, so that a client pointed at another
    // service reads that service's feed.
    services.cosmeticsCatalog =
        std::make_shared<CosmeticoCatalogo>(services.publicOrigin + u"/assets/conteudo/cosmeticos/"_s);
    allowUploadSizedPictures();
    services.api->setCompressMedia(cleanUpload);
    SocketGatewayConfig gateway;
    gateway.url = QUrl(options.gatewayUrl());
    services.gateway = std::make_shared<SocketGateway>(gateway);

    if (options.otherService)
        services.vault = std::make_shared<SessionOnlyVault>(takeHandedSession(options, qaProfile, handedSessionFile));
    else
        services.vault = std::make_shared<DesktopVault>(channel, qaProfile);
    auto preferences = std::make_shared<SqlitePreferenceStore>(preferencesFolder(options));
    // The QA profile's keys carry their own prefix, set before anything
    // opens the store.
    if (qaProfile)
        preferences->setKeyPrefix(qaPreferencePrefix);
    services.preferences = std::move(preferences);
    services.updater = packageUpdater(options, services.preferences);

    services.traySender = desktopTraySender(channel);
    services.alerts = std::make_shared<DesktopAlertService>(
        std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus(), u"Plimor"_s, u"plimor"_s),
        std::make_shared<MixedAlertAudio>(),
        [channel](QString method, QVariant arguments) -> QCoro::Task<> {
            co_await invokePlatformMethod(channel, std::move(method), std::move(arguments));
        },
        Clock::instance(), DesktopAlertService::defaultCacheFolder(qaProfile));
    services.share = [channel](QString text, std::optional<QRectF> origin, QString title) {
        return shareLink(channel, std::move(text), origin, std::move(title));
    };
    // The link as it was written, escapes and all: a decoded one may no
    // longer be the same link.
    services.openUrl = [](QUrl url) { return openOnDesktop(url.toString(QUrl::FullyEncoded)); };
    services.systemLanguages = [] { return QLocale::system().uiLanguages(); };
    services.languagePackService = languagePackService(options);
    // Declared after the REST client in the services, so they go first.
    auto voice = std::make_shared<AdaptiveVoiceEngine>(
        *services.api, std::make_shared<LiveKitVoice>(libraryMessenger, windowFrameYield()),
        AdaptiveVoiceEngine::p2pMeshCalls(*services.api, libraryMessenger));
    // A private call that moves to the relay server joins the front's
    // current relay engine: a new one after every leave of a voice room.
    const std::weak_ptr<AdaptiveVoiceEngine> front = voice;
    VoiceEngineProvider relay = [front]() -> std::shared_ptr<VoiceEngine> {
        if (const std::shared_ptr<AdaptiveVoiceEngine> engine = front.lock())
            return engine->sfuEngine();
        return nullptr;
    };
    services.voice = std::move(voice);
    services.callEngine = std::make_shared<P2PCallEngine>(*services.api, libraryMessenger, u"/calls"_s,
                                                          Clock::instance(), std::move(relay));
    services.pushToTalk = std::make_shared<FocusPushToTalk>();
    const MethodChannel media(libraryMessenger, WebRtcBinding::channelName);
    services.mediaPlugin = [media](QString method, QVariant arguments) {
        return invokePlatformMethod(media, std::move(method), std::move(arguments));
    };
    // The messenger outlives the services, as the engines above rely on.
    services.desktopCapture = [messenger = &libraryMessenger] {
        WebRtcBinding binding(*messenger);
        return StateServices::DesktopCapture{std::make_unique<PluginDesktopCapturer>(binding),
                                             [binding](QString sourceId) mutable {
                                                 return DesktopPreviews::nativeThumbnail(binding, std::move(sourceId));
                                             }};
    };
    services.microphoneTest = [messenger = &libraryMessenger]() -> std::unique_ptr<MicrophoneTestSource> {
        return std::make_unique<PluginMicrophoneTest>(*messenger);
    };
    services.previewCamera = [messenger = &libraryMessenger]() -> std::unique_ptr<PreviewCamera> {
        return std::make_unique<PluginPreviewCamera>(*messenger);
    };
    services.cameraEffects = CameraEffects(libraryMessenger);
    services.recorderChannel = AudioRecorder::channelCall(libraryMessenger);
    services.microphoneGainSupported = [messenger = &libraryMessenger] {
        return MicrophoneGainSession::supported(*messenger);
    };
    services.noisePreview = [messenger = &libraryMessenger] {
        auto capture = std::make_shared<NoisePreviewCapture>(*messenger);
        auto output = std::make_shared<NoisePreviewOutput>(*messenger);
        StateServices::NoisePreviewPlatform platform;
        platform.startCapture = [capture](std::function<bool()> stillActive, QString inputDevice) {
            return keeping(capture, [stillActive = std::move(stillActive), inputDevice](NoisePreviewCapture &each) {
                return each.start(stillActive, inputDevice);
            });
        };
        platform.stopCapture = [capture] {
            return keeping(capture, [](NoisePreviewCapture &each) { return each.stop(); });
        };
        platform.disposeCapture = [capture] {
            return keeping(capture, [](NoisePreviewCapture &each) { return each.dispose(); });
        };
        platform.play = [output](QByteArray wav) {
            return keeping(output, [wav](NoisePreviewOutput &each) { return each.play(wav); });
        };
        platform.stopPlayback = [output] {
            return keeping(output, [](NoisePreviewOutput &each) { return each.stop(); });
        };
        platform.disposeOutput = [output] {
            return keeping(output, [](NoisePreviewOutput &each) { return each.dispose(); });
        };
        platform.process = [messenger](QVariantMap arguments) {
            return noisePlatformProcessPcm(*messenger, std::move(arguments));
        };
        return platform;
    };
    // The media plugin loads with its first use, and the sign-in screen
    // makes none: the start-up push is held back rather than loading it.
    // The engine gets the configuration with the first change that follows
    // (joining voice applies the threshold) or, pushed again, once the first
    // status read finds it.
    NoiseSuppression::Hooks noiseHooks = NoiseSuppression::nativeHooks(libraryMessenger);
    noiseHooks.configure = [configure = noiseHooks.configure,
                            heldBack = std::make_shared<bool>(true)](QVariantMap configuration) {
        return std::exchange(*heldBack, false) ? noPushYet() : configure(std::move(configuration));
    };
    services.noiseSuppression = std::make_shared<NoiseSuppression>(std::move(noiseHooks));
    // The sound server gives this client no switch to duck or mix other
    // programs, so the audio session's answer is immediate: they are mixed.
    services.audioDucking = std::make_shared<AudioDucking>([](bool) -> QCoro::Task<> { co_return; });
    services.soundboardPlayer = std::make_shared<MediaSoundboardPlayer>(*services.api);
    services.makeSoundboardPlayer = [api = services.api] { return std::make_shared<MediaSoundboardPlayer>(*api); };
    // This platform detects no installed games: the user adds them by name.
    services.gameLibrary = std::make_shared<EmptyGameLibrary>();
    services.fillStandIns();
    return services;
}

} // namespace plimor
