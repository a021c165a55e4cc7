// The relay engine's session against a scripted room: the room and connect
// options a join reply gives, joining and leaving in their order (also when
// they overlap), the warm-up ahead of a join, and the hand-over to the next
// engine.

#include "core/argument_error.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// An origin on the loopback interface that answers every request with an
// empty page, or refuses connections once closed.
class SessionWarmUpOrigin {
public:
    // Listening without a port number lets the system pick a free one, which url() then reads
    // back. The handlers capture this, so the origin has to stay where it was built.
    SessionWarmUpOrigin()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The blank line ends a request's headers. A chunk without it is neither
                    // counted nor answered, so headers that come in two chunks count once, with
                    // the second.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // disconnectFromHost still sends the bytes waiting in the socket before it
                    // closes, so the reply is not cut off.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // The port reads as 0 once the server is closed, so a test that closes the origin must take
    // the address first.
    QString url() const { return u"ws://127.0.0.1:%1"_s.arg(server.serverPort()); }

    QTcpServer server;
    int requests = 0;
};

// The usual join reply plus an "ice" object whose "ice_servers" holds the given list unchanged,
// malformed entries included.
JsonMap sessionIceReply(JsonList servers)
{
    JsonMap reply = voiceReply();
    reply.insert(u"ice"_s, JsonMap{{u"ice_servers"_s, servers}});
    return reply;
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name and "_data". Each test builds
// its own fixture, so the counts of rooms, goodbyes and yields start at 0.
class VoiceSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLimitsShapeTheRoomsEncodings_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<int>("cameraBitrate");
        QTest::addColumn<int>("screenBitrate");
        QTest::addColumn<double>("screenFrameRate");
        QTest::addColumn<int>("audioBitrate");

        // The defaults that the other rows depart from: a column that repeats one of these numbers
        // shows that the row's limit left it alone.
        QTest::newRow("no limits") << JsonMap() << 1500000 << 2500000 << 30.0 << 64000;
        // One cap replaces both video bitrates, 1500000 and 2500000 becoming 800000, while the
        // screen text changes only the screen's frame rate.
        QTest::newRow("a cap and 60 fps screens")
            << JsonMap{{u"max_bitrate"_s, 800000}, {u"max_screen"_s, u"1080p60"}} << 800000 << 800000 << 60.0 << 64000;
        // 799999.9 becomes 799999 and is not rounded up to 800000.
        QTest::newRow("a fractional cap is truncated")
            << JsonMap{{u"max_bitrate"_s, 799999.9}} << 799999 << 799999 << 30.0 << 64000;
        QTest::newRow("a null cap counts as none")
            << JsonMap{{u"max_bitrate"_s, nullptr}} << 1500000 << 2500000 << 30.0 << 64000;
        QTest::newRow("\"60\" alone") << JsonMap{{u"max_screen"_s, u"60"}} << 1500000 << 2500000 << 60.0 << 64000;
        QTest::newRow("\"6\" is too short") << JsonMap{{u"max_screen"_s, u"6"}} << 1500000 << 2500000 << 30.0 << 64000;
        // The values that give 60 fps all end in the digits 60, whether "1080p60", "60" or the
        // number 1060. "720p30" and the lone "6" stay at 30.
        QTest::newRow("a number read as its digits")
            << JsonMap{{u"max_screen"_s, 1060}} << 1500000 << 2500000 << 60.0 << 64000;
        QTest::newRow("720p30") << JsonMap{{u"max_screen"_s, u"720p30"}} << 1500000 << 2500000 << 30.0 << 64000;
        // The voice rate is held between 32000 and 384000: 16000 is raised to the lower bound, and
        // 500000 in the row below is lowered to the upper one.
        QTest::newRow("a low voice rate is raised")
            << JsonMap{{u"audio_bitrate"_s, 16000}} << 1500000 << 2500000 << 30.0 << 32000;
        QTest::newRow("a high voice rate is lowered")
            << JsonMap{{u"audio_bitrate"_s, 500000}} << 1500000 << 2500000 << 30.0 << 384000;
        // Text here falls back to 64000, whereas text as max_bitrate fails the whole join.
        QTest::newRow("a voice rate in text is ignored")
            << JsonMap{{u"audio_bitrate"_s, u"96000"}} << 1500000 << 2500000 << 30.0 << 64000;
    }

    void theLimitsShapeTheRoomsEncodings()
    {
        QFETCH(JsonMap, limits);
        QFETCH(int, cameraBitrate);
        QFETCH(int, screenBitrate);
        QFETCH(double, screenFrameRate);
        QFETCH(int, audioBitrate);

        VoiceFixture fixture;
        fixture.join(voiceReply(limits));
        // A failed QCOMPARE returns from the test, so first() is not reached on an empty list.
        QCOMPARE(fixture.madeRooms.size(), 1);
        const SfuRoomOptions &options = fixture.madeRooms.first();
        const SfuVideoPublishOptions &video = options.defaultVideoPublishOptions;
        // Both encodings are optional, so they are checked before the lines below read through
        // them.
        QVERIFY(video.videoEncoding && video.screenShareEncoding);
        QCOMPARE(video.videoEncoding->maxBitrate, cameraBitrate);
        // The camera stays at 30 fps in every row, also where the limits lift the screen to 60.
        QCOMPARE(video.videoEncoding->maxFramerate, 30.0);
        QCOMPARE(video.screenShareEncoding->maxBitrate, screenBitrate);
        QCOMPARE(video.screenShareEncoding->maxFramerate, screenFrameRate);
        QCOMPARE(options.defaultAudioPublishOptions.audioBitrate, audioBitrate);
        QVERIFY(fixture.voice->connected());
    }

    void everyPublicationOfTheSessionSharesThePrimaryStream()
    {
        VoiceFixture fixture;
        fixture.join();
        const SfuRoomOptions &options = fixture.madeRooms.first();
        const SfuVideoPublishOptions &video = options.defaultVideoPublishOptions;
        QCOMPARE(video.videoCodec, u"vp8"_s);
        QVERIFY(video.simulcast);
        // The order matters: the backup codec is optional, and its fields may be read only once it
        // is known to be set.
        QVERIFY(video.backupCodec && video.backupCodec->enabled && video.backupCodec->simulcast);
        QCOMPARE(video.backupCodec->codec, u"vp8"_s);
        QCOMPARE(video.stream, u"plimor-primary-"_s);
        QCOMPARE(options.defaultAudioPublishOptions.stream, u"plimor-primary-"_s);
        QVERIFY(options.defaultAudioPublishOptions.dtx && options.defaultAudioPublishOptions.red);
        QVERIFY(!options.defaultAudioPublishOptions.preConnectBuffer);
        const SfuAudioPublishOptions &screenAudio = options.defaultScreenShareAudioPublishOptions;
        QCOMPARE(screenAudio.stream, u"plimor-primary-"_s);
        // Screen audio has a rate of its own: this join sets no audio_bitrate, which gives the
        // voice 64000, not 96000.
        QCOMPARE(screenAudio.audioBitrate, 96000);
        QVERIFY(!screenAudio.dtx && !screenAudio.red && !screenAudio.preConnectBuffer);
        QVERIFY(!options.defaultScreenShareCaptureOptions.captureSystemAudio);
        QCOMPARE(options.defaultScreenShareCaptureOptions.frameRate, 15.0);
        QCOMPARE(options.defaultCameraCaptureOptions.maxBitrate, 1700000);
        QVERIFY(options.adaptiveStream && options.dynacast);

        // The service's address and token reach the link as given, and
        // nothing is subscribed to without the engine asking.
        QCOMPARE(fixture.transport->connects.size(), 1);
        const FakeSfuTransport::ConnectCall &connect = fixture.transport->connects.first();
        QCOMPARE(connect.url, QUrl(u"wss://sfu.example.com"_s));
        QCOMPARE(connect.token, u"secret-token"_s);
        QVERIFY(!connect.options.autoSubscribe);
        // The reply has no "ice" object, and the option then stays unset instead of holding an
        // empty list.
        QVERIFY(!connect.options.iceServers);
        QCOMPARE(fixture.voice->lastUrl(), std::optional<QString>(u"wss://sfu.example.com"_s));
    }

    void aBrokenCapFailsTheJoinBeforeAnyRoom_data()
    {
        // The column holds a Json so that the rows can carry values of different kinds. A null is
        // left out because it counts as no cap at all.
        QTest::addColumn<Json>("cap");
        QTest::newRow("text") << Json(u"800000");
        QTest::newRow("bool") << Json(true);
        QTest::newRow("object") << Json(JsonMap{{u"value"_s, 1}});
    }

    void aBrokenCapFailsTheJoinBeforeAnyRoom()
    {
        QFETCH(Json, cap);
        VoiceFixture fixture;
        QVERIFY_THROWS_EXCEPTION(ArgumentError, fixture.join(voiceReply(JsonMap{{u"max_bitrate"_s, cap}})));
        // The fixture's room factory records the options before it builds anything, so an empty
        // list proves that the factory was never called.
        QVERIFY(fixture.madeRooms.isEmpty());
        QVERIFY(!fixture.voice->room());
        QVERIFY(!fixture.voice->connected());
    }

    void iceServersNeedAListOfAddresses_data()
    {
        QTest::addColumn<JsonList>("servers");
        // An invalid QVariant stands for an option left unset, which differs from a valid but
        // empty list.
        QTest::addColumn<QVariant>("expected");

        const auto list = [](std::initializer_list<Json> items) {
            JsonList made;
            for (const Json &item : items)
                made.append(item);
            return made;
        };
        QTest::newRow("none") << JsonList() << QVariant();
        // The address must sit in a list. This entry is dropped for its bare text, and with no
        // entry left the option stays unset.
        QTest::newRow("a single text is skipped")
            << list({JsonMap{{u"urls"_s, u"stun:stun.example.com"}}}) << QVariant();
        // Neither 1 nor null is text, so the first entry ends up without addresses, and the loose
        // text is no object at all.
        QTest::newRow("a list without text is skipped")
            << list({JsonMap{{u"urls"_s, list({1, nullptr})}}, u"stun:loose"}) << QVariant();
        // Three entries become two. The 7 drops out of the first one's addresses, the second goes
        // for its bare text, and the third loses its null username, so that the key is missing
        // rather than empty.
        QTest::newRow("text elements only, credentials as given")
            << list({JsonMap{{u"urls"_s, list({u"turn:a.example.com"_s, 7, u"turns:a.example.com"})},
                             {u"username"_s, u"user"},
                             {u"credential"_s, u"pass"}},
                     JsonMap{{u"urls"_s, u"stun:skipped"}},
                     JsonMap{{u"urls"_s, list({u"stun:b.example.com"})}, {u"username"_s, nullptr}}})
            << QVariant(
                   QVariantList{QVariantMap{{u"urls"_s, QStringList{u"turn:a.example.com"_s, u"turns:a.example.com"_s}},
                                            {u"username"_s, u"user"_s},
                                            {u"credential"_s, u"pass"_s}},
                                QVariantMap{{u"urls"_s, QStringList{u"stun:b.example.com"_s}}}});
    }

    void iceServersNeedAListOfAddresses()
    {
        QFETCH(JsonList, servers);
        QFETCH(QVariant, expected);
        VoiceFixture fixture;
        fixture.join(sessionIceReply(servers));
        const SfuConnectOptions &options = fixture.transport->connects.first().options;
        if (!expected.isValid()) {
            QVERIFY(!options.iceServers);
        } else {
            QVERIFY(options.iceServers);
            QCOMPARE(*options.iceServers, expected.toList());
        }
    }

    void aCredentialOfAnotherKindFailsTheJoin()
    {
        VoiceFixture fixture;
        JsonList servers;
        // The address is usable, so the entry is not skipped before its credential is looked at. A
        // number there throws, while the null username in the rows above was merely left out.
        servers.append(JsonMap{{u"urls"_s, JsonList{Json(u"turn:a.example.com")}}, {u"credential"_s, 42}});
        QVERIFY_THROWS_EXCEPTION(ArgumentError, fixture.join(sessionIceReply(servers)));
        QVERIFY(fixture.madeRooms.isEmpty());
    }

    void aRefusedConnectLeavesTheRoomAgain()
    {
        VoiceFixture fixture;
        // The link takes its refusal from the fixture when the room is made, so this has to be set
        // before the join.
        fixture.refusal = u"token expired"_s;
        const std::optional<QString> failure = fixture.joinFailure();
        QVERIFY(failure);
        QVERIFY2(failure->contains(u"token expired"_s), qPrintable(*failure));
        QVERIFY(!fixture.voice->room());
        // The pointer clears itself when the room is destroyed, which may come after the join has
        // already failed, hence the wait.
        QTRY_VERIFY(!fixture.room);
        // The failed join still let the window finish its frame before the
        // room went.
        QCOMPARE(fixture.frameYields, 1);
    }

    void aLeaveDuringTheConnectClosesTheLateSession_data()
    {
        QTest::addColumn<std::optional<QString>>("refusal");
        QTest::addColumn<int>("disconnects");
        // With a successful connect there are two goodbyes, the one the leave sends at once and
        // the one that closes the late session. A refused connect opens no session, which leaves
        // one.
        QTest::newRow("the connect succeeds") << std::optional<QString>() << 2;
        QTest::newRow("the connect fails") << std::optional<QString>(u"refused"_s) << 1;
    }

    void aLeaveDuringTheConnectClosesTheLateSession()
    {
        QFETCH(std::optional<QString>, refusal);
        QFETCH(int, disconnects);

        VoiceFixture fixture;
        // Read when the link is made: the link then gets a gate, and its connect waits there until
        // releaseConnect.
        fixture.holdConnect = true;
        // The join is started but not awaited, and it gets as far as the held connect before this
        // call returns, so the link already exists on the next line.
        const Completion<void> joining = plimor::share(fixture.voice->join(voiceReply(), true));
        QVERIFY(fixture.transport);
        QPointer<VoiceTestTransport> transport = fixture.transport;
        QVERIFY(!joining.isDone());
        QCOMPARE(fixture.linkDisconnects, 0);

        const Completion<void> leaving = plimor::share(fixture.voice->leave());
        // The room says goodbye at once, while the connect still runs.
        QCOMPARE(fixture.linkDisconnects, 1);
        QVERIFY(!fixture.voice->room());
        QVERIFY(!leaving.isDone());

        // Set on the link itself, since the fixture's value was copied when the link was made. The
        // connect looks at it only after the gate opens.
        transport->refusal = refusal;
        transport->releaseConnect();
        // The completion is passed as an argument because a coroutine keeps its parameters in its
        // own frame, while captures would go with the temporary lambda.
        test::await([](Completion<void> left) -> QCoro::Task<> { co_await left; }(leaving));
        // The join reports how its connect ended: it throws when refused and otherwise returns
        // normally, although the room has been left by then.
        if (refusal) {
            QVERIFY_THROWS_EXCEPTION(SfuSignalError, test::result(joining));
        } else {
            test::result(joining);
        }
        // The session the late connect opened was closed again, and the room
        // was released.
        QTRY_VERIFY(!fixture.room);
        QCOMPARE(fixture.linkDisconnects, disconnects);
        QVERIFY(!fixture.voice->connected());
        QCOMPARE(fixture.madeRooms.size(), 1);
    }

    void aSecondJoinReplacesTheFirstSession()
    {
        VoiceFixture fixture;
        fixture.holdConnect = true;
        const Completion<void> first = plimor::share(fixture.voice->join(voiceReply(), true));
        // Making the second room overwrites the fixture's pointer, so the first link is kept here
        // to be released later.
        QPointer<VoiceTestTransport> firstLink = fixture.transport;
        // Only links made from now on connect freely; the first one keeps the gate it already has.
        fixture.holdConnect = false;
        // The second join's leave waits for the first connect to settle,
        // then closes what it opened.
        const Completion<void> second =
            plimor::share(fixture.voice->join(voiceReply({}, u"wss://other.example.com"_s), true));
        QVERIFY(!second.isDone());
        firstLink->releaseConnect();
        test::await([](Completion<void> a, Completion<void> b) -> QCoro::Task<> {
            co_await a;
            co_await b;
        }(first, second));
        // Both goodbyes belong to the first link, one from the leave at once and one for the
        // session its late connect opened. The second link has sent none and stays connected.
        QCOMPARE(fixture.linkDisconnects, 2);
        QCOMPARE(fixture.madeRooms.size(), 2);
        QVERIFY(fixture.voice->connected());
        QCOMPARE(fixture.transport->connects.first().url, QUrl(u"wss://other.example.com"_s));
        QCOMPARE(fixture.voice->lastUrl(), std::optional<QString>(u"wss://other.example.com"_s));
    }

    void leavingKeepsTheSettingsAndTheAddress()
    {
        VoiceFixture fixture;
        fixture.join(voiceReply(JsonMap{{u"max_bitrate"_s, 900000}}));
        const int before = fixture.notifications;
        test::await(fixture.voice->leave());
        QCOMPARE(fixture.linkDisconnects, 1);
        QVERIFY(!fixture.voice->room());
        QVERIFY(!fixture.voice->connected());
        QTRY_VERIFY(!fixture.room);
        QCOMPARE(fixture.frameYields, 1);
        QVERIFY(fixture.notifications > before);
        QCOMPARE(fixture.voice->lastUrl(), std::optional<QString>(u"wss://sfu.example.com"_s));
        QCOMPARE(fixture.voice->limits()[u"max_bitrate"].toInteger(), 900000);

        // A leave without a room lets nothing wait for the window.
        test::await(fixture.voice->leave());
        QCOMPARE(fixture.frameYields, 1);
    }

    void theWarmUpRunsOncePerThirtySeconds_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("the origin answers") << true;
        QTest::newRow("the origin refuses") << false;
    }

    void theWarmUpRunsOncePerThirtySeconds()
    {
        QFETCH(bool, answered);
        VoiceFixture fixture;
        SessionWarmUpOrigin origin;
        // Taken while the server still listens, because the refusing row closes it further down.
        const QString url = origin.url();

        // Nothing to warm up before any join.
        test::await(fixture.voice->prepareConnection());
        QVERIFY(fixture.madeRooms.isEmpty());

        // The join runs over the fake link and sends the origin nothing, so the origin's count
        // covers warm-ups alone.
        fixture.join(voiceReply({}, url));
        // Not while a room is connected.
        test::await(fixture.voice->prepareConnection());
        QCOMPARE(fixture.madeRooms.size(), 1);
        test::await(fixture.voice->leave());
        if (!answered)
            origin.server.close();

        // Tells whether the warm-up went through. Only SfuRoomError counts as a refusal; any other
        // exception still fails the test.
        const auto warmUp = [&fixture]() -> bool {
            try {
                test::await(fixture.voice->prepareConnection());
                return true;
            } catch (const SfuRoomError &) {
                return false;
            }
        };
        QCOMPARE(warmUp(), answered);
        // One room from the join and one from this warm-up; the call made while connected added
        // none.
        QCOMPARE(fixture.madeRooms.size(), 2);
        const SfuRoomOptions &options = fixture.madeRooms.last();
        // The warm-up's room gets plain options, without the encodings and the stream name that a
        // join works out from its reply.
        QVERIFY(!options.adaptiveStream && !options.dynacast);
        QVERIFY(!options.defaultVideoPublishOptions.videoEncoding);
        QVERIFY(options.defaultVideoPublishOptions.stream.isEmpty());
        QVERIFY(options.defaultVideoPublishOptions.backupCodec);
        // The throwaway room went whatever the outcome.
        QTRY_VERIFY(!fixture.room);

        // At 29999 ms the call returns without making a room, even after a refused attempt, so a
        // failure starts the wait as well. One more millisecond makes it 30000, and a third room
        // is made.
        fixture.clock.advance(Milliseconds(29999));
        QVERIFY(warmUp());
        QCOMPARE(fixture.madeRooms.size(), 2);
        fixture.clock.advance(Milliseconds(1));
        QCOMPARE(warmUp(), answered);
        QCOMPARE(fixture.madeRooms.size(), 3);
        // Two warm-ups reached the origin, the first and the one at 30000 ms. A closed origin sees
        // none.
        QCOMPARE(origin.requests, answered ? 2 : 0);
    }

    void twoWarmUpsAtOnceShareOneRoom()
    {
        VoiceFixture fixture;
        SessionWarmUpOrigin origin;
        fixture.join(voiceReply({}, origin.url()));
        test::await(fixture.voice->leave());
        // The first warm-up is still waiting for the origin when the second is asked for, as no
        // event loop runs between the two calls.
        const Completion<void> first = plimor::share(fixture.voice->prepareConnection());
        const Completion<void> second = plimor::share(fixture.voice->prepareConnection());
        test::await([](Completion<void> a, Completion<void> b) -> QCoro::Task<> {
            co_await a;
            co_await b;
        }(first, second));
        // The join's room and a single one for both warm-ups, which also send just one request.
        QCOMPARE(fixture.madeRooms.size(), 2);
        QCOMPARE(origin.requests, 1);
    }

    void theNextSessionCarriesOnlyTheAddress()
    {
        VoiceFixture fixture;
        SessionWarmUpOrigin origin;
        fixture.join(voiceReply(JsonMap{{u"max_bitrate"_s, 700000}}, origin.url()));
        // Sets a state that differs from a fresh engine's, so that the check on the next engine
        // below means something.
        test::await(fixture.voice->deafen(true));
        test::await(fixture.voice->leave());

        // The new engine's room factory points into the fixture. Declared after it, the engine is
        // released first.
        const std::shared_ptr<LiveKitVoice> next = fixture.voice->newSession();
        QCOMPARE(next->lastUrl(), fixture.voice->lastUrl());
        QVERIFY(next->limits().isEmpty());
        QVERIFY(next->settings().isEmpty());
        QVERIFY(!next->deafened());
        QVERIFY(!next->room());
        // Same factory: the next engine's warm-up is a scripted room too.
        test::await(next->prepareConnection());
        // The join's room and the next engine's warm-up. That it reached the origin shows the
        // carried address is the one in use.
        QCOMPARE(fixture.madeRooms.size(), 2);
        QCOMPARE(origin.requests, 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceSessionTest)
#include "tst_session.moc"
