/*
 * Answers the plugin's calls about cameras, microphones and speakers: listing and choosing
 * devices, far-end volume, local recording, voice processing and muting. addDeviceMethods binds
 * each call name to a handler, which reads the request's arguments and replies through its result.
 * A listing waits until DeviceMonitor has started and a device choice moves to the device worker,
 * so those replies can come after the handler has returned; the other handlers reply before they
 * return. postDeviceChanges sends the same source list as an event when the monitor reports a
 * change. Recording, bypass and mute state is kept by AudioManager's shared instance, not here.
 */
#include "media_plugin/audio_chain.h"
#include "media_plugin/audio_devices.h"
#include "media_plugin/camera_sources.h"
#include "media_plugin/device_monitor.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/remote_audio_output.h"

namespace plimor {

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// Cameras, then microphones, then speakers.
QVariantList sourceMaps(const MediaPluginOptions &options)
{
    QVariantList sources = cameraSourceMaps(options);
    for (const AudioDevice &device : audioInputDevices())
        sources.append(
            QVariantMap{{s("deviceId"), device.id}, {s("label"), device.label}, {s("kind"), s("audioinput")}});
    for (const AudioDevice &device : audioOutputDevices())
        sources.append(
            QVariantMap{{s("deviceId"), device.id}, {s("label"), device.label}, {s("kind"), s("audiooutput")}});
    return sources;
}

void getSources(const MethodRequest &request)
{
    // The callback may run after this handler has returned, when the request reference can no
    // longer be used, so it takes the plugin's address and a copy of the result instead. The
    // plugin is also the context, which cancels the wait if the plugin goes first.
    const MediaPlugin *plugin = &request.plugin;
    // The first listing waits for the monitor to start; later ones copy
    // what it holds.
    DeviceMonitor::instance().whenStarted(&request.plugin, [plugin, result = request.result] {
        result.success(QVariantMap{{s("sources"), sourceMaps(plugin->options())}});
    });
}

// A device the sound server lists now, and that then opens; anything else
// leaves the current device where it is. Opening waits for the device and
// moving the capture for its pipeline, so both run on the device worker and
// answer from there.
void selectAudioDevice(const MethodRequest &request, bool input)
{
    MediaPlugin *plugin = &request.plugin;
    // The worker outlives this call, so the arguments are read here and captured by value. The
    // error code is built from the called name: selectAudioInput fails as selectAudioInputFailed.
    plugin->deviceWorkers().start([plugin, deviceId = request.arguments.textOr(s("deviceId")), input,
                                   result = request.result, failedCode = request.method + s("Failed")] {
        // Checked on the worker right before opening, because a device can be unplugged between
        // the client's listing and its choice. The client gets the same message for an unlisted
        // device and for one that does not open; the log tells the second case apart.
        if (deviceId.isEmpty() || !audioDeviceListed(deviceId, input)) {
            result.error(failedCode, s("Error: deviceId not found!"));
            return;
        }
        QString error;
        const bool moved = input ? AudioManager::sharedInstance().selectInputDevice(deviceId, &error)
                                 : RemoteAudioOutput::selectOutputDevice(deviceId, &error);
        if (!moved)
            qCWarning(mediaLog) << "audio device" << deviceId << "did not open:" << error;
        // One reply for both directions: an output change sends it straight from the worker, while
        // an input change carries it to the plugin's thread and sends it after the tables are up
        // to date.
        const auto answer = [moved, result, failedCode] {
            if (moved)
                result.success();
            else
                result.error(failedCode, s("Error: deviceId not found!"));
        };
        if (!input) {
            answer();
            return;
        }
        // A capture that could not move back has ended its tracks; the tables
        // are the main thread's, and the answer waits for them to say so.
        QMetaObject::invokeMethod(plugin, [plugin, answer] {
            plugin->followMicrophoneCapture();
            answer();
        });
    });
}

// The connection's pad a far end's track arrived on.
GstPad *receiverPad(const MediaPlugin &plugin, const std::shared_ptr<MediaTrack> &track)
{
    // Matches by id across the connections and gives the first hit. The pad comes without an added
    // reference, and the result is null when no transceiver has a receiver track with this id.
    for (PeerConnection *connection : plugin.peerConnections)
        for (const auto &record : connection->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == track->id)
                return record->sourcePad;
    return nullptr;
}

void setVolume(const MethodRequest &request)
{
    const auto track = request.plugin.trackForId(request.arguments.textOr(s("trackId")),
                                                 request.arguments.text(s("peerConnectionId")));
    const auto volume = request.arguments.number(s("volume"));
    // An unknown track, a track that is not audio or a missing volume changes nothing, and the
    // caller is still told success.
    if (track && track->kind == QLatin1String("audio") && volume)
        RemoteAudioOutput::setVolume(receiverPad(request.plugin, track), *volume);
    request.result.success();
}

// The position of a name is the number of its MicrophoneMuteMode: inputMixer stands at index 2 and
// is set as MicrophoneMuteMode(2). Reordering the names would select other modes, and a new name
// also needs the bound of 3 raised in both the getter and the setter.
const QString muteModeNames[] = {s("voiceProcessing"), s("restartEngine"), s("inputMixer")};

// The module's own failure, as the channel reports it.
void moduleFailed(const MethodRequest &request, int code)
{
    // For startLocalRecording and code -1 the error code reads "startLocalRecording failed" and
    // the message ends in "code: -1".
    request.result.error(request.method + s(" failed"), s("Error: adm api failed with code: ") + QString::number(code));
}

} // namespace

