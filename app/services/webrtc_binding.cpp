/*
 * Turns typed requests into messages on the media plugin's method channel and turns its loosely
 * typed replies back into values. Requests go through call(), which sends "initialize" ahead of
 * the first one; done() then drops the reply, while read() hands it to a small converter. Ids that
 * the create and capture calls return are plain handles: the caller passes them to later calls and
 * must send the matching dispose itself. Events travel apart from replies. Streams of a single
 * object go straight to the caller, but the program-wide channel is shared through one
 * PluginEventHub per messenger.
 */
#include "services/webrtc_binding.h"

#include "services/platform_channel.h"
#include "services/screen_projection.h"

#include <QDebug>
#include <QPointer>

#include <typeinfo>
#include <utility>
#include <vector>

namespace plimor {

namespace {

// Latin-1 decoding suffices because the channel's keys and method names are plain ASCII; text that
// comes from users travels as QString and must not pass through here.
QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// The map is taken by value, so the caller's copy stays as it was. An entry already named
// "peerConnectionId" would be overwritten. For example, "pc1" with {"trackId": "t1"} gives
// {"trackId": "t1", "peerConnectionId": "pc1"}.
QVariantMap withConnection(const QString &peerConnectionId, QVariantMap arguments = {})
{
    arguments.insert(s("peerConnectionId"), peerConnectionId);
    return arguments;
}

// The severity sits one level down, under "options", not at the top of the message.
QVariantMap initializeArguments()
{
    return QVariantMap{{s("options"), QVariantMap{{s("logSeverity"), s("none")}}}};
}

// The coroutines below hold no braced lists and await no temporary task:
// g++ 12 miscompiles both inside coroutine bodies.
QCoro::Task<> done(QCoro::Task<QVariant> pending)
{
    // The reply's content is ignored, but a failed call still throws here and so reaches whoever
    // awaits the returned task.
    co_await std::move(pending);
}

// Converts a reply once it has arrived. The reader runs after the calling method has returned, so
// it must capture by value. Whatever it throws becomes the failure of the returned task, which
// getDisplayMedia uses to turn an ordinary reply into an error.
template <typename T, typename Read>
QCoro::Task<T> read(QCoro::Task<QVariant> pending, Read reader)
{
    const QVariant reply = co_await std::move(pending);
    T value = reader(reply);
    co_return value;
}

// A reply that is not a map, or lacks a key, gives empty strings and no error, so a caller that
// needs to tell "none" apart must look at the reply first, as localDescription does.
SessionDescription descriptionFrom(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    SessionDescription description;
    description.sdp = map.value(s("sdp")).toString();
    description.type = map.value(s("type")).toString();
    return description;
}

// The inverse of descriptionFrom; both must keep the same two keys.
QVariantMap descriptionMap(const SessionDescription &description)
{
    return QVariantMap{{s("sdp"), description.sdp}, {s("type"), description.type}};
}

// Serves both the getSources reply and the "onDeviceChange" event, which carry the list under the
// same key. A missing list reads as no devices.
QList<MediaDeviceInfo> devicesFrom(const QVariant &reply)
{
    QList<MediaDeviceInfo> devices;
    for (const QVariant &entry : reply.toMap().value(s("sources")).toList()) {
        const QVariantMap map = entry.toMap();
        // The stored type is tested, not whether it converts: a numeric id 3 would convert to "3"
        // and is still skipped, while an empty string is text and passes. An empty label is
        // therefore kept.
        const QVariant id = map.value(s("deviceId"));
        const QVariant label = map.value(s("label"));
        // An entry without a text id and label names nothing to choose.
        if (id.typeId() != QMetaType::QString || label.typeId() != QMetaType::QString)
            continue;
        devices.append(MediaDeviceInfo{id.toString(), map.value(s("kind")).toString(), label.toString(),
                                       map.value(s("groupId")).toString()});
    }
    return devices;
}

// The result can be handed back to setCodecPreferences, which writes the same keys again, so a
// field read here has to be written there too.
QList<RtpCodecCapability> codecCapabilitiesFrom(const QVariant &reply)
{
    QList<RtpCodecCapability> codecs;
    for (const QVariant &item : reply.toMap().value(s("codecs")).toList()) {
        const QVariantMap map = item.toMap();
        RtpCodecCapability codec;
        codec.mimeType = map.value(s("mimeType")).toString();
        codec.clockRate = map.value(s("clockRate")).toInt();
        // Left unset when the plugin names no channel count, as opposed to a count of 0, so that
        // setCodecPreferences can leave the key out again.
        if (map.contains(s("channels")))
            codec.channels = map.value(s("channels")).toInt();
        codec.sdpFmtpLine = map.value(s("sdpFmtpLine")).toString();
        codecs.append(codec);
    }
    return codecs;
}

// Fills the audio and video lists alike; a kind that was not asked for or not returned leaves its
// list empty.
LocalMediaStream streamFrom(const QVariant &reply)
{
    const QVariantMap map = reply.toMap();
    LocalMediaStream stream;
    stream.streamId = map.value(s("streamId")).toString();
    for (const QVariant &track : map.value(s("audioTracks")).toList())
        stream.audioTrackIds.append(track.toMap().value(s("id")).toString());
    for (const QVariant &track : map.value(s("videoTracks")).toList()) {
        const QVariantMap video = track.toMap();
        stream.videoTrackIds.append(video.value(s("id")).toString());
        // Appended even when the track reports no settings, because videoSettings[i] belongs to
        // videoTrackIds[i] and a skipped entry would shift the ones after it.
        stream.videoSettings.append(video.value(s("settings")).toMap());
    }
    return stream;
}

// The library's one listener on the program's event channel, one per
// messenger and a child of it. The channel keeps a single listener, and a
// second would silence the first: every reader of the program's own events
// (device changes, captures that ended) hears them through this. A stream
// of the channel that a reader holds itself is read here too.
class PluginEventHub final : public QObject {
public:
    using Listener = std::function<void(const QVariantMap &)>;

    // Finds the hub among the messenger's own children, so separate bindings over one messenger
    // reach the same hub without sharing a pointer. The class has no Q_OBJECT macro, which is why
    // this is a dynamic_cast and not a qobject_cast.
    static PluginEventHub &of(Messenger &messenger)
    {
        for (QObject *child : messenger.children())
            if (auto *hub = dynamic_cast<PluginEventHub *>(child))
                return *hub;
        // Not a loose allocation: the constructor makes the messenger its parent, which deletes
        // the hub with itself and lets the loop above find it next time.
        return *new PluginEventHub(messenger);
    }

    // There is no unsubscribe; the owner's lifetime ends the subscription. A null owner counts as
    // already gone, so its listener would be swept out at the next event without having been
    // called.
    void subscribe(QObject *owner, Listener listener)
    {
        _listeners.push_back({QPointer<QObject>(owner), std::move(listener)});
        listen();
    }

