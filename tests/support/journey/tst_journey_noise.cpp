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
#include <QMouseEvent>
#include <QPointer>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class NoiseJourneys : public QObject {
    Q_OBJECT

    QWidget *named(const QString &name)
    {
        QWidget *found = nullptr;
        spinUntil([&] {
            for (QWidget *each : QApplication::topLevelWidgets())
                if (auto *child = each->findChild<QWidget *>(name); child && child->isVisible())
                    found = child;
            return found != nullptr;
        });
        return found;
    }

    // A menu row rebuilt while the pointer travels to it is looked for once
    // more, as a person aims again at the row that took its place.
    bool clickNamed(const QString &name)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QWidget *control = named(name);
            if (!control)
                return false;
            if (_journey.click(control))
                return true;
        }
        return false;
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
        QWidget *arrow = named(u"footer-mic-arrow"_s);
        QVERIFY(arrow);
        QVERIFY(_journey.click(arrow));
        QVERIFY(clickNamed(u"voice-menu-profile"_s));
        QVERIFY(clickNamed(u"noise-mode-strong"_s));
        NoiseSuppression &noise = *_journey.state().services().noiseSuppression;
        QVERIFY(spinUntil([&] { return noise.mode() == NoiseMode::strong && !noise.busy(); }, 10000));
        await(noise.refreshStatus(true));
        QCOMPARE(noise.status().value(u"effectiveMode"_s).toString(), u"strong"_s);
        QVERIFY(named(u"footer-mic"_s)->findChild<QWidget *>(u"noise-on-badge"_s));
        // Escape closes the noise submenu, then the microphone menu.
        const auto menuShown = [] {
            for (QWidget *each : QApplication::allWidgets())
                if (each->objectName() == u"plimor-menu-host" && each->isVisible())
                    return true;
            return false;
        };
        // The pointer goes back to the menu's own row, where the keys go.
        QVERIFY(clickNamed(u"voice-menu-profile"_s));
        for (int level = 0; level < 3 && menuShown(); ++level) {
            QVERIFY(_journey.press(Qt::Key_Escape));
            QTest::qWait(300);
        }
        QVERIFY(spinUntil([&] { return !menuShown(); }, 3000));
    }

    // In "Lounge", the audio options' volume dragged to half reaches the
    // voice settings; Escape closes them.
    void setsTheCallVolumeFromTheAudioOptions()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(clickNamed(u"call-audio-options"_s));
        auto *slider = qobject_cast<PMenuSlider *>(named(u"call-output-volume"_s));
        QVERIFY(slider);
        QWidget *track = slider->track();
        const auto send = [track](QEvent::Type type, int x, Qt::MouseButtons buttons) {
            const QPointF local(x, track->height() / 2.0);
            QMouseEvent event(type, local, track->mapToGlobal(local), Qt::LeftButton, buttons, {});
            QApplication::sendEvent(track, &event);
        };
        const int right = track->width() - 1;
        send(QEvent::MouseButtonPress, right, Qt::LeftButton);
        send(QEvent::MouseMove, right * 3 / 4, Qt::LeftButton);
        send(QEvent::MouseMove, right / 2, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, right / 2, Qt::NoButton);
        QVERIFY(spinUntil(
            [&] { return object(_journey.state().settings().settings()[u"voice"])[u"app_volume"] == Json(0.5); }));
        QVERIFY(_journey.press(Qt::Key_Escape));
        const QPointer<PMenuSlider> shown(slider);
        QVERIFY(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 3000));
        QVERIFY(_journey.click(u"Leave call"_s));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(NoiseJourneys)
#include "tst_journey_noise.moc"
