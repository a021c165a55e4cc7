// What a person was doing in the settings survives what their press starts
// and what changes under them: the control keeps the focus, the scroll stays
// and typed text stays. Also the caps' decrease rule after a save, the
// search across the two forms and the session tiles' first paint.
#include "core/json/json.h"
#include "core/models/user.h"
#include "services/settings_media.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/settings/keybind_settings.h"
#include "ui/settings/session_settings.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/voice_settings.h"
#include "ui/standing/state_window_test.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A microphone that opens at once and sends nothing.
class SilentTestMicrophone final : public MicrophoneTestSource {
public:
    QCoro::Task<> start(QString, std::function<void(QByteArray)>) override { co_return; }
    void stop() override {}
};

// A camera that opens at once into a plain view.
class PlainTestCamera final : public CameraPreviewSource {
public:
    QCoro::Task<QWidget *> start(std::optional<QString>) override
    {
        auto *view = new QWidget;
        view->setObjectName(u"plain-camera-view"_s);
        co_return view;
    }
    void stop() override {}
};

QScrollArea *scrollAreaOf(QWidget *widget)
{
    for (QWidget *up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up))
            return area;
    return nullptr;
}

} // namespace

class SettingsKeepPlaceTest : public test::StateWindowTest {
    Q_OBJECT

    MicrophoneTestFactory _microphone;
    CameraPreviewFactory _camera;

    SettingsPage *showPage(int width, int height = 700)
    {
        _window->resize(width, height);
        auto *column = _window->layout() ? static_cast<QVBoxLayout *>(_window->layout()) : new QVBoxLayout(_window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new SettingsPage(*_context);
        column->addWidget(page);
        _window->show();
        QCoreApplication::processEvents();
        return page;
    }

    // The one of that name on screen: a view made again leaves its old
    // controls hidden until they go.
    template <typename T = QWidget>
    T *shown(const QString &name = {})
    {
        for (T *found : _window->findChildren<T *>(name))
            if (found->isVisibleTo(_window))
                return found;
        return nullptr;
    }

    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    int patches() { return service().count("PATCH", u"/users/@me/settings"_s); }

private Q_SLOTS:
    void init()
    {
        _microphone = microphoneTestFactory();
        _camera = cameraPreviewFactory();
        microphoneTestFactory() = [](PlimorState *) { return std::make_unique<SilentTestMicrophone>(); };
        cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<PlainTestCamera>(); };
        QVERIFY(openWindow());
        _fixture.signIn(u"1001"_s);
    }
    void cleanup()
    {
        closeWindow();
        microphoneTestFactory() = _microphone;
        cameraPreviewFactory() = _camera;
    }

