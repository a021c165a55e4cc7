// Making and running servers: one joined by a typed code after a wrong one,
// one joined through the card under a friend's message, the create card
// closed with Escape, and one made from a template with a name and an icon;
// in one program start.

#include "support/demo_service/demo_invites.h"
#include "support/journey/journey.h"

#include <QApplication>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class ServerAdminJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void joinsByATypedCodeAfterAWrongOne()
    {
        QVERIFY(_journey.click(u"Create server"_s));
        QVERIFY(_journey.click(u"Join a server"_s));
        QVERIFY(_journey.waitForText(u"Invite code or link"_s));
        QVERIFY(_journey.click(u"Invite code or link"_s));
        // The click reaches the window after the pointer moved: the keys go
        // once the field holds them.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget(), Journey::scaled(5000));
        QVERIFY(_journey.type(u"no-such-code"_s));
        QVERIFY(_journey.click(u"Preview invite"_s));
        QVERIFY(_journey.waitForText(u"This invite does not exist. Check the code and try again."_s));
        _journey.picture(u"server-join-unknown"_s);
        QVERIFY(_journey.click(u"Invite code or link"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget(), Journey::scaled(5000));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(demoTypedInviteCode));
        QVERIFY(_journey.click(u"Preview invite"_s));
        QVERIFY(_journey.waitForText(u"Board Game Club"_s));
        _journey.picture(u"server-join-preview"_s);
        QVERIFY(_journey.click(u"Join"_s));
        QVERIFY(_journey.waitUntilGone(u"Preview invite"_s));
        QVERIFY(_journey.find(u"general"_s));
        QVERIFY(_journey.waitForText(u"Board Game Club"_s));
        _journey.picture(u"server-joined-by-code"_s);
    }

    void joinsThroughTheCardUnderAFriendsMessage()
    {
        QVERIFY(_journey.click(u"Direct messages"_s));
        // The conversation's row opens it; its picture and name open the card.
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.find(u"Search Bruno"_s));
        QVERIFY(_journey.waitForText(u"Night Owls"_s));
        // The old link's card says why it cannot be used.
        QVERIFY(_journey.waitForText(u"This invite has expired. Ask for a new one."_s));
        _journey.picture(u"server-invite-cards"_s);
        QVERIFY(_journey.click(u"Join"_s));
        QVERIFY(_journey.waitUntilGone(u"Search Bruno"_s));
        QVERIFY(_journey.find(u"Late talk"_s));
        _journey.picture(u"server-joined-by-card"_s);
    }

    void closesTheCreateCardWithEscape()
    {
        QVERIFY(_journey.click(u"Create server"_s));
        QVERIFY(_journey.waitForText(u"Create your server"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Create your server"_s));
    }

    // The name is typed after the icon's file dialog has closed: keys reach
    // the window again.
    void createsAServerFromATemplate()
    {
        const QString icon = _journey.makePicture(u"crew-icon.png"_s);
        QVERIFY(_journey.click(u"Create server"_s));
        QVERIFY(_journey.waitForText(u"Create your server"_s));
        _journey.picture(u"server-create-first-step"_s);
        QVERIFY(_journey.click(u"Music"_s));
        QVERIFY(_journey.waitForText(u"Customize your server"_s));
        QVERIFY(_journey.click(u"Choose icon"_s));
        QVERIFY(_journey.pickFile(icon));
        QVERIFY(_journey.waitForText(u"crew-icon.png"_s));
        QVERIFY(_journey.click(u"Server name"_s));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget(), Journey::scaled(5000));
        QVERIFY(_journey.type(u"Journey Crew"_s));

        _journey.picture(u"server-create-customising"_s);
        QVERIFY(_journey.click(u"Create"_s));

        QVERIFY(_journey.waitUntilGone(u"Customize your server"_s));
        QVERIFY(_journey.waitForText(u"Journey Crew"_s));
        QVERIFY(_journey.find(u"general"_s));
        _journey.picture(u"server-created"_s);
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(ServerAdminJourneys)
#include "tst_journey_server_admin.moc"
