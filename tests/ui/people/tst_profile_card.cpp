/*
 * Checks the profile card by itself and then the surfaces that hold it: popover, full dialog,
 * profile page and window layer. Most tests store a person's record in the service double, build a
 * card from a User and compare what the card shows with the record, the requests made or the
 * preference store. Notes depend on the fixture's clock, which the tests move by hand, while loads
 * and closings are awaited by spinning the event loop. The surface tests start a coroutine in the
 * background, act on the open surface, close it and wait for a shared flag.
 */
#include "core/async/async.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/card_avatar.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/profile_card_parts.h"
#include "ui/people/show_profile.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/profile_page.h"

#include <QPlainTextEdit>

using namespace plimor;
using namespace Qt::StringLiterals;
using plimor::test::await;

namespace {

const QString cardViewerId = u"100"_s;
// Some tests spell this id out, as in the path "/users/200" and the object name
// "profile-note-200", so a change here has to be made there too.
const QString cardPersonId = u"200"_s;

// Ten short lines without a trailing newline: more than the six a popover draws, and exactly what
// the full profile draws in bioLines().
QString cardTenLines()
{
    QStringList lines;
    for (int line = 1; line <= 10; ++line)
        lines.append(u"line %1"_s.arg(line));
    return lines.join(u'\n');
}

// Each entry has a username and no id. A count of 0 gives an empty list, which is not the same as
// a missing one.
JsonList cardPeople(int count)
{
    JsonList list;
    for (int index = 0; index < count; ++index)
        list.append(JsonMap{{u"username"_s, u"friend%1"_s.arg(index)}});
    return list;
}

} // namespace

// Cards are children of _window, so those a test doesn't delete itself go with the window in
// cleanup(). Only then may the context and the state behind them be released.
class ProfileCardTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    test::FakeService &service() { return *_fixture.service; }

    // The person as the double and the card know them.
    User person(JsonMap extra = JsonMap())
    {
        JsonMap record{{u"id"_s, cardPersonId}, {u"username"_s, u"rita"_s}, {u"display_name"_s, u"Rita"_s}};
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        // The service gets its own copy, so the record it serves and the one in the returned User
        // can be changed separately. Calling person() again replaces the stored record.
        service().records().users.insert(cardPersonId, record.copy());
        return User(record);
    }

    // Builds and shows a card without waiting for its load. The width comes from the card's own
    // cardWidth(), and pending events are run so that sizes can be read straight away.
    UserProfileCard *card(const User &user, UserProfileCardOptions options = {})
    {
        auto *shown = new UserProfileCard(*_context, user, std::move(options), _window);
        shown->show();
        shown->resize(shown->cardWidth(), 600);
        QCoreApplication::processEvents();
        return shown;
    }

    UserProfileCard *loadedCard(const User &user, UserProfileCardOptions options = {})
    {
        UserProfileCard *shown = card(user, std::move(options));
        // The result of the wait is dropped, so after a timeout the card comes back not loaded and
        // it is the caller's own checks that fail.
        test::spinUntil([&] { return shown->loaded(); });
        return shown;
    }

    QString storedNote(const QString &viewer) const
    {
        // The "(none)" text tells a missing key from a note stored as an empty string.
        return _fixture.preferences->text(UserProfileCard::noteKey(viewer, cardPersonId)).value_or(u"(none)"_s);
    }

    // Moves the fixture's clock by exactly the card's save delay, so a due save runs without real
    // waiting.
    void pause() { _fixture.clock->advance(UserProfileCard::noteSaveDelay); }

    // Lets `surface` run on; the flag, which outlives the test function,
    // says when it has closed.
    static std::shared_ptr<bool> untilClosed(QCoro::Task<> surface)
    {
        auto done = std::make_shared<bool>(false);
        // The task and the flag are passed as parameters, not captured. A coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone
        // when untilClosed() returns and the coroutine may still be suspended.
        const auto wait = [](QCoro::Task<> task, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await std::move(task);
            *flag = true;
        };
        // Starts the surface and returns without waiting for it, so the caller can act on it while
        // it is open.
        runInBackground(wait(std::move(surface), done), u"surface"_s);
        return done;
    }

