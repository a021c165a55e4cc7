// A mesh call's quality sample over a fake media program: each peer's link
// gets its quality word from round trip, loss and one-way silence, its
// senders are tuned, a voice room that stays bad asks once for the relay
// server, and the heartbeat's report posts one body per identified pair
// with byte totals that survive counter restarts.

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "quality_test_support.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The loops below that count seconds in twos rely on this step being two seconds long; change one
// and the other has to follow.
const Milliseconds qualityStep{2000};

// The packet and byte numbers are running totals, as in a real inbound-rtp report, not amounts per
// step. A test that wants growth has to raise them itself from one sample to the next.
QVariantMap qualityInbound(const QString &id, qint64 received, qint64 lost, qint64 bytes = 0)
{
    return statsReport(id, u"inbound-rtp"_s,
                       {{u"kind"_s, u"audio"_s},
                        {u"packetsReceived"_s, received},
                        {u"packetsLost"_s, lost},
                        {u"bytesReceived"_s, bytes}});
}

QVariantMap qualityOutbound(const QString &id, qint64 bytes)
{
    return statsReport(id, u"outbound-rtp"_s, {{u"kind"_s, u"audio"_s}, {u"bytesSent"_s, bytes}});
}

// The far end's own count of what it sent. Set against packetsReceived of an inbound report, it
// tells a peer that has gone quiet from one whose packets get lost on the way. The id is fixed, so
// a connection's list should hold one such report at most.
QVariantMap qualityRemoteSent(qint64 packets)
{
    return statsReport(u"remote-out"_s, u"remote-outbound-rtp"_s, {{u"packetsSent"_s, packets}});
}

// Keeps the order of the requests, so the tests can tell by index which peer's body was posted
// first.
QList<JsonMap> qualityBodies(const QList<FakeRequest> &requests)
{
    QList<JsonMap> bodies;
    for (const FakeRequest &request : requests)
        bodies.append(decodeJson(request.body).toMap());
    return bodies;
}

} // namespace

class CallQualityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on both sides of each limit. Loss is lost / (lost + received): 8 of 100 is 8 %
    // and still medium, 801 of 10000 is 8.01 % and bad, 19 of 1000 is 1.9 % and good, 2 of 100 is
    // 2 % and medium. So 400 ms and 8 % still belong to medium, while 150 ms and 2 % no longer
    // belong to good. The worse of the two measures decides the word.
    void eachLinkGetsItsQualityWord_data()
    {
        QTest::addColumn<double>("rtt");
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("received");
        QTest::addColumn<QString>("word");
        QTest::newRow("400 ms and 8 %") << 0.4 << 8 << 92 << u"medium"_s;
        QTest::newRow("400.1 ms") << 0.4001 << 0 << 100 << u"bad"_s;
        QTest::newRow("8.01 %") << 0.01 << 801 << 9199 << u"bad"_s;
        QTest::newRow("149.9 ms and 1.9 %") << 0.1499 << 19 << 981 << u"good"_s;
        QTest::newRow("150 ms") << 0.15 << 0 << 100 << u"medium"_s;
        QTest::newRow("2 %") << 0.01 << 2 << 98 << u"medium"_s;
    }

    // A single sample has to be enough for a word: with no earlier counters to compare against,
    // the loss is taken from the totals as they stand.
    void eachLinkGetsItsQualityWord()
    {
        QFETCH(double, rtt);
        QFETCH(int, lost);
        QFETCH(int, received);
        QFETCH(QString, word);
        QualityCall quality;
        // Connections are numbered in the order of the peers given here, so 1002 is behind pc-1,
        // and in later tests 1003 is behind pc-2 and 1004 behind pc-3.
        QVERIFY(quality.begin({u"1002"_s}));
        quality.program.reports.insert(u"pc-1"_s, qualityPair(u"host"_s, u"srflx"_s, rtt) +
                                                      QVariantList{qualityInbound(u"in"_s, received, lost)});
        test::await(quality.call->sample());
        const JsonMap record = quality.call->peer(u"1002"_s)->lastStats;
        QCOMPARE(string(record[u"quality"]), word);
        // With one peer, the call's overall word is that peer's word.
        QCOMPARE(quality.call->quality(), word);
        QCOMPARE(quality.call->pathLabel(), u"p2p"_s);
        // The report gives the round trip in seconds and the record in milliseconds, so 0.4
        // becomes 400.
        QVERIFY(qFuzzyCompare(record[u"rtt_ms"].toNumber(), rtt * 1000));
        // qFuzzyCompare cannot compare against zero, which is the expected loss in two of the
        // rows; adding 1 to both sides avoids that.
        QVERIFY(qFuzzyCompare(1 + record[u"packet_loss"].toNumber(), 1 + double(lost) / (lost + received)));
    }

    // Each word stands for one of the four samples, in order.
    void silenceWhileTheFarEndSendsIsBad_data()
    {
        QTest::addColumn<bool>("farEndSends");
        QTest::addColumn<QString>("words");
        QTest::newRow("far end keeps sending") << true << u"good good bad bad"_s;
        QTest::newRow("far end silent too") << false << u"good good good good"_s;
    }

    // In the first row the far end's count goes 100, 200, 300, 400 while the received count stays
    // at 100. The second sample sees one silent step and still says good; the third sees two in a
    // row and says bad. In the second row neither count moves, which is a quiet peer and not a
    // broken link. No candidate pair is reported, so the round trip plays no part.
    void silenceWhileTheFarEndSendsIsBad()
    {
        QFETCH(bool, farEndSends);
        QFETCH(QString, words);
        QualityCall quality;
        QVERIFY(quality.begin({u"1002"_s}));
        QStringList seen;
        for (int step = 0; step < 4; ++step) {
            // Something arrived before the first sample, nothing since.
            quality.program.reports.insert(
                u"pc-1"_s, {qualityInbound(u"in"_s, 100, 0), qualityRemoteSent(farEndSends ? 100 * (step + 1) : 100)});
            // The first sample is taken without a wait, as it only sets the counters that the
            // later ones are compared with.
            quality.sampleAfter(step == 0 ? Milliseconds(0) : qualityStep);
            seen.append(string(quality.call->peer(u"1002"_s)->lastStats[u"quality"]));
        }
        // The words are compared as one string, so a failure shows the whole course of the four
        // samples.
        QCOMPARE(seen.join(u' '), words);
    }

    // Three peers cover the three cases: one through a relay, one direct, and one whose path is
    // not known yet. The record and the posted bodies are both checked, as they must have the same
    // shape.
    void aRecordSaysWhichPathThePeerTakes()
    {
        QualityCall quality(u"/calls"_s);
        QVERIFY(quality.begin({u"1002"_s, u"1003"_s, u"1004"_s}));
        // A relay candidate on one side of the pair is enough to make the path turn.
        quality.program.reports.insert(
            u"pc-1"_s, qualityPair(u"host"_s, u"relay"_s, 0.08) +
                           QVariantList{qualityInbound(u"in"_s, 100, 0, 4000), qualityOutbound(u"out"_s, 6000)});
        quality.program.reports.insert(u"pc-2"_s, qualityPair(u"host"_s, u"host"_s, 0.02));
        // The third peer's connection never named a pair.
        quality.program.reports.insert(u"pc-3"_s, {qualityInbound(u"in"_s, 50, 0)});
        test::await(quality.call->sample());
        // One relayed peer decides the label of the whole call, even though 1003 is connected
        // directly.
        QCOMPARE(quality.call->pathLabel(), u"turn"_s);

        const JsonMap record = quality.call->peer(u"1002"_s)->lastStats;
        // This list is compared with the record's keys as a list, so their order counts as well as
        // their names. The same list is used again for the posted body.
        const QStringList keys{
            u"peer_id"_s,          u"path"_s,   u"bytes_sent"_s,  u"bytes_received"_s, u"local_candidate"_s,
            u"remote_candidate"_s, u"rtt_ms"_s, u"packet_loss"_s, u"quality"_s};
        QCOMPARE(record.keys(), keys);
        QCOMPARE(string(record[u"peer_id"]), u"1002"_s);
        QCOMPARE(string(record[u"path"]), u"turn"_s);
        QCOMPARE(record[u"bytes_sent"].toInteger(), 6000);
        QCOMPARE(record[u"bytes_received"].toInteger(), 4000);
        QCOMPARE(string(record[u"local_candidate"]), u"host"_s);
        QCOMPARE(string(record[u"remote_candidate"]), u"relay"_s);
        // A peer without a pair still gets a record, but its path and candidates read as null.
        QVERIFY(quality.call->peer(u"1004"_s)->lastStats[u"path"].isNull());
        QVERIFY(quality.call->peer(u"1004"_s)->lastStats[u"local_candidate"].isNull());

        test::await(quality.call->report());
        const QList<JsonMap> bodies =
            qualityBodies(quality.service.service().requestsTo("POST", quality.path(u"stats"_s)));
        // Three peers but two bodies: 1004 is left out because its pair is unknown, and the other
        // two are posted in the order of the peers.
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(bodies[0].keys(), keys);
        QCOMPARE(string(bodies[0][u"peer_id"]), u"1002"_s);
        QCOMPARE(string(bodies[1][u"peer_id"]), u"1003"_s);
        QCOMPARE(string(bodies[1][u"path"]), u"p2p"_s);

        // Once its pair is known, the third peer reports too.
        quality.program.reports.insert(u"pc-3"_s, qualityPair(u"relay"_s, u"host"_s, 0.02));
        // The new pair has to be sampled before the report can count the third peer as identified.
        quality.sampleAfter(qualityStep);
        // Drops the two earlier posts, so that the 3 below counts the second report alone.
        quality.service.service().clearRequests();
        test::await(quality.call->report());
        QCOMPARE(quality.service.service().count("POST", quality.path(u"stats"_s)), 3);
    }

    // An empty call must not pass for a good one: with no link to judge the word is unknown, the
    // label says connecting, and the report has nothing to post.
    void withoutPeersTheCallIsStillConnecting()
    {
        QualityCall quality;
        QVERIFY(quality.begin({}));
        test::await(quality.call->sample());
        QCOMPARE(quality.call->quality(), u"unknown"_s);
        QCOMPARE(quality.call->pathLabel(), u"connecting"_s);
        test::await(quality.call->report());
        QCOMPARE(quality.service.service().count("POST", quality.path(u"stats"_s)), 0);
    }

    void anEndedCallReportsNothing()
    {
        QualityCall quality;
        QVERIFY(quality.begin({u"1002"_s}));
        quality.program.reports.insert(u"pc-1"_s, qualityPair(u"host"_s, u"host"_s, 0.02));
        // The sample gives the peer a known pair; without one the peer would have no body to post,
        // and the count below would prove nothing.
        test::await(quality.call->sample());
        test::await(quality.call->close());
        // The close posted the peer's last body once.
        QCOMPARE(quality.service.service().count("POST", quality.path(u"stats"_s)), 1);
        // Both calls come after the close and must leave the count at 1. They must also complete
        // normally, since a late timer tick may still reach a call that has ended.
        test::await(quality.call->report());
        test::await(quality.call->sample());
        QCOMPARE(quality.service.service().count("POST", quality.path(u"stats"_s)), 1);
    }

    // A counter lower than the one before is taken as a fresh start, and its whole value is added.
    // 5000 then 2000 gives 5000 + 2000 = 7000; a further 2500 adds only the 500 of growth, giving
    // 7500. Counters that only grow end at their last value, here 4000.
    void byteTotalsSurviveCounterRestarts_data()
    {
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<qint64>("total");
        QTest::newRow("growing") << QList<int>{1000, 2500, 4000} << qint64(4000);
        QTest::newRow("restarted sender") << QList<int>{5000, 2000} << qint64(7000);
        QTest::newRow("restarted, then growing") << QList<int>{5000, 2000, 2500} << qint64(7500);
    }

    // Received bytes run at half the sent ones, which checks that both directions keep their own
    // totals. For the last row they go 2500, 1000, 1250 and add up to 2500 + 1000 + 250 = 3750,
    // half of 7500. The counters are even, so halving loses nothing.
    void byteTotalsSurviveCounterRestarts()
    {
        QFETCH(QList<int>, counters);
        QFETCH(qint64, total);
        QualityCall quality(u"/calls"_s);
        QVERIFY(quality.begin({u"1002"_s}));
        // as_const keeps the range loop from detaching the list, which is not const itself.
        for (int bytes : std::as_const(counters)) {
            quality.program.reports.insert(u"pc-1"_s, qualityPair(u"host"_s, u"host"_s, 0.02) +
                                                          QVariantList{qualityOutbound(u"out"_s, bytes),
                                                                       qualityInbound(u"in"_s, 10, 0, bytes / 2)});
            quality.sampleAfter(qualityStep);
        }
        const JsonMap record = quality.call->peer(u"1002"_s)->lastStats;
        QCOMPARE(record[u"bytes_sent"].toInteger(), total);
        QCOMPARE(record[u"bytes_received"].toInteger(), total / 2);
    }

    // The first peer reaches 9000 in steps of 1000, 1200, 900 and 5900, the second in one jump
    // from 0. Both totals must come out as 9000, whatever the size of the steps in which the
    // growth was seen.
    void byteTotalsDoNotDependOnHowOftenTheyAreRead()
    {
        // Two peers whose counters grow alike; the call reads only the
        // first in between.
        QualityCall quality(u"/calls"_s);
        QVERIFY(quality.begin({u"1002"_s, u"1003"_s}));
        // Replaces the connection's whole report list, so each call leaves just one outbound
        // counter for the next sample to read.
        const auto counters = [&](const QString &connection, qint64 bytes) {
            quality.program.reports.insert(connection, qualityPair(u"host"_s, u"host"_s, 0.02) +
                                                           QVariantList{qualityOutbound(u"out"_s, bytes)});
        };
        counters(u"pc-1"_s, 0);
        counters(u"pc-2"_s, 0);
        test::await(quality.call->sample());
        for (qint64 bytes : {1000, 2200, 3100, 9000}) {
            counters(u"pc-1"_s, bytes);
            quality.sampleAfter(qualityStep);
        }
        counters(u"pc-2"_s, 9000);
        // The first peer's counter has not moved since the last sample, so this one must add
        // nothing to its total, while the second peer gains all 9000.
        quality.sampleAfter(qualityStep);
        QCOMPARE(quality.call->peer(u"1002"_s)->lastStats[u"bytes_sent"].toInteger(), 9000);
        QCOMPARE(quality.call->peer(u"1003"_s)->lastStats[u"bytes_sent"].toInteger(), 9000);
    }

    // Eight seconds of bad samples are too few and twelve are enough; the 30-second rows show that
    // a run going on well past that point still asks only once. Silence turns the word bad but
    // does not count towards the request, and a call under /calls does not ask however bad it
    // gets.
    void aBadVoiceRoomAsksOnceForTheRelayServer_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("bad");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("escalations");
        QTest::newRow("8 s of long round trips") << u"/voice/p2p"_s << u"rtt"_s << 8 << 0;
        QTest::newRow("12 s of long round trips") << u"/voice/p2p"_s << u"rtt"_s << 12 << 1;
        QTest::newRow("30 s of long round trips") << u"/voice/p2p"_s << u"rtt"_s << 30 << 1;
        QTest::newRow("30 s of loss") << u"/voice/p2p"_s << u"loss"_s << 30 << 1;
        QTest::newRow("30 s of silence alone") << u"/voice/p2p"_s << u"silence"_s << 30 << 0;
        QTest::newRow("a private call never") << u"/calls"_s << u"rtt"_s << 30 << 0;
    }

    // Each row makes the link bad in one way only, so the request can be traced to that cause. The
    // word is checked at each step as well, which shows that a row expecting no request did have
    // bad samples.
    void aBadVoiceRoomAsksOnceForTheRelayServer()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, bad);
        QFETCH(int, seconds);
        QFETCH(int, escalations);
        QualityCall quality(prefix);
        // The service holds its answer: the escalation stays under way
        // while the bad samples go on.
        quality.service.service().seed("POST", quality.path(u"escalate"_s), FakeReply::json(JsonMap()).held());
        QVERIFY(quality.begin({u"1002"_s}));
        // Both ends are included: 12 seconds means seven samples, at 0, 2 and so on up to 12, with
        // the bad run lasting twelve seconds from the first to the last.
        for (int at = 0; at <= seconds; at += 2) {
            const int step = at / 2;
            // 500 ms is above the 400 ms limit and 20 ms is well inside good, so the round trip is
            // bad in the rtt rows alone.
            QVariantList reports = qualityPair(u"host"_s, u"host"_s, bad == u"rtt" ? 0.5 : 0.02);
            // As many packets are lost as arrive, so the loss is 50 % from step 1 on. At step 0
            // both counts are zero, which gives no loss.
            if (bad == u"loss")
                reports.append(qualityInbound(u"in"_s, 10 * step, 10 * step));
            else
                reports.append(qualityInbound(u"in"_s, 100, 0));
            // Outside the silence row the far end's count stays at 100. The received count stands
            // still in the rtt rows too, and a growing count here would add silence to them.
            reports.append(qualityRemoteSent(bad == u"silence" ? 100 * (step + 1) : 100));
            quality.program.reports.insert(u"pc-1"_s, reports);
            quality.sampleAfter(at == 0 ? Milliseconds(0) : qualityStep);
            // Loss shows from the second sample, silence from the third.
            const bool good = (bad == u"loss" && step < 1) || (bad == u"silence" && step < 2);
            QCOMPARE(string(quality.call->peer(u"1002"_s)->lastStats[u"quality"]), good ? u"good"_s : u"bad"_s);
        }
        const QString escalate = quality.path(u"escalate"_s);
        // Waits only where a request is expected; the rows with none rely on the pause below to
        // let a wrong one show up.
        if (escalations > 0)
            QVERIFY(spinUntil([&] { return quality.service.service().count("POST", escalate) >= escalations; }));
        // Time for a second request to show, were one sent.
        QTest::qWait(100);
        QCOMPARE(quality.service.service().count("POST", escalate), escalations);
    }

    // The samples at 0 to 10 seconds leave the bad run just short of the request, so the sample
    // taken by the close is the one that would set it off. The close must judge and post that
    // sample without asking for a server the call no longer needs.
    void aClosingRoomDoesNotAskForTheRelayServer()
    {
        QualityCall quality;
        quality.service.service().seed("POST", quality.path(u"escalate"_s), FakeReply::json(JsonMap()));
        QVERIFY(quality.begin({u"1002"_s}));
        quality.program.reports.insert(u"pc-1"_s, qualityPair(u"host"_s, u"host"_s, 0.5));
        for (int at = 0; at <= 10; at += 2)
            quality.sampleAfter(at == 0 ? Milliseconds(0) : qualityStep);
        // The close's last sample is the twelfth second of the bad run.
        quality.service.clock().advance(qualityStep);
        test::await(quality.call->close());
        QTest::qWait(100);
        QCOMPARE(quality.service.service().count("POST", quality.path(u"escalate"_s)), 0);
        // That last sample found the link bad all the same.
        const QList<JsonMap> bodies =
            qualityBodies(quality.service.service().requestsTo("POST", quality.path(u"stats"_s)));
        // The one body comes from the close, as no report was asked for before it.
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(string(bodies.first()[u"quality"]), u"bad"_s);
    }

    // Three peers show different sides of tuning: the first the computed rates, the second that
    // matching settings are not sent again, the third that one refusal stays with its sender.
    void eachSampleTunesThePeersSenders()
    {
        QualityCall quality;
        JsonMap limits;
        limits.insert(u"max_bitrate"_s, 1200000);
        // This lies below the 32 000 checked for the microphone further down, so the low value
        // must not pull the voice rate down with it.
        limits.insert(u"audio_bitrate"_s, 16000);
        QVERIFY(quality.begin({u"1002"_s, u"1003"_s, u"1004"_s}, limits));
        // Round trips of 200 ms: every peer drops to level 1.
        quality.program.reports.insert(u"pc-1"_s, qualityPair(u"host"_s, u"host"_s, 0.2, 1000000.0));
        quality.program.reports.insert(u"pc-2"_s, qualityPair(u"host"_s, u"host"_s, 0.2));
        quality.program.reports.insert(u"pc-3"_s, qualityPair(u"host"_s, u"host"_s, 0.2));
        quality.program.listedSenders.insert(u"pc-1"_s, {qualitySender(u"a-1"_s, u"microphone-1"_s, u"audio"_s),
                                                         qualitySender(u"v-1"_s, u"camera-1"_s, u"video"_s),
                                                         qualitySender(u"v-1b"_s, u"camera-2"_s, u"video"_s)});
        // Already at the voice rate: left alone.
        quality.program.listedSenders.insert(
            u"pc-2"_s, {qualitySender(u"a-2"_s, u"microphone-1"_s, u"audio"_s,
                                      {QVariantMap{{u"maxBitrate"_s, 32000}, {u"active"_s, true}}}),
                        qualitySender(u"v-2"_s, u"camera-1"_s, u"video"_s)});
        // A sender that refuses its parameters does not stop the next one.
        quality.program.listedSenders.insert(u"pc-3"_s, {qualitySender(u"v-3"_s, u"camera-1"_s, u"video"_s),
                                                         qualitySender(u"a-3"_s, u"microphone-1"_s, u"audio"_s)});
        quality.program.failingSenders.insert(u"v-3"_s);
        // Has to be set before the sample. It also acts as a check, because Qt Test fails the
        // function if the expected message does not arrive.
        QTest::ignoreMessage(QtDebugMsg, "tune-error PlatformError");
        test::await(quality.call->sample());

        const QList<QVariantMap> microphone = quality.program.changesOf(u"pc-1"_s, u"a-1"_s);
        // One sample makes one change per sender; a second entry would mean the same settings were
        // applied twice.
        QCOMPARE(microphone.size(), 1);
        const QVariantMap voice = microphone.first().value(u"encodings"_s).toList().first().toMap();
        QCOMPARE(voice.value(u"maxBitrate"_s).toInt(), 32000);
        QCOMPARE(voice.value(u"active"_s), QVariant(true));

        // 1 200 000 among three peers, 45 % at level 1, under the cap of
        // 80 % of each video sender's half of the available rate.
        for (const QString &sender : {u"v-1"_s, u"v-1b"_s}) {
            const QList<QVariantMap> camera = quality.program.changesOf(u"pc-1"_s, sender);
            QCOMPARE(camera.size(), 1);
            QCOMPARE(camera.first().value(u"degradationPreference"_s).toString(), u"maintain-framerate"_s);
            const QVariantMap encoding = camera.first().value(u"encodings"_s).toList().first().toMap();
            // 1 200 000 / 3 = 400 000 for each peer, and 45 % of that is 180 000. The cap is 80 %
            // of 500 000, that is 400 000, so it does not bite, and both cameras get the full 180
            // 000.
            QCOMPARE(encoding.value(u"maxBitrate"_s).toInt(), 180000);
            // A factor of 2 halves both width and height, leaving a quarter of the pixels for the
            // lower rate.
            QCOMPARE(encoding.value(u"scaleResolutionDownBy"_s).toDouble(), 2.0);
        }
        // The audio sender had the right rate and was active already. The video sender of the same
        // connection is still changed, so the peer as a whole was not skipped.
        QVERIFY(quality.program.changesOf(u"pc-2"_s, u"a-2"_s).isEmpty());
        QCOMPARE(quality.program.changesOf(u"pc-2"_s, u"v-2"_s).size(), 1);
        // The audio sender comes after the refusing video sender in the list, so its change shows
        // that the loop went on.
        QCOMPARE(quality.program.changesOf(u"pc-3"_s, u"a-3"_s).size(), 1);
        // A refused parameter is only logged and must not surface as an error of the call.
        QVERIFY(!quality.call->lastError());
        // The close's last sample tunes again, this time without a failure.
        quality.program.failingSenders.clear();
    }

    // A limit that is text instead of a number has to reach the caller as an ArgumentError, before
    // a sender has been changed with half-read settings.
    void aLimitOfTheWrongKindFailsTheSample()
    {
        QualityCall quality;
        JsonMap limits;
        limits.insert(u"max_bitrate"_s, u"fast"_s);
        QVERIFY(quality.begin({u"1002"_s}, limits));
        quality.program.listedSenders.insert(u"pc-1"_s, {qualitySender(u"v-1"_s, u"camera-1"_s, u"video"_s)});
        QVERIFY_THROWS_EXCEPTION(ArgumentError, test::await(quality.call->sample()));
        QVERIFY(quality.program.changes.isEmpty());
        // The flag is down again: the next tick samples.
        QVERIFY(!quality.call->sampling());
    }

    // Labels come from what the far end announced about its tracks, looked up by track identifier.
    // in-cam names its track itself; in-screen only points to the report track-screen, whose
    // identifier leads to screen. A track announced as screen_audio gets no label, and neither
    // does the outbound report, although it carries the camera's identifier.
    void aReadingLabelsEachReportWithItsMedia()
    {
        QualityCall quality;
        QVERIFY(quality.begin({u"1002"_s, u"1003"_s}));
        JsonMap sources;
        sources.insert(u"v-cam"_s, u"camera"_s);
        sources.insert(u"v-screen"_s, u"screen"_s);
        sources.insert(u"a-screen"_s, u"screen_audio"_s);
        quality.call->peer(u"1002"_s)->mediaSources = sources;
        quality.program.reports.insert(
            u"pc-1"_s, {statsReport(u"in-cam"_s, u"inbound-rtp"_s, {{u"trackIdentifier"_s, u"v-cam"_s}}),
                        statsReport(u"in-screen"_s, u"inbound-rtp"_s, {{u"trackId"_s, u"track-screen"_s}}),
                        statsReport(u"track-screen"_s, u"track"_s, {{u"trackIdentifier"_s, u"v-screen"_s}}),
                        statsReport(u"in-audio"_s, u"inbound-rtp"_s, {{u"trackIdentifier"_s, u"a-screen"_s}}),
                        statsReport(u"out"_s, u"outbound-rtp"_s, {{u"trackIdentifier"_s, u"v-cam"_s}})});
        quality.program.reports.insert(u"pc-2"_s, qualityPair(u"host"_s, u"host"_s, 0.02));

        const std::optional<ConnectionReading> one = test::await(quality.call->connectionReading(u"1002"_s));
        QVERIFY(one);
        // None of this connection's reports names a candidate pair, so there is no route to tell
        // and no server either.
        QCOMPARE(one->route, u"unknown"_s);
        QVERIFY(!one->server);
        QStringList labels;
        for (const ConnectionStat &stat : one->stats)
            labels.append(stat.scope + u'/' + stat.id + u'=' + stat.media.value_or(u"-"_s));
        // What this side sends is labelled from its own streams, never
        // from what the far end announced.
        QCOMPARE(labels, QStringList({u"1002/in-cam=camera"_s, u"1002/in-screen=screen"_s,
                                      u"1002/track-screen=screen"_s, u"1002/in-audio=-"_s, u"1002/out=-"_s}));

        // Asked for 1001, which is not one of the peers, the reading gathers the reports of both
        // connections, five from 1002 and four from 1003. For 1009, which the call does not know,
        // there is no reading at all.
        const std::optional<ConnectionReading> all = test::await(quality.call->connectionReading(u"1001"_s));
        QVERIFY(all);
        QCOMPARE(all->stats.size(), 5 + 4);
        QCOMPARE(all->stats.last().scope, u"1003"_s);
        QVERIFY(!test::await(quality.call->connectionReading(u"1009"_s)));
    }

    // The statistics are held back so that the peer can leave between the two halves of a reading.
    // A result covering only some of the peers must not be handed out as complete, so the reading
    // ends empty.
    void aPeerLeavingDuringAReadingSpoilsIt()
    {
        QualityCall quality;
        QVERIFY(quality.begin({u"1002"_s, u"1003"_s}));
        quality.program.holdStats = true;
        // Shared and not awaited, because the reading has to hang in the middle while the test
        // goes on to change the call.
        Completion<std::optional<ConnectionReading>> reading =
            plimor::share(quality.call->connectionReading(u"1001"_s));
        // Two peers but one held request: the reading asks one connection after the other, which
        // leaves room for the change in between.
        QVERIFY(spinUntil([&] { return quality.program.heldStats() == 1; }));
        JsonMap record;
        record.insert(u"id"_s, u"room"_s);
        JsonList participants;
        // Only 1002 is listed as joined, so the update makes the call drop 1003.
        participants.append(JsonMap{{u"state"_s, u"joined"_s}, {u"user_id"_s, u"1002"_s}});
        record.insert(u"participants"_s, participants);
        quality.call->update(record);
        // The leaving peer's last sample asks too.
        QVERIFY(spinUntil([&] { return quality.program.heldStats() == 2; }));
        quality.program.releaseStats();
        // The first release lets the leaving peer go and the reading move on to its next request,
        // which is held in turn and needs the second release.
        QVERIFY(spinUntil([&] { return !quality.call->peer(u"1003"_s) && quality.program.heldStats() == 1; }));
        quality.program.releaseStats();
        QVERIFY(spinUntil([&] { return reading.isDone(); }));
        // Turns the shared completion into a task that can be awaited here. It is passed as a
        // parameter, so the coroutine frame keeps its own copy.
        const std::optional<ConnectionReading> result = test::await(
            [](Completion<std::optional<ConnectionReading>> done) -> QCoro::Task<std::optional<ConnectionReading>> {
                co_return co_await done;
            }(reading));
        QVERIFY(!result);
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallQualityTest)
#include "tst_call_quality.moc"
