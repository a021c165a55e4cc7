/*
 * Builds webrtcbin-style statistics by hand as GstStructures, passes them to webrtcStats with a
 * StatsContext, and compares the returned list of maps with what webrtc-stats calls for. Each
 * returned map has an id, a type, a timestamp and a nested values map, which the lookup helpers
 * search by report id. Reports are filled first, then handed to an EngineReply, which copies them
 * into one reply and frees the originals. The context stands for what the plugin itself knows:
 * streams by ssrc, media sources and their meters. The last tests feed AudioLevelMeter and
 * FrameMeter directly, giving frame times explicitly so that rates don't depend on the real clock.
 */
#include "media_plugin/media_meters.h"
#include "media_plugin/stats_mapping.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <cmath>
#include <vector>

// Named apart: the folder's tests build as one unit, and their helpers
// share names.
namespace plimor::test::stats_mapping {
namespace {

// Yields a QString, so a value built with it reaches the string branch of setMember.
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// One report as webrtcbin builds it: named and keyed by its id.
GstStructure *engineReport(GstWebRTCStatsType type, const char *id)
{
    // The id is also the structure's name, so it must start with a letter and keep to the
    // characters GStreamer allows in names, as "out-1" does. The timestamp is 5.0 milliseconds,
    // which member() expects back as 5000.0. The closing nullptr ends the variable argument list.
    return gst_structure_new(id, "type", GST_TYPE_WEBRTC_STATS_TYPE, type, "timestamp", G_TYPE_DOUBLE, 5.0, "id",
                             G_TYPE_STRING, id, nullptr);
}

// Sets a member with the GLib type webrtcbin uses for such a value.
void setMember(GstStructure *report, const char *name, const QVariant &value)
{
    // gst_structure_set reads its variable arguments by the GType in front of them, so the C type
    // passed must match that GType exactly. The literal at the call therefore picks the stored
    // type: -1 becomes G_TYPE_INT, 7u G_TYPE_UINT and 736ull G_TYPE_UINT64.
    switch (value.typeId()) {
    case QMetaType::Double:
        gst_structure_set(report, name, G_TYPE_DOUBLE, value.toDouble(), nullptr);
        break;
    case QMetaType::Int:
        gst_structure_set(report, name, G_TYPE_INT, value.toInt(), nullptr);
        break;
    case QMetaType::UInt:
        gst_structure_set(report, name, G_TYPE_UINT, value.toUInt(), nullptr);
        break;
    case QMetaType::ULongLong:
        gst_structure_set(report, name, G_TYPE_UINT64, guint64(value.toULongLong()), nullptr);
        break;
    default:
        // The temporary byte array lives until the end of the statement, and the structure keeps
        // its own copy of the string. A null QString gives an empty C string rather than a null
        // pointer, so the "empty url" row really stores an empty member.
        gst_structure_set(report, name, G_TYPE_STRING, value.toString().toUtf8().constData(), nullptr);
    }
}

// Takes `inner`: setting a structure as a member copies it, so the original is freed here and the
// caller must not use it afterwards.
void setInner(GstStructure *report, const char *name, GstStructure *inner)
{
    gst_structure_set(report, name, GST_TYPE_STRUCTURE, inner, nullptr);
    gst_structure_free(inner);
}

// A whole reply holding the reports, which it takes.
struct EngineReply {
    // The timestamp is a plain double beside the report structures, as a member the mapping has to
    // pass over: member() puts in one report and expects exactly one entry back.
    GstStructure *structure = gst_structure_new("application/x-webrtc-stats", "timestamp", G_TYPE_DOUBLE, 5.0, nullptr);