    // A refused or ended stream listens anew: the program may have come
    // after the first listener.
    void listen()
    {
        // Stays set from now on. It lets the hub reopen the channel when a reader's stream is
        // destroyed; before the first listen() nobody needs that, and the channel is left alone.
        _wanted = true;
        // Nothing happens while a stream is held, whether the hub's own or a reader's, so further
        // subscribers do not open the channel again. Inside the class this name means the member
        // below, which hides the free template of the same name.
        if (!_stream)
            read(EventChannel(_messenger, WebRtcBinding::eventChannelName).receive({}, this));
    }

    // A reader's own stream has replaced this one's on the channel.
    void adopt(EventStream *stream)
    {
        // Only a stream the hub opened is deleted; one from an earlier reader belongs to that
        // reader's parent. Deletion is deferred, and until then the old stream's events are
        // ignored because _stream already points elsewhere.
        if (_stream && _stream->parent() == this)
            _stream->deleteLater();
        // This must follow the cleanup above, since it overwrites _stream, the one pointer to the
        // stream being replaced.
        read(stream);
    }

private:
    explicit PluginEventHub(Messenger &messenger) : QObject(&messenger), _messenger(messenger) {}

    // Makes a stream the current one and wires its signals. Connections to earlier streams are not
    // cut, so the handlers for events, failure and end each check that their stream is still the
    // current one.
    void read(EventStream *stream)
    {
        _stream = stream;
        // A guarded pointer, because the handlers may run after a reader has deleted its stream; a
        // raw one could not be tested.
        const QPointer<EventStream> watched(stream);
        // Runs on failure or end. It does not reopen the channel by itself, which could loop on a
        // program that keeps refusing; the next listen(), from a new subscriber or a display
        // capture, does that.
        const auto drop = [this, watched] {
            if (!watched || _stream != watched)
                return;
            // Cleared first so that listen() sees the channel as free, even though the stream
            // object lives a little longer.
            _stream.clear();
            // The handler runs inside a signal of this very stream, so it must not be deleted on
            // the spot. A reader's stream stays with its reader.
            if (watched->parent() == this)
                watched->deleteLater();
        };
        // The hub is the context object, so these connections end with it and the captured this
        // cannot dangle.
        QObject::connect(stream, &EventStream::received, this, [this, watched](const QVariant &event) {
            if (_stream == watched)
                deliver(event.toMap());
        });
        QObject::connect(stream, &EventStream::failed, this, drop);
        QObject::connect(stream, &EventStream::ended, this, drop);
        // A reader's stream that goes leaves the channel to nobody.
        if (stream->parent() != this)
            QObject::connect(stream, &QObject::destroyed, this, [this](QObject *gone) {
                // Compared as a bare QObject: when destroyed is emitted the derived part of the
                // stream is gone, so it serves as an address and nothing more.
                if (static_cast<QObject *>(_stream.data()) == gone)
                    _stream.clear();
                // Qt has already nulled guarded pointers to the dying object at this point. If
                // _stream is still set, another stream has taken the channel in the meantime and
                // must not be displaced; if not, the hub takes the channel back for its
                // subscribers.
                if (!_stream && _wanted)
                    listen();
            });
    }

    // Passes one event to the subscribers in the order they subscribed. The hub does no filtering,
    // so a listener has to look at the "event" key itself.
    void deliver(const QVariantMap &event)
    {
        // Told before the listeners, so that they hear of the ended capture after this call has
        // returned.
        if (event.value(s("event")).toString() == u"desktopCaptureEnded")
            screenCaptureEnded(event.value(s("trackId")).toString());
        // Entries of dead owners are removed here, at the next event, not at the moment the owner
        // dies; until then they merely take up space.
        std::erase_if(_listeners, [](const auto &entry) { return entry.first.isNull(); });
        // A listener may subscribe another while it runs.
        const auto listeners = _listeners;
        // The owner is tested again although dead ones were just removed: an earlier listener in
        // this same round may delete a later one's owner. A listener added during the round is not
        // in the copy and first hears the next event.
        for (const auto &[owner, listener] : listeners)
            if (owner)
                listener(event);
    }

