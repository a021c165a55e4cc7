// The double's notification records: a new message that mentions a user,
// replies to them or is a direct message to them reaches their sessions as
// "NOTIFICATION", shaped as the client reads it, and never its author's.

#include "core/json/readers.h"
#include "support/failure.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Signs three accounts in to the fake service, lets one of them post a message over REST and
// compares the notifications each one's gateway delivered. A device couples a session with its own
// gateway and the payloads that gateway emitted, so a record sent to the wrong person shows up in
// that person's list. The lists are filled only by live signals, which is why the test waits for
// all devices to be online before it posts.
struct NotifiedDevice {
    FakeSession session;
    std::unique_ptr<SocketGateway> gateway;
    QList<JsonMap> notifications;
    bool online = false;
};

} // namespace

class FakeServiceNotificationsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    FakeSeededAccount _account;
    // Held by pointer, so the references connectDevice() returns and the raw pointers its lambdas
    // capture stay valid when the vector grows.
    std::vector<std::unique_ptr<NotifiedDevice>> _devices;

    NotifiedDevice &connectDevice(const QString &userId)
    {
        auto device = std::make_unique<NotifiedDevice>();
        device->session = _fixture.service().signIn(userId);
        device->gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        NotifiedDevice *raw = device.get();
        QObject::connect(raw->gateway.get(), &SocketGateway::events, [raw](const JsonMap &event) {
            if (event.value(u"t").toText() == u"NOTIFICATION")
                raw->notifications.append(event.value(u"d").toMap());
        });
        QObject::connect(raw->gateway.get(), &SocketGateway::online, [raw](bool online) { raw->online = online; });
        // The connection starts only after both lambdas are attached, so neither the online change
        // nor an early event is missed.
        raw->gateway->connect(raw->session.access);
        _devices.push_back(std::move(device));
        return *raw;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service().seedAccount();
    }

    void cleanup()
    {
        // The gateways go before the fixture stops, since they were built on its configuration and
        // clock.
        _devices.clear();
        _fixture.stop();
    }

    void messagesNotifyTheirAddressees_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("mention");
        QTest::addColumn<bool>("reply");
        // The kind the friend must be told; empty means the friend must get nothing.
        QTest::addColumn<QString>("friendKind");
        QTest::newRow("a mention in a server") << u"general"_s << true << false << u"mention"_s;
        QTest::newRow("a plain message in a server") << u"general"_s << false << false << u""_s;
        QTest::newRow("a reply in a server") << u"general"_s << false << true << u"reply"_s;
        QTest::newRow("a direct message") << u"dm"_s << false << false << u"dm"_s;
        // Two reasons meet here, a direct message that is also a reply; one record of kind "reply"
        // is expected, not one for each reason.
        QTest::newRow("a reply in a direct conversation") << u"dm"_s << false << true << u"reply"_s;
    }

    void messagesNotifyTheirAddressees()
    {
        QFETCH(QString, where);
        QFETCH(bool, mention);
        QFETCH(bool, reply);
        QFETCH(QString, friendKind);
        NotifiedDevice &user = connectDevice(_account.userId);
        NotifiedDevice &pal = connectDevice(_account.friendId);
        NotifiedDevice &member = connectDevice(_account.memberId);
        QVERIFY(spinUntil([&] { return user.online && pal.online && member.online; }));
        FakeRecords &records = _fixture.service().records();
        const QString channelId = where == u"dm" ? _account.dmId : _account.unreadChannelId;
        JsonMap body{{u"content"_s, mention ? u"<@"_s + _account.friendId + u"> look"_s : u"look"_s}};
        if (reply) {
            // The friend wrote the answered message, so the friend is the person replied to. It
            // goes straight into the records, and the later check on the user's list would fail if
            // that alone notified the user.
            const JsonMap answered = records.addMessage(channelId, _account.friendId, u"earlier"_s);
            body.insert(u"reply_to"_s, answered[u"id"]);
        }
        _fixture.useSession(user.session);
        const Json sent = await(_fixture.call(u"POST"_s, u"/channels/%1/messages"_s.arg(channelId), body));
        // Notifications follow the message on the same connection.
        QTest::qWait(300);
        // These are the author and a bystander. The fixed wait above gives the emptiness checks
        // their meaning, because a wrong record has had time to arrive.
        QVERIFY(user.notifications.isEmpty());
        QVERIFY(member.notifications.isEmpty());
        if (friendKind.isEmpty()) {
            QVERIFY(pal.notifications.isEmpty());
            return;
        }
        QCOMPARE(pal.notifications.size(), 1);
        const JsonMap &record = pal.notifications.constFirst();
        QCOMPARE(string(record[u"kind"]), friendKind);
        QCOMPARE(string(record[u"channel_id"]), channelId);
        QCOMPARE(string(record[u"message_id"]), string(sent.toMap()[u"id"]));
        QCOMPARE(string(object(record[u"author"])[u"id"]), _account.userId);
        QVERIFY(object(record[u"author"]).contains(u"avatar_url"));
        QVERIFY(record[u"message"].isMap());
        QCOMPARE(record[u"can_reply"].isTrue(), true);
        // One comparison covers both places: the guild must be empty in a direct conversation and
        // filled in a server channel.
        QCOMPARE(object(record[u"guild"]).isEmpty(), where == u"dm");
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceNotificationsTest)
#include "tst_fake_service_notifications.moc"
