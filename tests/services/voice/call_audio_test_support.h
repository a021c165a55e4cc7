#pragma once

// The media program as a mesh call's microphone and playback volumes see
// it: numbered microphones, connections that keep their senders and whose
// offers wait for an answer that never comes (so nothing reaches the
// service), far-end tracks delivered on each connection's event stream, a
// gain stage that may be missing, and replies the test may hold or fail.
// Every method call is recorded in order.

#include "core/async/clock.h"
#include "data/http/http_api.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/p2p_call_engine.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace plimor::test {

class CallAudioProgram {
public:
    CallAudioProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    ~CallAudioProgram()
    {
        for (const auto &[connection, sink] : sinks)
            EventChannel(engine.programMessenger(), eventsOf(connection)).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    // A far end's track arriving on a connection, in a stream of its own.
    void sendTrack(const QString &connection, const QString &trackId, const QString &kind = QStringLiteral("audio"))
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

    QList<QVariantMap> argumentsOf(const QString &method) const
    {
        QList<QVariantMap> found;
        for (const auto &[name, arguments] : calls)
            if (name == method)
                found.append(arguments);
        return found;
    }

    int count(const QString &method) const { return int(argumentsOf(method).size()); }

    // "track=volume" of every volume set, in order.
    QStringList volumesSet() const
    {
        QStringList set;
        for (const QVariantMap &arguments : argumentsOf(QStringLiteral("setVolume")))
            set.append(arguments.value(QStringLiteral("trackId")).toString() + u'=' +
                       QString::number(arguments.value(QStringLiteral("volume")).toDouble()));
        return set;
    }

    // The last enabled state a track was given; none when never set.
    std::optional<bool> enabled(const QString &trackId) const
    {
        std::optional<bool> state;
        for (const QVariantMap &arguments : argumentsOf(QStringLiteral("mediaStreamTrackSetEnable")))
            if (arguments.value(QStringLiteral("trackId")).toString() == trackId)
                state = arguments.value(QStringLiteral("enabled")).toBool();
        return state;
    }

    // Answers the calls held so far, in order.
    void release()
    {
        const QList<std::pair<MethodCall, MethodResult>> held = std::exchange(_held, {});
        for (const auto &[call, result] : held)
            reply(call, result);
    }
    qsizetype heldCount() const { return _held.size(); }

    HostEngine engine;
    // Connection id to its event sink, once the call listens.
    std::map<QString, std::optional<EventSink>> sinks;
    // Connection id to the ids of the tracks its senders carry.
    QHash<QString, QStringList> senders;
    QList<std::pair<QString, QVariantMap>> calls;
    bool gainSupported = true;
    // Methods whose calls wait for `release`.
    QSet<QString> holding;
    // Tracks whose volume cannot be set.
    QSet<QString> volumeFailures;

private:
    static QString eventsOf(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }

    void answer(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        calls.append({call.method, call.arguments.toMap()});
        if (holding.contains(call.method))
            return _held.append({call, result});
        reply(call, result);
    }

    void reply(const MethodCall &call, MethodResult result)
    {
        const QVariantMap arguments = call.arguments.toMap();
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (call.method == u"getUserMedia") {
            ++_streams;
            return result.success(QVariantMap{
                {QStringLiteral("streamId"), QStringLiteral("stream-%1").arg(_streams)},
                {QStringLiteral("audioTracks"),
                 QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("microphone-%1").arg(_streams)},
                                          {QStringLiteral("kind"), QStringLiteral("audio")}}}},
                {QStringLiteral("videoTracks"), QVariantList()}});
        }
        if (call.method == u"createPeerConnection") {
            const QString made = QStringLiteral("pc-%1").arg(++_connections);
            EventChannel(engine.programMessenger(), eventsOf(made))
                .setStreamHandler(StreamHandler::keepingSinkIn(sinks[made]));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), made}});
        }
        // An offer of this side is out already: later ones wait for it.
        if (call.method == u"getSignalingState")
            return result.success(QVariantMap{{QStringLiteral("state"), QStringLiteral("have-local-offer")}});
        if (call.method == u"createDataChannel")
            return result.error(QStringLiteral("createDataChannelFailed"), QStringLiteral("Error "));
        if (call.method == u"plimorMicrophoneGainCapabilities")
            return result.success(QVariantMap{{QStringLiteral("supported"), gainSupported}});
        if (call.method == u"addTrack") {
            const QString track = arguments.value(QStringLiteral("trackId")).toString();
            senders[connection].append(track);
            return result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender-") + track}});
        }
        if (call.method == u"getSenders") {
            QVariantList list;
            for (const QString &track : senders.value(connection))
                list.append(QVariantMap{
                    {QStringLiteral("senderId"), QStringLiteral("sender-") + track},
                    {QStringLiteral("track"),
                     QVariantMap{{QStringLiteral("id"), track}, {QStringLiteral("kind"), QStringLiteral("audio")}}}});
            return result.success(QVariantMap{{QStringLiteral("senders"), list}});
        }
        if (call.method == u"removeTrack") {
            const QString sender = arguments.value(QStringLiteral("senderId")).toString();
            senders[connection].removeAll(sender.mid(QStringLiteral("sender-").size()));
            return result.success(QVariantMap{{QStringLiteral("result"), true}});
        }
        if (call.method == u"setVolume" &&
            volumeFailures.contains(arguments.value(QStringLiteral("trackId")).toString()))
            return result.error(QStringLiteral("setVolumeFailed"), QStringLiteral("Error "));
        result.success();
    }

    QList<std::pair<MethodCall, MethodResult>> _held;
    int _streams = 0;
    int _connections = 0;
};

// A mesh call over the program whose peers' connections the program made
// ("pc-1", ... in the order the peers were dialled).
struct CallAudioCall {
    CallAudioCall(CallAudioProgram &program, Clock &clock) : api(std::make_unique<HttpApi>(clock))
    {
        // No request should leave the process; one that does finds nobody.
        api->setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        call = std::make_unique<P2PCallEngine>(*api, program.messenger(), QStringLiteral("/calls"), clock);
    }

    void begin(bool muted = false, JsonMap settings = JsonMap())
    {
        JsonMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("call"));
        test::await(call->begin(record, JsonMap(), muted, settings, QStringLiteral("1001"), false));
    }

    void dial(const QStringList &peers)
    {
        for (const QString &peer : peers)
            test::await(call->joined({peer}));
    }

    std::unique_ptr<HttpApi> api;
    std::unique_ptr<P2PCallEngine> call;
};

} // namespace plimor::test
