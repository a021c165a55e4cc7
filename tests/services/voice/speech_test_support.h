#pragma once

// The media program as a mesh call's speech pass sees it: a made-up
// microphone, connections whose offers fail (the call keeps its peers, and
// no request reaches the service), far-end tracks delivered on each
// connection's event stream, and statistics the test answers per track
// (and per connection, for a quality sample), at once or when it lets them
// go.

#include "call_program.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace plimor::test {

class SpeechProgram : public CallProgram {
public:
    // Answers the statistics requests held so far.
    void releaseStats()
    {
        const QList<std::pair<QString, MethodResult>> held = std::exchange(_held, {});
        for (const auto &[track, result] : held)
            answerStats(track, result);
    }
    qsizetype heldStats() const { return _held.size(); }

    // Answers the whole connections' statistics held so far.
    void releaseSamples()
    {
        const QList<MethodResult> held = std::exchange(_heldSamples, {});
        for (MethodResult result : held)
            result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
    }
    qsizetype heldSamples() const { return _heldSamples.size(); }

    // "connection/track" of every track's statistics request, in order.
    QStringList statsAsked;
    // Track id to the reports its statistics give.
    QHash<QString, QVariantList> reports;
    QSet<QString> failingTracks;
    bool holdStats = false;
    bool holdSamples = false;

protected:
    bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result) override
    {
        if (call.method == u"createOffer") {
            result.error(QStringLiteral("createOfferFailed"), QStringLiteral("Error "));
            return true;
        }
        // A program with the gain stage: a call may start at any gain.
        if (call.method == u"plimorMicrophoneGainCapabilities") {
            result.success(QVariantMap{{QStringLiteral("supported"), true}});
            return true;
        }
        if (call.method == u"addTrack") {
            result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender")}});
            return true;
        }
        if (call.method == u"getStats") {
            const QString asked = arguments.value(QStringLiteral("trackId")).toString();
            // A whole connection's statistics are the quality sample's, not
            // the speech pass's: none.
            if (asked.isEmpty()) {
                if (holdSamples)
                    _heldSamples.append(result);
                else
                    result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
                return true;
            }
            statsAsked.append(arguments.value(QStringLiteral("peerConnectionId")).toString() + u'/' + asked);
            if (holdStats)
                _held.append({asked, result});
            else
                answerStats(asked, result);
            return true;
        }
        return false;
    }

private:
    void answerStats(const QString &track, MethodResult result)
    {
        if (failingTracks.contains(track))
            return result.error(QStringLiteral("GetStatsFailed"), QStringLiteral("Error "));
        result.success(QVariantMap{{QStringLiteral("stats"), reports.value(track)}});
    }

    QList<std::pair<QString, MethodResult>> _held;
    QList<MethodResult> _heldSamples;
};

// A far end's voice at a level, and the microphone's.
inline QVariantList speechInbound(const QString &id, double level)
{
    return {statsReport(
        id, QStringLiteral("inbound-rtp"),
        QVariantMap{{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("audioLevel"), level}})};
}

inline QVariantList speechSource(const QString &id, double level)
{
    return {statsReport(
        id, QStringLiteral("media-source"),
        QVariantMap{{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("audioLevel"), level}})};
}

// A mesh call with its microphone open and peers whose connections the
// program made ("pc-1", ... in the order of `peers`).
struct SpeechCall : CallWorld {
    SpeechCall(SpeechProgram &program, Clock &clock) : CallWorld(program, clock, QStringLiteral("/voice/p2p")) {}

    // A call of a voice room of the service double, which the service can
    // move to the relay engine `sfu` gives.
    SpeechCall(SpeechProgram &program, Clock &clock, HttpApi &service, QString roomId, VoiceEngineProvider sfu)
        : room(std::move(roomId))
    {
        open(program, clock, service, QStringLiteral("/voice/p2p"), std::move(sfu));
    }

    bool begin(const QStringList &peers, bool muted = false, JsonMap settings = JsonMap())
    {
        JsonMap record;
        record.insert(QStringLiteral("id"), room);
        record.insert(QStringLiteral("channel_id"), room);
        beginAs(record, muted, settings);
        dial(peers, true);
        return call->peerIds().size() == peers.size();
    }

    QString room = QStringLiteral("room");
};

} // namespace plimor::test
