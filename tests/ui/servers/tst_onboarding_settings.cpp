// The onboarding editor against the double: when it may save or preview,
// the limits on questions, options and roles, fresh ids, the form it sends,
// a save and every way one is refused, and the settings page keeping the
// editor's working copy while it rebuilds.
#include "server_test.h"

#include "core/async/clock.h"
#include "core/models/permissions.h"
#include "state/chat/community_live_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/servers/guild_settings_page.h"
#include "ui/servers/onboarding_settings.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Permissions travel as decimal text, not as a number, the same form the "@everyone" role below
// uses.
JsonMap roleOf(const QString &id, qint64 position, qint64 permissions = 0)
{
    return JsonMap{{u"id"_s, id},
                   {u"name"_s, u"Role "_s + id},
                   {u"position"_s, position},
                   {u"permissions"_s, QString::number(permissions)}};
}

// The role list is always written, even when empty. Tests that need an option without that key
// build the map by hand.
JsonMap option(const QString &id, const QString &label, JsonList roles = JsonList())
{
    return JsonMap{{u"id"_s, id}, {u"label"_s, label}, {u"role_ids"_s, roles}};
}

// Leaves out "required" and "multiple", so the editor has to supply false for both in what it
// sends.
JsonMap question(const QString &id, const QString &title, JsonList options)
{
    return JsonMap{{u"id"_s, id}, {u"title"_s, title}, {u"options"_s, options}};
}

} // namespace

// Runs the editor against the test service, with a viewer who may manage some roles but not
// others. editorOver() gives the service and the editor the same starting questions; tests then
// click or type and compare three things: the editor's working copy from questions(), the cleaned
// form from payload(), and the cached record, which editing must not touch. Parts are found by
// object names that contain question, option and role ids, and are looked up again after clicks
// that may rebuild them.
class OnboardingSettingsTest : public ServerTestBase {
    Q_OBJECT

    // The viewer manages the server through "Helpers" (position 10): six
    // plain roles below it are offered, "r-lead" above it is offered too but
    // the service refuses it, and the moderators' role is never offered.
    void openManagedGuild()
    {
        // No copy() here: the roles are to land in the service's record, which the load below
        // reads.
        JsonMap record = guild();
        JsonList roles{JsonMap{{u"id"_s, guildId}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, u"0"_s}},
                       roleOf(u"r-own"_s, 10, Permissions::manageRoles | Permissions::serverSettings)};
        for (int index = 1; index <= 6; ++index)
            roles.append(roleOf(u"r"_s + QString::number(index), index));
        roles.append(roleOf(u"r-lead"_s, 12));
        // At position 8 this role is below the viewer's 10, so its place alone would let it be
        // offered. It is the kick permission that keeps it out.
        roles.append(roleOf(u"r-mod"_s, 8, Permissions::kick));
        record.insert(u"roles"_s, roles);
        // The viewer must hold "r-own" before the load, since that role is the source of the right
        // to edit.
        records().member(guildId, serverViewerId).insert(u"roles"_s, JsonList{u"r-own"_s});
        fixture.loadGuildsOf(serverViewerId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        // Hands the state its own copies of the members, so that it knows which roles the viewer
        // holds without sharing maps with the service.
        JsonList members;
        for (const JsonMap &held : records().members.value(guildId))
            members.append(held.copy());
        state().guilds().setMembers(members);
        state().notifyListeners();
    }

    // Stores the record in the service and opens an editor over the same content. Encoding and
    // decoding it again gives the cached record maps of its own, so a later change in it can only
    // have come through the editor.
    GuildOnboardingSettings *editorOver(bool enabled, JsonList questions)
    {
        const JsonMap record{{u"enabled"_s, enabled}, {u"questions"_s, questions}};
        records().onboarding.insert(guildId, record.copy());
        cached = *GuildOnboarding::from(decodeJson(encodeJson(record)));
        return place(new GuildOnboardingSettings(*context, *state().navigation().guild(), cached));
    }

    // Gives null when there is no such part, which many tests check for. The type defaults to a
    // plain widget, enough for clicking and for isEnabled().
    template <typename T = QWidget>
    T *part(GuildOnboardingSettings *editor, const QString &name)
    {
        return editor->findChild<T *>(name);
    }

    // Kept as a member so that a test can compare it after editing. editorOver() replaces this
    // placeholder each time.
    GuildOnboarding cached = *GuildOnboarding::from(JsonMap{{u"enabled"_s, false}, {u"questions"_s, JsonList()}});

private Q_SLOTS:
    void init()
    {
        QVERIFY(startServer());
        openManagedGuild();
    }
    void cleanup() { stopServer(); }

