// The SFU signalling connection against a WebSocket server on 127.0.0.1 that
// plays the SFU: the join address, the connect and its failures, the ping
// schedule, the requests as the server reads them, what the client hands on,
// and the log, which must never carry a secret.

#include "services/sfu/sfu_signal_client.h"
#include "sfu_test_support.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

livekit::SignalResponse joinResponse(int pingInterval = 0, int pingTimeout = 0)
{
    livekit::SignalResponse response;
    livekit::JoinResponse *join = response.mutable_join();
    join->mutable_room()->set_name("voice-9");
    join->mutable_participant()->set_sid("PA_me");
    join->mutable_participant()->set_identity("42");
    join->set_ping_interval(pingInterval);
    join->set_ping_timeout(pingTimeout);
    return response;
}

// The SFU's side: one connection at a time, its requests decoded.
class FakeSfu : public QObject {
public:
    FakeSfu() : _server(u"sfu"_s, QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            peer = _server.nextPendingConnection();
            // Server-side sockets come without a parent.
            peer->setParent(this);
            requested = peer->requestUrl();
            QObject::connect(peer, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
                livekit::SignalRequest request;
                if (request.ParseFromArray(message.constData(), int(message.size())))
                    requests.append(request);
            });
            QObject::connect(peer, &QWebSocket::disconnected, this, [this] { peerClosed = true; });
        });
    }

    bool start() { return _server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(_server.serverPort())); }
    bool waitForPeer()
    {
        return spinUntil([this] { return !peer.isNull(); });
    }
    void send(const livekit::SignalResponse &response) { peer->sendBinaryMessage(bytesOf(response)); }
    bool waitForRequests(qsizetype count)
    {
        return spinUntil([this, count] { return requests.size() >= count; });
    }

    QPointer<QWebSocket> peer;
    QUrl requested;
    QList<livekit::SignalRequest> requests;
    bool peerClosed = false;

private:
    QWebSocketServer _server;
};

// A connect running in the background, and how it ended.
struct Connecting {
    bool done = false;
    std::optional<livekit::JoinResponse> join;
    QString error;
};

std::shared_ptr<Connecting> startConnect(SfuSignalClient &client, const QUrl &url, const QString &token,
                                         SfuSignalOptions options = {})
{
    auto outcome = std::make_shared<Connecting>();
    [](SfuSignalClient &c, QUrl u, QString t, SfuSignalOptions o, std::shared_ptr<Connecting> out) -> QCoro::Task<> {
        try {
            out->join = co_await c.connectTo(std::move(u), std::move(t), o);
        } catch (const SfuSignalError &error) {
            out->error = error.message;
        }
        out->done = true;
    }(client, url, token, options, outcome);
    return outcome;
}

// A client joined to the fake SFU.
struct Joined {
    ManualClock clock;
    FakeSfu sfu;
    SfuSignalClient client{clock};
    QList<livekit::SignalResponse> received;
    QList<livekit::LeaveRequest> leaves;
    QList<SfuSignalClient::End> ends;

    Joined()
    {
        QObject::connect(&client, &SfuSignalClient::received,
                         [this](const livekit::SignalResponse &response) { received.append(response); });
        QObject::connect(&client, &SfuSignalClient::leaveRequested,
                         [this](const livekit::LeaveRequest &request) { leaves.append(request); });
        QObject::connect(&client, &SfuSignalClient::ended, [this](SfuSignalClient::End end) { ends.append(end); });
    }

    bool join(int pingInterval = 0, int pingTimeout = 0)
    {
        if (!sfu.start())
            return false;
        const auto outcome = startConnect(client, sfu.url(), u"token"_s);
        if (!sfu.waitForPeer())
            return false;
        sfu.send(joinResponse(pingInterval, pingTimeout));
        return spinUntil([&] { return outcome->done; }) && outcome->join.has_value();
    }
};

} // namespace

class SfuSignalClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinAddressCarriesTheTokenAndManualSubscription()
    {
        ManualClock clock;
        FakeSfu sfu;
        QVERIFY(sfu.start());
        SfuSignalClient client(clock);
        QUrl url = sfu.url();
        url.setPath(u"/base/"_s);
        url.setQuery(u"access_token=stale"_s);
        const auto outcome = startConnect(client, url, u"a+b/c=d&e f"_s);
        QVERIFY(sfu.waitForPeer());
        QCOMPARE(sfu.requested.path(), u"/base/rtc"_s);
        // A "+" is sent as %2B: a server reads a bare "+" in a query as a space.
        QCOMPARE(sfu.requested.query(QUrl::FullyEncoded),
                 u"access_token=a%2Bb%2Fc%3Dd%26e%20f&auto_subscribe=0&protocol=9"_s);
        sfu.send(joinResponse());
        QVERIFY(spinUntil([&] { return outcome->done; }));
        QVERIFY(outcome->join);
        QCOMPARE(q(outcome->join->participant().sid()), u"PA_me"_s);
        QVERIFY(client.isConnected());
    }

    void addressesAreRefusedUnlessEncrypted_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("joined");
        const QString query = u"?access_token=t&auto_subscribe=0&protocol=9"_s;
        QTest::newRow("wss") << u"wss://sfu.example"_s << u"wss://sfu.example/rtc"_s + query;
        QTest::newRow("wss with a path") << u"wss://sfu.example:7881/base/"_s
                                         << u"wss://sfu.example:7881/base/rtc"_s + query;
        QTest::newRow("old query and fragment")
            << u"wss://sfu.example/?access_token=old#x"_s << u"wss://sfu.example/rtc"_s + query;
        QTest::newRow("ws on 127.0.0.1") << u"ws://127.0.0.1:7880"_s << u"ws://127.0.0.1:7880/rtc"_s + query;
        QTest::newRow("ws on 127.8.0.2") << u"ws://127.8.0.2"_s << u"ws://127.8.0.2/rtc"_s + query;
        QTest::newRow("ws on localhost") << u"ws://LocalHost:7880"_s << u"ws://localhost:7880/rtc"_s + query;
        QTest::newRow("ws on ::1") << u"ws://[::1]:7880"_s << u"ws://[::1]:7880/rtc"_s + query;
        QTest::newRow("ws elsewhere") << u"ws://sfu.example"_s << QString();
        QTest::newRow("ws on a private address") << u"ws://10.0.0.5:7880"_s << QString();
        QTest::newRow("ws on a look-alike") << u"ws://localhost.example"_s << QString();
        QTest::newRow("ws on 0.0.0.0") << u"ws://0.0.0.0:7880"_s << QString();
        QTest::newRow("https") << u"https://sfu.example"_s << QString();
        QTest::newRow("http") << u"http://127.0.0.1"_s << QString();
        QTest::newRow("no host") << u"wss:///rtc"_s << QString();
        QTest::newRow("user info") << u"wss://name:pass@sfu.example"_s << QString();
        QTest::newRow("not an address") << u"sfu.example"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void addressesAreRefusedUnlessEncrypted()
    {
        QFETCH(QString, url);
        QFETCH(QString, joined);
        const std::optional<QUrl> address = SfuSignalClient::joinUrl(QUrl(url), u"t"_s);
        QCOMPARE(address ? address->toString(QUrl::FullyEncoded) : QString(), joined);
        if (address)
            return;
        // Refused before anything opens.
        ManualClock clock;
        SfuSignalClient client(clock);
        const auto outcome = startConnect(client, QUrl(url), u"t"_s);
        QVERIFY(outcome->done);
        QVERIFY(!outcome->error.isEmpty());
        QCOMPARE(client.state(), SfuSignalClient::State::Idle);
        QVERIFY(client.findChildren<QWebSocket *>().isEmpty());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void connectFailsAndDropsTheSocket_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("time-out") << u"time-out"_s;
        QTest::newRow("offer first") << u"offer"_s;
        QTest::newRow("unreadable first") << u"unreadable"_s;
        QTest::newRow("empty first") << u"empty"_s;
        QTest::newRow("closed before join") << u"close"_s;
    }

    void connectFailsAndDropsTheSocket()
    {
        QFETCH(QString, failure);
        ManualClock clock;
        FakeSfu sfu;
        QVERIFY(sfu.start());
        SfuSignalClient client(clock);
        QList<SfuSignalClient::End> ends;
        QObject::connect(&client, &SfuSignalClient::ended, [&](SfuSignalClient::End end) { ends.append(end); });
        SfuSignalOptions options;
        options.connectTimeout = Milliseconds(4000);
        const auto outcome = startConnect(client, sfu.url(), u"t"_s, options);
        QVERIFY(sfu.waitForPeer());

        if (failure == u"time-out") {
            clock.advance(Milliseconds(3999));
            QVERIFY(!outcome->done);
            clock.advance(Milliseconds(1));
        } else if (failure == u"offer") {
            livekit::SignalResponse offer;
            offer.mutable_offer()->set_sdp("v=0");
            sfu.send(offer);
        } else if (failure == u"unreadable") {
            sfu.peer->sendBinaryMessage(QByteArray("\x0a\x7f", 2));
        } else if (failure == u"empty") {
            sfu.peer->sendBinaryMessage(QByteArray());
        } else {
            sfu.peer->close();
        }
        QVERIFY(spinUntil([&] { return outcome->done; }));
        QVERIFY(!outcome->join);
        QVERIFY(outcome->error.startsWith(u"The SFU connection failed"_s));
        QCOMPARE(client.state(), SfuSignalClient::State::Closed);
        QVERIFY(spinUntil([&] { return sfu.peerClosed; }));
        QCOMPARE(clock.pendingTimers(), 0);
        // A join that comes too late changes nothing.
        client.receive(bytesOf(joinResponse()));
        QVERIFY(!client.isConnected());
        QVERIFY(ends.isEmpty());
        QVERIFY(!client.sendMute(u"TR_a"_s, true));
    }

    void droppingTheClientFailsItsConnect()
    {
        ManualClock clock;
        FakeSfu sfu;
        QVERIFY(sfu.start());
        auto client = std::make_unique<SfuSignalClient>(clock);
        const auto outcome = startConnect(*client, sfu.url(), u"t"_s);
        QVERIFY(sfu.waitForPeer());
        client.reset();
        // The waiter is not left hanging, and nothing is left to fire.
        QVERIFY(outcome->done);
        QVERIFY(!outcome->join);
        QVERIFY(!outcome->error.isEmpty());
        QCOMPARE(clock.pendingTimers(), 0);
        QVERIFY(spinUntil([&] { return sfu.peerClosed; }));
    }

    void pingsKeepTheConnection_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("pong response") << u"pong_resp"_s;
        QTest::newRow("pong") << u"pong"_s;
    }

    void pingsKeepTheConnection()
    {
        QFETCH(QString, answer);
        Joined joined;
        QVERIFY(joined.join(5, 15));
        // Four rounds reach past the time-out: each answer keeps it away.
        for (int round = 1; round <= 4; ++round) {
            // To the next ping, 5 s after the last.
            joined.clock.advance(Milliseconds(round == 1 ? 5000 : 4750));
            QVERIFY(joined.sfu.waitForRequests(2 * round));
            const livekit::SignalRequest legacy = joined.sfu.requests[2 * round - 2];
            const livekit::SignalRequest ping = joined.sfu.requests[2 * round - 1];
            QCOMPARE(legacy.ping(), joined.clock.nowMs());
            QVERIFY(ping.has_ping_req());
            QCOMPARE(ping.ping_req().timestamp(), joined.clock.nowMs());
            // The round trip measured by the previous answer.
            QCOMPARE(ping.ping_req().rtt(), round == 1 || answer == u"pong" ? 0 : 250);
            joined.clock.advance(Milliseconds(250));
            livekit::SignalResponse pong;
            if (answer == u"pong") {
                pong.set_pong(ping.ping_req().timestamp());
            } else {
                pong.mutable_pong_resp()->set_last_ping_timestamp(ping.ping_req().timestamp());
                pong.mutable_pong_resp()->set_timestamp(joined.clock.nowMs());
            }
            joined.sfu.send(pong);
            // Answered: only the next ping stays scheduled.
            QVERIFY(spinUntil([&] { return joined.clock.pendingTimers() == 1; }));
        }
        QVERIFY(joined.ends.isEmpty());
        QVERIFY(joined.received.isEmpty());
        QVERIFY(joined.client.isConnected());
    }

    void anUnansweredPingLosesTheConnection()
    {
        Joined joined;
        QVERIFY(joined.join(5, 15));
        // Pings at 5, 10, 15 and 20 s; the first has no answer by 20 s.
        joined.clock.advance(Milliseconds(19999));
        QVERIFY(joined.ends.isEmpty());
        joined.clock.advance(Milliseconds(1));
        QCOMPARE(joined.ends, QList<SfuSignalClient::End>{SfuSignalClient::End::Lost});
        QCOMPARE(joined.client.state(), SfuSignalClient::State::Closed);
        QVERIFY(spinUntil([&] { return joined.sfu.peerClosed; }));
        QCOMPARE(joined.clock.pendingTimers(), 0);
        QVERIFY(!joined.client.sendLeave());
    }

    void noScheduleMeansNoPings()
    {
        Joined joined;
        QVERIFY(joined.join(0, 0));
        QCOMPARE(joined.clock.pendingTimers(), 0);
    }

    void requestsAsTheServerReadsThem()
    {
        Joined joined;
        QVERIFY(joined.join());
        SfuSignalClient &client = joined.client;
        QVERIFY(client.sendOffer(u"v=0 offer"_s));
        QVERIFY(client.sendAnswer(u"v=0 answer"_s));
        QVERIFY(client.sendTrickle(u"{\"candidate\":\"c\"}"_s, livekit::SUBSCRIBER, true));
        livekit::AddTrackRequest addTrack;
        addTrack.set_cid("cid-1");
        addTrack.set_source(livekit::MICROPHONE);
        addTrack.set_disable_red(true);
        QVERIFY(client.sendAddTrack(addTrack));
        QVERIFY(client.sendMute(u"TR_a"_s, true));
        livekit::UpdateSubscription subscription;
        subscription.add_track_sids("TR_b");
        subscription.add_participant_tracks()->set_participant_sid("PA_x");
        QVERIFY(client.sendSubscription(subscription));
        livekit::UpdateTrackSettings settings;
        settings.add_track_sids("TR_v");
        settings.set_quality(livekit::LOW);
        QVERIFY(client.sendTrackSettings(settings));
        livekit::SyncState sync;
        sync.add_track_sids_disabled("TR_off");
        QVERIFY(client.sendSyncState(sync));
        livekit::SignalRequest raw;
        raw.set_ping(7);
        QVERIFY(client.send(raw));
        QVERIFY(client.sendLeave());
        QVERIFY(joined.sfu.waitForRequests(10));

        const QList<livekit::SignalRequest> &r = joined.sfu.requests;
        QCOMPARE(q(r[0].offer().type()), u"offer"_s);
        QCOMPARE(q(r[0].offer().sdp()), u"v=0 offer"_s);
        QCOMPARE(q(r[1].answer().type()), u"answer"_s);
        QCOMPARE(q(r[1].answer().sdp()), u"v=0 answer"_s);
        QCOMPARE(q(r[2].trickle().candidateinit()), u"{\"candidate\":\"c\"}"_s);
        QCOMPARE(r[2].trickle().target(), livekit::SUBSCRIBER);
        QVERIFY(r[2].trickle().final());
        QCOMPARE(q(r[3].add_track().cid()), u"cid-1"_s);
        QCOMPARE(r[3].add_track().source(), livekit::MICROPHONE);
        QVERIFY(r[3].add_track().disable_red());
        QCOMPARE(q(r[4].mute().sid()), u"TR_a"_s);
        QVERIFY(r[4].mute().muted());
        QCOMPARE(q(r[5].subscription().track_sids(0)), u"TR_b"_s);
        QVERIFY(!r[5].subscription().subscribe());
        QCOMPARE(q(r[5].subscription().participant_tracks(0).participant_sid()), u"PA_x"_s);
        QCOMPARE(q(r[6].track_setting().track_sids(0)), u"TR_v"_s);
        QCOMPARE(r[6].track_setting().quality(), livekit::LOW);
        QCOMPARE(q(r[7].sync_state().track_sids_disabled(0)), u"TR_off"_s);
        QCOMPARE(r[8].ping(), 7);
        QVERIFY(r[9].has_leave());
        QCOMPARE(r[9].leave().reason(), livekit::CLIENT_INITIATED);
        QCOMPARE(r[9].leave().action(), livekit::LeaveRequest::DISCONNECT);
    }

    void responsesAreHandedOnDecoded()
    {
        Joined joined;
        QVERIFY(joined.join());
        livekit::SignalResponse update;
        update.mutable_update()->add_participants()->set_identity("43");
        livekit::SignalResponse speakers;
        speakers.mutable_speakers_changed()->add_speakers()->set_level(0.75f);
        livekit::SignalResponse pong;
        pong.set_pong(1);
        livekit::SignalResponse published;
        published.mutable_track_published()->set_cid("cid-1");
        joined.sfu.send(update);
        // Skipped: bytes that do not read, a kind this client does not know,
        // and pongs, which the client keeps.
        joined.sfu.peer->sendBinaryMessage(QByteArray("\xff\xff\xff", 3));
        joined.sfu.peer->sendBinaryMessage(QByteArray("\xba\x01\x00", 3));
        joined.sfu.send(pong);
        joined.sfu.peer->sendTextMessage(u"not binary"_s);
        joined.sfu.send(speakers);
        joined.sfu.send(published);
        QVERIFY(spinUntil([&] { return joined.received.size() >= 3; }));
        QVERIFY(joined.received[0].has_update());
        QCOMPARE(q(joined.received[0].update().participants(0).identity()), u"43"_s);
        QCOMPARE(joined.received[1].speakers_changed().speakers(0).level(), 0.75f);
        QCOMPARE(q(joined.received[2].track_published().cid()), u"cid-1"_s);
        QVERIFY(joined.leaves.isEmpty());
        QVERIFY(joined.ends.isEmpty());
    }

    void serverLeaveAndCloseAreReported_data()
    {
        QTest::addColumn<bool>("leaveFirst");
        QTest::newRow("leave, then close") << true;
        QTest::newRow("close alone") << false;
    }

    void serverLeaveAndCloseAreReported()
    {
        QFETCH(bool, leaveFirst);
        Joined joined;
        QVERIFY(joined.join(5, 15));
        if (leaveFirst) {
            livekit::SignalResponse leave;
            leave.mutable_leave()->set_reason(livekit::ROOM_DELETED);
            leave.mutable_leave()->set_can_reconnect(true);
            joined.sfu.send(leave);
            QVERIFY(spinUntil([&] { return !joined.leaves.isEmpty(); }));
            QCOMPARE(joined.leaves[0].reason(), livekit::ROOM_DELETED);
            QVERIFY(joined.leaves[0].can_reconnect());
        }
        joined.sfu.peer->close();
        QVERIFY(spinUntil([&] { return !joined.ends.isEmpty(); }));
        QCOMPARE(joined.ends, QList<SfuSignalClient::End>{SfuSignalClient::End::Closed});
        QCOMPARE(joined.clock.pendingTimers(), 0);
        QVERIFY(joined.received.isEmpty());
        QCOMPARE(joined.leaves.size(), leaveFirst ? 1 : 0);
        // Nothing more once ended.
        joined.clock.advance(Milliseconds(60000));
        QCOMPARE(joined.ends.size(), 1);
    }

    void closingByTheClientReportsNoEnd()
    {
        Joined joined;
        QVERIFY(joined.join(5, 15));
        joined.client.close();
        QVERIFY(spinUntil([&] { return joined.sfu.peerClosed; }));
        QVERIFY(joined.ends.isEmpty());
        QCOMPARE(joined.clock.pendingTimers(), 0);
    }

    void theLogHoldsNoSecret()
    {
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(u"plimor.sfu.*=true"_s);
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &line) { lines.append(line); });
        {
            // A refused address with its query.
            ManualClock clock;
            SfuSignalClient refused(clock);
            startConnect(refused, QUrl(u"http://sfu.example/?access_token=QUERYSECRET"_s), u"TOKENSECRET"_s);
        }
        {
            // A join whose server's first answer is no join.
            ManualClock clock;
            FakeSfu sfu;
            QVERIFY(sfu.start());
            SfuSignalClient client(clock);
            const auto outcome = startConnect(client, sfu.url(), u"TOKEN+SECRET"_s);
            QVERIFY(sfu.waitForPeer());
            livekit::SignalResponse offer;
            offer.mutable_offer()->set_sdp("v=0 SDPSECRET");
            sfu.send(offer);
            QVERIFY(spinUntil([&] { return outcome->done; }));
        }
        {
            // A session: credentials, SDPs and candidates both ways, then a
            // lost connection.
            Joined joined;
            QVERIFY(joined.sfu.start());
            const auto outcome = startConnect(joined.client, joined.sfu.url(), u"TOKEN+SECRET"_s);
            QVERIFY(joined.sfu.waitForPeer());
            livekit::SignalResponse join = joinResponse(5, 15);
            livekit::ICEServer *ice = join.mutable_join()->add_ice_servers();
            ice->add_urls("turn:turn.example:3478?transport=udp");
            ice->set_username("USERSECRET");
            ice->set_credential("ICESECRET");
            joined.sfu.send(join);
            QVERIFY(spinUntil([&] { return outcome->done; }));
            QVERIFY(outcome->join);
            joined.client.sendOffer(u"v=0 a=ice-pwd:SDPSECRET"_s);
            joined.client.sendTrickle(u"{\"candidate\":\"CANDIDATESECRET\"}"_s, livekit::PUBLISHER);
            livekit::SignalResponse answer;
            answer.mutable_answer()->set_sdp("v=0 a=ice-pwd:SDPSECRET");
            joined.sfu.send(answer);
            joined.sfu.peer->sendBinaryMessage(QByteArray("\x12\x7fSECRET", 8));
            QVERIFY(spinUntil([&] { return joined.received.size() == 1; }));
            joined.clock.advance(Milliseconds(20000));
            QCOMPARE(joined.ends.size(), 1);
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());

        const QString log = lines.join(u'\n');
        QVERIFY2(log.contains(u"127.0.0.1"_s), qPrintable(log));
        QVERIFY2(!log.contains(u"SECRET"_s, Qt::CaseInsensitive), qPrintable(log));
        QVERIFY2(!log.contains(u"access_token"_s), qPrintable(log));
        QVERIFY2(!log.contains(u"v=0"_s), qPrintable(log));
    }
};

PLIMOR_TEST_GUILESS_MAIN(SfuSignalClientTest)
#include "tst_signal_client.moc"
