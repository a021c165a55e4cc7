/*
 * Runs the plugin's WebRTC channel against an aiortc process and checks that data channels and
 * video work between two unrelated stacks. The peer object turns the process's output lines into a
 * growing list of messages, while event logs collect what the plugin reports; the tests poll both
 * until the expected entry appears. Each test opens a connection, passes descriptions and
 * candidates through the process's pipes, then uses the media path. The local description must be
 * set before it is sent, since sending waits for the candidate gathering that this step begins.
 */
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace plimor;
using namespace plimor::test;

namespace {

// The independent WebRTC stack: aiortc in a Python process of its own,
// signalled with one JSON object a line.
class AiortcPeer : public QObject {
public:
    // The role and the extras become the script's command line. Starting does not block, so a
    // caller asks started() before relying on the process.
    explicit AiortcPeer(const QString &role, const QStringList &extras = {})
    {
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] {
            _buffer += _process.readAllStandardOutput();
            // One read may end in the middle of a line or hold several. After {"a":1}, a newline
            // and {"b", the first object is appended and {"b" stays in the buffer until its rest
            // arrives.
            qsizetype end;
            while ((end = _buffer.indexOf('\n')) >= 0) {
                const QByteArray line = _buffer.left(end);
                _buffer.remove(0, end + 1);
                // A line that is not a JSON object becomes an empty map, which no search by type
                // matches.
                messages.append(QJsonDocument::fromJson(line).object().toVariantMap());
            }
        });
        const QString script = QFINDTESTDATA("aiortc_peer.py");
        _process.start(QStringLiteral("/usr/bin/python3"), QStringList{script, role} + extras);
    }
    ~AiortcPeer() override
    {
        // The process is asked to quit and gets ten seconds to do so before it is killed, so a
        // hung peer cannot hold up the test run for good.
        send(QVariantMap{{QStringLiteral("type"), QStringLiteral("quit")}});
        if (!_process.waitForFinished(10000))
            _process.kill();
        // Read after the wait, so that output written during shutdown is included. It is only
        // printed and does not fail the test.
        const QByteArray errors = _process.readAllStandardError();
        if (!errors.isEmpty())
            qInfo().noquote() << "aiortc:" << errors;
    }

    // Checked first in each test, so an interpreter that cannot be launched fails here within ten
    // seconds instead of running into the longer negotiation timeout.
    bool started() { return _process.waitForStarted(10000); }

    void send(const QVariantMap &message)
    {
        // Compact JSON contains no raw line breaks, and those inside an SDP string are escaped, so
        // the appended newline is the only one and marks the end of the message.
        _process.write(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact) + '\n');
    }

    // Returns a copy of the earliest match; with an empty key the type alone decides. Messages are
    // never removed, so one that arrived before the search began is still found.
    std::optional<QVariantMap> find(const QString &type, const QString &key = {}, const QVariant &value = {}) const
    {
        for (const QVariantMap &message : messages)
            if (message.value(QStringLiteral("type")) == type && (key.isEmpty() || message.value(key) == value))
                return message;
        return std::nullopt;
    }

    QList<QVariantMap> messages;

private:
    QProcess _process;
    QByteArray _buffer;
};

// Our half of the description, sent once every candidate is in it, and
// the candidates once more on their own for a far end that reads only
// trickled ones.
bool sendLocalDescription(MediaHost &host, const QString &connectionId, const EventLog &log, AiortcPeer &peer)
{
    if (!QTest::qWaitFor(
            [&log] {
                return log.has(QStringLiteral("iceGatheringState"), QStringLiteral("state"),
                               QStringLiteral("complete"));
            },
            negotiationTimeoutMs))
        return false;
    // Read back from the plugin instead of reusing what createOffer or createAnswer returned,
    // because that was made before gathering finished.
    const QVariantMap local =
        host.value(QStringLiteral("getLocalDescription"), args({{"peerConnectionId", connectionId}})).toMap();
    peer.send(local);
    for (const QVariantMap &event : log.events) {
        if (event.value(QStringLiteral("event")) != QLatin1String("onCandidate"))
            continue;
        // The candidate's fields sit in a nested map of the event. The type is added because the
        // messages in this protocol are told apart by it.
        QVariantMap candidate = event.value(QStringLiteral("candidate")).toMap();
        candidate.insert(QStringLiteral("type"), QStringLiteral("candidate"));
        peer.send(candidate);
    }
    return true;
}

