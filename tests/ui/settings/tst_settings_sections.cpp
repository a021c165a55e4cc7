// The section pages: the push-to-talk recorder, notifications and quiet
// hours, sessions, two-factor authentication, appearance and the voice test.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/focus_push_to_talk.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/radio_rows.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/account_settings.h"
#include "ui/settings/appearance_settings.h"
#include "ui/settings/keybind_settings.h"
#include "ui/settings/notification_settings.h"
#include "ui/settings/section_views.h"
#include "ui/settings/session_settings.h"
#include "ui/settings/voice_settings.h"
#include "ui/standing/state_window_test.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The id each test signs in with. It also keys the fake service's session listings and secrets and
// ends the device's mission mark, here `mission:mfa:1001`, so those lookups must use this same
// value.
const QString userId = u"1001"_s;

// Counts settings writes as they reach the fake service, whatever the reply. A write answered with
// an armed fault counts too, so a refused save followed by a second save gives 2.
int patchCount(test::FakeService &service)
{
    return service.count("PATCH", u"/users/@me/settings"_s);
}

// Walks the whole request log and keeps overwriting `last`, so the latest settings write wins.
// With no write at all it returns an empty map, which is why the tests wait for `patchCount`
// first.
JsonMap lastPatch(test::FakeService &service)
{
    JsonMap last;
    for (const test::FakeRequest &request : service.requests())
        if (request.method == "PATCH" && request.apiPath() == u"/users/@me/settings")
            last = object(request.json());
    return last;
}

// A camera another program holds, as the media plugin reports it.
class BusyCamera final : public CameraPreviewSource {
public:
    // Static, so a test can build the very same error without a camera and work out from it the
    // words the page is expected to show.
    static PlatformError failure()
    {
        return PlatformError(u"camera_unavailable"_s, u"The camera is in use by another program."_s);
    }
    QCoro::Task<QWidget *> start(std::optional<QString>) override
    {
        // The `co_return` after the throw is never reached, but it is what makes this function a
        // coroutine. Without it the error would leave `start` at the call itself, and not through
        // the task that the caller awaits.
        throw failure();
        co_return nullptr;
    }
    void stop() override {}
};

// A camera that opens at once into a plain view, counting what the page
// let go of.
class FedCamera final : public CameraPreviewSource {
public:
    // Static because the page owns the camera object the factory makes: a test has no pointer to
    // it and reads the count even after the page is deleted. Statics outlive a test, so each test
    // that reads the count sets it to 0 first.
    static inline int stops = 0;
    static inline std::optional<QString> device;
    QCoro::Task<QWidget *> start(std::optional<QString> chosen) override
    {
        // Recorded at each start, so a second start with another device shows here as the new
        // value.
        device = chosen;
        // Made without a parent. The name lets a test find the view below the window, which works
        // once the page has put it into its own widgets.
        auto *view = new QWidget;
        view->setObjectName(u"fed-camera-view"_s);
        co_return view;
    }
    void stop() override { ++stops; }
};

// Feeds the level test its chunks.
class FedMicrophone final : public MicrophoneTestSource {
public:
    // Points into the running microphone's own `_chunk`. It is set from `start` until `stop` or
    // destruction and null otherwise, so a test may call through it just while the level test
    // runs.
    static inline std::function<void(QByteArray)> *feed = nullptr;
    static inline bool stopped = false;
    QCoro::Task<> start(QString, std::function<void(QByteArray)> chunk) override
    {
        // The callback is moved into the member before its address is handed out. The parameter
        // belongs to the coroutine and is gone once `start` finishes, so a pointer to it would
        // dangle.
        _chunk = std::move(chunk);
        feed = &_chunk;
        stopped = false;
        co_return;
    }
    void stop() override
    {
        // Set here and not in the destructor. A test that checks it therefore proves that the page
        // called `stop`, and not just that the object was destroyed.
        stopped = true;
        feed = nullptr;
    }
    // Clears the shared pointer, since `_chunk` goes away with this object.
    ~FedMicrophone() override { feed = nullptr; }

private:
    std::function<void(QByteArray)> _chunk;
};

