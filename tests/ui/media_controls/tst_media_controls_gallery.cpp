// The noise controls, the badges, the noise preview, the gain slider, the
// other programs' sound and the call's audio options, in both brightnesses,
// three languages and two text sizes, at a menu's width and at the narrow
// width of a phone's sheet; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is
// set, and fails on unreadable text, a child outside its parent or an
// interactive control without a name.

#include "core/json/readers.h"
#include "services/noise_preview.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/media_controls/noise_preview.h"
#include "ui/people/voice_menu.h"

#include <QMouseEvent>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace plimor::test;

namespace {

// The program's preview parts, played by the gallery: a recording always
// starts, and processing fails when asked to.
struct GalleryPreview {
    // One stream serves all recordings and stays reachable from the tests, so preview() can emit a
    // chunk on it as if a microphone had delivered sound.
    std::shared_ptr<NoisePreviewStream> stream = std::make_shared<NoisePreviewStream>();
    bool failProcessing = false;

    // The capture and processing callbacks hold a pointer to this object rather than a copy, so it
    // must outlive whatever calls them. In return, a flag changed after the hand-over still takes
    // effect.
    StateServices::NoisePreviewPlatform platform()
    {
        StateServices::NoisePreviewPlatform made;
        made.startCapture = [this](std::function<bool()>, QString) -> QCoro::Task<std::shared_ptr<NoisePreviewStream>> {
            std::shared_ptr<NoisePreviewStream> started = stream;
            co_return started;
        };
        made.stopCapture = []() -> QCoro::Task<> { co_return; };
        made.disposeCapture = []() -> QCoro::Task<> { co_return; };
        made.play = [](QByteArray) -> QCoro::Task<> { co_return; };
        made.stopPlayback = []() -> QCoro::Task<> { co_return; };
        made.disposeOutput = []() -> QCoro::Task<> { co_return; };
        made.process = [this](QVariantMap arguments) -> QCoro::Task<QByteArray> {
            // Read when processing runs, not when the platform is made. The exception leaves
            // through the returned task, so it reaches whoever awaits the result.
            if (failProcessing)
                throw std::runtime_error("engine failed");
            // The result has the length of the input, with all bytes set to 1: 9600 bytes of
            // samples give 9600 bytes back, and missing samples give an empty array.
            QByteArray processed(arguments[u"samples"_s].toByteArray().size(), '\x01');
            co_return processed;
        };
        return made;
    }
};

// A person's drag over a slider's track from the first x to the last.
void dragAcross(QWidget *track, const QList<int> &xs)
{
    // The button state passed in is the one after the event, which is why the release below sends
    // no buttons. The y stays at half the track's height, so the pointer never leaves the track
    // vertically.
    const auto send = [track](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF local(x, track->height() / 2.0);
        QMouseEvent event(type, local, track->mapToGlobal(local), Qt::LeftButton, buttons, {});
        // Delivery is synchronous: the track has handled the event by the time this returns, so an
        // event on the stack is enough.
        QApplication::sendEvent(track, &event);
    };
    // The list must hold at least one x, since first() and last() need an element. With exactly
    // one, the drag becomes a press and release on the same spot.
    send(QEvent::MouseButtonPress, xs.first(), Qt::LeftButton);
    for (int x : xs.mid(1))
        send(QEvent::MouseMove, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, xs.last(), Qt::NoButton);
}

// Waits for `change` forever unless released: the slider stays saving.
QCoro::Task<> heldChange(Completion<void> release)
{
    // The parameter is taken by value, so the suspended coroutine keeps its own copy and doesn't
    // depend on the caller's variable.
    co_await release;
}

// The status that cleanup() goes back to after a test. badges() copies it and adds its own key, so
// this map itself never changes.
const QVariantMap strongEngine{
    {u"available"_s, true}, {u"effectiveMode"_s, u"strong"_s}, {u"previewSupported"_s, true}};

} // namespace

