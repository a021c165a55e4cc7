// The SFU join maps of the double: the token its routes mint is signed with
// the rooms' key and carries the user, the room and the grants, the "url" is
// the SFU double's when a test started one, and the SFU double itself admits
// that token and refuses one signed otherwise.

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "support/async_test.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/test_main/test_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTest>
#include <QWebSocket>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The claims of a token whose signature checks with key; empty otherwise.
QJsonObject verifiedClaims(const QString &token, const QString &key)
{
    // A compact JWT is header, payload and signature joined by dots. Text with another number of
    // parts, an empty token included, ends here with the empty object that callers take as "not
    // verified".
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return {};
    // The parts are base64url without "=" padding, so both options are needed: the plain alphabet
    // would misread "-" and "_".
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QJsonObject header = QJsonDocument::fromJson(decode(parts[0])).object();
    // The header must name the algorithm computed below, so a token that declares another one
    // fails whatever its signature holds.
    if (header[u"alg"_s].toString() != u"HS256")
        return {};
    // The signature covers the encoded text "header.payload" as it was sent. Decoding and writing
    // the JSON again could change its bytes and so the hash. The key goes in as the UTF-8 bytes of
    // its text.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], key.toUtf8(), QCryptographicHash::Sha256);
    // The comparison is between raw digests: the token's third part is decoded and the hash is not
    // encoded.
    if (decode(parts[2]) != expected)
        return {};
    // A payload that is not a JSON object comes out empty too, so a caller has to check isEmpty()
    // before it reads a claim.
    return QJsonDocument::fromJson(decode(parts[1])).object();
}

} // namespace

class FakeServiceSfuTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // The same id goes into the user record, the call's people and the session, and must come back
    // as the token's "sub".
    QString _userId = u"1001"_s;
    QString _channelId;

    FakeService &service() { return _fixture.service(); }

    // Waits for the reply and hands back its map. A refused request throws ApiError out of here,
    // so a test that expects a refusal has to catch it.
    JsonMap post(const QString &path, Json body = Json())
    {
        return await(_fixture.call(u"POST"_s, path, std::move(body))).toMap();
    }

