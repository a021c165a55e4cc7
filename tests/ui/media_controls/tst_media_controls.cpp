/*
 * Drives the noise, microphone gain, call volume and ducking controls with real mouse and key
 * events, over a state whose noise engine, voice engine and preview parts are recorded or
 * scripted. A test first sets what the controls will read, through storeVoice and engine, then
 * puts one control in the shared window with show, acts on it and spins the event loop until the
 * stored settings or recorded calls settle. Controls may rebuild their rows after a change, so the
 * tests look widgets up again by object name where a rebuild can have happened.
 */
#include "core/json/readers.h"
#include "services/noise_preview.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/media_controls/noise_preview.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace plimor::test;

namespace {

// A person's drag over a slider's track: pressed at the first x, moved
// through the others, released at the last.
void drag(QWidget *track, const QList<int> &xs)
{
    // The pointer stays at half the track's height. sendEvent delivers at once and doesn't take
    // the event over, so the event can live on the stack. The release passes no held buttons, as
    // Qt reports a release after the button is up.
    const auto send = [track](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF local(x, track->height() / 2.0);
        QMouseEvent event(type, local, track->mapToGlobal(local), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(track, &event);
    };
    // The list needs at least one x. With exactly one, the drag is a press and a release at the
    // same place.
    send(QEvent::MouseButtonPress, xs.first(), Qt::LeftButton);
    for (int x : xs.mid(1))
        send(QEvent::MouseMove, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, xs.last(), Qt::NoButton);
}

// The x of a value on a slider's track from `min` to `max`.
int trackX(PMenuSlider *slider, double value, double max)
{
    // Holds for a slider whose range starts at 0. On a track 201 pixels wide, 1.6 of 2 is 0.8 *
    // 200, so x is 160.
    return int(std::lround(value / max * (slider->track()->width() - 1)));
}

// Reads the key the label was given instead of its translated text, so the checks don't depend on
// the language. A label that isn't found gives an empty string, the same as one without a key.
QString textKey(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->property("textKey").toString() : QString();
}

// The program's preview parts, played by the test.
struct ScriptedPreview {
    // Shared with the session that records from it, so a chunk the test emits on this object
    // arrives there as captured sound.
    std::shared_ptr<NoisePreviewStream> stream = std::make_shared<NoisePreviewStream>();
    QStringList devices;
    QList<QByteArray> played;
    int processed = 0;
    int captureStops = 0;

    // The callbacks capture this, so the script has to stay at one address while a preview can use
    // them. The fixture's test class keeps it as a member and resets it by assignment.
    StateServices::NoisePreviewPlatform platform()
    {
        StateServices::NoisePreviewPlatform made;
        made.startCapture = [this](std::function<bool()>,
                                   QString device) -> QCoro::Task<std::shared_ptr<NoisePreviewStream>> {
            devices.append(device);
            // A copy: returning the member itself would move it away.
            std::shared_ptr<NoisePreviewStream> started = stream;
            co_return started;
        };
        made.stopCapture = [this]() -> QCoro::Task<> {
            ++captureStops;
            co_return;
        };
        made.disposeCapture = []() -> QCoro::Task<> { co_return; };
        made.play = [this](QByteArray wav) -> QCoro::Task<> {
            played.append(wav);
            co_return;
        };
        made.stopPlayback = []() -> QCoro::Task<> { co_return; };
        made.disposeOutput = []() -> QCoro::Task<> { co_return; };
        made.process = [this](QVariantMap arguments) -> QCoro::Task<QByteArray> {
            // Counts on the member. The local variable declared below has the same name and hides
            // it from there on.
            ++processed;
            // A copy of its own, as the program's reply is.
            QByteArray processed(arguments[u"samples"_s].toByteArray().size(), '\x01');
            co_return processed;
        };
        return made;
    }
};

// The page's change action: the gain is stored unless refused.
QCoro::Task<> applyGain(std::shared_ptr<double> stored, std::shared_ptr<QList<double>> sent, bool refused, double gain)
{
    // Recorded before the refusal, so the list holds the attempts that were refused as well as
    // those that were stored.
    sent->append(gain);
    if (refused)
        throw std::runtime_error("refused");
    *stored = gain;
    co_return;
}

} // namespace

class MediaControlsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // The preview factory installed in init reads this member when it is called, so the callbacks
    // it hands out and the test's checks work on the same script.
    ScriptedPreview _preview;

