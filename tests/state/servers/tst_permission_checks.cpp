/*
 * Runs the permission decisions of GuildsState against a state put together by hand. Most cases
 * are rows of one table: can() signs a user in, sets the session's restrictions, opens a server, a
 * direct message or nothing, may load members, and then asks for a bit mask. The order matters,
 * since the account fields are handed over at sign-in and the server is opened before its members
 * are set. A separate test walks canEditGuild through one session, where each step builds on the
 * one before.
 */
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// A server whose everyone role may view and send, with a moderator role that
// may also manage messages and kick, owned by user 1.
JsonMap server()
{
    // The everyone role has the id of the server itself, "10". Its 3 is 1 | 2, and the moderator's
    // 2052 is 2048 | 4. The admin role holds one high bit and none of the low ones, so what it
    // grants beyond that bit cannot come from its own mask.
    return JsonMap{
        {u"id"_s, u"10"_s},
        {u"owner_id"_s, u"1"_s},
        {u"roles"_s, JsonList{JsonMap{{u"id"_s, u"10"_s}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, 3}},
                              JsonMap{{u"id"_s, u"11"_s}, {u"name"_s, u"mod"_s}, {u"permissions"_s, 2052}},
                              JsonMap{{u"id"_s, u"12"_s}, {u"name"_s, u"admin"_s}, {u"permissions"_s, 0x40000000}}}}};
}

// Builds a member record with the user's id nested under "user" and the roles as a list of ids,
// which refer to the roles of server().
JsonMap member(const QString &userId, JsonList roles)
{
    return JsonMap{{u"user"_s, JsonMap{{u"id"_s, userId}}}, {u"roles"_s, roles}};
}

} // namespace

class PermissionChecksTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

