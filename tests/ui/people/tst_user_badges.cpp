/*
 * Checks how a user's record, together with the state's game master answer, turns into a row of
 * badges. The order and choice of badges are tested on userBadgeKinds alone, without a widget; the
 * remaining tests build a UserBadges row and read its pills and seal. The users made here share
 * the id 300, and the game master messages name that same id, which is how an answer finds its
 * row. An answer takes two steps, receive and then notifyListeners, and the tests wait for the row
 * to follow.
 */
#include "core/json/json.h"
#include "state/realtime/game_master_badges.h"
#include "support/async_test.h"
#include "support/shown_tool_tip.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_badges.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLayout>
#include <QToolTip>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The extra entries land on the record itself, beside the flags map and not inside it. With extra
// {bot: true} the record says bot at its top level while flags stays empty, which is the case of
// the bot by its record.
User badgeUser(JsonMap flags, JsonMap extra = {})
{
    JsonMap record{{u"id"_s, u"300"_s}, {u"username"_s, u"rita"_s}, {u"flags"_s, flags}};
    for (const JsonEntry &entry : extra)
        record.insert(entry.key, entry.value);
    return User(record);
}

QStringList keysOf(const QList<UserBadgeKind> &kinds)
{
    QStringList keys;
    for (const UserBadgeKind &kind : kinds)
        keys.append(kind.key);
    return keys;
}

// Reads the pills the widget holds at this moment, so it also shows what a rebuild did, where
// keysOf looks only at the computed list.
QStringList shownKeys(const UserBadges &badges)
{
    QStringList keys;
    for (const UserBadgePill *pill : badges.pills())
        keys.append(pill->kind().key);
    return keys;
}

} // namespace

class UserBadgesTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    // Runs before each test row, so a game master answer received for user 300 in one test can't
    // give a badge to the next.
    void init() { QVERIFY(_fixture.start(false)); }
    void cleanup() { _fixture.stop(); }

    void pillsInOrder_data()
    {
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<bool>("gameMaster");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("nobody special") << JsonMap{} << JsonMap{} << false << QStringList{};
        // The flags are written in the reverse of the expected order, so the result can't simply
        // follow the map. Some keys differ from their flags: staff gives staffBadge and pyrel
        // gives pyrels. gameMaster has no flag here and comes from the bool, between staffBadge
        // and pyrels.
        QTest::newRow("every badge, in order")
            << JsonMap{{u"bot"_s, true},
                       {u"pyrel"_s, true},
                       {u"staff"_s, true},
                       {u"owner"_s, true},
                       {u"orvane"_s, true}}
            << JsonMap{} << true
            << QStringList{u"orvane"_s, u"owner"_s, u"staffBadge"_s, u"gameMaster"_s, u"pyrels"_s, u"bot"_s};
        QTest::newRow("the state's game master answer, not the flag")
            << JsonMap{{u"gm"_s, true}} << JsonMap{} << false << QStringList{};
        QTest::newRow("a bot by its record")
            << JsonMap{} << JsonMap{{u"bot"_s, true}} << false << QStringList{u"bot"_s};
        // The text "yes" is not the boolean true, so a value of the wrong type must count as
        // unset.
        QTest::newRow("boost only when true")
            << JsonMap{{u"pyrel"_s, u"yes"_s}, {u"staff"_s, false}} << JsonMap{} << false << QStringList{};
    }
    void pillsInOrder()
    {
        QFETCH(JsonMap, flags);
        QFETCH(JsonMap, extra);
        QFETCH(bool, gameMaster);
        QFETCH(QStringList, keys);
        QCOMPARE(keysOf(userBadgeKinds(badgeUser(flags, extra), gameMaster)), keys);
    }

    void pillsTakeTheirThemesColourAndFont_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void pillsTakeTheirThemesColourAndFont()
    {
        QFETCH(bool, dark);
        // The context has no state and no label function, so this also requires the row to build
        // from a theme alone.
        PlimorContext context(nullptr, {}, &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        UserBadges badges(context, badgeUser({{u"orvane"_s, true}, {u"staff"_s, true}}));
        QCOMPARE(shownKeys(badges), (QStringList{u"orvane"_s, u"staffBadge"_s}));
        const UserBadgePill *plan = badges.pills().at(0);
        const UserBadgePill *staff = badges.pills().at(1);
        // QColor ignores the alpha byte of a plain 32-bit number, so the leading FF has no effect
        // and the colours compared are opaque.
        QCOMPARE(plan->colour(), dark ? QColor(0xFFFFDF85) : QColor(0xFF654900));
        QCOMPARE(staff->colour(), dark ? QColor(0xFF93D8FF) : QColor(0xFF07516E));
        QCOMPARE(plan->kind().glyph, PGlyph::fill(59737));
        QCOMPARE(staff->kind().glyph, PGlyph::line(59723));
    }

    void aSqueezedPillShowsOnlyItsGlyph()
    {
        PlimorContext context(_fixture.state.get(), [](const QString &key) { return u"Label of "_s + key; });
        QWidget row;
        auto *badges = new UserBadges(context, badgeUser({{u"staff"_s, true}}), &row);
        row.resize(400, 40);
        // Qt holds back resize events for hidden widgets, so the row must be shown before the
        // resizes below can reach the pill.
        row.show();
        UserBadgePill *pill = badges->pills().constFirst();
        // Label widths are fractional, hence the rounding up. With a label of 50.3 the pill keeps
        // its text from 74.3 on: 74.2 gives the glyph alone, 74.3 the label.
        const int full = int(std::ceil(pill->labelWidth())) + UserBadgePill::labelAllowance;
        QVERIFY(UserBadgePill::iconOnlyAt(pill->labelWidth() + 23.9, pill->labelWidth()));
        QVERIFY(!UserBadgePill::iconOnlyAt(pill->labelWidth() + 24, pill->labelWidth()));

        // No events are processed between a resize and its checks, so the pill has to switch
        // during the resize itself. One pixel less than the full width is already enough to drop
        // the label.
        badges->resize(full, 30);
        QVERIFY(!pill->iconOnly());
        QCOMPARE(pill->sizeHint().width(), full);
        QCOMPARE(pill->tooltipText(), QString());

        badges->resize(full - 1, 30);
        QVERIFY(pill->iconOnly());
        QCOMPARE(pill->sizeHint().width(), 21);
        QCOMPARE(pill->tooltipText(), u"Label of staffBadge"_s);
        // The row can be squeezed that far.
        QCOMPARE(badges->minimumSizeHint().width(), 21);

        // One element named by its label; the tooltip adds nothing to it.
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(pill);
        QVERIFY(element);
        QCOMPARE(element->text(QAccessible::Name), u"Label of staffBadge"_s);
        QCOMPARE(element->text(QAccessible::Description), QString());
        QCOMPARE(element->childCount(), 0);

        // The tooltip is really shown here, then hidden so that it doesn't stay up into the next
        // test.
        QCOMPARE(test::shownToolTip(pill), u"Label of staffBadge"_s);
        QToolTip::hideText();
    }

    void officialSealFollowsThePills_data()
    {
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("seal");
        // A missing official_bot counts as official for a bot, and only an explicit false takes
        // the seal away. The last row shows that the seal doesn't depend on a pill: official_bot
        // alone gives a seal and no pills.
        QTest::newRow("a bot that says nothing more is official")
            << JsonMap{{u"bot"_s, true}} << QStringList{u"bot"_s} << true;
        QTest::newRow("a bot that is not official")
            << JsonMap{{u"bot"_s, true}, {u"official_bot"_s, false}} << QStringList{u"bot"_s} << false;
        QTest::newRow("official without the bot flag") << JsonMap{{u"official_bot"_s, true}} << QStringList{} << true;
    }
    void officialSealFollowsThePills()
    {
        QFETCH(JsonMap, flags);
        QFETCH(QStringList, keys);
        QFETCH(bool, seal);
        PlimorContext context(_fixture.state.get(), [](const QString &key) { return u"[%1]"_s.arg(key); });
        UserBadges badges(context, badgeUser(flags));
        QCOMPARE(shownKeys(badges), keys);
        QCOMPARE(bool(badges.seal()), seal);
        if (seal) {
            QCOMPARE(badges.seal()->objectName(), u"profile-official-bot"_s);
            QCOMPARE(badges.seal()->accessibleName(), u"[officialBot]"_s);
            QCOMPARE(badges.seal()->sizeHint(), QSize(18, 18));
            // After every pill.
            QCOMPARE(badges.layout()->indexOf(badges.seal()), badges.layout()->count() - 1);
        }
    }

    void theGameMasterAnswerRebuildsTheRow()
    {
        PlimorContext context(_fixture.state.get());
        UserBadges badges(context, badgeUser({{u"staff"_s, true}}));
        QCOMPARE(shownKeys(badges), QStringList{u"staffBadge"_s});
        _fixture.state->badges().receive({{u"user_id"_s, u"300"_s}, {u"gm"_s, true}});
        _fixture.state->notifyListeners();
        // The rebuild may come later than the notification, so the test waits for the pill count
        // before it compares the keys.
        QVERIFY(test::spinUntil([&] { return badges.pills().size() == 2; }));
        QCOMPARE(shownKeys(badges), (QStringList{u"staffBadge"_s, u"gameMaster"_s}));
        _fixture.state->badges().receive({{u"user_id"_s, u"300"_s}, {u"gm"_s, false}});
        _fixture.state->notifyListeners();
        QVERIFY(test::spinUntil([&] { return badges.pills().size() == 1; }));
    }

    // A row with nothing to wear takes no place beside the name, and shows
    // once the service announces a badge.
    void anEmptyRowTakesNoPlace()
    {
        PlimorContext context(_fixture.state.get());
        QWidget name;
        auto *row = new QHBoxLayout(&name);
        auto *badges = new UserBadges(context, badgeUser({}));
        row->addWidget(badges);
        name.show();
        QCoreApplication::processEvents();
        // isHidden asks whether the row itself was hidden, whatever its parent does. Further down
        // isVisible is the stronger check, since it needs the parent to be on screen too.
        QVERIFY(badges->isHidden());
        _fixture.state->badges().receive({{u"user_id"_s, u"300"_s}, {u"gm"_s, true}});
        _fixture.state->notifyListeners();
        QVERIFY(test::spinUntil([&] { return badges->pills().size() == 1; }));
        // Checked straight after the pill count changes, with no further wait, so the row must
        // show itself in the same pass that adds the pill.
        QVERIFY(badges->isVisible());
        _fixture.state->badges().receive({{u"user_id"_s, u"300"_s}, {u"gm"_s, false}});
        _fixture.state->notifyListeners();
        QVERIFY(test::spinUntil([&] { return badges->pills().isEmpty(); }));
        QVERIFY(badges->isHidden());
    }
};

PLIMOR_UI_TEST_MAIN(UserBadgesTest)
#include "tst_user_badges.moc"
