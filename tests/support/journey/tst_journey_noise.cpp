// Noise suppression chosen from the footer's microphone menu, and the call
// volume set from a voice room's audio options, in one program start.

#include "core/json/readers.h"
#include "services/noise_suppression.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"
#include "ui/kit/menus/p_menu_panel.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class NoiseJourneys : public QObject {
    Q_OBJECT

    QWidget *shownNow(const QString &key) { return _journey.shownNow(key); }

    bool menuShown() { return shownNow(u"plimor-menu-host"_s) != nullptr; }

    bool settingsShown() { return shownNow(u"SettingsPage"_s) != nullptr; }

    bool openVoiceSettings()
    {
        if (!_journey.clickKey(u"footer-settings"_s))
            return false;
        if (!QTest::qWaitFor([&] { return settingsShown(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        return _journey.clickKey(u"settings-section-voice"_s) && _journey.shownByKey(u"noise-voice-preview"_s);
    }

    bool closeSettings()
    {
        return _journey.escapeUntil([&] { return !settingsShown(); });
    }

    QString previewStatus()
    {
        QWidget *line = shownNow(u"noise-preview-status"_s);
        return line ? line->property("textKey").toString() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
    }

    // The footer's microphone menu, its noise row and "strong": the badge
    // stands on the footer's microphone and the program applies "strong".
    void choosesStrongSuppressionFromTheFooter()
    {
        QVERIFY(_journey.plugMicrophone());
        QVERIFY(_journey.clickKey(u"footer-mic-arrow"_s));
        QVERIFY(_journey.clickKey(u"voice-menu-profile"_s));
        QVERIFY(_journey.clickKey(u"noise-mode-strong"_s));
        NoiseSuppression &noise = *_journey.state().services().noiseSuppression;
        QVERIFY(QTest::qWaitFor([&] { return noise.mode() == NoiseMode::strong && !noise.busy(); },
                                Journey::scaled(10000)));
        await(noise.refreshStatus(true));
        QCOMPARE(noise.status().value(u"effectiveMode"_s).toString(), u"strong"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *microphone = shownNow(u"footer-mic"_s);
                return microphone && microphone->findChild<QWidget *>(u"noise-on-badge"_s);
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        // The pointer goes back to the menu's own row, where the keys go;
        // Escape closes the noise submenu, then the microphone menu.
        QVERIFY(_journey.clickKey(u"voice-menu-profile"_s));
        for (int level = 0; level < 3 && menuShown(); ++level) {
            QVERIFY(_journey.press(Qt::Key_Escape));
            QTest::qWait(300);
        }
        QVERIFY(QTest::qWaitFor([&] { return !menuShown(); }, Journey::scaled(3000)));
    }

    // The voice settings offer the modes; three seconds of the journey's
    // microphone are recorded and heard after the engine.
    void recordsAndPlaysThePreview()
    {
        QVERIFY(openVoiceSettings());
        for (const QString &mode : {u"off"_s, u"standard"_s, u"strong"_s}) {
            QWidget *row = _journey.shownByKey(u"noise-mode-"_s + mode);
            QVERIFY2(row && row->isEnabled(), qPrintable(mode));
        }
        QCOMPARE(previewStatus(), u"noisePreviewHint"_s);
        // The recording ends by itself after three seconds and is processed.
        QVERIFY(_journey.clickKey(u"noise-preview-record"_s));
        QVERIFY2(recordingProcessed(), qPrintable(previewStatus()));
        QCOMPARE(previewStatus(), u"noisePreviewHint"_s);
        QVERIFY(_journey.clickKey(u"noise-preview-after"_s));
        QVERIFY(QTest::qWaitFor([&] { return _journey.soundsPlaying().value_or(0) > 0; }, Journey::scaled(5000)));
    }

    // Another program in front while the preview records (the person
    // looking at their microphone's mixer): the recording goes on to its
    // end and is processed, since the window stays in sight.
    void aRecordingSurvivesAnotherProgramInFront()
    {
        QVERIFY(_journey.clickKey(u"noise-preview-stop"_s));
        QVERIFY(QTest::qWaitFor([&] { return !shownNow(u"noise-preview-stop"_s); }, Journey::scaled(3000)));
        QVERIFY(_journey.clickKey(u"noise-preview-record"_s));
        QVERIFY(_journey.focusAnotherProgram());
        QVERIFY2(recordingProcessed(), qPrintable(previewStatus()));
        QVERIFY(_journey.focusTheProgram());
    }

    // Joining "Lounge" discards what the preview held: it asks to leave
    // the call first and offers nothing to play.
    void joiningARoomDiscardsThePreview()
    {
        QVERIFY(closeSettings());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(openVoiceSettings());
        QTRY_COMPARE_WITH_TIMEOUT(previewStatus(), u"noisePreviewCall"_s, Journey::scaled(Journey::defaultTimeoutMs));
        QWidget *after = _journey.shownByKey(u"noise-preview-after"_s);
        QVERIFY(after);
        QVERIFY(!after->isEnabled());
        QVERIFY(!shownNow(u"noise-preview-stop"_s));
        QVERIFY(!_journey.shownByKey(u"noise-preview-record"_s)->isEnabled());
        QVERIFY(closeSettings());
    }

    // On the voice page, the audio options' volume dragged to half reaches
    // the voice settings; Escape closes them.
    void setsTheCallVolumeFromTheAudioOptions()
    {
        QVERIFY(_journey.clickKey(u"call-audio-options"_s));
        // The options may build their slider again while they open (the
        // room's state arrives meanwhile): the one aimed at is the one shown
        // with its track laid out.
        QPointer<QWidget> track;
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto *slider = qobject_cast<PMenuSlider *>(_journey.shownByKey(u"call-output-volume"_s, 0));
                track = slider ? slider->track() : nullptr;
                return track && track->isVisible() && track->width() > 0;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        // The pointer presses the thumb at the right end and drags it to the
        // middle through the window system; the options build their slider
        // again once it is let go.
        QWindow *window = track->window()->windowHandle();
        const auto at = [&](int x) { return track->mapTo(track->window(), QPoint(x, track->height() / 2)); };
        const int right = track->width() - 1;
        QTest::mouseMove(window, at(right));
        QTest::mousePress(window, Qt::LeftButton, {}, at(right));
        QTest::mouseMove(window, at(track->width() * 3 / 4));
        QTest::mouseMove(window, at(track->width() / 2));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at(track->width() / 2));
        QVERIFY(QTest::qWaitFor(
            [&] { return object(_journey.state().settings().settings()[u"voice"])[u"app_volume"] == Json(0.5); },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(QTest::qWaitFor([&] { return !shownNow(u"call-audio-options-menu"_s); }, Journey::scaled(3000)));
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }

private:
    // The recording, ended by itself, has been processed: its playback
    // can be pressed.
    bool recordingProcessed()
    {
        (void)QTest::qWaitFor(
            [&] {
                QWidget *after = shownNow(u"noise-preview-after"_s);
                return (after && after->isEnabled()) || previewStatus() == u"noisePreviewUnavailable";
            },
            Journey::scaled(15000));
        QWidget *after = shownNow(u"noise-preview-after"_s);
        return after && after->isEnabled();
    }

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(NoiseJourneys)
#include "tst_journey_noise.moc"