// Makes 16-bit little-endian samples that swing between minus and plus `amplitude`, so each sample
// has the full strength and silence is amplitude 0. The default 1600 samples give 3200 bytes. For
// 32767 the first sample is -32767, stored as 01 80, and the second is 32767, stored as FF 7F.
QByteArray pcmAt(qint16 amplitude, int samples = 1600)
{
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const qint16 value = (i % 2 ? amplitude : qint16(-amplitude));
        pcm[2 * i] = char(value & 0xFF);
        // Shifting a negative value keeps its sign bits, and the mask then leaves just the high
        // byte.
        pcm[2 * i + 1] = char((value >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace

// Each test starts from a fresh window and sign-in, stores any settings it needs, shows one page,
// acts on it and then reads the fake service's request log, the toasts or the page. Replies come
// back through the event loop, so results are awaited with `spinUntil`. The microphone factory is
// shared by the whole process, so `init` keeps it and `cleanup` puts it back.
class SettingsSectionsTest : public test::StateWindowTest {
    Q_OBJECT

    MicrophoneTestFactory _defaultMicrophone;

    // Puts the view into the window, which becomes its parent, and lets the first layout run
    // before the test looks at it. Settings the page should start with must be stored before the
    // view is constructed. At 1100 wide the voice page takes its wide form; the narrow test
    // resizes the window afterwards.
    template <typename View>
    View *show(View *view)
    {
        // A widget holds one layout, and Qt does not install a second one, so `show` is called
        // once per test.
        auto *column = new QVBoxLayout(_window);
        column->addWidget(view);
        _window->resize(1100, 900);
        _window->show();
        QCoreApplication::processEvents();
        return view;
    }

    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    // Looks the row up afresh at each call and gives null when there is none of that name, so a
    // test sees the current row even if the view was built again.
    ToggleRow *toggle(const QString &name) { return _window->findChild<ToggleRow *>(name); }

    // Arms the push-to-talk recorder with a press, as a person does; keys
    // then go to it through the window, as the keyboard's do.
    void armRecorder()
    {
        auto *recorder = _window->findChild<KeyRecorder *>(u"key-recorder"_s);
        // A failed check here ends this helper and not the test that called it. The failure is
        // still recorded, but the caller's next lines run.
        QVERIFY(recorder);
        QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(recorder->armed());
    }

    // The one of that name on screen: a view built again leaves its old
    // controls hidden until they go.
    template <typename T = QWidget>
    T *shown(const QString &name)
    {
        // `findChild` would return the first match even when it is hidden. Asking for visibility
        // relative to the window passes over controls that were hidden by themselves or through a
        // parent inside it.
        for (T *found : _window->findChildren<T *>(name))
            if (found->isVisibleTo(_window))
                return found;
        return nullptr;
    }

    // Answers the next dialog's prompt with `text`, or cancels it.
    void answerPrompt(std::optional<QString> text)
    {
        // The dialog opens after the click that asked for it has been handled, so it is awaited.
        // An empty text and no text differ: `QString()` submits an empty field with Return, while
        // `std::nullopt` presses Escape.
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        QWidget *dialog = DialogRoute::current(_window);
        if (text) {
            auto *field = dialog->findChild<QLineEdit *>();
            QVERIFY(field);
            field->setText(*text);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    }

private Q_SLOTS:
    void init()
    {
        // Runs before each test and also before each data row, so a replaced factory does not
        // reach the next row either.
        _defaultMicrophone = microphoneTestFactory();
        QVERIFY(openWindow());
        _fixture.signIn(userId);
    }
    void cleanup()
    {
        closeWindow();
        // Tests that swap the microphone source have no guard of their own and rely on this line.
        microphoneTestFactory() = _defaultMicrophone;
    }

    // `label` names the key alone and `shown` adds the modifiers, as in "A" and "⇧ + A". A
    // modifier pressed alone is not doubled: Meta gives "⌘" for both. Keypad 5 has the same key
    // code as the digit, and just the keypad modifier makes it "Unknown".
    void recorderNamesPressedKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("shift and A") << int(Qt::Key_A) << int(Qt::ShiftModifier) << u"A"_s << u"⇧ + A"_s;
        QTest::newRow("meta alone") << int(Qt::Key_Meta) << int(Qt::MetaModifier) << u"⌘"_s << u"⌘"_s;
        QTest::newRow("F13") << int(Qt::Key_F13) << 0 << u"Unknown"_s << u"Unknown"_s;
        QTest::newRow("keypad 5") << int(Qt::Key_5) << int(Qt::KeypadModifier) << u"Unknown"_s << u"Unknown"_s;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << u"←"_s << u"←"_s;
        // The left arrow and backspace share one label, so the label by itself does not tell which
        // of the two was pressed.
        QTest::newRow("left arrow") << int(Qt::Key_Left) << 0 << u"←"_s << u"←"_s;
        // U+FE0E is the variation selector that asks for the plain text form of the arrow instead
        // of the emoji form.
        QTest::newRow("enter") << int(Qt::Key_Return) << 0 << u"\u21A9\uFE0E"_s << u"\u21A9\uFE0E"_s;
        QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << u"⇥"_s << u"⇥"_s;
        QTest::newRow("control and F5") << int(Qt::Key_F5) << int(Qt::ControlModifier) << u"F5"_s << u"⌃ + F5"_s;
    }
    void recorderNamesPressedKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        auto *page = show(new KeybindSettings(*_context));
        armRecorder();
        // Sent to the native window and not to the recorder, so the key takes the normal path to
        // the widget that has the focus. That is why the recorder must be armed first.
        QTest::keyClick(_window->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(test::spinUntil([&] { return page->combination().has_value(); }));
        QCOMPARE(page->combination()->label(), label);
        QCOMPARE(page->combination()->text(), shown);
        // The save button is awaited on its own, since it may be built after the combination is
        // already set.
        QVERIFY(test::spinUntil([&] { return _window->findChild<QWidget *>(u"keybind-save"_s) != nullptr; }));
    }

    void everyLabelBindsItsOwnKey_data()
    {
        QTest::addColumn<int>("key");
        // Rows are named by the key code in hexadecimal: `Key_A` becomes "41" and `Key_Tab`
        // becomes "1000001". Both backspace and the left arrow are listed, because they share a
        // label and that label has to bind each of them.
        for (int key : {int(Qt::Key_A),       int(Qt::Key_Z),          int(Qt::Key_0),         int(Qt::Key_9),
                        int(Qt::Key_F1),      int(Qt::Key_F12),        int(Qt::Key_Tab),       int(Qt::Key_Return),
                        int(Qt::Key_Escape),  int(Qt::Key_Space),      int(Qt::Key_Backspace), int(Qt::Key_Left),
                        int(Qt::Key_Minus),   int(Qt::Key_Apostrophe), int(Qt::Key_CapsLock),  int(Qt::Key_Delete),
                        int(Qt::Key_Shift),   int(Qt::Key_Meta),       int(Qt::Key_Alt),       int(Qt::Key_Control),
                        int(Qt::Key_PageDown)})
            QTest::newRow(qPrintable(QString::number(key, 16))) << key;
    }
    // Goes from key to label and back from label to keys. `contains` is used because a label may
    // stand for more than one key: the binding for "←" must hold both backspace and the left
    // arrow.
    void everyLabelBindsItsOwnKey()
    {
        QFETCH(int, key);
        const QString label = keyLabel(key);
        QVERIFY(label != u"Unknown");
        QVERIFY2(pushToTalkBindingFor(label).keys.contains(key), qPrintable(label));
        // A key's label must not bind a mouse button as well.
        QVERIFY(!pushToTalkBindingFor(label).buttons);
    }

    void savingKeepsOtherKeybindsAndAFailureKeepsTheKey()
    {
        // A keybind the page does not edit is stored first, to see that saving push-to-talk sends
        // it along.
        state().settings().setSettings(JsonMap{{u"keybinds"_s, JsonMap{{u"mute"_s, u"M"_s}}}});
        auto *page = show(new KeybindSettings(*_context));
        armRecorder();
        QTest::keyClick(_window->windowHandle(), Qt::Key_B);
        QVERIFY(test::spinUntil([&] { return _window->findChild<PButton *>(u"keybind-save"_s) != nullptr; }));
        service().armFault("PATCH", u"/users/@me/settings"_s, test::FakeFault::Status500);
        QTest::mouseClick(_window->findChild<PButton *>(u"keybind-save"_s), Qt::LeftButton);
        // The count rises when the request arrives, while `updatesIdle` tells that the client has
        // finished with the reply. Waiting for the count alone could run the next checks before
        // the failure was handled.
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1 && state().settings().updatesIdle(); }));
        QCOMPARE(page->combination()->label(), u"B"_s);
        // The save button must still be there after the failed write, since the recorded key is
        // still unsaved.
        QVERIFY(_window->findChild<PButton *>(u"keybind-save"_s));
        QTest::mouseClick(_window->findChild<PButton *>(u"keybind-save"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 2 && state().settings().updatesIdle(); }));
        // The second write carries the whole `keybinds` map, `{push_to_talk: B, mute: M}`, and not
        // just the changed entry.
        const JsonMap keybinds = object(lastPatch(service())[u"keybinds"]);
        QCOMPARE(string(keybinds[u"push_to_talk"]), u"B"_s);
        QCOMPARE(string(keybinds[u"mute"]), u"M"_s);
    }

    // The account's own caps may only come down, and a teen only reads
    // them; what is saved goes whole into the settings record.
    void privacyCapsOnlyComeDown_data()
    {
        // `saved` is the amount in hundredths, so "50.00" becomes 5000, and -1 stands for no
        // write. The rows need a starting cap of at least 50.00 and below 150.00, because the
        // first amount has to lower it and the second has to raise it.
        QTest::addColumn<bool>("teen");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("saved");
        QTest::newRow("lowering saves") << false << u"50.00"_s << qint64(5000);
        QTest::newRow("raising is refused") << false << u"150.00"_s << qint64(-1);
        QTest::newRow("a teen reads them only") << true << QString() << qint64(-1);
    }
    void privacyCapsOnlyComeDown()
    {
        QFETCH(bool, teen);
        QFETCH(QString, typed);
        QFETCH(qint64, saved);
        // Signing in again with the age group has to come before the view is built, so the page
        // starts out in its read-only form.
        if (teen)
            _fixture.signIn(userId, JsonMap{{u"age_group"_s, u"teen"_s}});
        show(privacySettingsView(*_context));
        QWidget *usd = _window->findChild<QWidget *>(u"spend-limit-USD"_s);
        QVERIFY(usd);
        // The name may belong to a row around the field or to the field itself, so both are tried.
        auto *edit = usd->findChild<QLineEdit *>();
        if (!edit)
            edit = qobject_cast<QLineEdit *>(usd);
        QVERIFY(edit);
        auto *save = _window->findChild<PButton *>(u"spend-limits-save"_s);
        if (teen) {
            // Either a disabled row or a read-only field will do; the save button has to be absent
            // altogether.
            QVERIFY(!usd->isEnabled() || edit->isReadOnly());
            QVERIFY(!save);
            return;
        }
        QVERIFY(save);
        // The field already shows the current cap. Without selecting it first, the typed digits
        // would be added to the old amount instead of replacing it.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QTest::mouseClick(save, Qt::LeftButton);
        if (saved < 0) {
            QVERIFY(
                test::spinUntil([&] { return toastMessages().contains(_context->t(u"limit_can_only_decrease"_s)); }));
            // The refusal happens on the page: the toast is shown and no request is sent.
            QCOMPARE(patchCount(service()), 0);
            return;
        }
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1 && state().settings().updatesIdle(); }));
        const JsonMap caps = object(lastPatch(service())[u"spend_limit_monthly"]);
        QCOMPARE(caps[u"USD"].toNumber(), double(saved));
        // Just the USD field was edited, yet the BRL cap is in the write too, so one currency's
        // change does not drop the other.
        QVERIFY(caps.contains(u"BRL"_s));
    }

    // The tray preference lives only on this device: a write that fails
    // puts the switch and the record back and says so.
    void aFailedCloseToTrayWriteRestoresTheSwitch()
    {
        _fixture.preferences->failingKeys = {QString()};
        show(appBehaviorSettingsView(*_context));
        ToggleRow *tray = toggle(u"settings-switch-close_to_tray"_s);
        // The switch starts on with nothing stored, so the click below tries to turn it off.
        QVERIFY(tray && tray->value());
        QTest::mouseClick(tray, Qt::LeftButton);
        // The toast marks the end of the failed write. The switch and the record are checked after
        // it, when both must be back.
        QVERIFY(test::spinUntil([&] { return !toastMessages().isEmpty(); }));
        QVERIFY(toggle(u"settings-switch-close_to_tray"_s)->value());
        QCOMPARE(state().settings().settings()[u"close_to_tray"], Json(true));
        // The device store must hold no value at all, which is different from holding `true`.
        QVERIFY(!_fixture.preferences->boolean(u"close-to-tray"_s).has_value());
    }

    // With no notification map stored the kinds read as on. The first write then holds just the
    // switch that was clicked, `{mention: false}`, unlike the sounds, which are written as a whole
    // map.
    void notificationsWithoutAMapWriteOneEntry()
    {
        show(new NotificationSettings(*_context));
        for (const QString &row : {u"notify-all"_s, u"notify-dm"_s, u"notify-invite"_s})
            QVERIFY2(toggle(row)->value(), qPrintable(row));
        QTest::mouseClick(toggle(u"notify-mention"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        QCOMPARE(object(lastPatch(service())[u"notifications"]), (JsonMap{{u"mention"_s, false}}));
    }

    // Turning the master off fades the kinds to 45 % over 120 ms, in the
    // rows already shown, and they take no click from then on.
    void theKindsFadeWithTheMaster()
    {
        const bool still = _context->animationsDisabled();
        // The guard puts the setting back even when a failed check returns early from the test.
        const auto restore = qScopeGuard([this, still] { _context->setAnimationsDisabled(still); });
        _context->setAnimationsDisabled(false);
        show(new NotificationSettings(*_context));
        // A `QPointer` turns null when its widget is deleted, so the comparison below also fails
        // if the rows were built again instead of updated.
        QPointer<QWidget> kinds = _window->findChild<QWidget *>(u"notify-kinds"_s);
        auto *fade = qobject_cast<QGraphicsOpacityEffect *>(kinds->graphicsEffect());
        QVERIFY(fade);
        QCOMPARE(fade->opacity(), 1.0);
        QVERIFY(kinds->isEnabled());
        state().settings().setSettings(JsonMap{{u"notifications"_s, JsonMap{{u"all"_s, false}}}});
        state().changed();
        QCoreApplication::processEvents();
        QCOMPARE(_window->findChild<QWidget *>(u"notify-kinds"_s), kinds.data());
        QVERIFY(!toggle(u"notify-all"_s)->value());
        QVERIFY(!kinds->isEnabled());
        // The fade runs on the fixture's clock, so the test moves it by hand. At 60 of 120 ms the
        // opacity has to lie strictly between 1 and 0.45; the exact value is left open, so the
        // curve may change.
        _fixture.clock->advance(Milliseconds(60));
        QVERIFY2(fade->opacity() < 1.0 && fade->opacity() > 0.45, qPrintable(QString::number(fade->opacity())));
        // 60 + 80 = 140 ms is past the 120 ms of the fade, so the opacity must have settled on
        // exactly 0.45.
        _fixture.clock->advance(Milliseconds(80));
        QCOMPARE(fade->opacity(), 0.45);
    }

    void masterOffDimsTheKindsAndTheyTakeNoClick()
    {
        // Here the master is already off when the page is built, so the dimmed state is expected
        // at once, without a fade.
        state().settings().setSettings(JsonMap{{u"notifications"_s, JsonMap{{u"all"_s, false}, {u"dm"_s, u"yes"_s}}}});
        show(new NotificationSettings(*_context));
        QWidget *kinds = _window->findChild<QWidget *>(u"notify-kinds"_s);
        QCOMPARE(kinds->property("shownOpacity").toDouble(), 0.45);
        // A text entry reads as on.
        QVERIFY(toggle(u"notify-dm"_s)->value());
        QTest::mouseClick(toggle(u"notify-dm"_s), Qt::LeftButton);
        QTest::mouseClick(toggle(u"notify-golive"_s), Qt::LeftButton);
        // There is no event to wait for when nothing should happen. The short wait gives a wrongly
        // sent request time to arrive before the count is read.
        QTest::qWait(50);
        QCOMPARE(patchCount(service()), 0);
        // The sounds still answer.
        QTest::mouseClick(toggle(u"sound-join"_s), Qt::LeftButton);
        // The count of exactly 1 belongs to the sound switch, as the clicks on the dimmed kinds
        // before it added none.
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
    }

    // One click sends all the sounds: the five untouched ones as true and `join` as false. A map
    // with just `join` would fail the checks on the others.
    void joinSoundWritesTheWholeSwitchMap()
    {
        show(new NotificationSettings(*_context));
        QTest::mouseClick(toggle(u"sound-join"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return state().settings().updatesIdle() && patchCount(service()) == 1; }));
        const JsonMap sounds = object(lastPatch(service())[u"sounds"]);
        for (const QString &name : {u"message"_s, u"mention"_s, u"call"_s, u"leave"_s, u"disconnect"_s})
            QVERIFY2(sounds[name].isTrue(), qPrintable(name));
        QVERIFY(sounds[u"join"].isFalse());
    }

    // Nothing is stored, so turning quiet hours on has to fill in the times and the zone as well.
    // The whole map is compared, so a missing or an extra field fails. The default span runs past
    // midnight, from 22:00 to 08:00 the next morning.
    void firstQuietHoursRecordIsWhole()
    {
        show(new NotificationSettings(*_context));
        QTest::mouseClick(toggle(u"quiet-hours"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        QCOMPARE(object(lastPatch(service())[u"quiet_hours"]), (JsonMap{{u"enabled"_s, true},
                                                                        {u"start"_s, u"22:00"_s},
                                                                        {u"end"_s, u"08:00"_s},
                                                                        {u"tz"_s, u"America/Sao_Paulo"_s}}));
    }

    // The text form is two digits, a colon and two digits, so 7:05 becomes "07:05". Reading gives
    // no value for another separator, as in "7h05", or for an hour that does not exist, as in
    // "25:00".
    void quietHoursTimesAndZones()
    {
        QCOMPARE(quietHoursText(QTime(7, 5)), u"07:05"_s);
        QCOMPARE(quietHoursTime(u"07:05"_s), std::optional<QTime>(QTime(7, 5)));
        QVERIFY(!quietHoursTime(u"7h05"_s));
        QVERIFY(!quietHoursTime(u"25:00"_s));
        // A record with a zone but no times still has to show the stored zone.
        state().settings().setSettings(
            JsonMap{{u"quiet_hours"_s, JsonMap{{u"enabled"_s, true}, {u"tz"_s, u"Europe/Lisbon"_s}}}});
        show(new NotificationSettings(*_context));
        auto *zone = _window->findChild<QWidget *>(u"quiet-zone"_s);
        QVERIFY(zone);
        QCOMPARE(static_cast<ChoiceRow *>(zone)->shownValue(), u"Europe/Lisbon"_s);
    }

    void sessionTimes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("twentyFour");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unparsable") << u"yesterday"_s << u"en"_s << true << QString();
        QTest::newRow("missing") << QString() << u"en"_s << true << QString();
        // The moment is turned into the machine's local time, because the page shows local times.
        // The expected texts are built from it and so do not depend on the zone the tests run in.
        const QDateTime moment = QDateTime(QDate(2026, 3, 4), QTime(15, 7), QTimeZone::utc()).toLocalTime();
        // The same moment is written with an offset: 15:07 UTC goes in as 16:07+01:00. The result
        // must still be the local time of the moment and not the 16:07 found in the text.
        QTest::newRow("offset, 24-hour") << moment.toOffsetFromUtc(3600).toString(Qt::ISODate) << u"en"_s << true
                                         << formatDate(moment, u"yMMMd", u"en"_s) + u" · "_s +
                                                moment.toString(u"HH:mm"_s);
        QTest::newRow("English clock") << u"2026-03-04T15:07:00Z"_s << u"en"_s << false
                                       << formatDate(moment, u"yMMMd", u"en"_s) + u" · "_s +
                                              formatDate(moment, u"jm", u"en"_s);
        QTest::newRow("Portuguese") << u"2026-03-04T15:07:00Z"_s << u"pt"_s << true
                                    << formatDate(moment, u"yMMMd", u"pt"_s) + u" · "_s + moment.toString(u"HH:mm"_s);
        QTest::newRow("Japanese") << u"2026-03-04T15:07:00Z"_s << u"ja"_s << true
                                  << formatDate(moment, u"yMMMd", u"ja"_s) + u" · "_s + moment.toString(u"HH:mm"_s);
    }
    void sessionTimes()
    {
        QFETCH(QString, value);
        QFETCH(QString, language);
        QFETCH(bool, twentyFour);
        QFETCH(QString, expected);
        // A null `QString` stands for a session without a time and is passed as an empty `Json`,
        // while "yesterday" goes in as text. Both have to give an empty result.
        QCOMPARE(sessionTime(value.isNull() ? Json() : Json(value), language, twentyFour), expected);
        if (!expected.isEmpty() && !twentyFour && language == u"en")
            QVERIFY(expected.contains(u"PM"_s) || expected.contains(u"\u202fPM"_s));
    }

    // A null label in a row stands for the translated browser name, which is not known until a
    // context exists. A missing platform gets the app's name with the same glyph as "windows", and
    // "mobile" shares its glyph with "ios".
    void sessionPlatforms_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("label");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("windows") << u"windows"_s << u"Windows"_s << 59702u;
        QTest::newRow("ios") << u"ios"_s << u"iPhone / iPad"_s << 59710u;
        QTest::newRow("mobile") << u"mobile"_s << u"Plimor"_s << 59710u;
        QTest::newRow("web") << u"web"_s << QString() << 59679u;
        QTest::newRow("missing") << QString() << u"Plimor"_s << 59702u;
    }
    void sessionPlatforms()
    {
        QFETCH(QString, platform);
        QFETCH(QString, label);
        QFETCH(uint, glyph);
        QCOMPARE(sessionPlatformLabel(*_context, platform), label.isNull() ? _context->t(u"webBrowser"_s) : label);
        QCOMPARE(uint(sessionPlatformGlyph(platform)), glyph);
    }

    void revokingReloadsAndAnEndedSessionCounts()
    {
        // A reference into the fake service's own records: changing it here changes what the next
        // session listing returns.
        auto &listings = test::settingsRecords(service()).sessions[userId];
        // The id contains a slash on purpose, so that it has to be encoded when it becomes part of
        // the request path.
        listings.insert(u"phone/1"_s, JsonMap{{u"device_name"_s, u"Pixel"_s}, {u"platform"_s, u"android"_s}});
        state().services().api->setAccessToken(service().issueAccessToken(userId, 900, u"this"_s));
        auto *page = show(new SessionSettings(*_context));
        QVERIFY(test::spinUntil([&] { return _window->findChild<PButton *>(u"revoke-session-phone/1"_s) != nullptr; }));
        QVERIFY(_window->findChild<QWidget *>(u"session-current"_s));
        // Already ended elsewhere: not found still counts, and the list reloads.
        listings.remove(u"phone/1"_s);
        QTest::mouseClick(_window->findChild<PButton *>(u"revoke-session-phone/1"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return page->reloads() == 1; }));
        // The undecoded path is compared, because after decoding an encoded and a plain slash look
        // alike. The id `phone/1` must be sent as `phone%2F1`, or the path would have one segment
        // more.
        bool sawPath = false;
        for (const test::FakeRequest &request : service().requests())
            sawPath = sawPath || (request.method == "DELETE" && request.rawApiPath() == u"/auth/sessions/phone%2F1");
        QVERIFY(sawPath);
        QVERIFY(test::spinUntil([&] { return !_window->findChild<PButton *>(u"revoke-session-phone/1"_s); }));
        // An announcement from another device reloads as well.
        listings.insert(u"tablet"_s, JsonMap{{u"device_name"_s, u"Tablet"_s}});
        // The page compares revisions, so the number has to change before the signal is sent. The
        // tablet added above then appears without any click.
        state().session().setSessionsRevision(state().session().sessionsRevision() + 1);
        Q_EMIT state().changed();
        QVERIFY(test::spinUntil([&] { return _window->findChild<PButton *>(u"revoke-session-tablet"_s) != nullptr; }));
    }

    // Only an empty array says there are no sessions; a reply that is no
    // array shows a list with nothing in it.
    void sessionRepliesWithoutSessions_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("emptyState");
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("object") << QByteArray("{}") << false;
        QTest::newRow("text") << QByteArray("\"none\"") << false;
    }
    void sessionRepliesWithoutSessions()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, emptyState);
        // Seeded before the page is built, since the page asks for the list as soon as it is
        // shown.
        service().seed("GET", u"/auth/sessions"_s, test::FakeReply::json(decodeJson(reply)));
        show(new SessionSettings(*_context));
        AsyncContent *loader = nullptr;
        // The loader is looked up inside the wait because it may not exist on the first pass. Both
        // the idle and the loading phase are passed over, so the phase compared below is a final
        // one.
        QVERIFY(test::spinUntil([&] {
            loader = _window->findChild<AsyncContent *>();
            return loader && loader->phase() != AsyncContent::Phase::idle &&
                   loader->phase() != AsyncContent::Phase::loading;
        }));
        QCOMPARE(loader->phase(), emptyState ? AsyncContent::Phase::empty : AsyncContent::Phase::loaded);
        if (emptyState)
            QVERIFY(!_window->findChild<QWidget *>(u"session-list"_s));
        else
            QVERIFY(test::spinUntil([&] { return shown(u"session-list"_s) != nullptr; }));
        // Whichever phase was reached, there must be no session card.
        QVERIFY(_window->findChildren<SessionCard *>().isEmpty());
    }

    // The card's own width decides its form, and in neither form is the
    // revoke button squeezed below what it asks for.
    void sessionCardsTileFrom520_data()
    {
        // 519 and 520 are the two sides of the switch, so moving the limit by a single pixel fails
        // one of the rows.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("tiled");
        QTest::addRow("519") << 519 << false;
        QTest::addRow("520") << 520 << true;
        QTest::addRow("900") << 900 << true;
    }
    void sessionCardsTileFrom520()
    {
        QFETCH(int, width);
        QFETCH(bool, tiled);
        auto *revoke = new PButton(
            *_context, u"revokeSession"_s, [] {}, {}, true);
        // The card goes straight into the window without a layout, so the width set below stays as
        // it is and is not stretched to the window.
        auto *card =
            new SessionCard(*_context, u"Pixel 8"_s, u"Android"_s, sessionPlatformGlyph(u"android"_s), revoke, _window);
        card->setGeometry(0, 0, width, 160);
        _window->show();
        // The form follows the width once the resize is over.
        QVERIFY(test::spinUntil([&] { return card->tiled() == tiled && revoke->isVisible(); }));
        QVERIFY(card->findChild<QWidget *>(tiled ? u"session-tile"_s : u"session-stacked"_s));
        QVERIFY(revoke->width() >= revoke->sizeHint().width());
        // A label that wraps needs more height when the button is narrow, so the height is checked
        // against the width the button really got.
        QVERIFY(revoke->height() >= revoke->heightForWidth(revoke->width()));
    }

    void twoFactorWithARealCode()
    {
        auto *page = show(new AccountSettings(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-two-factor"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return page->setupShown(); }));
        // Read after the set-up is shown, because the service makes the secret during that step.
        // The page must show this same text.
        const QString secret = test::settingsRecords(service()).totpSecrets.value(userId);
        QCOMPARE(_window->findChild<QLabel *>(u"account-secret"_s)->text(), secret);
        QTest::mouseClick(_window->findChild<PButton *>(u"account-verify"_s), Qt::LeftButton);
        // The code depends on the time, so it is worked out from the service's own clock, in
        // seconds. The machine's clock could fall into another time step and give a code the
        // service refuses.
        answerPrompt(test::totpCode(secret, service().clock().nowMs() / 1000));
        QVERIFY(test::spinUntil([&] { return page->recoveryCodes().has_value(); }));
        QCOMPARE(page->recoveryCodes()->size(), 8);
        // Once the codes are there the set-up is closed, and the finished mission is marked on
        // this device under the user's id.
        QVERIFY(!page->setupShown());
        QCOMPARE(_fixture.preferences->boolean(u"mission:mfa:"_s + userId), std::optional<bool>(true));
    }

    // The service gives the recovery codes once: a device that cannot keep
    // the mission's mark still shows them, and says the mark failed.
    void recoveryCodesShowWhenTheMissionCannotBeKept()
    {
        _fixture.preferences->failingKeys = {QString()};
        auto *page = show(new AccountSettings(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-two-factor"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return page->setupShown(); }));
        const QString secret = test::settingsRecords(service()).totpSecrets.value(userId);
        QTest::mouseClick(_window->findChild<PButton *>(u"account-verify"_s), Qt::LeftButton);
        answerPrompt(test::totpCode(secret, service().clock().nowMs() / 1000));
        // The toast about the failed mark is awaited first, so the checks below see the page after
        // the failure, when it could have dropped the codes.
        QVERIFY(test::spinUntil([&] { return !toastMessages().isEmpty(); }));
        QVERIFY(page->recoveryCodes().has_value());
        QCOMPARE(page->recoveryCodes()->size(), 8);
        QVERIFY(!page->setupShown());
        QVERIFY(!_fixture.preferences->boolean(u"mission:mfa:"_s + userId).has_value());
    }

    // A wrong code says so, in the words of a wrong code.
    void wrongCodeKeepsTheSetUpAndNoMission()
    {
        auto *page = show(new AccountSettings(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-two-factor"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return page->setupShown(); }));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-verify"_s), Qt::LeftButton);
        answerPrompt(u"000000"_s);
        // The request must have reached the service. The toast is then the answer to a real
        // refusal and not to a check made on the page.
        QVERIFY(test::spinUntil([&] { return service().count("POST", u"/auth/mfa/enable"_s) == 1; }));
        QVERIFY(test::spinUntil([&] { return toastMessages().contains(_context->t(u"authInvalidCode"_s)); }));
        // The set-up stays open, so the person can try another code with the same secret.
        QVERIFY(page->setupShown());
        QVERIFY(!_fixture.preferences->boolean(u"mission:mfa:"_s + userId));
    }

    void streamerModeCoversTheSecrets()
    {
        // Stored before the page is built, so the values are covered from the first moment they
        // are shown.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, true}});
        auto *page = show(new AccountSettings(*_context));
        QCOMPARE(_window->findChild<QLabel *>(u"account-value-email"_s)->text(), u"••••••••"_s);
        QTest::mouseClick(_window->findChild<PButton *>(u"account-two-factor"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return page->setupShown(); }));
        QVERIFY(_window->findChild<QWidget *>(u"account-secrets-cover"_s));
        // With the cover on, the QR code and the secret must be absent from the widget tree and
        // not merely hidden. The reveal button is what makes the page build them.
        QVERIFY(!_window->findChild<QWidget *>(u"account-qr"_s));
        QVERIFY(!_window->findChild<QWidget *>(u"account-secret"_s));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-reveal"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return _window->findChild<QWidget *>(u"account-qr"_s) != nullptr; }));
    }

    void cancellingThePasswordPromptSendsNothing()
    {
        show(new AccountSettings(*_context));
        // The button has no name that the test uses, so it is found through the password row that
        // holds it.
        auto *edit = _window->findChild<QWidget *>(u"account-row-password"_s)->findChild<PButton *>();
        QTest::mouseClick(edit, Qt::LeftButton);
        answerPrompt(std::nullopt);
        // As with the dimmed switches, the wait gives an unwanted request time to show up before
        // the count is read.
        QTest::qWait(50);
        QCOMPARE(service().count("POST", u"/auth/password/forgot"_s), 0);
    }

    void emptyDeletionPasswordSendsNothing()
    {
        show(new AccountSettings(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"account-delete"_s), Qt::LeftButton);
        // Confirms the dialog with an empty field, which is a different path from cancelling it:
        // the page itself has to refuse the empty password.
        answerPrompt(QString());
        QTest::qWait(50);
        QCOMPARE(service().count("DELETE", u"/users/@me"_s), 0);
        // The account must be left as it was, so the person is still signed in.
        QVERIFY(state().session().signedIn());
    }

    // At 300 the chip width is a repeating fraction, written here as 94.666, and so the comparison
    // allows 0.01. A page only 100 wide still gets chips of 88, so they stop shrinking there even
    // if they no longer fit side by side.
    void themeChipWidths_data()
    {
        QTest::addColumn<qreal>("available");
        QTest::addColumn<qreal>("width");
        QTest::newRow("300") << 300.0 << 94.666;
        QTest::newRow("1000") << 1000.0 << 156.0;
        QTest::newRow("narrowest") << 100.0 << 88.0;
    }
    void themeChipWidths()
    {
        QFETCH(qreal, available);
        QFETCH(qreal, width);
        QVERIFY(qAbs(themeChipWidth(available) - width) < 0.01);
    }

    // Dark is already in effect without being stored. A tap on it has to write the choice all the
    // same, so the record says "dark" from then on.
    void defaultDarkIsWrittenWhenTapped()
    {
        show(new AppearanceSettings(*_context));
        QWidget *dark = _window->findChild<QWidget *>(u"theme-chip-dark"_s);
        QTest::mouseClick(dark, Qt::LeftButton, {}, dark->rect().center());
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        QCOMPARE(string(lastPatch(service())[u"theme"]), u"dark"_s);
    }

    // The scale is linear from -60 to 0 decibels: -30 lies halfway and gives (-30 + 60) / 60 =
    // 0.5. Anything below -60 is held at 0, so -160 does not give a negative level.
    void testLevels_data()
    {
        QTest::addColumn<double>("decibels");
        QTest::addColumn<double>("level");
        QTest::newRow("-60") << -60.0 << 0.0;
        QTest::newRow("0") << 0.0 << 1.0;
        QTest::newRow("silence") << -160.0 << 0.0;
        QTest::newRow("-30") << -30.0 << 0.5;
    }
    void testLevels()
    {
        QFETCH(double, decibels);
        QFETCH(double, level);
        QCOMPARE(testLevelFor(decibels), level);
    }

    // Of the three devices the camera is left out, since its kind differs. The default entry puts
    // the real device's name in brackets after the given word, "Default (Built-in)", while the
    // other entry keeps its own id.
    void deviceOptionsNameTheDefault()
    {
        const QList<MediaDevice> devices{{u"default"_s, u"Built-in"_s, u"audioinput"_s, {}},
                                         {u"usb"_s, u"USB mic"_s, u"audioinput"_s, {}},
                                         {u"cam"_s, u"Camera"_s, u"videoinput"_s, {}}};
        const auto options = deviceOptions(devices, u"audioinput"_s, u"Default"_s);
        QCOMPARE(options.size(), 2);
        QCOMPARE(options[0], std::pair(u"default"_s, u"Default (Built-in)"_s));
        QCOMPARE(options[1].first, u"usb"_s);
    }

    // The wide page's picker names a stored device that is gone by the
    // default entry and opens the kind's devices in a 320 wide menu; a
    // choice writes the whole voice map with that one key.
    void desktopPickersOpenAMenuOfTheDevices()
    {
        _fixture.voice->mediaDevices = {{u"default"_s, u"Built-in"_s, u"audioinput"_s, {}},
                                        {u"usb"_s, u"USB mic"_s, u"audioinput"_s, {}},
                                        {u"cam"_s, u"Camera"_s, u"videoinput"_s, {}}};
        // The sensitivity is stored next to the missing device to see later that choosing a device
        // does not drop it.
        state().settings().setSettings(
            JsonMap{{u"voice"_s, JsonMap{{u"input_device"_s, u"gone"_s}, {u"sensitivity"_s, -40}}}});
        show(new VoiceSettings(*_context));
        const QString fallback = _context->t(u"defaultDevice"_s) + u" (Built-in)"_s;
        QAbstractButton *picker = nullptr;
        // The device list is fetched after the page is built, so the wait is for the final text
        // and not merely for the button.
        QVERIFY(test::spinUntil([&] {
            picker = _window->findChild<QAbstractButton *>(u"voice-device-input_device"_s);
            return picker && picker->text() == fallback;
        }));
        QVERIFY(!_window->findChild<ChoiceRow *>(u"voice-device-input_device"_s));
        QTest::mouseClick(picker, Qt::LeftButton);
        PMenuPanel *menu = nullptr;
        QVERIFY(test::spinUntil([&] {
            menu = _window->findChild<PMenuPanel *>(u"voice-device-menu-input_device"_s);
            return menu && menu->isVisible();
        }));
        QCOMPARE(menu->width(), 320);
        // Two entries are expected because the camera is of another kind. They are compared by
        // position, so the default entry has to come first.
        const QList<PMenuItem *> items = menu->findChildren<PMenuItem *>();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->objectName(), u"voice-device-option-default"_s);
        QCOMPARE(items[0]->label(), fallback);
        QCOMPARE(items[1]->label(), u"USB mic"_s);
        // The stored device is not there: nothing is ticked.
        QVERIFY(!items[0]->isChecked() && !items[1]->isChecked());
        QTest::mouseClick(items[1], Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        // The write holds the chosen device and the untouched sensitivity together, as the whole
        // map is sent.
        const JsonMap voice = object(lastPatch(service())[u"voice"]);
        QCOMPARE(voice[u"input_device"].toText(), u"usb"_s);
        QCOMPARE(voice[u"sensitivity"].toNumber(), -40.0);
        // `picker` is still the pointer found before the choice, so the button must be updated in
        // place and not replaced.
        QVERIFY(test::spinUntil([&] { return picker->text() == u"USB mic"_s; }));
    }

    // Leaves the default microphone source in place. The failed start has to be told in a toast,
    // and the page must not stay in its testing state.
    void missingMicrophoneSaysSo()
    {
        auto *page = show(new VoiceSettings(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"voice-test"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return toastMessages().contains(_context->t(u"microphoneUnavailable"_s)); }));
        QVERIFY(!page->testing());
    }

    void theTestFollowsItsChunks()
    {
        // The factory is replaced before the page is made, so the page cannot pick up the default
        // source.
        microphoneTestFactory() = [](PlimorState *) { return std::make_unique<FedMicrophone>(); };
        auto *fresh = show(new VoiceSettings(*_context));
        // `test` works as a switch: this first call starts the level test, and the second one
        // below ends it. The wait that follows makes sure `feed` is set before it is called
        // through.
        fresh->test();
        QVERIFY(test::spinUntil([&] { return fresh->testing(); }));
        (*FedMicrophone::feed)(pcmAt(32767));
        // The largest positive sample is 32767, one short of the full scale of 32768, so the level
        // may be a hair below 1 and is not compared with 1 exactly.
        QVERIFY(fresh->testLevel() > 0.99);
        (*FedMicrophone::feed)(QByteArray(3200, '\0'));
        // A silent chunk straight after a loud one must give exactly 0, so the level follows the
        // latest chunk and keeps nothing from the one before.
        QCOMPARE(fresh->testLevel(), 0.0);
        // Stopping lets go of the microphone.
        fresh->test();
        QVERIFY(FedMicrophone::stopped);
        QVERIFY(!fresh->testing());
    }

    // A camera that cannot open says why, in its own words.
    void aCameraFailureShowsItsReason()
    {
        // Kept by value and put back by the guard, even when a check fails early. `cleanup`
        // restores just the microphone factory, so each test that swaps the camera has to do this
        // itself.
        const CameraPreviewFactory kept = cameraPreviewFactory();
        const auto restore = qScopeGuard([kept] { cameraPreviewFactory() = kept; });
        cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<BusyCamera>(); };
        auto *page = show(new VoiceSettings(*_context));
        page->camera();
        const QString reason = state().errors().failureMessage(std::make_exception_ptr(BusyCamera::failure()));
        // Makes sure the error has words of its own. If it fell back to the general text, the
        // toast check below would pass for just about any failure.
        QVERIFY(reason != _context->t(u"error"_s));
        QVERIFY(test::spinUntil([&] { return toastMessages().contains(reason); }));
        QVERIFY(!page->previewing());
    }

    // Leaving the page ends the level test and the preview.
    void closingThePageLetsGoOfMicrophoneAndCamera()
    {
        const CameraPreviewFactory kept = cameraPreviewFactory();
        const auto restore = qScopeGuard([kept] { cameraPreviewFactory() = kept; });
        microphoneTestFactory() = [](PlimorState *) { return std::make_unique<FedMicrophone>(); };
        cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<FedCamera>(); };
        FedCamera::stops = 0;
        // The stored device is the one the page has to pass on when it opens the preview.
        state().settings().setSettings(JsonMap{{u"voice"_s, JsonMap{{u"video_device"_s, u"cam-2"_s}}}});
        auto *page = show(new VoiceSettings(*_context));
        page->test();
        page->camera();
        QVERIFY(test::spinUntil([&] { return page->testing() && page->previewing(); }));
        QCOMPARE(FedCamera::device, std::optional<QString>(u"cam-2"_s));
        QVERIFY(_window->findChild<QWidget *>(u"fed-camera-view"_s));
        // Deletes the page directly, while both the test and the preview are running. What
        // happened is read from the statics, because the page's own microphone and camera are gone
        // by then.
        delete page;
        QVERIFY(FedMicrophone::stopped);
        // Exactly one stop: the preview is neither left running nor ended twice.
        QCOMPARE(FedCamera::stops, 1);
    }

    // A camera chosen while the preview runs opens in the preview once the
    // choice is kept; "default" takes the first camera the list names.
    void aCameraChosenWhilePreviewingOpensInIt_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("opened");
        QTest::newRow("another camera") << u"cam-1"_s << u"cam-2"_s << u"cam-2"_s;
        // Starts from the second camera, so that falling back to the first one in the list is a
        // visible change of device.
        QTest::newRow("default") << u"cam-2"_s << u"default"_s << u"cam-1"_s;
    }
    void aCameraChosenWhilePreviewingOpensInIt()
    {
        QFETCH(QString, stored);
        QFETCH(QString, chosen);
        QFETCH(QString, opened);
        const CameraPreviewFactory kept = cameraPreviewFactory();
        const auto restore = qScopeGuard([kept] { cameraPreviewFactory() = kept; });
        cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<FedCamera>(); };
        FedCamera::stops = 0;
        _fixture.voice->mediaDevices = {{u"cam-1"_s, u"Front"_s, u"videoinput"_s, {}},
                                        {u"cam-2"_s, u"USB camera"_s, u"videoinput"_s, {}}};
        state().settings().setSettings(JsonMap{{u"voice"_s, JsonMap{{u"video_device"_s, stored}}}});
        auto *page = show(new VoiceSettings(*_context));
        page->camera();
        QVERIFY(test::spinUntil([&] { return page->previewing(); }));
        // The preview must first run on the stored device; otherwise the wait for the new one
        // could be met before any choice was made.
        QCOMPARE(FedCamera::device, std::optional<QString>(stored));
        QAbstractButton *picker = nullptr;
        QVERIFY(test::spinUntil([&] {
            picker = _window->findChild<QAbstractButton *>(u"voice-device-video_device"_s);
            return picker && picker->isVisible();
        }));
        QTest::mouseClick(picker, Qt::LeftButton);
        PMenuItem *option = nullptr;
        QVERIFY(test::spinUntil([&] {
            option = _window->findChild<PMenuItem *>(u"voice-device-option-"_s + chosen);
            return option && option->isVisible();
        }));
        QTest::mouseClick(option, Qt::LeftButton);
        // The device changes when the camera is started a second time. The single stop checked
        // next belongs to the first camera, which is let go when the preview moves on.
        QVERIFY(test::spinUntil([&] { return FedCamera::device == std::optional<QString>(opened); }));
        QCOMPARE(FedCamera::stops, 1);
        QVERIFY(test::spinUntil([&] { return page->previewing(); }));
        // The record keeps what was chosen. For the second row it says "default", although the
        // preview opened `cam-1`.
        QCOMPARE(string(object(state().settings().settings()[u"voice"])[u"video_device"]), chosen);
    }

    // A settings change updates the controls where they are: a slider built
    // again in the middle of a drag would lose it.
    void aSettingsChangeKeepsTheControls()
    {
        auto *page = show(new VoiceSettings(*_context));
        auto *slider = _window->findChild<PMenuSlider *>(u"voice-app-volume"_s);
        ToggleRow *sounds = toggle(u"settings-switch-voice_sounds"_s);
        QVERIFY(slider && sounds && sounds->value());
        // Works on a copy, so the state sees the changes at `setSettings` and not while the map is
        // still being put together. Settings the test does not name stay in it.
        JsonMap next = state().settings().settings().copy();
        next.insert(u"voice"_s, JsonMap{{u"app_volume"_s, 0.25}});
        next.insert(u"voice_sounds"_s, false);
        state().settings().setSettings(next);
        state().changed();
        QCoreApplication::processEvents();
        // The pointers are compared, so a new control with the same name and value would fail.
        QCOMPARE(_window->findChild<PMenuSlider *>(u"voice-app-volume"_s), slider);
        QCOMPARE(toggle(u"settings-switch-voice_sounds"_s), sounds);
        QCOMPARE(slider->value(), 0.25);
        QVERIFY(!sounds->value());
        Q_UNUSED(page);
    }

    // A drag that ends without a release (the slider loses the focus) writes
    // what it shows, as a release would.
    void aSliderDragEndingWithoutReleaseWrites()
    {
        show(new VoiceSettings(*_context));
        auto *slider = _window->findChild<PMenuSlider *>(u"voice-sensitivity-first"_s);
        QVERIFY(slider);
        QWidget *track = slider->track();
        // The press lands near the right end and the move goes back to a quarter of the track, so
        // the value has to come down a long way, below -40.
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() - 4, track->height() / 2));
        QTest::mouseMove(track, QPoint(track->width() / 4, track->height() / 2));
        QVERIFY(slider->dragging());
        const double shown = slider->value();
        QVERIFY(shown < -40);
        // Moving the slider writes nothing by itself, so a long drag does not send a request for
        // each step.
        QCOMPARE(patchCount(service()), 0);
        // Takes the focus away while the button is still held down, which ends the drag without a
        // release event.
        track->clearFocus();
        QVERIFY(!slider->dragging());
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        // What is sent must be the value the slider showed just before the focus went.
        QCOMPARE(object(lastPatch(service())[u"voice"])[u"sensitivity"].toNumber(), shown);
    }

    // The input mode is two radio rows on the wide page: a click writes
    // the whole voice map with the mode replaced, and a refused write
    // leaves the mark on what the record still says.
    void inputModeRadios_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("after");
        QTest::newRow("absent reads voice activity") << QString() << u"push_to_talk"_s << false << u"push_to_talk"_s;
        QTest::newRow("back to voice activity")
            << u"push_to_talk"_s << u"voice_activity"_s << false << u"voice_activity"_s;
        QTest::newRow("refused") << u"voice_activity"_s << u"push_to_talk"_s << true << u"voice_activity"_s;
    }
    void inputModeRadios()
    {
        QFETCH(QString, stored);
        QFETCH(QString, clicked);
        QFETCH(bool, refused);
        QFETCH(QString, after);
        JsonMap voice{{u"sensitivity"_s, -40}};
        // An absent mode is a key left out of the map and not an empty text, so the page has to
        // fall back to voice activity by itself.
        if (!stored.isEmpty())
            voice.insert(u"mode"_s, stored);
        state().settings().setSettings(JsonMap{{u"voice"_s, voice}});
        show(new VoiceSettings(*_context));
        // The wide page shows radio rows for the mode and not the choice row of the narrow one.
        // `shown` is used so that a hidden control does not count.
        QVERIFY(!shown<ChoiceRow>(u"voice-mode"_s));
        auto *radios = shown<RadioRows>(u"voice-mode-radios"_s);
        QVERIFY(radios);
        const QString before = stored.isEmpty() ? u"voice_activity"_s : stored;
        QVERIFY(radios->row(before)->isChecked());
        QVERIFY(!radios->row(clicked)->isChecked());
        // Armed before the click, so that the write the click causes is the one that fails.
        if (refused)
            service().armFault("PATCH", u"/users/@me/settings"_s, test::FakeFault::Status500);
        QTest::mouseClick(radios->row(clicked), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patchCount(service()) == 1; }));
        const JsonMap sent = object(lastPatch(service())[u"voice"]);
        QCOMPARE(sent[u"mode"].toText(), clicked);
        QCOMPARE(sent[u"sensitivity"].toNumber(), -40.0);
        // In the refused row the old mode is also the expected one. Waiting for the toast makes
        // sure the failure has been dealt with before the mark is checked.
        if (refused)
            QVERIFY(test::spinUntil([&] { return !toastMessages().isEmpty(); }));
        QVERIFY(test::spinUntil([&] { return radios->row(after)->isChecked(); }));
        QCOMPARE(radios->value(), after);
        // The same widget must still be there after the write, so a change of mode updates the
        // rows and does not build them again.
        QCOMPARE(shown<RadioRows>(u"voice-mode-radios"_s), radios);
        // The line to the keybinds is there for push-to-talk alone.
        auto *line = _window->findChild<PTextButton *>(u"voice-ptt-keybinds"_s);
        QVERIFY(line);
        QCOMPARE(line->isVisibleTo(_window), after == u"push_to_talk");
        // No keybind is stored in this test, and the line then names F13 as the push-to-talk key.
        QCOMPARE(line->text(), _context->t(u"ptt"_s) + u" · F13"_s);
    }

    // Narrow, the camera button stands in the column, never inside the
    // preview box, which is there only while previewing.
    void narrowCameraButtonStandsOutsideThePreview()
    {
        const CameraPreviewFactory kept = cameraPreviewFactory();
        const auto restore = qScopeGuard([kept] { cameraPreviewFactory() = kept; });
        cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<FedCamera>(); };
        auto *page = show(new VoiceSettings(*_context));
        // The page is first built wide and then narrowed, so this also covers the change of form.
        // The choice row for the mode is the sign that the narrow form is in place.
        _window->resize(600, 900);
        QVERIFY(test::spinUntil([&] { return _window->findChild<ChoiceRow *>(u"voice-mode"_s) != nullptr; }));
        // Hidden controls of the wide form may still exist under the same name, so the visible one
        // is asked for.
        QVERIFY(test::spinUntil([&] { return shown<PButton>(u"voice-camera"_s) != nullptr; }));
        QVERIFY(!shown(u"voice-preview-box"_s));
        page->camera();
        QVERIFY(test::spinUntil([&] { return page->previewing(); }));
        QWidget *box = nullptr;
        QVERIFY(test::spinUntil([&] { return (box = shown(u"voice-preview-box"_s)) != nullptr; }));
        auto *button = shown<PButton>(u"voice-camera"_s);
        QVERIFY(box && button);
        // The box gets its size in a later layout pass. Waiting for the height of 230 makes sure
        // the areas compared below are the final ones.
        QVERIFY(test::spinUntil([&] { return box->isVisible() && box->height() == 230; }));
        QVERIFY(!box->isAncestorOf(button));
        // Both areas are put into window coordinates, because the two widgets may have different
        // parents. The button must neither be a child of the box nor lie over it.
        const QRect boxArea(box->mapTo(_window, QPoint()), box->size());
        const QRect buttonArea(button->mapTo(_window, QPoint()), button->size());
        QVERIFY(!boxArea.intersects(buttonArea));
        QVERIFY(box->isAncestorOf(_window->findChild<QWidget *>(u"fed-camera-view"_s)));
    }

    // The section changes during the click itself, so it is compared at once, without a wait.
    void pushToTalkLineLeadsToKeybinds()
    {
        state().settings().setSettings(JsonMap{{u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}}}});
        show(new VoiceSettings(*_context));
        QWidget *line = _window->findChild<QWidget *>(u"voice-ptt-keybinds"_s);
        QVERIFY(line);
        QTest::mouseClick(line, Qt::LeftButton);
        QCOMPARE(state().navigation().settingsSection(), u"keybinds"_s);
    }
};

// The generated moc file has to be included after the class, because `Q_OBJECT` is used in a
// source file and not in a header. Without it the build lacks the meta-object code through which
// Qt finds the test slots.
PLIMOR_UI_TEST_MAIN(SettingsSectionsTest)
#include "tst_settings_sections.moc"
