// A voice channel joined and left, with a microphone and without one, in
// one program start.

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "support/demo_service/demo_people.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QApplication>
#include <QImage>
#include <QSet>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class VoiceJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // The demo's rooms run on the service's relay; the journeys that do
        // not need Bruno's video join a room of peers, which needs none, and
        // the screen-share journey starts the relay itself.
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

    // Bruno shares his screen in Lounge: the user watches it, focuses it,
    // opens it full-window and comes back with Escape twice, sets Bruno's
    // volume from the menu and stops watching. Then he refuses to be
    // watched, and the user's try ends in a toast.
    void watchesAScreenShare()
    {
        _people = std::make_unique<DemoPeople>(_journey.service(), _journey.seed().account);
        QString error;
        QVERIFY2(_people->startMedia(QStringLiteral(PLIMOR_SFU_PROBE), &error), qPrintable(error));
        fakeVoiceRooms(_journey.service()).mode = u"sfu"_s;
        const QString brunoId = _journey.seed().account.friendId;
        const QString bruno = _journey.service().records().user(brunoId)[u"display_name"].toText();
        const QString screen = bruno + u" · Screen"_s;
        const QString camera = bruno + u" · Camera"_s;

        QVERIFY(_journey.plugMicrophone());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"Lounge"_s));
        // With someone live, the preview offers to join or to watch.
        QVERIFY(_journey.click(u"Join call"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 40000));
        QVERIFY(_journey.click(u"Watch"_s, _journey.find(screen, nullptr, 30000)));
        QVERIFY(_journey.find(u"Stop watching"_s, nullptr, 20000));
        QVERIFY2(showsMovingPicture(screen), "no moving picture where the screen is");
        _journey.picture(u"voice-watching"_s);

        QVERIFY(_journey.click(screen));
        QVERIFY(_journey.click(u"Full screen"_s));
        QVERIFY(_journey.find(u"Exit full screen"_s));
        _journey.picture(u"voice-full-window"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.shows(u"Exit full screen"_s), Journey::scaled(5000));
        QVERIFY(_journey.find(u"Back to grid"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.shows(u"Back to grid"_s), Journey::scaled(5000));

        QVERIFY(_journey.click(u"More"_s, _journey.find(camera)));
        // A click on the volume slider gives it the keyboard; Home takes it
        // to 0 % and five steps to the right make 50 %.
        QVERIFY(_journey.waitForText(u"100%"_s));
        QWidget *slider = nullptr;
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->isVisible() && widget->accessibleName() == u"Volume"_s &&
                widget->focusPolicy() == Qt::StrongFocus)
                slider = widget;
        QVERIFY(slider && _journey.click(slider));
        QVERIFY(_journey.press(Qt::Key_Home));
        for (int step = 0; step < 5; ++step)
            QVERIFY(_journey.press(Qt::Key_Right));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.state().voice().participantVolume(brunoId), 0.5, Journey::scaled(5000));
        QVERIFY(_journey.waitForText(u"50%"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"50%"_s));

        // Failure: while the user watches, Bruno withholds his screen; asked
        // for again, it cannot be received.
        QVERIFY(_people->sfu().allowSubscription(brunoId, false));
        QVERIFY(_journey.click(u"Stop watching"_s));
        QVERIFY(_journey.click(u"Watch"_s, _journey.find(screen)));
        QVERIFY(_journey.waitForText(u"Something went wrong. Try again."_s, 20000));
        _journey.picture(u"voice-watch-refused"_s);
        QVERIFY(_people->sfu().allowSubscription(brunoId, true));
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    // Two looks at the control, half a second apart, show a picture (many
    // colours) that moved.
    bool showsMovingPicture(const QString &name)
    {
        QWidget *shown = _journey.find(name);
        if (!shown)
            return false;
        const auto colours = [](const QImage &image) {
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 4)
                for (int x = 0; x < image.width(); x += 4)
                    seen.insert(image.pixel(x, y));
            return seen.size();
        };
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QImage first = shown->grab().toImage();
            QTest::qWait(500);
            const QImage second = shown->grab().toImage();
            if (colours(first) > 16 && first != second)
                return true;
        }
        return false;
    }

    Journey _journey;
    std::unique_ptr<DemoPeople> _people;
};

PLIMOR_JOURNEY_MAIN(VoiceJourneys)
#include "tst_voice.moc"
