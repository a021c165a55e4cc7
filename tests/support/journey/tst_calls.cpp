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

    // The call rings out from the conversation's header; the conversation
    // stays open with the call's bar over it, whose hang-up ends the call.
    void startsAndEndsACall_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize();
        QTest::newRow("narrow") << QSize(820, 700);
    }
    void startsAndEndsACall()
    {
        QFETCH(QSize, size);
        const QSize wide = _journey.size();
        if (size.isValid())
            QVERIFY(_journey.resize(size));
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(_journey.click(u"Start call"_s));
        QVERIFY(_journey.find(u"Leave call"_s));
        QVERIFY(_journey.find(u"Mute"_s));
        QVERIFY(_journey.find(u"Deafen"_s));
        // Bruno does not answer: the call rings on.
        QVERIFY(_journey.waitForText(u"Calling…"_s));
        QVERIFY(_journey.waitForText(u"Bruno · Voice call"_s));
        QVERIFY(_journey.shows(u"Are you at the shop today?"_s));
        QVERIFY(!_journey.shows(u"CallPage"_s));
        _journey.picture(u"calls-ringing-"_s + row);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
        QVERIFY(_journey.shows(u"Are you at the shop today?"_s));
        _journey.picture(u"calls-ended-"_s + row);
        if (size.isValid())
            QVERIFY(_journey.resize(wide));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(CallJourneys)
#include "tst_calls.moc"