// Call once per plugin: a second call would connect again and send each change twice.
void postDeviceChanges(MediaPlugin &plugin)
{
    DeviceMonitor &monitor = DeviceMonitor::instance();
    // The plugin is the connection's context, so the connection ends with it. The source list is
    // built only when someone listens, since building it means listing the devices again.
    QObject::connect(&monitor, &DeviceMonitor::changed, &plugin, [owner = &plugin] {
        if (owner->hasEventListener())
            owner->postEvent(
                QVariantMap{{s("event"), s("onDeviceChange")}, {s("sources"), sourceMaps(owner->options())}});
    });
    // The empty callback is there for its side effect: it starts the monitor, so changes are
    // reported even if the client never asks for a listing.
    monitor.whenStarted(&plugin, [] {});
}

void addDeviceMethods(MethodTable &table)
{
    table.add({s("getSources")}, getSources);
    table.add({s("selectAudioInput")}, [](const MethodRequest &request) { selectAudioDevice(request, true); });
    table.add({s("selectAudioOutput")}, [](const MethodRequest &request) { selectAudioDevice(request, false); });
    table.add({s("setVolume")}, setVolume);

    table.add({s("startLocalRecording")}, [](const MethodRequest &request) {
        QString error;
        if (!AudioManager::sharedInstance().startLocalRecording(request.plugin.options().captureSource, &error)) {
            qCWarning(mediaLog) << "recording did not start:" << error;
            // The reason goes to the log only; the caller sees the fixed code -1.
            moduleFailed(request, -1);
            return;
        }
        request.result.success();
    });
    table.add({s("stopLocalRecording")}, [](const MethodRequest &request) {
        AudioManager::sharedInstance().stopLocalRecording();
        request.result.success();
    });
    table.add({s("isVoiceProcessingEnabled")},
              [](const MethodRequest &request) { request.result.success(AudioManager::voiceProcessingAvailable()); });
    table.add({s("isVoiceProcessingBypassed")}, [](const MethodRequest &request) {
        request.result.success(AudioManager::sharedInstance().isVoiceProcessingBypassed());
    });
    table.add({s("setIsVoiceProcessingBypassed")}, [](const MethodRequest &request) {
        QString error;
        // A missing value counts as false, which turns voice processing back on.
        const bool changed = AudioManager::sharedInstance().setVoiceProcessingBypassed(
            request.arguments.truth(s("value")).value_or(false), &error);
        // Runs before the result is looked at, because a capture that failed to restart may have
        // ended its tracks too, and the plugin's tables must show that before the caller hears of
        // the failure.
        request.plugin.followMicrophoneCapture();
        if (!changed) {
            qCWarning(mediaLog) << "the capture did not restart:" << error;
            request.failed(s("the capture did not restart: ") + error);
            return;
        }
        request.result.success();
    });
    table.add({s("getMicrophoneMuteMode")}, [](const MethodRequest &request) {
        const int mode = int(AudioManager::sharedInstance().microphoneMuteMode());
        // A number outside the table is reported as voiceProcessing, so the index never leaves the
        // array.
        request.result.success(mode >= 0 && mode < 3 ? muteModeNames[mode] : muteModeNames[0]);
    });
    table.add({s("setMicrophoneMuteMode")}, [](const MethodRequest &request) {
        const QString mode = request.arguments.textOr(s("mode"));
        // The match is exact and case-sensitive; a name that is not in the table falls through to
        // the error below and leaves the mode as it was.
        for (int i = 0; i < 3; ++i)
            if (muteModeNames[i] == mode) {
                AudioManager::sharedInstance().setMicrophoneMuteMode(MicrophoneMuteMode(i));
                request.result.success();
                return;
            }
        request.result.error(request.method + s(" failed"), s("Error: invalid mute mode: ") + mode);
    });
    table.add({s("isMicrophoneMuted")}, [](const MethodRequest &request) {
        request.result.success(AudioManager::sharedInstance().capturePostProcessingAdapter().muted());
    });
    table.add({s("setMicrophoneMuted")}, [](const MethodRequest &request) {
        // Unlike the bypass switch, a missing value is refused here rather than read as false, so
        // a malformed call cannot unmute the microphone.
        const auto muted = request.arguments.truth(s("muted"));
        if (!muted) {
            request.result.error(request.method + s(" failed"), s("Error: muted is required"));
            return;
        }
        AudioManager::sharedInstance().capturePostProcessingAdapter().setMuted(*muted);
        request.result.success();
    });
}

} // namespace plimor