    SettingsState &settings() { return _fixture.state->settings(); }
    test::RecordingNoise &noise() { return *_fixture.noise; }
    // Changes just the keys in the patch and keeps the other voice settings. Both levels are
    // copied first, so the settings map already in use is not edited in place.
    void storeVoice(JsonMap patch)
    {
        JsonMap next = settings().settings().copy();
        JsonMap voice = object(next[u"voice"]).copy();
        for (const JsonEntry &entry : patch)
            voice.insert(entry.key, entry.value);
        next.insert(u"voice"_s, voice);
        settings().setSettings(next);
        _fixture.state->changed();
    }
    // The engine answers `status` from now on, and the service has read it
    // with `mode` chosen.
    void engine(const QVariantMap &status, NoiseMode mode)
    {
        // The status is set before the service is asked for anything, because both the mode change
        // and the forced refresh may read it. The final event pass lets listeners catch up before
        // a control is built.
        noise().engineStatus() = status;
        await(noise().select(mode));
        await(noise().refreshStatus(true));
        QCoreApplication::processEvents();
    }
    // The layout makes the view a child of the window, so deleting the window in cleanup frees it.
    // The view comes back with its own type, which lets a test create and keep it in one line.
    template <typename View>
    View *show(View *view)
    {
        _window->layout()->addWidget(view);
        _window->show();
        QCoreApplication::processEvents();
        return view;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"1"_s);
        // A new script for each test: the stream and the recorded lists would otherwise carry over
        // from the row before.
        _preview = ScriptedPreview();
        _fixture.state->services().noisePreview = [this] { return _preview.platform(); };
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        _window->resize(1000, 700);
        // The layout installs itself on the window, and show relies on finding it there.
        new QVBoxLayout(_window);
    }
    void cleanup()
    {
        // A test may end with its menu still open, as the one that picks a mode does on purpose.
        // The menu goes before the window that holds its anchor.
        if (PMenuHost *host = qobject_cast<PMenuHost *>(currentMenuHost()))
            host->dismiss();
        // The controls refer to the context, so they are deleted before it is reset, and the
        // fixture stops last.
        delete _window;
        _window = nullptr;
        QCoreApplication::processEvents();
        _context.reset();
        _fixture.stop();
    }

    // neuralRows is whether strong, automatic and isolation can be chosen, which is one answer for
    // all three. applied holds the text key of the mode the engine fell back to, and is empty
    // where no such line may show.
    void noiseControlsFollowTheEngine_data()
    {
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("neuralRows");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<bool>("paused");
        const QVariantMap strong{{u"available"_s, true}, {u"effectiveMode"_s, u"strong"_s}};
        QTest::newRow("no engine") << QVariantMap() << int(NoiseMode::standard) << false << false << false << true
                                   << QString() << false;
        // The same missing engine as above, but with suppression off there is nothing the person
        // misses, so no notice shows.
        QTest::newRow("no engine, off") << QVariantMap() << int(NoiseMode::off) << false << false << false << false
                                        << QString() << false;
        QTest::newRow("strong engine working")
            << strong << int(NoiseMode::strong) << false << true << true << false << QString() << false;
        // The engine works in strong mode while the person chose standard. The neural rows stay
        // open, but the gate follows the chosen mode and is closed, and this difference alone
        // brings no applied mode line.
        QTest::newRow("strong read as standard")
            << strong << int(NoiseMode::standard) << false << true << false << false << QString() << false;
        QTest::newRow("strong asked, standard applied")
            << QVariantMap{{u"available"_s, true}, {u"effectiveMode"_s, u"standard"_s}} << int(NoiseMode::strong)
            << false << true << true << false << u"noiseModeStandard"_s << false;
        // A retry that is offered opens the neural rows although the engine is not available; the
        // notice stays up at the same time.
        QTest::newRow("retry offered") << QVariantMap{{u"retrySupported"_s, true}} << int(NoiseMode::standard) << false
                                       << true << false << true << QString() << false;
        QTest::newRow("paused") << QVariantMap{{u"available"_s, true},
                                               {u"effectiveMode"_s, u"strong"_s},
                                               {u"pausedAfterError"_s, true}}
                                << int(NoiseMode::strong) << false << true << true << false << QString() << true;
        // The status and the mode are those of the working strong engine, so the disabled rows and
        // gate can come from nothing but the busy service.
        QTest::newRow("busy") << strong << int(NoiseMode::strong) << true << false << false << false << QString()
                              << false;
    }
    void noiseControlsFollowTheEngine()
    {
        QFETCH(QVariantMap, status);
        QFETCH(int, mode);
        QFETCH(bool, busy);
        QFETCH(bool, neuralRows);
        QFETCH(bool, gate);
        QFETCH(bool, unavailable);
        QFETCH(QString, applied);
        QFETCH(bool, paused);
        engine(status, NoiseMode(mode));
        Completion<void> hold;
        // Filled in the busy row alone, which is also how the end of the test knows that there is
        // a held push to release.
        std::optional<Completion<void>> pending;
        auto *controls = show(new NoiseControls(*_context));
        if (busy) {
            // A push held on its way keeps the service busy.
            noise().pushHold() = hold;
            // share lets the change run while the test goes on. It stops at the held push, and the
            // spin waits until the controls have noticed.
            pending = share(noise().apply(-40.0));
            QVERIFY(spinUntil([&] { return !controls->findChild<PMenuItem *>(u"noise-mode-off"_s)->isEnabled(); }));
            QVERIFY(!controls->findChild<PMenuItem *>(u"noise-mode-standard"_s)->isEnabled());
        }
        // Looked up on each call, because a pointer kept from before a rebuild could be dangling.
        const auto row = [&](NoiseMode each) {
            return controls->findChild<PMenuItem *>(u"noise-mode-"_s + noiseModeName(each));
        };
        if (!busy) {
            QVERIFY(row(NoiseMode::off)->isEnabled());
            QVERIFY(row(NoiseMode::standard)->isEnabled());
        }
        for (NoiseMode each : {NoiseMode::strong, NoiseMode::automatic, NoiseMode::isolation})
            QCOMPARE(row(each)->isEnabled(), neuralRows);
        // Checked in the busy row too: a disabled list must still mark the chosen mode.
        QVERIFY(row(NoiseMode(mode))->options().checked.value_or(false));
        QCOMPARE(controls->findChild<ToggleRow *>(u"noise-automatic-gate"_s)->isEnabled(), gate);
        // The notice, the applied line and the warning are tested by whether the widget exists,
        // not by whether it is visible, so a control that merely hid them would fail.
        QCOMPARE(controls->findChild<QLabel *>(u"noise-engine-unavailable"_s) != nullptr, unavailable);
        auto *appliedLine = controls->findChild<QLabel *>(u"noise-applied-mode"_s);
        QCOMPARE(appliedLine != nullptr, !applied.isEmpty());
        if (appliedLine)
            QCOMPARE(appliedLine->text(), _context->t(u"noiseAppliedMode"_s) + u": "_s + _context->t(applied));
        auto *warning = controls->findChild<QLabel *>(u"noise-paused-warning"_s);
        QCOMPARE(warning != nullptr, paused);
        QCOMPARE(controls->findChild<QWidget *>(u"noise-paused-resume"_s) != nullptr, paused);
        // Releases the held push and waits for the change to end, so that it doesn't run on into
        // cleanup after the state has stopped.
        if (pending) {
            hold.setDone();
            await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(*pending));
        }
    }

    // A row chosen in the menu opened from a microphone's options button
    // runs the service and leaves the menu open, anchored to that button.
    void aModeChosenInTheMenuRunsTheServiceAndTheMenuStays()
    {
        engine({{u"available"_s, true}, {u"effectiveMode"_s, u"strong"_s}}, NoiseMode::standard);
        auto *mute = new QWidget;
        mute->setFixedSize(44, 44);
        // Room above the button for the menu.
        qobject_cast<QVBoxLayout *>(_window->layout())->addSpacing(560);
        auto *control = show(new NoiseMicControl(*_context, mute));
        auto *options = control->findChild<PIcon *>(u"microphone-noise-options"_s);
        QVERIFY(options);
        QTest::mouseClick(options, Qt::LeftButton);
        // The menu opens after the click has been handled, so the condition both stores the host
        // and tests it for null.
        PMenuHost *host = nullptr;
        QVERIFY(spinUntil([&] { return (host = qobject_cast<PMenuHost *>(currentMenuHost())); }));
        auto *strong = host->levelContent(0)->findChild<PMenuItem *>(u"noise-mode-strong"_s);
        QVERIFY(strong);
        // Both rectangles are in screen coordinates, since the button and the menu don't share a
        // parent whose coordinates could be compared.
        const QRect anchor(options->mapToGlobal(QPoint(0, 0)), options->size());
        const QRect menu(host->levelContent(0)->mapToGlobal(QPoint(0, 0)), host->levelContent(0)->size());
        // QRect's bottom is its last row. With the button's top at 600, a menu that just touches
        // it ends at 599, and the check accepts up to 601.
        QVERIFY2(menu.bottom() <= anchor.top() + 1, "the menu opens above its button");
        QTest::mouseClick(strong, Qt::LeftButton);
        // Waits for the mode and for the service to be idle again, so the push it causes is in the
        // record before the next line reads the last one.
        QVERIFY(spinUntil([&] { return noise().mode() == NoiseMode::strong && !noise().busy(); }));
        QCOMPARE(noise().pushed().last()[u"mode"_s], QVariant(u"strong"_s));
        // The same host as before the click means that the menu stayed open, and was not closed
        // and opened anew.
        QCOMPARE(qobject_cast<PMenuHost *>(currentMenuHost()), host);
        QVERIFY(spinUntil([&] {
            auto *row = host->levelContent(0)->findChild<PMenuItem *>(u"noise-mode-strong"_s);
            return row && row->options().checked.value_or(false);
        }));
    }

    void theBadgeShowsWhereSuppressionIsOn_data()
    {
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("badge");
        const QVariantMap strong{{u"available"_s, true}, {u"effectiveMode"_s, u"strong"_s}};
        QTest::newRow("off") << QVariantMap{{u"available"_s, true}, {u"effectiveMode"_s, u"off"_s}}
                             << int(NoiseMode::off) << QString();
        QTest::newRow("on") << strong << int(NoiseMode::strong) << u"noise-on-badge"_s;
        // Standard counts as suppression even with no engine behind it, so the badge shows here as
        // well.
        QTest::newRow("standard without engine") << QVariantMap() << int(NoiseMode::standard) << u"noise-on-badge"_s;
        // A pause after an error has its own badge, which takes the place of the ordinary one.
        QTest::newRow("paused") << QVariantMap{{u"available"_s, true}, {u"pausedAfterError"_s, true}}
                                << int(NoiseMode::strong) << u"noise-paused-badge"_s;
    }
    void theBadgeShowsWhereSuppressionIsOn()
    {
        QFETCH(QVariantMap, status);
        QFETCH(int, mode);
        QFETCH(QString, badge);
        engine(status, NoiseMode(mode));
        auto *indicator = show(new NoiseIndicator(*_context, false));
        // With no badge the whole indicator hides, so it takes no room next to the microphone.
        QCOMPARE(indicator->isVisible(), !badge.isEmpty());
        if (!badge.isEmpty())
            QVERIFY(indicator->findChild<QWidget *>(badge));
    }

    void thePreviewSaysWhatItCanDo_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("previewSupported");
        QTest::addColumn<bool>("inVoice");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("record");
        // The ready row has everything recording needs, and each later row takes one thing away:
        // suppression is off, the engine can't preview, or the person is in a voice channel.
        QTest::newRow("ready") << int(NoiseMode::standard) << true << false << u"noisePreviewHint"_s << true;
        QTest::newRow("off") << int(NoiseMode::off) << true << false << u"noisePreviewAiMode"_s << false;
        QTest::newRow("no engine") << int(NoiseMode::strong) << false << false << u"noisePreviewUnavailable"_s << false;
        QTest::newRow("in a voice channel")
            << int(NoiseMode::standard) << true << true << u"noisePreviewCall"_s << false;
    }
    void thePreviewSaysWhatItCanDo()
    {
        QFETCH(int, mode);
        QFETCH(bool, previewSupported);
        QFETCH(bool, inVoice);
        QFETCH(QString, status);
        QFETCH(bool, record);
        engine({{u"available"_s, true}, {u"previewSupported"_s, previewSupported}}, NoiseMode(mode));
        if (inVoice)
            _fixture.enterVoiceRoom(u"1"_s, u"lounge"_s);
        // Built after the room is joined, so this covers the state the preview starts in; the
        // change while it is open is covered by the next test.
        auto *preview = show(new NoiseVoicePreview(*_context));
        QCOMPARE(textKey(preview, u"noise-preview-status"_s), status);
        QCOMPARE(preview->findChild<PButton *>(u"noise-preview-record"_s)->isEnabled(), record);
        // Nothing has been recorded yet, so both play buttons are disabled and there is nothing to
        // stop, whatever the row.
        QVERIFY(!preview->findChild<PButton *>(u"noise-preview-before"_s)->isEnabled());
        QVERIFY(!preview->findChild<PButton *>(u"noise-preview-after"_s)->isEnabled());
        QVERIFY(!preview->findChild<QWidget *>(u"noise-preview-stop"_s)->isVisible());
    }

    // A recording made, processed and played, then discarded by a change of
    // the microphone or by joining a voice channel.
    void thePreviewRecordsPlaysAndIsDiscarded_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::newRow("another microphone") << u"microphone"_s << u"noisePreviewHint"_s;
        QTest::newRow("a voice channel joined") << u"voice"_s << u"noisePreviewCall"_s;
    }
    void thePreviewRecordsPlaysAndIsDiscarded()
    {
        QFETCH(QString, change);
        QFETCH(QString, status);
        // Stored before the preview starts, so the capture must be asked for mic-1 and not for a
        // default device.
        storeVoice({{u"input_device"_s, u"mic-1"_s}});
        engine({{u"available"_s, true}, {u"previewSupported"_s, true}}, NoiseMode::standard);
        auto *preview = show(new NoiseVoicePreview(*_context));
        auto *record = preview->findChild<PButton *>(u"noise-preview-record"_s);
        QTest::mouseClick(record, Qt::LeftButton);
        // There may be no session until the first press, so the pointer is tested before it is
        // used.
        QVERIFY(spinUntil([&] { return preview->session() && preview->session()->recording(); }));
        QCOMPARE(_preview.devices, QStringList{u"mic-1"_s});
        QCOMPARE(preview->findChild<PButton *>(u"noise-preview-record"_s)->label(), u"noisePreviewRecording"_s);
        // The test plays the microphone: 9600 bytes of value 2. The scripted processing answers
        // with as many bytes of value 1, so the two versions can be told apart when one is played.
        Q_EMIT _preview.stream->chunk(QByteArray(9600, '\x02'));
        // The same button ends the recording, and the captured sound is then processed.
        QTest::mouseClick(preview->findChild<PButton *>(u"noise-preview-record"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return preview->session()->hasResults(); }));
        QCOMPARE(_preview.processed, 1);
        auto *after = preview->findChild<PButton *>(u"noise-preview-after"_s);
        QVERIFY(after->isEnabled());
        QTest::mouseClick(after, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !_preview.played.isEmpty(); }));
        // Bytes of value 1 prove that the processed version was played; the recording itself would
        // be bytes of value 2.
        QCOMPARE(_preview.played.last(), noisePreviewWav(QByteArray(9600, '\x01')));
        QVERIFY(preview->findChild<QWidget *>(u"noise-preview-stop"_s)->isVisible());

        // Both changes happen while the sound is still offered for stopping, so the discard has to
        // clear the results and the playback controls together.
        if (change == u"microphone")
            storeVoice({{u"input_device"_s, u"mic-2"_s}});
        else
            _fixture.enterVoiceRoom(u"1"_s, u"lounge"_s);
        QVERIFY(spinUntil([&] { return !preview->session()->hasResults(); }));
        QCoreApplication::processEvents();
        // With the microphone changed the preview is ready for a new recording, while in a voice
        // channel it says why it can't make one.
        QCOMPARE(textKey(preview, u"noise-preview-status"_s), status);
        QVERIFY(!preview->findChild<PButton *>(u"noise-preview-after"_s)->isEnabled());
        QVERIFY(!preview->findChild<QWidget *>(u"noise-preview-stop"_s)->isVisible());
    }

    // The record button a person pressed by the keyboard stays the same
    // control, with the focus, through the steps it starts.
    void theRecordButtonKeepsTheFocusThroughItsSteps()
    {
        engine({{u"available"_s, true}, {u"previewSupported"_s, true}}, NoiseMode::standard);
        auto *preview = show(new NoiseVoicePreview(*_context));
        _window->activateWindow();
        // Keyboard focus needs an active window; without this wait the focus checks could fail for
        // reasons outside the control.
        QVERIFY(QTest::qWaitForWindowActive(_window));
        // A QPointer becomes null when its button is deleted, so testing it later shows whether
        // the button was kept or rebuilt.
        QPointer<PButton> record = preview->findChild<PButton *>(u"noise-preview-record"_s);
        record->setFocus(Qt::TabFocusReason);
        QTest::keyClick(record, Qt::Key_Space);
        QVERIFY(spinUntil([&] { return preview->session() && preview->session()->recording(); }));
        QCoreApplication::processEvents();
        QVERIFY(record);
        // Together with the pointer test above, this shows that the button found by name is the
        // one the person pressed and not a second one made beside it.
        QCOMPARE(preview->findChild<PButton *>(u"noise-preview-record"_s), record.data());
        QCOMPARE(record->label(), u"noisePreviewRecording"_s);
        QVERIFY(record->hasFocus());
        Q_EMIT _preview.stream->chunk(QByteArray(9600, '\x02'));
        QTest::keyClick(record, Qt::Key_Space);
        QVERIFY(spinUntil([&] { return preview->session()->hasResults(); }));
        QCoreApplication::processEvents();
        QVERIFY(record);
        // Once the results are in, the button offers recording again, still as the same focused
        // widget.
        QCOMPARE(record->label(), u"noisePreviewRecord"_s);
        QVERIFY(record->hasFocus());
    }

    // A recording lasts until the app is out of sight; the focus going to
    // another program is not that.
    void theRecordingLastsUntilTheAppIsAway_data()
    {
        QTest::addColumn<QString>("away");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("another program focused") << u"inactive"_s << true;
        QTest::newRow("the app hidden") << u"hidden"_s << false;
        QTest::newRow("the app suspended") << u"suspended"_s << false;
        QTest::newRow("the window minimised") << u"minimised"_s << false;
        QTest::newRow("the window hidden") << u"window hidden"_s << false;
    }
    void theRecordingLastsUntilTheAppIsAway()
    {
        QFETCH(QString, away);
        QFETCH(bool, kept);
        engine({{u"available"_s, true}, {u"previewSupported"_s, true}}, NoiseMode::standard);
        auto *preview = show(new NoiseVoicePreview(*_context));
        QTest::mouseClick(preview->findChild<PButton *>(u"noise-preview-record"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return preview->session() && preview->session()->recording(); }));
        AppLifecycle &lifecycle = AppLifecycle::application();
        // The lifecycle object is shared by the whole application. The guard puts it back to
        // active even when a check fails and returns early, so the next row doesn't start with the
        // app hidden.
        const auto active = qScopeGuard([&lifecycle] { lifecycle.setState(Qt::ApplicationActive); });
        // The last two cases act on the window itself and leave the application's state alone. The
        // row with an empty string matches no branch and is the control case.
        if (away == u"inactive")
            lifecycle.setState(Qt::ApplicationInactive);
        else if (away == u"hidden")
            lifecycle.setState(Qt::ApplicationHidden);
        else if (away == u"suspended")
            lifecycle.setState(Qt::ApplicationSuspended);
        else if (away == u"minimised")
            _window->setWindowState(Qt::WindowMinimized);
        else if (away == u"window hidden")
            _window->hide();
        // A fixed wait, because in the rows that keep recording there is no change to wait for;
        // the others have these 50 ms to stop.
        QTest::qWait(50);
        QCOMPARE(preview->session()->recording(), kept);
    }

    void theGainSliderShowsOnlyWithSupport_data()
    {
        QTest::addColumn<int>("support");
        QTest::newRow("no answer") << 0;
        QTest::newRow("unsupported") << 1;
        QTest::newRow("the question fails") << 2;
    }
    void theGainSliderShowsOnlyWithSupport()
    {
        QFETCH(int, support);
        // Stays empty in the first row, so the control has no question to ask at all. The other
        // two rows answer false or fail, and all three must look the same to the person.
        MicrophoneGainControl::Supported supported;
        if (support == 1)
            supported = []() -> QCoro::Task<bool> { co_return false; };
        else if (support == 2)
            supported = []() -> QCoro::Task<bool> {
                throw std::runtime_error("no plugin");
                co_return true;
            };
        auto *control = show(new MicrophoneGainControl(
            *_context, u"Microphone volume"_s, [] { return 1.0; }, [](double) -> QCoro::Task<> { co_return; },
            supported));
        // Nothing is meant to appear, so there is no condition to spin on; the wait gives a
        // wrongly shown slider the time to turn up.
        QTest::qWait(20);
        QVERIFY(!control->isVisible());
        QVERIFY(!control->findChild<PMenuSlider *>());
    }

    // A stored gain of 2 reads 200 %; a drag sends one change, at its end,
    // in whole steps of 5 %; a refused change brings the stored value back.
    void theGainSliderSendsOneChangeAtTheEndOfADrag_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("applied") << false;
        QTest::newRow("refused") << true;
    }
    void theGainSliderSendsOneChangeAtTheEndOfADrag()
    {
        QFETCH(bool, refused);
        // Held by shared pointers because the control's callbacks and the coroutines they start
        // keep copies, and the test reads the same values afterwards.
        auto stored = std::make_shared<double>(2.0);
        auto sent = std::make_shared<QList<double>>();
        auto *control = show(new MicrophoneGainControl(
            *_context, u"Microphone volume"_s, [stored] { return *stored; },
            [stored, sent, refused](double gain) { return applyGain(stored, sent, refused, gain); },
            []() -> QCoro::Task<bool> { co_return true; }));
        PMenuSlider *slider = nullptr;
        // The slider is built after the support question has been answered, so it isn't there
        // straight after show.
        QVERIFY(spinUntil([&] { return (slider = control->findChild<PMenuSlider *>(u"microphone-gain-slider"_s)); }));
        QCOMPARE(slider->value(), 2.0);
        QVERIFY(slider->findChild<QLabel *>()->text().contains(u"200%"_s));
        // The drag ends at 0.51, which is 10.2 steps of 0.05 and settles on 10, so 0.5 is sent.
        // The points passed on the way, near 1.6 and 1.2, must send nothing.
        drag(slider->track(),
             {trackX(slider, 2.0, 2), trackX(slider, 1.6, 2), trackX(slider, 1.2, 2), trackX(slider, 0.51, 2)});
        // Looks the slider up anew on each turn, as saving may replace it, and waits until it can
        // be used again.
        QVERIFY(spinUntil([&] {
            auto *now = control->findChild<PMenuSlider *>(u"microphone-gain-slider"_s);
            return now && !control->saving() && now->isEnabled();
        }));
        QCOMPARE(sent->size(), 1);
        QCOMPARE(sent->first(), 0.5);
        slider = control->findChild<PMenuSlider *>(u"microphone-gain-slider"_s);
        // After a refusal the slider goes back to the stored 2.0, and the toast checked below
        // tells the person why.
        QCOMPARE(slider->value(), refused ? 2.0 : 0.5);
        QCOMPARE(PToasts::of(_window, *_context)->toasts().isEmpty(), !refused);
    }

    // A person stepping the gain with the arrow keys: every press is saved
    // and the rows are built again, and the slider keeps the keyboard, so
    // the next press steps on from the value shown.
    void theGainSliderKeepsTheKeyboardAcrossItsSave_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QList<double>>("sent");
        // One arrow press moves the gain by 0.1. When applied, the second press goes on from 1.1
        // to 1.2; when refused, the stored value is still 1.0, so the second press asks for 1.1
        // again.
        QTest::newRow("applied") << false << QList<double>{1.1, 1.2};
        QTest::newRow("refused") << true << QList<double>{1.1, 1.1};
    }
    void theGainSliderKeepsTheKeyboardAcrossItsSave()
    {
        QFETCH(bool, refused);
        QFETCH(QList<double>, sent);
        auto stored = std::make_shared<double>(1.0);
        auto changes = std::make_shared<QList<double>>();
        auto *control = show(new MicrophoneGainControl(
            *_context, u"Microphone volume"_s, [stored] { return *stored; },
            [stored, changes, refused](double gain) { return applyGain(stored, changes, refused, gain); },
            []() -> QCoro::Task<bool> { co_return true; }));
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        const auto slider = [&] { return control->findChild<PMenuSlider *>(u"microphone-gain-slider"_s); };
        QVERIFY(spinUntil([&] { return slider() != nullptr; }));
        slider()->track()->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 2; ++press) {
            // The key goes to whatever holds the focus, as a person's would. If the save had
            // dropped the focus, the second press would miss the slider and no second change would
            // come.
            QVERIFY(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QVERIFY(spinUntil([&] { return changes->size() == press + 1 && !control->saving() && slider(); }));
            // The comparison is with the track of the slider present now, which may be a new
            // widget, and it is retried because the focus may be handed over a little after the
            // save.
            QTRY_COMPARE(QApplication::focusWidget(), slider()->track());
        }
        QCOMPARE(changes->size(), sent.size());
        // Adding steps of 0.1 in floating point needn't give exactly 1.2, so the values are
        // compared with a tolerance.
        for (qsizetype i = 0; i < sent.size(); ++i)
            QVERIFY2(qFuzzyCompare(changes->at(i), sent[i]), qPrintable(QString::number(changes->at(i))));
    }

    // A stored volume above 1 shows full; a drag sends one change for each
    // step it passes, and the engine ends with the last.
    void theCallVolumeSendsEveryStepOfADrag()
    {
        // Above the slider's full value of 1, so the slider has to clamp what it shows.
        storeVoice({{u"app_volume"_s, 1.5}});
        auto *options = show(new CallAudioOptions(*_context));
        auto *slider = options->findChild<PMenuSlider *>(u"call-output-volume"_s);
        QCOMPARE(slider->value(), 1.0);
        QVERIFY(slider->findChild<QLabel *>()->text().contains(u"100%"_s));
        const qint64 revision = settings().settingsRevision();
        // The press lands on the value already shown and changes nothing. The four moves after it
        // each land on a new step, which is why the revision rises by four and not five.
        drag(slider->track(), {trackX(slider, 1.0, 1), trackX(slider, 0.9, 1), trackX(slider, 0.8, 1),
                               trackX(slider, 0.7, 1), trackX(slider, 0.5, 1)});
        QVERIFY(spinUntil([&] { return object(settings().settings()[u"voice"])[u"app_volume"] == Json(0.5); }));
        // One change for each step the pointer landed on: 90, 80, 70 and 50 %.
        QCOMPARE(settings().settingsRevision() - revision, 4);
        // The engine gets the settings on its own schedule, so its last configuration is awaited
        // separately from the stored value.
        QVERIFY(spinUntil([&] {
            return !_fixture.voice->configured.isEmpty() &&
                   _fixture.voice->configured.last()[u"app_volume"] == Json(0.5);
        }));
    }

    // Other programs' sound on this platform: only the level row can be
    // chosen, the mix-only note shows and a stored "always" keeps its mark.
    void theDuckingChoiceOnThisPlatform()
    {
        // Stored as if chosen elsewhere: the choice can't be made here, yet the control has to
        // show it without changing it.
        storeVoice({{u"duck_mode"_s, u"always"_s}, {u"duck_others"_s, true}});
        auto *ducking = show(new DuckingControls(*_context));
        const auto row = [&](const QString &name) { return ducking->findChild<PMenuItem *>(u"other-apps-"_s + name); };
        QVERIFY(row(u"level"_s)->isEnabled());
        QVERIFY(!row(u"speech"_s)->isEnabled());
        QVERIFY(!row(u"always"_s)->isEnabled());
        // A disabled row keeps its mark, so the person can see what is stored even though it can't
        // be picked here.
        QVERIFY(row(u"always"_s)->options().checked.value_or(false));
        QVERIFY(ducking->findChild<QLabel *>(u"other-apps-mix-only"_s));
        // The one choice this platform has is stored, and the row that was
        // clicked is rebuilt under the pointer without harm.
        QTest::mouseClick(row(u"level"_s), Qt::LeftButton);
        // The row is looked up inside the condition, since the one that was clicked may already
        // have been replaced.
        QVERIFY(spinUntil([&] {
            return object(settings().settings()[u"voice"])[u"duck_mode"] == Json(u"level"_s) &&
                   row(u"level"_s)->options().checked.value_or(false);
        }));
        // Choosing the level row also rewrites the older flag from true to false, so the two
        // settings don't contradict each other.
        QCOMPARE(object(settings().settings()[u"voice"])[u"duck_others"], Json(false));
    }
};

// The macro supplies the program's main. The test class is declared in this source file and has
// Q_OBJECT, so the generated moc code has to be included after it.
PLIMOR_UI_TEST_MAIN(MediaControlsTest)
#include "tst_media_controls.moc"
