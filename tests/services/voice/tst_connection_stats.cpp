// The connection details' arithmetic: which pair a reading travels, over
// which relays, and the rates and loss between two readings; the quality
// words; and the encodings a call writes on its senders.

#include "core/argument_error.h"
#include "services/audio_quality.h"
#include "services/call_adaptation.h"
#include "services/connection_stats.h"
#include "services/sender_tuning.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Checks figures worked out from call statistics and the settings written to media senders, mostly
// as tables of rows whose expected values are literal numbers. Hand-built reports go through a
// sampler, which turns them into a route, relay hosts, round trip, rates and loss. Rates and
// growth-based loss need two readings from the same sampler in time order, so those tests feed it
// twice and judge the second snapshot. The later tests cover quality words, the adaptation level
// they drive, and the bitrate, scale and frame rate that follow from that level. Sample times are
// in microseconds, so this constant is one second.
constexpr qint64 csSecond = 1000000;

// Type comes first here because the tests read better by kind, and the scope defaults to one fixed
// value so that reports built in separate calls belong together unless a row says otherwise.
ConnectionStat csStat(const QString &type, const QString &id, const QVariantMap &values,
                      const QString &scope = u"1002"_s, std::optional<QString> media = std::nullopt)
{
    // The aggregate takes the id before the type, the reverse of this helper's parameters. Both
    // are strings, so a swap would compile and merely make the reports unrecognisable.
    return ConnectionStat{id, type, values, std::move(media), scope};
}

// A succeeded pair between two candidates of these types; the local
// candidate's server URL when it has one.
QList<ConnectionStat> csPair(const QString &id, const QString &localType, const QString &remoteType,
                             const QString &url = {}, const QString &scope = u"1002"_s, bool nominated = true)
{
    // The URL is inserted only when there is one, so a row without it tests a candidate that lacks
    // the key, not one with an empty value.
    QVariantMap local{{u"candidateType"_s, localType}};
    if (!url.isEmpty())
        local.insert(u"url"_s, url);
    // The pair comes first in the list, and some tests rely on that to edit it by index. Both
    // candidate ids are derived from the pair's id, so two pairs in one scope need different ids,
    // while the same id may return under another scope.
    return {csStat(u"candidate-pair"_s, id,
                   {{u"state"_s, u"succeeded"_s},
                    {u"nominated"_s, nominated},
                    {u"localCandidateId"_s, id + u"-local"_s},
                    {u"remoteCandidateId"_s, id + u"-remote"_s},
                    {u"currentRoundTripTime"_s, 0.05}},
                   scope),
            csStat(u"local-candidate"_s, id + u"-local"_s, local, scope),
            csStat(u"remote-candidate"_s, id + u"-remote"_s, {{u"candidateType"_s, remoteType}}, scope)};
}