    // Being off excuses an empty list but not a half-written question: the last row is refused
    // although onboarding is disabled. Titles and labels made of blanks count as missing.
    void validity_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<JsonList>("questions");
        QTest::addColumn<bool>("valid");
        const JsonList complete{question(u"q1"_s, u"Why?"_s, JsonList{option(u"o1"_s, u"Fun"_s)})};
        QTest::newRow("on without questions") << true << JsonList() << false;
        QTest::newRow("off without questions") << false << JsonList() << true;
        QTest::newRow("complete") << true << complete << true;
        QTest::newRow("blank title") << true
                                     << JsonList{question(u"q1"_s, u"   "_s, JsonList{option(u"o1"_s, u"Fun"_s)})}
                                     << false;
        QTest::newRow("blank label") << true
                                     << JsonList{question(u"q1"_s, u"Why?"_s, JsonList{option(u"o1"_s, u" "_s)})}
                                     << false;
        QTest::newRow("no options") << true << JsonList{question(u"q1"_s, u"Why?"_s, JsonList())} << false;
        QTest::newRow("off, a question half written")
            << false << JsonList{question(u"q1"_s, QString(), JsonList{option(u"o1"_s, u"Fun"_s)})} << false;
    }
    void validity()
    {
        QFETCH(bool, enabled);
        QFETCH(JsonList, questions);
        QFETCH(bool, valid);
        GuildOnboardingSettings *editor = editorOver(enabled, questions);
        QCOMPARE(editor->valid(), valid);
        QCOMPARE(part<PButton>(editor, u"onboarding-save"_s)->isEnabled(), valid);
        // Preview asks for one thing more than saving does. With onboarding off and no questions
        // the form is valid and can be saved, yet there is nothing to preview.
        QCOMPARE(part<PButton>(editor, u"onboarding-preview"_s)->isEnabled(), valid && !questions.isEmpty());
    }

    void typingFollowsValidityAndLeavesTheCachedRecord()
    {
        GuildOnboardingSettings *editor =
            editorOver(true, JsonList{question(u"q1"_s, QString(), JsonList{option(u"o1"_s, u"Fun"_s)})});
        auto *save = part<PButton>(editor, u"onboarding-save"_s);
        QVERIFY(!save->isEnabled());
        auto *title = part<QWidget>(editor, u"onboarding-question-q1"_s)->findChild<PField *>();
        // Typed with blanks at both ends, to tell the working copy, which keeps them, from the
        // form to be sent, which drops them.
        QTest::keyClicks(title->editor(), u" Why here? "_s);
        QVERIFY(save->isEnabled());
        QCOMPARE(string(object(editor->questions().at(0))[u"title"]), u" Why here? "_s);
        // The record handed to the editor still has its empty title, so typing went into a
        // separate copy.
        QCOMPARE(cached.questions().at(0).title(), QString());
        QCOMPARE(string(object(editor->payload().at(0))[u"title"]), u"Why here?"_s);
    }

    void limits()
    {
        // One short of the limit of ten, so a single click reaches it.
        JsonList nine;
        for (int index = 0; index < 9; ++index)
            nine.append(option(u"n"_s + QString::number(index), u"Label"_s));
        const JsonList fiveRoles{u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s};
        // Four questions in all, one short of the limit of five. The second has an option that
        // already holds as many roles as allowed.
        JsonList questions{question(u"q0"_s, u"Title"_s, nine),
                           question(u"q1"_s, u"Title"_s, JsonList{option(u"five"_s, u"Five"_s, fiveRoles)})};
        for (int index = 2; index < 4; ++index)
            questions.append(question(u"q"_s + QString::number(index), u"Title"_s,
                                      JsonList{option(u"o"_s + QString::number(index), u"A"_s)}));
        GuildOnboardingSettings *editor = editorOver(true, questions);

        // A fifth question, then no button for a sixth.
        QTest::mouseClick(part(editor, u"onboarding-add-question"_s), Qt::LeftButton);
        QCOMPARE(editor->questions().size(), 5);
        QVERIFY(!part(editor, u"onboarding-add-question"_s));
        const JsonMap added = object(editor->questions().at(4));
        // A new question starts with two options and is not required.
        QCOMPARE(objects(added[u"options"]).size(), 2);
        QVERIFY(!added[u"required"].isTrue());

        // A tenth option, then the button is off.
        auto *addOption = part<PButton>(editor, u"onboarding-add-option-q0"_s);
        QVERIFY(addOption->isEnabled());
        QTest::mouseClick(addOption, Qt::LeftButton);
        QCOMPARE(objects(object(editor->questions().at(0))[u"options"]).size(), 10);
        // Looked up again after the click instead of reusing the earlier pointer. At its limit
        // this button stays and is switched off, while the one for adding questions disappears.
        QVERIFY(!part<PButton>(editor, u"onboarding-add-option-q0"_s)->isEnabled());

        // Five roles: a sixth cannot be chosen, a chosen one can be dropped,
        // and the moderators' role is never offered.
        QVERIFY(!part(editor, u"onboarding-role-five-r6"_s)->isEnabled());
        QVERIFY(part(editor, u"onboarding-role-five-r1"_s)->isEnabled());
        QVERIFY(!part(editor, u"onboarding-role-five-r-mod"_s));
        QVERIFY(!part(editor, u"onboarding-role-five-r-own"_s));
        // Dropping "r1" leaves four roles, which frees "r6" for choosing again. The remaining
        // roles keep their order.
        QTest::mouseClick(part(editor, u"onboarding-role-five-r1"_s), Qt::LeftButton);
        QVERIFY(part(editor, u"onboarding-role-five-r6"_s)->isEnabled());
        const JsonMap five = object(objects(object(editor->questions().at(1))[u"options"]).at(0));
        QCOMPARE(encodeJson(five[u"role_ids"]), QByteArray(R"(["r2","r3","r4","r5"])"));
    }

    void freshIdsNeverRepeat()
    {
        // Fresh ids count up from the clock's milliseconds times 1000, written in base 36.
        // Occupying the first two values forces the editor to skip both: with counter and counter
        // + 1 taken, the first free id is counter + 2. This holds only while the clock gives the
        // same time here and in the editor.
        const qint64 counter = state().services().clock->now().toMSecsSinceEpoch() * 1000;
        const QString taken = QString::number(counter, 36);
        const QString takenOption = QString::number(counter + 1, 36);
        GuildOnboardingSettings *editor =
            editorOver(true, JsonList{question(taken, u"Why?"_s, JsonList{option(takenOption, u"Fun"_s)})});
        const QString first = editor->id();
        QCOMPARE(first, QString::number(counter + 2, 36));
        QCOMPARE(first, first.toLower());
        // A removed question's id stays taken.
        QTest::mouseClick(part(editor, u"onboarding-add-question"_s), Qt::LeftButton);
        const QString added = string(object(editor->questions().at(1))[u"id"]);
        QTest::mouseClick(part(editor, u"onboarding-remove-question-"_s + added), Qt::LeftButton);
        QCOMPARE(editor->questions().size(), 1);
        QSet<QString> seen{taken, takenOption, first};
        // Every id handed out is remembered and checked against the earlier ones, including that
        // of the removed question.
        for (int index = 0; index < 50; ++index) {
            const QString next = editor->id();
            QVERIFY2(!seen.contains(next) && next != added, qPrintable(next));
            seen.insert(next);
        }
    }

    void theSavedFormIsTrimmed()
    {
        // An emoji of blanks is dropped from the result, the description is trimmed, and the
        // missing role list becomes an empty one.
        JsonMap loose{
            {u"id"_s, u"o1"_s}, {u"label"_s, u"  Fun  "_s}, {u"emoji"_s, u"   "_s}, {u"description"_s, u" For fun "_s}};
        // "yes" is not a boolean, so "required" is sent as false, while the true in "multiple" is
        // kept.
        JsonMap asked{{u"id"_s, u"q1"_s},
                      {u"title"_s, u" Why? "_s},
                      {u"required"_s, u"yes"_s},
                      {u"multiple"_s, true},
                      {u"options"_s, JsonList{loose, option(u"o2"_s, u"B"_s, JsonList{u"r1"_s})}}};
        // A badly shaped question still yields a complete one: the numeric id stays the number 7,
        // the missing title becomes empty text, and options that are not a list become an empty
        // list.
        JsonMap odd{{u"id"_s, qint64(7)}, {u"options"_s, u"none"_s}};
        GuildOnboardingSettings *editor = editorOver(true, JsonList{asked, odd});
        // Compares the encoded text, so the order of the keys counts too. payload() is read
        // directly because this form is not valid and could not be saved by button.
        QCOMPARE(QString::fromUtf8(encodeJson(editor->payload())),
                 uR"([{"id":"q1","title":"Why?","required":false,"multiple":true,"options":[)"
                 uR"({"id":"o1","label":"Fun","description":"For fun","role_ids":[]},)"
                 uR"({"id":"o2","label":"B","role_ids":["r1"]}]},)"
                 uR"({"id":7,"title":"","required":false,"multiple":false,"options":[]}])"_s);
    }

    void aSaveSendsTheRecordAndReloadsIt()
    {
        GuildOnboardingSettings *editor = editorOver(
            false, JsonList{question(u"q1"_s, u"Why?"_s, JsonList{option(u"o1"_s, u" Fun"_s, JsonList{u"r2"_s})})});
        QTest::mouseClick(part(editor, u"onboarding-enabled"_s), Qt::LeftButton);
        QVERIFY(editor->enabled());
        // Encoded to bytes, so it stays a fixed picture of the working copy whatever the save does
        // to the maps.
        const QByteArray before = encodeJson(editor->questions());
        QTest::mouseClick(part(editor, u"onboarding-save"_s), Qt::LeftButton);
        // Waits for both signs of success, as the editor being idle alone would also be true
        // before the save begins or after a refusal.
        QVERIFY(spinUntil([&] { return !editor->busy() && toasts().contains(context->t(u"onboardingSaved"_s)); }));
        const JsonMap body = lastBody("PUT", u"/guilds/"_s + guildId + u"/onboarding"_s);
        QVERIFY(body[u"enabled"].isTrue());
        QCOMPARE(encodeJson(body[u"questions"]), encodeJson(editor->payload()));
        const auto reloaded = state().communityLive().onboarding(guildId);
        // Both levels have to be checked before the record itself can be read.
        QVERIFY(reloaded && *reloaded);
        QVERIFY((*reloaded)->enabled());
        // The label was entered as " Fun". The service received it trimmed and the state reloaded
        // it that way, but the open editor still shows what was typed, as the next check confirms.
        QCOMPARE(string((*reloaded)->questions().at(0).options().at(0).record()[u"label"]), u"Fun"_s);
        QCOMPARE(encodeJson(editor->questions()), before);
        QVERIFY(!editor->error());
    }

    void refusals_data()
    {
        // An empty reply lets the test service answer by itself. "chosen" is the role the option
        // holds, "refusedRow" the one to be marked, and "error" a text key, with "*" for any
        // message but the one about roles.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("refusedRow");
        QTest::addColumn<QString>("error");
        // The double itself refuses a role above the caller's, naming it
        // beside the error object.
        QTest::newRow("role above the caller's") << QString() << u"r-lead"_s << u"r-lead"_s << QString();
        QTest::newRow("named in the error object")
            << uR"({"error":{"code":"onboarding_role_not_allowed","message":"No","role_id":"r2"}})"_s << u"r2"_s
            << u"r2"_s << QString();
        QTest::newRow("no role named") << uR"({"error":{"code":"onboarding_role_not_allowed","message":"No"}})"_s
                                       << u"r2"_s << QString() << u"onboardingRoleRejected"_s;
        // The role is named, but no option holds "r9", so there is no row to mark and the general
        // message appears instead.
        QTest::newRow("a role no answer holds")
            << uR"({"error":{"code":"onboarding_role_not_allowed","message":"No"},"role_id":"r9"})"_s << u"r2"_s
            << QString() << u"onboardingRoleRejected"_s;
        QTest::newRow("another refusal") << uR"({"error":{"code":"rate_limited","message":"Slow down"}})"_s << u"r2"_s
                                         << QString() << u"*"_s;
    }
    void refusals()
    {
        QFETCH(QString, reply);
        QFETCH(QString, chosen);
        QFETCH(QString, refusedRow);
        QFETCH(QString, error);
        if (!reply.isEmpty()) {
            const Json body = decodeJson(reply.toUtf8());
            // Replaces the service's own handling of the save. The body is captured by value,
            // because the handler runs after this block has ended.
            service().route("PUT", u"/guilds/{id}/onboarding"_s,
                            [body](const FakeRequest &) { return FakeReply::json(body, 403); });
        }
        GuildOnboardingSettings *editor = editorOver(
            true, JsonList{question(u"q1"_s, u"Why?"_s, JsonList{option(u"o1"_s, u"Fun"_s, JsonList{chosen})})});
        const QByteArray before = encodeJson(editor->questions());
        // The role must not be marked before the save; otherwise finding the mark afterwards would
        // prove nothing.
        QVERIFY(!part(editor, u"onboarding-refused-o1-"_s + chosen));
        QTest::mouseClick(part(editor, u"onboarding-save"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        // A refusal leaves everything the user entered in place.
        QCOMPARE(encodeJson(editor->questions()), before);
        QVERIFY(!toasts().contains(context->t(u"onboardingSaved"_s)));
        if (!refusedRow.isEmpty())
            QVERIFY(part(editor, u"onboarding-refused-o1-"_s + refusedRow));
        auto *shown = part<QLabel>(editor, u"onboarding-error"_s);
        // In these rows the two signs exclude each other: either a role is marked in its option or
        // a message is shown.
        QCOMPARE(shown != nullptr, !error.isEmpty());
        if (error == u"*")
            QVERIFY(!shown->text().isEmpty() && shown->text() != context->t(u"onboardingRoleRejected"_s));
        else if (!error.isEmpty())
            QCOMPARE(shown->text(), context->t(error));
        // The button has to come back, so that the user can correct the form and try again.
        QVERIFY(part<PButton>(editor, u"onboarding-save"_s)->isEnabled());
    }

    void theRefusedRowGoesWithTheRole()
    {
        GuildOnboardingSettings *editor =
            editorOver(true, JsonList{question(u"q1"_s, u"Why?"_s,
                                               JsonList{option(u"o1"_s, u"Fun"_s, JsonList{u"gone"_s, u"r-lead"_s})})});
        // A role the server no longer offers shows as refused from the start.
        QVERIFY(part(editor, u"onboarding-refused-o1-gone"_s));
        QTest::mouseClick(part(editor, u"onboarding-save"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        // Both roles would be refused, but the answer names one, here "gone", the first in the
        // list.
        QCOMPARE(editor->rejectedRoleId(), std::optional<QString>(u"gone"_s));
        // The icon inside the refused row is the control that removes the role.
        auto *remove = part<QWidget>(editor, u"onboarding-refused-o1-gone"_s)->findChild<PIcon *>();
        QTest::mouseClick(remove, Qt::LeftButton);
        // Removing the role takes its row away and deletes its id from the option; "r-lead" stays
        // chosen.
        QVERIFY(!part(editor, u"onboarding-refused-o1-gone"_s));
        QCOMPARE(encodeJson(object(objects(object(editor->questions().at(0))[u"options"]).at(0))[u"role_ids"]),
                 QByteArray(R"(["r-lead"])"));
    }

    void thePageKeepsTheWorkingCopyWhileItRebuilds()
    {
        records().onboarding.insert(
            guildId,
            JsonMap{{u"enabled"_s, true},
                    {u"questions"_s, JsonList{question(u"q1"_s, u"Why?"_s, JsonList{option(u"o1"_s, u"Fun"_s)})}}});
        // The page takes its questions from the state, so they have to be loaded before the
        // section is selected.
        await(state().communityLive().loadOnboarding(guildId));
        auto *page = place(new GuildSettingsPage(*context));
        page->selectSection(u"onboarding"_s);
        // Clears itself when the editor is destroyed, which the end of the test depends on.
        QPointer<GuildOnboardingSettings> editor = page->findChild<GuildOnboardingSettings *>();
        QVERIFY(editor);
        // Makes the working copy differ from the saved record, two questions against one, so a
        // lost copy would show in the count.
        QTest::mouseClick(editor->findChild<QWidget *>(u"onboarding-add-question"_s), Qt::LeftButton);
        // Pretends the language has changed, which makes the page rebuild once its listeners are
        // told.
        state().texts().bumpLanguageRevision();
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The very same editor must survive the rebuild, not an equal one made anew.
        QCOMPARE(page->findChild<GuildOnboardingSettings *>(), editor.data());
        QCOMPARE(editor->questions().size(), 2);
        // Another section and back starts again from the cached record.
        page->selectSection(u"roles"_s);
        page->selectSection(u"onboarding"_s);
        // The old editor may be deleted a little later than the switch, hence the repeated check.
        // The new one then shows the single saved question, without the one that was added.
        QTRY_VERIFY(!editor);
        QCOMPARE(page->findChild<GuildOnboardingSettings *>()->questions().size(), 1);
    }
};

PLIMOR_UI_TEST_MAIN(OnboardingSettingsTest)
#include "tst_onboarding_settings.moc"
