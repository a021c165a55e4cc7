#pragma once

// The media program as a mesh call's quality sample sees it: a made-up
// microphone, connections whose offers fail (the call keeps its peers and
// sends no signal), each connection's statistics and senders as the test
// sets them, and every parameter change recorded. The call's REST requests
// go to the service double, where "stats" and "escalate" answer as seeded.

#include "call_program.h"
#include "support/service_fixture.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

namespace plimor::test {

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
    return {statsReport(QStringLiteral("transport"), QStringLiteral("transport"),
                        {{QStringLiteral("selectedCandidatePairId"), QStringLiteral("pair")}}),
            statsReport(QStringLiteral("pair"), QStringLiteral("candidate-pair"), pair),
            statsReport(QStringLiteral("local"), QStringLiteral("local-candidate"),
                        {{QStringLiteral("candidateType"), localType}}),
            statsReport(QStringLiteral("remote"), QStringLiteral("remote-candidate"),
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

class QualityProgram : public CallProgram {
public:
    struct ParameterChange {
        QString connection;
        QString senderId;
        QVariantMap parameters;
    };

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

    bool holdStats = false;
    // Connection id to the reports of its whole-connection statistics.
    QHash<QString, QVariantList> reports;
    // Connection id to the senders "getSenders" lists.
    QHash<QString, QVariantList> listedSenders;
    // Sender ids whose parameter changes fail.
    QSet<QString> failingSenders;
    QList<ParameterChange> changes;
    // Connection ids whose statistics were asked, in order.
    QStringList statsAsked;

protected:
    bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result) override
    {
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (call.method == u"createOffer") {
            result.error(QStringLiteral("createOfferFailed"), QStringLiteral("Error "));
            return true;
        }
        if (call.method == u"addTrack") {
            result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender")}});
            return true;
        }
        if (call.method == u"getStats") {
            // Track statistics are the speech pass's: none here.
            if (arguments.contains(QStringLiteral("trackId"))) {
                result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
                return true;
            }
            statsAsked.append(connection);
            if (holdStats)
                _held.append({connection, result});
            else
                result.success(QVariantMap{{QStringLiteral("stats"), reports.value(connection)}});
            return true;
        }
        if (call.method == u"getSenders") {
            result.success(QVariantMap{{QStringLiteral("senders"), listedSenders.value(connection)}});
            return true;
        }
        if (call.method == u"rtpSenderSetParameters") {
            const QString senderId = arguments.value(QStringLiteral("rtpSenderId")).toString();
            if (failingSenders.contains(senderId)) {
                result.error(QStringLiteral("rtpSenderSetParametersFailed"), QStringLiteral("Error "));
            } else {
                changes.append({connection, senderId, arguments.value(QStringLiteral("parameters")).toMap()});
                result.success(QVariantMap{{QStringLiteral("result"), true}});
            }
            return true;
        }
        return false;
    }

private:
    QList<std::pair<QString, MethodResult>> _held;
};

// A mesh call over the quality program and the service double, its timers
// far out so that the test alone decides when it samples. Peers are "1002",
// "1003", ... on "pc-1", "pc-2", ... in the order given.
struct QualityCall : CallWorld {
    explicit QualityCall(QString apiPrefix = QStringLiteral("/voice/p2p")) : prefix(std::move(apiPrefix))
    {
        started = service.start();
        if (!started)
            return;
        open(program, service.clock(), service.api(), prefix);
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

    ~QualityCall() override
    {
        program.holdStats = false;
        program.releaseStats();
        end();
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
        beginAs(record);
        dial(peers, true);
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
};

} // namespace plimor::test