private Q_SLOTS:
    void init() { QVERIFY(fixture.start(false)); }
    void cleanup() { fixture.stop(); }

    // Qt Test calls can() once for each row, with init() and cleanup() around it, so a row
    // inherits no sanction, open server or member list from the row before.
    void can_data()
    {
        QTest::addColumn<QString>("place");   // "none", "dm", "blockedDm", "server"
        QTest::addColumn<QString>("session"); // "full", "standing", "sanction", "guardian"
        QTest::addColumn<QString>("userId");
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<JsonList>("roles"); // the member's roles; absent member when empty
        QTest::addColumn<qint64>("bits");
        QTest::addColumn<bool>("granted");

        const JsonMap none;
        QTest::newRow("no server: send") << u"none"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(2) << true;
        // 10 is 2 | 8. With no server open there are no roles to consult, yet both bits are
        // granted.
        QTest::newRow("no server: send and attach")
            << u"none"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(10) << true;
        QTest::newRow("no server: view") << u"none"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(1)
                                         << false;
        // Uses an ordinary direct message, which has no server either, so a moderation bit is
        // refused there too.
        QTest::newRow("no server: manage messages")
            << u"dm"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(4) << false;
        QTest::newRow("blocked DM: send")
            << u"blockedDm"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(2) << false;
        QTest::newRow("blocked DM: attach")
            << u"blockedDm"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(8) << false;
        // The block takes away 2 and 8, as the two rows above show, but leaves 32.
        QTest::newRow("blocked DM: react")
            << u"blockedDm"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(32) << true;
        QTest::newRow("nothing asked") << u"none"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(0) << true;
        // The same empty mask as the row above, but refused: the session's restriction must be
        // looked at before the shortcut for a mask of 0.
        QTest::newRow("standing only") << u"none"_s << u"standing"_s << u"5"_s << none << JsonList() << qint64(0)
                                       << false;
        // User 1 owns the server and would be granted everything, so the refusal can only come
        // from the sanction.
        QTest::newRow("sanctioned") << u"server"_s << u"sanction"_s << u"1"_s << none << JsonList() << qint64(2)
                                    << false;
        // Differs from the first row only in the pending guardian link, which is enough to refuse
        // sending.
        QTest::newRow("guardian lock") << u"none"_s << u"guardian"_s << u"5"_s << none << JsonList() << qint64(2)
                                       << false;
        // Empty roles mean that no members are loaded at all. The everyone role then answers
        // alone: 3 is fully covered by its 3, while the 2048 of the next row is not.
        QTest::newRow("member not loaded: everyone")
            << u"server"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(3) << true;
        QTest::newRow("member not loaded: kick")
            << u"server"_s << u"full"_s << u"5"_s << none << JsonList() << qint64(2048) << false;
        QTest::newRow("moderator: kick") << u"server"_s << u"full"_s << u"5"_s << none << JsonList{u"11"_s}
                                         << qint64(2048) << true;
        // The role's 2052 and everyone's 3 together make 2055, which does not contain 4096.
        QTest::newRow("moderator: ban") << u"server"_s << u"full"_s << u"5"_s << none << JsonList{u"11"_s}
                                        << qint64(4096) << false;
        // No role of server() has the bit 32768, so the grant shows that the admin role's single
        // bit stands for the others.
        QTest::newRow("administrator role")
            << u"server"_s << u"full"_s << u"5"_s << none << JsonList{u"12"_s} << qint64(32768) << true;
        // 49152 is 32768 | 16384, held by no role. Ownership decides by owner_id, even with no
        // members loaded.
        QTest::newRow("server owner") << u"server"_s << u"full"_s << u"1"_s << none << JsonList() << qint64(49152)
                                      << true;
        QTest::newRow("game master: ban")
            << u"server"_s << u"full"_s << u"5"_s << JsonMap{{u"gm"_s, true}} << JsonList() << qint64(4096) << true;
        // The game master flag grants a limited set: 4096 above, but not 8192. The next row shows
        // that it grants 4096 only with a server open.
        QTest::newRow("game master: manage channels")
            << u"server"_s << u"full"_s << u"5"_s << JsonMap{{u"gm"_s, true}} << JsonList() << qint64(8192) << false;
        QTest::newRow("game master outside servers")
            << u"none"_s << u"full"_s << u"5"_s << JsonMap{{u"gm"_s, true}} << JsonList() << qint64(4096) << false;
        QTest::newRow("platform owner") << u"server"_s << u"full"_s << u"5"_s << JsonMap{{u"owner"_s, true}}
                                        << JsonList() << qint64(49152) << true;
        // The mask is 6144 and the moderator has just 2048 of it. Every bit asked for must be
        // held, not merely one of them.
        QTest::newRow("one of two bits") << u"server"_s << u"full"_s << u"5"_s << none << JsonList{u"11"_s}
                                         << qint64(2048 | 4096) << false;
    }

    void can()
    {
        QFETCH(QString, place);
        QFETCH(QString, session);
        QFETCH(QString, userId);
        QFETCH(JsonMap, flags);
        QFETCH(JsonList, roles);
        QFETCH(qint64, bits);
        QFETCH(bool, granted);

        // The flags and the guardian link travel with the account, so they have to be in place
        // before signIn().
        JsonMap extra{{u"flags"_s, flags}};
        if (session == u"guardian")
            extra.insert(u"guardian_link"_s, u"pending"_s);
        fixture.signIn(userId, extra);
        SessionState &state = fixture.state->session();
        state.setStandingOnly(session == u"standing");
        if (session == u"sanction")
            state.setSanction(JsonMap{{u"reason"_s, u"spam"_s}});

        NavigationState &navigation = fixture.state->navigation();
        if (place == u"server") {
            navigation.setGuild(Guild(server()));
            navigation.setChannel(Channel(JsonMap{{u"id"_s, u"20"_s}, {u"guild_id"_s, u"10"_s}}));
            // Member 9 comes first and is an administrator. A lookup that took the first entry
            // instead of the signed-in user's would grant the "moderator: ban" row.
            if (!roles.isEmpty())
                fixture.state->guilds().setMembers(JsonList{member(u"9"_s, JsonList{u"12"_s}), member(userId, roles)});
        } else if (place == u"dm" || place == u"blockedDm") {
            JsonMap dm{{u"id"_s, u"30"_s}, {u"type"_s, u"dm"_s}};
            if (place == u"blockedDm") {
                dm.insert(u"can_send"_s, false);
                dm.insert(u"dm_send_code"_s, u"dm_blocked"_s);
            }
            navigation.setChannel(Channel(dm));
        }
        QCOMPARE(fixture.state->guilds().can(bits), granted);
    }

    void editingAServerNeedsAGrantOwnershipOrTheOpenServersSettingsRight()
    {
        fixture.signIn(u"5"_s);
        GuildsState &guilds = fixture.state->guilds();
        // User 5 neither owns server 10 nor has a grant on it, and no server is open yet.
        QVERIFY(!guilds.canEditGuild(Guild(server())));
        QVERIFY(guilds.canEditGuild(Guild(JsonMap{{u"id"_s, u"40"_s}, {u"can_manage_appearance"_s, true}})));
        QVERIFY(guilds.canEditGuild(Guild(JsonMap{{u"id"_s, u"41"_s}, {u"owner_id"_s, u"5"_s}})));
        // The server refused above becomes editable once it is the open one and user 5 holds the
        // admin role in it.
        fixture.state->navigation().setGuild(Guild(server()));
        guilds.setMembers(JsonList{member(u"5"_s, JsonList{u"12"_s})});
        QVERIFY(guilds.canEditGuild(Guild(server())));
        // Another server than the open one: only a grant or ownership.
        QVERIFY(!guilds.canEditGuild(Guild(JsonMap{{u"id"_s, u"42"_s}})));
        // Server 41 was accepted above through ownership, so the refusal shows that a
        // standing-only session outranks it.
        fixture.state->session().setStandingOnly(true);
        QVERIFY(!guilds.canEditGuild(Guild(JsonMap{{u"id"_s, u"41"_s}, {u"owner_id"_s, u"5"_s}})));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PermissionChecksTest)
#include "tst_permission_checks.moc"
