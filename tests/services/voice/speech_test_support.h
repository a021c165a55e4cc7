#pragma once

// The media program as a mesh call's speech pass sees it: a made-up
// microphone, connections whose offers fail (the call keeps its peers, and
// no request reaches the service), far-end tracks delivered on each
// connection's event stream, and statistics the test answers per track,
// at once or when it lets them go.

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

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace plimor::test {

class SpeechProgram {
public:
    SpeechProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    ~SpeechProgram()
    {
        for (const auto &[connection, sink] : sinks)
            EventChannel(engine.programMessenger(), eventsOf(connection)).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    // A far end's track arriving on a connection.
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

    // Answers the statistics requests held so far.
    void releaseStats()
    {
        const QList<std::pair<QString, MethodResult>> held = std::exchange(_held, {});
        for (const auto &[track, result] : held)
            reply(track, result);
    }
    qsizetype heldStats() const { return _held.size(); }

    HostEngine engine;
    // Connection id to its event sink, once the call listens.
    std::map<QString, std::optional<EventSink>> sinks;
    // "connection/track" of every track's statistics request, in order.
    QStringList statsAsked;
    // Track id to the reports its statistics give.
    QHash<QString, QVariantList> reports;
    QSet<QString> failingTracks;
    bool holdStats = false;

private:
    static QString eventsOf(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }

    void reply(const QString &track, MethodResult result)
    {
        if (failingTracks.contains(track))
            return result.error(QStringLiteral("GetStatsFailed"), QStringLiteral("Error "));
        result.success(QVariantMap{{QStringLiteral("stats"), reports.value(track)}});
    }

    void answer(const MethodCall &call, MethodResult result)
    {
        const QVariantMap arguments = call.arguments.toMap();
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
            const QString connection = QStringLiteral("pc-%1").arg(++_connections);
            EventChannel(engine.programMessenger(), eventsOf(connection))
                .setStreamHandler(StreamHandler::keepingSinkIn(sinks[connection]));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), connection}});
        }
        if (call.method == u"createOffer" || call.method == u"createDataChannel")
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        // A program with the gain stage: a call may start at any gain.
        if (call.method == u"plimorMicrophoneGainCapabilities")
            return result.success(QVariantMap{{QStringLiteral("supported"), true}});
        if (call.method == u"addTrack")
            return result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender")}});
        if (call.method == u"getStats") {
            const QString track = arguments.value(QStringLiteral("trackId")).toString();
            // A whole connection's statistics are the quality sample's, not
            // the speech pass's: none.
            if (track.isEmpty())
                return result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
            statsAsked.append(arguments.value(QStringLiteral("peerConnectionId")).toString() + u'/' + track);
            if (holdStats)
                return _held.append({track, result});
            return reply(track, result);
        }
        result.success();
    }

    QList<std::pair<QString, MethodResult>> _held;
    int _streams = 0;
    int _connections = 0;
};

// A report as the plugin gives it.
inline QVariantMap speechStatsReport(const QString &id, const QString &type, const QVariantMap &values)
{
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("timestamp"), 0.0},
                       {QStringLiteral("values"), values}};
}

// A far end's voice at a level, and the microphone's.
inline QVariantList speechInbound(const QString &id, double level)
{
    return {speechStatsReport(
        id, QStringLiteral("inbound-rtp"),
        QVariantMap{{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("audioLevel"), level}})};
}

inline QVariantList speechSource(const QString &id, double level)
{
    return {speechStatsReport(
        id, QStringLiteral("media-source"),
        QVariantMap{{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("audioLevel"), level}})};
}

// A mesh call with its microphone open and peers whose connections the
// program made ("pc-1", ... in the order of `peers`).
struct SpeechCall {
    SpeechCall(SpeechProgram &program, Clock &clock) : ownApi(std::make_unique<HttpApi>(clock)), api(ownApi.get())
    {
        // No request should leave the process; one that does finds nobody.
        api->setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        call = std::make_unique<P2PCallEngine>(*api, program.messenger(), QStringLiteral("/voice/p2p"), clock);
    }

    // A call of a voice room of the service double, which the service can
    // move to the relay engine `sfu` gives.
    SpeechCall(SpeechProgram &program, Clock &clock, HttpApi &service, QString roomId, VoiceEngineProvider sfu)
        : api(&service),
          call(std::make_unique<P2PCallEngine>(service, program.messenger(), QStringLiteral("/voice/p2p"), clock,
                                               std::move(sfu))),
          room(std::move(roomId))
    {}

    bool begin(const QStringList &peers, bool muted = false, JsonMap settings = JsonMap())
    {
        JsonMap record;
        record.insert(QStringLiteral("id"), room);
        record.insert(QStringLiteral("channel_id"), room);
        test::await(call->begin(record, JsonMap(), muted, settings, QStringLiteral("1001"), false));
        // Each dial stops at its offer, which the program refuses.
        for (const QString &peer : peers) {
            try {
                test::await(call->joined({peer}));
            } catch (...) {}
        }
        return call->peerIds().size() == peers.size();
    }

    std::unique_ptr<HttpApi> ownApi;
    HttpApi *api = nullptr;
    std::unique_ptr<P2PCallEngine> call;
    QString room = QStringLiteral("room");
};

} // namespace plimor::test