private Q_SLOTS:
    // The order matters: the records belong to the started service, the guild needs its owner's
    // id, the channel needs the guild's, and the session is for the user added first.
    void init()
    {
        QVERIFY(_fixture.start());
        FakeRecords &records = service().records();
        records.addUser(_userId, u"ada"_s);
        const JsonMap guild = records.addGuild(u"Lounge"_s, _userId);
        _channelId = string(records.addChannel(string(guild[u"id"]), u"Talk"_s, u"voice"_s)[u"id"]);
        // The user is one of the call's two people, and "call-7" is the id that the call row below
        // has in its path and expects as its room.
        addFakeCall(service(), u"call-7"_s, {_userId, u"1002"_s});
        _fixture.useSession(service().signIn(_userId));
    }
    void cleanup() { _fixture.stop(); }

    // Qt Test runs this before init(), when the channel does not exist yet. The rows therefore
    // write "{channel}" in the path and leave the room empty where the channel's id is meant.
    void joinMapsCarryASignedToken_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("fullMap");
        QTest::newRow("voice join") << u"/voice/join"_s << QString() << false;
        QTest::newRow("mesh escalation") << u"/voice/p2p/{channel}/sfu-token"_s << QString() << true;
        QTest::newRow("call") << u"/calls/call-7/sfu-token"_s << u"call-7"_s << true;
    }

    void joinMapsCarryASignedToken()
    {
        QFETCH(QString, path);
        QFETCH(QString, room);
        QFETCH(bool, fullMap);
        FakeVoiceRooms &rooms = fakeVoiceRooms(service());
        // Set before the request, so the limit checked below has to come from the rooms of this
        // service.
        rooms.limits.insert(u"max_bitrate"_s, 900000);
        const QString expectedRoom = room.isEmpty() ? _channelId : room;

        // All three routes get the same body, also the two that name their room in the path. A
        // path without "{channel}" passes through replace() unchanged.
        const JsonMap reply =
            post(QString(path).replace(u"{channel}"_s, _channelId), JsonMap{{u"channel_id"_s, _channelId}});
        // No SFU double was started: the url is there, empty.
        QVERIFY(reply.contains(u"url"));
        QCOMPARE(string(reply[u"url"]), QString());
        if (fullMap) {
            QCOMPARE(reply[u"limits"].toMap()[u"max_bitrate"].toInteger(), 900000);
            QVERIFY(reply[u"ice"].toMap()[u"ice_servers"].isList());
        }

        const QJsonObject claims = verifiedClaims(string(reply[u"token"]), rooms.sfuKey);
        QVERIFY(!claims.isEmpty());
        QCOMPARE(claims[u"sub"_s].toString(), _userId);
        // init() adds the user as "ada", while the claim must read "Ada": the comparison is
        // case-sensitive.
        QCOMPARE(claims[u"name"_s].toString(), u"Ada"_s);
        QCOMPARE(claims[u"iss"_s].toString(), u"plimor-test"_s);
        // The token must be valid at this moment: "exp" lies after now and "nbf" is now or
        // earlier, both in seconds since the epoch.
        QVERIFY(claims[u"exp"_s].toInteger() > QDateTime::currentSecsSinceEpoch());
        QVERIFY(claims[u"nbf"_s].toInteger() <= QDateTime::currentSecsSinceEpoch());
        const QJsonObject video = claims[u"video"_s].toObject();
        QCOMPARE(video[u"room"_s].toString(), expectedRoom);
        // A missing grant reads as false, so it fails like one that is refused, and the message
        // names it.
        for (const QString &grant : {u"roomJoin"_s, u"canPublish"_s, u"canSubscribe"_s, u"canPublishData"_s})
            QVERIFY2(video[grant].toBool(), qPrintable(grant));
        // In LiveKit's grants this list narrows what may be published, so the key must be absent
        // and not merely empty.
        QVERIFY(!video.contains(u"canPublishSources"_s));
        // Signed with the rooms' key and no other.
        QVERIFY(verifiedClaims(string(reply[u"token"]), randomSfuKey()).isEmpty());
    }

    void meshJoinsHaveNoSfuToken()
    {
        fakeVoiceRooms(service()).mode = u"p2p"_s;
        const JsonMap reply = post(u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}});
        // The keys must be missing altogether, unlike the SFU reply without a double, where "url"
        // is there and empty.
        QVERIFY(!reply.contains(u"token"));
        QVERIFY(!reply.contains(u"url"));
    }

    // A failure of 0 queues nothing. The last row gets its 403 from skipping the join, not from a
    // queued status.
    void anEscalationMovesTheMeshRoomToTheSfu_data()
    {
        QTest::addColumn<bool>("member");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("status");
        QTest::newRow("member") << true << 0 << 200;
        QTest::newRow("refused") << true << 503 << 503;
        QTest::newRow("not in the room") << false << 0 << 403;
    }

    void anEscalationMovesTheMeshRoomToTheSfu()
    {
        QFETCH(bool, member);
        QFETCH(int, failure);
        QFETCH(int, status);
        FakeVoiceRooms &rooms = fakeVoiceRooms(service());
        rooms.mode = u"p2p"_s;
        // Joining is what puts the user in the room, and the reply's mode shows that the room
        // starts as a mesh.
        if (member)
            QCOMPARE(string(post(u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}})[u"mode"]), u"p2p"_s);
        if (failure)
            rooms.escalationFailures.append(failure);

        const QString path = u"/voice/p2p/%1/escalate"_s.arg(_channelId);
        // 200 is set once post() has returned, and a refusal puts its own status here: the queued
        // 503 must come back as 503. Another kind of exception is not caught and fails the test.
        int answered = 0;
        JsonMap reply;
        try {
            reply = post(path);
            answered = 200;
        } catch (const ApiError &error) {
            answered = int(error.status);
        }
        QCOMPARE(answered, status);
        // The room may move only together with a 200, so both refusals must leave the channel out
        // of movedToSfu.
        QCOMPARE(rooms.movedToSfu.contains(_channelId), status == 200);
        if (status != 200)
            return;
        // The record's change, as the mesh call merges it.
        QCOMPARE(string(reply[u"call"].toMap()[u"mode"]), u"sfu"_s);
        QCOMPARE(string(reply[u"call"].toMap()[u"id"]), _channelId);
        // A join now lands in the SFU room, with its token.
        const JsonMap again = post(u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}});
        // rooms.mode is still "p2p" here, so this "sfu" comes from the channel's own move and not
        // from the service's default.
        QCOMPARE(string(again[u"mode"]), u"sfu"_s);
        QVERIFY(!string(again[u"token"]).isEmpty());
    }

    void everyServiceHasItsOwnKey()
    {
        // A copy, taken before the service stops; the rooms are looked up afresh after the
        // restart.
        const QString first = fakeVoiceRooms(service()).sfuKey;
        QCOMPARE(first.size(), 64);
        _fixture.stop();
        QVERIFY(_fixture.start());
        QVERIFY(fakeVoiceRooms(service()).sfuKey != first);
    }

    void theSfuDoubleAdmitsTheServicesToken()
    {
        // The double starts with the rooms' key, then its address goes into the rooms, and only
        // then comes the join. A join made earlier would be answered with the empty url.
        FakeVoiceRooms &rooms = fakeVoiceRooms(service());
        SfuDoubleProcess sfu;
        QVERIFY(sfu.start(rooms.sfuKey));
        QVERIFY(sfu.url().startsWith(u"ws://127.0.0.1:"_s));
        rooms.sfuUrl = sfu.url();
        const JsonMap reply = post(u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}});
        QCOMPARE(string(reply[u"url"]), sfu.url());

        // True only if the socket connected. A disconnect or 20 seconds without either signal
        // counts as refused. The result rests on connected alone, so a disconnect caused by
        // abort() does not change it.
        const auto open = [&](const QString &token) {
            QWebSocket socket;
            bool connected = false;
            bool failed = false;
            connect(&socket, &QWebSocket::connected, this, [&] { connected = true; });
            connect(&socket, &QWebSocket::disconnected, this, [&] { failed = true; });
            socket.open(QUrl(sfu.url() + u"/rtc?auto_subscribe=0&protocol=9&access_token="_s + token));
            if (!QTest::qWaitFor([&] { return connected || failed; }, 20000))
                return false;
            socket.abort();
            return connected;
        };
        // User, name and room are the right ones, so the signing key is what this refusal tests.
        // It runs before the good token, while the double must still know no such participant.
        QVERIFY(!open(mintFakeSfuToken(randomSfuKey(), {_userId, u"Ada"_s, _channelId})));
        QVERIFY(sfu.participant(_userId).isEmpty());

        QVERIFY(open(string(reply[u"token"])));
        // The socket's connection and the double's record of it happen in two processes, so the
        // event is awaited before the participant is read. open() has already aborted its socket
        // by then.
        QVERIFY(sfu.waitForEvent(u"joined"_s, _userId));
        const QJsonObject joined = sfu.participant(_userId);
        QCOMPARE(joined[u"name"_s].toString(), u"Ada"_s);
        // The "auto_subscribe=0" of the address comes back as false.
        QCOMPARE(joined[u"auto_subscribe"_s].toBool(), false);
        QCOMPARE(sfu.state()[u"rooms"_s].toArray().first()[u"name"_s].toString(), _channelId);

        // The control commands answer; an unknown identity is an error.
        QVERIFY(sfu.setPermission(_userId, {{u"can_publish"_s, false}}));
        QCOMPARE(sfu.participant(_userId)[u"permission"_s][u"can_publish"_s].toBool(), false);
        QVERIFY(!sfu.cutSignal(u"nobody"_s));
        const QJsonObject unknown = sfu.command(u"no_such_command"_s);
        QCOMPARE(unknown[u"ok"_s].toBool(), false);
        QVERIFY(!unknown[u"error"_s].toString().isEmpty());
        sfu.stop();
        QVERIFY(!sfu.isRunning());
    }
};

// Qt Test finds the cases through the class's meta-object. As the class is defined in this source,
// its moc output has to be included here too.
PLIMOR_TEST_GUILESS_MAIN(FakeServiceSfuTest)
#include "tst_fake_service_sfu.moc"
