// The camera preview from the voice page: on a machine without a camera the
// preview says so and only dismissing it is possible, and the room's camera
// stays off.

#include "state/plimor_state.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QApplication>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Joins a voice room, opens the camera preview and leaves again, checking both what the window
// shows and the voice state behind it. The start-up slot signs in and selects the community, and
// the test slot continues from there. Most controls are found by their text; the camera button is
// looked up by object name.
QWidget *shownNamed(const QString &objectName)
{
    // Covers all windows of the application; a hidden widget with the same name is passed over.
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class CameraJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // Set before signing in, so the mode is in place when the room is joined.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
    }

    void withoutACameraThePreviewOnlyCloses()
    {
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QWidget *camera = nullptr;
        // The lambda keeps the widget it finds, so the poll that ends the wait also fills the
        // pointer clicked next.
        QVERIFY(QTest::qWaitFor([&] { return (camera = shownNamed(u"voice-control-camera"_s)) != nullptr; },
                                Journey::scaled(10000)));
        QVERIFY(_journey.click(camera));
        QVERIFY(_journey.waitForText(u"Camera preview"_s));
        QVERIFY(_journey.waitForText(u"Your camera couldn't be opened."_s, 20000));
        QWidget *confirm = _journey.find(u"Turn on camera"_s);
        QVERIFY(confirm);
        QVERIFY(!confirm->isEnabled());
        _journey.picture(u"camera-preview-unavailable"_s);
        QVERIFY(_journey.click(u"Cancel"_s));
        QVERIFY(_journey.waitUntilGone(u"Camera preview"_s));
        // A closed preview alone would not prove this, so the state is asked directly.
        QVERIFY(!_journey.state().voice().cameraOn());
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(CameraJourneys)
#include "tst_journey_camera.moc"
