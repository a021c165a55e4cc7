// The user's connection in a voice room of a wide window: the quality line,
// the live statistics behind "Your connection" and behind a participant's
// signal bars, in one program start.

#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QApplication>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class VoicePhoneJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
    }

    // In the room, "Your connection" opens the live panel; it reads again
    // on its cycle, and the signal bars on the user's own tile show the same
    // panel as their tip.
    void readsTheConnection()
    {
        QVERIFY(_journey.plugMicrophone());
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(_journey.click(u"Your connection"_s));
        QVERIFY(_journey.waitForText(u"Latency"_s));
        QVERIFY(_journey.shows(u"Packet loss"_s));
        // Whatever the engine measured, the panel names it or says it has
        // nothing: never an empty panel.
        QVERIFY(_journey.waitForText(u"Measured on this device."_s, 5000) ||
                _journey.shows(u"No statistics right now."_s));
        QTest::qWait(3500);
        _journey.picture(u"connection-popover"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Latency"_s));

        QVERIFY(_journey.hover(u"Your connection · Connection details"_s));
        QVERIFY(_journey.waitForText(u"Latency"_s));
        _journey.picture(u"connection-tip"_s);
        // Leaving the bars takes the panel away with its sampling.
        QVERIFY(_journey.hover(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Latency"_s));

        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(VoicePhoneJourneys)
#include "tst_journey_voice_phone.moc"