    // Copies each report under its own name and frees the original, so members must be set before
    // this point and the caller's pointers are dead after it. Two reports with the same id would
    // share a field name, and the later would replace the earlier.
    EngineReply(std::initializer_list<GstStructure *> reports)
    {
        for (GstStructure *report : reports) {
            gst_structure_set(structure, gst_structure_get_name(report), GST_TYPE_STRUCTURE, report, nullptr);
            gst_structure_free(report);
        }
    }
    ~EngineReply() { gst_structure_free(structure); }
    // The destructor frees the structure, so a copied holder would free it a second time.
    EngineReply(const EngineReply &) = delete;
    EngineReply &operator=(const EngineReply &) = delete;
};

// Gives an empty map when no report has the id, which looks the same as a report without values. A
// check that a member is missing therefore needs a second check, such as one with idsOf, to show
// that the report is there.
QVariantMap valuesOf(const QVariantList &stats, const QString &id)
{
    for (const QVariant &item : stats)
        if (item.toMap().value(text("id")) == id)
            return item.toMap().value(text("values")).toMap();
    return {};
}

// An unknown id gives a null string, which differs from each type name the tests expect, so a
// missing report fails the comparison.
QString typeOf(const QVariantList &stats, const QString &id)
{
    for (const QVariant &item : stats)
        if (item.toMap().value(text("id")) == id)
            return item.toMap().value(text("type")).toString();
    return {};
}

// Keeps the order of the list, so comparing the result with a QStringList also fixes the order of
// the reports.
QStringList idsOf(const QVariantList &stats)
{
    QStringList ids;
    for (const QVariant &item : stats)
        ids.append(item.toMap().value(text("id")).toString());
    return ids;
}

// Any member name left in the engine's words.
QStringList engineNames(const QVariantList &stats)
{
    // The hyphen is the sign: the engine writes "packets-received" where webrtc-stats has
    // "packetsReceived". Names that are one word in both, such as "jitter", can't be told apart
    // this way, and keys inside nested values are not looked at.
    QStringList names;
    for (const QVariant &item : stats)
        for (const QString &name : item.toMap().value(text("values")).toMap().keys())
            if (name.contains(QLatin1Char('-')))
                names.append(name);
    return names;
}

// Frames at a steady rate from `startUs` until `endUs`.
void feedFrames(FrameMeter &meter, int perSecond, std::int64_t startUs, std::int64_t endUs)
{
    // The step is a whole number of microseconds: 25 frames a second give 40,000. `endUs` itself
    // is left out, so 0 to 900,000 gives 23 frames, the last at 880,000. `perSecond` must lie
    // between 1 and 1,000,000, or the step divides by zero or never advances.
    for (std::int64_t at = startUs; at < endUs; at += 1'000'000 / perSecond)
        meter.frame(640, 360, at);
}

} // namespace

// How webrtcbin's statistics become webrtc-stats reports, on hand-built
// replies, and what the plugin's own meters measure.
class StatsMappingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, since GStreamer has to be initialised before its structures
    // and types are used.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void member_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("engineName");
        QTest::addColumn<QVariant>("engineValue");
        QTest::addColumn<QString>("webrtcName");
        // Invalid when the member must be absent.
        QTest::addColumn<QVariant>("expected");
        // Puts the arguments in column order. The enum travels as an int and is cast back in
        // member().
        const auto row = [](const char *name, GstWebRTCStatsType type, const char *engine, QVariant value,
                            const char *webrtc, QVariant expected) {
            QTest::newRow(name) << int(type) << QByteArray(engine) << value << text(webrtc) << expected;
        };
        // fromValue keeps the unsigned 64-bit type, so setMember stores the counter as
        // G_TYPE_UINT64.
        row("packets received", GST_WEBRTC_STATS_INBOUND_RTP, "packets-received", QVariant::fromValue(736ull),
            "packetsReceived", qint64(736));
        row("packets lost", GST_WEBRTC_STATS_INBOUND_RTP, "packets-lost", QVariant::fromValue(3ull), "packetsLost",
            qint64(3));
        row("inbound jitter stays in seconds", GST_WEBRTC_STATS_INBOUND_RTP, "jitter", 0.0022, "jitter", 0.0022);
        row("bytes received", GST_WEBRTC_STATS_INBOUND_RTP, "bytes-received", QVariant::fromValue(918334ull),
            "bytesReceived", qint64(918334));
        // member() passes an empty context, so nothing of the plugin's can replace the engine's
        // label and the result must have no kind at all.
        row("engine's kind dropped", GST_WEBRTC_STATS_INBOUND_RTP, "kind", text("video"), "kind", QVariant());
        row("codec of another pad dropped", GST_WEBRTC_STATS_INBOUND_RTP, "codec-id", text("codec-stats-sink_1"),
            "codecId", QVariant());
        row("packets sent", GST_WEBRTC_STATS_OUTBOUND_RTP, "packets-sent", QVariant::fromValue(407ull), "packetsSent",
            qint64(407));
        row("bytes sent", GST_WEBRTC_STATS_OUTBOUND_RTP, "bytes-sent", QVariant::fromValue(65602ull), "bytesSent",
            qint64(65602));
        row("round trip in seconds", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "round-trip-time", 0.25, "roundTripTime",
            0.25);
        // A round trip of exactly 0.0 counts as not measured and leaves the member out, while the
        // 0.25 of the row before goes through unchanged.
        row("unmeasured round trip", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "round-trip-time", 0.0, "roundTripTime",
            QVariant());
        row("fraction lost", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "fraction-lost", 0.5, "fractionLost", 0.5);
        // RTCP's cumulative loss is signed, because duplicated packets can push the received count
        // above the expected one. The value must come back as -1 and not wrap to a huge unsigned
        // number.
        row("negative loss kept", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "packets-lost", -1, "packetsLost", -1);
        // This counter is stored as a 32-bit G_TYPE_UINT, unlike the 64-bit ones above, so the
        // mapping has to read both widths.
        row("far end's packets sent", GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP, "packets-sent", 654u, "packetsSent",
            qint64(654));
        row("NTP time dropped", GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP, "remote-timestamp", 4006568252.9,
            "remoteTimestamp", QVariant());
        row("candidate type", GST_WEBRTC_STATS_LOCAL_CANDIDATE, "candidate-type", text("relay"), "candidateType",
            text("relay"));
        row("relay url", GST_WEBRTC_STATS_LOCAL_CANDIDATE, "url", text("turn:relay.example:3478"), "url",
            text("turn:relay.example:3478"));
        // An empty string stands for no url, so the member is left out instead of being reported
        // empty.
        row("empty url", GST_WEBRTC_STATS_LOCAL_CANDIDATE, "url", QString(), "url", QVariant());
        row("selected pair", GST_WEBRTC_STATS_TRANSPORT, "selected-candidate-pair-id", text("pair"),
            "selectedCandidatePairId", text("pair"));
        // The payload type at the front is not part of the format parameters, and the whole member
        // is dropped rather than trimmed to the text after "111".
        row("format line with its payload type dropped", GST_WEBRTC_STATS_CODEC, "sdp-fmtp-line",
            text("111 sprop-stereo=0"), "sdpFmtpLine", QVariant());
        row("constant channel counters dropped", GST_WEBRTC_STATS_PEER_CONNECTION, "data-channels-opened", 0u,
            "dataChannelsOpened", QVariant());
    }
    // Maps a reply with a single report that holds the row's member, so whatever comes back can be
    // traced to that one input.
    void member()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, engineName);
        QFETCH(QVariant, engineValue);
        QFETCH(QString, webrtcName);
        QFETCH(QVariant, expected);
        GstStructure *report = engineReport(GstWebRTCStatsType(type), "report");
        setMember(report, engineName.constData(), engineValue);
        // The context is empty, so ssrc 7 matches no known stream and the row's member is mapped
        // without the plugin's help.
        setMember(report, "ssrc", 7u);
        EngineReply reply{report};

        const QVariantList stats = webrtcStats(reply.structure, {});
        QCOMPARE(stats.size(), 1);
        const QVariantMap values = valuesOf(stats, text("report"));
        // A map gives an invalid QVariant for a missing key, and the dropped rows expect an
        // invalid one, so this one comparison covers both presence and absence.
        QCOMPARE(values.value(webrtcName), expected);
        // Guards the dropped rows as well: a member the mapping does not want has to vanish, not
        // pass through under its hyphenated name.
        QCOMPARE(engineNames(stats), QStringList());
        // The engine's milliseconds, in microseconds.
        QCOMPARE(stats.first().toMap().value(text("timestamp")).toDouble(), 5000.0);
    }

    // Reports are matched to the plugin's streams by ssrc. Outbound and remote-inbound reports
    // look in `sent`, since both describe what this side sends; inbound and remote-outbound ones
    // look in `received`. The wrong engine labels on out-1 and in-3 show that the context wins
    // over the report.
    void streamsTakeKindAndTrackFromThePlugin()
    {
        // Under bundle webrtcbin labels every stream after one of them.
        GstStructure *audioOut = engineReport(GST_WEBRTC_STATS_OUTBOUND_RTP, "out-1");
        setMember(audioOut, "ssrc", 1u);
        setMember(audioOut, "kind", text("video"));
        GstStructure *videoOut = engineReport(GST_WEBRTC_STATS_OUTBOUND_RTP, "out-2");
        setMember(videoOut, "ssrc", 2u);
        GstStructure *audioBack = engineReport(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "remote-in-1");
        setMember(audioBack, "ssrc", 1u);
        GstStructure *videoIn = engineReport(GST_WEBRTC_STATS_INBOUND_RTP, "in-3");
        setMember(videoIn, "ssrc", 3u);
        setMember(videoIn, "kind", text("audio"));
        GstStructure *videoFar = engineReport(GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP, "remote-out-3");
        setMember(videoFar, "ssrc", 3u);
        // The receiving side's own RTCP source: no stream of the plugin.
        GstStructure *stranger = engineReport(GST_WEBRTC_STATS_INBOUND_RTP, "in-9");
        setMember(stranger, "ssrc", 9u);
        GstStructure *transport = engineReport(GST_WEBRTC_STATS_TRANSPORT, "transport");
        EngineReply reply{audioOut, videoOut, audioBack, videoIn, videoFar, stranger, transport};

        StatsContext context;
        // The arguments are kind, track identifier, media source id and clock rate, then two
        // pointers left null here because this test measures nothing. The map key is the ssrc that
        // the reports carry.
        context.sent.insert(1, StatsStream{text("audio"), text("mic"), text("source-mic"), 48000, nullptr, nullptr});
        context.sent.insert(2, StatsStream{text("video"), text("cam"), text("source-cam"), 90000, nullptr, nullptr});
        context.received.insert(3, StatsStream{text("video"), text("far-cam"), {}, 90000, nullptr, nullptr});

        QVariantList stats = webrtcStats(reply.structure, context);
        QCOMPARE(valuesOf(stats, text("out-1")).value(text("kind")), QVariant(text("audio")));
        QCOMPARE(valuesOf(stats, text("out-1")).value(text("trackIdentifier")), QVariant(text("mic")));
        QCOMPARE(valuesOf(stats, text("out-1")).value(text("mediaSourceId")), QVariant(text("source-mic")));
        QCOMPARE(valuesOf(stats, text("out-2")).value(text("kind")), QVariant(text("video")));
        QCOMPARE(valuesOf(stats, text("remote-in-1")).value(text("kind")), QVariant(text("audio")));
        QCOMPARE(valuesOf(stats, text("in-3")).value(text("kind")), QVariant(text("video")));
        QCOMPARE(valuesOf(stats, text("in-3")).value(text("trackIdentifier")), QVariant(text("far-cam")));
        QCOMPARE(valuesOf(stats, text("remote-out-3")).value(text("trackIdentifier")), QVariant(text("far-cam")));
        // Both checks are needed: valuesOf is also empty for a missing report, so idsOf proves
        // that the unknown stream was kept and merely has no kind.
        QVERIFY(!valuesOf(stats, text("in-9")).contains(text("kind")));
        QVERIFY(idsOf(stats).contains(text("in-9")));

        // One sender's statistics: only its own streams, and the rest of
        // the connection.
        context.sent.remove(2);
        context.received.clear();
        // Reports whose ssrc the context lacks now drop out: out-2, in-3, remote-out-3 and in-9.
        // The transport has no ssrc and stays. The expected ids follow the order in which the
        // reports went into the reply.
        context.onlyKnownStreams = true;
        stats = webrtcStats(reply.structure, context);
        QCOMPARE(idsOf(stats), (QStringList{text("out-1"), text("remote-in-1"), text("transport")}));
    }

    // Follows the links between reports: a transport names its selected pair, the pair names its
    // two candidates, and a remote-inbound report names the transport it belongs to. The pair's
    // state, round trip and transport id, and the candidates' sides, come from these links, as
    // none of them is set on the pair or the candidates themselves.
    void selectedPairAndCandidates()
    {
        GstStructure *transport = engineReport(GST_WEBRTC_STATS_TRANSPORT, "transport-a");
        setMember(transport, "selected-candidate-pair-id", text("pair-a"));
        GstStructure *pair = engineReport(GST_WEBRTC_STATS_CANDIDATE_PAIR, "pair-a");
        // The side of a candidate is decided by which of these two members names it, which is what
        // corrects the swapped types below.
        setMember(pair, "local-candidate-id", text("mine"));
        setMember(pair, "remote-candidate-id", text("theirs"));
        // webrtcbin 1.22 types each candidate as the other side's.
        GstStructure *mine = engineReport(GST_WEBRTC_STATS_REMOTE_CANDIDATE, "mine");
        GstStructure *theirs = engineReport(GST_WEBRTC_STATS_LOCAL_CANDIDATE, "theirs");
        // Placed before the measured report on the same transport, so taking the first round trip
        // found would give 0.0. The mapping has to pass over it and reach 0.04.
        GstStructure *unmeasured = engineReport(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "remote-in-1");
        setMember(unmeasured, "transport-id", text("transport-a"));
        setMember(unmeasured, "round-trip-time", 0.0);
        GstStructure *measured = engineReport(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "remote-in-2");
        setMember(measured, "transport-id", text("transport-a"));
        setMember(measured, "round-trip-time", 0.04);
        // A second transport, selected but without a measured round trip,
        // and a pair nobody selected.
        GstStructure *quiet = engineReport(GST_WEBRTC_STATS_TRANSPORT, "transport-b");
        setMember(quiet, "selected-candidate-pair-id", text("pair-b"));
        GstStructure *quietPair = engineReport(GST_WEBRTC_STATS_CANDIDATE_PAIR, "pair-b");
        GstStructure *idle = engineReport(GST_WEBRTC_STATS_CANDIDATE_PAIR, "pair-c");
        EngineReply reply{transport, pair, mine, theirs, unmeasured, measured, quiet, quietPair, idle};

        const QVariantList stats = webrtcStats(reply.structure, {});
        const QVariantMap selected = valuesOf(stats, text("pair-a"));
        // No state was put into the pair. It counts as succeeded because its transport selected
        // it, and pair-b shows that this needs no measured round trip.
        QCOMPARE(selected.value(text("state")), QVariant(text("succeeded")));
        QCOMPARE(selected.value(text("selected")), QVariant(true));
        QCOMPARE(selected.value(text("currentRoundTripTime")), QVariant(0.04));
        QCOMPARE(selected.value(text("transportId")), QVariant(text("transport-a")));
        QCOMPARE(typeOf(stats, text("mine")), text("local-candidate"));
        QCOMPARE(typeOf(stats, text("theirs")), text("remote-candidate"));
        QCOMPARE(valuesOf(stats, text("pair-b")).value(text("state")), QVariant(text("succeeded")));
        // No remote-inbound report names transport-b, so there is nothing to take a round trip
        // from, and pair-a's 0.04 must not leak into it.
        QVERIFY(!valuesOf(stats, text("pair-b")).contains(text("currentRoundTripTime")));
        QVERIFY(valuesOf(stats, text("pair-c")).isEmpty());
    }

    void farEndJitterUsesTheStreamsClockRate_data()
    {
        QTest::addColumn<int>("clockRate");
        QTest::addColumn<QVariant>("jitter");
        // 4500 ticks of a 90 kHz clock are 50 ms; the engine's own value
        // was scaled by another pad's 48 kHz.
        QTest::newRow("video clock") << 90000 << QVariant(0.05);
        // Without a clock rate the ticks can't become seconds. The member is left out, and the
        // engine's own figure is not used in its place.
        QTest::newRow("unknown clock") << 0 << QVariant();
    }
    // The source's raw tick count is divided by the clock rate from the context: 4500 / 90000 =
    // 0.05 seconds.
    void farEndJitterUsesTheStreamsClockRate()
    {
        QFETCH(int, clockRate);
        QFETCH(QVariant, jitter);
        GstStructure *report = engineReport(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "remote-in");
        setMember(report, "ssrc", 5u);
        // This is 0.09375, clearly different from the expected 0.05, so passing the engine's value
        // through would fail the test.
        setMember(report, "jitter", 4500.0 / 48000.0);
        GstStructure *source = gst_structure_new_empty("application/x-rtp-source-stats");
        setMember(source, "rb-jitter", 4500u);
        setInner(report, "gst-rtpsource-stats", source);
        EngineReply reply{report};
        StatsContext context;
        // The report is the far end's view of a stream this side sends, so its clock rate is
        // looked up in `sent`.
        context.sent.insert(5, StatsStream{text("video"), text("cam"), {}, clockRate, nullptr, nullptr});

        QCOMPARE(valuesOf(webrtcStats(reply.structure, context), text("remote-in")).value(text("jitter")), jitter);
    }

    // The report has no packets-lost of its own, so the 4 can only come from the nested source
    // structure. The context is empty, so the fallback does not need a known stream.
    void receivedAudioLossFallsBackToTheSourcesCount()
    {
        // The jitter buffer's count is there for one stream of a bundle
        // only.
        GstStructure *report = engineReport(GST_WEBRTC_STATS_INBOUND_RTP, "in");
        GstStructure *source = gst_structure_new_empty("application/x-rtp-source-stats");
        setMember(source, "packets-lost", 4);
        setInner(report, "gst-rtpsource-stats", source);
        EngineReply reply{report};
        QCOMPARE(valuesOf(webrtcStats(reply.structure, {}), text("in")).value(text("packetsLost")), QVariant(4));
    }

    // The reply holds just the outbound report; both media-source reports are made from the
    // context. The camera meter sees 640x360 and the encoder's 320x180, so a mix-up between the
    // source's and the stream's picture size would show.
    void measuredMembers()
    {
        auto microphone = std::make_shared<AudioLevelMeter>();
        std::vector<float> tone(480, 0.5f);
        // 480 samples at 48,000 a second last 0.01 seconds, the duration expected below. A
        // constant 0.5 has a root mean square of 0.5, which is the expected level.
        microphone->addSamples(tone.data(), tone.size(), 1, 48000);
        auto camera = std::make_shared<FrameMeter>();
        camera->frame(640, 360);
        auto encoded = std::make_shared<FrameMeter>();
        encoded->frame(320, 180);
        GstStructure *out = engineReport(GST_WEBRTC_STATS_OUTBOUND_RTP, "out");
        setMember(out, "ssrc", 2u);
        EngineReply reply{out};
        StatsContext context;
        // The last argument is the meter of the encoded frames, from which the outbound report
        // takes frameWidth and frameHeight.
        context.sent.insert(2, StatsStream{text("video"), text("cam"), text("source-cam"), 90000, nullptr, encoded});
        context.mediaSources = {StatsMediaSource{text("source-mic"), text("audio"), text("mic"), microphone, nullptr},
                                StatsMediaSource{text("source-cam"), text("video"), text("cam"), nullptr, camera}};

        const QVariantList stats = webrtcStats(reply.structure, context);
        QCOMPARE(typeOf(stats, text("source-mic")), text("media-source"));
        const QVariantMap mic = valuesOf(stats, text("source-mic"));
        QCOMPARE(mic.value(text("kind")), QVariant(text("audio")));
        QCOMPARE(mic.value(text("trackIdentifier")), QVariant(text("mic")));
        QCOMPARE(mic.value(text("audioLevel")).toDouble(), 0.5);
        QCOMPARE(mic.value(text("totalSamplesDuration")).toDouble(), 0.01);
        const QVariantMap cam = valuesOf(stats, text("source-cam"));
        QCOMPARE(cam.value(text("width")), QVariant(640));
        QCOMPARE(cam.value(text("height")), QVariant(360));
        // Less than a second of frames has no rate yet.
        QVERIFY(!cam.contains(text("framesPerSecond")));
        QCOMPARE(valuesOf(stats, text("out")).value(text("frameWidth")), QVariant(320));
        QCOMPARE(valuesOf(stats, text("out")).value(text("frameHeight")), QVariant(180));
        QCOMPARE(engineNames(stats), QStringList());
    }

    // The level is a root mean square, not a peak. A sine gives its amplitude over the square root
    // of two, so 0.5 becomes about 0.354, while a square wave gives its full amplitude.
    void audioLevel_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<bool>("square");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("level");
        QTest::newRow("silence") << 0.0 << false << 1 << 0.0;
        QTest::newRow("half-scale sine") << 0.5 << false << 1 << 0.5 / std::sqrt(2.0);
        QTest::newRow("full-scale square") << 1.0 << true << 1 << 1.0;
        // Expects the same level as the mono row: a second channel with the same signal must not
        // raise it.
        QTest::newRow("16-bit stereo sine") << 0.5 << false << 2 << 0.5 / std::sqrt(2.0);
    }
    void audioLevel()
    {
        QFETCH(double, amplitude);
        QFETCH(bool, square);
        QFETCH(int, channels);
        QFETCH(double, level);
        AudioLevelMeter meter;
        // Before any samples arrive there is no reading at all, which is different from a reading
        // of silence.
        QVERIFY(!meter.reading());
        // One second in 10 ms buffers; 480 samples hold whole periods of
        // 1 kHz.
        for (int buffer = 0; buffer < 100; ++buffer) {
            // Each buffer starts again at phase zero. That leaves no jump in the wave, because 480
            // samples hold exactly ten periods of 1 kHz.
            std::vector<float> samples;
            for (int i = 0; i < 480; ++i) {
                const double wave = std::sin(2 * M_PI * 1000 * i / 48000.0);
                // Rounding can make the sine slightly negative where it should be zero, but both
                // signs have the same square, so the level does not change.
                const double value = square ? (wave >= 0 ? amplitude : -amplitude) : amplitude * wave;
                for (int channel = 0; channel < channels; ++channel)
                    samples.push_back(float(value));
            }
            if (channels == 1) {
                meter.addSamples(samples.data(), 480, 1, 48000);
            } else {
                // Converts to 16-bit to reach the meter's other sample type. Scaling by 32767 and
                // rounding shifts the level far less than the 1e-3 allowed below.
                std::vector<std::int16_t> wide;
                for (float sample : samples)
                    wide.push_back(std::int16_t(std::lround(sample * 32767.0)));
                // The count is per channel: 480 is passed although the stereo buffer holds 960
                // values.
                meter.addSamples(wide.data(), 480, channels, 48000);
            }
        }
        const auto reading = meter.reading();
        QVERIFY(reading);
        QVERIFY2(std::abs(reading->audioLevel - level) < 1e-3, qPrintable(QString::number(reading->audioLevel)));
        // The duration is a sum of a hundred steps of 0.01, which need not add up to exactly 1.0
        // in floating point, hence the tolerance.
        QVERIFY(std::abs(reading->totalSamplesDuration - 1.0) < 1e-9);
        // The energy of a second is the level squared.
        QVERIFY(std::abs(reading->totalAudioEnergy - level * level) < 1e-3);
    }

    // Separates the two figures: the level forgets old sound, while the energy goes on adding up.
    // 50 buffers of 10 ms at 0.5 give 0.5 s x 0.25 = 0.125.
    void levelFollowsTheLatestWindow()
    {
        AudioLevelMeter meter;
        std::vector<float> loud(480, 0.5f);
        std::vector<float> quiet(480, 0.0f);
        for (int i = 0; i < 50; ++i)
            meter.addSamples(loud.data(), loud.size(), 1, 48000);
        // 20 buffers are 0.2 seconds of silence. The level reaches exactly 0.0 only if none of the
        // loud samples is still in the window, so a window longer than that would fail here.
        for (int i = 0; i < 20; ++i)
            meter.addSamples(quiet.data(), quiet.size(), 1, 48000);
        const auto reading = meter.reading();
        QCOMPARE(reading->audioLevel, 0.0);
        // The energy stays: half a second at a quarter.
        QVERIFY(std::abs(reading->totalAudioEnergy - 0.125) < 1e-9);
    }

    // A single NaN added to a running sum would make it NaN for good, so such samples have to
    // count as zero in both the level and the energy.
    void samplesThatAreNotNumbersCarryNoEnergy()
    {
        AudioLevelMeter meter;
        std::vector<float> samples(480, std::nanf(""));
        meter.addSamples(samples.data(), samples.size(), 1, 48000);
        QCOMPARE(meter.reading()->totalAudioEnergy, 0.0);
        QCOMPARE(meter.reading()->audioLevel, 0.0);
    }

    // Times are passed in and start at 50 seconds, so the rate must come from the spacing of the
    // frames and not from time zero.
    void frameRate()
    {
        FrameMeter meter;
        QVERIFY(!meter.reading(0));
        const std::int64_t start = 50'000'000;
        // 23 frames reach 880,000 after the start, short of a full second. A reading then exists
        // and has a size, but its rate is still empty.
        feedFrames(meter, 25, start, start + 900'000);
        QCOMPARE(meter.reading(start + 900'000)->width, 640);
        QVERIFY(!meter.reading(start + 900'000)->framesPerSecond);
        // 920,000 is one 40,000 step after the last frame, so the rhythm goes on without a gap.
        feedFrames(meter, 25, start + 920'000, start + 3'000'000);
        // From 2,000,000 up to but not including 3,000,000 after the start there are 25 frames,
        // the last at 2,960,000.
        QCOMPARE(meter.reading(start + 3'000'000)->framesPerSecond, std::optional<double>(25.0));
        // Frames that stopped a second ago make no rate.
        QCOMPARE(meter.reading(start + 4'100'000)->framesPerSecond, std::optional<double>(0.0));
        // The last frame is 1.14 seconds old here. The rate is then zero rather than empty, and
        // the last known size stays.
        QCOMPARE(meter.reading(start + 4'100'000)->height, 360);
    }
};

} // namespace plimor::test::stats_mapping

using plimor::test::stats_mapping::StatsMappingTest;
// The using line lets the macro name the class without its namespace, and the .moc include must
// follow the class because Q_OBJECT is used in a source file.
PLIMOR_TEST_GUILESS_MAIN(StatsMappingTest)
#include "tst_stats_mapping.moc"
