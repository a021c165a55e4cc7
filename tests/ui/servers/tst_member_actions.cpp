// Member actions and auto-moderation against the double: the ticks of the
// roles submenu and the method a toggle sends, one toggle after another,
// the three moderation bodies, a kick of someone already gone, the
// time-out's end, and what the auto-moderation form sends.
#include "server_test.h"

#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/servers/member_actions.h"

#include <QComboBox>
#include <QTimeZone>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The data rows below spell this id out in their paths, such as "members/300", so a new value has
// to be changed there too.
const QString memberId = u"300"_s;

} // namespace

// The tests open the member menu on a small placed widget, pick items by their object names and
// check what reaches the double. The member record is handed in by the test, which lets it see
// what an action writes back.
class MemberActionsTest : public ServerTestBase {
    Q_OBJECT

    QWidget *_glyph = nullptr;

    // A copy, so that what an action changes in it leaves the double's own record alone. A test
    // that needs to see those changes must keep the map it passed in.
    JsonMap member() { return records().member(guildId, memberId).copy(); }

    // Waits for the item to be on screen and returns null if it does not come in time, so callers
    // check before they activate it.
    PMenuItem *shownItem(const QString &name)
    {
        PMenuItem *found = nullptr;
        spinUntil([&] { return (found = findShown<PMenuItem>(name)) != nullptr; });
        return found;
    }
    // Opens the roles submenu of `record` and picks `roleId`; the tick it
    // showed.
    std::optional<bool> toggleFromMenu(const JsonMap &record, const QString &roleId)
    {
        // Runs in the background because the test itself has to answer the menu; awaiting the
        // action here would block before anything could be picked.
        runInBackground(memberActions(_glyph, context.get(), guildId, record), u"member actions"_s);
        PMenuItem *roles = shownItem(u"member-action-roles"_s);
        // The Qt Test macros return without a value and cannot be used in this function, so a
        // missing item becomes an empty result, which then fails the caller's comparison.
        if (!roles)
            return std::nullopt;
        roles->activate();
        PMenuItem *role = shownItem(u"member-role-"_s + roleId);
        if (!role)
            return std::nullopt;
        // Read before the item is activated, so it is the tick as it stood before the toggle. An
        // item with no tick at all also counts as false here.
        const bool tick = role->options().checked.value_or(false);
        role->activate();
        return tick;
    }
    // Giving and taking back a role use the same path; PUT or DELETE tells them apart.
    QString rolePath(const QString &roleId) const
    {
        return u"/guilds/"_s + guildId + u"/members/"_s + memberId + u"/roles/"_s + roleId;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(startServer());
        // The user and the membership are in the double before the guild is opened, and this
        // member is added last, which the kick test relies on.
        records().addUser(memberId, u"bruno"_s);
        records().addMember(guildId, memberId);
        openGuild(u"0"_s, u"1073741824"_s);
        _glyph = place(new QWidget);
        _glyph->setFixedSize(24, 24);
    }
    void cleanup() { stopServer(); }

    void aToggleAfterAToggleTakesBackWhatItGave()
    {
        JsonMap record = member();
        const std::optional<bool> first = toggleFromMenu(record, u"r-own"_s);
        QCOMPARE(first, std::optional<bool>(false));
        QVERIFY(spinUntil([&] { return service().count("PUT", rolePath(u"r-own"_s)) == 1; }));
        // The toast is awaited before the menu is opened again; otherwise the second menu might be
        // built from a record not yet changed.
        QVERIFY(spinUntil([&] { return toasts().contains(context->t(u"saved"_s)); }));
        // The same record, as the members list holds it, now tells the truth.
        const std::optional<bool> second = toggleFromMenu(record, u"r-own"_s);
        QCOMPARE(second, std::optional<bool>(true));
        QVERIFY(spinUntil([&] { return service().count("DELETE", rolePath(u"r-own"_s)) == 1; }));
        // Still one PUT: the second toggle went out as a DELETE and did not give the role again.
        QCOMPARE(service().count("PUT", rolePath(u"r-own"_s)), 1);
        QVERIFY(spinUntil([&] { return objects(record[u"roles"]).isEmpty(); }));
    }