// The counters are taken as QVariant, not integers, so that a row can pass text and see how a
// value of the wrong kind is treated.
ConnectionStat csInbound(const QString &id, QVariant bytes, QVariant received, QVariant lost)
{
    return csStat(u"inbound-rtp"_s, id,
                  {{u"bytesReceived"_s, bytes}, {u"packetsReceived"_s, received}, {u"packetsLost"_s, lost}});
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name without that suffix. The body then runs once for each row.
class ConnectionStatsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Feeds the route test. The reading arrives with a route and server of its own, and the last
    // two columns say what the snapshot should carry once the chosen pairs have been looked at.
    void aReadingTakesTheRouteOfItsChosenPairs_data()
    {
        // Values are streamed into a row in the order of these columns and must have exactly their
        // types, which Qt Test checks at run time. That is why optional values are wrapped
        // explicitly below.
        QTest::addColumn<QList<ConnectionStat>>("stats");
        QTest::addColumn<QString>("readingRoute");
        QTest::addColumn<std::optional<QString>>("readingServer");
        QTest::addColumn<QString>("route");
        QTest::addColumn<std::optional<QString>>("server");

        const std::optional<QString> none;
        // A server-reflexive address on the far side is still a direct path: the result is "p2p"
        // because neither candidate is a relay.
        QTest::newRow("host to host") << csPair(u"a"_s, u"host"_s, u"srflx"_s) << u"unknown"_s << none << u"p2p"_s
                                      << none;
        // The pair succeeded but is not nominated, and no transport report selects it, so nothing
        // is chosen and the route stays "unknown".
        QTest::newRow("no chosen pair") << csPair(u"a"_s, u"host"_s, u"host"_s, {}, u"1002"_s, false) << u"unknown"_s
                                        << none << u"unknown"_s << none;
        // One relayed pair is enough to make the whole reading "turn", even beside a direct one.
        // The server is the bare host from the relay URL, without scheme or port.
        QTest::newRow("one relayed pair of two, relayed first")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:relay.example.net:3478"_s) +
                   csPair(u"b"_s, u"host"_s, u"host"_s)
            << u"unknown"_s << none << u"turn"_s << std::optional<QString>(u"relay.example.net"_s);
        // The same mix in the other order, so the result cannot depend on which pair is met last.
        // Here the relay is on the remote side and the local candidate has no URL, so there is no
        // server to name.
        QTest::newRow("one relayed pair of two, relayed last")
            << csPair(u"b"_s, u"host"_s, u"host"_s) + csPair(u"a"_s, u"host"_s, u"relay"_s) << u"unknown"_s << none
            << u"turn"_s << none;
        // A route already known as "sfu" is kept along with its server, although the pair by
        // itself would have given "turn" and the relay's host.
        QTest::newRow("relay server reading keeps its route and server")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:relay.example.net"_s) << u"sfu"_s
            << std::optional<QString>(u"sfu.example.net"_s) << u"sfu"_s << std::optional<QString>(u"sfu.example.net"_s);
        // All four pairs share the id "a" and differ in scope, so ids must be matched within a
        // scope. The hosts arrive as delta, bravo, charlie, alpha. They are sorted before the cut
        // to three, which drops delta; cutting first would have lost alpha.
        QTest::newRow("four relay hosts give the first three in order")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:delta.example:3478"_s, u"1"_s) +
                   csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:bravo.example:3478"_s, u"2"_s) +
                   csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:charlie.example:3478"_s, u"3"_s) +
                   csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:alpha.example:3478"_s, u"4"_s)
            << u"unknown"_s << none << u"turn"_s
            << std::optional<QString>(u"alpha.example, bravo.example, charlie.example"_s);
        QTest::newRow("secure relay with port and query")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"turns:relay.example.net:5349?transport=tcp"_s) << u"unknown"_s
            << none << u"turn"_s << std::optional<QString>(u"relay.example.net"_s);
        // The candidate type alone decides the route, so it is still "turn" when no host can be
        // read from the URL. The same holds for the next row, where a space breaks the URL.
        QTest::newRow("scheme in upper case names no host")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"TURNS:relay.example.net:5349?transport=tcp"_s) << u"unknown"_s
            << none << u"turn"_s << none;
        QTest::newRow("relay URL that does not parse")
            << csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:rel ay.example:3478"_s) << u"unknown"_s << none << u"turn"_s
            << none;

        // The transport's choice wins over a relayed pair that is merely
        // nominated; a pair that did not succeed is never chosen.
        QList<ConnectionStat> transportChoice =
            csPair(u"a"_s, u"relay"_s, u"host"_s, u"turn:relay.example.net"_s) + csPair(u"b"_s, u"host"_s, u"host"_s);
        // The transport names pair "b" by its id, and the default scope shared by all these
        // reports lets it be found. Without this report the nominated relay pair would make the
        // route "turn".
        transportChoice.append(csStat(u"transport"_s, u"t"_s, {{u"selectedCandidatePairId"_s, u"b"_s}}));
        QTest::newRow("transport selects the host pair") << transportChoice << u"unknown"_s << none << u"p2p"_s << none;
        QList<ConnectionStat> failed = csPair(u"a"_s, u"host"_s, u"host"_s);
        // Index 0 is the pair itself, as csPair puts it ahead of its candidates. It stays
        // nominated, so the state alone is what rules it out.
        failed[0].values.insert(u"state"_s, u"failed"_s);
        QTest::newRow("pair that did not succeed") << failed << u"unknown"_s << none << u"unknown"_s << none;
    }

    void aReadingTakesTheRouteOfItsChosenPairs()
    {
        QFETCH(QList<ConnectionStat>, stats);
        QFETCH(QString, readingRoute);
        QFETCH(std::optional<QString>, readingServer);
        QFETCH(QString, route);
        QFETCH(std::optional<QString>, server);
        ConnectionStatsSampler sampler;
        // A single reading at time zero is enough, because route and server need no earlier
        // counters.
        const ConnectionSnapshot snapshot = sampler.sample(stats, 0, readingRoute, readingServer);
        QCOMPARE(snapshot.route, route);
        QCOMPARE(snapshot.server, server);
    }

    // Times come in as seconds and go out as milliseconds. The pair reports 0.05 s and the remote
    // report 0.12 s, so the larger one gives 120 ms.
    void theRoundTripIsTheLargestOfPairsAndRemoteReports()
    {
        QList<ConnectionStat> stats = csPair(u"a"_s, u"host"_s, u"host"_s);
        stats.append(csStat(u"remote-inbound-rtp"_s, u"ri"_s, {{u"roundTripTime"_s, 0.12}, {u"jitter"_s, 0.004}}));
        // This jitter is text. Read as a number it would be 900 ms and hide the 4 ms of the remote
        // report.
        stats.append(csStat(u"inbound-rtp"_s, u"in"_s, {{u"jitter"_s, u"0.9"_s}}));
        const ConnectionSnapshot snapshot = ConnectionStatsSampler().sample(stats, 0, u"unknown"_s, std::nullopt);
        QVERIFY(snapshot.rttMs && qFuzzyCompare(*snapshot.rttMs, 120.0));
        // A member of the wrong kind counts as absent.
        QVERIFY(snapshot.jitterMs && qFuzzyCompare(*snapshot.jitterMs, 4.0));
        // A first reading has nothing to be compared with, so the rates must be absent, not zero.
        QVERIFY(!snapshot.sendBps && !snapshot.receiveBps);
    }

    // Each row gives two readings and the time between them. An empty optional means that the
    // figure must be missing, which is a different result from a figure of zero.
    void ratesAndLossComeFromTheGrowthBetweenTwoReadings_data()
    {
        QTest::addColumn<QList<ConnectionStat>>("before");
        QTest::addColumn<QList<ConnectionStat>>("after");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<std::optional<double>>("receiveBps");
        QTest::addColumn<std::optional<double>>("sendBps");
        QTest::addColumn<std::optional<double>>("loss");

        const std::optional<double> none;
        const QList<ConnectionStat> inbound{csInbound(u"in"_s, 1000, 90, 0)};
        const QList<ConnectionStat> grown{csInbound(u"in"_s, 4750, 180, 10)};
        // Bytes grow by 3750, which is 30000 bits over 30 s, or 1000 bits per second. For loss, 90
        // packets arrived and 10 were lost, so 10 of 100 gives 0.1. A gap of exactly 30 s is still
        // accepted.
        QTest::newRow("30 s apart") << inbound << grown << 30 * csSecond << std::optional<double>(1000) << none
                                    << std::optional<double>(0.1);
        // Half a second more and the earlier reading is too old: neither a rate nor a loss is
        // given, though the counters are the same as in the row before.
        QTest::newRow("30.5 s apart") << inbound << grown << 30 * csSecond + csSecond / 2 << none << none << none;
        QTest::newRow("clock went back") << inbound << grown << -csSecond << none << none << none;
        // Before and after are swapped, so each counter falls or, like a restarted one, no longer
        // continues the old count. A negative rate must not come out of that.
        QTest::newRow("counters went down") << grown << inbound << csSecond << none << none << none;
        // Each sender grows by 500 bytes in 2 s, which is 2000 bits per second, and the two add up
        // to 4000. The second starts at 100, so its absolute count must not be used.
        QTest::newRow("send rates add up")
            << QList<ConnectionStat>{csStat(u"outbound-rtp"_s, u"a"_s, {{u"bytesSent"_s, 0}}),
                                     csStat(u"outbound-rtp"_s, u"b"_s, {{u"bytesSent"_s, 100}})}
            << QList<ConnectionStat>{csStat(u"outbound-rtp"_s, u"a"_s, {{u"bytesSent"_s, 500}}),
                                     csStat(u"outbound-rtp"_s, u"b"_s, {{u"bytesSent"_s, 600}})}
            << 2 * csSecond << none << std::optional<double>(4000) << none;
        // The relay's reading of this side's own link, as the media plugin
        // gives it for the microphone's sender: its transport and chosen
        // pair, what it sent, and the far end's report on it.
        const auto relayLink = [](qint64 sent, bool reported) {
            // These reports carry a null scope and mark the pair with "selected" in place of
            // "nominated". The transport's reference also has to resolve in that scope.
            QList<ConnectionStat> link{
                csStat(u"transport"_s, u"transport-stats_1"_s,
                       {{u"selectedCandidatePairId"_s, u"ice-candidate-pair_1"_s}}, QString()),
                csStat(u"candidate-pair"_s, u"ice-candidate-pair_1"_s,
                       {{u"state"_s, u"succeeded"_s}, {u"selected"_s, true}, {u"currentRoundTripTime"_s, 0.006}},
                       QString()),
                csStat(u"outbound-rtp"_s, u"rtp-outbound-stream-stats_5"_s,
                       {{u"bytesSent"_s, sent}, {u"packetsSent"_s, sent / 160}}, QString())};
            if (reported)
                link.append(csStat(u"remote-inbound-rtp"_s, u"rtp-remote-inbound-stream-stats_5"_s,
                                   {{u"fractionLost"_s, 0.0}, {u"packetsLost"_s, 0}, {u"roundTripTime"_s, 0.006}},
                                   QString()));
            return link;
        };
        // The difference of 3864 bytes in one second is 30912 bits per second. The far end's
        // report appears in the second reading only, yet it gives a loss of zero, because its
        // fraction is used as it stands and needs no earlier value.
        QTest::newRow("the relay's own link") << relayLink(7084, false) << relayLink(10948, true) << csSecond << none
                                              << std::optional<double>(30912) << std::optional<double>(0);
        // The id "in" is missing from the first reading. Taking its whole count as growth would
        // show a burst that never happened, so it gets no rate until it has been seen twice.
        QTest::newRow("a new report id has no rate")
            << QList<ConnectionStat>{csInbound(u"old"_s, 1000, 90, 0)} << grown << csSecond << none << none << none;

        // "fractionLost" of the far end's report, against the deltas here.
        QList<ConnectionStat> quarter = grown;
        // The counters alone give 0.1 and the far end says 0.25. The larger of the two is
        // reported.
        quarter.append(csStat(u"remote-inbound-rtp"_s, u"ri"_s, {{u"fractionLost"_s, 0.25}}));
        QTest::newRow("fraction lost above the delta ratio")
            << inbound << quarter << csSecond << std::optional<double>(3750 * 8) << none << std::optional<double>(0.25);
        QList<ConnectionStat> overOne = grown;
        // A fraction above one cannot be a share of packets, so it is dropped and the counters'
        // 0.1 stands.
        overOne.append(csStat(u"remote-inbound-rtp"_s, u"ri"_s, {{u"fractionLost"_s, 1.5}}));
        QTest::newRow("fraction lost above one is ignored")
            << inbound << overOne << csSecond << std::optional<double>(3750 * 8) << none << std::optional<double>(0.1);
        // With no growth the packet ratio would be zero divided by zero. The far end's 0.25 must
        // still come through, and the rate is a true zero because the byte counter was present in
        // both readings.
        QList<ConnectionStat> still = inbound;
        still.append(csStat(u"remote-inbound-rtp"_s, u"ri"_s, {{u"fractionLost"_s, 0.25}}));
        QTest::newRow("no packets moved")
            << inbound << still << csSecond << std::optional<double>(0) << none << std::optional<double>(0.25);
        // Ninety packets arrive, but the lost counts are text and so count as absent. Loss is then
        // unknown, whereas treating them as zero would claim a perfect link.
        QTest::newRow("lost counter of the wrong kind") << QList<ConnectionStat>{csInbound(u"in"_s, 1000, 90, u"0"_s)}
                                                        << QList<ConnectionStat>{csInbound(u"in"_s, 1000, 180, u"10"_s)}
                                                        << csSecond << std::optional<double>(0) << none << none;
    }

    void ratesAndLossComeFromTheGrowthBetweenTwoReadings()
    {
        QFETCH(QList<ConnectionStat>, before);
        QFETCH(QList<ConnectionStat>, after);
        QFETCH(qint64, elapsed);
        QFETCH(std::optional<double>, receiveBps);
        QFETCH(std::optional<double>, sendBps);
        QFETCH(std::optional<double>, loss);
        ConnectionStatsSampler sampler;
        // Starting at 100 s keeps the second time positive in the row where the clock goes back:
        // it becomes 99 s.
        const qint64 start = 100 * csSecond;
        const ConnectionSnapshot first = sampler.sample(before, start, u"unknown"_s, std::nullopt);
        // Holds for each row: whatever the first reading contains, no rate may come from it alone.
        QVERIFY(!first.receiveBps && !first.sendBps);
        const ConnectionSnapshot snapshot = sampler.sample(after, start + elapsed, u"unknown"_s, std::nullopt);
        QCOMPARE(snapshot.receiveBps, receiveBps);
        QCOMPARE(snapshot.sendBps, sendBps);
        QCOMPARE(snapshot.loss, loss);
    }

    // After the reset, the second reading must act as a first one. Had the old counters survived,
    // it would already show 1000 bytes in a second.
    void aResetForgetsTheCountersButTheNextSampleWorksAgain()
    {
        ConnectionStatsSampler sampler;
        sampler.sample({csInbound(u"in"_s, 1000, 90, 0)}, 0, u"unknown"_s, std::nullopt);
        sampler.reset();
        QVERIFY(!sampler.sample({csInbound(u"in"_s, 2000, 100, 0)}, csSecond, u"unknown"_s, std::nullopt).receiveBps);
        // The reading taken after the reset is the new base: 1000 bytes more in one second is 8000
        // bits per second.
        QCOMPARE(
            sampler.sample({csInbound(u"in"_s, 3000, 110, 0)}, 2 * csSecond, u"unknown"_s, std::nullopt).receiveBps,
            std::optional<double>(8000));
    }

    // When an id occurs twice in one reading, the later values win but the report keeps the
    // position of the earlier one. The rate shows the first half of that rule and the media order
    // the second.
    void aRepeatedReportCountsOnceInItsFirstPlace()
    {
        ConnectionStatsSampler sampler;
        const QList<ConnectionStat> before{csInbound(u"in"_s, 1000, 90, 0),
                                           csStat(u"outbound-rtp"_s, u"out"_s, {{u"bytesSent"_s, 0}})};
        sampler.sample(before, 0, u"unknown"_s, std::nullopt);
        // The later copy of "in" replaces the earlier one; counted twice it
        // would double the rate.
        QList<ConnectionStat> after{csInbound(u"in"_s, 1500, 95, 0),
                                    csStat(u"outbound-rtp"_s, u"out"_s, {{u"bytesSent"_s, 0}}),
                                    csInbound(u"in"_s, 2000, 100, 0)};
        // A frame width is what makes these reports show up as media entries. The earlier copy of
        // "in" is given none, so its entry can take the width from the later copy alone.
        after[1].values.insert(u"frameWidth"_s, 640);
        after[2].values.insert(u"frameWidth"_s, 1280);
        after[2].media = u"camera"_s;
        const ConnectionSnapshot snapshot = sampler.sample(after, csSecond, u"unknown"_s, std::nullopt);
        // From 1000 to 2000 bytes in one second. Keeping the earlier copy, which stands at 1500,
        // would give 4000.
        QCOMPARE(snapshot.receiveBps, std::optional<double>(8000));
        QCOMPARE(snapshot.media.size(), 2);
        // The camera is listed first although its surviving copy came last in the list. The
        // outbound report names no media, so its kind falls back to "video".
        QCOMPARE(snapshot.media[0].kind, u"camera"_s);
        QCOMPARE(snapshot.media[0].width, std::optional<int>(1280));
        QCOMPARE(snapshot.media[1].kind, u"video"_s);
    }

    // Uses 130 reports, two over the counter limit, so an unbounded table would give a visibly
    // higher sum.
    void theSamplerKeepsAtMost128CountersAnd32Media()
    {
        ConnectionStatsSampler sampler;
        const auto reading = [](int bytes) {
            QList<ConnectionStat> stats;
            // The ids differ, so none of the reports are merged as repeats. The fractional sizes
            // are there to show how they become whole pixels.
            for (int i = 0; i < 130; ++i)
                stats.append(csStat(u"inbound-rtp"_s, u"in-%1"_s.arg(i),
                                    {{u"bytesReceived"_s, bytes},
                                     {u"frameWidth"_s, 640.7},
                                     {u"frameHeight"_s, 360.2},
                                     {u"framesPerSecond"_s, 30}}));
            return stats;
        };
        sampler.sample(reading(0), 0, u"unknown"_s, std::nullopt);
        const ConnectionSnapshot snapshot = sampler.sample(reading(1000), csSecond, u"unknown"_s, std::nullopt);
        // The reports past the 128th had no counters kept, so no rate.
        QCOMPARE(snapshot.receiveBps, std::optional<double>(128 * 8000));
        QCOMPARE(snapshot.media.size(), 32);
        // Sizes are cut, not rounded: 640.7 becomes 640, where rounding would give 641.
        QCOMPARE(snapshot.media.last().width, std::optional<int>(640));
        QCOMPARE(snapshot.media.last().height, std::optional<int>(360));
        QCOMPARE(snapshot.media.last().framesPerSecond, std::optional<double>(30));
    }

    // A member reads as a number only when it is one and finite; as a figure
    // only when it is not negative either.
    void statisticsNumbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<double>>("number");
        QTest::addColumn<std::optional<double>>("figure");
        const std::optional<double> none;
        QTest::newRow("double") << QVariant(2.5) << std::optional(2.5) << std::optional(2.5);
        QTest::newRow("whole") << QVariant(qint64(1200)) << std::optional(1200.0) << std::optional(1200.0);
        QTest::newRow("unsigned") << QVariant(7u) << std::optional(7.0) << std::optional(7.0);
        QTest::newRow("zero") << QVariant(0) << std::optional(0.0) << std::optional(0.0);
        // The one row where the two columns differ with a value present: finiteNumber keeps the
        // sign, usableNumber refuses it.
        QTest::newRow("negative") << QVariant(-3.0) << std::optional(-3.0) << none;
        QTest::newRow("not a number") << QVariant(qQNaN()) << none << none;
        QTest::newRow("infinite") << QVariant(qInf()) << none << none;
        // QVariant would happily convert both this text and the boolean below to a number, so the
        // kind has to be checked before converting.
        QTest::newRow("number as text") << QVariant(u"12"_s) << none << none;
        QTest::newRow("true") << QVariant(true) << none << none;
        QTest::newRow("absent") << QVariant() << none << none;
    }

    void statisticsNumbers()
    {
        QFETCH(QVariant, value);
        QFETCH(std::optional<double>, number);
        QFETCH(std::optional<double>, figure);
        QCOMPARE(finiteNumber(value), number);
        QCOMPARE(usableNumber(value), figure);
    }

    // Five known words fold into three levels. Anything else, an empty word included, becomes
    // "unknown", and the match is case-sensitive, as the "Good" row shows.
    void qualityWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("excellent") << u"excellent"_s << u"good"_s;
        QTest::newRow("good") << u"good"_s << u"good"_s;
        QTest::newRow("medium") << u"medium"_s << u"medium"_s;
        QTest::newRow("poor") << u"poor"_s << u"bad"_s;
        QTest::newRow("lost") << u"lost"_s << u"bad"_s;
        QTest::newRow("bad") << u"bad"_s << u"bad"_s;
        QTest::newRow("empty") << QString() << u"unknown"_s;
        QTest::newRow("other") << u"Good"_s << u"unknown"_s;
    }

    void qualityWords()
    {
        QFETCH(QString, word);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeVoiceQuality(word), normalized);
    }

    // A relay on either side is enough for "turn", so the check must look at both candidates and
    // not just the local one.
    void candidatePaths()
    {
        QCOMPARE(candidatePath(u"host"_s, u"relay"_s), u"turn"_s);
        QCOMPARE(candidatePath(u"relay"_s, u"srflx"_s), u"turn"_s);
        QCOMPARE(candidatePath(u"host"_s, u"host"_s), u"p2p"_s);
    }

    // Each letter of the first string is one sample and the digit in the same place is the level
    // right after it, so both strings must have the same length.
    void adaptationLevelsStep_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("levels");
        // One word every 2 s: "b"ad, "m"edium, "g"ood.
        QTest::newRow("bad, then good back down") << u"bgggggggggggg"_s << u"2222221111100"_s;
        // Medium does not lower level 2, but it does restart the wait. It falls at 8 s, good
        // resumes at 10 s, and the level drops at 20 s instead of 12 s.
        QTest::newRow("medium breaks a good run") << u"bgggmggggggg"_s << u"222222222211"_s;
        // From level 0 medium raises the level to 1. Good resumes at 4 s, so the way back to 0 is
        // complete at 14 s.
        QTest::newRow("medium lifts a calm link") << u"gmgggggg"_s << u"01111110"_s;
    }

    void adaptationLevelsStep()
    {
        QFETCH(QString, words);
        QFETCH(QString, levels);
        CallAdaptation adaptation;
        QString seen;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QChar letter = words[i];
            // This overload of time is in milliseconds, unlike the sampler's microseconds: the
            // index times 2000 puts the samples two seconds apart.
            adaptation.sample(letter == u'b' ? u"bad"_s : letter == u'm' ? u"medium"_s : u"good"_s, i * 2000);
            seen += QString::number(adaptation.level);
        }
        QCOMPARE(seen, levels);
    }

    void adaptationBitrates_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("level");
        QTest::addColumn<std::optional<double>>("available");
        QTest::addColumn<int>("bitrate");
        // Level 2 leaves 15 percent of the maximum and level 1, further down, leaves 45 percent:
        // 225000 and 675000 of 1500000.
        QTest::newRow("level 2") << 1500000 << 2 << std::optional<double>() << 225000;
        // Four fifths of the available rate is the cap: 80000 of 100000, which is below the 225000
        // the level would allow.
        QTest::newRow("level 2, share caps") << 1500000 << 2 << std::optional<double>(100000) << 80000;
        // Four fifths of 10000 would be 8000, so the floor of 32000 takes over.
        QTest::newRow("level 2, floor") << 1500000 << 2 << std::optional<double>(10000) << 32000;
        QTest::newRow("level 0") << 1500000 << 0 << std::optional<double>() << 1500000;
        QTest::newRow("level 1") << 1500000 << 1 << std::optional<double>() << 675000;
        // The floor must not lift a sender above its own maximum. With a maximum of 20000 the
        // result is 20000, not 32000.
        QTest::newRow("below the floor") << 20000 << 2 << std::optional<double>(1000) << 20000;
    }

    void adaptationBitrates()
    {
        QFETCH(int, max);
        QFETCH(int, level);
        QFETCH(std::optional<double>, available);
        QFETCH(int, bitrate);
        CallAdaptation adaptation;
        adaptation.level = level;
        QCOMPARE(adaptation.bitrate(max, available), bitrate);
    }

    // Each row describes one sender and its surroundings, followed by the encoding it should get.
    // A peer count of zero stands for a direct call.
    void videoSendersAreTuned_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<int>("peers");
        QTest::addColumn<QString>("screenQuality");
        QTest::addColumn<int>("level");
        QTest::addColumn<std::optional<double>>("available");
        QTest::addColumn<int>("videoCount");
        QTest::addColumn<bool>("screen");
        // "" for a peer that never said what it watches, else the watched
        // ids, "+save" to save data.
        QTest::addColumn<QString>("demand");
        QTest::addColumn<int>("maxBitrate");
        QTest::addColumn<double>("scale");
        QTest::addColumn<std::optional<int>>("frameRate");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("degradation");

        const std::optional<double> none;
        const std::optional<int> noRate;
        const std::optional<int> thirty(30);
        const JsonMap noLimits;
        const JsonMap roomLimit{{u"max_bitrate"_s, 1200000}};
        // A direct call is one peer; a voice room of three shares its limit.
        QTest::newRow("direct call camera") << noLimits << 0 << u"720p30"_s << 0 << none << 1 << false << QString()
                                            << 1500000 << 1.0 << noRate << true << u"maintain-framerate"_s;
        QTest::newRow("direct call screen") << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << QString()
                                            << 2500000 << 1.0 << thirty << true << u"maintain-resolution"_s;
        // The room's 1200000 is split among three peers, giving 400000 each. The two rows below
        // apply the level to that share: 45 percent is 180000 at half size, 15 percent is 60000 at
        // quarter size.
        QTest::newRow("room of three, level 0") << roomLimit << 3 << u"720p30"_s << 0 << none << 1 << false << QString()
                                                << 400000 << 1.0 << noRate << true << u"maintain-framerate"_s;
        QTest::newRow("room of three, level 1") << roomLimit << 3 << u"720p30"_s << 1 << none << 1 << false << QString()
                                                << 180000 << 2.0 << noRate << true << u"maintain-framerate"_s;
        QTest::newRow("room of three, level 2") << roomLimit << 3 << u"720p30"_s << 2 << none << 1 << false << QString()
                                                << 60000 << 4.0 << noRate << true << u"maintain-framerate"_s;
        // Two video senders split the available 1000000, and four fifths of each half is 400000.
        QTest::newRow("available rate shared by two senders")
            << noLimits << 0 << u"720p30"_s << 0 << std::optional<double>(1000000) << 2 << false << QString() << 400000
            << 1.0 << noRate << true << u"maintain-framerate"_s;
        QTest::newRow("save data at level 0")
            << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << u"screen-1+save"_s << 350000 << 4.0 << thirty
            << true << u"maintain-resolution"_s;
        // Saving data already caps the sender at 350000 and a quarter of the size. Level 2 allows
        // 375000 of 2500000, so it changes nothing; applying the level to the cap itself would
        // wrongly give 52500.
        QTest::newRow("save data at level 2")
            << noLimits << 0 << u"720p30"_s << 2 << none << 1 << true << u"screen-1+save"_s << 350000 << 4.0 << thirty
            << true << u"maintain-resolution"_s;
        QTest::newRow("1080p60 under a 1080p30 plan")
            << JsonMap{{u"max_screen"_s, u"1080p30"_s}} << 0 << u"1080p60"_s << 0 << none << 1 << true << QString()
            << 2500000 << 1.0 << thirty << true << u"maintain-resolution"_s;
        // Without a plan 60 frames per second are not granted and the rate is held to 30. The next
        // row shows that the plan must name 1080p60 for the full rate.
        QTest::newRow("1080p60 without a plan") << noLimits << 0 << u"1080p60"_s << 0 << none << 1 << true << QString()
                                                << 2500000 << 1.0 << thirty << true << u"maintain-resolution"_s;
        QTest::newRow("1080p60 under a 1080p60 plan")
            << JsonMap{{u"max_screen"_s, u"1080p60"_s}} << 0 << u"1080p60"_s << 0 << none << 1 << true << QString()
            << 2500000 << 1.0 << std::optional<int>(60) << true << u"maintain-resolution"_s;
        // The dash means that the peer has answered and watches nothing, unlike an empty demand.
        // The encoding is switched off, while its bitrate, scale and frame rate are still written
        // as usual.
        QTest::newRow("peer watches no screen") << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << u"-"_s
                                                << 2500000 << 1.0 << thirty << false << u"maintain-resolution"_s;
        // The peer does watch a screen, but its id is not this sender's "screen-1", so sending
        // stays off.
        QTest::newRow("peer watches another screen")
            << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << u"screen-9"_s << 2500000 << 1.0 << thirty
            << false << u"maintain-resolution"_s;
        // Its first packets are what make the screen known to the peer: they
        // go out at the smallest size, once a second, at the lowest rate.
        QTest::newRow("peer watches no screen, none sent yet")
            << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << u"-+unsent"_s << 32000 << 4.0
            << std::optional<int>(1) << true << u"maintain-resolution"_s;
        // The unsent state matters only when nobody watches: a watched screen starts at full
        // settings at once.
        QTest::newRow("peer watches the screen, none sent yet")
            << noLimits << 0 << u"720p30"_s << 0 << none << 1 << true << u"screen-1+unsent"_s << 2500000 << 1.0
            << thirty << true << u"maintain-resolution"_s;
    }

    void videoSendersAreTuned()
    {
        QFETCH(JsonMap, limits);
        QFETCH(int, peers);
        QFETCH(QString, screenQuality);
        QFETCH(int, level);
        QFETCH(std::optional<double>, available);
        QFETCH(int, videoCount);
        QFETCH(bool, screen);
        QFETCH(QString, demand);
        QFETCH(int, maxBitrate);
        QFETCH(double, scale);
        QFETCH(std::optional<int>, frameRate);
        QFETCH(bool, active);
        QFETCH(QString, degradation);

        VideoSenderTuning tuning;
        tuning.limits = limits;
        tuning.voiceRoom = peers > 0;
        tuning.peers = peers;
        tuning.screenQuality = screenQuality;
        tuning.adaptation.level = level;
        tuning.available = available;
        tuning.videoCount = videoCount;
        tuning.screen = screen;
        tuning.trackId = screen ? u"screen-1"_s : u"camera-1"_s;
        // With an empty demand nothing is accepted, so the tuning keeps its initial state, that of
        // a peer that has not spoken yet.
        if (!demand.isEmpty()) {
            JsonList watched;
            // The part before the plus sign is the watched id and the suffix is a flag, so
            // "screen-1+save" gives "screen-1". Without a plus sign the whole text is the id.
            const QString ids = demand.section(u'+', 0, 0);
            // A dash leaves the list empty but still sends it, which is how a peer says that it
            // watches nothing.
            if (ids != u"-")
                watched.append(ids);
            tuning.demand.accept(JsonMap{{u"screen_watch_protocol"_s, 1},
                                         {u"screen_watch"_s, watched},
                                         {u"screen_save_data"_s, demand.endsWith(u"+save")}});
            tuning.unsent = demand.endsWith(u"+unsent");
        }
        // The camera's own active flag is left as it was.
        const QVariantMap before{{u"encodings"_s, QVariantList{QVariantMap{{u"active"_s, true}, {u"rid"_s, u"f"_s}}}},
                                 {u"transactionId"_s, u"t1"_s}};
        const QVariantMap parameters = tunedVideoParameters(before, tuning);
        QCOMPARE(parameters.value(u"transactionId"_s).toString(), u"t1"_s);
        QCOMPARE(parameters.value(u"degradationPreference"_s).toString(), degradation);
        const QVariantList encodings = parameters.value(u"encodings"_s).toList();
        QCOMPARE(encodings.size(), 1);
        const QVariantMap encoding = encodings.first().toMap();
        QCOMPARE(encoding.value(u"rid"_s).toString(), u"f"_s);
        QCOMPARE(encoding.value(u"maxBitrate"_s).toInt(), maxBitrate);
        QCOMPARE(encoding.value(u"scaleResolutionDownBy"_s).toDouble(), scale);
        // When no frame rate applies the key must be missing altogether. Reading it as an integer
        // would return 0 and hide the difference, hence the test for presence first.
        QCOMPARE(encoding.contains(u"maxFramerate"_s), frameRate.has_value());
        if (frameRate)
            QCOMPARE(encoding.value(u"maxFramerate"_s).toInt(), *frameRate);
        QCOMPARE(encoding.value(u"active"_s).toBool(), active);
    }

    // Empty parameters must still yield one encoding to carry the limits, complete with an active
    // flag, one temporal layer and low priority.
    void aSenderWithoutEncodingsGetsTheDefaultOne()
    {
        VideoSenderTuning tuning;
        tuning.sourceScale = 2.5;
        const QVariantList encodings = tunedVideoParameters(QVariantMap(), tuning).value(u"encodings"_s).toList();
        QCOMPARE(encodings.size(), 1);
        const QVariantMap encoding = encodings.first().toMap();
        QCOMPARE(encoding.value(u"active"_s), QVariant(true));
        QCOMPARE(encoding.value(u"numTemporalLayers"_s).toInt(), 1);
        QCOMPARE(encoding.value(u"priority"_s).toString(), u"low"_s);
        // The screen's own shrink wins over the level's.
        QCOMPARE(encoding.value(u"scaleResolutionDownBy"_s).toDouble(), 2.5);
    }

    // Text in place of a number raises an error here instead of falling back to a default, so
    // callers have to expect the exception. The voice bitrate below is more lenient with the same
    // mistake.
    void aMaximumOfAnotherKindFailsTheTuning()
    {
        VideoSenderTuning tuning;
        tuning.limits = JsonMap{{u"max_bitrate"_s, u"1000000"_s}};
        QVERIFY_THROWS_EXCEPTION(ArgumentError, tunedVideoParameters(QVariantMap(), tuning));
    }

    // The result is held between 32000 and 384000, fractions are cut off, and a missing or
    // non-numeric value gives 64000.
    void voiceBitrates_data()
    {
        QTest::addColumn<Json>("audioBitrate");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("absent") << Json() << 64000;
        QTest::newRow("below the floor") << Json(16000) << 32000;
        QTest::newRow("above the ceiling") << Json(500000) << 384000;
        QTest::newRow("fraction") << Json(96000.9) << 96000;
        QTest::newRow("text") << Json(u"128000"_s) << 64000;
    }

    void voiceBitrates()
    {
        QFETCH(Json, audioBitrate);
        QFETCH(int, bitrate);
        JsonMap limits;
        // An absent value means that the key is not in the map at all, so it is left out instead
        // of being stored as an empty entry.
        if (!audioBitrate.isAbsent())
            limits.insert(u"audio_bitrate"_s, audioBitrate);
        QCOMPARE(voiceAudioBitrate(limits), bitrate);
        // Publishing must agree with the bitrate computed on its own, or the microphone would
        // start at one rate and be tuned to another. The remaining options are the same in each
        // row, whatever the limits say.
        const SfuAudioPublishOptions options = microphonePublishOptions(limits);
        QCOMPARE(options.audioBitrate, bitrate);
        QVERIFY(options.dtx && options.red && !options.preConnectBuffer);
        QCOMPARE(options.stream, u"plimor-primary-"_s);
        QVERIFY(options.name.isEmpty());
    }

    // An empty result tells the caller that there is nothing to write, which spares a needless
    // update of the sender.
    void audioSendersAreLeftAloneWhenTheyMatch()
    {
        const QVariantMap matching{
            {u"encodings"_s, QVariantList{QVariantMap{{u"maxBitrate"_s, 64000}, {u"active"_s, true}}}}};
        QVERIFY(!tunedAudioParameters(matching, 64000, true));
        // The bitrate still matches, so the active flag alone is enough to call for new
        // parameters.
        const std::optional<QVariantMap> inactive = tunedAudioParameters(matching, 64000, false);
        QVERIFY(inactive);
        QCOMPARE(inactive->value(u"encodings"_s).toList().first().toMap().value(u"active"_s), QVariant(false));
        // Without encodings there is nothing to match against, so parameters are returned with a
        // newly made encoding.
        const std::optional<QVariantMap> fresh = tunedAudioParameters(QVariantMap(), 96000, true);
        QVERIFY(fresh);
        const QVariantMap encoding = fresh->value(u"encodings"_s).toList().first().toMap();
        QCOMPARE(encoding.value(u"maxBitrate"_s).toInt(), 96000);
        QCOMPARE(encoding.value(u"priority"_s).toString(), u"low"_s);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included below, after
// the class definition it refers to.
PLIMOR_TEST_GUILESS_MAIN(ConnectionStatsTest)
#include "tst_connection_stats.moc"
