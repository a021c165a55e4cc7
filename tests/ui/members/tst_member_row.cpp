// One member row: the name in the highest role's colour made readable on
// the panel of either theme, the role ids however the record writes them,
// the mark a bot, an app, an owner or staff gets, the tooltip's lines, the
// shown name and the second line.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "support/gallery.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/members/guild_member_row.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The owner defaults to "owner-1", the id the first row of marks_data gives its user; the tooltip
// test passes "5" to make its own member the owner.
JsonMap guildWith(JsonList roles, const QString &ownerId = u"owner-1"_s)
{
    return JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Hall"_s}, {u"owner_id"_s, ownerId}, {u"roles"_s, roles}};
}

// The colour may be text or a number, as roles carry both. Left at its default it adds no key,
// which differs from a colour of zero.
JsonMap role(const QString &id, const QString &name, qint64 position, Json colour = Json())
{
    JsonMap record{{u"id"_s, id}, {u"name"_s, name}, {u"position"_s, position}};
    if (!colour.isMissing())
        record.insert(u"color"_s, colour);
    return record;
}

} // namespace

// The free functions are checked on plain records. The row widget is given just a context and a
// member, and finds the open guild and the presences in the fixture's state, so a test sets those
// before it builds a row.
class MemberRowTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start(false)); }
    void cleanup() { _fixture.stop(); }

    void roleColour_data()
    {
        // An empty expected text stands for no colour. Zero counts as none in either form, so a
        // role left at zero is not drawn in black.
        QTest::addColumn<Json>("colour");
        QTest::addColumn<QString>("expected");
        // QColor::name() writes lower case with a leading #, hence the expected form whatever the
        // input looked like.
        QTest::newRow("text with #") << Json(u"#00FF7F"_s) << u"#00ff7f"_s;
        QTest::newRow("text without #, lower case") << Json(u"00ff7f"_s) << u"#00ff7f"_s;
        QTest::newRow("integer") << Json(qint64(0xFF0000)) << u"#ff0000"_s;
        QTest::newRow("zero") << Json(qint64(0)) << QString();
        QTest::newRow("zero as text") << Json(u"#000000"_s) << QString();
        QTest::newRow("not hexadecimal") << Json(u"zz"_s) << QString();
        // A plain number parser would accept the sign, so the digits have to be checked on their
        // own.
        QTest::newRow("a sign is no digit") << Json(u"-1"_s) << QString();
        // Twenty hexadecimal digits need 80 bits, more than a 64-bit integer holds; the value is
        // refused, not cut down.
        QTest::newRow("longer than a number") << Json(u"#FFFFFFFFFFFFFFFFFFFF"_s) << QString();
        QTest::newRow("missing") << Json() << QString();
    }
    void roleColour()
    {
        QFETCH(Json, colour);
        QFETCH(QString, expected);
        // The test function of the same name hides the free function here, so the namespace has to
        // be written out.
        const std::optional<QColor> read = plimor::roleColour(colour);
        QCOMPARE(read ? read->name() : QString(), expected);
    }

    void nameColourIsReadableOnThePanel_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<JsonList>("roles");
        QTest::addColumn<QString>("tint");
        // The member built below holds both r1 and r2. At position 3 r1 is the higher, so its
        // green is expected and not the colour of r2.
        const JsonList spring{role(u"r1"_s, u"Spring"_s, 3, u"#00FF7F"_s),
                              role(u"r2"_s, u"Deep"_s, 1, qint64(0x3040A0))};
        // The highest role decides even when it has no colour: r1 is zero, and the name takes the
        // plain text colour instead of falling back to that of r2.
        const JsonList topPlain{role(u"r1"_s, u"Top"_s, 3, qint64(0)), role(u"r2"_s, u"Deep"_s, 1, qint64(0xE0A000))};
        const JsonList unreadable{role(u"r1"_s, u"Odd"_s, 3, u"zz"_s)};
        for (const bool dark : {true, false}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("#00FF7F, %s", theme) << dark << spring << u"#00ff7f"_s;
            QTest::addRow("highest role without colour, %s", theme) << dark << topPlain << QString();
            QTest::addRow("not hexadecimal, %s", theme) << dark << unreadable << QString();
        }
    }
    void nameColourIsReadableOnThePanel()
    {
        QFETCH(bool, dark);
        QFETCH(JsonList, roles);
        QFETCH(QString, tint);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, u"en"_s, false, _fixture.state.get());
        QVERIFY(context);
        // The row looks up role colours in the open guild, so the guild is set before the row is
        // made.
        _fixture.state->navigation().setGuild(Guild(guildWith(roles)));
        // The lower role is listed first, so taking the first id in place of the highest position
        // would give the wrong colour.
        const JsonMap member{{u"user"_s, JsonMap{{u"id"_s, u"5"_s}, {u"username"_s, u"ana"_s}}},
                             {u"roles"_s, JsonList{u"r2"_s, u"r1"_s}}};
        GuildMemberRow row(*context, member);
        const QColor panel = context->surfaces().low;
        const QColor ink = row.nameLine()->colour();
        if (tint.isEmpty()) {
            QCOMPARE(ink, context->colors().onSurface);
            return;
        }
        QCOMPARE(ink, readableLabelInk(QColor(tint), panel));
        // The ratio is measured separately, because the comparison above uses the same helper as
        // the expected value and would pass even if that helper gave an unreadable ink.
        QVERIFY(contrastRatio(ink, panel) >= 4.5);
        // Bright green reads as it is on the dark panel and is darkened on
        // the light one.
        QCOMPARE(ink == QColor(tint), dark);
    }

    // One id comes as a map, one as an integer and two as text, and each finds its role. The
    // result is sorted by position, highest first: Nine at 5, Seven at 2, Eleven at 1, with
    // @everyone left out.
    void memberRolesReadIdsAnyWay()
    {
        const JsonMap guild = guildWith(JsonList{role(u"1"_s, u"@everyone"_s, 0), role(u"7"_s, u"Seven"_s, 2),
                                                 role(u"9"_s, u"Nine"_s, 5), role(u"11"_s, u"Eleven"_s, 1)});
        const JsonMap member{{u"roles"_s, JsonList{JsonMap{{u"id"_s, u"7"_s}}, qint64(9), u"1"_s, u"11"_s}}};
        QStringList names;
        for (const JsonMap &held : memberRoles(guild, member))
            names << string(held[u"name"]);
        QCOMPARE(names, (QStringList{u"Nine"_s, u"Seven"_s, u"Eleven"_s}));
    }

    void marks_data()
    {
        // `mark` is the single key shown on the row, empty for none, while `tooltip` can list
        // several standings for the same person.
        QTest::addColumn<JsonMap>("user");
        QTest::addColumn<bool>("gameMaster");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QStringList>("tooltip");
        // Most standings are read from the nested flags, but `bot` is a key of the user record
        // itself.
        const auto user = [](const QString &id, JsonMap flags, bool bot = false) {
            JsonMap record{{u"id"_s, id}, {u"username"_s, u"someone"_s}, {u"flags"_s, flags}};
            if (bot)
                record.insert(u"bot"_s, true);
            return record;
        };
        // The user's id equals the guild's owner id. Being a bot outranks owning the server for
        // the mark, yet the tooltip names both, the owner first.
        QTest::newRow("a bot owning the server: the bot mark, both in the tooltip")
            << user(u"owner-1"_s, {}, true) << false << u"tagBot"_s
            << QStringList{u"someone · @someone"_s, u"owner"_s, u"bot"_s};
        // A system user gets the app mark but no tooltip line for it, so the name line stands
        // alone.
        QTest::newRow("a system app") << user(u"3"_s, JsonMap{{u"system"_s, true}}) << false << u"tagApp"_s
                                      << QStringList{u"someone · @someone"_s};
        QTest::newRow("the platform's owner, on the plan")
            << user(u"3"_s, JsonMap{{u"owner"_s, true}, {u"orvane"_s, true}}) << false << u"owner"_s
            << QStringList{u"someone · @someone"_s, u"orvane"_s, u"owner"_s};
        // Game master is not a flag on the user but a separate argument. It outranks staff for the
        // mark, while the tooltip puts staff before it.
        QTest::newRow("a game master who is staff")
            << user(u"3"_s, JsonMap{{u"staff"_s, true}, {u"pyrel"_s, true}}) << true << u"gameMaster"_s
            << QStringList{u"someone · @someone"_s, u"staffBadge"_s, u"gameMaster"_s, u"pyrels"_s};
        QTest::newRow("staff") << user(u"3"_s, JsonMap{{u"staff"_s, true}}) << false << u"staffBadge"_s
                               << QStringList{u"someone · @someone"_s, u"staffBadge"_s};
        QTest::newRow("nobody in particular")
            << user(u"3"_s, {}) << false << QString() << QStringList{u"someone · @someone"_s};
    }
    void marks()
    {
        QFETCH(JsonMap, user);
        QFETCH(bool, gameMaster);
        QFETCH(QString, mark);
        QFETCH(QStringList, tooltip);
        // The translator hands each key back unchanged, so the expected values are keys and do not
        // depend on a language. There is no state behind this context, so the guild is passed in
        // as an argument.
        PlimorContext context(nullptr, [](const QString &key) { return key; });
        QCOMPARE(memberMarkKey(User(user), u"owner-1"_s, gameMaster), mark);
        const JsonMap member{{u"user"_s, user}};
        QCOMPARE(memberTooltipLines(context, member, guildWith({}), gameMaster), tooltip);
    }

    void tooltipListsRolesOnceAndStaysPlain()
    {
        std::unique_ptr<PlimorContext> context = test::stateContext(_fixture.state.get());
        // The member's own id is the guild's owner, and one role name holds markup, which must
        // come out in the tooltip letter for letter.
        _fixture.state->navigation().setGuild(
            Guild(guildWith(JsonList{role(u"r1"_s, u"<b>Crew</b>"_s, 2), role(u"r2"_s, u"Bot"_s, 1)}, u"5"_s)));
        const JsonMap member{{u"user"_s, JsonMap{{u"id"_s, u"5"_s}, {u"username"_s, u"helper"_s}, {u"bot"_s, true}}},
                             {u"nick"_s, u"Helper"_s},
                             {u"roles"_s, JsonList{u"r1"_s, u"r2"_s}}};
        GuildMemberRow row(*context, member);
        QCOMPARE(row.markKey(), u"tagBot"_s);
        // The role named like the bot's own line is not listed twice.
        QCOMPARE(plainToolTipText(&row),
                 translatedLines(*context, {u"Helper · @helper"_s, u"owner"_s, u"bot"_s}) + u"\n<b>Crew</b>"_s);
        // The directory's tests look rows up by this prefix and the user id.
        QCOMPARE(row.objectName(), u"guild-member-row-5"_s);
    }

    void shownNameAndSecondLine_data()
    {
        QTest::addColumn<JsonMap>("member");
        QTest::addColumn<JsonMap>("presence");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("second");
        // The status text is padded with spaces to show that the second line is trimmed.
        const JsonMap user{{u"id"_s, u"5"_s},
                           {u"username"_s, u"ana"_s},
                           {u"display_name"_s, u"Ana B"_s},
                           {u"status_text"_s, u"  own words "_s}};
        QTest::newRow("a nick of spaces: the display name; the user's line")
            << JsonMap{{u"user"_s, user}, {u"nick"_s, u"   "_s}} << JsonMap() << u"Ana B"_s << u"own words"_s;
        // A null nick counts as no nick. For the second line the activity's name beats the
        // presence's own "busy" and the user's text.
        QTest::newRow("a null nick; the activity first")
            << JsonMap{{u"user"_s, user}, {u"nick"_s, nullptr}}
            << JsonMap{{u"activity"_s, JsonMap{{u"name"_s, u" Chess "_s}}}, {u"status_text"_s, u"busy"_s}} << u"Ana B"_s
            << u"Chess"_s;
        // The activity's name is blank and is passed over. The presence does have a status text,
        // and although it is empty it settles the matter, so "own words" is not used.
        QTest::newRow("a nick; the presence's empty line wins over the user's")
            << JsonMap{{u"user"_s, user}, {u"nick"_s, u" Nana "_s}}
            << JsonMap{{u"activity"_s, JsonMap{{u"name"_s, u"  "_s}}}, {u"status_text"_s, u""_s}} << u"Nana"_s
            << QString();
    }
    void shownNameAndSecondLine()
    {
        QFETCH(JsonMap, member);
        QFETCH(JsonMap, presence);
        QFETCH(QString, name);
        QFETCH(QString, second);
        QCOMPARE(memberShownName(member), name);
        QCOMPARE(memberSecondLine(member, presence), second);
        std::unique_ptr<PlimorContext> context = test::stateContext(_fixture.state.get());
        // Presences are keyed by user id, and the row reads its own while it is built, so the
        // record goes in first.
        _fixture.state->session().presences().insert(u"5"_s, presence);
        GuildMemberRow row(*context, member);
        QCOMPARE(row.nameLine()->text(), name);
        // A row without a second line may have no label for it, so a null pointer is read as empty
        // text.
        QCOMPARE(row.secondLine() ? row.secondLine()->text() : QString(), second);
    }

private:
    // The first line holds the person's name and stays as it is; the rest are keys to translate.
    // The list must not be empty, since its first line is taken unchecked.
    static QString translatedLines(PlimorContext &context, const QStringList &lines)
    {
        QStringList out{lines.first()};
        for (qsizetype index = 1; index < lines.size(); ++index)
            out << context.t(lines.at(index));
        return out.join(u'\n');
    }
};

// The class lives in this source file, so its moc file is included after it.
PLIMOR_UI_TEST_MAIN(MemberRowTest)
#include "tst_member_row.moc"