// Qt Test runs a test once per row of its _data function, and a row gives the brightness, language
// and text size. The signed-in state and the settings are shared by all rows, so what one row
// changes there is still present in the next unless it is put back.
class MediaControlsGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // The callbacks given to the services in initTestCase() point into this member, so it has to
    // exist for as long as the fixture's state may call them.
    GalleryPreview _preview;

    RecordingNoise &noise() { return *_fixture.noise; }
    // Puts the engine into a given condition. The status is written first so that selecting the
    // mode and the refresh after it both run against the new values; an empty map is how
    // noiseControls() shows a missing engine.
    void engine(const QVariantMap &status, NoiseMode mode)
    {
        noise().engineStatus() = status;
        await(noise().select(mode));
        await(noise().refreshStatus(true));
        settle();
    }
    // Lays the patch over the stored voice settings and keeps the other keys: a patch with only
    // app_volume leaves duck_mode as it was. It works on copies and hands over the whole settings
    // object at the end, so no half-applied state is stored.
    void storeVoice(const JsonMap &patch)
    {
        JsonMap next = _fixture.state->settings().settings().copy();
        JsonMap voice = object(next[u"voice"]).copy();
        for (const JsonEntry &entry : patch)
            voice.insert(entry.key, entry.value);
        next.insert(u"voice"_s, voice);
        _fixture.state->settings().setSettings(next);
        settle();
    }
    // Announces a change and then runs four rounds of the event loop, because handling one event
    // can queue another, such as a layout pass after a rebuild. The fixed count keeps it from
    // hanging on widgets that go on posting events.
    void settle()
    {
        _fixture.state->changed();
        _fixture.state->notifyListeners();
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
    }
    // The tests check the result before using it and declare it ahead of their windows, so it is
    // destroyed after the widgets that refer to it.
    std::unique_ptr<PlimorContext> context(bool dark, const QString &language, bool large)
    {
        return galleryContext(dark, language, large, _fixture.state.get());
    }
    // A window of `width` on the menu's surface holding `view`.
    static QWidget *holding(PlimorContext &context, int width, QWidget *view)
    {
        // The height of 10 is a placeholder, replaced below once the layout knows its content. The
        // caller owns the returned window and wraps it in a unique_ptr.
        QWidget *window = galleryWindow(QSize(width, 10), context.colors().surfaceContainer);
        auto *column = new QVBoxLayout(window);
        // The margins come off the given width: a window of 352 leaves 320 for the view, and one
        // of 320 leaves 288.
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(view);
        // Takes up spare height, so the view stays at the top when shoot() makes the window
        // taller.
        column->addStretch(1);
        window->resize(width, window->sizeHint().height());
        return window;
    }
    // Shows the window, fits its height and saves the picture. Any failure comes back as false, so
    // callers must check it with QVERIFY or keep it for later.
    bool shoot(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // Content has to be final before measuring, since a late text or row change would alter
        // the height wanted.
        settle();
        // Wrapped rows ask for the height of their width, which the size
        // hint leaves out.
        QLayout *layout = window->layout();
        const int wanted = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                                 : window->sizeHint().height();
        // The window only grows: at 200 high with 260 wanted it becomes 260, while a wanted 180
        // leaves it at 200. The new size needs another settle() before the picture is taken.
        window->resize(window->width(), std::max(window->height(), wanted));
        settle();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"1"_s);
        // A new set of callbacks is made on each call, but they all lead to the same _preview, so
        // its flag and stream apply to any preview widget.
        _fixture.state->services().noisePreview = [this] { return _preview.platform(); };
    }
    void cleanup()
    {
        // Qt Test also calls cleanup() after a failed row, and QVERIFY returns at once on failure,
        // so a menu may still be open here. The cast gives null when there is no host.
        if (auto *host = qobject_cast<PMenuHost *>(currentMenuHost()))
            host->dismiss();
        // Objects passed to deleteLater() are not reliably removed by processEvents() outside a
        // running event loop, so their deletion is forced here and nothing lingers into the next
        // row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _preview.failProcessing = false;
        engine(strongEngine, NoiseMode::standard);
    }
    void cleanupTestCase() { _fixture.stop(); }

    // The panel with the engine working, without it, with a weaker mode
    // applied than asked, and paused; at the menu's width and a phone's.
    void noiseControls_data() { addGalleryRows(); }
    void noiseControls()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        const struct {
            const char *name;
            QVariantMap status;
            NoiseMode mode;
        } states[] = {
            {"working", strongEngine, NoiseMode::strong},
            {"no-engine", {}, NoiseMode::standard},
            {"applied", {{u"available"_s, true}, {u"effectiveMode"_s, u"standard"_s}}, NoiseMode::isolation},
            {"paused",
             {{u"available"_s, true}, {u"effectiveMode"_s, u"strong"_s}, {u"pausedAfterError"_s, true}},
             NoiseMode::strong},
        };
        for (const auto &each : states) {
            // The condition is set before the controls are built. In the "applied" case isolation
            // is asked for while the engine reports standard, which is the mismatch that picture
            // is about.
            engine(each.status, each.mode);
            for (const int width : {352, 320}) {
                // A fresh window and panel per width, so no layout is carried over from the wider
                // one. Four conditions at two widths make eight pictures per row.
                std::unique_ptr<QWidget> window(holding(*made, width, new NoiseControls(*made)));
                QVERIFY(shoot(window.get(), u"noise-controls-%1-%2"_s.arg(QString::fromLatin1(each.name)).arg(width),
                              dark, language, large));
            }
        }
    }

    // The badge on a call screen's microphone, the compact badges of the
    // footer and the voice menu, and the call page's full badge, on and
    // paused.
    void badges_data() { addGalleryRows(); }
    void badges()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        for (const bool paused : {false, true}) {
            // Works on a copy, and the key is written in both passes, so the first one says
            // plainly that the engine is not paused.
            QVariantMap status = strongEngine;
            status.insert(u"pausedAfterError"_s, paused);
            engine(status, NoiseMode::strong);
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(16);
            auto *mute = new PIcon(
                *made, PGlyph::line(0xE933), u"Mute"_s, [] {}, false, {}, 22);
            line->addWidget(new NoiseMicControl(*made, mute));
            line->addWidget(new NoiseIndicator(*made, true));
            line->addWidget(new NoiseIndicator(*made, false));
            // Absorbs the rest of the row, so the badges keep their own widths instead of being
            // spread over it.
            line->addStretch(1);
            std::unique_ptr<QWidget> window(holding(*made, 420, row));
            QVERIFY(
                shoot(window.get(), paused ? u"noise-badges-paused"_s : u"noise-badges-on"_s, dark, language, large));
        }
    }

    // The footer's voice menu with its noise row's badge and the noise
    // submenu open; the noise menu as a phone's sheet.
    void noiseMenu_data() { addGalleryRows(); }
    void noiseMenu()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        engine(strongEngine, NoiseMode::strong);
        {
            // The inner block ends the desktop window's life before the phone's window is made, so
            // the two never overlap.
            std::unique_ptr<QWidget> window(galleryWindow(QSize(760, 620), made->colors().surface));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // The anchor is in screen coordinates. It ends at 608 in a window 620 high, leaving 12
            // below, hence the placement above it.
            const QRectF anchor(window->mapToGlobal(QPointF(24, 576)), QSizeF(32, 32));
            openAnchoredMenu(
                *made, window.get(), anchor, [&made]() -> QWidget * { return new VoiceMenu(*made, true); },
                AnchoredMenuOptions{.placement = PMenuPlacement::above});
            auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
            QVERIFY(host);
            auto *menu = qobject_cast<VoiceMenu *>(host->levelContent(0));
            QVERIFY(menu && menu->noiseRow());
            // The voice menu is level 0 and the submenu opens from its noise row as the next
            // level, so two levels prove that it opened.
            host->openSubmenu(0, menu->noiseRow(), true);
            QCOMPARE(host->levelCount(), 2);
            settle();
            // Saved directly rather than through shoot(), which could change the window's height;
            // here the fixed size is part of the scene.
            QVERIFY(saveGalleryShot(window.get(), u"noise-menu-"_s + gallerySuffix(dark, language, large)));
            // Closes the menu and carries out queued deletions while the window it was opened from
            // still exists.
            AnchoredMenuRoute::current()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        std::unique_ptr<QWidget> phone(galleryWindow(QSize(390, 844), made->theme().scaffoldBackground));
        auto *anchor = new QWidget(phone.get());
        anchor->setGeometry(170, 780, 44, 44);
        phone->show();
        QVERIFY(QTest::qWaitForWindowExposed(phone.get()));
        // Started without awaiting it, so the test can go on to find and photograph the sheet
        // while the task is still under way.
        runInBackground(showNoiseMenu(anchor, made.get()), u"gallery noise sheet"_s);
        QVERIFY(spinUntil([&] { return phone->findChild<QWidget *>(u"noise-sheet"_s) != nullptr; }));
        // The wait above ends as soon as the sheet exists, which may be before it has taken its
        // final place, so the event loop gets a little more time.
        QTest::qWait(50);
        settle();
        QVERIFY(saveGalleryShot(phone.get(), u"noise-sheet-"_s + gallerySuffix(dark, language, large)));
        QTest::keyClick(phone.get(), Qt::Key_Escape);
        settle();
    }

    // The preview before a recording, while recording, with results, after
    // the engine failed, and in a voice channel.
    void preview_data() { addGalleryRows(); }
    void preview()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        engine(strongEngine, NoiseMode::strong);
        for (const QString &stage : {u"hint"_s, u"recording"_s, u"results"_s, u"failed"_s}) {
            for (const int width : {560, 320}) {
                // Set on each pass, so a failing stage can't leak into another; processing reads
                // it only after the second click.
                _preview.failProcessing = stage == u"failed";
                auto *preview = new NoiseVoicePreview(*made);
                std::unique_ptr<QWidget> window(holding(*made, width, preview));
                window->show();
                settle();
                if (stage != u"hint") {
                    // The same button starts and stops: this click begins the recording, and the
                    // one further down ends it. The hint stage skips both.
                    QTest::mouseClick(preview->findChild<QWidget *>(u"noise-preview-record"_s), Qt::LeftButton);
                    QVERIFY(spinUntil([&] { return preview->session() && preview->session()->recording(); }));
                }
                if (stage == u"results" || stage == u"failed") {
                    // Sent only once the session reports that it is recording, and before the
                    // click that stops it, so there is sound to process.
                    Q_EMIT _preview.stream->chunk(QByteArray(9600, '\x02'));
                    QTest::mouseClick(preview->findChild<QWidget *>(u"noise-preview-record"_s), Qt::LeftButton);
                    QVERIFY(spinUntil([&] {
                        return stage == u"failed" ? preview->session()->failed() : preview->session()->hasResults();
                    }));
                }
                QVERIFY(shoot(window.get(), u"noise-preview-%1-%2"_s.arg(stage).arg(width), dark, language, large));
                // The old preview goes before the next pass builds one, because both would use the
                // same stream.
                window.reset();
                settle();
            }
        }
        _fixture.enterVoiceRoom(u"1"_s, u"lounge"_s);
        std::unique_ptr<QWidget> window(holding(*made, 560, new NoiseVoicePreview(*made)));
        // The outcome is kept rather than checked here, since a failing QVERIFY would return
        // before the voice room is left and later rows would start inside it.
        const bool shot = shoot(window.get(), u"noise-preview-call"_s, dark, language, large);
        window.reset();
        await(_fixture.state->voice().leaveVoice());
        settle();
        QVERIFY(shot);
    }

    // The gain slider at 100 % and 200 %, and while a change is saving.
    void gain_data() { addGalleryRows(); }
    void gain()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        for (const QString &stage : {u"100"_s, u"200"_s, u"saving"_s}) {
            const double stored = stage == u"200" ? 2.0 : 1.0;
            // A new one per stage, as a finished one could no longer hold a change open. The
            // window is declared after it and is therefore destroyed first.
            Completion<void> release;
            auto *control = new MicrophoneGainControl(
                *made, made->t(u"microphoneVolume"_s), [stored] { return stored; },
                [release](double) { return heldChange(release); }, []() -> QCoro::Task<bool> { co_return true; });
            std::unique_ptr<QWidget> window(holding(*made, 320, control));
            window->show();
            PMenuSlider *slider = nullptr;
            // The slider is looked up repeatedly until it appears, and the condition stores it for
            // use below.
            QVERIFY(spinUntil([&] { return (slider = control->findChild<PMenuSlider *>()) != nullptr; }));
            settle();
            if (stage == u"saving") {
                QWidget *track = slider->track();
                // From the middle to three quarters: on a track 200 wide, from 100 to 150. The
                // move makes the control start a change, which heldChange() then keeps open for
                // the picture.
                dragAcross(track, {track->width() / 2, track->width() * 3 / 4});
                QVERIFY(spinUntil([&] { return control->saving(); }));
            }
            QVERIFY(shoot(window.get(), u"microphone-gain-"_s + stage, dark, language, large));
            // Ends the held change while the control still exists, and settle() lets its
            // continuation run. In the other stages nothing was dragged, so nothing is waiting.
            release.setDone();
            settle();
        }
    }

    // The other programs' sound with "always" stored: this platform can
    // only mix, so the stored choice shows on a disabled row.
    void ducking_data() { addGalleryRows(); }
    void ducking()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        storeVoice({{u"duck_mode"_s, u"always"_s}, {u"duck_others"_s, true}});
        for (const int width : {560, 320}) {
            std::unique_ptr<QWidget> window(holding(*made, width, new DuckingControls(*made)));
            QVERIFY(shoot(window.get(), u"ducking-always-%1"_s.arg(width), dark, language, large));
        }
        // Stored settings outlast the row, so the two keys are set again for the tests that
        // follow.
        storeVoice({{u"duck_mode"_s, u"level"_s}, {u"duck_others"_s, false}});
    }

    // The call's audio options as the voice page's popover and as a phone's
    // sheet.
    void callAudioOptions_data() { addGalleryRows(); }
    void callAudioOptions()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = context(dark, language, large);
        QVERIFY(made);
        storeVoice({{u"app_volume"_s, 0.8}});
        for (const bool phone : {false, true}) {
            std::unique_ptr<QWidget> window(
                galleryWindow(phone ? QSize(390, 844) : QSize(1000, 560), made->theme().scaffoldBackground));
            auto *button = new CallAudioOptionsButton(*made, window.get());
            button->move(phone ? 170 : 480, phone ? 780 : 500);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            runInBackground(showCallAudioOptions(button, made.get()), u"gallery call audio options"_s);
            // The two forms have different object names, so waiting for this one also proves that
            // the right form opened for the window's size.
            const QString shown = phone ? u"call-audio-options-sheet"_s : u"call-audio-options-menu"_s;
            QVERIFY(spinUntil([&] {
                // Searches all top-level widgets, so it works whether the options open inside the
                // test's window or in one of their own.
                for (QWidget *each : QApplication::topLevelWidgets())
                    if (each->findChild<QWidget *>(shown))
                        return true;
                return false;
            }));
            QTest::qWait(50);
            settle();
            QVERIFY(saveGalleryShot(window.get(),
                                    (phone ? u"call-audio-options-sheet-"_s : u"call-audio-options-popover-"_s) +
                                        gallerySuffix(dark, language, large)));
            // A popover is dismissed through its host, if there is one; the Escape key after it
            // covers the sheet. Both happen before the window is destroyed.
            if (auto *host = qobject_cast<PMenuHost *>(currentMenuHost()))
                host->dismiss();
            QTest::keyClick(window.get(), Qt::Key_Escape);
            settle();
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after its full
// definition, as is done below.
PLIMOR_UI_TEST_MAIN(MediaControlsGalleryTest)
#include "tst_media_controls_gallery.moc"
