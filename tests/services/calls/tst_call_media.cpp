// Video and statistics of a call over real media: one side's camera and the
// other's test screen reach the far end, the screen's sender follows what
// the far end watches, previews of the screen travel on the data channel,
// and the statistics of each connection reach the service. The process has
// one test camera: only one client turns it on.

#include "call_test_support.h"
#include "support/test_main/test_main.h"

#include "services/screen_preview.h"

#include <QElapsedTimer>
#include <QImage>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

const QString screenSource = u"screen:0"_s;
// A screen whose picture stops after three seconds, as a closed window's.
const QString shortScreenSource = u"screen:1"_s;

MediaPluginOptions cameraAndScreenOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                   u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                   u"videotestsrc is-live=true"_s}};
    options.screens = QList<TestScreen>{
        {screenSource, u"Built-in display"_s, u"screen"_s, u"videotestsrc is-live=true pattern=smpte"_s, 640, 360},
        {shortScreenSource, u"Projector"_s, u"screen"_s, u"videotestsrc is-live=true num-buffers=90"_s, 320, 180}};
    return options;
}

} // namespace

class CallMediaTest : public QObject {
    Q_OBJECT

    CallHarness _harness;

    // Alice and Bob in a call that allows video, connected, each side's
    // data channel open and each knowing what the other asks of its
    // screens.
    bool connect(CallClient &alice, CallClient &bob, const QString &callId)
    {
        if (!_harness.online(alice) || !_harness.online(bob))
            return false;
        const JsonMap record = addFakeCall(_harness.service(), callId, {alice.userId, bob.userId}, true);
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({bob.userId}), mediaTimeoutMs);
        return spinUntil(
            [&] {
                const auto mine = alice.peer(bob.userId);
                const auto theirs = bob.peer(alice.userId);
                return mine && theirs && mine->connected && theirs->connected && mine->dataOpen && theirs->dataOpen &&
                       mine->screenDemand.known && theirs->screenDemand.known;
            },
            mediaTimeoutMs);
    }

    // Whether the connection's sender of that track sends: its first
    // encoding's "active"; none while there is no such sender.
    std::optional<bool> senderActive(const QString &connection, const QString &trackId)
    {
        WebRtcBinding binding(_harness.media().engine.libraryMessenger());
        for (const RtpSenderInfo &sender : test::await(binding.senders(connection), mediaTimeoutMs)) {
            if (sender.trackId != trackId)
                continue;
            const QVariantList encodings = sender.parameters.value(u"encodings"_s).toList();
            if (encodings.isEmpty())
                return true;
            return encodings.first().toMap().value(u"active"_s, true).toBool();
        }
        return std::nullopt;
    }

    // What of the peer's screen arrived, as the call reads it: a counter of
    // its inbound statistics.
    qint64 screenReceived(CallClient &client, const QString &userId, const QString &counter = u"packetsReceived"_s)
    {
        const std::optional<ConnectionReading> reading =
            test::await(client.call->connectionReading(userId), mediaTimeoutMs);
        qint64 total = 0;
        if (reading)
            for (const ConnectionStat &stat : reading->stats)
                if (stat.type == u"inbound-rtp" && stat.media == u"screen")
                    total += stat.values.value(counter).toLongLong();
        return total;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_harness.start(cameraAndScreenOptions()));
        // A share names a source of the plugin's last listing, as the share
        // dialog's is.
        QVERIFY(_harness.media().ok(u"getDesktopSources"_s, QVariantMap{{u"types"_s, QVariantList{u"screen"_s}}}));
    }
    void cleanup() { _harness.stop(); }

    void aCameraOneWayAndAWatchedScreenTheOther()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(connect(alice, bob, u"90"_s));

        test::await(alice.call->camera(true), mediaTimeoutMs);
        test::await(bob.call->share(true, screenSource, false, u"720p30"_s), mediaTimeoutMs);
        QVERIFY(bob.call->sentScreen().has_value());
        const QString screen = bob.call->sentScreen()->videoTrackIds.value(0);
        QVERIFY(!screen.isEmpty());

        // Each side learns what the other sends.
        QVERIFY(spinUntil([&] { return bob.call->remoteVideo(alice.userId, false).has_value(); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return alice.call->remoteScreenId(bob.userId) == screen; }, mediaTimeoutMs));
        QCOMPARE(string(alice.peer(bob.userId)->mediaSources[screen]), u"screen"_s);
        // A screen nobody watches is not shown, and once its first packets
        // made it known, the next sample pauses its sender. (The samples
        // run here, not by the clock: a clock that races would time out the
        // call's requests.)
        QVERIFY(!alice.call->remoteVideo(bob.userId, true));
        QVERIFY(bob.peer(alice.userId)->screenDemand.screens.isEmpty());
        QVERIFY(spinUntil(
            [&] {
                test::await(bob.call->sample(), mediaTimeoutMs);
                return senderActive(bob.peer(alice.userId)->connection, screen) == false;
            },
            mediaTimeoutMs));

        test::await(alice.call->watchScreen(screen, true), mediaTimeoutMs);
        QVERIFY(alice.call->watchingScreen(screen));
        QVERIFY(alice.call->remoteVideo(bob.userId, true).has_value());
        QVERIFY(
            spinUntil([&] { return bob.peer(alice.userId)->screenDemand.screens.contains(screen); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return senderActive(bob.peer(alice.userId)->connection, screen) == true; },
                          mediaTimeoutMs));
        // The picture comes, next to the camera going the other way.
        QVERIFY(spinUntil([&] { return screenReceived(alice, bob.userId) > 10; }, mediaTimeoutMs));
        QVERIFY(bob.call->remoteVideo(alice.userId, false).has_value());
        QVERIFY2(!alice.call->lastError(), qPrintable(alice.call->lastError().value_or(QString())));
        QVERIFY2(!bob.call->lastError(), qPrintable(bob.call->lastError().value_or(QString())));
    }

    // Until its first packets, a far end cannot know of a screen, so one
    // that nobody watches still sends them; until the next sample pauses it,
    // that costs the far end next to nothing.
    void aScreenNobodyWatchesCostsTheFarEndNextToNothing()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(connect(alice, bob, u"95"_s));
        QVERIFY(bob.peer(alice.userId)->screenDemand.screens.isEmpty());

        QElapsedTimer sharing;
        sharing.start();
        test::await(bob.call->share(true, screenSource, false, u"720p30"_s), mediaTimeoutMs);
        const QString screen = bob.call->sentScreen()->videoTrackIds.value(0);
        QVERIFY(spinUntil([&] { return alice.call->remoteScreenId(bob.userId) == screen; }, mediaTimeoutMs));
        // The samples run here, not by the clock: the next one comes as late
        // as the sample timer may bring it.
        QTest::qWait(int(P2PCallEngine::Delays().sample.count()));
        QVERIFY(spinUntil(
            [&] {
                test::await(bob.call->sample(), mediaTimeoutMs);
                return senderActive(bob.peer(alice.userId)->connection, screen) == false;
            },
            mediaTimeoutMs));
        const qint64 received = screenReceived(alice, bob.userId, u"bytesReceived"_s);
        // The capped layer's rate, whatever a busy machine makes of the time
        // until the pause: a screen sent whole brings a hundred kilobytes and
        // more every second.
        const qint64 allowed = 8000 + 8000 * sharing.elapsed() / 1000;
        QVERIFY2(received > 0 && received < allowed,
                 qPrintable(u"%1 bytes in %2 ms"_s.arg(received).arg(sharing.elapsed())));
        QVERIFY2(!bob.call->lastError(), qPrintable(bob.call->lastError().value_or(QString())));
    }

    // A capture that ends by itself ends the share: the far end loses the
    // screen, and the call counts a share it stopped on its own.
    void aScreenWhoseCaptureEndsEndsTheShare()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(connect(alice, bob, u"93"_s));

        test::await(bob.call->share(true, shortScreenSource, false, u"720p30"_s), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return bob.call->screenStopRevision() == 1; }, mediaTimeoutMs));
        QVERIFY(!bob.call->sharing());
        QVERIFY(!bob.call->sentScreen());
        QVERIFY(spinUntil([&] { return !alice.call->remoteScreenId(bob.userId); }, mediaTimeoutMs));
        QVERIFY2(!bob.call->lastError(), qPrintable(bob.call->lastError().value_or(QString())));
    }

    void screenPreviewsArriveAndUnannouncedOnesAreDropped()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(connect(alice, bob, u"91"_s));

        test::await(bob.call->share(true, screenSource, false, u"720p30"_s), mediaTimeoutMs);
        const QString screen = bob.call->sentScreen()->videoTrackIds.value(0);
        // The share's first pass sends the preview; nobody has to watch.
        QVERIFY(spinUntil([&] { return alice.call->screenPreview(bob.userId, screen).has_value(); }, mediaTimeoutMs));
        const QByteArray image = *alice.call->screenPreview(bob.userId, screen);
        QVERIFY(ScreenPreview::validPng(image));
        QVERIFY(!QImage::fromData(image, "PNG").isNull());

        // A preview of a screen Bob never announced goes nowhere. The text
        // behind it on the same channel shows that it was handled.
        WebRtcBinding binding(_harness.media().engine.libraryMessenger());
        const DataChannelHandle channel = *bob.peer(alice.userId)->dataChannel;
        test::await(binding.sendBinary(channel, ScreenPreview{u"not-a-screen"_s, image}.encode()), mediaTimeoutMs);
        JsonMap marker;
        marker.insert(u"quality"_s, u"medium"_s);
        test::await(binding.sendText(channel, QString::fromUtf8(encodeJson(marker))), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.peer(bob.userId)->quality == u"medium"; }, mediaTimeoutMs));
        QVERIFY(!alice.call->screenPreview(bob.userId, u"not-a-screen"_s));
        QCOMPARE(alice.call->screenPreview(bob.userId, screen), std::optional<QByteArray>(image));
    }

    void statisticsReachTheServiceInWebRtcWords()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(connect(alice, bob, u"92"_s));
        QElapsedTimer sharing;
        sharing.start();
        test::await(bob.call->share(true, screenSource, false, u"720p30"_s), mediaTimeoutMs);
        const QString screen = bob.call->sentScreen()->videoTrackIds.value(0);
        QVERIFY(spinUntil([&] { return alice.call->remoteScreenId(bob.userId) == screen; }, mediaTimeoutMs));
        test::await(alice.call->watchScreen(screen, true), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return screenReceived(alice, bob.userId) > 10; }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(alice.peer(bob.userId)->connection) > 10; },
                          mediaTimeoutMs));

        // The reading speaks the names of WebRTC statistics, whatever the
        // engine under it calls them.
        const std::optional<ConnectionReading> reading =
            test::await(alice.call->connectionReading(bob.userId), mediaTimeoutMs);
        QVERIFY(reading && !reading->stats.isEmpty());
        for (const ConnectionStat &stat : reading->stats) {
            QCOMPARE(stat.scope, bob.userId);
            for (auto it = stat.values.cbegin(); it != stat.values.cend(); ++it)
                QVERIFY2(!it.key().contains(u'-'), qPrintable(stat.type + u' ' + it.key()));
        }
        const auto screenReport =
            std::find_if(reading->stats.cbegin(), reading->stats.cend(), [](const ConnectionStat &stat) {
                return stat.type == u"inbound-rtp" && stat.media == u"screen";
            });
        QVERIFY(screenReport != reading->stats.cend());
        QCOMPARE(screenReport->values.value(u"kind"_s).toString(), u"video"_s);

        test::await(alice.call->sample(), mediaTimeoutMs);
        QCOMPARE(alice.call->pathLabel(), u"p2p"_s);
        test::await(alice.call->report(), mediaTimeoutMs);
        const QList<FakeRequest> posted = _harness.service().requestsTo("POST", u"/calls/92/stats"_s);
        QCOMPARE(posted.size(), 1);
        const JsonMap body = posted.first().json().toMap();
        QCOMPARE(string(body[u"peer_id"]), bob.userId);
        QCOMPARE(string(body[u"path"]), u"p2p"_s);
        QVERIFY(body[u"bytes_sent"].toInteger() > 0);
        QVERIFY(body[u"bytes_received"].toInteger() > 0);
        QCOMPARE(string(body[u"local_candidate"]), u"host"_s);
        QCOMPARE(string(body[u"remote_candidate"]), u"host"_s);
        QVERIFY(body[u"rtt_ms"].isNumber() && body[u"rtt_ms"].toNumber() >= 0);
        QVERIFY(body[u"packet_loss"].isNumber());
        QVERIFY(body[u"packet_loss"].toNumber() >= 0 && body[u"packet_loss"].toNumber() <= 1);
        QVERIFY((QSet<QString>{u"good"_s, u"medium"_s, u"bad"_s}).contains(string(body[u"quality"])));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallMediaTest)
#include "tst_call_media.moc"
