/*
 * Tests how loud one other person is heard, through the text for a level, the row for a menu and
 * the dialog. A change made in a widget is followed to the level the voice room reports and on to
 * the calls recorded by the fake voice engine. Voice and screen audio are separate levels picked
 * by a bool, and setting one must leave the other at 1.0. The engine is reached asynchronously, so
 * the tests spin until a call has arrived before comparing.
 */
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_volume.h"

#include <QLabel>
#include <QSlider>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString heardId = u"200"_s;

User person()
{
    return User(JsonMap{{u"id"_s, heardId}, {u"display_name"_s, u"Rita"_s}, {u"username"_s, u"rita"_s}});
}

} // namespace

class UserVolumeTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    VoiceRoom &voice() { return _fixture.state->voice(); }
    // Reads the level back from the voice room, so a test can tell a stored change from one that
    // is merely shown by the slider.
    double stored(bool stream)
    {
        return stream ? voice().participantScreenVolume(heardId) : voice().participantVolume(heardId);
    }
    // What reached the voice engine for the person, last first.
    QList<std::pair<QString, double>> applied(bool stream)
    {
        return stream ? _fixture.voice->streamVolumes : _fixture.voice->volumes;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        // The id signed in here is part of the preference key that theRowSetsThePersonsVolume
        // looks for, participant-audio:100.
        _fixture.signIn(u"100"_s);
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(800, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window goes first because its child rows were built with the context, and the
        // context in turn was built on the fixture's state.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void volumeTexts_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent") << 0.0 << u"0%"_s;
        // 0.125 is exact in binary, so this is a true half: 12.5 becomes 13, where rounding to
        // even would give 12.
        QTest::newRow("a half rounds away from zero") << 0.125 << u"13%"_s;
        QTest::newRow("another half") << 0.375 << u"38%"_s;
        QTest::newRow("below a half") << 0.994 << u"99%"_s;
        QTest::newRow("normal") << 1.0 << u"100%"_s;
        QTest::newRow("loudest") << 2.0 << u"200%"_s;
    }
    void volumeTexts()
    {
        QFETCH(double, volume);
        QFETCH(QString, text);
        QCOMPARE(volumeText(volume), text);
    }

    void theRowSetsThePersonsVolume_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<double>("volume");
        QTest::newRow("voice, louder") << false << 1.5;
        // A stored 0 must stay 0 and not be taken for "nothing stored", which reads as 1.0.
        QTest::newRow("voice, dragged to the far left") << false << 0.0;
        QTest::newRow("screen audio, quieter") << true << 0.125;
    }
    void theRowSetsThePersonsVolume()
    {
        QFETCH(bool, stream);
        QFETCH(double, volume);
        // The window owns the row, so cleanup deletes it.
        auto *row = new UserVolumeRow(*_context, stream, person(), _window);
        // Nobody stored yet: the normal level.
        QCOMPARE(row->volume(), 1.0);
        QCOMPARE(row->slider()->value(), 1.0);
        QCOMPARE(row->slider()->track()->accessibleDescription(), u"100%"_s);
        row->change(volume);
        QCOMPARE(row->volume(), volume);
        QVERIFY(test::spinUntil([&] { return !applied(stream).isEmpty(); }));
        QCOMPARE(stored(stream), volume);
        QCOMPARE(applied(stream).last(), std::pair(heardId, volume));
        // The other kind of audio is left alone.
        QCOMPARE(stored(!stream), 1.0);
        QVERIFY(_fixture.preferences->text(u"participant-audio:100"_s).has_value());
    }

    void theRowStartsAtTheStoredVolume()
    {
        // The write is awaited, so the level is stored before the row reads its starting value.
        test::await(voice().setParticipantVolume(heardId, 0.5));
        auto *row = new UserVolumeRow(*_context, false, person(), _window);
        QCOMPARE(row->slider()->value(), 0.5);
        QCOMPARE(row->slider()->track()->accessibleDescription(), u"50%"_s);
        auto *screen = new UserVolumeRow(*_context, true, person(), _window);
        QCOMPARE(screen->slider()->value(), 1.0);
    }

    void theDialogSetsTheVolumeAndCloses()
    {
        QPointer<QWidget> window(_window);
        bool closed = false;
        // The coroutine gets what it needs as parameters, which are copied into its frame, and not
        // as captures, which would live in the lambda. done points at a local variable, so the
        // test waits for it at the end.
        auto show = [](QPointer<QWidget> context, PlimorContext *plimor, bool *done) -> QCoro::Task<> {
            co_await showUserVolume(context, plimor, true, person());
            *done = true;
        };
        show(window, _context.get(), &closed);
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        DialogRoute *route = DialogRoute::current(_window);
        auto *title = route->findChild<QLabel *>(u"plimor-dialog-title"_s);
        QVERIFY(title);
        QCOMPARE(title->text(), _context->t(u"streamVolume"_s) + u" · Rita"_s);
        auto *slider = route->findChild<QSlider *>(u"user-volume-slider"_s);
        auto *text = route->findChild<QLabel *>(u"user-volume-text"_s);
        QVERIFY(slider && text);
        QCOMPARE(slider->width(), 300);
        QCOMPARE(text->text(), u"100%"_s);
        // The slider's top stands for 2, so a sixteenth of the way is 2 / 16 = 0.125, shown as
        // 13%. The division is on integers, so the maximum has to be a multiple of 16 for the
        // exact comparison below.
        slider->setValue(slider->maximum() / 16); // an eighth of the way to 2
        QCOMPARE(text->text(), u"13%"_s);
        QVERIFY(test::spinUntil([&] { return !_fixture.voice->streamVolumes.isEmpty(); }));
        QCOMPARE(voice().participantScreenVolume(heardId), 0.125);
        route->findChild<PButton *>(u"user-volume-close"_s)->click();
        // closed turns true when showUserVolume resumes its caller, so this proves that the
        // awaited task ends with the dialog.
        QVERIFY(test::spinUntil([&] { return closed; }));
    }
};

PLIMOR_UI_TEST_MAIN(UserVolumeTest)
#include "tst_user_volume.moc"