    // A press whose work changes what the page shows, on a short window
    // scrolled down: the pressed control stays the same widget and keeps
    // the focus, the scroll it stands in stays, and a typed search stays.
    void aPressKeepsFocusScrollAndInput_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("done");
        QTest::newRow("another section chosen") << u"myAccount"_s << u"settings-section-voice"_s << u"voice"_s;
        QTest::newRow("the microphone test") << u"voice"_s << u"voice-test"_s << u"stopTest"_s;
        QTest::newRow("the video test") << u"voice"_s << u"voice-camera"_s << u"stopTest"_s;
        QTest::newRow("the video test stopped") << u"voice"_s << u"voice-camera"_s << u"testVideo"_s;
    }
    void aPressKeepsFocusScrollAndInput()
    {
        QFETCH(QString, section);
        QFETCH(QString, control);
        QFETCH(QString, done);
        state().navigation().setSettingsSection(section);
        SettingsPage *page = showPage(1200, 360);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        auto *search = shown<QLineEdit>(u"settings-search"_s);
        QVERIFY(search);
        // Typed first: the search lists the sections anew.
        QTest::keyClicks(search, u"o"_s);
        QCoreApplication::processEvents();
        const QString typed = search->text();
        QPointer<QWidget> pressed = shown(control);
        QVERIFY(pressed);
        const auto press = [&] {
            pressed->setFocus(Qt::TabFocusReason);
            QVERIFY(test::spinUntil([&] { return pressed && pressed->hasFocus(); }));
            QTest::keyClick(pressed, Qt::Key_Space);
        };
        if (done == u"testVideo") {
            press();
            QVERIFY(test::spinUntil(
                [&] { return pressed && static_cast<PButton *>(pressed.data())->label() == u"stopTest"_s; }));
        }
        QScrollArea *scroll = scrollAreaOf(pressed);
        QVERIFY(scroll);
        // Once the searched list and the section are laid out.
        QTest::qWait(50);
        QVERIFY(test::spinUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int scrolled = scroll->verticalScrollBar()->value();

        press();
        if (section == u"myAccount")
            QVERIFY(test::spinUntil([&] { return shown(u"VoiceSettings"_s) != nullptr; }));
        else
            QVERIFY(
                test::spinUntil([&] { return pressed && static_cast<PButton *>(pressed.data())->label() == done; }));
        QTest::qWait(50);

        QVERIFY(pressed);
        QCOMPARE(shown(control), pressed.data());
        QVERIFY(pressed->hasFocus());
        QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
        QCOMPARE(shown<QLineEdit>(u"settings-search"_s), search);
        QCOMPARE(search->text(), typed);
        Q_UNUSED(page);
    }

    // Saving the push-to-talk key leaves the section as it is: the key
    // stays shown, and "Saved" says the write went through.
    void thePushToTalkKeyStaysThroughItsSave()
    {
        state().navigation().setSettingsSection(u"keybinds"_s);
        showPage(1200);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        QPointer<QWidget> section = shown(u"KeybindSettings"_s);
        QVERIFY(section);
        QTest::mouseClick(shown<KeyRecorder>(u"key-recorder"_s), Qt::LeftButton, {}, QPoint(4, 4));
        QTest::keyClick(_window->windowHandle(), Qt::Key_F8);
        QVERIFY(test::spinUntil([&] { return shown(u"keybind-save"_s) != nullptr; }));
        QTest::mouseClick(shown(u"keybind-save"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patches() == 1; }));
        QVERIFY(test::spinUntil([&] { return toastMessages().contains(_context->t(u"saved"_s)); }));
        QVERIFY(section);
        QCOMPARE(shown(u"KeybindSettings"_s), section.data());
        auto *keys = shown<Tag>(u"key-recorder-keys"_s);
        QVERIFY(keys);
        QCOMPARE(keys->accessibleName(), u"F8"_s);
    }

    // The recorder hears keys only while armed and holding the focus:
    // typing in the search records nothing; armed, B is recorded; Escape
    // ends the recording and leaves the settings open, and only a second
    // Escape closes them.
    void thePushToTalkRecorderHearsOnlyWhenArmed()
    {
        state().navigation().open(u"settings"_s);
        state().navigation().setSettingsSection(u"keybinds"_s);
        showPage(1200);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        auto *search = shown<QLineEdit>(u"settings-search"_s);
        QVERIFY(search && shown<KeyRecorder>(u"key-recorder"_s));
        QCOMPARE(shown<Tag>(u"key-recorder-keys"_s)->accessibleName(), u"F13"_s);

        QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClick(_window->windowHandle(), Qt::Key_E);
        QCOMPARE(search->text(), u"e"_s);
        QCoreApplication::processEvents();
        QVERIFY(!shown(u"keybind-save"_s));
        QCOMPARE(shown<Tag>(u"key-recorder-keys"_s)->accessibleName(), u"F13"_s);
        search->clear();
        QCoreApplication::processEvents();

        KeyRecorder *recorder = shown<KeyRecorder>(u"key-recorder"_s);
        QVERIFY(recorder);
        QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(recorder->armed());
        QTest::keyClick(_window->windowHandle(), Qt::Key_B);
        QCOMPARE(shown<Tag>(u"key-recorder-keys"_s)->accessibleName(), u"B"_s);
        QVERIFY(shown(u"keybind-save"_s));
        QTest::keyClick(_window->windowHandle(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!recorder->armed());
        QCOMPARE(state().navigation().page(), u"settings"_s);
        QCOMPARE(shown<Tag>(u"key-recorder-keys"_s)->accessibleName(), u"B"_s);
        // Not armed, the recorder lets Escape close the settings.
        QTest::keyClick(_window->windowHandle(), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return state().navigation().page() != u"settings"; }));
    }

    // The caps may only come down from what was last saved: a second save
    // above the first is refused, one below it goes.
    void theCapsCompareWithWhatWasSaved_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        QTest::newRow("lowered, then raised") << u"100"_s << true;
        QTest::newRow("lowered twice") << u"40"_s << false;
    }
    void theCapsCompareWithWhatWasSaved()
    {
        QFETCH(QString, second);
        QFETCH(bool, refused);
        state().navigation().setSettingsSection(u"privacy"_s);
        showPage(1200);
        auto *field = shown<PField>(u"spend-limit-USD"_s);
        QVERIFY(field);
        QCOMPARE(field->text(), u"100.00"_s);
        field->setText(u"50"_s);
        QTest::mouseClick(shown(u"spend-limits-save"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return patches() == 1; }));
        QVERIFY(test::spinUntil([&] { return toastMessages().contains(_context->t(u"saved"_s)); }));

        field = shown<PField>(u"spend-limit-USD"_s);
        QVERIFY(field);
        field->setText(second);
        QTest::mouseClick(shown(u"spend-limits-save"_s), Qt::LeftButton);
        const QString refusal = _context->t(u"limit_can_only_decrease"_s);
        if (refused) {
            QVERIFY(test::spinUntil([&] { return toastMessages().contains(refusal); }));
            QTest::qWait(50);
            QCOMPARE(patches(), 1);
        } else {
            QVERIFY(test::spinUntil([&] { return patches() == 2; }));
            QVERIFY(!toastMessages().contains(refusal));
        }
    }

    // The wide and the narrow page are two views; the search typed in one
    // is there in the other that a change of width makes.
    void theSearchSurvivesTheOtherForm_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("wide to narrow") << 1200 << 700;
        QTest::newRow("narrow to wide") << 700 << 1200;
    }
    void theSearchSurvivesTheOtherForm()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        state().navigation().setSettingsSection(QString());
        SettingsPage *first = showPage(from);
        auto *search = shown<QLineEdit>();
        QVERIFY(search);
        QTest::keyClicks(search, u"voi"_s);
        delete first;
        SettingsPage *second = showPage(to);
        QCOMPARE(second->narrow(), to < 900);
        QCOMPARE(second->searchText(), u"voi"_s);
        QVERIFY(shown<QLineEdit>());
        QCOMPARE(shown<QLineEdit>()->text(), u"voi"_s);
        // A new visit of the settings starts with no search.
        state().navigation().open(u"home"_s);
        state().navigation().open(u"settings"_s);
        QCOMPARE(state().navigation().settingsSearch(), QString());
    }

    // The sessions' first load on the wide page paints its tiles: the card
    // shows its device's name, not the page's bare surface.
    void aSessionTilePaintsOnTheFirstWideLoad()
    {
        test::settingsRecords(service()).sessions[u"1001"_s].insert(
            u"phone"_s, JsonMap{{u"device_name"_s, u"Pixel 8"_s}, {u"platform"_s, u"android"_s}});
        state().services().api->setAccessToken(service().issueAccessToken(u"1001"_s, 900, u"this"_s));
        state().navigation().setSettingsSection(u"sessions"_s);
        SettingsPage *page = showPage(1100);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QVERIFY(test::spinUntil([&] { return shown(u"session-tile"_s) != nullptr; }));
        QTest::qWait(50);
        SessionCard *card = nullptr;
        for (SessionCard *each : page->findChildren<SessionCard *>())
            if (each->isVisible() && each->findChild<QWidget *>(u"revoke-session-phone"_s))
                card = each;
        QVERIFY(card);
        QVERIFY(card->tiled());
        // What reached the window, not a fresh render of the widgets.
        const QPoint at = card->mapTo(_window, QPoint(0, 0));
        const QImage picture =
            _window->screen()->grabWindow(_window->winId(), at.x(), at.y(), card->width(), card->height()).toImage();
        // Text and a glyph: many colours; a card not painted: the surface.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
    }
};

PLIMOR_UI_TEST_MAIN(SettingsKeepPlaceTest)
#include "tst_settings_keep_place.moc"
