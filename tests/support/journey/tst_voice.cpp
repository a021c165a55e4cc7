// A voice channel joined and left, with a microphone and without one, in
// one program start.

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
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

    // In the phone layout the footer's name opens the status menu in a
    // sheet; "Idle" there sets the status, and the footer says so.
    void setsTheStatusFromThePhoneFooter()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        // The footer stands under the list of servers and channels.
        QVERIFY(_journey.click(u"Servers"_s));
        QVERIFY(_journey.click(u"Change status"_s));
        QVERIFY(_journey.find(u"Do not disturb"_s));
        QVERIFY(_journey.click(u"Idle"_s));
        // The sheet goes, and the footer's second line shows the status.
        QVERIFY(_journey.waitUntilGone(u"Online"_s));
        QVERIFY(_journey.waitForText(u"Idle"_s));
        QCOMPARE(_journey.state().settings().settings()[u"status"].toText(), u"idle"_s);
        // Past the sheet's slide.
        QTest::qWait(300);
        _journey.picture(u"phone-status-idle"_s);
        QVERIFY(_journey.resize(wide));
    }

    // What a person reads in the dark theme stands out on every page of the
    // road, the stock parts' text included.
    void thePagesReadInTheDarkTheme_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("home") << u"Direct messages"_s;
        QTest::newRow("friends") << u"Friends"_s;
        QTest::newRow("voice page") << u"Lounge"_s;
    }
    void thePagesReadInTheDarkTheme()
    {
        QFETCH(QString, place);
        if (place == u"Lounge")
            QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(place));
        // The page's loads settle before it is read.
        QTest::qWait(500);
        const QStringList faults = _journey.unreadable();
        _journey.picture(u"reads-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(VoiceJourneys)
#include "tst_voice.moc"