    // A plain reference is enough because the messenger is the parent and outlives its child.
    Messenger &_messenger;
    // Either the hub's own stream or one adopted from a reader, whose parent may delete it at any
    // time; hence the guarded pointer. Null means the hub is not hearing the channel.
    QPointer<EventStream> _stream;
    // Someone needs the channel heard.
    bool _wanted = false;
    // Each listener is paired with the object whose life bounds it, in order of subscription.
    std::vector<std::pair<QPointer<QObject>, Listener>> _listeners;
};

} // namespace

// Sends nothing: "initialize" waits for the first call(), so creating a binding has no effect on
// the plugin.
WebRtcBinding::WebRtcBinding(Messenger &messenger) : _messenger(messenger), _channel(messenger, channelName) {}

// The common way out for requests. It is a plain function rather than a coroutine, so "initialize"
// and the hub's listening are dealt with before the request itself is handed over.
QCoro::Task<QVariant> WebRtcBinding::call(QString method, QVariantMap arguments)
{
    // The flag records that the message went out, not that it succeeded. A second call made while
    // the reply is pending therefore does not initialise again.
    if (!_initialisation->sent) {
        // Calls keep their order on the channel, so this call arrives after
        // "initialize"; a failed initialisation shows in the calls after it.
        _initialisation->sent = true;
        // Nobody waits for this reply; the callback only logs a failure, with the error code
        // alone.
        _channel.invokeMethod(s("initialize"), initializeArguments(), [](const MethodReply &reply) {
            if (!reply.isSuccess())
                qWarning() << "media plugin initialisation failed:" << reply.error().code;
        });
    }
    // The program tells of a capture that ends by itself only while someone
    // listens, and only a display capture can end so.
    if (method == u"getDisplayMedia")
        PluginEventHub::of(_messenger).listen();
    // The name is moved from here, so the comparison with "getDisplayMedia" has to stay above.
    return invokePlatformMethod(_channel, std::move(method), QVariant(std::move(arguments)));
}

// The returned id is the key to the connection: later calls carry it through withConnection, and
// peerConnectionEvents builds its channel name from it. A reply without one gives an empty string,
// not a failure.
QCoro::Task<QString> WebRtcBinding::createPeerConnection(QVariantMap configuration, QVariantMap constraints)
{
    return read<QString>(call(s("createPeerConnection"),
                              QVariantMap{{s("configuration"), configuration}, {s("constraints"), constraints}}),
                         [](const QVariant &reply) { return reply.toMap().value(s("peerConnectionId")).toString(); });
}

// Creating an offer does not put it into effect; in the WebRTC model the caller hands the result
// to setLocalDescription and sends it to the other side.
QCoro::Task<SessionDescription> WebRtcBinding::createOffer(QString peerConnectionId, QVariantMap constraints)
{
    return read<SessionDescription>(
        call(s("createOffer"), withConnection(peerConnectionId, {{s("constraints"), constraints}})), descriptionFrom);
}

// WebRTC can answer only a remote offer that has been set, so setRemoteDescription comes first.
QCoro::Task<SessionDescription> WebRtcBinding::createAnswer(QString peerConnectionId, QVariantMap constraints)
{
    return read<SessionDescription>(
        call(s("createAnswer"), withConnection(peerConnectionId, {{s("constraints"), constraints}})), descriptionFrom);
}

// In WebRTC this is also what starts the gathering of candidates, so subscribe to
// peerConnectionEvents beforehand or early ones may be missed.
QCoro::Task<> WebRtcBinding::setLocalDescription(QString peerConnectionId, SessionDescription description)
{
    return done(call(s("setLocalDescription"),
                     withConnection(peerConnectionId, {{s("description"), descriptionMap(description)}})));
}

// Has to complete before createAnswer for an incoming offer, and before addCandidate, since WebRTC
// refuses candidates while no remote description is set.
QCoro::Task<> WebRtcBinding::setRemoteDescription(QString peerConnectionId, SessionDescription description)
{
    return done(call(s("setRemoteDescription"),
                     withConnection(peerConnectionId, {{s("description"), descriptionMap(description)}})));
}

// The key "candidate" appears twice: the outer one holds the map, the inner one the candidate
// line, as in {"candidate": {"candidate": "...", "sdpMLineIndex": 0, "sdpMid": "0"}}.
// candidateFromEvent reads the same shape.
QCoro::Task<> WebRtcBinding::addCandidate(QString peerConnectionId, IceCandidate candidate)
{
    const QVariantMap map{{s("candidate"), candidate.candidate},
                          {s("sdpMLineIndex"), candidate.sdpMLineIndex},
                          {s("sdpMid"), candidate.sdpMid}};
    return done(call(s("addCandidate"), withConnection(peerConnectionId, {{s("candidate"), map}})));
}

QCoro::Task<std::optional<SessionDescription>> WebRtcBinding::localDescription(QString peerConnectionId)
{
    return read<std::optional<SessionDescription>>(call(s("getLocalDescription"), withConnection(peerConnectionId)),
                                                   [](const QVariant &reply) -> std::optional<SessionDescription> {
                                                       // A null reply means there is no description yet.
                                                       // Passed to descriptionFrom it would come out as a
                                                       // description with empty fields, which a caller
                                                       // could take for a real one.
                                                       if (!reply.isValid() || reply.isNull())
                                                           return std::nullopt;
                                                       return descriptionFrom(reply);
                                                   });
}

// The plugin's own word for the state is passed on uninterpreted; a reply without it gives an
// empty string.
QCoro::Task<QString> WebRtcBinding::connectionState(QString peerConnectionId)
{
    return read<QString>(call(s("getConnectionState"), withConnection(peerConnectionId)),
                         [](const QVariant &reply) { return reply.toMap().value(s("state")).toString(); });
}

// Tells how far the exchange of offer and answer has come, which WebRTC tracks separately from
// whether the transport is connected.
QCoro::Task<QString> WebRtcBinding::signalingState(QString peerConnectionId)
{
    return read<QString>(call(s("getSignalingState"), withConnection(peerConnectionId)),
                         [](const QVariant &reply) { return reply.toMap().value(s("state")).toString(); });
}

QCoro::Task<> WebRtcBinding::setConfiguration(QString peerConnectionId, QVariantMap configuration)
{
    return done(call(s("setConfiguration"), withConnection(peerConnectionId, {{s("configuration"), configuration}})));
}

// The kind travels as "mediaType", and the direction inside its own map. The reply is dropped, so
// the caller does not learn the new transceiver's id from this call.
QCoro::Task<> WebRtcBinding::addTransceiver(QString peerConnectionId, QString kind, QString direction)
{
    return done(
        call(s("addTransceiver"),
             withConnection(peerConnectionId, {{s("mediaType"), kind},
                                               {s("transceiverInit"), QVariantMap{{s("direction"), direction}}}})));
}

// Closing and disposing are separate messages; this one does not send the other, so the caller
// still has to call disposePeerConnection.
QCoro::Task<> WebRtcBinding::closePeerConnection(QString peerConnectionId)
{
    return done(call(s("peerConnectionClose"), withConnection(peerConnectionId)));
}

QCoro::Task<> WebRtcBinding::disposePeerConnection(QString peerConnectionId)
{
    return done(call(s("peerConnectionDispose"), withConnection(peerConnectionId)));
}

// The returned handle bundles what sending, closing and dataChannelEvents need, so keep it whole
// instead of just one of its ids.
QCoro::Task<DataChannelHandle> WebRtcBinding::createDataChannel(QString peerConnectionId, QString label,
                                                                QVariantMap init)
{
    return read<DataChannelHandle>(
        call(s("createDataChannel"),
             withConnection(peerConnectionId, {{s("label"), label}, {s("dataChannelDict"), init}})),
        [peerConnectionId](const QVariant &reply) {
            const QVariantMap map = reply.toMap();
            DataChannelHandle handle;
            // Taken from the argument, not from the reply. The lambda holds its own copy because
            // it runs after this method has returned.
            handle.peerConnectionId = peerConnectionId;
            // The plugin addresses the channel by this text id in later messages; the numeric id
            // below is not used for that here.
            handle.pluginId = map.value(s("pluginId")).toString();
            handle.label = map.value(s("label")).toString();
            handle.id = map.value(s("id")).toInt();
            return handle;
        });
}

// Text and binary data share one message and differ by the "type" entry, which must match the kind
// of value under "data".
QCoro::Task<> WebRtcBinding::sendText(DataChannelHandle channel, QString text)
{
    return done(
        call(s("dataChannelSend"),
             withConnection(channel.peerConnectionId,
                            {{s("dataChannelId"), channel.pluginId}, {s("type"), s("text")}, {s("data"), text}})));
}

QCoro::Task<> WebRtcBinding::sendBinary(DataChannelHandle channel, QByteArray data)
{
    return done(
        call(s("dataChannelSend"),
             withConnection(channel.peerConnectionId,
                            {{s("dataChannelId"), channel.pluginId}, {s("type"), s("binary")}, {s("data"), data}})));
}

QCoro::Task<> WebRtcBinding::closeDataChannel(DataChannelHandle channel)
{
    return done(call(s("dataChannelClose"),
                     withConnection(channel.peerConnectionId, {{s("dataChannelId"), channel.pluginId}})));
}

// Opens a microphone without a camera. The "audio" entry is either a map of constraints or plain
// true.
QCoro::Task<LocalMediaStream> WebRtcBinding::getUserAudio(QVariantMap audioConstraints)
{
    // An empty map becomes true, the WebRTC way to ask for any microphone with default settings:
    // {} sends {"audio": true, "video": false}.
    const QVariant audio = audioConstraints.isEmpty() ? QVariant(true) : QVariant(audioConstraints);
    return read<LocalMediaStream>(
        call(s("getUserMedia"), QVariantMap{{s("constraints"), QVariantMap{{s("audio"), audio}, {s("video"), false}}}}),
        [](const QVariant &reply) {
            const QVariantMap map = reply.toMap();
            LocalMediaStream stream;
            stream.streamId = map.value(s("streamId")).toString();
            for (const QVariant &track : map.value(s("audioTracks")).toList())
                stream.audioTrackIds.append(track.toMap().value(s("id")).toString());
            return stream;
        });
}

// Returns what the reply lists under "settings". In WebRTC the settings in force can differ from
// the constraints asked for, so callers should go by the result.
QCoro::Task<QVariantMap> WebRtcBinding::applyAudioConstraints(QString trackId, QVariantMap audioConstraints)
{
    return read<QVariantMap>(call(s("mediaStreamTrackApplyConstraints"),
                                  QVariantMap{{s("trackId"), trackId}, {s("constraints"), audioConstraints}}),
                             [](const QVariant &reply) { return reply.toMap().value(s("settings")).toMap(); });
}

// Sends the constraints as they are given, audio and video alike; getUserVideo builds on this one.
QCoro::Task<LocalMediaStream> WebRtcBinding::getUserMedia(QVariantMap constraints)
{
    return read<LocalMediaStream>(call(s("getUserMedia"), QVariantMap{{s("constraints"), constraints}}), streamFrom);
}

// call() recognises this method by name and has the hub listen before the request goes out, so a
// capture that ends soon after it starts is still noticed.
QCoro::Task<LocalMediaStream> WebRtcBinding::getDisplayMedia(QVariantMap constraints)
{
    return read<LocalMediaStream>(
        call(s("getDisplayMedia"), QVariantMap{{s("constraints"), constraints}}), [](const QVariant &reply) {
            // A source that is gone is an ordinary reply that carries the
            // reason; to the caller it is as much a failure as an error.
            const QVariantMap map = reply.toMap();
            // The key's presence decides, even if its text is empty. The exception leaves through
            // read() and is raised at the caller's co_await, just like a failed call.
            if (map.contains(s("error")))
                throw PlatformError(s("getDisplayMediaFailed"), map.value(s("error")).toString());
            return streamFrom(reply);
        });
}

QCoro::Task<LocalMediaStream> WebRtcBinding::getUserVideo(QVariantMap videoConstraints)
{
    // The same rule as for audio: no constraints means true, any camera with default settings. An
    // empty map is not passed on as such.
    const QVariant video = videoConstraints.isEmpty() ? QVariant(true) : QVariant(videoConstraints);
    return getUserMedia(QVariantMap{{s("audio"), false}, {s("video"), video}});
}

QCoro::Task<> WebRtcBinding::disposeTrack(QString trackId)
{
    return done(call(s("trackDispose"), QVariantMap{{s("trackId"), trackId}}));
}

// Here the reply is the value itself rather than a map with a "result" entry; one that does not
// convert to a bool reads as false.
QCoro::Task<bool> WebRtcBinding::switchCamera(QString trackId)
{
    return read<bool>(call(s("mediaStreamTrackSwitchCamera"), QVariantMap{{s("trackId"), trackId}}),
                      [](const QVariant &reply) { return reply.toBool(); });
}

QCoro::Task<bool> WebRtcBinding::hasTorch(QString trackId)
{
    return read<bool>(call(s("mediaStreamTrackHasTorch"), QVariantMap{{s("trackId"), trackId}}),
                      [](const QVariant &reply) { return reply.toBool(); });
}

QCoro::Task<> WebRtcBinding::setTorch(QString trackId, bool torch)
{
    return done(call(s("mediaStreamTrackSetTorch"), QVariantMap{{s("trackId"), trackId}, {s("torch"), torch}}));
}

// The level is forwarded as given; no range is applied on this side.
QCoro::Task<> WebRtcBinding::setZoom(QString trackId, double zoomLevel)
{
    return done(call(s("mediaStreamTrackSetZoom"), QVariantMap{{s("trackId"), trackId}, {s("zoomLevel"), zoomLevel}}));
}

QCoro::Task<> WebRtcBinding::setFocusMode(QString trackId, QString focusMode)
{
    return done(
        call(s("mediaStreamTrackSetFocusMode"), QVariantMap{{s("trackId"), trackId}, {s("focusMode"), focusMode}}));
}

// Both coordinates travel together in a nested map, for example {"trackId": "t1", "focusPoint":
// {"x": 0.5, "y": 0.5}}, and are not clamped here.
QCoro::Task<> WebRtcBinding::setFocusPoint(QString trackId, double x, double y)
{
    return done(call(s("mediaStreamTrackSetFocusPoint"),
                     QVariantMap{{s("trackId"), trackId}, {s("focusPoint"), QVariantMap{{s("x"), x}, {s("y"), y}}}}));
}

QCoro::Task<> WebRtcBinding::setExposureMode(QString trackId, QString exposureMode)
{
    return done(call(s("mediaStreamTrackSetExposureMode"),
                     QVariantMap{{s("trackId"), trackId}, {s("exposureMode"), exposureMode}}));
}

QCoro::Task<> WebRtcBinding::setExposurePoint(QString trackId, double x, double y)
{
    return done(
        call(s("mediaStreamTrackSetExposurePoint"),
             QVariantMap{{s("trackId"), trackId}, {s("exposurePoint"), QVariantMap{{s("x"), x}, {s("y"), y}}}}));
}

// The picture goes to the given path and nothing comes back but success or failure;
// captureFrameMemory returns the bytes instead.
QCoro::Task<> WebRtcBinding::captureFrame(QString trackId, QString path, QString peerConnectionId)
{
    QVariantMap arguments{{s("trackId"), trackId}, {s("path"), path}};
    // A track this side captures has no connection id. The key is then left out altogether instead
    // of being sent with an empty value.
    if (!peerConnectionId.isEmpty())
        arguments.insert(s("peerConnectionId"), peerConnectionId);
    return done(call(s("captureFrame"), arguments));
}

QCoro::Task<QByteArray> WebRtcBinding::captureFrameMemory(QString trackId, QString peerConnectionId)
{
    QVariantMap arguments{{s("trackId"), trackId}};
    if (!peerConnectionId.isEmpty())
        arguments.insert(s("peerConnectionId"), peerConnectionId);
    return read<QByteArray>(call(s("captureFrameMemory"), arguments),
                            [](const QVariant &reply) { return reply.toByteArray(); });
}

// The reply is returned undigested because removing, replacing or configuring the track later
// needs the sender's id from it.
QCoro::Task<QVariantMap> WebRtcBinding::addTrack(QString peerConnectionId, QString trackId, QStringList streamIds)
{
    return read<QVariantMap>(
        call(s("addTrack"), withConnection(peerConnectionId, {{s("trackId"), trackId}, {s("streamIds"), streamIds}})),
        [](const QVariant &reply) { return reply.toMap(); });
}

// This message names the sender "senderId", whereas replaceTrack and setSenderParameters use
// "rtpSenderId" for the same id; the keys are not interchangeable.
QCoro::Task<bool> WebRtcBinding::removeTrack(QString peerConnectionId, QString senderId)
{
    return read<bool>(call(s("removeTrack"), withConnection(peerConnectionId, {{s("senderId"), senderId}})),
                      [](const QVariant &reply) { return reply.toMap().value(s("result")).toBool(); });
}

// In WebRTC this swaps what an existing sender transmits, normally without a new offer and answer,
// unlike removing and adding a track.
QCoro::Task<> WebRtcBinding::replaceTrack(QString peerConnectionId, QString senderId, QString trackId)
{
    return done(call(s("rtpSenderReplaceTrack"),
                     withConnection(peerConnectionId, {{s("rtpSenderId"), senderId}, {s("trackId"), trackId}})));
}

// A refusal can arrive as a normal reply with a false "result". That does not throw, so the caller
// has to look at the returned value.
QCoro::Task<bool> WebRtcBinding::setSenderParameters(QString peerConnectionId, QString senderId, QVariantMap parameters)
{
    return read<bool>(
        call(s("rtpSenderSetParameters"),
             withConnection(peerConnectionId, {{s("rtpSenderId"), senderId}, {s("parameters"), parameters}})),
        [](const QVariant &reply) { return reply.toMap().value(s("result")).toBool(); });
}

QCoro::Task<QList<RtpSenderInfo>> WebRtcBinding::senders(QString peerConnectionId)
{
    return read<QList<RtpSenderInfo>>(call(s("getSenders"), withConnection(peerConnectionId, {})),
                                      [](const QVariant &reply) {
                                          QList<RtpSenderInfo> senders;
                                          for (const QVariant &item : reply.toMap().value(s("senders")).toList()) {
                                              const QVariantMap sender = item.toMap();
                                              const QVariantMap track = sender.value(s("track")).toMap();
                                              RtpSenderInfo info;
                                              info.senderId = sender.value(s("senderId")).toString();
                                              // A sender may have no track, for instance after its
                                              // track was removed. It is still listed, with
                                              // trackId and kind left at their defaults.
                                              if (!track.isEmpty() && !track.value(s("id")).toString().isEmpty()) {
                                                  info.trackId = track.value(s("id")).toString();
                                                  info.kind = track.value(s("kind")).toString();
                                              }
                                              // Read outside the track test, so a sender without a
                                              // track keeps its parameters.
                                              info.parameters = sender.value(s("rtpParameters")).toMap();
                                              senders.append(info);
                                          }
                                          return senders;
                                      });
}

QCoro::Task<QVariantList> WebRtcBinding::getStats(QString peerConnectionId, std::optional<QString> trackId)
{
    QVariantMap arguments;
    // Without a track id the key is omitted and the request covers the whole connection. The test
    // is for presence, so an empty string would be sent as an id.
    if (trackId)
        arguments.insert(s("trackId"), *trackId);
    return read<QVariantList>(call(s("getStats"), withConnection(peerConnectionId, arguments)),
                              [](const QVariant &reply) { return reply.toMap().value(s("stats")).toList(); });
}

QCoro::Task<QList<RtpCodecCapability>> WebRtcBinding::rtpSenderCapabilities(QString kind)
{
    return read<QList<RtpCodecCapability>>(call(s("getRtpSenderCapabilities"), QVariantMap{{s("kind"), kind}}),
                                           codecCapabilitiesFrom);
}

QCoro::Task<QList<RtpCodecCapability>> WebRtcBinding::rtpReceiverCapabilities(QString kind)
{
    return read<QList<RtpCodecCapability>>(call(s("getRtpReceiverCapabilities"), QVariantMap{{s("kind"), kind}}),
                                           codecCapabilitiesFrom);
}

// The order of the list carries meaning: WebRTC prefers codecs that stand earlier, so it is sent
// exactly as received.
QCoro::Task<> WebRtcBinding::setCodecPreferences(QString peerConnectionId, QString transceiverId,
                                                 QList<RtpCodecCapability> codecs)
{
    QVariantList list;
    for (const RtpCodecCapability &codec : codecs) {
        QVariantMap entry{{s("mimeType"), codec.mimeType}, {s("clockRate"), codec.clockRate}};
        // Optional fields are left out when unset, mirroring codecCapabilitiesFrom. A video codec
        // may thus go out as {"mimeType": "video/VP8", "clockRate": 90000}, with neither a channel
        // count nor a format line.
        if (codec.channels)
            entry.insert(s("channels"), *codec.channels);
        if (!codec.sdpFmtpLine.isEmpty())
            entry.insert(s("sdpFmtpLine"), codec.sdpFmtpLine);
        list.append(entry);
    }
    return done(call(s("setCodecPreferences"),
                     withConnection(peerConnectionId, {{s("transceiverId"), transceiverId}, {s("codecs"), list}})));
}

// Names the stream alone; tracks are disposed of by their own id through disposeTrack.
QCoro::Task<> WebRtcBinding::disposeStream(QString streamId)
{
    return done(call(s("streamDispose"), QVariantMap{{s("streamId"), streamId}}));
}

// Reversible, unlike disposeTrack: by the WebRTC model a disabled track stays in place and yields
// silence or black frames until it is enabled again.
QCoro::Task<> WebRtcBinding::setTrackEnabled(QString trackId, bool enabled)
{
    return done(call(s("mediaStreamTrackSetEnable"), QVariantMap{{s("trackId"), trackId}, {s("enabled"), enabled}}));
}

// The returned id identifies the renderer in videoRendererSetSrcObject, videoRendererEvents and
// videoRendererDispose. A reply without one reads as 0.
QCoro::Task<qint64> WebRtcBinding::createVideoRenderer()
{
    return read<qint64>(call(s("createVideoRenderer")),
                        [](const QVariant &reply) { return reply.toMap().value(s("textureId")).toLongLong(); });
}

// All four entries are sent even when a text is empty, in contrast to captureFrame, which drops an
// empty connection id.
QCoro::Task<> WebRtcBinding::videoRendererSetSrcObject(qint64 textureId, QString streamId, QString ownerTag,
                                                       QString trackId)
{
    return done(call(s("videoRendererSetSrcObject"), QVariantMap{{s("textureId"), textureId},
                                                                 {s("streamId"), streamId},
                                                                 {s("ownerTag"), ownerTag},
                                                                 {s("trackId"), trackId}}));
}

QCoro::Task<> WebRtcBinding::videoRendererDispose(qint64 textureId)
{
    return done(call(s("videoRendererDispose"), QVariantMap{{s("textureId"), textureId}}));
}

// The counterpart for platform views: the same stream, owner and track entries, but keyed by
// "viewId" instead of "textureId". The two kinds of id must not be mixed.
QCoro::Task<> WebRtcBinding::videoPlatformViewRendererSetSrcObject(qint64 viewId, QString streamId, QString ownerTag,
                                                                   QString trackId)
{
    return done(call(s("videoPlatformViewRendererSetSrcObject"), QVariantMap{{s("viewId"), viewId},
                                                                             {s("streamId"), streamId},
                                                                             {s("ownerTag"), ownerTag},
                                                                             {s("trackId"), trackId}}));
}

QCoro::Task<> WebRtcBinding::videoPlatformViewRendererDispose(qint64 viewId)
{
    return done(call(s("videoPlatformViewRendererDispose"), QVariantMap{{s("viewId"), viewId}}));
}

QCoro::Task<QList<MediaDeviceInfo>> WebRtcBinding::getSources()
{
    return read<QList<MediaDeviceInfo>>(call(s("getSources")), devicesFrom);
}

// The listener lives as long as parent and cannot be withdrawn earlier. It goes through the hub
// because a stream opened directly would take the channel from the other listeners.
void WebRtcBinding::onPluginEvent(QObject *parent, std::function<void(const QVariantMap &)> listener) const
{
    PluginEventHub::of(_messenger).subscribe(parent, std::move(listener));
}

// Delivers the complete new list, not the difference. The list comes from the event itself or,
// when the event carries none, from a getSources call.
void WebRtcBinding::onDeviceChange(QObject *parent, std::function<void(QList<MediaDeviceInfo>)> listener) const
{
    // The listener may outlive this object, so it keeps a copy of the binding instead of capturing
    // this.
    const WebRtcBinding binding = *this;
    // The hub checks the owner before it calls the listener, but the owner may still die while the
    // list is being fetched; this pointer allows a second check after the wait.
    const QPointer<QObject> owner(parent);
    onPluginEvent(parent, [binding, listener, owner](const QVariantMap &event) {
        if (event.value(s("event")).toString() != u"onDeviceChange")
            return;
        // Presence counts, not content: an empty list in the event is reported as no devices and
        // does not trigger a query.
        if (event.contains(s("sources"))) {
            listener(devicesFrom(event));
            return;
        }
        // Replies keep the order of the calls, so lists arrive in the order
        // of the changes.
        [](WebRtcBinding reader, std::function<void(QList<MediaDeviceInfo>)> deliver,
           QPointer<QObject> alive) -> QCoro::Task<> {
            // The task is dropped by the caller, so a failure has nobody to reach and is logged
            // here, by type alone. The coroutine takes parameters instead of captures because
            // parameters live in its frame, while captures would vanish with the temporary lambda.
            try {
                const QList<MediaDeviceInfo> devices = co_await reader.getSources();
                // The owner may have been destroyed during the wait; the list is then discarded.
                if (alive)
                    deliver(devices);
            } catch (const std::exception &error) {
                qDebug().noquote() << "Plimor device list failed:" << typeid(error).name();
            }
        }(binding, listener, owner);
    });
}

QCoro::Task<QList<DesktopSourceInfo>> WebRtcBinding::getDesktopSources(QStringList types, QSize thumbnailSize)
{
    // The size goes out as two numbers in a nested map: 480 by 270 becomes {"width": 480,
    // "height": 270}.
    QVariantMap size;
    size.insert(s("width"), thumbnailSize.width());
    size.insert(s("height"), thumbnailSize.height());
    QVariantMap arguments;
    arguments.insert(s("types"), types);
    arguments.insert(s("thumbnailSize"), size);
    return read<QList<DesktopSourceInfo>>(call(s("getDesktopSources"), arguments), [](const QVariant &reply) {
        QList<DesktopSourceInfo> sources;
        for (const QVariant &entry : reply.toMap().value(s("sources")).toList()) {
            const QVariantMap map = entry.toMap();
            DesktopSourceInfo source;
            source.id = map.value(s("id")).toString();
            source.name = map.value(s("name")).toString();
            source.type = map.value(s("type")).toString();
            // Passed on undecoded; a source without a picture gets an empty array and stays in the
            // list.
            source.thumbnail = map.value(s("thumbnail")).toByteArray();
            sources.append(source);
        }
        return sources;
    });
}

QCoro::Task<> WebRtcBinding::selectAudioInput(QString deviceId)
{
    return done(call(s("selectAudioInput"), QVariantMap{{s("deviceId"), deviceId}}));
}

QCoro::Task<> WebRtcBinding::selectAudioOutput(QString deviceId)
{
    return done(call(s("selectAudioOutput"), QVariantMap{{s("deviceId"), deviceId}}));
}

// Follows captureFrame in leaving out an empty connection id. The volume is forwarded as given, so
// limits such as 0 to 2 have to be kept by the caller.
QCoro::Task<> WebRtcBinding::setVolume(QString trackId, double volume, QString peerConnectionId)
{
    QVariantMap arguments{{s("trackId"), trackId}, {s("volume"), volume}};
    if (!peerConnectionId.isEmpty())
        arguments.insert(s("peerConnectionId"), peerConnectionId);
    return done(call(s("setVolume"), arguments));
}

QCoro::Task<> WebRtcBinding::startLocalRecording()
{
    return done(call(s("startLocalRecording")));
}

QCoro::Task<> WebRtcBinding::stopLocalRecording()
{
    return done(call(s("stopLocalRecording")));
}

QCoro::Task<bool> WebRtcBinding::isVoiceProcessingEnabled()
{
    return read<bool>(call(s("isVoiceProcessingEnabled")), [](const QVariant &reply) { return reply.toBool(); });
}

QCoro::Task<bool> WebRtcBinding::isVoiceProcessingBypassed()
{
    return read<bool>(call(s("isVoiceProcessingBypassed")), [](const QVariant &reply) { return reply.toBool(); });
}

// The new state travels under the generic key "value", unlike setMicrophoneMuted, which uses
// "muted".
QCoro::Task<> WebRtcBinding::setVoiceProcessingBypassed(bool bypassed)
{
    return done(call(s("setIsVoiceProcessingBypassed"), QVariantMap{{s("value"), bypassed}}));
}

QCoro::Task<QString> WebRtcBinding::microphoneMuteMode()
{
    return read<QString>(call(s("getMicrophoneMuteMode")), [](const QVariant &reply) { return reply.toString(); });
}

QCoro::Task<> WebRtcBinding::setMicrophoneMuteMode(QString mode)
{
    return done(call(s("setMicrophoneMuteMode"), QVariantMap{{s("mode"), mode}}));
}

QCoro::Task<bool> WebRtcBinding::isMicrophoneMuted()
{
    return read<bool>(call(s("isMicrophoneMuted")), [](const QVariant &reply) { return reply.toBool(); });
}

// Takes no track id, so it does not address a particular track; setTrackEnabled does that.
QCoro::Task<> WebRtcBinding::setMicrophoneMuted(bool muted)
{
    return done(call(s("setMicrophoneMuted"), QVariantMap{{s("muted"), muted}}));
}

// The returned id is what the key methods and both kinds of cryptor refer to, so a provider has to
// exist before any of them can be used.
QCoro::Task<QString> WebRtcBinding::createKeyProvider(KeyProviderOptions options)
{
    const QVariantMap map{{s("sharedKey"), options.sharedKey},
                          {s("ratchetSalt"), options.ratchetSalt},
                          {s("ratchetWindowSize"), options.ratchetWindowSize},
                          {s("failureTolerance"), options.failureTolerance},
                          {s("uncryptedMagicBytes"), options.uncryptedMagicBytes},
                          {s("keyRingSize"), options.keyRingSize},
                          {s("discardFrameWhenCryptorNotReady"), options.discardFrameWhenCryptorNotReady},
                          {s("keyDerivationAlgorithm"), options.keyDerivationAlgorithm}};
    return read<QString>(call(s("frameCryptorFactoryCreateKeyProvider"), QVariantMap{{s("keyProviderOptions"), map}}),
                         [](const QVariant &reply) { return reply.toMap().value(s("keyProviderId")).toString(); });
}

namespace {

// Builds the address of a key. Without a participant it means the shared key: ("kp1", 0) gives
// {"keyProviderId": "kp1", "keyIndex": 0}, and a participant adds a third entry. Methods that
// store a key add it to this map.
QVariantMap keySlot(const QString &keyProviderId, int keyIndex, const std::optional<QString> &participantId = {})
{
    QVariantMap arguments{{s("keyProviderId"), keyProviderId}, {s("keyIndex"), keyIndex}};
    if (participantId)
        arguments.insert(s("participantId"), *participantId);
    return arguments;
}

// A missing "result" reads as false, so an unexpected reply counts as a refusal and does not
// throw.
bool resultTruth(const QVariant &reply)
{
    return reply.toMap().value(s("result")).toBool();
}

// A missing "result" gives an empty array, which callers should treat as no key.
QByteArray resultBytes(const QVariant &reply)
{
    return reply.toMap().value(s("result")).toByteArray();
}

} // namespace

// Sets the key used without naming a participant; setKey addresses one participant's slot. A false
// result means the key was not accepted, and no exception is raised for it.
QCoro::Task<bool> WebRtcBinding::setSharedKey(QString keyProviderId, int keyIndex, QByteArray key)
{
    QVariantMap arguments = keySlot(keyProviderId, keyIndex);
    arguments.insert(s("key"), key);
    return read<bool>(call(s("keyProviderSetSharedKey"), arguments), resultTruth);
}

QCoro::Task<QByteArray> WebRtcBinding::ratchetSharedKey(QString keyProviderId, int keyIndex)
{
    return read<QByteArray>(call(s("keyProviderRatchetSharedKey"), keySlot(keyProviderId, keyIndex)), resultBytes);
}

QCoro::Task<QByteArray> WebRtcBinding::exportSharedKey(QString keyProviderId, int keyIndex)
{
    return read<QByteArray>(call(s("keyProviderExportSharedKey"), keySlot(keyProviderId, keyIndex)), resultBytes);
}

QCoro::Task<bool> WebRtcBinding::setKey(QString keyProviderId, QString participantId, int keyIndex, QByteArray key)
{
    QVariantMap arguments = keySlot(keyProviderId, keyIndex, participantId);
    arguments.insert(s("key"), key);
    return read<bool>(call(s("keyProviderSetKey"), arguments), resultTruth);
}

QCoro::Task<QByteArray> WebRtcBinding::ratchetKey(QString keyProviderId, QString participantId, int keyIndex)
{
    return read<QByteArray>(call(s("keyProviderRatchetKey"), keySlot(keyProviderId, keyIndex, participantId)),
                            resultBytes);
}

QCoro::Task<QByteArray> WebRtcBinding::exportKey(QString keyProviderId, QString participantId, int keyIndex)
{
    return read<QByteArray>(call(s("keyProviderExportKey"), keySlot(keyProviderId, keyIndex, participantId)),
                            resultBytes);
}

// Applies to the provider as a whole, so neither a key index nor a participant is named.
QCoro::Task<> WebRtcBinding::setSifTrailer(QString keyProviderId, QByteArray trailer)
{
    return done(call(s("keyProviderSetSifTrailer"),
                     QVariantMap{{s("keyProviderId"), keyProviderId}, {s("sifTrailer"), trailer}}));
}

QCoro::Task<> WebRtcBinding::disposeKeyProvider(QString keyProviderId)
{
    return done(call(s("keyProviderDispose"), QVariantMap{{s("keyProviderId"), keyProviderId}}));
}

// Binds one RTP sender or receiver of a connection to a participant's keys in a provider. The
// provider must have been created first; the returned id is needed to enable the cryptor, choose
// its key index and dispose of it.
QCoro::Task<QString> WebRtcBinding::createFrameCryptor(QString peerConnectionId, QString participantId,
                                                       QString keyProviderId, CryptorTarget target, QString rtpId)
{
    // Decides two entries that must agree, the "type" text and the key that holds rtpId. A sender
    // "s1" gives "type": "sender" and "rtpSenderId": "s1"; any other target gives "receiver" and
    // "rtpReceiverId".
    const bool sender = target == CryptorTarget::Sender;
    const QVariantMap arguments =
        withConnection(peerConnectionId, {{s("algorithm"), 0},
                                          {s("participantId"), participantId},
                                          {s("keyProviderId"), keyProviderId},
                                          {s("type"), sender ? s("sender") : s("receiver")},
                                          {sender ? s("rtpSenderId") : s("rtpReceiverId"), rtpId}});
    return read<QString>(call(s("frameCryptorFactoryCreateFrameCryptor"), arguments),
                         [](const QVariant &reply) { return reply.toMap().value(s("frameCryptorId")).toString(); });
}

QCoro::Task<> WebRtcBinding::setFrameCryptorKeyIndex(QString frameCryptorId, int keyIndex)
{
    return done(call(s("frameCryptorSetKeyIndex"),
                     QVariantMap{{s("frameCryptorId"), frameCryptorId}, {s("keyIndex"), keyIndex}}));
}

// A reply without the entry reads as 0, which cannot be told from a real index of 0.
QCoro::Task<int> WebRtcBinding::frameCryptorKeyIndex(QString frameCryptorId)
{
    return read<int>(call(s("frameCryptorGetKeyIndex"), QVariantMap{{s("frameCryptorId"), frameCryptorId}}),
                     [](const QVariant &reply) { return reply.toMap().value(s("keyIndex")).toInt(); });
}

QCoro::Task<> WebRtcBinding::setFrameCryptorEnabled(QString frameCryptorId, bool enabled)
{
    return done(
        call(s("frameCryptorSetEnabled"), QVariantMap{{s("frameCryptorId"), frameCryptorId}, {s("enabled"), enabled}}));
}

QCoro::Task<bool> WebRtcBinding::frameCryptorEnabled(QString frameCryptorId)
{
    return read<bool>(call(s("frameCryptorGetEnabled"), QVariantMap{{s("frameCryptorId"), frameCryptorId}}),
                      [](const QVariant &reply) { return reply.toMap().value(s("enabled")).toBool(); });
}

QCoro::Task<> WebRtcBinding::disposeFrameCryptor(QString frameCryptorId)
{
    return done(call(s("frameCryptorDispose"), QVariantMap{{s("frameCryptorId"), frameCryptorId}}));
}

// Unlike a frame cryptor this one is tied to no connection or participant: the participant is
// named with each packet, so one cryptor can serve several.
QCoro::Task<QString> WebRtcBinding::createDataPacketCryptor(QString keyProviderId)
{
    return read<QString>(
        call(s("createDataPacketCryptor"), QVariantMap{{s("algorithm"), 0}, {s("keyProviderId"), keyProviderId}}),
        [](const QVariant &reply) { return reply.toMap().value(s("dataCryptorId")).toString(); });
}

// Returns the encrypted bytes together with the "iv" and key index from the reply. All three have
// to reach the receiving side, since decryptDataPacket sends them back to the plugin.
QCoro::Task<WebRtcBinding::EncryptedPacket>
WebRtcBinding::encryptDataPacket(QString dataCryptorId, QString participantId, quint32 keyIndex, QByteArray data)
{
    const QVariantMap arguments{{s("dataCryptorId"), dataCryptorId},
                                {s("data"), data},
                                {s("participantId"), participantId},
                                {s("keyIndex"), keyIndex}};
    return read<EncryptedPacket>(call(s("dataPacketCryptorEncrypt"), arguments), [](const QVariant &reply) {
        const QVariantMap map = reply.toMap();
        EncryptedPacket packet;
        packet.data = map.value(s("data")).toByteArray();
        packet.iv = map.value(s("iv")).toByteArray();
        // Taken from the reply rather than from the argument, so the packet names the key index
        // the plugin reports.
        packet.keyIndex = map.value(s("keyIndex")).toUInt();
        return packet;
    });
}

QCoro::Task<QByteArray> WebRtcBinding::decryptDataPacket(QString dataCryptorId, QString participantId,
                                                         EncryptedPacket packet)
{
    const QVariantMap arguments{{s("dataCryptorId"), dataCryptorId},
                                {s("data"), packet.data},
                                {s("iv"), packet.iv},
                                {s("keyIndex"), packet.keyIndex},
                                {s("participantId"), participantId}};
    return read<QByteArray>(call(s("dataPacketCryptorDecrypt"), arguments),
                            [](const QVariant &reply) { return reply.toMap().value(s("data")).toByteArray(); });
}

QCoro::Task<> WebRtcBinding::disposeDataPacketCryptor(QString dataCryptorId)
{
    return done(call(s("dataPacketCryptorDispose"), QVariantMap{{s("dataCryptorId"), dataCryptorId}}));
}

// The plugin has one event channel per connection, named by the prefix, a fixed word and the id,
// so "pc1" ends in "peerConnectionEventpc1". The stream belongs to parent and ends with it.
EventStream *WebRtcBinding::peerConnectionEvents(const QString &peerConnectionId, QObject *parent) const
{
    return EventChannel(_messenger, objectChannelPrefix + s("peerConnectionEvent") + peerConnectionId)
        .receive({}, parent);
}

// The connection id and the channel's text id are joined without a separator, in this order; the
// name has to match the plugin's exactly.
EventStream *WebRtcBinding::dataChannelEvents(const DataChannelHandle &channel, QObject *parent) const
{
    return EventChannel(_messenger,
                        objectChannelPrefix + s("dataChannelEvent") + channel.peerConnectionId + channel.pluginId)
        .receive({}, parent);
}

// For a reader that wants the raw program-wide stream. Opening it takes the channel from the hub,
// yet subscribers of onPluginEvent keep hearing events because the hub reads this stream too.
EventStream *WebRtcBinding::pluginEvents(QObject *parent) const
{
    EventStream *events = EventChannel(_messenger, eventChannelName).receive({}, parent);
    // Must come after the stream is opened: from here the hub listens to the reader's stream,
    // gives up its own, and takes the channel back when the reader's is destroyed.
    PluginEventHub::of(_messenger).adopt(events);
    return events;
}

EventStream *WebRtcBinding::videoRendererEvents(qint64 textureId, QObject *parent) const
{
    return EventChannel(_messenger, objectChannelPrefix + s("Texture") + QString::number(textureId))
        .receive({}, parent);
}

EventStream *WebRtcBinding::frameCryptorEvents(const QString &frameCryptorId, QObject *parent) const
{
    return EventChannel(_messenger, objectChannelPrefix + s("frameCryptorEvent") + frameCryptorId).receive({}, parent);
}

EventStream *WebRtcBinding::platformViewEvents(qint64 viewId, QObject *parent) const
{
    return EventChannel(_messenger, objectChannelPrefix + s("PlatformViewId") + QString::number(viewId))
        .receive({}, parent);
}

// The inverse of addCandidate, with the fields nested under "candidate". Missing entries give
// empty text and a line index of 0.
IceCandidate WebRtcBinding::candidateFromEvent(const QVariantMap &event)
{
    const QVariantMap map = event.value(s("candidate")).toMap();
    IceCandidate candidate;
    candidate.candidate = map.value(s("candidate")).toString();
    candidate.sdpMLineIndex = map.value(s("sdpMLineIndex")).toInt();
    candidate.sdpMid = map.value(s("sdpMid")).toString();
    return candidate;
}

// Builds the same handle as createDataChannel, for a channel announced by an event. The connection
// id comes from the caller, who knows which connection's stream delivered the event.
DataChannelHandle WebRtcBinding::dataChannelFromEvent(const QString &peerConnectionId, const QVariantMap &event)
{
    DataChannelHandle handle;
    handle.peerConnectionId = peerConnectionId;
    handle.pluginId = event.value(s("pluginId")).toString();
    handle.label = event.value(s("label")).toString();
    handle.id = event.value(s("id")).toInt();
    return handle;
}

} // namespace plimor
