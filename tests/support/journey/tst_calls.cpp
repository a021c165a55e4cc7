// A direct conversation and a call from it, in one program start.

#include "support/journey/journey.h"

using namespace plimor::test;
using namespace Qt::StringLiterals;

class CallJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // From the conversation list, the friend's conversation with its history.
    void opensADirectMessage()
    {
        // The friend's card, from the friends list, offers the conversation.
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.click(u"Message"_s));
        QVERIFY(_journey.find(u"Search Bruno"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Are you at the shop today?"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Are you at the shop today?"_s));
        _journey.picture(u"calls-direct-message"_s);
    }

    // The call rings out from the conversation's header and ends from the
    // call's own controls.
    void startsAndEndsACall()
    {
        QVERIFY(_journey.click(u"Start call"_s));
        QVERIFY(_journey.find(u"CallPage"_s));
        QEXPECT_FAIL("",
                     "Start call opens an empty page: MainShell shows the ShellSlot stand-in \"CallPage\" for the "
                     "call, with nothing to end it by",
                     Abort);
        QVERIFY(_journey.find(u"Leave call"_s));
        _journey.picture(u"calls-ringing"_s);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
        _journey.picture(u"calls-ended"_s);
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(CallJourneys)
#include "tst_calls.moc"
