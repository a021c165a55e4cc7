/*
 * Carries microphone requests, the capture gain and whole settings changes into the room in use. A
 * request first records what the user wants and what the room permits, then waits one turn of the
 * event loop before it touches the room. Generation counters and a remembered room pointer are
 * checked after waits, so a newer request or a leave makes older work stop. A settings change
 * keeps the published track when only the gain differs; otherwise it unpublishes it, and the
 * ordinary microphone request at the end publishes it anew.
 */
#include "core/argument_error.h"
#include "services/microphone_gain.h"
#include "services/sfu/sfu_signal_client.h"
#include "services/voice/live_kit_voice.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// One turn of the event loop: requests that come in the same turn settle
// before any of them touches the room.
QCoro::Task<> microphoneYield()
{
    // The timer belongs to the application object, not to the engine, so the wait ends even if the
    // engine is gone by then. Callers therefore check that the engine is alive before they use its
    // members.
    Completion<void> turned;
    QTimer::singleShot(0, QCoreApplication::instance(), [turned]() mutable { turned.setDone(); });
    co_await turned;
}

// A missing gain means 1.0, unchanged loudness. A value that is not a number becomes NaN, so that
// it fails the same range check as a number outside 0 to 2.
double settingsGain(const JsonMap &settings)
{
    const Json &gain = settings[u"microphone_gain"];
    if (gain.isMissing())
        return 1.0;
    // A gain of another kind is as broken as one out of range.
    return gain.isNumber() ? gain.toNumber() : std::numeric_limits<double>::quiet_NaN();
}

// The device a settings key names; none for the system's default.
QString settingsDevice(const JsonMap &settings, const QString &key)
{
    const Json &device = settings[key];
    if (device.isMissing())
        return {};
    if (!device.isText())
        throw ArgumentError(key, u"Expected a device id"_s);
    // The text "default" and a missing key both come out as an empty string, so the callers have
    // one form for the system's device.
    return device.toText() == u"default" ? QString() : device.toText();
}

// Compares just the switches that need a new capture. The device is left out because configure
// compares it by itself, and the gain because it can be changed on a running track.
bool sameProcessing(const SfuAudioCaptureOptions &a, const SfuAudioCaptureOptions &b)
{
    return a.noiseSuppression == b.noiseSuppression && a.echoCancellation == b.echoCancellation &&
           a.autoGainControl == b.autoGainControl && a.voiceIsolation == b.voiceIsolation;
}

} // namespace

SfuAudioCaptureOptions LiveKitVoice::microphoneCaptureOptions(Messenger &media, const JsonMap &settings)
{
    SfuAudioCaptureOptions options;
    options.deviceId = settingsDevice(settings, u"input_device"_s);
    options.noiseSuppression = noiseSuppressionEnabled(settings);
    // On unless the settings hold an explicit false; a missing key leaves it on.
    options.echoCancellation = !settings[u"echo_cancellation"].isFalse();
    options.autoGainControl = voiceAutoGainEnabled(settings);
    const Json &mode = settings[u"noise_mode"];
    options.voiceIsolation = mode.isText() && mode.toText() == u"isolation";
    options.highPassFilter = false;
    options.typingNoiseDetection = false;
    // A muted microphone keeps capturing, so unmuting is instant.
    options.stopCaptureOnMute = false;
    // Full band, mono.
    options.sampleRate = 48000;
    options.channelCount = 1;
    // A gain out of range throws here, before any capture is opened. Each call makes its own
    // processor, so two sets of options do not share one.
    options.processor = std::make_shared<MicrophoneGainProcessor>(media, checkedMicrophoneGain(settingsGain(settings)));
    return options;
}

SfuAudioCaptureOptions LiveKitVoice::currentMicrophoneOptions() const
{
    return microphoneCaptureOptions(_media, _settings);
}

// With no room, or no permission reported yet, publishing counts as allowed, so that a request
// made early is not turned into a refusal.
bool LiveKitVoice::canPublishMicrophone() const
{
    if (!_room)
        return true;
    const std::optional<SfuParticipantPermission> &permission = _room->localParticipant().permission();
    return !permission || permission->allowsSource(SfuTrackSource::Microphone);
}