private Q_SLOTS:
    void init()
    {
        // The page that the dialog holds, as the shell registers it.
        installProfilePage();
        QVERIFY(_fixture.start());
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1200, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // The sign-in comes before any card is made, because a note's key is built from the
        // viewer's id as well as the person's.
        _fixture.signIn(cardViewerId);
    }
    void cleanup()
    {
        // The window goes first, as its cards still use the context and the state. A card
        // destroyed here may also write its note, which needs the fixture's store to be there.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Each row sets at most one option. The popover, with none set, is the only one with the
    // action row, and the preview is the only one that must not ask the service.
    void modes_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("loads");
        QTest::newRow("popover") << false << false << false << 300 << true << true << true;
        QTest::newRow("full") << false << false << true << 600 << false << false << true;
        QTest::newRow("embedded") << true << false << false << 339 << true << false << true;
        QTest::newRow("preview") << false << true << false << 300 << false << false << false;
    }
    void modes()
    {
        QFETCH(bool, embedded);
        QFETCH(bool, preview);
        QFETCH(bool, full);
        QFETCH(int, width);
        QFETCH(bool, note);
        QFETCH(bool, actions);
        QFETCH(bool, loads);
        const User user = person(JsonMap{{u"bio"_s, u"From the service"_s}});
        // The card is given a record without a bio while the service's record has one. A bio on
        // the card therefore proves that the reply was applied.
        UserProfileCard *shown = card(User(JsonMap{{u"id"_s, cardPersonId}, {u"username"_s, u"rita"_s}}),
                                      UserProfileCardOptions{.embedded = embedded, .preview = preview, .full = full});
        QCOMPARE(shown->width(), width);
        QCOMPARE(shown->noteField() != nullptr, note);
        QCOMPARE(shown->actionRow() != nullptr, actions);
        // Message and more sit in the name row of the full profile.
        QCOMPARE(shown->moreButton() != nullptr, actions || full);
        if (loads) {
            QVERIFY(test::spinUntil([&] { return shown->loaded(); }));
            QVERIFY(shown->bioText());
            QCOMPARE(shown->bioText()->text(), u"From the service"_s);
        } else {
            // There is no event to wait for when nothing should happen, so the event loop gets 50
            // ms in which a wrong load could show itself.
            QTest::qWait(50);
            QVERIFY(!shown->loaded());
            QVERIFY(!shown->bioText());
        }
        // Counts the requests for this person: exactly one for a card that loads, and none for a
        // preview.
        QCOMPARE(service().count("GET", u"/users/200"_s), loads ? 1 : 0);
    }

    // The expected values fit reading the text as a hexadecimal number and keeping its low 24
    // bits: 803366cc becomes 3366cc, and ff becomes 0000ff, which is blue. Text that can't be read
    // that way gives the fallback.
    void accentColour_data()
    {
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("colour"); // empty: the fallback
        QTest::newRow("with hash") << u"#3366cc"_s << u"#3366cc"_s;
        QTest::newRow("without hash") << u"3366CC"_s << u"#3366cc"_s;
        QTest::newRow("alpha in front is ignored") << u"#803366cc"_s << u"#3366cc"_s;
        QTest::newRow("short value") << u"#ff"_s << u"#0000ff"_s;
        QTest::newRow("not hexadecimal") << u"blue"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only a hash") << u"#"_s << QString();
    }
    void accentColour()
    {
        QFETCH(QString, accent);
        QFETCH(QString, colour);
        const QColor fallback(Qt::magenta);
        const QColor shown = profileAccentColour(User(JsonMap{{u"accent_color"_s, accent}}), fallback);
        QCOMPARE(shown, colour.isEmpty() ? fallback : QColor(colour));
        // Even for the row with 80 in front, the colour must be fully opaque.
        QCOMPARE(shown.alpha(), 255);
    }

    // The frame has priority over the effect as soon as its key is present, even with an empty
    // value. The effect counts only when there is no frame key.
    void decorationReference_data()
    {
        QTest::addColumn<QString>("decorations"); // JSON
        QTest::addColumn<QString>("reference");
        QTest::newRow("frame") << u"{\"frame\":\"f1\",\"effect\":\"e1\"}"_s << u"f1"_s;
        QTest::newRow("effect without a frame") << u"{\"effect\":\"e1\"}"_s << u"e1"_s;
        QTest::newRow("an empty frame wins") << u"{\"frame\":\"\",\"effect\":\"e1\"}"_s << QString();
        QTest::newRow("not a map") << u"\"f1\""_s << QString();
    }
    void decorationReference()
    {
        QFETCH(QString, decorations);
        QFETCH(QString, reference);
        // The JSON text is decoded first, so the "not a map" row puts a plain string where a map
        // is expected.
        const User user(JsonMap{{u"decorations"_s, decodeJson(decorations.toUtf8())}});
        QCOMPARE(cardDecorationReference(user), reference);
    }

    void aReplyForAnotherPersonIsNotApplied()
    {
        const User user = person(JsonMap{{u"bio"_s, u"Given"_s}});
        // The queued reply answers the request for 200 with a record whose id is 999. The card has
        // to compare ids, or it would show another person's bio.
        service().enqueue("GET", u"/users/200"_s,
                          test::FakeReply::json(JsonMap{{u"id"_s, u"999"_s}, {u"bio"_s, u"Someone else"_s}}));
        UserProfileCard *shown = card(user);
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/users/200"_s) == 1; }));
        // The count shows that the request was made, not that its reply was handled, so the loop
        // runs on a little before the checks.
        QTest::qWait(50);
        QVERIFY(!shown->loaded());
        QCOMPARE(shown->bioText()->text(), u"Given"_s);
    }

    void aReplyAfterTheCardIsGoneChangesNothing()
    {
        const User user = person();
        // A held reply keeps the request open until releaseHeld(), which allows the card to be
        // deleted in between.
        service().enqueue("GET", u"/users/200"_s, test::FakeReply::json(user.record().copy()).held());
        UserProfileCard *shown = card(user);
        // The request must really be in flight before the card is deleted, otherwise the late
        // reply would not be tested.
        QVERIFY(test::spinUntil([&] { return service().heldCount() == 1; }));
        delete shown;
        service().releaseHeld();
        QTest::qWait(50);
        // The released reply reaches no card. The test passes if handling it doesn't touch the
        // deleted widget and no second request follows.
        QCOMPARE(service().count("GET", u"/users/200"_s), 1);
    }

    void aFailedLoadKeepsTheGivenRecord()
    {
        const User user = person(JsonMap{{u"bio"_s, u"Given"_s}});
        service().enqueue("GET", u"/users/200"_s, test::FakeReply::error(500, u"broken"_s, u"No"_s));
        UserProfileCard *shown = card(user);
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/users/200"_s) == 1; }));
        QTest::qWait(50);
        // A failed load leaves loaded() false and the bio from the given record in place.
        QVERIFY(!shown->loaded());
        QCOMPARE(shown->bioText()->text(), u"Given"_s);
    }

    void aNewPersonLoadsAgain()
    {
        // Called for its side effect: it stores the record that the next lines read back from the
        // service.
        person();
        service().records().users.insert(u"300"_s, JsonMap{{u"id"_s, u"300"_s}, {u"bio"_s, u"Third"_s}});
        UserProfileCard *shown = loadedCard(User(service().records().users.value(cardPersonId)));
        shown->setUser(User(JsonMap{{u"id"_s, u"300"_s}}));
        // Checked before the event loop runs again, so setUser() itself has to reset the loaded
        // state and not leave that to the reply.
        QVERIFY(!shown->loaded());
        QVERIFY(test::spinUntil([&] { return shown->loaded(); }));
        // The new User holds only an id, so this bio can come only from the second load. The note
        // field must follow the person too, or text would be saved under the wrong key.
        QCOMPARE(shown->bioText()->text(), u"Third"_s);
        QCOMPARE(shown->noteField()->objectName(), u"profile-note-300"_s);
    }

    void bioLines_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("lines");
        QTest::newRow("popover") << false << 6;
        QTest::newRow("full") << true << 10;
    }
    void bioLines()
    {
        QFETCH(bool, full);
        QFETCH(int, lines);
        const User user = person(JsonMap{{u"bio"_s, cardTenLines()}});
        UserProfileCard *shown = card(user, UserProfileCardOptions{.full = full});
        QVERIFY(shown->bioText());
        // Asks the label how it breaks the text at its present width. The popover cuts ten lines
        // to six and ends the last with an ellipsis; the full profile draws all ten without one.
        const QStringList drawn = shown->bioText()->lines(shown->bioText()->width());
        QCOMPARE(drawn.size(), lines);
        QCOMPARE(drawn.last().endsWith(u'…'), !full);
        // The height must match the lines really drawn at this width, or the card would clip the
        // text or leave a gap.
        QCOMPARE(shown->bioText()->height(), shown->bioText()->heightForWidth(shown->bioText()->width()));
    }

    void mutualLists()
    {
        const User user = person(JsonMap{{u"mutual_friends"_s, cardPeople(7)}, {u"mutual_guilds"_s, JsonList()}});
        // A preview doesn't load, so the lists shown are the ones in the given record.
        UserProfileCard *shown = card(user, UserProfileCardOptions{.preview = true});
        QVERIFY(shown->mutualFriends());
        // Seven friends give four avatars, but the count still says 7: the limit applies to the
        // pictures, not to the number.
        QCOMPARE(shown->mutualFriends()->avatarCount(), 4);
        QCOMPARE(shown->mutualFriends()->avatarBox()->width(), 80);
        QCOMPARE(shown->mutualFriends()->countText(), u"7"_s);
        // Present but empty still shows, with its count.
        QVERIFY(shown->mutualServers());
        QCOMPARE(shown->mutualServers()->avatarCount(), 0);
        QCOMPARE(shown->mutualServers()->countText(), u"0"_s);
    }

    void absentMutualListsShowNoSectionAndNoTab()
    {
        // The servers value is a string instead of a list. It counts as absent, unlike the empty
        // list in mutualLists(), which still gets a section.
        const User user = person(JsonMap{{u"mutual_friends"_s, cardPeople(2)}, {u"mutual_guilds"_s, u"none"_s}});
        UserProfileCard *shown = loadedCard(user, UserProfileCardOptions{.full = true});
        QCOMPARE(shown->tabs(), (QStringList{u"profileMain"_s, u"mutualFriends"_s}));
        // The full layout shows one tab's content at a time.
        QVERIFY(!shown->mutualFriends());
        QVERIFY(!shown->mutualServers());
        shown->selectTab(u"mutualFriends"_s);
        QVERIFY(shown->mutualFriends());
        QVERIFY(!shown->mutualServers());
        QVERIFY(!shown->findChild<QWidget *>(u"card-section-bio"_s));
        // A new User for the same person must not send the reader back to the first tab.
        shown->setUser(User(user.record().copy()));
        QCOMPARE(shown->tab(), u"mutualFriends"_s);
    }

    // A member's role may be a plain id or a map with an id, and the names follow the server's
    // list. With r2 before r1 in the member, the result is still Admins, Mods, because the server
    // lists r1 first.
    void roles_data()
    {
        QTest::addColumn<bool>("openGuild");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("roles"); // JSON of the member's "roles"
        QTest::addColumn<QStringList>("names");
        const QStringList both{u"Admins"_s, u"Mods"_s};
        QTest::newRow("given member, in the server's order")
            << true << true << false << u"[\"r2\", {\"id\": \"r1\"}]"_s << both;
        // Numbers are matched as text: 1 finds the role with id "1", while 2 finds nothing, as
        // "r2" is a different id.
        QTest::newRow("numeric ids") << true << true << false << u"[2, {\"id\": 1}]"_s << QStringList{u"Numbers"_s};
        QTest::newRow("member of the open server") << true << false << true << u"[\"r2\"]"_s << QStringList{u"Mods"_s};
        QTest::newRow("a member without roles") << true << true << false << u"null"_s << QStringList();
        // Neither passed nor listed, so the card has no member to read roles from, although the
        // open server knows r1.
        QTest::newRow("no member record") << true << false << false << u"[\"r1\"]"_s << QStringList();
        // The member is given, but role names come from the open server, so without one there is
        // nothing to show.
        QTest::newRow("no open server") << false << true << false << u"[\"r1\"]"_s << QStringList();
    }
    void roles()
    {
        QFETCH(bool, openGuild);
        QFETCH(bool, passed);
        QFETCH(bool, listed);
        QFETCH(QString, roles);
        QFETCH(QStringList, names);
        const User user = person();
        if (openGuild) {
            const JsonList guildRoles{JsonMap{{u"id"_s, u"r1"_s}, {u"name"_s, u"Admins"_s}},
                                      JsonMap{{u"id"_s, u"1"_s}, {u"name"_s, u"Numbers"_s}},
                                      JsonMap{{u"id"_s, u"r2"_s}, {u"name"_s, u"Mods"_s}}};
            _fixture.state->navigation().setGuild(Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"roles"_s, guildRoles}}));
        }
        const JsonMap member{{u"user"_s, user.record().copy()}, {u"roles"_s, decodeJson(roles.toUtf8())}};
        // The list in the state is the card's second source of a member, used when the options
        // carry none.
        if (listed)
            _fixture.state->guilds().setMembers(JsonList{member});
        UserProfileCardOptions options{.preview = true};
        if (passed)
            options.member = member;
        UserProfileCard *shown = card(user, options);
        QCOMPARE(shown->roleNames(), names);
        // Without any names the whole section is left out, not shown empty.
        QCOMPARE(shown->findChild<QWidget *>(u"card-roles"_s) != nullptr, !names.isEmpty());
    }

    void theNoteIsSavedWhenTypingPauses()
    {
        UserProfileCard *shown = card(person());
        QPlainTextEdit *note = shown->noteField();
        QCOMPARE(note->objectName(), u"profile-note-200"_s);
        note->setFocus();
        QTest::keyClicks(note, u"calls back"_s);
        // Nothing is written while the typing goes on.
        QCOMPARE(_fixture.preferences->writes.size(), 0);
        pause();
        QCOMPARE(storedNote(cardViewerId), u"calls back"_s);
        QCOMPARE(_fixture.preferences->writes.size(), 1);
        // A second pause without a change must not write the same text again, so the count stays
        // at one.
        pause();
        QCOMPARE(_fixture.preferences->writes.size(), 1);
    }

    void whatIsTypedIsKeptWhenTheCardCloses_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("hidden") << false;
        QTest::newRow("destroyed") << true;
    }
    // Both ways of closing have to save at once: the note is read back before the clock moves.
    void whatIsTypedIsKeptWhenTheCardCloses()
    {
        QFETCH(bool, destroyed);
        UserProfileCard *shown = card(person());
        QTest::keyClicks(shown->noteField(), u"owes me"_s);
        if (destroyed)
            delete shown;
        else
            shown->hide();
        QCOMPARE(storedNote(cardViewerId), u"owes me"_s);
        // The pending pause writes nothing more.
        pause();
        // The save timer was still due when the card closed. It must neither write a second time
        // nor reach the destroyed card.
        QCOMPARE(_fixture.preferences->writes.size(), 1);

        UserProfileCard *again = card(person());
        QCOMPARE(again->noteField()->toPlainText(), u"owes me"_s);
    }

    // A store that has not opened yet, in place of the fixture's open one.
    std::shared_ptr<test::MemoryPreferenceStore> unopenedStore()
    {
        auto store = std::make_shared<test::MemoryPreferenceStore>();
        // Has to be called before the card is made, so that the card meets a store which is not
        // open. The fixture's own store then takes no part in the test.
        _fixture.state->services().preferences = store;
        return store;
    }

    void aNoteLeftBeforeTheStoreOpensIsWrittenWhenItOpens()
    {
        const std::shared_ptr<test::MemoryPreferenceStore> store = unopenedStore();
        UserProfileCard *shown = card(person());
        // What the card still holds as it goes.
        shown->noteField()->setPlainText(u"owes me"_s);
        delete shown;
        await(store->load());
        // load() alone doesn't tell the waiting code. The state's notification is what lets the
        // note left by the deleted card be written.
        _fixture.state->notifyListeners();
        QCOMPARE(store->text(UserProfileCard::noteKey(cardViewerId, cardPersonId)), std::optional(u"owes me"_s));
    }

    void aNoteOpenedBeforeTheStoreLoadsShowsTheStoredOne()
    {
        const std::shared_ptr<test::MemoryPreferenceStore> store = unopenedStore();
        const QString key = UserProfileCard::noteKey(cardViewerId, cardPersonId);
        store->seed(key, u"lent a tent"_s);
        UserProfileCard *shown = card(person());
        QPlainTextEdit *note = shown->noteField();
        QVERIFY(note->isReadOnly());
        // Typing is ignored while the field is read-only. Otherwise the text could replace a
        // stored note that the user has not seen yet.
        QTest::keyClicks(note, u"new"_s);
        QCOMPARE(note->toPlainText(), QString());
        await(store->load());
        _fixture.state->notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(note->toPlainText(), u"lent a tent"_s);
        QVERIFY(!note->isReadOnly());
        // Closing the card must not count the text filled in from the store as an edit: the stored
        // note stays and no write is recorded.
        delete shown;
        QCOMPARE(store->text(key), std::optional(u"lent a tent"_s));
        QVERIFY(store->writes.isEmpty());
    }

    // An empty note deletes its key instead of storing an empty string, so the store keeps nothing
    // for people without a note.
    void anEmptiedNoteRemovesItsKey()
    {
        const QString key = UserProfileCard::noteKey(cardViewerId, cardPersonId);
        _fixture.preferences->seed(key, u"old"_s);
        UserProfileCard *shown = card(person());
        QCOMPARE(shown->noteField()->toPlainText(), u"old"_s);
        shown->noteField()->clear();
        pause();
        QVERIFY(!_fixture.preferences->contains(key));
    }

    void eachAccountSeesItsOwnNotes()
    {
        _fixture.preferences->seed(UserProfileCard::noteKey(cardViewerId, cardPersonId), u"mine"_s);
        _fixture.signIn(u"101"_s);
        UserProfileCard *shown = card(person());
        QCOMPARE(shown->noteField()->toPlainText(), QString());
        QTest::keyClicks(shown->noteField(), u"theirs"_s);
        // The account changes while the card is open: the note stays with
        // the account it was typed under.
        _fixture.signIn(cardViewerId);
        pause();
        QCOMPARE(storedNote(u"101"_s), u"theirs"_s);
        QCOMPARE(storedNote(cardViewerId), u"mine"_s);
        UserProfileCard *mine = card(person());
        QCOMPARE(mine->noteField()->toPlainText(), u"mine"_s);
    }

    void cardAvatar_data()
    {
        QTest::addColumn<QString>("decoration");
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("presenceInset");
        // The inset is the distance from the box's bottom right corner to that of the presence
        // symbol: 92 - 4 = 88 when plain, 100 - 14 = 86 when decorated.
        QTest::newRow("plain") << QString() << 92 << 4;
        QTest::newRow("decorated") << u"frame_gold"_s << 100 << 14;
    }
    void cardAvatar()
    {
        QFETCH(QString, decoration);
        QFETCH(int, box);
        QFETCH(int, presenceInset);
        // Built on the stack without a parent and never shown, so its size and the places of its
        // parts must be set by the constructor.
        CardAvatar avatar(*_context, User(JsonMap{{u"id"_s, cardPersonId}, {u"username"_s, u"rita"_s}}), u"idle"_s,
                          Qt::darkBlue, decoration);
        QCOMPARE(avatar.size(), QSize(box, box));
        // Exactly one of the two avatar widgets exists, depending on whether a decoration is
        // given.
        QCOMPARE(avatar.avatar() != nullptr, decoration.isEmpty());
        QCOMPARE(avatar.decorationAvatar() != nullptr, !decoration.isEmpty());
        PresenceSymbol *presence = avatar.presence();
        QCOMPARE(presence->size(), QSize(26, 26));
        // The point (26, 26) is the far corner of the 26 pixel symbol, mapped into the avatar's
        // coordinates.
        QCOMPARE(presence->mapTo(&avatar, QPoint(26, 26)), QPoint(box - presenceInset, box - presenceInset));
        QCOMPARE(presence->accessibleName(), _context->t(u"idle"_s));
        QCOMPARE(avatar.liveMark()->userId(), cardPersonId);
    }

    void presenceRebuildsTheAvatar()
    {
        const User user = person();
        UserProfileCard *shown = card(user, UserProfileCardOptions{.preview = true});
        QCOMPARE(shown->header()->avatar()->status(), u"offline"_s);
        _fixture.state->session().presences().insert(cardPersonId, JsonMap{{u"status"_s, u"dnd"_s}});
        // Changing the map tells nobody, so the signal is raised by hand. The next line reads the
        // result without running events, which means the card has to react within this call.
        _fixture.state->batcher().raise(ChangeBatcher::Signal::presence);
        // The avatar is fetched from the header again each time, since a rebuild may replace the
        // widget and leave an older pointer dangling.
        QCOMPARE(shown->header()->avatar()->status(), u"dnd"_s);
        QCOMPARE(shown->header()->avatar()->presence()->accessibleName(), _context->t(u"dnd"_s));
    }

    void theMoreMenuOffersTheFullProfileOutsideIt_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("popover") << false;
        QTest::newRow("full") << true;
    }
    void theMoreMenuOffersTheFullProfileOutsideIt()
    {
        QFETCH(bool, full);
        UserProfileCard *shown = card(person(), UserProfileCardOptions{.full = full});
        QStringList ids;
        for (const MenuAction &action : shown->moreActions())
            ids.append(action.id);
        // The entry would lead from the full profile to itself, so it is offered only outside it.
        // The list of actions and the menu built from it are both checked.
        QCOMPARE(ids.contains(u"viewFullProfile"_s), !full);
        shown->openMoreMenu();
        AnchoredMenuRoute *menu = AnchoredMenuRoute::current();
        QVERIFY(menu);
        QCOMPARE(menu->host()->levelContent(0)->findChild<QWidget *>(u"menu-viewFullProfile"_s) != nullptr, !full);
        // cleanup() in this class closes no menus, so the test has to do it.
        menu->close();
    }

    // Only the viewer's own id without a member record gives the own card. A member record makes
    // even the viewer appear as others see them in the server.
    void thePopoverShowsTheOwnCardOnlyForMeWithoutAMember_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("own");
        QTest::newRow("me without a member record") << cardViewerId << false << true;
        QTest::newRow("me with a member record") << cardViewerId << true << false;
        QTest::newRow("someone else") << cardPersonId << false << false;
    }
    void thePopoverShowsTheOwnCardOnlyForMeWithoutAMember()
    {
        QFETCH(QString, userId);
        QFETCH(bool, member);
        QFETCH(bool, own);
        const User user(JsonMap{{u"id"_s, userId}, {u"username"_s, u"me"_s}});
        std::optional<JsonMap> record;
        if (member)
            record = JsonMap{{u"user"_s, user.record().copy()}};
        const std::shared_ptr<bool> done =
            untilClosed(showUserPopover(_window, _context.get(), user, QRectF(100, 100, 40, 40), record));
        // No events are run in between, so the popover must be open by the time untilClosed()
        // returns.
        AnchoredMenuRoute *route = AnchoredMenuRoute::current();
        QVERIFY(route);
        QWidget *content = route->host()->levelContent(0);
        QCOMPARE(qobject_cast<OwnProfileCard *>(content) != nullptr, own);
        auto *shown = qobject_cast<UserProfileCard *>(content);
        QCOMPARE(shown != nullptr, !own);
        if (shown) {
            QVERIFY(shown->noteField());
            QVERIFY(shown->actionRow());
        }
        route->close();
        // The coroutine goes on only after the route has closed. Waiting for the flag keeps it
        // from running on into cleanup(), where the window and the context are destroyed.
        QVERIFY(test::spinUntil([&] { return *done; }));
    }

    // The conversation opens for the window: the card's surface is closed
    // first, and a failure still reaches the user after the card is gone.
    void messageClosesTheSurfaceAndStillReports_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("popover") << false;
        QTest::newRow("full dialog") << true;
    }
    void messageClosesTheSurfaceAndStillReports()
    {
        QFETCH(bool, full);
        const User user = person();
        service().seed("POST", u"/dms"_s, test::FakeReply::error(500, u"internal"_s, u"Down"_s));
        const std::shared_ptr<bool> done =
            untilClosed(full ? showFullUserProfile(_window, _context.get(), user)
                             : showUserPopover(_window, _context.get(), user, QRectF(100, 100, 40, 40)));
        QCoreApplication::processEvents();
        // A QPointer turns null when the card is destroyed, which the wait below relies on; a
        // plain pointer could not tell.
        QPointer<UserProfileCard> shown = _window->findChild<UserProfileCard *>();
        QVERIFY(shown);
        QVERIFY(shown->messageButton());
        shown->message();
        // The surface has to finish first, although the request behind message() is going to fail.
        QVERIFY(test::spinUntil([&] { return *done; }));
        QVERIFY(test::spinUntil([&] {
            // Plain processEvents() calls leave deferred deletes in the queue, so they are
            // delivered here by hand until the card is gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !shown;
        }));
        // The service refused the conversation: the user is told so.
        QVERIFY(test::spinUntil([&] { return !PToasts::of(_window, *_context)->toasts().isEmpty(); }));
    }

    // At 800 pixels the layer is used whatever else was asked. At 1200 a request for the full
    // profile opens a dialog, which holds the page for the viewer and the card for others or when
    // a member record is given.
    void showProfileChoosesTheSurface_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("surface"); // "card", "full", "page" or "layer"
        QTest::newRow("wide, another person") << 1200 << false << false << false << u"card"_s;
        QTest::newRow("wide, me") << 1200 << true << false << false << u"card"_s;
        QTest::newRow("wide, full, another person") << 1200 << false << true << false << u"full"_s;
        QTest::newRow("wide, full, me") << 1200 << true << true << false << u"page"_s;
        QTest::newRow("wide, full, me as a member") << 1200 << true << true << true << u"full"_s;
        QTest::newRow("narrow") << 800 << false << false << false << u"layer"_s;
        QTest::newRow("narrow, me, full") << 800 << true << true << false << u"layer"_s;
    }
    void showProfileChoosesTheSurface()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, own);
        QFETCH(bool, full);
        QFETCH(bool, member);
        QFETCH(QString, surface);
        // The surface is chosen from the window's width when showProfile() is called, so the new
        // size must be in place first.
        _window->resize(windowWidth, 800);
        QCoreApplication::processEvents();
        const User user = own ? User(JsonMap{{u"id"_s, cardViewerId}, {u"username"_s, u"me"_s}}) : person();
        ProfileOpening opening;
        opening.full = full;
        // A narrow window's page starts on the main tab whatever was asked.
        opening.initialTab = u"collection"_s;
        if (member)
            opening.member = JsonMap{{u"user"_s, user.record().copy()}};
        const std::shared_ptr<bool> done = untilClosed(showProfile(_window, _context.get(), user, opening));
        QCoreApplication::processEvents();
        if (surface == u"layer") {
            QVERIFY(!DialogRoute::current(_window));
            auto *layer = _window->findChild<QWidget *>(u"profile-page-layer"_s);
            QVERIFY(layer && layer->isVisible());
            // The layer covers the whole window instead of floating over it as a dialog would.
            QCOMPARE(layer->geometry(), _window->rect());
            auto *page = layer->findChild<ProfilePage *>();
            QVERIFY(page);
            QCOMPARE(page->tab(), u"profileMain"_s);
            QCOMPARE(page->user().id(), user.id());
            // The layer is closed by the key a user would press; the other surfaces are closed
            // through their routes.
            QTest::keyClick(layer, Qt::Key_Escape);
        } else if (surface == u"card") {
            AnchoredMenuRoute *route = AnchoredMenuRoute::current();
            QVERIFY(route);
            QVERIFY(route->host()->levelContent(0));
            route->close();
        } else {
            DialogRoute *dialog = DialogRoute::current(_window);
            QVERIFY(dialog);
            auto *card = dialog->page()->findChild<UserProfileCard *>();
            // The dialog holds a card only in the "full" rows. In the "page" row it must hold a
            // ProfilePage, which the other branch looks for.
            QCOMPARE(card != nullptr, surface == u"full");
            if (card) {
                QVERIFY(card->options().full);
                QCOMPARE(card->width(), 600);
                // A long profile must not outgrow the window: with a height of 800 the card may
                // take at most 736.
                QVERIFY(card->height() <= _window->height() - 64);
            } else {
                auto *page = dialog->page()->findChild<ProfilePage *>();
                QVERIFY(page);
                // Unlike the layer, the page in a dialog does open on the tab that was asked for.
                QCOMPARE(page->tab(), u"collection"_s);
                QCOMPARE(dialog->page()->width(), 480);
            }
            dialog->close();
        }
        // Shared by all branches: whichever surface was opened, closing it must also end the
        // showProfile() coroutine.
        QVERIFY(test::spinUntil([&] { return *done; }));
    }
};

// The test class lives in a .cpp file, so the moc output has to follow it here for its slots and
// signals to be known to Qt.
PLIMOR_UI_TEST_MAIN(ProfileCardTest)
#include "tst_profile_card.moc"
