/*
 * Checks how role permissions and channel overwrites combine into one bit mask, how permission
 * values are read, which roles onboarding may hand out, who may open a channel, and which entries
 * the permission editor lists. Most cases are table rows holding JSON text, which the test slots
 * decode just before the call, so a row can tell 3 from 3.0, "3" or true. The expected masks are
 * written as the bits that should remain.
 */
#include "core/models/permissions.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

JsonList list(const QByteArray &json)
{
    return decodeJson(json).toList();
}

User user(const char *json)
{
    return User(decodeJson(QByteArray(json)).toMap());
}

// The @everyone role (id 1) with the given permissions, a moderator role
// (id 2) with 4 and a helper role (id 3) with 32.
QByteArray serverRoles(const char *everyone)
{
    // The given permissions are inserted as raw JSON, so callers pass a number such as 3 without
    // quotes. The helper role holds 32 as a text, so rows using it also cover that form.
    return "[{\"id\":\"1\",\"name\":\"@everyone\",\"permissions\":" + QByteArray(everyone) +
           "},{\"id\":\"2\",\"name\":\"mod\",\"permissions\":4},{\"id\":\"3\",\"name\":\"helper\",\"permissions\":"
           "\"32\"}]";
}

} // namespace

class PermissionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Starting from the permissions of @everyone and the held roles, the overwrites for @everyone
    // are applied first and those for held roles after them. Values are wrapped in qint64 because
    // Qt Test requires a row value to have exactly the type of its column.
    void forChannel_data()
    {
        QTest::addColumn<QByteArray>("roles");
        QTest::addColumn<QStringList>("memberRoles");
        QTest::addColumn<QByteArray>("overwrites");
        QTest::addColumn<qint64>("mask");

        QTest::newRow("no overwrites") << serverRoles("3") << QStringList{u"2"_s, u"3"_s} << QByteArray("[]")
                                       << qint64(3 | 4 | 32);
        QTest::newRow("roles not held add nothing")
            << serverRoles("3") << QStringList{u"9"_s} << QByteArray("[]") << qint64(3);
        QTest::newRow("everyone deny") << serverRoles("3") << QStringList()
                                       << QByteArray("[{\"role_id\":\"1\",\"allow\":0,\"deny\":2}]") << qint64(1);
        // The base is 3 | 4 = 7, the @everyone deny leaves 5 and the role allow brings back 7. The
        // role overwrite is listed first, so the order in the list must not decide between the two
        // kinds.
        QTest::newRow("role allow beats everyone deny")
            << serverRoles("3") << QStringList{u"2"_s}
            << QByteArray("[{\"role_id\":\"2\",\"allow\":2,\"deny\":0},{\"role_id\":\"1\",\"allow\":0,\"deny\":2}]")
            << qint64(1 | 2 | 4);
        // The base is 1 | 4 = 5, the @everyone allow makes it 7 and the role deny takes it back to
        // 5.
        QTest::newRow("role deny beats everyone allow")
            << serverRoles("1") << QStringList{u"2"_s}
            << QByteArray("[{\"role_id\":\"2\",\"deny\":2},{\"role_id\":\"1\",\"allow\":2}]") << qint64(1 | 4);
        // One held role denies 8 and another allows it, and the allow wins, so the base 8 | 4 | 32
        // = 44 stays whole.
        QTest::newRow("allow beats deny between roles")
            << serverRoles("8") << QStringList{u"2"_s, u"3"_s}
            << QByteArray("[{\"role_id\":\"2\",\"allow\":0,\"deny\":8},{\"role_id\":\"3\",\"allow\":8,\"deny\":0}]")
            << qint64(8 | 4 | 32);
        // Applied one after the other: 0 becomes 2, then the second entry removes 2 and adds 1,
        // leaving 1. Gathering both entries first and letting allow win would give 3.
        QTest::newRow("everyone overwrites in list order")
            << serverRoles("0") << QStringList()
            << QByteArray("[{\"role_id\":\"1\",\"allow\":2},{\"role_id\":\"1\",\"deny\":2,\"allow\":1}]") << qint64(1);
        QTest::newRow("overwrite of a role not held")
            << serverRoles("3") << QStringList{u"2"_s} << QByteArray("[{\"role_id\":\"3\",\"allow\":64,\"deny\":1}]")
            << qint64(3 | 4);
        // 1073741824 is 0x40000000, the administrator bit. It makes the overwrites count for
        // nothing, but the result is still just the combined role bits, not a mask with everything
        // set.
        QTest::newRow("administrator ignores overwrites")
            << QByteArray("[{\"id\":\"1\",\"name\":\"@everyone\",\"permissions\":1},"
                          "{\"id\":\"2\",\"name\":\"boss\",\"permissions\":1073741824}]")
            << QStringList{u"2"_s} << QByteArray("[{\"role_id\":\"1\",\"deny\":1},{\"role_id\":\"2\",\"deny\":1}]")
            << qint64(0x40000001);
        // Spaces around a number and hexadecimal texts are accepted. The base is 1 | 64 = 65, the
        // deny removes 1 and the allow adds 128, giving 192.
        QTest::newRow("texts combine like integers")
            << QByteArray("[{\"id\":\"1\",\"name\":\"@everyone\",\"permissions\":\" 1 \"},"
                          "{\"id\":\"2\",\"name\":\"r\",\"permissions\":\"0x40\"}]")
            << QStringList{u"2"_s} << QByteArray("[{\"role_id\":\"2\",\"allow\":\"128\",\"deny\":\"0x1\"}]")
            << qint64(64 | 128);
        // 3.0 is refused although it is whole, as are the exponent form and the boolean. Each adds
        // 0 while the rest of the calculation goes on.
        QTest::newRow("values that are no integer count as 0")
            << QByteArray("[{\"id\":\"1\",\"name\":\"@everyone\",\"permissions\":3.0},"
                          "{\"id\":\"2\",\"name\":\"r\",\"permissions\":\"1e3\"},{\"id\":\"3\",\"name\":\"s\","
                          "\"permissions\":true}]")
            << QStringList{u"2"_s, u"3"_s} << QByteArray("[]") << qint64(0);
        // "02" is not role 2 and " 1" is not @everyone, so neither overwrite applies and 1 | 4
        // stays. Permission values accept such spaces, ids do not.
        QTest::newRow("role ids compare as texts")
            << serverRoles("1") << QStringList{u"2"_s}
            << QByteArray("[{\"role_id\":\"02\",\"allow\":2},{\"role_id\":\" 1\",\"deny\":1}]") << qint64(1 | 4);
        QTest::newRow("a listed everyone id is not a role overwrite")
            << serverRoles("3") << QStringList{u"1"_s} << QByteArray("[{\"role_id\":\"1\",\"allow\":0,\"deny\":2}]")
            << qint64(1);
    }

    void forChannel()
    {
        QFETCH(QByteArray, roles);
        QFETCH(QStringList, memberRoles);
        QFETCH(QByteArray, overwrites);
        QFETCH(qint64, mask);
        QCOMPARE(Permissions::forChannel(list(roles), memberRoles, list(overwrites)), mask);
    }

    // A role id held by the member counts for nothing when the role list does not contain it.
    void combineWithoutRoles()
    {
        QCOMPARE(Permissions::combine(JsonList(), {u"1"_s}), qint64(0));
        // Elements that are no records are skipped, not taken for @everyone.
        QCOMPARE(Permissions::combine(list("[null,\"@everyone\",7]"), {}), qint64(0));
    }

    // An unreadable value must stay distinct from a real 0, so each row says both whether there is
    // an integer and which one it is.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<qint64>("parsed");
        QTest::newRow("zero text") << QByteArray("\"0\"") << true << qint64(0);
        QTest::newRow("hex zero") << QByteArray("\"0x00\"") << true << qint64(0);
        QTest::newRow("signed zero") << QByteArray("\" -0 \"") << true << qint64(0);
        QTest::newRow("integer") << QByteArray("65536") << true << qint64(65536);
        QTest::newRow("missing") << QByteArray("null") << false << qint64(0);
        QTest::newRow("empty text") << QByteArray("\"\"") << false << qint64(0);
        QTest::newRow("whole fractional") << QByteArray("0.0") << false << qint64(0);
        QTest::newRow("bare hex prefix") << QByteArray("\"0x\"") << false << qint64(0);
        QTest::newRow("word") << QByteArray("\"all\"") << false << qint64(0);
    }

    void parse()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, integer);
        QFETCH(qint64, parsed);
        const std::optional<qint64> result = Permissions::parse(decodeJson(value));
        // Compared separately because value_or(0) below gives 0 for a refused value as well as for
        // a parsed zero.
        QCOMPARE(result.has_value(), integer);
        QCOMPARE(result.value_or(0), parsed);
    }

    // A role passes when its permissions can be read and share no bit with onboardingForbidden,
    // and when it is neither managed nor @everyone.
    void onboardingRoleAllowed_data()
    {
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("invite") << QByteArray("{\"name\":\"r\",\"permissions\":65536}") << true;
        QTest::newRow("mention everyone") << QByteArray("{\"name\":\"r\",\"permissions\":16}") << true;
        // 483 is 256 + 128 + 64 + 32 + 2 + 1, and none of these bits is in the forbidden mask.
        QTest::newRow("plain member text") << QByteArray("{\"name\":\"r\",\"permissions\":\"483\"}") << true;
        QTest::newRow("zero") << QByteArray("{\"name\":\"r\",\"permissions\":\"0\"}") << true;
        QTest::newRow("unnamed 1024 as text") << QByteArray("{\"name\":\"r\",\"permissions\":\"1024\"}") << false;
        // 5 is 4 + 1. The single forbidden bit 4 is enough to refuse the role.
        QTest::newRow("manage messages") << QByteArray("{\"name\":\"r\",\"permissions\":5}") << false;
        QTest::newRow("voice moderation") << QByteArray("{\"name\":\"r\",\"permissions\":512}") << false;
        QTest::newRow("time-out") << QByteArray("{\"name\":\"r\",\"permissions\":131073}") << false;
        QTest::newRow("administrator") << QByteArray("{\"name\":\"r\",\"permissions\":\"0x40000000\"}") << false;
        // Missing or fractional permissions refuse the role here, while forChannel counts such
        // values as 0. Taking them for 0 would let the role pass like the zero row above.
        QTest::newRow("missing permissions") << QByteArray("{\"name\":\"r\"}") << false;
        QTest::newRow("fractional permissions") << QByteArray("{\"name\":\"r\",\"permissions\":1.0}") << false;
        QTest::newRow("everyone") << QByteArray("{\"name\":\"@everyone\",\"permissions\":1}") << false;
        QTest::newRow("managed") << QByteArray("{\"name\":\"bot\",\"managed\":true,\"permissions\":1}") << false;
        // Only the boolean true marks a role as managed, so the text "true" does not refuse it.
        QTest::newRow("managed only when true")
            << QByteArray("{\"name\":\"r\",\"managed\":\"true\",\"permissions\":1}") << true;
    }

    void onboardingRoleAllowed()
    {
        QFETCH(QByteArray, role);
        QFETCH(bool, allowed);
        QCOMPARE(Permissions::onboardingRoleAllowed(decodeJson(role).toMap()), allowed);
    }

    // A restricted channel needs both the adult age group and the verified flag; the age group
    // alone is not enough.
    void accessible_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<bool>("accessible");
        const QByteArray adult = "{\"age_group\":\"adult\",\"flags\":{\"verified_adult\":true}}";
        const QByteArray restricted = "{\"age_restricted\":true}";
        QTest::newRow("teen, open channel") << QByteArray("{}") << QByteArray("{}") << true;
        QTest::newRow("teen, restricted") << QByteArray("{}") << restricted << false;
        QTest::newRow("unverified adult, restricted") << QByteArray("{\"age_group\":\"adult\"}") << restricted << false;
        QTest::newRow("verified adult, restricted") << adult << restricted << true;
        QTest::newRow("restricted only when true") << QByteArray("{}") << QByteArray("{\"age_restricted\":1}") << true;
        // A pending guardian link closes even an unrestricted channel, so it has to be looked at
        // before the age restriction.
        QTest::newRow("guardian pending, open channel")
            << QByteArray("{\"age_group\":\"adult\",\"guardian_link\":\"pending\"}") << QByteArray("{}") << false;
    }

    void accessible()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, channel);
        QFETCH(bool, accessible);
        // The leading :: is needed because the fetched variable user hides the helper function of
        // that name.
        QCOMPARE(Permissions::accessible(::user(user.constData()), Channel(decodeJson(channel).toMap())), accessible);
    }

    void editorEntries()
    {
        QStringList keys;
        std::int64_t bits = 0;
        for (const PermissionEntry &entry : Permissions::editorEntries()) {
            keys.append(entry.key);
            // Collected with OR, so the sum does not depend on the order of the entries; the order
            // is checked through the joined keys. There are 16 keys and 16 set bits in the
            // expected mask.
            bits |= entry.bit;
        }
        QCOMPARE(keys.join(u' '), u"view send attach reaction joinCall speak camera manageMessages manageChannels "
                                  "manageRoles serverSettings invite kick ban timeout admin"_s);
        // Everything but mention everyone, voice moderation and the unnamed bit.
        QCOMPARE(bits, qint64(0x4003F9EF));
        // This mask also contains 512 and 1024, which no editor entry covers, and it leaves out
        // 65536, so invite stays allowed. A change to it must agree with the rows of
        // onboardingRoleAllowed_data.
        QCOMPARE(Permissions::onboardingForbidden, qint64(0x4002FE04));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PermissionsTest)
#include "tst_permissions.moc"
