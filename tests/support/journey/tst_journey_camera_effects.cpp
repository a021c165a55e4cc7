// Camera effects with the still test camera that scripts/run gives a machine
// without a camera: the voice page's camera button opens the preview with
// the portrait in it, blur softens what lies behind the person, confirming
// turns the room's camera on with that blur, and on a phone-width window the
// preview is a sheet with the effect tiles, the flip button and the box that
// skips the preview next time.

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QApplication>

#include <cmath>

namespace camera_effects_journeys {

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

QWidget *shownNamed(const QString &objectName)
{
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

// What a person sees of the still camera's portrait: the detail (the mean
// step between neighbouring pixels' brightness) at the picture's sides,
// behind the person, where the shuttle and the flag are, against the detail
// of the person's face and suit in its middle.
struct Detail {
    double behind = 0;
    double middle = 0;
    double ratio() const { return middle > 0 ? behind / middle : 0; }
};

std::optional<Detail> detailOf(const QImage &shown)
{
    const QImage image = shown.convertToFormat(QImage::Format_Grayscale8);
    const int width = image.width();
    const int height = image.height();
    if (width < 64 || height < 64)
        return std::nullopt;
    const auto steps = [&image](QRect area) {
        double sum = 0;
        qint64 count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = area.left(); x < area.right(); ++x) {
                sum += std::abs(int(line[x + 1]) - int(line[x]));
                ++count;
            }
        }
        return count ? sum / double(count) : 0.0;
    };
    // Kept clear of the person's outline, where a mask blends.
    const QRect left(width * 2 / 100, height * 10 / 100, width * 16 / 100, height * 45 / 100);
    const QRect right(width * 84 / 100, height * 10 / 100, width * 14 / 100, height * 45 / 100);
    const QRect middle(width * 38 / 100, height * 20 / 100, width * 24 / 100, height * 60 / 100);
    Detail detail;
    detail.behind = (steps(left) + steps(right)) / 2;
    detail.middle = steps(middle);
    // A picture at all: a frame not yet drawn is one colour.
    if (detail.middle < 0.5)
        return std::nullopt;
    return detail;
}

// The camera button named `objectName`, clicked once it stands still: the
// controls are laid out again as the room's camera turns.
bool clickCamera(Journey &journey, const QString &objectName)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        QWidget *camera = nullptr;
        if (!QTest::qWaitFor([&] { return (camera = shownNamed(objectName)) != nullptr; }, Journey::scaled(10000)))
            return false;
        if (journey.click(camera))
            return true;
        QTest::qWait(500);
    }
    return false;
}

std::optional<Detail> detailShownBy(QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return std::nullopt;
    return detailOf(widget->grab().toImage());
}

class CameraEffectsJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        _journey.stillCamera = true;
        PLIMOR_JOURNEY_START(_journey);
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
    }

    // The voice page's camera button opens the dialog with the portrait in
    // it and the effects the plugin offers.
    void thePreviewShowsTheStillCamera()
    {
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(clickCamera(_journey, u"voice-control-camera"_s));
        QVERIFY(_journey.waitForText(u"Camera preview"_s));
        QVERIFY(_journey.waitForText(u"This is how others will see you."_s, 30000));
        QVERIFY(!_journey.shows(u"Your camera couldn't be opened."_s));
        // The picture comes once the plugin's first frames are drawn.
        QVERIFY(QTest::qWaitFor([&] { return detailShownBy(shownNamed(u"camera-preview-frame"_s)).has_value(); },
                                Journey::scaled(20000)));
        // The models load on the plugin's worker at this first use: blur
        // shows once the mask was made.
        QVERIFY(_journey.find(u"Blur"_s, nullptr, 30000));
        QVERIFY(_journey.find(u"Keep me in frame"_s));
        QWidget *confirm = _journey.find(u"Turn on camera"_s);
        QVERIFY(confirm);
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), Journey::scaled(5000));
        _journey.picture(u"camera-preview-still"_s);
        QVERIFY(!_journey.state().voice().cameraOn());
    }

    // Blur reaches the plugin's processor on the preview track: the flag and
    // the shuttle behind the person lose their detail, the person keeps it.
    void blurSoftensTheBackground()
    {
        QWidget *frame = shownNamed(u"camera-preview-frame"_s);
        const std::optional<Detail> sharp = detailShownBy(frame);
        QVERIFY(sharp);
        _sharpRatio = sharp->ratio();
        QVERIFY2(sharp->behind > 2, qPrintable(u"behind %1"_s.arg(sharp->behind)));
        QVERIFY(_journey.click(u"Blur"_s));
        std::optional<Detail> blurred;
        const bool softened = QTest::qWaitFor(
            [&] {
                blurred = detailShownBy(shownNamed(u"camera-preview-frame"_s));
                // Until the first mask comes the whole picture may be soft;
                // then the person in front is sharp again.
                return blurred && blurred->behind < sharp->behind * 0.6 && blurred->middle > sharp->middle * 0.8;
            },
            Journey::scaled(20000));
        QVERIFY2(softened, qPrintable(u"behind %1 then %2, middle %3 then %4"_s.arg(sharp->behind)
                                          .arg(blurred ? blurred->behind : -1)
                                          .arg(sharp->middle)
                                          .arg(blurred ? blurred->middle : -1)));
        // The plugin answered: nothing failed and confirming is open again.
        QVERIFY(!_journey.shows(u"Couldn't apply that effect. Try another one."_s));
        QWidget *confirm = _journey.find(u"Turn on camera"_s);
        QVERIFY(confirm);
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), Journey::scaled(5000));
        _journey.picture(u"camera-preview-blur"_s);
    }

    // Confirming closes the preview and its track, and the room's camera is
    // on with the blur: the user's own tile shows the softened background.
    void confirmingPublishesTheBlurredCamera()
    {
        QVERIFY(_journey.click(u"Turn on camera"_s));
        QVERIFY(_journey.waitUntilGone(u"Camera preview"_s, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!shownNamed(u"camera-preview-frame"_s), Journey::scaled(5000));
        // The one camera picture left on the page is the room's own tile.
        QWidget *tile = nullptr;
        std::optional<Detail> shown;
        const bool blurred = QTest::qWaitFor(
            [&] {
                for (QWidget *widget : QApplication::allWidgets())
                    if (widget->isVisible() && widget->inherits("plimor::CallVideoFrame") &&
                        (shown = detailShownBy(widget)) && shown->ratio() < _sharpRatio * 0.6) {
                        tile = widget;
                        return true;
                    }
                return false;
            },
            Journey::scaled(20000));
        QVERIFY2(blurred, qPrintable(u"sharp ratio %1, shown %2"_s.arg(_sharpRatio).arg(shown ? shown->ratio() : -1)));
        QVERIFY(tile);
        _journey.picture(u"camera-on-blurred"_s);
        // Off again, without a preview.
        QVERIFY(clickCamera(_journey, u"voice-control-camera"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QVERIFY(!_journey.shows(u"Camera preview"_s));
    }

    // At 800 px the preview is a sheet: the tiles, the flip button, and the
    // box that skips the preview next time, saved once the camera goes on.
    void thePhoneSheet()
    {
        QVERIFY(_journey.resize(QSize(800, 900)));
        QVERIFY(clickCamera(_journey, u"mobile-call-camera"_s));
        QVERIFY(_journey.waitForText(u"Camera preview"_s));
        QVERIFY(
            QTest::qWaitFor([] { return shownNamed(u"mobile-camera-preview"_s) != nullptr; }, Journey::scaled(10000)));
        QVERIFY(QTest::qWaitFor([&] { return detailShownBy(shownNamed(u"camera-preview-frame"_s)).has_value(); },
                                Journey::scaled(20000)));
        for (const QString &tile : {u"None"_s, u"Light blur"_s, u"Strong blur"_s})
            QVERIFY2(_journey.find(tile, nullptr, 20000), qPrintable(tile));
        // A built-in background is decoded and applied like any other tile.
        QVERIFY(_journey.click(u"Aurora"_s));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.find(u"Turn on camera"_s) && _journey.find(u"Turn on camera"_s)->isEnabled(),
                                 Journey::scaled(20000));
        QVERIFY(!_journey.shows(u"Couldn't apply that effect. Try another one."_s));
        // A tile applies its effect to the sheet's preview, as a chip does
        // in the dialog; the flip waits for it.
        QVERIFY(_journey.click(u"Strong blur"_s));
        QWidget *flip = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (flip = shownNamed(u"camera-preview-flip"_s)) != nullptr && flip->isEnabled(); },
            Journey::scaled(20000)));
        QVERIFY(_journey.click(flip));
        QWidget *confirm = _journey.find(u"Turn on camera"_s);
        QVERIFY(confirm);
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), Journey::scaled(20000));
        QVERIFY(!_journey.shows(u"Couldn't apply that effect. Try another one."_s));
        QVERIFY(_journey.click(u"Don't show the preview next time"_s));
        _journey.picture(u"camera-preview-sheet"_s);
        // Checked but not yet confirmed: nothing is saved.
        QVERIFY(!_journey.state().settings().settings()[u"camera_skip_preview"].isTrue());
        QVERIFY(_journey.click(u"Turn on camera"_s));
        QVERIFY(_journey.waitUntilGone(u"Camera preview"_s, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.state().settings().settings()[u"camera_skip_preview"].isTrue(),
                                 Journey::scaled(5000));

        // Off, and on again: this time straight away.
        QVERIFY(clickCamera(_journey, u"mobile-call-camera"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QVERIFY(clickCamera(_journey, u"mobile-call-camera"_s));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QVERIFY(!_journey.shows(u"Camera preview"_s));
        QVERIFY(clickCamera(_journey, u"mobile-call-camera"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.state().voice().cameraOn(), Journey::scaled(20000));
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    Journey _journey;
    double _sharpRatio = 0;
};

} // namespace camera_effects_journeys

PLIMOR_JOURNEY_MAIN(camera_effects_journeys::CameraEffectsJourneys)
#include "tst_journey_camera_effects.moc"
