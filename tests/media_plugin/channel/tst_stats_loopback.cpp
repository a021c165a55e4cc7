// The statistics of a real call between two connections of the plugin on
// the loopback interface, one microphone and one camera bundled on one
// transport: webrtc-stats names and units, each stream's kind and track,
// and what the plugin measures itself.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cmath>
#include <functional>

// Named apart: the channel tests build as one unit, and their helpers
// share names.
namespace plimor::test::stats_loopback {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

const char *const tone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5";
const char *const silence = "audiotestsrc is-live=true wave=silence";

MediaPluginOptions withMicrophoneAndCamera(const char *microphone)
{
    MediaPluginOptions options = offlineMediaOptions();
    options.captureSource = text(microphone);
    options.cameras = {TestCamera{text("desk"), text("desk camera"),
                                  text("video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"),
                                  text("videotestsrc is-live=true")}};
    return options;
}

// Without voice processing the tone reaches the far end as it was made.
QVariantMap plainAudio()
{
    return QVariantMap{
        {text("echoCancellation"), false}, {text("noiseSuppression"), false}, {text("autoGainControl"), false}};
}

using Report = QVariantMap;

QString type(const Report &report)
{
    return report.value(text("type")).toString();
}

QVariantMap values(const Report &report)
{
    return report.value(text("values")).toMap();
}

QList<Report> ofType(const QList<Report> &reports, const char *wanted)
{
    QList<Report> found;
    for (const Report &report : reports)
        if (type(report) == QLatin1String(wanted))
            found.append(report);
    return found;
}

std::optional<Report> byId(const QList<Report> &reports, const QVariant &id)
{
    for (const Report &report : reports)
        if (report.value(text("id")) == id)
            return report;
    return std::nullopt;
}

std::optional<Report> stream(const QList<Report> &reports, const char *wanted, const char *kind)
{
    for (const Report &report : ofType(reports, wanted))
        if (values(report).value(text("kind")) == QLatin1String(kind))
            return report;
    return std::nullopt;
}

bool has(const std::optional<Report> &report, const char *member)
{
    return report && values(*report).contains(text(member));
}

// Every member name, for the check that none is in the engine's words.
QStringList engineNames(const QList<Report> &reports)
{
    QStringList names;
    for (const Report &report : reports)
        for (const QString &name : values(report).keys())
            if (name.contains(QLatin1Char('-')))
                names.append(type(report) + QLatin1Char('.') + name);
    return names;
}

// A sends its microphone, and its camera when it has one, to B.
struct StatsCall {
    StatsCall(MediaHost &host, WebRtcBinding &binding, bool camera)
        : host(host),
          binding(binding),
          a(binding, settle(binding.createPeerConnection({}))),
          b(binding, settle(binding.createPeerConnection({})))
    {
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        microphone = settle(binding.getUserAudio(plainAudio()));
        microphoneTrack = microphone.audioTrackIds.first();
        settle(binding.addTrack(a.id, microphoneTrack, {microphone.streamId}));
        if (camera) {
            video = settle(binding.getUserVideo({}));
            cameraTrack = video.videoTrackIds.first();
            settle(binding.addTrack(a.id, cameraTrack, {video.streamId}));
        }
        settle(negotiate(binding, a.id, b.id, nullptr));
    }
    ~StatsCall()
    {
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(microphone.streamId));
        if (!video.streamId.isEmpty())
            settle(binding.disposeStream(video.streamId));
    }

    QList<Report> stats(const QString &connection, const QString &trackId = {})
    {
        QVariantMap arguments{{text("peerConnectionId"), connection}};
        if (!trackId.isEmpty())
            arguments.insert(text("trackId"), trackId);
        const auto reply = host.call(text("getStats"), arguments);
        QList<Report> reports;
        if (reply && reply->isSuccess())
            for (const QVariant &item : reply->value().toMap().value(text("stats")).toList())
                reports.append(item.toMap());
        return reports;
    }

    // Statistics of a connection once they show what the test waits for.
    QList<Report> statsWhen(const QString &connection, const std::function<bool(const QList<Report> &)> &ready)
    {
        QList<Report> reports;
        const bool shown = QTest::qWaitFor(
            [&] {
                reports = stats(connection);
                return ready(reports);
            },
            negotiationTimeoutMs);
        // The checks that follow say what is missing.
        if (!shown)
            qWarning() << "the statistics never showed what the test waits for";
        return reports;
    }