// Text and bytes go to aiortc, and its echoes come back.
void exchangeMessages(WebRtcBinding &binding, const DataChannelHandle &channel, const EventLog &channelLog,
                      AiortcPeer &peer)
{
    // The length is given because the first byte is zero: taken as a C string, the array would
    // come out empty. aiortc reports these bytes in hex, hence 0007ff below.
    const QByteArray bytes("\x00\x07\xff", 3);
    settle(binding.sendText(channel, QStringLiteral("hello from plimor")));
    settle(binding.sendBinary(channel, bytes));
    QTRY_VERIFY_WITH_TIMEOUT(
        peer.find(QStringLiteral("received"), QStringLiteral("data"), QStringLiteral("hello from plimor")),
        negotiationTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer.find(QStringLiteral("received"), QStringLiteral("data"), QStringLiteral("0007ff")),
                             negotiationTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(channelLog.has(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"),
                                            QStringLiteral("echo:hello from plimor")),
                             negotiationTimeoutMs);
    // The binary echo is compared as a byte array: five bytes of prefix and the three sent, eight
    // in all.
    QTRY_VERIFY_WITH_TIMEOUT(channelLog.has(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"),
                                            QByteArray("pong:") + bytes),
                             negotiationTimeoutMs);
}

} // namespace

// The plugin against aiortc, a WebRTC stack written independently of
// GStreamer, on the loopback interface.
class AiortcInteropTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void weOffer()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        AiortcPeer peer(QStringLiteral("answer"));
        QVERIFY(peer.started());
        const QString id = settle(binding.createPeerConnection({}));
        // Attached before the local description is set, because sendLocalDescription later looks
        // in this log for the candidates and the end of gathering.
        EventLog log(binding.peerConnectionEvents(id, nullptr));
        // Created before the offer, so that the offer describes a data channel section to
        // negotiate.
        const DataChannelHandle channel = settle(binding.createDataChannel(id, QStringLiteral("from-plimor")));
        EventLog channelLog(binding.dataChannelEvents(channel, nullptr));

        const SessionDescription offer = settle(binding.createOffer(id));
        settle(binding.setLocalDescription(id, offer));
        QVERIFY(sendLocalDescription(host, id, log, peer));
        QTRY_VERIFY_WITH_TIMEOUT(peer.find(QStringLiteral("answer")).has_value(), negotiationTimeoutMs);
        SessionDescription answer;
        answer.type = QStringLiteral("answer");
        answer.sdp = peer.find(QStringLiteral("answer"))->value(QStringLiteral("sdp")).toString();
        settle(binding.setRemoteDescription(id, answer));

        QTRY_VERIFY_WITH_TIMEOUT(
            channelLog.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"), QStringLiteral("open")),
            negotiationTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            peer.find(QStringLiteral("open"), QStringLiteral("label"), QStringLiteral("from-plimor")),
            negotiationTimeoutMs);
        exchangeMessages(binding, channel, channelLog, peer);
        // A failed check inside the helper returns only from the helper, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;
        settle(binding.disposePeerConnection(id));
    }

    void aiortcOffers()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        AiortcPeer peer(QStringLiteral("offer"));
        QVERIFY(peer.started());
        const QString id = settle(binding.createPeerConnection({}));
        EventLog log(binding.peerConnectionEvents(id, nullptr));

        QTRY_VERIFY_WITH_TIMEOUT(peer.find(QStringLiteral("offer")).has_value(), negotiationTimeoutMs);
        SessionDescription offer;
        offer.type = QStringLiteral("offer");
        offer.sdp = peer.find(QStringLiteral("offer"))->value(QStringLiteral("sdp")).toString();
        // The remote offer goes in first, as an answer can only be made to an offer already set.
        settle(binding.setRemoteDescription(id, offer));
        const SessionDescription answer = settle(binding.createAnswer(id));
        settle(binding.setLocalDescription(id, answer));
        QVERIFY(sendLocalDescription(host, id, log, peer));

        QTRY_VERIFY_WITH_TIMEOUT(
            log.has(QStringLiteral("didOpenDataChannel"), QStringLiteral("label"), QStringLiteral("from-aiortc")),
            negotiationTimeoutMs);
        // This side did not create the channel, so its handle is built from the event that
        // announced it.
        const DataChannelHandle channel =
            WebRtcBinding::dataChannelFromEvent(id, *log.find(QStringLiteral("didOpenDataChannel")));
        EventLog channelLog(binding.dataChannelEvents(channel, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(
            peer.find(QStringLiteral("open"), QStringLiteral("label"), QStringLiteral("from-aiortc")),
            negotiationTimeoutMs);
        exchangeMessages(binding, channel, channelLog, peer);
        if (QTest::currentTestFailed())
            return;
        settle(binding.disposePeerConnection(id));
    }

    // aiortc's video reaches a renderer through the far end's decoder; the
    // renderer and the connection then go without leaving anything behind.
    void videoReachesRenderer()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        AiortcPeer peer(QStringLiteral("answer"), {QStringLiteral("video")});
        QVERIFY(peer.started());
        const QString id = settle(binding.createPeerConnection({}));
        EventLog log(binding.peerConnectionEvents(id, nullptr));
        // Receive-only puts a video section into the offer though this side has no video to send.
        settle(binding.addTransceiver(id, QStringLiteral("video"), QStringLiteral("recvonly")));

        const SessionDescription offer = settle(binding.createOffer(id));
        settle(binding.setLocalDescription(id, offer));
        QVERIFY(sendLocalDescription(host, id, log, peer));
        QTRY_VERIFY_WITH_TIMEOUT(peer.find(QStringLiteral("answer")).has_value(), negotiationTimeoutMs);
        SessionDescription answer;
        answer.type = QStringLiteral("answer");
        answer.sdp = peer.find(QStringLiteral("answer"))->value(QStringLiteral("sdp")).toString();
        settle(binding.setRemoteDescription(id, answer));

        QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        const QVariantMap onTrack = *log.find(QStringLiteral("onTrack"));
        const QVariantList streams = onTrack.value(QStringLiteral("streams")).toList();
        QVERIFY(!streams.isEmpty());
        const QString streamId = streams.first().toMap().value(QStringLiteral("streamId")).toString();
        const QString trackId = onTrack.value(QStringLiteral("track")).toMap().value(QStringLiteral("id")).toString();

        const qint64 textureId = settle(binding.createVideoRenderer());
        // Listening starts before the source is set, so the first frame's event cannot be missed.
        EventLog rendererLog(binding.videoRendererEvents(textureId, nullptr));
        settle(binding.videoRendererSetSrcObject(textureId, streamId, id, trackId));
        QTRY_VERIFY_WITH_TIMEOUT(rendererLog.has(QStringLiteral("didFirstFrameRendered")), negotiationTimeoutMs);
        QVERIFY(rendererLog.has(QStringLiteral("didTextureChangeVideoSize"), QStringLiteral("width"), 640));
        const QImage shown = host.engine.textures().latestFrame(textureId);
        QCOMPARE(shown.size(), QSize(640, 480));
        // aiortc's picture is all zero in YUV: a dark green.
        const QRgb middle = shown.pixel(320, 240);
        // Zero YUV converts to roughly red 0, green 135, blue 0 with BT.601 limited-range
        // coefficients. A margin of 40 leaves room for other coefficients and codec loss, yet
        // fails a black or grey picture.
        QVERIFY2(qGreen(middle) > qRed(middle) + 40 && qGreen(middle) > qBlue(middle) + 40,
                 qPrintable(QString::number(middle, 16)));

        // Holding the track keeps it readable after the renderer is gone. Seeing a sink now gives
        // the later check for none its meaning.
        const auto track = host.plugin().remoteTrackForId(trackId);
        QVERIFY(track && track->frames->hasSinks());
        settle(binding.videoRendererDispose(textureId));
        QVERIFY(!host.engine.textures().contains(textureId));
        QVERIFY(!track->frames->hasSinks());
        settle(binding.disposePeerConnection(id));
    }
};

PLIMOR_TEST_GUILESS_MAIN(AiortcInteropTest)
#include "tst_aiortc_interop.moc"
