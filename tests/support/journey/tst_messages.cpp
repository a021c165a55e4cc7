// A person's messages in a server's channel: opening it, sending, editing,
// replying, reacting, deleting and sending a picture, reading a channel to
// its end, a channel kept shut and a conversation just begun, in one program
// start.

#include "support/journey/journey.h"

#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>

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
        QEXPECT_FAIL("",
                     "The reply shows no line of what it answers: the client sends \"reply_to\" as the answered "
                     "message's id, the service double keeps that id as it came, and MessageTile draws the preview "
                     "only from a \"reply_to\" object with \"author\" and \"content_preview\"",
                     Abort);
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
        QEXPECT_FAIL("",
                     "A picture picked in the file dialog never reaches the composer: the dialog closes and nothing "
                     "is pending, no row, name or preview (cause not found yet)",
                     Abort);
        QVERIFY(_journey.find(u"bench.png"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitUntilGone(u"bench.png"_s));
        _journey.picture(u"messages-picture"_s);
    }

    // Shown to its newest message in the window, the unread channel is read:
    // its mention leaves the server's button, and one's own message brings
    // no "New messages" line above it.
    void readsAChannelToItsEnd()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.waitUntilGone(u"Ana's Corner · 1 mentions"_s));
        QVERIFY(_journey.waitUntilGone(u"New messages"_s));
        // The file dialog of the picture before gives the focus back to the
        // window, but Qt does not take the window as active again, so keys
        // would reach no field.
        if (!QApplication::activeWindow())
            QApplication::setActiveWindow(&_journey.window());
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Reading you all"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Reading you all"_s));
        QVERIFY(!_journey.shows(u"New messages"_s));
        _journey.picture(u"messages-read"_s);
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

    // A conversation nobody wrote in yet reads as its start.
    void aNewConversationReadsAsItsStart()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        QVERIFY(_journey.click(u"Gil"_s));
        QVERIFY(_journey.click(u"Message"_s));
        QVERIFY(_journey.waitForText(u"This is the start of the channel."_s));
        _journey.picture(u"messages-new-conversation"_s);
    }

private:
    // Hovers the message and opens its menu from its tools.
    bool openMessageMenu(const QString &text) { return _journey.hover(text) && _journey.click(u"Message"_s); }

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(MessageJourneys)
#include "tst_messages.moc"
