/*
 * Gives each service interface a body that works without an engine, device or desktop channel
 * behind it. An action that needs one throws a PlatformError through unavailable, with a code for
 * the program and a sentence for people, while switching off, closing and bookkeeping finish at
 * once. The bodies are coroutines, so a refusal is stored in the task and comes out where the task
 * is awaited. Only the options and the call engine's mute flag are written here.
 */
#include "services/stand_ins.h"

#include "core/platform_error.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Never returns, so a co_return right after it is not reached. That co_return is still needed: a
// body is a coroutine only with a co_ keyword in it, and without one the exception would leave
// from the call itself instead of the awaited task.
[[noreturn]] void unavailable(const char16_t *code, const char16_t *what)
{
    throw PlatformError(QString::fromUtf16(code), QString::fromUtf16(what));
}

} // namespace

QCoro::Task<> UnavailableVoice::join(JsonMap, bool)
{
    unavailable(u"voice_unavailable", u"Voice rooms are not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableVoice::leave()
{
    co_return; // nothing joined, nothing to leave
}
QCoro::Task<> UnavailableVoice::reconnect()
{
    co_return;
}
QCoro::Task<> UnavailableVoice::prepareConnection()
{
    co_return;
}
// Replaces the whole map, so a gain set through microphoneGain stays only if the new options carry
// it too.
QCoro::Task<> UnavailableVoice::configure(JsonMap options)
{
    _options = std::move(options);
    co_return;
}
QCoro::Task<> UnavailableVoice::microphoneGain(double gain)
{
    _options.insert(u"microphone_gain"_s, gain);
    co_return;
}
QCoro::Task<> UnavailableVoice::microphone(bool)
{
    unavailable(u"voice_unavailable", u"There is no voice room to switch the microphone in.");
    co_return;
}
QCoro::Task<> UnavailableVoice::deafen(bool)
{
    unavailable(u"voice_unavailable", u"There is no voice room to deafen in.");
    co_return;
}
// Only switching on is refused; switching off asks for the state that already holds. share and
// watchScreen follow the same rule.
QCoro::Task<> UnavailableVoice::camera(bool on, std::optional<bool>)
{
    if (on)
        unavailable(u"camera_unavailable", u"The camera is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableVoice::switchCamera()
{
    unavailable(u"camera_unavailable", u"The camera is not available in this build.");
    co_return;
}
// The options go through validate although no camera uses them, so an exception it throws still
// reaches the awaiting caller.
QCoro::Task<> UnavailableVoice::setCameraEffects(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    co_return;
}
QCoro::Task<> UnavailableVoice::share(bool on, std::optional<QString>, bool, QString)
{
    if (on)
        unavailable(u"screen_unavailable", u"Screen sharing is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableVoice::addCameraSource(QString)
{
    unavailable(u"camera_unavailable", u"The camera is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableVoice::addScreenSource(QString)
{
    unavailable(u"screen_unavailable", u"Screen sharing is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableVoice::removeSource(QString)
{
    co_return; // nothing was published
}
QCoro::Task<> UnavailableVoice::screenPublicationVolume(QString, QString, double)
{
    co_return; // no screen is received
}
QCoro::Task<QList<MediaDevice>> UnavailableVoice::devices()
{
    // Without an engine there is nothing that could enumerate them; pickers
    // then offer the system's default device alone.
    unavailable(u"voice_unavailable", u"Media devices cannot be listed in this build.");
    co_return {};
}
// An empty optional is an ordinary answer here, while sources, which would supply the ids, fails.
QCoro::Task<std::optional<QByteArray>> UnavailableVoice::thumbnail(QString)
{
    co_return std::nullopt;
}
QCoro::Task<> UnavailableVoice::volume(QString, double)
{
    co_return; // the volumes are kept by ParticipantAudio
}
QCoro::Task<> UnavailableVoice::streamVolume(QString, double)
{
    co_return;
}
QCoro::Task<> UnavailableVoice::watchScreen(QString, bool watch)
{
    if (watch)
        unavailable(u"screen_unavailable", u"Watching a screen is not available in this build.");
    co_return;
}
QCoro::Task<std::optional<ConnectionReading>> UnavailableVoice::connectionReading(QString)
{
    co_return std::nullopt;
}
QCoro::Task<QList<DesktopSource>> UnavailableVoice::sources()
{
    unavailable(u"screen_unavailable", u"Screen sharing is not available in this build.");
    co_return {};
}

// Throws before it looks at an argument, so neither the mute choice nor the options given here are
// kept; microphone and configure set those.
QCoro::Task<> UnavailableCallEngine::begin(JsonMap, JsonMap, bool, JsonMap, QString, bool)
{
    unavailable(u"call_unavailable", u"Private calls are not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableCallEngine::handleSignal(JsonMap)
{
    co_return; // no call runs that a signal could belong to
}
QCoro::Task<> UnavailableCallEngine::joined(QStringList)
{
    unavailable(u"call_unavailable", u"Private calls are not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableCallEngine::close()
{
    co_return;
}
QCoro::Task<> UnavailableCallEngine::reconnect()
{
    co_return;
}
QCoro::Task<> UnavailableCallEngine::configure(JsonMap options)
{
    _options = std::move(options);
    co_return;
}
// A gain of 1 is accepted, 0.5 or 2 is refused. The voice class differs: it takes each gain and
// stores it in its options.
QCoro::Task<> UnavailableCallEngine::microphoneGain(double gain)
{
    // Without a capture there is nothing a gain other than 1 could act on.
    if (gain != 1)
        unavailable(u"gain_unavailable", u"Microphone capture gain is unavailable");
    co_return;
}
// Stores the opposite of what it is given: microphone(false) makes microphoneMuted() true, with no
// call or capture needed.
QCoro::Task<> UnavailableCallEngine::microphone(bool on)
{
    _muted = !on;
    co_return;
}
QCoro::Task<> UnavailableCallEngine::deafen(bool)
{
    co_return;
}
QCoro::Task<> UnavailableCallEngine::camera(bool on, std::optional<bool>)
{
    if (on)
        unavailable(u"camera_unavailable", u"The camera is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableCallEngine::share(bool on, std::optional<QString>, bool, QString)
{
    if (on)
        unavailable(u"screen_unavailable", u"Screen sharing is not available in this build.");
    co_return;
}
QCoro::Task<> UnavailableCallEngine::setSpeaker(bool)
{
    unavailable(u"speaker_unavailable", u"There is no loudspeaker to switch on this device.");
    co_return;
}
QCoro::Task<> UnavailableCallEngine::volume(QString, double)
{
    co_return;
}
QCoro::Task<> UnavailableCallEngine::streamVolume(QString, double)
{
    co_return;
}
QCoro::Task<> UnavailableCallEngine::watchScreen(QString, bool watch)
{
    if (watch)
        unavailable(u"screen_unavailable", u"Watching a screen is not available in this build.");
    co_return;
}

// The one method of this class that fails; the others finish without an error, so a caller that
// goes on after a failed init can still use them.
QCoro::Task<> UnavailableAlerts::init()
{
    unavailable(u"notifications_unavailable", u"Local notifications initialization failed");
    co_return;
}
QCoro::Task<> UnavailableAlerts::notify(AlertRequest)
{
    co_return; // nothing shows notifications in this build; nothing to report
}
// A cue that cannot sound must not fail the join, call or toggle around it.
QCoro::Task<> UnavailableAlerts::sound(QString, bool)
{
    co_return;
}
QCoro::Task<> UnavailableAlerts::startRinging()
{
    co_return;
}
QCoro::Task<> UnavailableAlerts::badge(qint64, QString, JsonList)
{
    co_return; // the badge is a mirror of the state; failures are swallowed
}

// Fails only when it is called; start() does nothing, so this error does not come up unasked.
QCoro::Task<> UnavailableUpdater::check(bool)
{
    unavailable(u"updater_unavailable", u"Updates are not available in this build.");
    co_return;
}
QCoro::Task<bool> UnavailableUpdater::install()
{
    co_return false; // no verified installer is ready
}

QCoro::Task<QList<InstalledGame>> EmptyGameLibrary::scan()
{
    co_return QList<InstalledGame>();
}

QCoro::Task<> MainWindowPresentation::enter()
{
    co_return; // no window to shrink
}

QCoro::Task<> MainWindowPresentation::restore()
{
    co_return; // the main window is the only one
}

QCoro::Task<> InertMobilePush::detach(bool)
{
    co_return; // nothing registers on the desktop
}
QCoro::Task<> InertMobilePush::synchronize(QString)
{
    co_return;
}

// Fails instead of answering false, because false means that a sound was not to play, not that
// playback does not exist.
QCoro::Task<bool> UnavailableSoundboardPlayer::play(JsonMap)
{
    unavailable(u"sound_unavailable", u"Soundboard playback is not available in this build.");
    co_return false;
}

QCoro::Task<> UnavailableLivePublisher::shutdown()
{
    co_return; // nothing can be live without the publisher
}
QCoro::Task<> UnavailableLivePublisher::disconnect()
{
    co_return;
}
QCoro::Task<> UnavailableLivePublisher::protectCallAudio()
{
    co_return;
}

// The exception comes before the 0, so no renderer id is ever handed out.
QCoro::Task<VideoSurfaces::RendererId> UnavailableVideoSurfaces::createRenderer()
{
    unavailable(u"video_unavailable", u"Video is not available in this build.");
    co_return 0;
}

QCoro::Task<> UnavailableVideoSurfaces::setSource(RendererId, MediaStreamRef, QString)
{
    unavailable(u"video_unavailable", u"Video is not available in this build.");
    co_return;
}

QCoro::Task<> UnavailableVideoSurfaces::dispose(RendererId)
{
    co_return; // nothing was made
}

// Answers as an empty store does, while write throws: a caller can start without a token but is
// not led to believe that one was kept.
QCoro::Task<std::optional<QString>> UnavailableVault::read()
{
    co_return std::nullopt;
}
QCoro::Task<> UnavailableVault::write(std::optional<QString>)
{
    unavailable(u"vault_unavailable", u"The system's secret store is not reachable yet.");
    co_return;
}

// The lambda is a coroutine and captures nothing, so its task does not depend on the closure
// living on until it is awaited. The message it is given is dropped.
DesktopTraySync::Sender unavailableTraySender()
{
    return [](JsonMap) -> QCoro::Task<> {
        unavailable(u"desktop_channel_unavailable", u"The desktop channel is not connected.");
        co_return;
    };
}

} // namespace plimor