    // The members of a connection's audio report (of the type wanted)
    // once it has measured more than `seconds` of audio.
    QVariantMap audioAfter(const QString &connection, const char *wanted, double seconds)
    {
        const auto measured = [&](const QList<Report> &reports) {
            const auto audio = stream(reports, wanted, "audio");
            return audio && values(*audio).value(text("totalSamplesDuration")).toDouble() > seconds;
        };
        const auto audio = stream(statsWhen(connection, measured), wanted, "audio");
        return audio ? values(*audio) : QVariantMap();
    }

    MediaHost &host;
    WebRtcBinding &binding;
    LoopbackPeer a;
    LoopbackPeer b;
    LocalMediaStream microphone;
    LocalMediaStream video;
    QString microphoneTrack;
    QString cameraTrack;
};

} // namespace

class StatsLoopbackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bundledCallSpeaksWebrtcStats()
    {
        MediaHost host(withMicrophoneAndCamera(tone));
        WebRtcBinding binding(host.engine.libraryMessenger());
        StatsCall call(host, binding, true);

        const QList<Report> received = call.statsWhen(call.b.id, [](const QList<Report> &reports) {
            const auto video = stream(reports, "inbound-rtp", "video");
            return has(video, "framesPerSecond") && values(*video).value(text("framesPerSecond")).toDouble() > 0 &&
                   has(stream(reports, "inbound-rtp", "audio"), "audioLevel") &&
                   has(stream(reports, "remote-outbound-rtp", "video"), "packetsSent");
        });
        // The selected pair's round trip waits for RTCP to go both ways.
        const QList<Report> sent = call.statsWhen(call.a.id, [](const QList<Report> &reports) {
            for (const Report &pair : ofType(reports, "candidate-pair"))
                if (values(pair).contains(text("currentRoundTripTime")))
                    return has(stream(reports, "outbound-rtp", "video"), "framesPerSecond");
            return false;
        });
        QCOMPARE(engineNames(sent), QStringList());
        QCOMPARE(engineNames(received), QStringList());
        // Each member webrtcbin measures on such a call, under its
        // webrtc-stats name.
        const std::pair<const char *, QStringList> sentMembers[] = {
            {"outbound-rtp", {text("ssrc"), text("packetsSent"), text("bytesSent"), text("transportId")}},
            {"remote-inbound-rtp",
             {text("ssrc"), text("packetsLost"), text("fractionLost"), text("roundTripTime"), text("jitter"),
              text("localId")}},
            {"codec", {text("payloadType"), text("clockRate"), text("mimeType")}},
        };
        const std::pair<const char *, QStringList> receivedMembers[] = {
            {"inbound-rtp",
             {text("ssrc"), text("packetsReceived"), text("packetsLost"), text("bytesReceived"), text("jitter"),
              text("remoteId")}},
            {"remote-outbound-rtp", {text("packetsSent"), text("bytesSent"), text("localId")}},
        };
        const std::pair<const char *, QStringList> connectionMembers[] = {
            {"local-candidate",
             {text("address"), text("port"), text("protocol"), text("candidateType"), text("priority"),
              text("transportId")}},
            {"remote-candidate", {text("address"), text("port"), text("candidateType")}},
            {"candidate-pair", {text("localCandidateId"), text("remoteCandidateId"), text("state")}},
            {"transport", {text("selectedCandidatePairId")}},
        };
        const auto carries = [](const QList<Report> &reports, const char *wanted, const QString &member) {
            for (const Report &report : ofType(reports, wanted))
                if (values(report).contains(member))
                    return true;
            return false;
        };
        for (const auto &[wanted, members] : sentMembers)
            for (const QString &member : members)
                QVERIFY2(carries(sent, wanted, member), qPrintable(text(wanted) + QLatin1Char('.') + member));
        for (const auto &[wanted, members] : receivedMembers)
            for (const QString &member : members)
                QVERIFY2(carries(received, wanted, member), qPrintable(text(wanted) + QLatin1Char('.') + member));
        for (const auto &[wanted, members] : connectionMembers)
            for (const QString &member : members)
                QVERIFY2(carries(sent, wanted, member) && carries(received, wanted, member),
                         qPrintable(text(wanted) + QLatin1Char('.') + member));

        // Each sent stream is the track the plugin sends on it, and names
        // that track's media source.
        QCOMPARE(ofType(sent, "outbound-rtp").size(), 2);
        QCOMPARE(ofType(sent, "media-source").size(), 2);
        for (const auto &[kind, track] :
             {std::pair{"audio", call.microphoneTrack}, std::pair{"video", call.cameraTrack}}) {
            const auto outbound = stream(sent, "outbound-rtp", kind);
            QVERIFY2(outbound, kind);
            QCOMPARE(values(*outbound).value(text("trackIdentifier")).toString(), track);
            QVERIFY(values(*outbound).value(text("packetsSent")).toLongLong() > 0);
            QVERIFY(values(*outbound).value(text("bytesSent")).toLongLong() > 0);
            const auto source = byId(sent, values(*outbound).value(text("mediaSourceId")));
            QVERIFY2(source, kind);
            QCOMPARE(type(*source), text("media-source"));
            QCOMPARE(values(*source).value(text("kind")).toString(), text(kind));
            QCOMPARE(values(*source).value(text("trackIdentifier")).toString(), track);

            const auto inbound = stream(received, "inbound-rtp", kind);
            QVERIFY2(inbound, kind);
            QCOMPARE(values(*inbound).value(text("trackIdentifier")).toString(), track);
            QVERIFY(values(*inbound).value(text("packetsReceived")).toLongLong() > 0);
            QVERIFY(values(*inbound).value(text("bytesReceived")).toLongLong() > 0);
            QVERIFY(values(*inbound).contains(text("packetsLost")));
            // Seconds: a loopback's jitter is far below one.
            const double jitter = values(*inbound).value(text("jitter")).toDouble();
            QVERIFY2(jitter >= 0 && jitter < 0.5, qPrintable(QString::number(jitter)));
        }

        // Frames: the camera's size at the source, the encoder and the far
        // end's decoder, and a rate (the frames of the last second, which a
        // loaded machine may deliver in bursts above the camera's 30).
        const QVariantMap cameraSource =
            values(*byId(sent, values(*stream(sent, "outbound-rtp", "video")).value(text("mediaSourceId"))));
        QCOMPARE(cameraSource.value(text("width")), QVariant(320));
        QCOMPARE(cameraSource.value(text("height")), QVariant(240));
        for (const QVariantMap &video :
             {values(*stream(sent, "outbound-rtp", "video")), values(*stream(received, "inbound-rtp", "video"))}) {
            QCOMPARE(video.value(text("frameWidth")), QVariant(320));
            QCOMPARE(video.value(text("frameHeight")), QVariant(240));
            const double rate = video.value(text("framesPerSecond")).toDouble();
            QVERIFY2(rate > 0 && rate <= 60, qPrintable(QString::number(rate)));
        }

        // The transport names its pair, which has succeeded and whose
        // candidates are this side's and the far end's host addresses.
        for (const QList<Report> &reports : {sent, received}) {
            const QList<Report> transports = ofType(reports, "transport");
            QCOMPARE(transports.size(), 1);
            const auto pair = byId(reports, values(transports.first()).value(text("selectedCandidatePairId")));
            QVERIFY(pair);
            QCOMPARE(type(*pair), text("candidate-pair"));
            QCOMPARE(values(*pair).value(text("state")).toString(), text("succeeded"));
            const auto local = byId(reports, values(*pair).value(text("localCandidateId")));
            const auto remote = byId(reports, values(*pair).value(text("remoteCandidateId")));
            QVERIFY(local && remote);
            QCOMPARE(type(*local), text("local-candidate"));
            QCOMPARE(type(*remote), text("remote-candidate"));
            QCOMPARE(values(*local).value(text("candidateType")).toString(), text("host"));
            QCOMPARE(values(*local).value(text("address")).toString(), text("127.0.0.1"));
        }
        // The sending side has the far end's receiver reports: a round
        // trip in seconds.
        for (const Report &pair : ofType(sent, "candidate-pair")) {
            const double roundTrip = values(pair).value(text("currentRoundTripTime")).toDouble();
            QVERIFY2(roundTrip > 0 && roundTrip < 0.5, qPrintable(QString::number(roundTrip)));
        }
        for (const Report &report : ofType(sent, "remote-inbound-rtp")) {
            QVERIFY(values(report).value(text("roundTripTime")).toDouble() < 0.5);
            QVERIFY(values(report).value(text("fractionLost")).toDouble() <= 1);
        }

        // One track's statistics hold its own streams only.
        const QList<Report> microphoneOnly = call.stats(call.a.id, call.microphoneTrack);
        QCOMPARE(ofType(microphoneOnly, "outbound-rtp").size(), 1);
        QCOMPARE(ofType(microphoneOnly, "media-source").size(), 1);
        for (const char *kind : {"outbound-rtp", "remote-inbound-rtp", "media-source"})
            for (const Report &report : ofType(microphoneOnly, kind))
                QCOMPARE(values(report).value(text("kind")).toString(), text("audio"));
        const QList<Report> farCamera = call.stats(call.b.id, call.cameraTrack);
        QCOMPARE(ofType(farCamera, "inbound-rtp").size(), 1);
        QCOMPARE(values(ofType(farCamera, "inbound-rtp").first()).value(text("kind")).toString(), text("video"));
    }

    void audioLevelFollowsTheMicrophone_data()
    {
        QTest::addColumn<QString>("microphone");
        // "disable" turns the track off, "mute" the microphone.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("loud");
        QTest::newRow("tone") << text(tone) << QString() << true;
        QTest::newRow("silence") << text(silence) << QString() << false;
        QTest::newRow("disabled tone") << text(tone) << text("disable") << false;
        QTest::newRow("muted tone") << text(tone) << text("mute") << false;
    }
    void audioLevelFollowsTheMicrophone()
    {
        QFETCH(QString, microphone);
        QFETCH(QString, action);
        QFETCH(bool, loud);
        MediaHost host(withMicrophoneAndCamera(qPrintable(microphone)));
        WebRtcBinding binding(host.engine.libraryMessenger());
        StatsCall call(host, binding, false);
        if (action == QLatin1String("disable"))
            settle(binding.setTrackEnabled(call.microphoneTrack, false));
        // The microphone mute belongs to the process: the next row must
        // not inherit it.
        const auto unmute = qScopeGuard([&] { settle(binding.setMicrophoneMuted(false)); });
        if (action == QLatin1String("mute"))
            settle(binding.setMicrophoneMuted(true));

        // The level of a second of audio, from the growth of the energy
        // over the growth of the duration, as the speech pass reads it;
        // the audio before the first reading may still be the tone, and on
        // a loaded machine the far end may play it for longer than a
        // second. A quiet row measures once the level has gone: a track
        // that still sends the tone never gets there.
        for (const auto &[connection, wanted] :
             {std::pair{call.a.id, "media-source"}, std::pair{call.b.id, "inbound-rtp"}}) {
            QVariantMap first = call.audioAfter(connection, wanted, 1);
            if (!loud) {
                QElapsedTimer waited;
                waited.start();
                while (first.value(text("audioLevel")).toDouble() >= 0.001 && waited.elapsed() < 20000)
                    first = call.audioAfter(connection, wanted, first.value(text("totalSamplesDuration")).toDouble());
            }
            const double duration = first.value(text("totalSamplesDuration")).toDouble();
            const QVariantMap second = call.audioAfter(connection, wanted, duration + 1);
            QVERIFY2(!second.isEmpty(), wanted);
            const double energy =
                second.value(text("totalAudioEnergy")).toDouble() - first.value(text("totalAudioEnergy")).toDouble();
            const double interval =
                std::sqrt(energy / (second.value(text("totalSamplesDuration")).toDouble() - duration));
            const double level = second.value(text("audioLevel")).toDouble();
            const QString seen = text(wanted) + QStringLiteral(": %1 over the second, %2 now").arg(interval).arg(level);
            // A sine at half scale has a level of about 0.35; Opus keeps it
            // near that.
            if (loud)
                QVERIFY2(interval > 0.2 && interval < 0.5 && level > 0.2 && level < 0.5, qPrintable(seen));
            else
                QVERIFY2(interval < 0.001 && level < 0.001, qPrintable(seen));
        }
    }
};

} // namespace plimor::test::stats_loopback

using plimor::test::stats_loopback::StatsLoopbackTest;
PLIMOR_TEST_GUILESS_MAIN(StatsLoopbackTest)
#include "tst_stats_loopback.moc"
