/*
 * Tests the menu that picks a microphone or speakers and sets sensitivity or volume. Each menu
 * test opens a VoiceMenu in a menu host, where level 0 is the menu itself and level 1 a submenu,
 * and then acts on its rows or its slider. The outcome is read in up to three places: the menu,
 * the voice map in the settings state, and the PATCH requests seen by the fake service. A choice
 * shows in the menu before the service has answered, so tests of writes spin until the update has
 * settled, and failure tests queue their reply before acting.
 */
#include "core/json/readers.h"
#include "services/adaptive_voice.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/people/voice_menu.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The list holds a default entry for input but none for output. The output submenu is still
// expected to start with device-default, so that row cannot depend on the machine's list.
const QList<MediaDevice> voiceMenuMachine{{u"default"_s, u"System default"_s, u"audioinput"_s},
                                          {u"mic-1"_s, u"Desk microphone"_s, u"audioinput"_s},
                                          {u"mic-2"_s, u"Headset microphone"_s, u"audioinput"_s},
                                          {u"spk-1"_s, u"Speakers"_s, u"audiooutput"_s},
                                          {u"cam-1"_s, u"Camera"_s, u"videoinput"_s}};

// findChildren searches the whole tree under the panel and keeps the order of children, so the
// tests can compare the order of rows as well as their names.
QStringList rowNames(QWidget *panel)
{
    QStringList names;
    for (PMenuItem *row : panel->findChildren<PMenuItem *>())
        names.append(row->objectName());
    return names;
}

// checked is optional; a row that has no check state counts as unchecked.
QStringList checkedRows(QWidget *panel)
{
    QStringList names;
    for (PMenuItem *row : panel->findChildren<PMenuItem *>())
        if (row->options().checked.value_or(false))
            names.append(row->objectName());
    return names;
}

} // namespace

class VoiceMenuTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    SettingsState &settings() { return _fixture.state->settings(); }
    // Replaces the whole voice map, so keys missing from the argument are gone afterwards. It goes
    // straight to the state and sends no PATCH, which keeps settingsWrites() at the writes made by
    // the menu. changed() then tells the listeners, including a menu that is already open.
    void storeVoice(JsonMap voice)
    {
        JsonMap next = settings().settings().copy();
        next.insert(u"voice"_s, voice);
        settings().setSettings(next);
        _fixture.state->changed();
    }
    JsonMap storedVoice() { return object(settings().settings()[u"voice"]); }
    // Null when no menu is open, so code that goes on to use the host needs an open menu first.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }
    // Opens the menu in the window as the footer would and waits for its
    // devices.
    VoiceMenu *open(bool input)
    {
        // The anchor is in global coordinates. It sits near the bottom of the 600 pixel window:
        // 560 + 32 = 592.
        const QRectF anchor(_window->mapToGlobal(QPointF(40, 560)), QSizeF(32, 32));
        openAnchoredMenu(*_context, _window, anchor,
                         [this, input]() -> QWidget * { return new VoiceMenu(*_context, input); });
        if (!host())
            return nullptr;
        auto *menu = qobject_cast<VoiceMenu *>(host()->levelContent(0));
        // Lets the device read finish, so devices() is filled when the caller gets the menu,
        // unless a test holds the read back with a gate.
        QCoreApplication::processEvents();
        return menu;
    }
    // Returns null unless the submenu is open as exactly the second level, so callers check the
    // result first.
    QWidget *openDevices(VoiceMenu *menu)
    {
        host()->openSubmenu(0, menu->deviceRow(), true);
        return host()->levelCount() == 2 ? host()->levelContent(1) : nullptr;
    }
    int settingsWrites() { return _fixture.service->count("PATCH", u"/users/@me/settings"_s); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        // Set before a menu opens, because the menu reads the devices when it opens.
        _fixture.voice->mediaDevices = voiceMenuMachine;
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1000, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        delete _window;
        // Closed menus may be waiting in deleteLater, which processEvents alone does not carry out
        // here. They are destroyed now, while the context they were built with still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _context.reset();
        _fixture.stop();
    }

    void deviceLabels_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("label");
        QTest::newRow("the default") << u"default"_s << u"defaultDevice"_s;
        QTest::newRow("nothing chosen") << QString() << u"defaultDevice"_s;
        QTest::newRow("a connected device") << u"mic-2"_s << u"Headset microphone"_s;
        // The lookup goes by id alone and ignores the kind of device, so a speaker's id finds its
        // label even among microphones.
        QTest::newRow("a device of another kind") << u"spk-1"_s << u"Speakers"_s;
        QTest::newRow("unplugged") << u"mic-9"_s << u"defaultDevice"_s;
        // The id is found, but its label is empty, so the default's text stands in.
        QTest::newRow("without a label") << u"mic-3"_s << u"defaultDevice"_s;
        QTest::newRow("the first of two with one id") << u"twin"_s << u"First twin"_s;
    }
    void deviceLabels()
    {
        QFETCH(QString, selected);
        QFETCH(QString, label);
        QList<MediaDevice> devices = voiceMenuMachine;
        devices.append({u"mic-3"_s, QString(), u"audioinput"_s});
        devices.append({u"twin"_s, u"First twin"_s, u"audioinput"_s});
        devices.append({u"twin"_s, u"Second twin"_s, u"audiooutput"_s});
        // Real device names go through t() here as well, so the comparison relies on t() giving
        // back a text it has no translation for.
        QCOMPARE(deviceLabel(*_context, selected, devices), _context->t(label));
    }

    // noiseModeLabel returns a translation key, not the finished text; the noise row's caption is
    // that key passed through t().
    void noiseModeLabels()
    {
        QCOMPARE(noiseModeLabel(u"standard"_s), u"noiseModeStandard"_s);
        QCOMPARE(noiseModeLabel(u"off"_s), u"noiseModeOff"_s);
        QCOMPARE(noiseModeLabel(u"isolation"_s), u"noiseModeIsolation"_s);
    }

    void defaults_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("label");
        // With nothing stored, sensitivity starts at -50 dB and output volume at 1.0, spoken as
        // 100%.
        QTest::newRow("input") << true << -50.0 << u"-50 dB"_s << u"inputSensitivity"_s;
        QTest::newRow("output") << false << 1.0 << u"100%"_s << u"outputVolume"_s;
    }
    void defaults()
    {
        QFETCH(bool, input);
        QFETCH(double, value);
        QFETCH(QString, spoken);
        QFETCH(QString, label);
        VoiceMenu *menu = open(input);
        QVERIFY(menu);
        const QString kind = input ? u"audioinput"_s : u"audiooutput"_s;
        QCOMPARE(menu->objectName(), input ? u"voice-menu-input"_s : u"voice-menu-output"_s);
        QCOMPARE(menu->width(), 220);
        QCOMPARE(menu->slider()->value(), value);
        QCOMPARE(menu->slider()->track()->accessibleDescription(), spoken);
        QCOMPARE(menu->slider()->track()->accessibleName(), _context->t(label));
        QCOMPARE(menu->slider()->objectName(), u"voice-menu-slider-"_s + kind);
        QCOMPARE(menu->deviceRow()->objectName(), u"voice-menu-device-"_s + kind);
        QCOMPARE(menu->deviceRow()->options().caption, _context->t(u"defaultDevice"_s));
        // Opening the menu asks for the devices once; building the rows must not ask again.
        QCOMPARE(_fixture.voice->deviceReads, 1);
        QCOMPARE(menu->devices().size(), voiceMenuMachine.size());
        // Rows in order: device, (noise), slider, settings.
        QStringList rows = rowNames(menu);
        QCOMPARE(rows.first(), u"voice-menu-device-"_s + kind);
        QCOMPARE(rows.last(), u"voice-menu-settings"_s);
        // The slider is not a PMenuItem and is not counted: device, noise and settings make 3 for
        // input, and output has no noise row, which leaves 2.
        QCOMPARE(rows.size(), input ? 3 : 2);
        // Nothing was written by opening the menu.
        QCOMPARE(settingsWrites(), 0);
    }

    void theNoiseRowIsTheInputMenusOnly_data()
    {
        QTest::addColumn<bool>("input");
        QTest::newRow("input") << true;
        QTest::newRow("output") << false;
    }
    void theNoiseRowIsTheInputMenusOnly()
    {
        QFETCH(bool, input);
        VoiceMenu *menu = open(input);
        QVERIFY(menu);
        QCOMPARE(menu->findChild<PMenuItem *>(u"voice-menu-profile"_s) != nullptr, input);
        // The output menu has nothing further to check, and going on would dereference a null
        // noise row.
        if (!input) {
            QVERIFY(!menu->noiseRow());
            QVERIFY(!menu->findChild<NoiseIndicator *>());
            return;
        }
        PMenuItem *noise = menu->noiseRow();
        QVERIFY(noise);
        QCOMPARE(noise->label(), _context->t(u"noiseSuppression"_s));
        QCOMPARE(noise->options().caption, _context->t(u"noiseModeStandard"_s));
        QVERIFY(noise->findChild<NoiseIndicator *>());
        host()->openSubmenu(0, noise, true);
        QCOMPARE(host()->levelCount(), 2);
        QWidget *controls = host()->levelContent(1);
        QCOMPARE(controls->width(), 320);
        auto *panel = controls->findChild<NoiseControls *>();
        QVERIFY(panel);
        const QStringList modes{u"noise-mode-off"_s, u"noise-mode-standard"_s, u"noise-mode-strong"_s,
                                u"noise-mode-automatic"_s, u"noise-mode-isolation"_s};
        QCOMPARE(rowNames(panel), modes);
        // Nothing is stored, so the checked mode is the default, the same one the row's caption
        // names.
        QCOMPARE(checkedRows(panel), QStringList{u"noise-mode-standard"_s});
    }

    void aStoredValueOutsideTheRangeIsShownClamped()
    {
        // -100 lies below the slider's lowest value of -90. The menu shows -90, but the stored
        // number must stay as it is until the user moves the slider.
        storeVoice(JsonMap{{u"sensitivity"_s, -100}});
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        QCOMPARE(menu->slider()->value(), -90.0);
        QCOMPARE(menu->slider()->track()->accessibleDescription(), u"-90 dB"_s);
        // A later notification neither rebuilds the row nor writes.
        PMenuSlider *slider = menu->slider();
        // A notification that changes nothing relevant must keep the same slider object; replacing
        // it would cut off a drag in progress.
        _fixture.state->changed();
        QCoreApplication::processEvents();
        QCOMPARE(menu->slider(), slider);
        QCOMPARE(storedVoice()[u"sensitivity"], Json(-100));
        QCOMPARE(settingsWrites(), 0);
    }

    void selectingADeviceKeepsTheOtherVoiceKeys_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("input") << true << QStringList{u"device-default"_s, u"device-mic-1"_s, u"device-mic-2"_s}
                               << u"device-mic-1"_s << u"mic-2"_s;
        // Going back to the default stores the id "default" and does not remove the key.
        QTest::newRow("output, back to the default")
            << false << QStringList{u"device-default"_s, u"device-spk-1"_s} << u"device-spk-1"_s << u"default"_s;
    }
    void selectingADeviceKeepsTheOtherVoiceKeys()
    {
        QFETCH(bool, input);
        QFETCH(QStringList, rows);
        QFETCH(QString, checked);
        QFETCH(QString, chosen);
        // Both devices and three unrelated keys are stored, so a write that sent or kept just the
        // chosen device would show up below.
        const JsonMap before{{u"input_device"_s, u"mic-1"_s},
                             {u"output_device"_s, u"spk-1"_s},
                             {u"sensitivity"_s, -40},
                             {u"app_volume"_s, 0.5},
                             {u"echo_cancellation"_s, false}};
        // A copy is stored, so before keeps its values for building the expected map later.
        storeVoice(before.copy());
        VoiceMenu *menu = open(input);
        QVERIFY(menu);
        QCOMPARE(menu->deviceRow()->options().caption, input ? u"Desk microphone"_s : u"Speakers"_s);
        QWidget *devices = openDevices(menu);
        QVERIFY(devices);
        QCOMPARE(devices->objectName(), input ? u"device-menu-audioinput"_s : u"device-menu-audiooutput"_s);
        QCOMPARE(devices->width(), 280);
        QCOMPARE(rowNames(devices), rows);
        QCOMPARE(checkedRows(devices), QStringList{checked});
        QCOMPARE(devices->findChild<PMenuItem *>(u"device-default"_s)->label(), _context->t(u"defaultDevice"_s));

        // Activating the row closes the menus, so menu and devices must not be used after this
        // line.
        devices->findChild<PMenuItem *>(u"device-"_s + chosen)->activate();
        // The menus close before the write.
        QVERIFY(!currentMenuHost());
        // Both conditions are needed: the new value may be in place while the request is still
        // running, and the updates may be idle before the write has begun.
        QVERIFY(test::spinUntil([&] {
            return settings().updatesIdle() &&
                   storedVoice()[input ? u"input_device"_s : u"output_device"_s] == Json(chosen);
        }));
        JsonMap expected = before.copy();
        expected.insert(input ? u"input_device"_s : u"output_device"_s, chosen);
        QCOMPARE(storedVoice(), expected);
        const QList<test::FakeRequest> sent = _fixture.service->requestsTo("PATCH", u"/users/@me/settings"_s);
        QCOMPARE(sent.size(), 1);
        // The request carries the other voice keys along with the changed one. app_volume is
        // compared in the stored map above and not in the body.
        const JsonMap body = object(object(sent.first().json())[u"voice"]);
        QCOMPARE(body[u"sensitivity"], Json(-40));
        QCOMPARE(body[u"echo_cancellation"], Json(false));
        QCOMPARE(body[u"input_device"], expected[u"input_device"]);
        QCOMPARE(body[u"output_device"], expected[u"output_device"]);
    }

    void anUnpluggedDeviceShowsTheDefault()
    {
        storeVoice(JsonMap{{u"input_device"_s, u"usb-mic"_s}});
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        // The menu keeps the stored id although no such device is connected; just the caption
        // falls back to the default. In the submenu no row is checked, not even the default,
        // because the stored choice is a different one.
        QCOMPARE(menu->selectedDevice(), u"usb-mic"_s);
        QCOMPARE(menu->deviceRow()->options().caption, _context->t(u"defaultDevice"_s));
        QWidget *devices = openDevices(menu);
        QVERIFY(devices);
        QCOMPARE(rowNames(devices), (QStringList{u"device-default"_s, u"device-mic-1"_s, u"device-mic-2"_s}));
        QCOMPARE(checkedRows(devices), QStringList());
        host()->dismiss();

        // Plugged in again elsewhere (another window chose it): the menu
        // follows the state.
        VoiceMenu *again = open(true);
        // The caption is compared straight after this call with no event processing between, so
        // the menu has to update within the notification itself.
        storeVoice(JsonMap{{u"input_device"_s, u"mic-2"_s}});
        QCOMPARE(again->deviceRow()->options().caption, u"Headset microphone"_s);
    }

    void aFailedDeviceLoadOffersTheDefaultOnly()
    {
        // Set before the menu opens, so its first device read is the one that fails. The stored
        // mic-1 then has no label to show, and the submenu is left with the default row.
        _fixture.voice->failDevices = true;
        storeVoice(JsonMap{{u"input_device"_s, u"mic-1"_s}});
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        QVERIFY(menu->devices().isEmpty());
        QCOMPARE(menu->deviceRow()->options().caption, _context->t(u"defaultDevice"_s));
        QWidget *devices = openDevices(menu);
        QVERIFY(devices);
        QCOMPARE(rowNames(devices), QStringList{u"device-default"_s});
        // Nothing reads as a failure: no toast.
        QVERIFY(PToasts::of(_window, *_context)->toasts().isEmpty());
    }

    void devicesArrivingAfterTheMenuClosedAreDropped()
    {
        // The gate holds the device read open, so the menu can be closed and destroyed while its
        // answer is still on the way.
        Completion<void> gate;
        _fixture.voice->devicesGate = gate;
        // QPointer becomes null when the menu is deleted, which the test checks before letting the
        // answer through.
        QPointer<VoiceMenu> menu = open(true);
        QVERIFY(menu);
        QVERIFY(menu->devices().isEmpty());
        host()->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!menu);
        // The read now completes for a menu that no longer exists. The code waiting on it must
        // notice this and leave the dead widget alone.
        gate.setDone();
        QCoreApplication::processEvents();
        QCOMPARE(_fixture.voice->deviceReads, 1);
    }

    void theSliderWritesWhenTheDragEnds()
    {
        VoiceMenu *menu = open(false);
        QVERIFY(menu);
        QWidget *track = menu->slider()->track();
        const int y = track->height() / 2;
        // Pressed in the middle and moved to a quarter of the width, so the value shows whether
        // the slider followed the move and not just the press.
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
        QTest::mouseMove(track, QPoint(track->width() / 4, y));
        QVERIFY(menu->pendingValue());
        const double dragged = *menu->pendingValue();
        // The bounds are loose because the exact value depends on the track's geometry; they still
        // shut out a value of about one half.
        QVERIFY(dragged > 0.1 && dragged < 0.4);
        // The same slider follows the pointer; nothing is written yet.
        QCOMPARE(menu->slider()->track(), track);
        QCOMPARE(menu->slider()->value(), dragged);
        QVERIFY(!storedVoice().contains(u"app_volume"));
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(track->width() / 4, y));
        QVERIFY(test::spinUntil([&] { return !menu->pendingValue(); }));
        QCOMPARE(storedVoice()[u"app_volume"], Json(dragged));
        // The pending value is gone by now, so the slider has to show the same number from the
        // stored settings.
        QCOMPARE(menu->slider()->value(), dragged);
        // The volume stays on this device.
        QCOMPARE(settingsWrites(), 0);
    }

    void aWriteEndingDuringTheNextDragLeavesTheSliderAlone()
    {
        storeVoice(JsonMap{{u"sensitivity"_s, -40}});
        // The held reply keeps the first write unanswered until releaseHeld(), which leaves time
        // to start a drag in between.
        test::FakeReply held = test::FakeReply::json(JsonMap{});
        held.held();
        _fixture.service->enqueue("PATCH", u"/users/@me/settings"_s, held);
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        QWidget *track = menu->slider()->track();
        track->setFocus();
        // One key step is 4 dB, so this starts a write of -40 + 4 = -36.
        QTest::keyClick(track, Qt::Key_Right);
        // Waits until the service holds the first request, so the drag below surely starts while
        // that write is still running.
        QVERIFY(test::spinUntil([&] { return _fixture.service->heldCount() == 1; }));
        const int y = track->height() / 2;
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() * 3 / 4, y));
        QTest::mouseMove(track, QPoint(track->width() * 7 / 8, y));
        const double dragged = *menu->pendingValue();
        // Well away from the -36 of the first write, so the two values cannot be confused in the
        // checks that follow.
        QVERIFY(dragged > -25);
        _fixture.service->releaseHeld();
        QVERIFY(test::spinUntil([&] { return settings().updatesIdle(); }));
        // The first write stored its own value and not the one being dragged. Its end must not
        // clear the pending value either, as that now belongs to the drag.
        QCOMPARE(storedVoice()[u"sensitivity"], Json(-36.0));
        // Still the slider under the pointer, at the pointer.
        QCOMPARE(menu->slider()->track(), track);
        QCOMPARE(menu->pendingValue(), dragged);
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(track->width() * 7 / 8, y));
        QVERIFY(test::spinUntil([&] { return !menu->pendingValue(); }));
        QCOMPARE(storedVoice()[u"sensitivity"], Json(dragged));
        // One write from the key and one from the end of the drag; moving the pointer sends none.
        QCOMPARE(settingsWrites(), 2);
    }

    void aFailedWriteIsToldAndTheSliderShowsTheRestoredValue()
    {
        storeVoice(JsonMap{{u"sensitivity"_s, -40}});
        // Queued before the menu opens, so the first settings write meets the error.
        _fixture.service->enqueue("PATCH", u"/users/@me/settings"_s,
                                  test::FakeReply::error(500, u"server_error"_s, u"Try again later"_s));
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        menu->slider()->track()->setFocus();
        QTest::keyClick(menu->slider()->track(), Qt::Key_Right);
        // Applied at once while the service is asked.
        QCOMPARE(menu->slider()->value(), -36.0);
        QVERIFY(test::spinUntil([&] { return !PToasts::of(_window, *_context)->toasts().isEmpty(); }));
        QVERIFY(PToasts::of(_window, *_context)->toasts().first()->error);
        // The toast may appear before the update has been undone, so the test waits for the
        // pending value to clear before it expects -40 again.
        QVERIFY(test::spinUntil([&] { return !menu->pendingValue(); }));
        QCOMPARE(storedVoice()[u"sensitivity"], Json(-40));
        QCOMPARE(menu->slider()->value(), -40.0);
        QCOMPARE(menu->slider()->track()->accessibleDescription(), u"-40 dB"_s);
    }

    void aFailedDeviceWriteIsToldAfterTheMenuClosed()
    {
        _fixture.service->enqueue("PATCH", u"/users/@me/settings"_s,
                                  test::FakeReply::error(500, u"server_error"_s, u"Try again later"_s));
        VoiceMenu *menu = open(true);
        QVERIFY(menu);
        QWidget *devices = openDevices(menu);
        QVERIFY(devices);
        devices->findChild<PMenuItem *>(u"device-mic-2"_s)->activate();
        // Destroys the closed menu before the reply is handled, so the error has to be reported
        // without it. The toast is found through the window, which is still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(test::spinUntil([&] { return !PToasts::of(_window, *_context)->toasts().isEmpty(); }));
        // The failed choice is undone completely: the key was absent before, so it must be absent
        // again and not left with an empty value.
        QVERIFY(!storedVoice().contains(u"input_device"));
    }

    void theSettingsRowOpensTheVoiceSection()
    {
        VoiceMenu *menu = open(false);
        QVERIFY(menu);
        // Activating the row closes the menu as well, so the menu pointer is not used after this
        // line.
        menu->settingsRow()->activate();
        QVERIFY(!currentMenuHost());
        QCOMPARE(_fixture.state->navigation().page(), u"settings"_s);
        QCOMPARE(_fixture.state->navigation().settingsSection(), u"voice"_s);
    }
};

PLIMOR_UI_TEST_MAIN(VoiceMenuTest)
#include "tst_voice_menu.moc"
