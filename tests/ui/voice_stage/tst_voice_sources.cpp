// Extra video sources: the capturable list, the room's limits, which
// selectors the panel enables, one add or remove at a time and its failure
// line, the listing's retry and when the button opens the panel.
#include "core/async/async.h"
#include "core/json/json.h"
#include "core/platform_error.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/voice/voice_sources.h"

#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString sourcesUser = u"100"_s;
// Used both to join the room and as the channel id of the voice state below. The two have to match
// for the block to apply to the joined room.
const QString room = u"lounge"_s;

// An operation that waits for `gate`, counting its starts.
QCoro::Task<> heldAction(Completion<void> gate, int *started)
{
    // Counted before the first suspension, so a caller sees the start at once. The gate is taken
    // by value, which keeps it alive in the coroutine frame, and an error set on it is thrown
    // again at the co_await and becomes the operation's failure.
    ++*started;
    co_await gate;
}

// The co_return is what makes this a coroutine. It finishes without suspending.
QCoro::Task<> doneAction()
{
    co_return;
}

MediaDevice camera(const QString &id, const QString &label)
{
    return MediaDevice{id, label, u"videoinput"_s, {}};
}

} // namespace

// The fixture and context are made anew for each case. Most cases call enter() first and only then
// build a panel, because the panel starts its listing on its own and works with the room that has
// been joined.
class VoiceSourcesTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // The limits go to the fake service before the room is joined, so that they are in place when
    // the join reads them.
    void enter(const JsonMap &limits)
    {
        test::fakeVoiceRooms(*_fixture.service).limits = limits;
        _fixture.enterVoiceRoom(sourcesUser, room);
    }
    // Widgets given to deleteLater() stay findable until they are really deleted. Flushing those
    // deletions first keeps findChild() from returning a selector the panel has already replaced.
    static PSelectionMenuButton *selector(QWidget *panel, bool screen)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel->findChild<PSelectionMenuButton *>(screen ? u"sources-add-screen"_s : u"sources-add-camera"_s);
    }
    // The camera selector stands for the loaded form: it is missing both while listing and after a
    // failed listing.
    static bool loaded(QWidget *panel) { return selector(panel, false) != nullptr; }
    // Flushes pending deletions like selector(), so a null result means that the line is really
    // gone.
    static QLabel *label(QWidget *panel, const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel->findChild<QLabel *>(name);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(sourcesUser);
        _context = test::stateContext(_fixture.state.get());
        _fixture.voice->mediaDevices = {camera(u"cam-a"_s, u"Desk camera"_s),
                                        MediaDevice{u"mic"_s, u"Microphone"_s, u"audioinput"_s, {}}};
        _fixture.voice->desktopSources = {DesktopSource{u"screen:0"_s, u"Screen 1"_s, u"screen"_s, {}},
                                          DesktopSource{u"window:7"_s, u"Editor"_s, u"window"_s, {}}};
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void limitsAreWholeNumbers_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("screens");
        QTest::newRow("none given") << JsonMap() << 1 << 1;
        QTest::newRow("three screens") << JsonMap{{u"max_screens"_s, 3}, {u"max_cameras"_s, 1}} << 1 << 3;
        // Fractions are cut, not rounded: 2.9 gives 2, just as 2.5 does.
        QTest::newRow("fractional") << JsonMap{{u"max_screens"_s, 2.5}, {u"max_cameras"_s, 2.9}} << 2 << 2;
        // A number written as text and a null both count as not given and fall back to 1.
        QTest::newRow("not a number") << JsonMap{{u"max_screens"_s, u"4"_s}, {u"max_cameras"_s, nullptr}} << 1 << 1;
        // Zero is a real limit and must not be taken for a missing one, which would give 1.
        QTest::newRow("none allowed") << JsonMap{{u"max_screens"_s, 0}, {u"max_cameras"_s, 0}} << 0 << 0;
    }
    void limitsAreWholeNumbers()
    {
        QFETCH(JsonMap, limits);
        QFETCH(int, cameras);
        QFETCH(int, screens);
        const VoiceSourceLimits read = voiceSourceUiLimits(limits);
        // QCOMPARE needs the same type on both sides, hence the conversion.
        QCOMPARE(int(read.cameras), cameras);
        QCOMPARE(int(read.screens), screens);
    }

    void discoveryListsCamerasThenDesktopSources()
    {
        // Two devices and two desktop sources give three results, because the microphone is left
        // out. The camera comes first, then the screen, then the window.
        const QList<JsonMap> all = test::await(discoverVoiceSources(_fixture.voice, true));
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0][u"id"_s], Json(u"cam-a"_s));
        QCOMPARE(all[0][u"name"_s], Json(u"Desk camera"_s));
        QCOMPARE(all[0][u"screen"_s], Json(false));
        // A camera has no "window" key at all, as opposed to one that is false.
        QVERIFY(!all[0].contains(u"window"));
        QCOMPARE(all[1][u"screen"_s], Json(true));
        QCOMPARE(all[1][u"window"_s], Json(false));
        QCOMPARE(all[2][u"id"_s], Json(u"window:7"_s));
        QCOMPARE(all[2][u"window"_s], Json(true));

        // Without desktop sources the capturer is never asked.
        _fixture.voice->failSources = true;
        QCOMPARE(test::await(discoverVoiceSources(_fixture.voice, false)).size(), 1);
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(discoverVoiceSources(_fixture.voice, true)));
        // The desktop listing works again before the devices are made to fail, so the second
        // exception can come only from the devices.
        _fixture.voice->failSources = false;
        _fixture.voice->failDevices = true;
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(discoverVoiceSources(_fixture.voice, true)));
    }

    void selectorsFollowLimitsAndRules_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<bool>("screenShared");
        QTest::addColumn<bool>("screenBlocked");
        QTest::addColumn<bool>("withCamera");
        QTest::addColumn<bool>("cameraEnabled");
        QTest::addColumn<bool>("screenEnabled");
        QTest::addColumn<bool>("plans");
        QTest::newRow("room without limits") << JsonMap() << false << false << true << true << true << true;
        // With no limits given one screen is allowed, so the one already shared uses it up and
        // only the screen selector is disabled.
        QTest::newRow("screen limit reached") << JsonMap() << true << false << true << true << false << true;
        // The same shared screen now counts as one of three, so another may be added, and the
        // plans button is no longer expected.
        QTest::newRow("three screens") << JsonMap{{u"max_screens"_s, 3}, {u"max_cameras"_s, 1}} << true << false << true
                                       << true << true << false;
        // No screen of the three is in use here, so only the block can disable the screen
        // selector. The camera selector is unaffected.
        QTest::newRow("moderator's screen block")
            << JsonMap{{u"max_screens"_s, 3}} << false << true << true << true << false << false;
        // The limit would allow a camera, but none is attached, so there is nothing to choose
        // from.
        QTest::newRow("no camera") << JsonMap() << false << false << false << false << true << true;
    }
    void selectorsFollowLimitsAndRules()
    {
        QFETCH(JsonMap, limits);
        QFETCH(bool, screenShared);
        QFETCH(bool, screenBlocked);
        QFETCH(bool, withCamera);
        QFETCH(bool, cameraEnabled);
        QFETCH(bool, screenEnabled);
        QFETCH(bool, plans);
        // Has to happen before the panel is built, since the panel lists the devices when it
        // starts.
        if (!withCamera)
            _fixture.voice->mediaDevices.clear();
        enter(limits);
        if (screenShared)
            _fixture.voice->publications = {VoicePublication{.sid = u"pub-1"_s, .name = {}, .screen = true}};
        if (screenBlocked) {
            // The block is set on this user's own state in the joined room, as the server would
            // report it.
            _fixture.state->voiceStates().setChannelStates(room, JsonList{JsonMap{{u"user_id"_s, sourcesUser},
                                                                                  {u"channel_id"_s, room},
                                                                                  {u"server_screen_blocked"_s, true}}});
        }
        // The publications were put straight into the fake front, so the listeners are told by
        // hand.
        _fixture.state->notifyListeners();

        VoiceSourcesPanel panel(*_context);
        QVERIFY(test::spinUntil([&] { return loaded(&panel); }));
        QCOMPARE(selector(&panel, false)->isEnabled(), cameraEnabled);
        QCOMPARE(selector(&panel, true)->isEnabled(), screenEnabled);
        // The button has to be absent, not merely disabled, when no plans hint is expected.
        QCOMPARE(panel.findChild<PTextButton *>(u"sources-plans"_s) != nullptr, plans);
        if (screenShared) {
            // A nameless publication reads as its kind.
            auto *row = panel.findChild<PlimorTile *>(u"source-pub-1"_s);
            QVERIFY(row);
            QCOMPARE(row->accessibleName(), _fixture.state->t(u"screen"));
        }
    }

    void stoppingAScreenEndsTheShare()
    {
        enter({});
        // The lambda captures nothing and takes the fixture as a parameter, because a coroutine
        // copies its parameters into its frame but not the captures of its lambda.
        QVERIFY(test::await([](test::StateFixture *fixture) -> QCoro::Task<bool> {
            co_await fixture->state->voice().addVoiceSource(true, u"screen:0"_s);
            co_return fixture->state->voice().screenSharing();
        }(&_fixture)));
        VoiceSourcesPanel panel(*_context);
        QVERIFY(test::spinUntil([&] { return loaded(&panel); }));
        // The name is "source-stop-" plus the publication's id. Sharing "screen:0" as a screen
        // gives the id "screen-screen:0", the same one that reaches removedSources below.
        auto *stop = panel.findChild<PIcon *>(u"source-stop-screen-screen:0"_s);
        QVERIFY(stop);
        stop->click();
        QVERIFY(test::spinUntil([&] { return !panel.busy(); }));
        QCOMPARE(_fixture.voice->removedSources, QStringList{u"screen-screen:0"_s});
        QVERIFY(!_fixture.state->voice().screenSharing());
        // The stop button may be deleted or just hidden. The panel itself is not shown in this
        // test, so isVisible() would be false either way, while isVisibleTo() asks whether the
        // button would show along with the panel.
        QVERIFY(!panel.findChild<PIcon *>(u"source-stop-screen-screen:0"_s) ||
                !panel.findChild<PIcon *>(u"source-stop-screen-screen:0"_s)->isVisibleTo(&panel));
    }

    void choosingAnOptionAddsIt()
    {
        // Room for two cameras, so the limit does not stand in the way of the one added here.
        enter(JsonMap{{u"max_cameras"_s, 2}});
        VoiceSourcesPanel panel(*_context);
        QVERIFY(test::spinUntil([&] { return loaded(&panel); }));
        // Already published sources are still offered and go to the state.
        panel.performSource(
            [state = _fixture.state.get()] { return state->voice().addVoiceSource(false, u"cam-a"_s); });
        QVERIFY(test::spinUntil([&] { return !panel.busy(); }));
        QCOMPARE(_fixture.voice->addedCameras, QStringList{u"cam-a"_s});
        QVERIFY(!panel.error());
    }

    void oneOperationAtATimeAndItsFailureLine()
    {
        enter({});
        VoiceSourcesPanel panel(*_context);
        QVERIFY(test::spinUntil([&] { return loaded(&panel); }));
        Completion<void> gate;
        int started = 0;
        // performSource() takes a function that makes the task, not a running task. A call that is
        // turned down therefore starts nothing, which is what the counter checks.
        panel.performSource([gate, &started] { return heldAction(gate, &started); });
        // Busy is set before performSource() returns, so a second click cannot slip in ahead of
        // the event loop.
        QVERIFY(panel.busy());
        QVERIFY(!selector(&panel, false)->isEnabled());
        QVERIFY(panel.findChild<QWidget *>(u"sources-busy"_s));
        // Made while the first operation still waits at the gate. The function is not called, so
        // `started` stays at 1.
        panel.performSource([gate, &started] { return heldAction(gate, &started); });
        QCOMPARE(started, 1);

        // Ends the first operation with a failure. The panel keeps the message key "sourceFailed",
        // not the error's own code, and the line shows its translation.
        gate.setError(std::make_exception_ptr(PlatformError(u"voice_unavailable"_s)));
        QVERIFY(test::spinUntil([&] { return !panel.busy(); }));
        QCOMPARE(panel.error(), std::optional(u"sourceFailed"_s));
        QLabel *line = label(&panel, u"sources-error"_s);
        QVERIFY(line);
        QCOMPARE(line->accessibleName(), _fixture.state->t(u"sourceFailed"));

        // The next operation clears the line.
        panel.performSource(doneAction);
        // True without any wait, so the old failure is gone as soon as the next operation has been
        // handed over.
        QVERIFY(!panel.error());
        QVERIFY(test::spinUntil([&] { return !panel.busy(); }));
        QVERIFY(!label(&panel, u"sources-error"_s));
    }

    void aFailedListingOffersRetry()
    {
        enter({});
        // Set before the panel is built, since its first listing has to be the one that fails.
        _fixture.voice->failSources = true;
        VoiceSourcesPanel panel(*_context);
        QVERIFY(test::spinUntil([&] { return panel.findChild<PTextButton *>(u"sources-retry"_s) != nullptr; }));
        // A failed listing shows no selectors, so nothing can be added until a retry succeeds.
        QVERIFY(!selector(&panel, false));
        _fixture.voice->failSources = false;
        panel.findChild<PTextButton *>(u"sources-retry"_s)->click();
        QVERIFY(test::spinUntil([&] { return loaded(&panel); }));
        QVERIFY(selector(&panel, true)->isEnabled());
    }

    void theButtonNeedsAConnectedSpeaker()
    {
        // Built before any room is joined, so it has to start out disabled.
        VoiceSourcesButton outside(*_context);
        QVERIFY(!outside.isEnabled());
        enter({});
        // The button needs a real window around it, because the click opens the panel inside that
        // window, where findChild() looks for it.
        QWidget window;
        window.resize(1000, 600);
        auto *inside = new VoiceSourcesButton(*_context, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(inside->isEnabled());
        inside->click();
        QVERIFY(test::spinUntil([&] { return window.findChild<VoiceSourcesPanel *>() != nullptr; }));
        // A plain field of the fake front, so the button learns of the lost connection only
        // through notifyListeners(). It has to react within that call, as the check follows
        // without a wait.
        _fixture.voice->connectedNow = false;
        _fixture.state->notifyListeners();
        QVERIFY(!inside->isEnabled());
    }
};

PLIMOR_UI_TEST_MAIN(VoiceSourcesTest)
#include "tst_voice_sources.moc"
