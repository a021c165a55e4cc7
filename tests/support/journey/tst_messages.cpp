// A person's messages in a server's channel: opening it, sending, editing,
// replying, reacting, deleting, sending a picture and voting; and a picture
// in a direct conversation; in one program start.

#include "support/journey/journey.h"

#include <QKeySequence>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class MessageJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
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

    void sendsAPictureInADirectMessage()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.click(u"Message"_s));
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

private:
    // Hovers the message and opens its menu from its tools.
    bool openMessageMenu(const QString &text) { return _journey.hover(text) && _journey.click(u"Message"_s); }

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(MessageJourneys)
#include "tst_messages.moc"
