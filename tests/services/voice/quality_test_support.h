#pragma once

// The media program as a mesh call's quality sample sees it: a made-up
// microphone, connections whose offers fail (the call keeps its peers and
// sends no signal), each connection's statistics and senders as the test
// sets them, and every parameter change recorded. The call's REST requests
// go to the service double, where "stats" and "escalate" answer as seeded.

#include "core/async/clock.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/p2p_call_engine.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/service_fixture.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace plimor::test {

// A report as the plugin gives it.
inline QVariantMap qualityReport(const QString &id, const QString &type, const QVariantMap &values)
{
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("timestamp"), 0.0},
                       {QStringLiteral("values"), values}};
}

// The selected pair of a connection between candidates of these types, as
// its transport names it; its round trip in seconds.
inline QVariantList qualityPair(const QString &localType, const QString &remoteType, double rttSeconds,
                                std::optional<double> available = std::nullopt)
{
    QVariantMap pair{{QStringLiteral("state"), QStringLiteral("succeeded")},
                     {QStringLiteral("localCandidateId"), QStringLiteral("local")},
                     {QStringLiteral("remoteCandidateId"), QStringLiteral("remote")},
                     {QStringLiteral("currentRoundTripTime"), rttSeconds}};
    if (available)
        pair.insert(QStringLiteral("availableOutgoingBitrate"), *available);
    return {qualityReport(QStringLiteral("transport"), QStringLiteral("transport"),
                          {{QStringLiteral("selectedCandidatePairId"), QStringLiteral("pair")}}),
            qualityReport(QStringLiteral("pair"), QStringLiteral("candidate-pair"), pair),
            qualityReport(QStringLiteral("local"), QStringLiteral("local-candidate"),
                          {{QStringLiteral("candidateType"), localType}}),
            qualityReport(QStringLiteral("remote"), QStringLiteral("remote-candidate"),
                          {{QStringLiteral("candidateType"), remoteType}})};
}

// A sender as "getSenders" lists it.
inline QVariantMap qualitySender(const QString &senderId, const QString &trackId, const QString &kind,
                                 const QVariantList &encodings = {})
{
    return QVariantMap{
        {QStringLiteral("senderId"), senderId},
        {QStringLiteral("track"), QVariantMap{{QStringLiteral("id"), trackId}, {QStringLiteral("kind"), kind}}},
        {QStringLiteral("rtpParameters"), QVariantMap{{QStringLiteral("encodings"), encodings}}}};
}

class QualityProgram {
public:
    struct ParameterChange {
        QString connection;
        QString senderId;
        QVariantMap parameters;
    };

    QualityProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    ~QualityProgram()
    {
        for (const auto &[connection, sink] : _sinks)
            EventChannel(engine.programMessenger(), eventsOf(connection)).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    // The parameter changes of one sender, in order.
    QList<QVariantMap> changesOf(const QString &connection, const QString &senderId) const
    {
        QList<QVariantMap> found;
        for (const ParameterChange &change : changes)
            if (change.connection == connection && change.senderId == senderId)
                found.append(change.parameters);
        return found;
    }

    // Answers the statistics requests held so far.
    void releaseStats()
    {
        const QList<std::pair<QString, MethodResult>> held = std::exchange(_held, {});
        for (const auto &[connection, result] : held)
            result.success(QVariantMap{{QStringLiteral("stats"), reports.value(connection)}});
    }
    qsizetype heldStats() const { return _held.size(); }

    HostEngine engine;
    bool holdStats = false;
    // Connection id to the reports of its whole-connection statistics.
    QHash<QString, QVariantList> reports;
    // Connection id to its senders.
    QHash<QString, QVariantList> senders;
    // Sender ids whose parameter changes fail.
    QSet<QString> failingSenders;
    QList<ParameterChange> changes;
    // Connection ids whose statistics were asked, in order.
    QStringList statsAsked;

private:
    static QString eventsOf(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }

    void answer(const MethodCall &call, MethodResult result)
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
            const QString made = QStringLiteral("pc-%1").arg(_sinks.size() + 1);
            EventChannel(engine.programMessenger(), eventsOf(made))
                .setStreamHandler(StreamHandler::keepingSinkIn(_sinks[made]));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), made}});
        }
        if (call.method == u"createOffer" || call.method == u"createDataChannel")
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        if (call.method == u"addTrack")
            return result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender")}});
        if (call.method == u"getStats") {
            // Track statistics are the speech pass's: none here.
            if (arguments.contains(QStringLiteral("trackId")))
                return result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
            statsAsked.append(connection);
            if (holdStats)
                return _held.append({connection, result});
            return result.success(QVariantMap{{QStringLiteral("stats"), reports.value(connection)}});
        }
        if (call.method == u"getSenders")
            return result.success(QVariantMap{{QStringLiteral("senders"), senders.value(connection)}});
        if (call.method == u"rtpSenderSetParameters") {
            const QString senderId = arguments.value(QStringLiteral("rtpSenderId")).toString();
            if (failingSenders.contains(senderId))
                return result.error(QStringLiteral("rtpSenderSetParametersFailed"), QStringLiteral("Error "));
            changes.append({connection, senderId, arguments.value(QStringLiteral("parameters")).toMap()});
            return result.success(QVariantMap{{QStringLiteral("result"), true}});
        }
        result.success();
    }

    std::map<QString, std::optional<EventSink>> _sinks;
    QList<std::pair<QString, MethodResult>> _held;
    int _streams = 0;
};

// A mesh call over the quality program and the service double, its timers
// far out so that the test alone decides when it samples. Peers are "1002",
// "1003", ... on "pc-1", "pc-2", ... in the order given.
struct QualityCall {
    static constexpr Milliseconds never{24 * 3600 * 1000};

    explicit QualityCall(QString apiPrefix = QStringLiteral("/voice/p2p")) : prefix(std::move(apiPrefix))
    {
        started = service.start();
        if (!started)
            return;
        call = std::make_unique<P2PCallEngine>(service.api(), program.messenger(), prefix, service.clock());
        P2PCallEngine::Delays delays;
        delays.heartbeat = never;
        delays.watchdog = never;
        delays.restartEscalation = never;
        delays.sfuRetry = never;
        delays.speech = never;
        delays.sample = never;
        delays.previews = never;
        call->setDelays(delays);
        service.service().seed("POST", path(QStringLiteral("stats")), FakeReply::noContent());
    }

    ~QualityCall()
    {
        program.holdStats = false;
        program.releaseStats();
        if (call && call->active())
            test::await(call->close());
        call.reset();
        service.stop();
    }

    QString path(const QString &name) const { return prefix + QStringLiteral("/room/") + name; }

    bool begin(const QStringList &peers, JsonMap limits = JsonMap())
    {
        if (!started)
            return false;
        JsonMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("room"));
        record.insert(QStringLiteral("limits"), limits);
        test::await(call->begin(record, JsonMap(), false, JsonMap(), QStringLiteral("1001"), false));
        // Each dial stops at its offer, which the program refuses.
        for (const QString &peer : peers) {
            try {
                test::await(call->joined({peer}));
            } catch (...) {}
        }
        return call->peerIds().size() == peers.size();
    }

    // Moves the call's clock on and takes one sample.
    void sampleAfter(Milliseconds step)
    {
        service.clock().advance(step);
        test::await(call->sample());
    }

    QualityProgram program;
    ServiceFixture service;
    QString prefix;
    bool started = false;
    std::unique_ptr<P2PCallEngine> call;
};

} // namespace plimor::test
