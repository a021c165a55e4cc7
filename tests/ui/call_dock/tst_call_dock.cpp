// The call dock over the shell's content, the room and call previews, the
// call buttons and the compact call window, against the service double, a
// scripted voice front, a private call rung and answered, and a window
// presentation that only keeps its flag.
#include "call_dock_support.h"
#include "call_program.h"
#include "core/models/channel.h"
#include "services/window_call_presentation.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "support/state_context.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/mobile_panels.h"
#include "ui/voice/call_bar.h"
#include "ui/voice/call_dock.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_page.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_preview.h"

#include <QMouseEvent>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The signed-in user's id. Lists of people use it for the own person, so previews can tell the own
// camera from another's.
const QString dockViewerId = u"1"_s;

// The viewer sends nothing and Ana shares a screen as "screen-2". That one video is what gives the
// dock something to show, and tests compare its id.
QList<VoicePerson> sharedScreenRoom()
{
    return {test::voicePerson(dockViewerId, u"Me"_s),
            test::withScreenStream(test::voicePerson(u"2"_s, u"Ana"_s), u"screen-2"_s)};
}

} // namespace

// Tests follow one path: inRoom() or answerCallWithAna() sets the call up, showPage() picks the
// page, shown() puts the widget in a window, and settle() carries later changes of the doubles to
// it. QtTest runs init() and cleanup() around each data row, so no row sees what another left.
class CallDockTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // The media program of a real call engine, for the tests that run one.
    std::unique_ptr<test::CallProgram> _program;
    // Widgets are built on a reference to this, so `_window` has to go before it does.
    std::unique_ptr<PlimorContext> _context;
    // Owns the widget under test through its layout. There is one at a time: shown() replaces it.
    std::unique_ptr<QWidget> _window;
    // Counts the enters and restores, and keeps the `compact` flag that tests also set by hand.
    std::shared_ptr<test::FlagPresentation> _presentation;
    QString _guildId;
    // The three channels are kept as raw service records; channel() turns them into models as the
    // viewer gets them.
    JsonMap _text;
    JsonMap _lounge;
    JsonMap _other;

    PlimorState &state() { return *_fixture.state; }
    test::FakeRecords &records() { return _fixture.service->records(); }
    Channel channel(const JsonMap &record) { return Channel(records().channelFor(dockViewerId, record)); }

    // Tests change fields of the doubles directly, which tells nobody. This notifies the state's
    // listeners and then runs the events they queued, so it is needed between such a change and a
    // check of the widgets.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Joined to the lounge, connected, with `people` in it.
    void inRoom(const QList<VoicePerson> &people)
    {
        // The join has to finish first, then the double is told who is there and that the link is
        // up. A QVERIFY that fails in this helper marks the test failed but returns only from the
        // helper.
        test::await(state().voice().joinVoice(channel(_lounge)));
        QVERIFY(state().voice().voiceChannel());
        _fixture.voice->connectedNow = true;
        _fixture.voice->people = people;
        settle();
    }

    // `page` and `open` are independent, so a test can have the voice page up while a text channel
    // is the open one.
    void showPage(const QString &page, const JsonMap &open)
    {
        state().navigation().setChannel(channel(open));
        state().navigation().open(page);
        settle();
    }

    // A top-level window holding `widget` at `size`.
    template <typename T>
    T *shown(T *widget, QSize size)
    {
        // Replacing the window deletes the widget of an earlier call, so pointers from that call
        // must not be used again. The new widget already exists by now, since it is built as the
        // argument.
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        // Without margins the widget gets exactly `size`, which the geometry checks count on.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(widget);
        _window->resize(size);
        _window->show();
        // Null tells the caller that the window never came up, so callers check the result before
        // using it. The widget itself still belongs to `_window`.
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return widget;
    }

    // A call with Ana in the user's conversation with her, listed among the
    // user's conversations.
    Channel answerCallWithAna(bool video = false)
    {
        // The call is answered with this conversation's id as its channel, so that tests can move
        // between the call and its conversation. An empty Channel means the call did not start;
        // callers check for an empty id.
        const Channel dm(records().channelFor(dockViewerId, records().addConversation({dockViewerId, u"2"_s})));
        state().directMessages().setDms({dm});
        if (!test::answerDockCall(_fixture, {{u"2"_s, u"Ana"_s, u"joined"_s}, {dockViewerId, u"Me"_s, u"ringing"_s}},
                                  u"c1"_s, dm.id(), video))
            return Channel(JsonMap());
        return dm;
    }

    // The result is not a place on screen: its top left holds the gaps to the right and bottom
    // edges, its size is the dock's own. QRect::right() is x + width - 1, hence the extra 1. A box
    // 320 wide at x = 668 in a dock 1000 wide has right() 987, and the gap is 1000 - 987 - 1 = 12.
    // The voice dock must exist.
    static QRect insets(CallDock *dock)
    {
        const QRect box = dock->voiceDock()->geometry();
        return QRect(QPoint(dock->width() - box.right() - 1, dock->height() - box.bottom() - 1), box.size());
    }

