// A voice channel joined and left, with a microphone and without one, in
// one program start.

#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

using namespace plimor::test;
using namespace Qt::StringLiterals;

class VoiceJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // The demo's rooms run on the service's relay, which these journeys
        // do not start; a room of peers needs none.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
    }

    void joinsAndLeaves_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::newRow("with a microphone") << true;
        QTest::newRow("without a microphone") << false;
    }
    void joinsAndLeaves()
    {
        QFETCH(bool, microphone);
        QVERIFY(microphone ? _journey.plugMicrophone() : _journey.unplugMicrophone());
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        // Without a microphone the room is joined muted, and the page says
        // why.
        _journey.picture(microphone ? u"voice-joined"_s : u"voice-joined-without-microphone"_s);
        // The footer's microphone offers to unmute only while muted.
        QCOMPARE(_journey.shows(u"Unmute"_s), !microphone);
        QCOMPARE(_journey.shows(u"Your microphone is unavailable"_s), !microphone);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(VoiceJourneys)
#include "tst_voice.moc"
