#pragma once

// The media program as a call's camera sees it: cameras and microphones
// that the test may hold back or refuse, connections that keep their
// senders, far-end tracks delivered on each connection's event stream, and
// a log of every call with its arguments.

#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/webrtc_binding.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <map>
#include <optional>

namespace plimor::test {

class CameraProgram {
public:
    CameraProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    ~CameraProgram()
    {
        for (const auto &[connection, sink] : sinks)
            EventChannel(engine.programMessenger(), eventsOf(connection)).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    // A far end's track arriving on a connection in a stream of its own.
    void sendTrack(const QString &connection, const QString &trackId, const QString &kind)
    {
        const std::optional<EventSink> &sink = sinks[connection];
        if (!sink)
            return;
        sink->success(QVariantMap{
            {QStringLiteral("event"), QStringLiteral("onTrack")},
            {QStringLiteral("track"), QVariantMap{{QStringLiteral("id"), trackId}, {QStringLiteral("kind"), kind}}},
            {QStringLiteral("streams"),
             QVariantList{QVariantMap{{QStringLiteral("streamId"), QStringLiteral("stream-of-") + trackId}}}}});
    }

    // Answers the camera requests held so far, in order.
    void releaseCameras()
    {
        const QList<std::pair<QVariantMap, MethodResult>> held = std::exchange(_heldCameras, {});
        for (const auto &[constraints, result] : held)
            result.success(capture(constraints));
    }
    qsizetype heldCameras() const { return _heldCameras.size(); }

    QList<QVariantMap> argumentsOf(const QString &method) const
    {
        QList<QVariantMap> found;
        for (const auto &[name, arguments] : calls)
            if (name == method)
                found.append(arguments);
        return found;
    }
    // The "trackId" or "streamId" of each call of `method`, in order.
    QStringList idsOf(const QString &method, const QString &key) const
    {
        QStringList ids;
        for (const QVariantMap &arguments : argumentsOf(method))
            ids.append(arguments.value(key).toString());
        return ids;
    }
    // The tracks a connection sends now.
    QStringList sentTracks(const QString &connection) const
    {
        QStringList tracks;
        for (const auto &[sender, track] : senders.value(connection))
            tracks.append(track);
        return tracks;
    }
    // Camera tracks captured and not yet stopped.
    QStringList liveCameras() const
    {
        QStringList live;
        for (const QString &track : _cameraTracks)
            if (!_stoppedTracks.contains(track))
                live.append(track);
        return live;
    }

    HostEngine engine;
    std::map<QString, std::optional<EventSink>> sinks;
    QList<std::pair<QString, QVariantMap>> calls;
    // Connection id to its senders (sender id, track id).
    QHash<QString, QList<std::pair<QString, QString>>> senders;
    bool holdCameras = false;
    // Methods that answer with an error.
    QSet<QString> failing;

private:
    static QString eventsOf(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }

    QVariantMap capture(const QVariantMap &constraints)
    {
        const int n = ++_streams;
        const QString streamId = QStringLiteral("stream-%1").arg(n);
        const auto wanted = [](const QVariant &value) { return value.toBool() || !value.toMap().isEmpty(); };
        QVariantList audio;
        QVariantList video;
        if (wanted(constraints.value(QStringLiteral("audio")))) {
            const QString track = QStringLiteral("microphone-%1").arg(n);
            audio.append(QVariantMap{{QStringLiteral("id"), track}, {QStringLiteral("kind"), QStringLiteral("audio")}});
            _streamTracks[streamId].append(track);
        }
        if (wanted(constraints.value(QStringLiteral("video")))) {
            const QString track = QStringLiteral("camera-%1").arg(n);
            video.append(QVariantMap{{QStringLiteral("id"), track}, {QStringLiteral("kind"), QStringLiteral("video")}});
            _streamTracks[streamId].append(track);
            _cameraTracks.append(track);
        }
        return QVariantMap{{QStringLiteral("streamId"), streamId},
                           {QStringLiteral("audioTracks"), audio},
                           {QStringLiteral("videoTracks"), video}};
    }

    void answer(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        const QVariantMap arguments = call.arguments.toMap();
        calls.append({call.method, arguments});
        if (failing.contains(call.method))
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (call.method == u"getUserMedia") {
            const QVariantMap constraints = arguments.value(QStringLiteral("constraints")).toMap();
            if (holdCameras && constraints.value(QStringLiteral("video")).toMap().size() > 0)
                return _heldCameras.append({constraints, result});
            return result.success(capture(constraints));
        }
        if (call.method == u"trackDispose") {
            _stoppedTracks.insert(arguments.value(QStringLiteral("trackId")).toString());
            return result.success();
        }
        if (call.method == u"streamDispose") {
            for (const QString &track : _streamTracks.value(arguments.value(QStringLiteral("streamId")).toString()))
                _stoppedTracks.insert(track);
            return result.success();
        }
        if (call.method == u"createPeerConnection") {
            const QString id = QStringLiteral("pc-%1").arg(++_connections);
            EventChannel(engine.programMessenger(), eventsOf(id))
                .setStreamHandler(StreamHandler::keepingSinkIn(sinks[id]));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), id}});
        }
        if (call.method == u"createDataChannel")
            return result.error(QStringLiteral("createDataChannelFailed"), QStringLiteral("Error "));
        if (call.method == u"getSignalingState")
            return result.success(QVariantMap{{QStringLiteral("state"), QStringLiteral("stable")}});
        if (call.method == u"createOffer")
            return result.success(QVariantMap{{QStringLiteral("sdp"), QStringLiteral("v=0\r\n")},
                                              {QStringLiteral("type"), QStringLiteral("offer")}});
        if (call.method == u"addTrack") {
            const QString sender = QStringLiteral("sender-%1").arg(++_senders);
            senders[connection].append({sender, arguments.value(QStringLiteral("trackId")).toString()});
            return result.success(QVariantMap{{QStringLiteral("senderId"), sender}});
        }
        if (call.method == u"removeTrack") {
            const QString sender = arguments.value(QStringLiteral("senderId")).toString();
            senders[connection].removeIf([&](const auto &entry) { return entry.first == sender; });
            return result.success(QVariantMap{{QStringLiteral("result"), true}});
        }
        if (call.method == u"getSenders") {
            QVariantList list;
            for (const auto &[sender, track] : senders.value(connection)) {
                const QString kind =
                    track.startsWith(QStringLiteral("camera")) ? QStringLiteral("video") : QStringLiteral("audio");
                list.append(QVariantMap{{QStringLiteral("senderId"), sender},
                                        {QStringLiteral("track"),
                                         QVariantMap{{QStringLiteral("id"), track}, {QStringLiteral("kind"), kind}}}});
            }
            return result.success(QVariantMap{{QStringLiteral("senders"), list}});
        }
        if (call.method == u"getStats")
            return result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
        result.success();
    }

    QList<std::pair<QVariantMap, MethodResult>> _heldCameras;
    QHash<QString, QStringList> _streamTracks;
    QStringList _cameraTracks;
    QSet<QString> _stoppedTracks;
    int _streams = 0;
    int _connections = 0;
    int _senders = 0;
};

} // namespace plimor::test