std::shared_ptr<SfuLocalPublication> LiveKitVoice::microphonePublication() const
{
    if (!_room)
        return {};
    // The source is checked because the audio publications can also hold the sound of a shared
    // screen.
    for (const auto &publication : _room->localParticipant().audioPublications())
        if (publication->source() == SfuTrackSource::Microphone)
            return publication;
    return {};
}

QCoro::Task<> LiveKitVoice::microphone(bool on)
{
    const std::weak_ptr<bool> alive = _alive;
    const RoomPtr room = _room;
    // The wish and the permitted state are kept apart. When the room does not allow the
    // microphone, `_microphoneWanted` stays true while `_microphoneEnabled` is false, and
    // roomChanged asks again once the two can agree.
    const bool permitted = on && canPublishMicrophone();
    // Counted up before the wait, so the last request of a turn wins. For "on" then "off" with
    // generations 1 and 2, the first wakes, finds 2 and returns; only "off" reaches the room.
    const quint64 generation = ++_microphoneGeneration;
    const bool enabledBefore = _microphoneEnabled;
    _microphoneWanted = on;
    _microphoneEnabled = permitted;

    co_await microphoneYield();
    if (alive.expired() || _room != room || _microphoneGeneration != generation)
        co_return;

    if (room) {
        SfuLocalParticipant &local = room->localParticipant();
        const SfuAudioCaptureOptions options = currentMicrophoneOptions();
        std::shared_ptr<SfuLocalPublication> publication;
        // Remembered to recognise a reconnect: if the number differs after a failure, the link was
        // replaced during the publish, even if the room is connected again by then.
        const quint64 session = room->session();
        std::exception_ptr failure;
        bool linkLost = false;
        try {
            publication = co_await local.setMicrophoneEnabled(_microphoneEnabled, options);
        } catch (const SfuSignalError &) {
            failure = std::current_exception();
            linkLost = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        // Any kind of error counts as a lost link when the connection dropped or was renewed
        // meanwhile, not just a signal error.
        if (failure && (!room->isConnected() || room->session() != session))
            linkLost = true;
        if (failure) {
            // The link lost the publish on its way: the room still carries
            // what it carried before. The wish stays, and the room's next
            // change that finds it connected asks for it again. A device
            // that refused is not asked again on every change of the room.
            if (linkLost && _room == room && _microphoneGeneration == generation)
                _microphoneEnabled = enabledBefore;
            std::rethrow_exception(failure);
        }
        // The publish may have succeeded in a room the engine has since left. `room` still holds
        // that one, so the track can be muted there and not in the new room.
        const bool left = _room != room;
        // A newer "off" or a leave came while the microphone opened.
        if (publication && (left || !_microphoneEnabled))
            co_await local.muteTrack(publication->sid(), left);
        if (alive.expired())
            co_return;
    }
    if (_room == room)
        changed();
}

QCoro::Task<> LiveKitVoice::microphoneGain(double gain)
{
    // Called for its check alone: a bad gain fails before the track or the settings are touched.
    checkedMicrophoneGain(gain);
    const std::weak_ptr<bool> alive = _alive;
    const RoomPtr room = _room;
    const std::shared_ptr<SfuLocalPublication> publication = microphonePublication();
    const std::shared_ptr<SfuLocalTrack> track = publication ? publication->track() : nullptr;
    if (track) {
        if (const auto processor = std::dynamic_pointer_cast<MicrophoneGainProcessor>(track->processor()))
            co_await processor->configure(gain);
        else {
            const std::shared_ptr<SfuTrackProcessor> added = std::make_shared<MicrophoneGainProcessor>(_media, gain);
            co_await track->setProcessor(added);
        }
        if (alive.expired())
            co_return;
        // The track may have been replaced during the wait. The gain then went to a track no
        // longer in use, and the settings stay as they are.
        const std::shared_ptr<SfuLocalPublication> now = microphonePublication();
        if (_room != room || !now || now->sid() != publication->sid() || now->track() != track)
            co_return;
    } else if (gain != 1) {
        // With no track to try it on, support is asked for before the gain is kept. A gain of 1
        // changes nothing and needs no support.
        const bool supported = co_await MicrophoneGainSession::supported(_media);
        if (alive.expired())
            co_return;
        if (!supported)
            throw UnsupportedOperationError("Microphone capture gain is unavailable");
    }
    // Stored last, so a processor that fails leaves the former gain in the settings.
    JsonMap next = _settings.copy();
    next.insert(u"microphone_gain"_s, Json(double(gain)));
    _settings = next;
}

QCoro::Task<> LiveKitVoice::configure(JsonMap settings)
{
    const std::weak_ptr<bool> alive = _alive;
    const JsonMap old = _settings;
    const quint64 generation = ++_configureGeneration;
    _settings = settings;
    _participantAudio.load(settings[u"participant_audio"].toMap());
    const Json &appVolume = settings[u"app_volume"];
    const double volume = appVolume.isNumber() ? appVolume.toNumber() : 1.0;
    // NaN is tested by itself because clamp would let it through. A volume of 1.5 becomes 1.0, and
    // -1 becomes 0.
    _appVolume = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);

    const RoomPtr room = _room;
    if (!room)
        co_return;
    // True once the engine or room is gone or a later configure has begun; that later call then
    // carries the newer settings through.
    const auto stale = [this, alive, room, generation] {
        return alive.expired() || _room != room || _configureGeneration != generation;
    };

    if (old[u"stream_data_saver"] != settings[u"stream_data_saver"]) {
        co_await syncSubscriptions();
        if (stale())
            co_return;
    }

    const bool inputChanged = old[u"input_device"] != settings[u"input_device"];
    const std::shared_ptr<SfuLocalPublication> publication = microphonePublication();
    const std::shared_ptr<SfuLocalTrack> track = publication ? publication->track() : nullptr;
    const SfuAudioCaptureOptions next = currentMicrophoneOptions();
    if (track) {
        const std::optional<SfuAudioCaptureOptions> &current = track->audioCaptureOptions();
        // Same processing and same device: the track goes on without a gap and just its gain is
        // set. A track without recorded options cannot be compared and is captured anew.
        if (current && sameProcessing(*current, next) && !inputChanged) {
            co_await microphoneGain(settingsGain(settings));
            if (stale())
                co_return;
        } else {
            // Captured anew below; requests still in flight would publish
            // with the old options.
            ++_microphoneGeneration;
            // Gives requests already waiting their turn the chance to see the new generation and
            // stop before the track is removed.
            co_await microphoneYield();
            if (stale())
                co_return;
            co_await room->localParticipant().unpublishTrack(publication->sid());
            if (stale())
                co_return;
        }
    }

    const QList<MediaDevice> devices = co_await this->devices();
    if (stale())
        co_return;
    const Json &input = settings[u"input_device"];
    const Json &output = settings[u"output_device"];
    // A saved device that is not plugged in matches nothing here and is passed over. The input is
    // set just when its setting changed, the output on each call.
    for (const MediaDevice &device : devices) {
        if (stale())
            co_return;
        if (inputChanged && input.isText() && device.kind == u"audioinput" && device.deviceId == input.toText())
            co_await room->setAudioInputDevice(device.deviceId);
        else if (output.isText() && device.kind == u"audiooutput" && device.deviceId == output.toText())
            co_await room->setAudioOutputDevice(device.deviceId);
    }

    if (stale())
        co_return;
    // Uses the last wish rather than plain "on", so a settings change does not open a muted
    // microphone.
    co_await microphone(_microphoneWanted);
    if (stale())
        co_return;

    if (old[u"video_device"] != settings[u"video_device"]) {
        std::shared_ptr<SfuLocalPublication> camera;
        for (const auto &candidate : room->localParticipant().videoPublications())
            if (candidate->source() == SfuTrackSource::Camera) {
                camera = candidate;
                break;
            }
        if (camera) {
            // If the user switches the camera during the unpublish, this number changes and the
            // newer request decides what is published.
            const quint64 cameraGeneration = _cameraGeneration;
            co_await room->localParticipant().unpublishTrack(camera->sid());
            if (stale() || _cameraGeneration != cameraGeneration)
                co_return;
            const QString device = settingsDevice(settings, u"video_device"_s);
            const std::optional<QString> cameraDevice =
                device.isEmpty() ? std::nullopt : std::optional<QString>(device);
            TrackMaker makeCamera = cameraTrackMaker(cameraDevice, _frontCamera);
            co_await publishSource(SourceKind::Camera, std::move(makeCamera));
            if (stale())
                co_return;
        }
    }
    co_await applyVolumes();
}

} // namespace plimor
