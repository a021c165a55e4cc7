// A person's messages in a server's channel: opening it, sending, editing,
// replying, reacting, deleting and sending a picture, reacting from the
// right-click menu while another program has the focus, the entries to
// pages not here yet, reading a channel to its end, voting, a channel kept
// shut; a picture in a direct conversation and a conversation just begun;
// in one program start.

#include "support/journey/journey.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QScopeGuard>

#include <memory>
#include <utility>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class MessageJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // A channel for adults only, which the demo's adult has not verified
        // for, and a conversation with a friend that nobody wrote in yet.
        FakeRecords &records = _journey.service().records();
        const FakeSeededAccount &account = _journey.seed().account;
        records.addChannel(account.guildIds.first(), u"after-dark"_s).insert(u"age_restricted"_s, true);
        const QString gil = records.nextId();
        records.addUser(gil, u"gil"_s);
        records.addFriendship(account.userId, gil);
        records.addConversation({account.userId, gil});
        QVERIFY(_journey.signIn());
    }

    // Shown to its newest message in the window, the unread channel is read:
    // its mention leaves the server's button, and one's own message brings
    // no "New messages" line above it. First, while the mention the demo
    // brings is still unread.
    void readsAChannelToItsEnd()
    {
        QVERIFY(_journey.find(u"Ana's Corner · 1 mention"_s));
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.waitUntilGone(u"Ana's Corner · 1 mention"_s));
        QVERIFY(_journey.waitUntilGone(u"New messages"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Reading you all"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Reading you all"_s));
        QVERIFY(!_journey.shows(u"New messages"_s));
        _journey.picture(u"messages-read"_s);
    }

    void opensAServerAndAChannel()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"clips"_s));
        QVERIFY(_journey.find(u"Write a message"_s));
        _journey.picture(u"messages-channel"_s);
    }

    void sends()
    {
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"The new vise is bolted down"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"The new vise is bolted down"_s));
        _journey.picture(u"messages-sent"_s);
    }

    void edits()
    {
        QVERIFY(openMessageMenu(u"The new vise is bolted down"_s));
        QVERIFY(_journey.click(u"Edit"_s));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(u"The new vise is bolted to the bench"_s));
        QVERIFY(_journey.click(u"Confirm"_s));
        QVERIFY(_journey.waitForText(u"The new vise is bolted to the bench"_s));
        QVERIFY(_journey.waitUntilGone(u"The new vise is bolted down"_s));
        _journey.picture(u"messages-edited"_s);
    }

    void replies()
    {
        QVERIFY(_journey.hover(u"The new vise is bolted to the bench"_s));
        QVERIFY(_journey.click(u"Reply"_s));
        QVERIFY(_journey.type(u"Photos please"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Photos please"_s));
        // Above the reply, what it answers: the edited message, shown twice.
        QVERIFY(_journey.waitForText(u"The new vise is bolted to the bench"_s, Journey::defaultTimeoutMs, 2));
        _journey.picture(u"messages-replied"_s);
    }

    void reactsAndTakesTheReactionBack()
    {
        QVERIFY(openMessageMenu(u"Photos please"_s));
        QVERIFY(_journey.click(u"Add reaction"_s));
        QVERIFY(_journey.click(u"👍"_s));
        QVERIFY(_journey.find(u"👍  1"_s));
        _journey.picture(u"messages-reacted"_s);
        QVERIFY(_journey.click(u"👍  1"_s));
        QVERIFY(_journey.waitUntilGone(u"👍  1"_s));
    }

    void deletes()
    {
        QVERIFY(openMessageMenu(u"Photos please"_s));
        QVERIFY(_journey.click(u"Delete"_s));
        QVERIFY(_journey.click(u"Confirm"_s));
        QVERIFY(_journey.waitUntilGone(u"Photos please"_s));
        _journey.picture(u"messages-deleted"_s);
    }

    void sendsAPicture()
    {
        const QString picture = _journey.makePicture(u"bench.png"_s);
        QVERIFY(_journey.click(u"Attach"_s));
        // The own server offers polls too: a menu, whose first entry attaches.
        QVERIFY(_journey.click(u"Attach"_s));
        QVERIFY(_journey.pickFile(picture));
        QVERIFY(_journey.find(u"bench.png"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitUntilGone(u"bench.png"_s));
        _journey.picture(u"messages-picture"_s);
    }

    // With another program in front, a right-click still opens the row's own
    // menu: its picker opens in this window and a refused reaction toasts
    // here.
    void rightClickMenuActsWhileAnotherProgramHasTheFocus()
    {
        const QString message = u"The new vise is bolted to the bench"_s;
        QVERIFY(_journey.focusAnotherProgram());
        const auto back = qScopeGuard([this] { _journey.focusTheProgram(); });
        QVERIFY(_journey.rightClick(message));
        QVERIFY(_journey.click(u"Add reaction"_s));
        QVERIFY(_journey.click(u"More reactions"_s));
        // The picker, with more than the menu's quick reactions.
        QVERIFY(_journey.find(u"🦋"_s, &_journey.window()));
        _journey.picture(u"messages-picker-inactive"_s);
        QVERIFY(_journey.click(u"🦋"_s));
        QVERIFY(_journey.find(u"🦋  1"_s));

        refuseNextReaction();
        QVERIFY(_journey.rightClick(message));
        QVERIFY(_journey.click(u"Add reaction"_s));
        QVERIFY(_journey.click(u"👍"_s));
        QVERIFY(_journey.find(u"You don't have permission to do that."_s, &_journey.window()));
        _journey.picture(u"messages-refused-inactive"_s);
    }

    // The search boxes and the live tile lead to pages that are not here
    // yet: they say so, and what was being typed stays in the composer,
    // which keeps the keys.
    void entryToAPageNotHereYetSaysSoAndTypingGoesOn_data()
    {
        QTest::addColumn<QString>("entry");
        // The searches open their page now (the social journey follows them).
        QTest::newRow("live tile") << u"Go live"_s;
    }
    void entryToAPageNotHereYetSaysSoAndTypingGoesOn()
    {
        QFETCH(QString, entry);
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Half a"_s));
        QVERIFY(_journey.click(entry));
        QVERIFY(_journey.find(u"This isn't available yet."_s));
        _journey.picture(u"messages-not-here-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(_journey.type(u" thought"_s));
        QVERIFY(_journey.find(u"Half a thought"_s));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.press(Qt::Key_Backspace));
        QVERIFY(_journey.waitUntilGone(u"Half a thought"_s));
        QVERIFY(_journey.waitUntilGone(u"This isn't available yet."_s));
    }

    // A vote in the server's poll is still there after reading an older
    // message and coming back to the latest.
    void aVoteOutlastsAJumpToTheLatest()
    {
        // The notice of the picture's upload lies over the announcement
        // strip while it lasts.
        QVERIFY(_journey.waitUntilGone(u"Files you share here are kept for 30 days."_s));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.find(u"What shall we do on Saturday?"_s));
        QVERIFY(_journey.click(u"A walk by the river"_s));
        QVERIFY(_journey.waitForText(u"3 votes"_s));
        QVERIFY(_journey.click(u"The server meetup moves to … at 7 pm"_s));
        QVERIFY(_journey.scrollTo(u"Jump to latest"_s));
        QVERIFY(_journey.click(u"Jump to latest"_s));
        QVERIFY(_journey.waitUntilGone(u"Jump to latest"_s));
        QVERIFY(_journey.waitForText(u"3 votes"_s));
        _journey.picture(u"messages-voted"_s);
    }

    // A channel for adults tells the adult who has not verified why it
    // stays shut, and offers the verification.
    void anAdultsChannelSaysWhyItStaysShut()
    {
        QVERIFY(_journey.click(u"after-dark"_s));
        QVERIFY(_journey.waitForText(u"Verify your age to see this."_s));
        QVERIFY(_journey.find(u"Verify now"_s));
        _journey.picture(u"messages-age-restricted"_s);
    }

    void sendsAPictureInADirectMessage()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        // The conversation's row opens it; its picture and name open the card.
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.find(u"Search Bruno"_s));
        const QString picture = _journey.makePicture(u"cables.png"_s);
        QVERIFY(_journey.click(u"Attach"_s));
        // Polls are offered here too.
        QVERIFY(_journey.click(u"Attach"_s));
        QVERIFY(_journey.pickFile(picture));
        QVERIFY(_journey.find(u"cables.png"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitUntilGone(u"cables.png"_s));
        _journey.picture(u"messages-direct-picture"_s);
    }

    // A conversation nobody wrote in yet reads as its start.
    void aNewConversationReadsAsItsStart()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        // The conversation's row opens it; its picture and name open the card.
        QVERIFY(_journey.click(u"Gil"_s));
        QVERIFY(_journey.waitForText(u"This is the start of your conversation with Gil."_s));
        _journey.picture(u"messages-new-conversation"_s);
    }

private:
    // The service refuses the next reaction, as to someone who may not
    // react here, and takes the ones after it again.
    void refuseNextReaction()
    {
        const QString path = u"/channels/{id}/messages/{message}/reactions/{emoji}/@me"_s;
        FakeService &service = _journey.service();
        const FakeHandler react = service.routeHandler("PUT", path);
        auto refused = std::make_shared<bool>(false);
        service.route("PUT", path, [react, refused](const FakeRequest &request) {
            if (std::exchange(*refused, true))
                return react(request);
            return FakeReply::error(403, u"missing_permissions"_s, u"Missing permissions"_s);
        });
    }

    // Hovers the message and opens its menu from its tools.
    bool openMessageMenu(const QString &text) { return _journey.hover(text) && _journey.click(u"Message"_s); }

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(MessageJourneys)
#include "tst_messages.moc"