    void aRefusedToggleLeavesTheRecord()
    {
        JsonMap record = member();
        service().enqueue("PUT", rolePath(u"r-own"_s), FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        QCOMPARE(toggleFromMenu(record, u"r-own"_s), std::optional<bool>(false));
        // The roles were empty from the start, so checking them means something only after the
        // refusal has been shown.
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(objects(record[u"roles"]).isEmpty());
    }

    // The rows also pin what stays out of the body: the kick has a reason typed in but sends an
    // empty body, and the time-out sends its end without the reason.
    void aModerationSendsItsBody_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<JsonMap>("body");
        QTest::newRow("kick") << u"kick"_s << QByteArray("DELETE") << u"members/300"_s << u"spam"_s << JsonMap();
        // An empty reason that was confirmed still sends the ban, with "" in the body; cancelling
        // the prompt, tested further down, sends nothing.
        QTest::newRow("ban, empty reason") << u"ban"_s << QByteArray("PUT") << u"bans/300"_s << QString()
                                           << JsonMap{{u"reason"_s, QString()}, {u"delete_days"_s, qint64(0)}};
        QTest::newRow("ban") << u"ban"_s << QByteArray("PUT") << u"bans/300"_s << u"spam"_s
                             << JsonMap{{u"reason"_s, u"spam"_s}, {u"delete_days"_s, qint64(0)}};
        // The clock is set to 23:30 UTC on 5 March, and one hour more falls at 00:30 on the 6th.
        QTest::newRow("time-out") << u"timeout"_s << QByteArray("PATCH") << u"members/300"_s << u"calm"_s
                                  << JsonMap{{u"timeout_until"_s, u"2026-03-06T00:30:00.000Z"_s}};
    }
    void aModerationSendsItsBody()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(JsonMap, body);
        fixture.clock->setNow(QDateTime(QDate(2026, 3, 5), QTime(23, 30), QTimeZone::utc()));
        // A token from before the jump would have run out.
        fixture.signIn(serverViewerId);
        runInBackground(memberActions(_glyph, context.get(), guildId, member()), u"member actions"_s);
        PMenuItem *item = shownItem(u"member-action-"_s + kind);
        QVERIFY(item);
        item->activate();
        QVERIFY(answerPrompt(reason));
        const QString full = u"/guilds/"_s + guildId + u'/' + path;
        QVERIFY(spinUntil([&] { return service().count(method, full) == 1; }));
        // The encoded texts are compared, so the kind of a value counts too: the number 0 and the
        // text "0" would differ.
        QCOMPARE(encodeJson(lastBody(method, full)), encodeJson(body));
        QVERIFY(spinUntil([&] { return toasts().contains(context->t(u"saved"_s)); }));
    }

    void aCancelledReasonSendsNothing()
    {
        runInBackground(memberActions(_glyph, context.get(), guildId, member()), u"member actions"_s);
        PMenuItem *ban = shownItem(u"member-action-ban"_s);
        QVERIFY(ban);
        ban->activate();
        QVERIFY(cancelPrompt());
        QTest::qWait(50);
        QCOMPARE(service().count("PUT", u"/guilds/"_s + guildId + u"/bans/300"_s), 0);
        QVERIFY(toasts().isEmpty());
    }

    void aKickOfSomeoneGoneIsDone()
    {
        const JsonMap record = member();
        // Takes the member away after the record was copied, so the menu still offers the kick.
        // removeLast hits the right one because init added this member last.
        records().members[guildId].removeLast();
        runInBackground(memberActions(_glyph, context.get(), guildId, record), u"member actions"_s);
        PMenuItem *kick = shownItem(u"member-action-kick"_s);
        QVERIFY(kick);
        kick->activate();
        QVERIFY(answerPrompt(QString()));
        QVERIFY(spinUntil([&] { return service().count("DELETE", u"/guilds/"_s + guildId + u"/members/300"_s) == 1; }));
        QVERIFY(spinUntil([&] { return toasts().contains(context->t(u"saved"_s)); }));
    }

    void theNarrowDialogsToggleTheSameWay()
    {
        // Makes the window narrow before the actions open, and the short wait lets the resize be
        // handled.
        window->resize(600, 800);
        QTest::qWait(20);
        JsonMap record = member();
        // The role is put in the copy and not in the double, so the DELETE below shows that the
        // record handed in decides the direction.
        record.insert(u"roles"_s, JsonList{u"r-own"_s});
        runInBackground(memberActions(_glyph, context.get(), guildId, record), u"member actions"_s);
        PMenuItem *roles = shownItem(u"member-action-roles"_s);
        QVERIFY(roles);
        roles->activate();
        PMenuItem *role = shownItem(u"member-role-r-own"_s);
        QVERIFY(role);
        // The narrow list gives its items no tick at all, which is why toggleFromMenu, where a
        // missing tick reads as false, is not used here.
        QVERIFY(!role->options().checked.has_value());
        role->activate();
        QVERIFY(spinUntil([&] { return service().count("DELETE", rolePath(u"r-own"_s)) == 1; }));
    }

    void theTimeOutEndsAnHourLaterInUtc()
    {
        const QDateTime late(QDate(2026, 3, 5), QTime(23, 30), QTimeZone::utc());
        QCOMPARE(timeoutEnd(late), u"2026-03-06T00:30:00.000Z"_s);
        // 20:30 at three hours behind UTC is 23:30 UTC, so the end is the same 00:30 on the next
        // day, and the 250 milliseconds are kept.
        const QDateTime elsewhere(QDate(2026, 3, 5), QTime(20, 30, 0, 250), QTimeZone(-3 * 3600));
        QCOMPARE(timeoutEnd(elsewhere), u"2026-03-06T00:30:00.250Z"_s);
    }

    void autoModerationSendsWhatWasShownAndSet_data()
    {
        QTest::addColumn<JsonMap>("loaded");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<JsonMap>("sent");
        // The text splits into "spam", "", three spaces, "  free nitro " and "". The blank ones go
        // and the rest keep their spaces. The "extra" key passes through, while the limit, absent
        // from the loaded record, stays out of the body.
        QTest::newRow("blank lines dropped, spaces kept, unset keys left out")
            << JsonMap{{u"block_links"_s, true}, {u"extra"_s, u"kept"_s}} << u"spam\n\n   \n  free nitro \n"_s
            << QString()
            << JsonMap{{u"block_links"_s, true},
                       {u"extra"_s, u"kept"_s},
                       {u"block_words"_s, JsonList{u"spam"_s, u"  free nitro "_s}}};
        // The word list is sent even when empty, and the limit, picked as the text "20", goes out
        // as a number.
        QTest::newRow("a chosen limit is a number")
            << JsonMap{{u"mention_limit"_s, qint64(10)}} << QString() << u"20"_s
            << JsonMap{{u"mention_limit"_s, qint64(20)}, {u"block_words"_s, JsonList()}};
    }
    void autoModerationSendsWhatWasShownAndSet()
    {
        QFETCH(JsonMap, loaded);
        QFETCH(QString, words);
        QFETCH(QString, limit);
        QFETCH(JsonMap, sent);
        auto *form = place(new AutoMod(*context, guildId, loaded));
        auto *limits = form->findChild<ChoiceRow *>(u"automod-mention-limit"_s);
        // With no limit loaded the row shows 5, yet the first data row expects no mention_limit to
        // be sent: a shown default is not a choice.
        QCOMPARE(limits->shownValue(), loaded.contains(u"mention_limit"_s) ? u"10"_s : u"5"_s);
        auto *field = form->findChild<PField *>(u"automod-words"_s);
        field->setText(words);
        if (!limit.isEmpty()) {
            // As a person picks it: the choice is made, then reported.
            const int index = limits->box()->findData(limit);
            limits->box()->setCurrentIndex(index);
            // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the
            // user, so the test emits it itself.
            Q_EMIT limits->box()->activated(index);
        }
        QTest::mouseClick(form->findChild<PButton *>(u"automod-save"_s), Qt::LeftButton);
        const QString path = u"/guilds/"_s + guildId + u"/automod"_s;
        QVERIFY(spinUntil([&] { return service().count("PUT", path) == 1; }));
        QCOMPARE(encodeJson(lastBody("PUT", path)), encodeJson(sent));
    }
};

PLIMOR_UI_TEST_MAIN(MemberActionsTest)
#include "tst_member_actions.moc"