private Q_SLOTS:
    // Records go into the service before the sign-in and the loading of guilds, and the guild is
    // looked up only once loaded. The context comes last, over the state that start() made. QtTest
    // calls this before each row, and restartWithCallEngine() calls it again by hand.
    void init()
    {
        QVERIFY(_fixture.start());
        records().addUser(dockViewerId, u"viewer"_s);
        const JsonMap guild = records().addGuild(u"Makers"_s, dockViewerId);
        _guildId = string(guild[u"id"]);
        _text = records().addChannel(_guildId, u"general"_s);
        _lounge = records().addChannel(_guildId, u"Lounge"_s, u"voice"_s);
        _other = records().addChannel(_guildId, u"Quiet room"_s, u"voice"_s);
        _fixture.signIn(dockViewerId);
        _fixture.loadGuildsOf(dockViewerId);
        state().navigation().setGuild(state().guilds().guild(_guildId));
        _presentation = test::FlagPresentation::install(state());
        _context = test::stateContext(_fixture.state.get());
    }
    // The order matters. Widgets go first, and the events they leave behind run while the context
    // still lives. The fixture stops before the presentation is let go. The engine factory reads
    // `_program`, so it is cleared before the program is destroyed.
    void cleanup()
    {
        _window.reset();
        QCoreApplication::processEvents();
        _context.reset();
        _fixture.stop();
        _presentation.reset();
        _fixture.makeCallEngine = nullptr;
        _program.reset();
    }

    // The fixture again, with a real call engine over a made-up media
    // program in place of the recording one.
    void restartWithCallEngine()
    {
        // init() has already run for this test, so the first fixture is taken down before another
        // starts. Widgets and channels made before this call do not survive it.
        cleanup();
        _program = std::make_unique<test::CallProgram>(u"video"_s);
        // Set between cleanup(), which clears it, and init(), which starts the fixture again. The
        // program is made after cleanup() for the same reason, and it has to outlive the engine
        // that uses its messenger.
        _fixture.makeCallEngine = [this](HttpApi &api, Clock &clock) -> std::shared_ptr<P2PCall> {
            return std::make_shared<P2PCallEngine>(api, _program->messenger(), u"/calls"_s, clock);
        };
        init();
    }

    // ---- the desktop dock

    void dockWidth_data()
    {
        // The dock takes the area less 12 on each side, between 240 and 320. So 264 - 24 = 240 is
        // just enough, 263 - 24 = 239 gives no dock, 300 - 24 = 276 is used as it is, and from 344
        // on the width stays 320. A width of 0 in a row stands for no dock.
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("width");
        QTest::newRow("263: no dock") << 263 << 0;
        QTest::newRow("264: the narrowest dock") << 264 << 240;
        QTest::newRow("300") << 300 << 276;
        QTest::newRow("344: the widest dock") << 344 << 320;
        QTest::newRow("1000") << 1000 << 320;
    }
    void dockWidth()
    {
        QFETCH(int, area);
        QFETCH(int, width);
        inRoom(sharedScreenRoom());
        showPage(u"chat"_s, _text);
        auto *dock = shown(new CallDock(*_context, new QWidget), QSize(area, 600));
        QVERIFY(dock);
        // The CallDock widget fills the area whether or not the floating dock is there.
        QCOMPARE(dock->width(), area);
        if (width == 0) {
            QVERIFY(!dock->voiceDock());
            return;
        }
        QVERIFY(dock->voiceDock());
        const QRect inset = insets(dock);
        QCOMPARE(inset.width(), width);
        // The gaps to the right and bottom edges, as insets() gives them.
        QCOMPARE(inset.topLeft(), QPoint(12, 12));
        // Widening brings it back, narrowing drops it.
        _window->resize(263, 600);
        // Lets the dock lay itself out for the new width before it is looked for.
        settle();
        QVERIFY(!dock->voiceDock());
    }

    // Drags move the dock until it meets an edge; the excess is kept, so
    // coming back needs all of it dragged back first.
    void dockDrag_data()
    {
        // Drags are in widget directions, so left and up are negative, while `inset` counts the
        // gaps from the right and the bottom. Both gaps start at 12, so a drag of 50 to the left
        // gives 12 + 50 = 62.
        QTest::addColumn<QList<QPointF>>("drags");
        QTest::addColumn<QPoint>("inset");
        QTest::newRow("50 left") << QList<QPointF>{{-50, 0}} << QPoint(62, 12);
        // 12 - 100 = -88 is kept as the wanted gap, though 0 is shown. The next two rows start
        // from there: 88 back gives 0, still at the edge, and 89 back gives 1.
        QTest::newRow("100 right pins it") << QList<QPointF>{{100, 0}} << QPoint(0, 12);
        QTest::newRow("back 88: still pinned") << QList<QPointF>{{100, 0}, {-88, 0}} << QPoint(0, 12);
        QTest::newRow("back 89: off the edge") << QList<QPointF>{{100, 0}, {-89, 0}} << QPoint(1, 12);
        QTest::newRow("up 50") << QList<QPointF>{{0, -50}} << QPoint(12, 62);
        // Upwards the gap stops at 600 - placedHeight, which puts the dock's lower edge
        // placedHeight below the top of the area.
        QTest::newRow("far up stops at the top room")
            << QList<QPointF>{{0, -1000}} << QPoint(12, 600 - CallDock::placedHeight);
        // 1000 - 320 = 680 to the right leaves the dock's left side on the area's left edge.
        QTest::newRow("far left stops at the left edge") << QList<QPointF>{{-1000, 0}} << QPoint(1000 - 320, 12);
    }
    void dockDrag()
    {
        QFETCH(QList<QPointF>, drags);
        QFETCH(QPoint, inset);
        inRoom(sharedScreenRoom());
        showPage(u"chat"_s, _text);
        auto *dock = shown(new CallDock(*_context, new QWidget), QSize(1000, 600));
        QVERIFY(dock && dock->voiceDock());
        // Nothing is settled between the drags or before the check, so dragBy() has to place the
        // dock at once.
        for (const QPointF &drag : drags)
            dock->dragBy(drag);
        QCOMPARE(insets(dock).topLeft(), inset);
    }

    // The header takes the pointer's drags; the preview below does not.
    void headerDrags()
    {
        inRoom(sharedScreenRoom());
        showPage(u"chat"_s, _text);
        auto *dock = shown(new CallDock(*_context, new QWidget), QSize(1000, 600));
        QVERIFY(dock && dock->voiceDock());
        QWidget *header = dock->voiceDock()->findChild<QWidget *>(u"call-dock-header"_s);
        QVERIFY(header);
        const QPointF start(20, header->height() / 2.0);
        // The pointer's screen positions; the header moves under it.
        const QPointF origin = header->mapToGlobal(QPointF(0, 0));
        // `at` is counted from where the header stood at the start, and `origin` is read only
        // once, so the screen position stays true while the header moves. A move event carries no
        // button of its own, only the ones held in `buttons`; sendEvent() delivers before it
        // returns.
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, origin + at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(header, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPointF(-30, 0), Qt::LeftButton);
        // Positions are measured from the press and not from the move before, so the drag ends at
        // 50 left and 10 up, not at the sum of both moves.
        send(QEvent::MouseMove, start + QPointF(-50, -10), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPointF(-50, -10), Qt::NoButton);
        QCOMPARE(dock->offset(), QPointF(-50, -10));
        // 12 + 50 = 62 from the right and 12 + 10 = 22 from the bottom.
        QCOMPARE(insets(dock).topLeft(), QPoint(62, 22));
    }

    // The first row has what the dock needs: video in the room, a live link, no capture masking
    // and a page other than the room's. The rows that expect no dock take one of these away.
    void dockShown_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<bool>("shown");
        QTest::newRow("text channel, a shared screen") << u"chat"_s << u"text"_s << true << true << false << true;
        QTest::newRow("nobody sends video") << u"chat"_s << u"text"_s << false << true << false << false;
        QTest::newRow("the room's own page") << u"voice"_s << u"lounge"_s << true << true << false << false;
        // Read with the next row: on the voice page the dock stays hidden while a text channel is
        // open, but shows when the open channel is another voice room.
        QTest::newRow("voice page, text channel open") << u"voice"_s << u"text"_s << true << true << false << false;
        QTest::newRow("another room's page") << u"voice"_s << u"other"_s << true << true << false << true;
        QTest::newRow("not connected") << u"chat"_s << u"text"_s << true << false << false << false;
        QTest::newRow("window captured") << u"chat"_s << u"text"_s << true << true << true << false;
    }
    void dockShown()
    {
        QFETCH(QString, page);
        QFETCH(QString, open);
        QFETCH(bool, video);
        QFETCH(bool, connected);
        QFETCH(bool, privacy);
        QFETCH(bool, shown);
        // Without video the viewer is alone in the room, which leaves nothing to preview.
        inRoom(video ? sharedScreenRoom() : QList<VoicePerson>{test::voicePerson(dockViewerId, u"Me"_s)});
        // inRoom() has just set the link up, so the row's value has to be written after it.
        // showPage() below settles the change.
        _fixture.voice->connectedNow = connected;
        // Hiding takes both the streamer setting and the masking of captures. The setting is
        // changed on a copy and handed back through setSettings().
        if (privacy) {
            JsonMap settings = state().settings().settings().copy();
            settings.insert(u"streamer_mode"_s, true);
            state().settings().setSettings(settings);
            state().setCaptureMasking(true);
        }
        showPage(page, open == u"text" ? _text : open == u"lounge" ? _lounge : _other);
        // `this->` is needed because the local bool `shown` hides the helper of that name.
        auto *dock = this->shown(new CallDock(*_context, new QWidget), QSize(900, 600));
        QVERIFY(dock);
        QCOMPARE(dock->voiceDock() != nullptr, shown);
        // The voice bar and the pill belong to the phone form, so neither may appear beside the
        // desktop dock.
        QVERIFY(!dock->voiceBar());
        QVERIFY(!dock->callPill());
    }

    // The dock follows the page: opening the room hides it, leaving the
    // room's page brings it back with a fresh entrance.
    void dockFollowsThePage()
    {
        inRoom(sharedScreenRoom());
        showPage(u"chat"_s, _text);
        auto *dock = shown(new CallDock(*_context, new QWidget), QSize(900, 600));
        QVERIFY(dock && dock->voiceDock());
        // A guarded pointer, as the first dock may be deleted when the room's page opens. It then
        // reads as null, and the last check cannot be fooled by a new dock placed at the old
        // address.
        QPointer<QWidget> first = dock->voiceDock();
        QCOMPARE(first->findChild<ElidedLine *>(u"call-dock-title"_s)->text(), u"Lounge"_s);
        showPage(u"voice"_s, _lounge);
        QVERIFY(!dock->voiceDock());
        showPage(u"voice"_s, _other);
        QVERIFY(dock->voiceDock());
        QVERIFY(dock->voiceDock() != first.data());
    }

    // ---- the room's preview

    void preview_data()
    {
        // `shown` names the kind of source and its id, as in "stream cam-3", and is empty when
        // tiles are expected. `speakers` counts those tiles, which is 0 whenever a video is shown.
        QTest::addColumn<QList<VoicePerson>>("people");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("speakers");
        using test::voicePerson;
        // The own camera comes first in the list, so passing it over shows that list order does
        // not decide between the own and another's.
        QTest::newRow("another's camera before the own")
            << QList<VoicePerson>{test::withCameraStream(voicePerson(dockViewerId, u"Me"_s), u"cam-me"_s),
                                  voicePerson(u"2"_s, u"Ana"_s),
                                  test::withCameraStream(voicePerson(u"3"_s, u"Bo"_s), u"cam-3"_s)}
            << u"stream cam-3"_s << 0;
        QTest::newRow("only the own camera")
            << QList<VoicePerson>{test::withCameraStream(voicePerson(dockViewerId, u"Me"_s), u"cam-me"_s),
                                  voicePerson(u"2"_s, u"Ana"_s), voicePerson(u"3"_s, u"Bo"_s)}
            << u"stream cam-me"_s << 0;
        // Ana's camera comes earlier, and Bo sends a camera too; his screen still wins over both.
        QTest::newRow("a screen later in the list wins")
            << QList<VoicePerson>{test::withCameraStream(voicePerson(u"2"_s, u"Ana"_s), u"cam-2"_s),
                                  test::withScreenStream(
                                      test::withCameraStream(voicePerson(u"3"_s, u"Bo"_s), u"cam-3"_s), u"screen-3"_s)}
            << u"stream screen-3"_s << 0;
        QTest::newRow("relay room: the screen track")
            << QList<VoicePerson>{voicePerson(dockViewerId, u"Me"_s),
                                  test::withScreenTrack(voicePerson(u"2"_s, u"Ana"_s), u"track-2"_s)}
            << u"track track-2"_s << 0;
        // Five people fit the preview as four tiles, so the last one gets none.
        QTest::newRow("five without video: four tiles")
            << QList<VoicePerson>{voicePerson(u"1"_s, u"A"_s), voicePerson(u"2"_s, u"B"_s), voicePerson(u"3"_s, u"C"_s),
                                  voicePerson(u"4"_s, u"D"_s), voicePerson(u"5"_s, u"E"_s)}
            << QString() << 4;
    }
    void preview()
    {
        QFETCH(QList<VoicePerson>, people);
        QFETCH(QString, shown);
        QFETCH(int, speakers);
        inRoom(people);
        auto *preview = this->shown(new CallPreview(*_context), QSize(320, 136));
        QVERIFY(preview);
        QString seen;
        // A stream and a relay track are drawn by different widgets, so the class found tells
        // which path was taken. With no video both casts give null and `seen` stays empty, which
        // matches the row with tiles.
        if (auto *view = qobject_cast<RtcMediaView *>(preview->video())) {
            seen = u"stream "_s + view->stream().id;
            QVERIFY(!view->trackId());
            // This holds for the own camera too: the room's preview does not mirror it, unlike the
            // private call's preview.
            QVERIFY(!view->mirror());
        } else if (auto *renderer = qobject_cast<ProcessedVideoRenderer *>(preview->video())) {
            seen = u"track "_s + renderer->track().trackId;
            QCOMPARE(renderer->fit(), ProcessedVideoRenderer::Fit::contain);
            QCOMPARE(renderer->mirrorMode(), ProcessedVideoRenderer::MirrorMode::automatic);
        }
        QCOMPARE(seen, shown);
        QCOMPARE(preview->speakers().size(), speakers);
    }

    // A speaker's ring follows the voice without the tile being rebuilt;
    // a video appearing replaces the tiles at the next build.
    void previewFollowsTheRoom()
    {
        inRoom({test::voicePerson(dockViewerId, u"Me"_s), test::voicePerson(u"2"_s, u"Ana"_s)});
        auto *preview = shown(new CallPreview(*_context), QSize(320, 136));
        QVERIFY(preview);
        QCOMPARE(preview->speakers().size(), 2);
        // Guarded, so that the check after settle() notices if the tile was deleted and built anew
        // instead of updated.
        QPointer<CallPreviewSpeaker> ana = preview->speakers().at(1);
        QVERIFY(!ana->ring()->speaking());
        // people[1] is Ana, in the order given to inRoom(). The double is changed in place, so
        // nothing reaches the tile until settle().
        _fixture.voice->people[1].speaking = true;
        settle();
        QVERIFY(ana);
        QVERIFY(ana->ring()->speaking());
        _fixture.voice->people[1].cameraStream = u"cam-2"_s;
        settle();
        QVERIFY(qobject_cast<RtcMediaView *>(preview->video()));
        QVERIFY(preview->speakers().isEmpty());
    }

    // ---- the buttons

    void controls_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("dock") << false;
        QTest::newRow("compact window") << true;
    }
    void controls()
    {
        QFETCH(bool, compact);
        inRoom(sharedScreenRoom());
        auto *controls = shown(new CallDockControls(*_context, compact), QSize(320, 60));
        QVERIFY(controls);
        // Looks the button up on each call and gives null when it is not there, which the checks
        // for absent buttons use.
        const auto button = [controls](const QString &name) { return controls->findChild<PIcon *>(name); };
        QCOMPARE(button(u"call-controls-mute"_s)->accessibleName(), _context->t(u"mute"_s));
        button(u"call-controls-mute"_s)->click();
        // The press starts work that ends later, so the state is waited for first. The label
        // follows at the settle() below.
        QVERIFY(test::spinUntil([this] { return state().voice().selfMute(); }));
        settle();
        // The dock's mute button says what a press does next.
        QCOMPARE(button(u"call-controls-mute"_s)->accessibleName(), _context->t(u"unmute"_s));
        QCOMPARE(button(u"call-controls-mute"_s)->icon().codePoint, char32_t(59700));
        // The two forms differ in one button: the dock offers to pop out, the compact window to
        // return. Each must lack the other's.
        if (!compact) {
            QVERIFY(!button(u"call-controls-return"_s));
            button(u"call-controls-pop-out"_s)->click();
            QVERIFY(test::spinUntil([this] { return _presentation->enters == 1; }));
            QVERIFY(_presentation->compact);
        } else {
            // Set by hand because this row never entered the compact form through the
            // presentation.
            _presentation->compact = true;
            QVERIFY(!button(u"call-controls-pop-out"_s));
            button(u"call-controls-return"_s)->click();
            QVERIFY(test::spinUntil([this] { return _presentation->restores == 1; }));
            QCOMPARE(state().navigation().page(), u"voice"_s);
        }
        // Taken now because the compact row has already restored once and the dock row not at all;
        // leaving must add exactly one in both.
        const int restores = _presentation->restores;
        button(u"call-controls-leave"_s)->click();
        QVERIFY(test::spinUntil([this] { return !state().voice().voiceChannel(); }));
        QCOMPARE(_fixture.voice->leaves, 1);
        // Leaving ends by putting the window back.
        QVERIFY(test::spinUntil([this, restores] { return _presentation->restores == restores + 1; }));
    }

    // A stage listener cannot speak or show a camera; a room without video
    // leaves the camera off.
    // The camera button turns the camera on or off, and says "camera", not
    // "video call", in every language.
    void cameraControlSaysCamera_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << u"en"_s << u"Camera"_s;
        QTest::newRow("pt") << u"pt"_s << u"Câmera"_s;
        QTest::newRow("ja") << u"ja"_s << u"カメラ"_s;
    }
    void cameraControlSaysCamera()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        // Chosen before the controls are built, so their first labels are already in this
        // language.
        test::await(state().chooseLanguage(language));
        inRoom(sharedScreenRoom());
        auto *controls = shown(new CallDockControls(*_context, false), QSize(320, 60));
        QVERIFY(controls);
        QCOMPARE(controls->findChild<PIcon *>(u"call-controls-camera"_s)->accessibleName(), text);
    }

    // Only the camera depends on the room allowing video; the mute button stays enabled in both
    // rows.
    void controlsDisabled_data()
    {
        QTest::addColumn<bool>("videoAllowed");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<bool>("camera");
        QTest::newRow("video allowed") << true << true << true;
        QTest::newRow("video not allowed") << false << true << false;
    }
    void controlsDisabled()
    {
        QFETCH(bool, videoAllowed);
        QFETCH(bool, mute);
        QFETCH(bool, camera);
        inRoom(sharedScreenRoom());
        // Written straight to the double after the join, then settled, so that the controls are
        // built with the permission in place.
        _fixture.voice->allowsVideo = videoAllowed;
        settle();
        auto *controls = shown(new CallDockControls(*_context, false), QSize(320, 60));
        QVERIFY(controls);
        QCOMPARE(controls->findChild<PIcon *>(u"call-controls-mute"_s)->isEnabled(), mute);
        QCOMPARE(controls->findChild<PIcon *>(u"call-controls-camera"_s)->isEnabled(), camera);
    }

    // In a call the buttons act on the call: its mute, its hang-up.
    void controlsInACall()
    {
        const Channel dm = answerCallWithAna();
        QVERIFY(!dm.id().isEmpty());
        auto *controls = shown(new CallDockControls(*_context, true), QSize(320, 60));
        QVERIFY(controls);
        controls->findChild<PIcon *>(u"call-controls-mute"_s)->click();
        // Read from the engine double: the press has to reach the call's own microphone and not
        // the room's mute.
        QVERIFY(test::spinUntil([this] { return _fixture.callEngine->muted; }));
        settle();
        QCOMPARE(controls->findChild<PIcon *>(u"call-controls-mute"_s)->accessibleName(), _context->t(u"unmute"_s));
        // Puts the presentation in the compact form by hand, so the return button has something to
        // come back from. Restores are compared with the count before the press.
        _presentation->compact = true;
        const int restores = _presentation->restores;
        controls->findChild<PIcon *>(u"call-controls-return"_s)->click();
        QVERIFY(test::spinUntil([this, restores] { return _presentation->restores == restores + 1; }));
        // Back in the window, the call's page.
        QVERIFY(test::spinUntil([&] { return state().navigation().page() == u"call"; }));
        // Hangs up from the same controls after the return, so they have to go on working once the
        // window is back.
        controls->findChild<PIcon *>(u"call-controls-leave"_s)->click();
        QVERIFY(test::spinUntil([this] { return !state().calls().activeCall(); }));
    }

    // ---- the phone form

    void phoneVoiceBar()
    {
        inRoom({test::voicePerson(dockViewerId, u"Me"_s)});
        showPage(u"voice"_s, _lounge);
        // The dock reads the position through the callback and not from an argument, so a test
        // changes this variable and then calls panelMoved().
        qreal position = 0;
        int returns = 0;
        // The position callback is what gives the dock its phone form; the second callback is run
        // when the bar is tapped.
        auto *dock = shown(new CallDock(
                               *_context, new QWidget, [&position] { return position; }, [&returns] { ++returns; }),
                           QSize(390, 700));
        QVERIFY(dock);
        QVERIFY(dock->phone());
        QVERIFY(!dock->voiceBar());
        QVERIFY(!dock->voiceDock());
        // A swipe towards the list: any position away from the centre.
        position = 0.002;
        dock->panelMoved();
        QVERIFY(dock->voiceBar());
        position = 0.0005;
        dock->panelMoved();
        QVERIFY(!dock->voiceBar());
        position = 1;
        dock->panelMoved();
        QPointer<MobileVoiceBar> bar = dock->voiceBar();
        QVERIFY(bar);
        QCOMPARE(bar->y(), 0);
        // The tap brings the room back, then the centre panel.
        showPage(u"chat"_s, _text);
        // The page was moved to the chat just above, so finding the voice page and the lounge
        // afterwards shows that the tap opened them.
        bar->findChild<QAbstractButton *>(u"voice-return"_s)->click();
        QVERIFY(test::spinUntil([&returns] { return returns == 1; }));
        QCOMPARE(state().navigation().page(), u"voice"_s);
        QCOMPARE(state().navigation().channel()->id(), string(_lounge[u"id"]));
    }

    // "conversation" is the test's own word and not a page: phonePill() turns it into the chat
    // page with the call's channel open.
    void phonePill_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<bool>("pill");
        QTest::newRow("another page") << u"chat"_s << false << true;
        QTest::newRow("the call's conversation") << u"conversation"_s << false << false;
        QTest::newRow("window captured") << u"chat"_s << true << false;
    }
    void phonePill()
    {
        QFETCH(QString, page);
        QFETCH(bool, privacy);
        QFETCH(bool, pill);
        const Channel dm = answerCallWithAna();
        QVERIFY(!dm.id().isEmpty());
        if (page == u"conversation") {
            state().navigation().setChannel(dm);
            page = u"chat"_s;
        } else {
            state().navigation().setChannel(channel(_text));
        }
        if (privacy) {
            JsonMap settings = state().settings().settings().copy();
            settings.insert(u"streamer_mode"_s, true);
            state().settings().setSettings(settings);
            state().setCaptureMasking(true);
        }
        state().navigation().open(page);
        settle();
        auto *dock = shown(new CallDock(*_context, new QWidget, [] { return 0.0; }), QSize(390, 700));
        QVERIFY(dock);
        QCOMPARE(dock->callPill() != nullptr, pill);
        // Over its conversation the bar carries the call instead.
        QCOMPARE(dock->callBar() != nullptr, !pill && !privacy);
        QVERIFY(!dock->voiceDock());
        if (!pill)
            return;
        // Without video the pill is its row of buttons alone, 12 from the
        // edges.
        QWidget *card = dock->callPill();
        auto *preview = card->findChild<DirectCallPreview *>();
        QVERIFY(preview && !preview->hasContent());
        QCOMPARE(preview->height(), 0);
        // The card is 390 - 24 = 366 wide, and its lower edge is 12 above the bottom of the 700
        // high area, whatever its height.
        QCOMPARE(card->geometry(), QRect(12, 700 - 12 - card->height(), 390 - 24, card->height()));
        QVERIFY(card->height() < 80);
        // The mute button keeps its label in both states.
        auto *mute = card->findChild<PIcon *>(u"call-pill-mute"_s);
        QCOMPARE(mute->accessibleName(), _context->t(u"mute"_s));
        mute->click();
        QVERIFY(test::spinUntil([this] { return _fixture.callEngine->muted; }));
        settle();
        QCOMPARE(mute->accessibleName(), _context->t(u"mute"_s));
        QCOMPARE(mute->icon().codePoint, char32_t(59700));
        // Back to the call: its conversation opens, and the bar takes the
        // pill's place.
        card->findChild<QAbstractButton *>(u"call-pill-return"_s)->click();
        // The state has to be settled again on each pass, since the channel change and the dock's
        // rebuild come in separate steps.
        QVERIFY(test::spinUntil([&] {
            settle();
            return state().navigation().channel()->id() == dm.id() && !dock->callPill();
        }));
        QCOMPARE(state().navigation().page(), u"chat"_s);
        QVERIFY(dock->callBar());
    }

    // A private call's previews show the first far end that sends video,
    // whatever it sends.
    void directPreview_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a far end's camera") << u"camera"_s;
        QTest::newRow("a far end sharing only a screen") << u"screen"_s;
    }
    void directPreview()
    {
        QFETCH(QString, kind);
        // Has to come first: it takes down the fixture, so a call or a window made earlier would
        // be lost.
        restartWithCallEngine();
        const Channel dm = answerCallWithAna(true);
        QVERIFY(!dm.id().isEmpty());
        // The cast confirms that the fixture runs the real engine and not the recording one, which
        // the peer checks below need.
        auto engine = std::dynamic_pointer_cast<P2PCallEngine>(state().services().callEngine);
        QVERIFY(engine);
        // The connection's id is needed to send a track on it, and it is filled in some time after
        // the peer appears.
        QVERIFY(test::spinUntil([&] { return engine->peer(u"2"_s) && !engine->peer(u"2"_s)->connection.isEmpty(); }));

        // Ana's answer names her one video track; then its media comes.
        const QString track = kind + u"-2"_s;
        // Maps the track's id to its kind, such as "camera-2" to "camera". It travels as a line of
        // its own inside the answer's SDP.
        JsonMap sources;
        sources.insert(u"media_sources"_s, JsonMap{{track, kind}});
        JsonMap answer{{u"call_id"_s, u"c1"_s}, {u"from"_s, u"2"_s}, {u"type"_s, u"answer"_s}};
        answer.insert(u"sdp"_s, P2PCallEngine::sdpWithSourcesLine(u"v=0\r\n"_s, P2PCallEngine::sourcesLine(sources)));
        // The answer is handled before the track is sent, so the engine knows what the track is
        // when it arrives.
        test::await(engine->handleSignal(answer));
        _program->sendTrack(engine->peer(u"2"_s)->connection, track);
        QVERIFY(test::spinUntil([&] { return !engine->peer(u"2"_s)->videoStreams.isEmpty(); }));
        // A shared screen is watched explicitly here; the camera row gets its video without this
        // step.
        if (kind == u"screen")
            test::await(state().voice().watchStream(track, true));
        const QString stream = u"stream-of-"_s + track;

        state().navigation().setChannel(channel(_text));
        state().navigation().open(u"chat"_s);
        settle();
        auto *dock = shown(new CallDock(*_context, new QWidget, [] { return 0.0; }), QSize(390, 700));
        QVERIFY(dock && dock->callPill());
        auto *pill = dock->callPill()->findChild<DirectCallPreview *>();
        QVERIFY(pill && pill->hasContent());
        QCOMPARE(qobject_cast<RtcMediaView *>(pill->content())->stream().id, stream);
        // With video the preview takes its fixed height. phonePill() checks the other case, where
        // it is 0.
        QCOMPARE(pill->height(), DirectCallPreview::pillHeight);

        // This replaces the window, which deletes the dock and its pill; neither may be used from
        // here on.
        auto *page = shown(new CompactCallPage(*_context), QSize(400, 300));
        QVERIFY(page);
        auto *compact = qobject_cast<DirectCallPreview *>(page->preview());
        QVERIFY(compact && compact->hasContent());
        QCOMPARE(qobject_cast<RtcMediaView *>(compact->content())->stream().id, stream);
        QVERIFY(!qobject_cast<RtcMediaView *>(compact->content())->mirror());
    }

    // ---- the compact call window

    void compactInARoom()
    {
        inRoom(sharedScreenRoom());
        auto *page = shown(new CompactCallPage(*_context), QSize(400, 300));
        QVERIFY(page);
        QCOMPARE(page->header()->objectName(), u"compact-call-drag"_s);
        QCOMPARE(page->findChild<ElidedLine *>(u"compact-call-title"_s)->text(), u"Lounge"_s);
        // The page picks its preview by the kind of call: a room gets a CallPreview, a private
        // call a DirectCallPreview, as compactInACall() expects.
        auto *preview = qobject_cast<CallPreview *>(page->preview());
        QVERIFY(preview);
        QCOMPARE(qobject_cast<RtcMediaView *>(preview->video())->stream().id, u"screen-2"_s);
        QVERIFY(page->findChild<CallDockControls *>()->compactWindow());
        _presentation->compact = true;
        page->findChild<PIcon *>(u"compact-call-return"_s)->click();
        QVERIFY(test::spinUntil([this] { return _presentation->restores == 1; }));
        QCOMPARE(state().navigation().page(), u"voice"_s);
    }

    // In a call without video: one tile per person still in the call, and
    // the product's name as the title.
    void compactInACall()
    {
        // One person for each standing. Those who joined or still ring are kept in the call's
        // order: Ana, Me and Ed. Bo left, Cy declined and Di missed it, so they get no tile.
        QVERIFY(test::answerDockCall(_fixture, {{u"2"_s, u"Ana"_s, u"joined"_s},
                                                {dockViewerId, u"Me"_s, u"ringing"_s},
                                                {u"3"_s, u"Bo"_s, u"left"_s},
                                                {u"4"_s, u"Cy"_s, u"declined"_s},
                                                {u"5"_s, u"Di"_s, u"missed"_s},
                                                {u"6"_s, u"Ed"_s, u"ringing"_s}}));
        auto *page = shown(new CompactCallPage(*_context), QSize(400, 300));
        QVERIFY(page);
        QCOMPARE(page->findChild<ElidedLine *>(u"compact-call-title"_s)->text(), u"Plimor"_s);
        auto *preview = qobject_cast<DirectCallPreview *>(page->preview());
        QVERIFY(preview && preview->fill());
        QStringList names;
        for (CallPreviewSpeaker *tile : preview->speakers())
            names << tile->person().name;
        QCOMPARE(names, (QStringList{u"Ana"_s, u"Me"_s, u"Ed"_s}));
        // Compared with the count before the press, so only the restore made by this button is
        // counted.
        const int restores = _presentation->restores;
        page->findChild<PIcon *>(u"compact-call-return"_s)->click();
        QVERIFY(test::spinUntil([this, restores] { return _presentation->restores == restores + 1; }));
        QCOMPARE(state().navigation().page(), u"call"_s);
    }

    // The window shows the compact page for a private call too, and takes
    // its size back when the room or the call it showed is gone.
    void compactWindowFollowsTheCall_data()
    {
        QTest::addColumn<bool>("call");
        QTest::addColumn<QString>("ending");
        QTest::newRow("room left") << false << u"leave"_s;
        QTest::newRow("call hung up") << true << u"hang up"_s;
    }
    void compactWindowFollowsTheCall()
    {
        QFETCH(bool, call);
        QFETCH(QString, ending);
        if (call)
            QVERIFY(test::answerDockCall(_fixture,
                                         {{u"2"_s, u"Ana"_s, u"joined"_s}, {dockViewerId, u"Me"_s, u"ringing"_s}}));
        else
            inRoom(sharedScreenRoom());
        // Set before the root is built, so that it opens on the main shell, which the first check
        // relies on.
        state().setInitialized(true);
        auto *root = shown(new PlimorRoot(*_context), QSize(900, 600));
        QVERIFY(root);
        QCOMPARE(root->screen(), PlimorRoot::Screen::mainShell);
        // Entered through the presentation itself, without the pop-out button, so only the root's
        // reaction to the flag is under test.
        test::await(_presentation->enter());
        settle();
        QCOMPARE(root->screen(), PlimorRoot::Screen::compactCall);
        QVERIFY(qobject_cast<CompactCallPage *>(root->current()));
        if (ending == u"leave")
            test::await(state().voice().leaveVoice(true));
        else
            test::await(state().calls().hangUp());
        settle();
        // The root asks for the window back some time after the call ends, so the state is settled
        // on each pass until the flag falls.
        QVERIFY(test::spinUntil([this] {
            settle();
            return !_presentation->compact;
        }));
        QCOMPARE(root->screen(), PlimorRoot::Screen::mainShell);
        // At least one, since ending the call and the root's own reaction may both ask for the
        // window back.
        QVERIFY(_presentation->restores >= 1);
    }

    // With the real presentation: a room whose link drops and reconnects
    // keeps the window small and on top; leaving the room gives the window
    // back its place, size, maximised state and normal stacking.
    void onlyALeftRoomGivesTheWindowBack()
    {
        // Starts maximised at (100, 80) with a size of 1200 x 800. The checks at the end expect
        // these same values back.
        auto window = std::make_shared<test::KeptCallWindow>();
        auto presentation = std::make_shared<WindowCallPresentation>(window);
        PlimorState *hub = &state();
        // The presentation does not notify the state by itself here, so this passes its changes on
        // and lets the root rebuild.
        presentation->addListener([hub] { hub->notifyListeners(); });
        // Replaces the flag presentation that init() installed, and has to be in place before the
        // root is built.
        state().services().callPresentation = presentation;
        inRoom(sharedScreenRoom());
        state().setInitialized(true);
        auto *root = shown(new PlimorRoot(*_context), QSize(900, 600));
        QVERIFY(root);
        test::await(presentation->enter());
        settle();
        QCOMPARE(root->screen(), PlimorRoot::Screen::compactCall);
        QCOMPARE(window->geometry.size(), WindowCallPresentation::compactSize);
        QVERIFY(window->isAbove);
        QVERIFY(!window->isMaximized);

        // Only the link drops; the room is still joined. That difference is what must keep the
        // window small.
        _fixture.voice->connectedNow = false;
        settle();
        // Gives a restore that was wrongly started time to run, so the checks below would catch
        // it.
        QTest::qWait(50);
        settle();
        QVERIFY(presentation->presenting());
        QCOMPARE(root->screen(), PlimorRoot::Screen::compactCall);
        QCOMPARE(window->geometry.size(), WindowCallPresentation::compactSize);
        _fixture.voice->connectedNow = true;
        settle();
        QCOMPARE(root->screen(), PlimorRoot::Screen::compactCall);

        test::await(state().voice().leaveVoice(true));
        QVERIFY(test::spinUntil([&] {
            settle();
            return !presentation->presenting();
        }));
        // The whole rectangle is compared, so the place has to come back as well as the size.
        // Entering had changed the size, the maximised state and the stacking.
        QCOMPARE(window->geometry, QRect(100, 80, 1200, 800));
        QVERIFY(window->isMaximized);
        QVERIFY(!window->isAbove);
        // The minimum goes back to the presentation's own constant; it is not compared with what
        // the window had before.
        QCOMPARE(window->minimum, WindowCallPresentation::normalMinimumSize);
        QCOMPARE(root->screen(), PlimorRoot::Screen::mainShell);
        presentation->dispose();
    }

    // The phone panels hand the dock their position: the bar shows once the
    // list slides in, and its tap brings the centre panel back.
    void phonePanelsDriveTheBar()
    {
        inRoom({test::voicePerson(dockViewerId, u"Me"_s)});
        showPage(u"voice"_s, _lounge);
        auto *panels = shown(new MobilePanels(*_context), QSize(390, 700));
        QVERIFY(panels);
        auto *dock = panels->findChild<CallDock *>();
        QVERIFY(dock && dock->phone());
        // 0 is the centre panel and 1 the list fully slid in, the same scale phoneVoiceBar() feeds
        // the dock by hand.
        QCOMPARE(panels->position(), 0.0);
        QVERIFY(!dock->voiceBar());
        panels->showPanel(1);
        // The slide takes time, so the test waits for its exact end before it looks for the bar.
        QVERIFY(test::spinUntil([&] { return panels->position() == 1.0; }));
        QVERIFY(dock->voiceBar());
        dock->voiceBar()->findChild<QAbstractButton *>(u"voice-return"_s)->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return panels->position() == 0.0;
        }));
        QVERIFY(!dock->voiceBar());
    }

    // On the desktop an audio call has no dock: the bar above the page says
    // how the call stands and with whom, mutes, deafens and hangs up, on any
    // page; its status opens the call's conversation.
    void theCallBarCarriesAnAudioCall()
    {
        const Channel dm = answerCallWithAna();
        QVERIFY(!dm.id().isEmpty());
        showPage(u"chat"_s, _text);
        auto *dock = shown(new CallDock(*_context, new QWidget), QSize(1000, 700));
        QVERIFY(dock);
        QVERIFY(!dock->voiceDock());
        QWidget *bar = dock->callBar();
        QVERIFY(bar);
        QCOMPARE(bar->y(), 0);
        auto *status = bar->findChild<QAbstractButton *>(u"call-bar-return"_s);
        // The name is put together from translated parts around the other person's name, so the
        // test builds it the same way and does not depend on the language.
        QCOMPARE(status->accessibleName(),
                 _context->t(u"voiceConnected"_s) + u", Ana · "_s + _context->t(u"voiceCall"_s));

        // Found anew on each call, because the bar may rebuild its buttons when the state changes.
        // The waits below check for null for the same reason.
        auto button = [&](const QString &name) { return bar->findChild<PIcon *>(name); };
        QCOMPARE(button(u"call-bar-mute"_s)->accessibleName(), _context->t(u"mute"_s));
        button(u"call-bar-mute"_s)->click();
        // Waits for both ends of the press: the engine is muted and the label names the next
        // action.
        QVERIFY(test::spinUntil([&] {
            settle();
            return _fixture.callEngine->muted && button(u"call-bar-mute"_s) &&
                   button(u"call-bar-mute"_s)->accessibleName() == _context->t(u"unmute"_s);
        }));
        button(u"call-bar-deafen"_s)->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return _fixture.callEngine->deafened() && button(u"call-bar-deafen"_s) &&
                   button(u"call-bar-deafen"_s)->accessibleName() == _context->t(u"undeafen"_s);
        }));

        bar->findChild<QAbstractButton *>(u"call-bar-return"_s)->click();
        QVERIFY(test::spinUntil([&] { return state().navigation().channel()->id() == dm.id(); }));
        QCOMPARE(state().navigation().page(), u"chat"_s);
        settle();
        // The same widget is expected, so opening the conversation must not rebuild the bar; `bar`
        // is used again below.
        QCOMPARE(dock->callBar(), bar);

        button(u"call-bar-leave"_s)->click();
        QVERIFY(test::spinUntil([&] {
            settle();
            return !state().calls().activeCall() && !dock->callBar();
        }));
    }

    // The private call's preview reads the call engine: the first far end
    // with a stream and a video track (a screen it shares as well as its
    // camera), else what this side sends, its camera mirrored.
    void directPreviewReadsTheCall_data()
    {
        QTest::addColumn<QList<CallPeer>>("peers");
        QTest::addColumn<std::optional<QString>>("ownCamera");
        QTest::addColumn<std::optional<QString>>("ownScreen");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<std::optional<QString>>("track");
        QTest::addColumn<bool>("mirror");
        // Has a stream but no video track, so the preview has to pass over it although it comes
        // first in the list.
        CallPeer silent;
        silent.userId = u"2"_s;
        silent.stream = u"audio-only"_s;
        CallPeer sharing;
        sharing.userId = u"3"_s;
        sharing.stream = u"screen-stream"_s;
        sharing.videoTrackId = u"screen-track"_s;
        // The far end's screen wins over the own camera, which is also on. Its track id is
        // expected too, since the view is told which track of the stream to draw.
        QTest::newRow("a far end's screen")
            << QList<CallPeer>{silent, sharing} << std::optional<QString>(u"cam"_s) << std::optional<QString>()
            << u"screen-stream"_s << std::optional<QString>(u"screen-track"_s) << false;
        // Nobody else sends video, so the own camera is shown. It is the only row that expects
        // mirroring; for the own streams no track id is expected.
        QTest::newRow("the own camera") << QList<CallPeer>{silent} << std::optional<QString>(u"cam"_s)
                                        << std::optional<QString>() << u"cam"_s << std::optional<QString>() << true;
        // With both on, the screen is shown and not mirrored, since mirrored text could not be
        // read.
        QTest::newRow("the own screen before the camera")
            << QList<CallPeer>{} << std::optional<QString>(u"cam"_s) << std::optional<QString>(u"screen"_s)
            << u"screen"_s << std::optional<QString>() << false;
    }
    void directPreviewReadsTheCall()
    {
        QFETCH(QList<CallPeer>, peers);
        QFETCH(std::optional<QString>, ownCamera);
        QFETCH(std::optional<QString>, ownScreen);
        QFETCH(QString, stream);
        QFETCH(std::optional<QString>, track);
        QFETCH(bool, mirror);
        QVERIFY(!answerCallWithAna().id().isEmpty());
        // The readings are filled in before the preview is built, so its first build already sees
        // them and no settle is needed in between.
        _fixture.callEngine->readings.peers = peers;
        _fixture.callEngine->readings.cameraStream = ownCamera;
        _fixture.callEngine->readings.screenStream = ownScreen;
        // Kept in step with the screen stream, so the double does not claim a stream while saying
        // that nothing is shared.
        _fixture.callEngine->sharingScreen = ownScreen.has_value();
        auto *preview = shown(new DirectCallPreview(*_context, true), QSize(400, 300));
        QVERIFY(preview);
        auto *view = qobject_cast<RtcMediaView *>(preview->content());
        QVERIFY(view);
        QCOMPARE(view->stream().id, stream);
        QCOMPARE(view->trackId(), track);
        QCOMPARE(view->mirror(), mirror);
    }
};

PLIMOR_UI_TEST_MAIN(CallDockTest)
#include "tst_call_dock.moc"
