// The camera preview before the room's camera goes on, over a scripted
// program and the recording voice engine: straight toggles, the dialog and
// its confirmation, a camera that cannot open, and the phone's sheet with
// its flip and skip box.

#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/webrtc_binding.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/media_controls/camera_preview_panel.h"
#include "ui/voice/camera_preview.h"

#include <QCheckBox>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The media plugin as the preview meets it: capabilities, a camera track
// per request (or none), configurations, camera switches and releases, each
// recorded as "configure preview-1 blur", "switch preview-1", "dispose
// preview-1".
class PreviewProgram {
public:
    // The handler captures this, so the object must stay where it was built; the test holds it by
    // pointer. The engine member is constructed before this body runs, so its messenger is ready
    // here.
    PreviewProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    // Its two ends are used apart: this class answers on the program messenger, while the
    // fixture's camera effects call through the library messenger.
    HostEngine engine;
    // Read at each camera request, so a test sets it before the press that opens the preview.
    bool cameraFails = false;
    QStringList journal;
    // Raised before use, so the first track is preview-1. A refused request returns earlier and
    // uses up no number.
    int cameras = 0;

private:
    // Every path answers the call exactly once: the branches with a result of their own return,
    // while configuring and disposing are written to the journal and fall through to the plain
    // success at the end. Methods not named here get that empty success too.
    void answer(const MethodCall &call, MethodResult result)
    {
        const QVariantMap arguments = call.arguments.toMap();
        if (call.method == u"plimorCameraCapabilities")
            return result.success(QVariantMap{{u"face"_s, true}, {u"segmentation"_s, true}, {u"animation"_s, true}});
        if (call.method == u"getUserMedia") {
            if (cameraFails)
                return result.error(u"getUserMediaFailed"_s, u"No camera"_s);
            const QString id = u"preview-%1"_s.arg(++cameras);
            const QVariantList video{QVariantMap{{u"id"_s, id}, {u"kind"_s, u"video"_s}}};
            return result.success(QVariantMap{
                {u"streamId"_s, u"stream-"_s + id}, {u"audioTracks"_s, QVariantList()}, {u"videoTracks"_s, video}});
        }
        if (call.method == u"plimorCameraConfigure")
            journal.append(u"configure "_s + arguments.value(u"trackId"_s).toString() + u" "_s +
                           arguments.value(u"configuration"_s).toMap().value(u"effect"_s).toString());
        // The answer false matches what the confirmed flip test expects later: a room camera whose
        // front value is false.
        if (call.method == u"mediaStreamTrackSwitchCamera") {
            journal.append(u"switch "_s + arguments.value(u"trackId"_s).toString());
            return result.success(false);
        }
        if (call.method == u"trackDispose")
            journal.append(u"dispose "_s + arguments.value(u"trackId"_s).toString());
        result.success();
    }
};

} // namespace

class CameraPreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PreviewProgram> _program;
    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // A child of the window, so this pointer becomes null when the window is reset.
    QPointer<QWidget> _button;
    bool _done = false;

    PlimorState &state() { return *_fixture.state; }

    // The width picks the form of the preview: the tests that expect a dialog use 1200, and those
    // that expect the phone's sheet use 800.
    void showWindow(int width)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, 900);
        _button = new QWidget(_window.get());
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // Starts the toggle and returns while it may still be waiting for the person's answer; _done
    // turns true when it ends. The flag is cleared first because a toggle without a preview may
    // finish quickly. The lambda takes its values as parameters, since these are copied into the
    // coroutine, whereas captures would die with the temporary lambda at the end of the statement.
    void press(bool forcePreview = false)
    {
        _done = false;
        [](CameraPreviewTest *test, QPointer<QWidget> button, PlimorContext *plimor, bool force) -> QCoro::Task<> {
            co_await toggleCameraWithPreview(button, plimor, force);
            test->_done = true;
        }(this, _button, _context.get(), forcePreview);
    }

    CameraPreviewPanel *panel() { return _window->findChild<CameraPreviewPanel *>(); }

    // Returns the visible control of that name, or null when there is none. Callers wait for a
    // control that appears late before they click it.
    PControl *control(const QString &name)
    {
        for (PControl *found : _window->findChildren<PControl *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }

    // Each pair is whether the camera was turned on and which way it faces; an empty second value
    // means that no facing was given.
    QList<std::pair<bool, std::optional<bool>>> cameraToggles() const
    {
        QList<std::pair<bool, std::optional<bool>>> toggles;
        for (const auto &camera : _fixture.voice->cameras)
            toggles.append({camera.on, camera.front});
        return toggles;
    }

private Q_SLOTS:
    // The program comes first because the camera effects need its messenger, and the effects are
    // in place before the fixture starts. Signing in and entering the room then work on the
    // running state.
    void init()
    {
        _program = std::make_unique<PreviewProgram>();
        _fixture.cameraEffects = CameraEffects(_program->engine.libraryMessenger());
        QVERIFY(_fixture.start());
        _fixture.signIn(u"1001"_s);
        _fixture.enterVoiceRoom(u"1001"_s, u"7001"_s);
        QVERIFY(state().voice().voiceChannel());
        _context = stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // Taken down in the reverse order of use: the widgets before the context they draw with,
        // the context before the state it was made from, and the program last, since the camera
        // effects hold its messenger.
        _window.reset();
        _context.reset();
        _fixture.stop();
        _program.reset();
    }

    void aCameraThatIsOnGoesOffAtOnce()
    {
        showWindow(1200);
        // Turns the camera on through the voice state directly, so no preview is involved before
        // the press under test.
        await(state().voice().toggleCamera());
        QVERIFY(state().voice().cameraOn());
        press();
        QVERIFY(spinUntil([&] { return _done; }));
        QVERIFY(!panel());
        QVERIFY(!state().voice().cameraOn());
    }

    void theDialogAppliesWhatWasTriedOnlyOnConfirm()
    {
        showWindow(1200);
        press();
        QTRY_VERIFY(panel());
        QVERIFY(DialogRoute::current(_window.get()));
        QTRY_COMPARE(panel()->stage(), CameraPreviewPanel::Stage::ready);
        // A second press while it is open does nothing.
        const auto before = cameraToggles();
        // The second press has a flag of its own. Going through press() would clear _done while
        // the first toggle still waits, and the end of either one would then look like the end of
        // both.
        bool again = false;
        [](QPointer<QWidget> button, PlimorContext *plimor, bool *finished) -> QCoro::Task<> {
            co_await toggleCameraWithPreview(button, plimor);
            *finished = true;
        }(_button, _context.get(), &again);
        QTRY_VERIFY(again);
        QCOMPARE(_window->findChildren<CameraPreviewPanel *>().size(), 1);

        // The chips may come after the panel is ready, so the test waits for this one before
        // clicking it.
        QTRY_VERIFY(control(u"camera-chip-cameraEffectBlur"_s));
        control(u"camera-chip-cameraEffectBlur"_s)->click();
        QTRY_VERIFY(_program->journal.contains(u"configure preview-1 blur"_s));
        // Waits until the tried effect has been applied and the confirm button can be used; a
        // click while it is disabled would do nothing and the toggle would not end. Up to here the
        // effect has reached the preview track but not the room's voice engine.
        QTRY_VERIFY(control(u"camera-preview-confirm"_s)->isEnabled());
        QVERIFY(_fixture.voice->cameraEffects.isEmpty());
        QCOMPARE(cameraToggles(), before);
        control(u"camera-preview-confirm"_s)->click();
        QVERIFY(spinUntil([&] { return _done; }));
        // The preview track went before the room's camera came on with the
        // tried effect, on the camera the settings name.
        QVERIFY(_program->journal.contains(u"dispose preview-1"_s));
        QCOMPARE(_fixture.voice->cameraEffects.size(), 1);
        QCOMPARE(_fixture.voice->cameraEffects.first().effect, CameraEffect::Blur);
        // The preview was not flipped, so the toggle carries no facing at all, which differs from
        // an explicit front or back.
        QCOMPARE(cameraToggles().last(), std::make_pair(true, std::optional<bool>()));
        QVERIFY(!DialogRoute::current(_window.get()));
    }

    void aCameraThatCannotOpenLeavesOnlyDismissing()
    {
        _program->cameraFails = true;
        showWindow(1200);
        press();
        QTRY_VERIFY(panel());
        QTRY_COMPARE(panel()->stage(), CameraPreviewPanel::Stage::failed);
        QVERIFY(_window->findChild<QWidget *>(u"camera-preview-failure"_s));
        QVERIFY(!control(u"camera-preview-confirm"_s)->isEnabled());
        control(u"camera-preview-cancel"_s)->click();
        QVERIFY(spinUntil([&] { return _done; }));
        // Dismissing a failed preview must end the toggle without any camera request to the room.
        QVERIFY(_fixture.voice->cameras.isEmpty());
    }

    void thePhoneSkipsThePreviewWhenAskedUnlessForced()
    {
        // Stored before the window is shown, so the first press already finds the setting.
        await(state().settings().updateSettings(JsonMap{{u"camera_skip_preview"_s, true}}));
        showWindow(800);
        press();
        QVERIFY(spinUntil([&] { return _done; }));
        QVERIFY(!panel());
        QVERIFY(state().voice().cameraOn());
        // The camera has to be off again before the forced press, because a press with the camera
        // on turns it off without a preview.
        await(state().voice().toggleCamera());
        QVERIFY(!state().voice().cameraOn());

        press(true);
        QTRY_VERIFY(panel());
        QVERIFY(MobileSheetRoute::current(_window.get()));
        // Closing the sheet counts as dismissing: the toggle ends and the camera stays off.
        MobileSheetRoute::current(_window.get())->close();
        QVERIFY(spinUntil([&] { return _done; }));
        QVERIFY(!state().voice().cameraOn());
    }

    void thePhoneFlipsAndSavesTheSkipBoxOnlyOnConfirm_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("dismissed") << false;
    }
    void thePhoneFlipsAndSavesTheSkipBoxOnlyOnConfirm()
    {
        QFETCH(bool, confirm);
        showWindow(800);
        press();
        QTRY_VERIFY(panel());
        QTRY_COMPARE(panel()->stage(), CameraPreviewPanel::Stage::ready);
        QTRY_VERIFY(control(u"camera-preview-flip"_s));
        control(u"camera-preview-flip"_s)->click();
        QTRY_VERIFY(_program->journal.contains(u"switch preview-1"_s));
        // The box is ticked in both rows, and the settings are compared after the toggle has
        // ended. A dismissed sheet must leave the setting untrue, whether it is absent or false.
        auto *skip = _window->findChild<QCheckBox *>(u"camera-skip-preview"_s);
        QVERIFY(skip);
        skip->setChecked(true);
        QTRY_VERIFY(control(u"camera-preview-confirm"_s)->isEnabled());
        if (confirm)
            control(u"camera-preview-confirm"_s)->click();
        else
            MobileSheetRoute::current(_window.get())->close();
        QVERIFY(spinUntil([&] { return _done; }));
        // The preview track is released whichever way the sheet ends, so a dismissed preview
        // doesn't keep the camera open.
        QVERIFY(_program->journal.contains(u"dispose preview-1"_s));
        QCOMPARE(state().settings().settings()[u"camera_skip_preview"].isTrue(), confirm);
        if (confirm) {
            // Flipped once: the room's camera faces away from the user.
            QCOMPARE(cameraToggles().last(), std::make_pair(true, std::optional<bool>(false)));
        } else {
            QVERIFY(_fixture.voice->cameras.isEmpty());
        }
    }
};

PLIMOR_UI_TEST_MAIN(CameraPreviewTest)
#include "tst_camera_preview.moc"
