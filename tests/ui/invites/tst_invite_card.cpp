// The invite card against the double: when it fetches a preview and when it
// trusts the record it was given, replies that come too late, joining and
// its failures, and the invite links a message's text may hold.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/message.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_card.h"
#include "ui/invites/message_invite.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString viewerId = u"100"_s;
const QString ownerId = u"200"_s;

// Carries a server with its name and both counts, so the card has nothing left to ask for. The
// name differs on purpose from "Hikers", the name the service's own record holds: the name on the
// card therefore tells which of the two sources it was drawn from.
JsonMap fullPreview(const QString &code, const QString &guildId)
{
    return JsonMap{{u"code"_s, code},
                   {u"guild"_s, JsonMap{{u"id"_s, guildId},
                                        {u"name"_s, u"Given name"_s},
                                        {u"banner_url"_s, nullptr},
                                        {u"online_count"_s, 3},
                                        {u"member_count"_s, 9}}}};
}

} // namespace

class InviteCardTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built on the fixture's state and handed by reference to the cards, so it has to outlive the
    // window that holds them.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    QString _guildId;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    // Adding the card to the window's layout makes the window its parent, so deleting the window
    // in cleanup() also deletes the card. The returned pointer is for use inside the test only.
    InviteCard *showCard(const JsonMap &invite)
    {
        auto *card = new InviteCard(*_context, invite);
        _window->layout()->addWidget(card);
        card->show();
        return card;
    }
    // The frame the card waits for, then the reply.
    void settle()
    {
        // The fixture's clock moves when it is told to, and a step of zero runs what is already
        // due. The 60 ms after it are real time. Tests that expect a fetched result still spin for
        // it, while tests that expect no request use the wait to give a wrong one time to show up.
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(60);
    }
    QString shownName(InviteCard *card) const
    {
        // A name broken over several lines is joined with spaces, so wrapping does not affect the
        // comparison. While no name is on the card the result is empty, which lets callers spin on
        // a name that appears later.
        auto *name = card->findChild<OfficialGuildName *>(u"invite-card-name"_s);
        return name ? name->shownLines().join(u' ') : QString();
    }
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }

private Q_SLOTS:
    // Runs before each row as well as each test, so request counts, records and armed faults start
    // afresh and one row cannot disturb the next.
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(viewerId);
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(ownerId, u"owner"_s);
        // The server belongs to the owner and not to the viewer, which leaves the viewer something
        // to join.
        _guildId = string(records.addGuild(u"Hikers"_s, ownerId)[u"id"]);
        // Both codes lead to the same server, and "old" differs only by its expiry date in the
        // past. The code "gone", used further down, is left out here so that the service does not
        // know it.
        records.invites.insert(u"trail"_s, _guildId);
        records.invites.insert(u"old"_s, _guildId);
        records.inviteDetails.insert(u"old"_s,
                                     JsonMap{{u"code"_s, u"old"_s}, {u"expires_at"_s, u"2020-01-01T00:00:00.000Z"_s}});
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The order matters: the cards in the window refer to the context, and the context refers
        // to the fixture's state. Each is released before the thing it depends on.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    void fetchesOnlyWhatTheRecordLacks_data()
    {
        QTest::addColumn<JsonMap>("invite");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failureKey");
        QTest::newRow("full preview") << fullPreview(u"trail"_s, u"1"_s) << false << u"Given name"_s << QString();
        // The same code and the same false flag as the next row, but with a reason. The reason
        // alone settles what to show, so no request may be sent.
        QTest::newRow("invalid with its reason")
            << JsonMap{{u"code"_s, u"trail"_s}, {u"valid"_s, false}, {u"reason"_s, u"invite_maxed"_s}} << false
            << QString() << u"inviteMaxed"_s;
        // Without a reason the false flag only means that nobody has looked the code up yet. The
        // card fetches, and the name becomes "Hikers" from the service's record.
        QTest::newRow("a code from a link")
            << JsonMap{{u"code"_s, u"trail"_s}, {u"valid"_s, false}} << true << u"Hikers"_s << QString();
        // With no code there is nothing to ask for, so the card goes straight to the general
        // failure text.
        QTest::newRow("nothing") << JsonMap() << false << QString() << u"invalidInvite"_s;
    }
    void fetchesOnlyWhatTheRecordLacks()
    {
        QFETCH(JsonMap, invite);
        QFETCH(bool, fetched);
        QFETCH(QString, name);
        QFETCH(QString, failureKey);
        InviteCard *card = showCard(invite);
        settle();
        // Checked after settle() and before any spinning. A card that fetched when it should not,
        // or fetched twice, fails here even if it ends up showing the right name.
        QCOMPARE(service().count("GET", u"/invites/trail"_s), fetched ? 1 : 0);
        if (!name.isEmpty()) {
            QVERIFY(test::spinUntil([&] { return shownName(card) == name; }));
            QVERIFY(card->findChild<PButton *>(u"invite-card-join"_s));
        } else {
            QCOMPARE(card->failureText(), _context->t(failureKey));
        }
    }

    // A code the service does not know, or refuses by name, says so
    // instead of the server.
    void aRefusedCodeSaysWhy_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failureKey");
        QTest::newRow("unknown") << u"gone"_s << u"inviteNotFound"_s;
        QTest::newRow("expired") << u"old"_s << u"inviteExpired"_s;
    }
    void aRefusedCodeSaysWhy()
    {
        QFETCH(QString, code);
        QFETCH(QString, failureKey);
        service().setStrict(false);
        // The record gives no reason, so the text awaited below can only come from the service's
        // reply.
        InviteCard *card = showCard(JsonMap{{u"code"_s, code}, {u"valid"_s, false}});
        settle();
        QVERIFY(test::spinUntil([&] { return card->failureText() == _context->t(failureKey); }));
    }

    void aReplyForAnotherCodeIsDropped()
    {
        InviteCard *card = showCard(JsonMap{{u"code"_s, u"trail"_s}, {u"valid"_s, false}});
        // This frame starts the fetch for "trail". The reply cannot be handled yet, because the
        // event loop does not run again until after setInvite() below.
        _fixture.clock->advance(Milliseconds(0));
        // The fetch is on its way when the card is given another invite.
        card->setInvite(JsonMap{{u"code"_s, u"other"_s}, {u"valid"_s, false}, {u"reason"_s, u"invite_revoked"_s}});
        // Makes sure that the first request really reached the service. Without it the test would
        // also pass if the fetch had never been sent, and no late reply would have been put to the
        // test.
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/invites/trail"_s) == 1; }));
        // Time for the late reply to come in. If it were accepted, the "Hikers" preview would
        // replace the revoked text, and both checks below would fail.
        QTest::qWait(100);
        QCOMPARE(card->failureText(), _context->t(u"inviteRevoked"_s));
        QVERIFY(!card->shownPreview());
    }

    // A preview fetched for one user is not shown to the next one.
    void anotherUserSeesTheRecordAgain()
    {
        InviteCard *card = showCard(JsonMap{{u"code"_s, u"trail"_s}, {u"valid"_s, false}});
        settle();
        QVERIFY(test::spinUntil([&] { return shownName(card) == u"Hikers"_s; }));
        // Signing in alone is not followed by a check, since the card learns of the new user
        // through the notification. It then falls back to its own record, false and without a
        // reason, which reads as "invalidInvite".
        _fixture.signIn(u"300"_s);
        state().notifyListeners();
        QVERIFY(test::spinUntil([&] { return card->failureText() == _context->t(u"invalidInvite"_s); }));
        QVERIFY(!card->shownPreview());
    }

    void aRefusedJoinShowsWhyWithoutAToast_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failureKey");
        QTest::newRow("unknown") << u"gone"_s << u"inviteNotFound"_s;
        QTest::newRow("expired") << u"old"_s << u"inviteExpired"_s;
    }
    void aRefusedJoinShowsWhyWithoutAToast()
    {
        QFETCH(QString, code);
        QFETCH(QString, failureKey);
        service().setStrict(false);
        // A full preview puts the join button up without a fetch, even for a code the service will
        // refuse. The refusal can then only come from the join itself.
        InviteCard *card = showCard(fullPreview(code, _guildId));
        settle();
        QTest::mouseClick(card->findChild<PButton *>(u"invite-card-join"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return card->failureText() == _context->t(failureKey); }));
        // An absent toast can't be waited for, so the test gives one 50 ms to appear before it
        // checks that there is none.
        QTest::qWait(50);
        QVERIFY(toasts().isEmpty());
        QVERIFY(!service().records().isMember(_guildId, viewerId));
    }

    // A lost connection is the standard toast; the card can be pressed again.
    // (Cut before the reply, Qt sends the request once more by itself.)
    void aCutConnectionKeepsTheButton()
    {
        // Armed for the route's pattern and not for one code. The connection breaks after the
        // reply has begun, which keeps Qt from repeating the request unseen.
        service().armFault("POST", u"/invites/{code}"_s, test::FakeFault::DropMidReply);
        InviteCard *card = showCard(fullPreview(u"trail"_s, _guildId));
        settle();
        auto *join = card->findChild<PButton *>(u"invite-card-join"_s);
        QTest::mouseClick(join, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(toasts().first()->error);
        // The toast and the end of the join are waited for separately, so the test does not depend
        // on which comes first.
        QVERIFY(test::spinUntil([&] { return !card->joining(); }));
        QVERIFY(join->isEnabled());
        // A lost connection says nothing about the invite, so the card must not present it as
        // unusable.
        QVERIFY(card->failureText().isEmpty());
    }

    // The second press while the first join runs sends nothing.
    void aSecondPressJoinsOnce()
    {
        // Loads the viewer's server list first. This server is not in it yet, so finding it in the
        // state further down shows that the join put it there.
        _fixture.loadGuildsOf(viewerId);
        InviteCard *card = showCard(fullPreview(u"trail"_s, _guildId));
        settle();
        auto *join = card->findChild<PButton *>(u"invite-card-join"_s);
        QTest::mouseClick(join, Qt::LeftButton);
        // Follows the first press with no wait between them, so the reply to the first join has
        // not been handled when this one lands.
        QTest::mouseClick(join, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return state().guilds().guild(_guildId).has_value(); }));
        QVERIFY(test::spinUntil([&] { return !card->joining(); }));
        // Counted only once joining has ended, so a second request sent along the way would be
        // included.
        QCOMPARE(service().count("POST", u"/invites/trail"_s), 1);
        // Joining also opens the server; it is not enough that it appears in the list.
        QCOMPARE(state().navigation().guild()->id(), _guildId);
    }

    void findsTheInviteLinkOfAMessage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("code");
        // The longest code accepted. With 100 characters the whole code is returned; with one more
        // there is no invite at all, and the code is not cut down to its first 100 characters.
        const QString hundred(100, u'a');
        QTest::newRow("100 characters") << u"https://plimor.app/i/"_s + hundred << hundred;
        QTest::newRow("101 characters") << u"https://plimor.app/i/"_s + hundred + u'b' << QString();
        // What follows the code decides too: a semicolon makes the link no invite, while a closing
        // bracket, a space or the end of the text simply ends the code.
        QTest::newRow("then ;") << u"https://plimor.app/i/abc; see"_s << QString();
        QTest::newRow("then )") << u"(https://plimor.app/i/abc)"_s << u"abc"_s;
        QTest::newRow("then a space") << u"join https://plimor.app/i/abc now"_s << u"abc"_s;
        QTest::newRow("at the end") << u"join https://plimor.app/i/a_b-c"_s << u"a_b-c"_s;
        // The host begins with the right name but goes on, so matching only the start of the host
        // would wrongly accept it.
        QTest::newRow("another host") << u"https://plimor.app.example/i/abc"_s << QString();
        QTest::newRow("plain http") << u"http://plimor.app/i/abc"_s << QString();
    }
    void findsTheInviteLinkOfAMessage()
    {
        QFETCH(QString, content);
        QFETCH(QString, code);
        const std::optional<JsonMap> invite = messageInvite(Message(JsonMap{{u"content"_s, content}}));
        // An empty code in a row stands for "no invite expected".
        QCOMPARE(invite.has_value(), !code.isEmpty());
        if (invite) {
            QCOMPARE(string((*invite)[u"code"]), code);
            // The false flag is what makes a card look the code up instead of trusting the record,
            // as in the row "a code from a link" above.
            QVERIFY((*invite)[u"valid"].isFalse());
        }
    }

    // A message's own invite comes as a copy: the card never changes it.
    void aMessageInviteIsACopy()
    {
        // The text "hi" holds no link, so the invite found below can only be the one the message
        // carries.
        const JsonMap carried = fullPreview(u"trail"_s, _guildId);
        const Message message(JsonMap{{u"content"_s, u"hi"_s}, {u"invite"_s, carried}});
        const std::optional<JsonMap> invite = messageInvite(message);
        // Asks whether the two are the same object, not whether their contents are equal. Copying
        // a JsonMap variable shares its contents, so a change made through a shared one would
        // reach the message.
        QVERIFY(invite && !invite->isSameAs(carried));
        QCOMPARE(string((*invite)[u"code"]), u"trail"_s);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the output of moc has to be included here,
// after the class it describes.
PLIMOR_UI_TEST_MAIN(InviteCardTest)
#include "tst_invite_card.moc"
