// The call page over the service double and the scripted call engine: the
// ring and its answers, the running call's time, title, controls, streams
// and tiles, the relay's participants, and the ring laid over the window.
#include "call_page_support.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_records.h"
#include "support/fake_service/fake_service.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/main_shell.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_page.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/mobile_call_person.h"
#include "ui/voice/stream_gallery.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The user that init() adds to the fake records and signs in. A participant list that already
// holds this id gets no extra entry from ringCall, which otherwise appends the viewer as
// "ringing".
const QString viewerId = u"1"_s;

// The username is the name in lower case, so joined("2", "Bruno") yields ("2", "Bruno", "bruno",
// "joined").
test::CallParticipant joined(const QString &id, const QString &name)
{
    return {id, name, name.toLower(), u"joined"_s};
}

// Builds what the scripted engine reports about one remote person. `videos` holds (track id,
// stream id) pairs in order; `sources` maps a track id to the kind the peer announced for it, and
// stays empty for a peer that announced nothing.
CallPeer peer(const QString &userId, QList<std::pair<QString, QString>> videos, QHash<QString, QString> sources)
{
    CallPeer made;
    made.userId = userId;
    made.videoStreams = videos;
    // The last pair is the peer's current video. With cam-track on stream-a followed by
    // screen-track on stream-b, the peer points at screen-track and stream-b, which is what a tile
    // showing this peer's video is compared with. Without videos both fields keep their defaults.
    if (!videos.isEmpty()) {
        made.videoTrackId = videos.last().first;
        made.stream = videos.last().second;
    }
    made.mediaSources = sources;
    return made;
}

// Keeps the gallery's order, so comparing the result with a list checks the order of the streams
// as well as their presence.
QStringList itemIds(const StreamGallery *gallery)
{
    QStringList ids;
    for (const StreamItem &item : gallery->config().items)
        ids.append(item.id);
    return ids;
}

} // namespace

// Each test arranges a call through the fixture, scripts the engine's readings or the voice
// double's people, shows a page, and then checks the widgets or the gallery's config. After a
// change made while a page is up, settle() has to run before the page is checked.
class CallPageTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built from the fixture's state and handed by reference to the pages in _window. The
    // declaration order matters: members are destroyed in reverse, so the window goes before the
    // context and the context before the fixture.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    PlimorState &state() { return *_fixture.state; }
    test::RecordingCallEngine &engine() { return *_fixture.callEngine; }

    // The tests assign straight into the doubles' fields, so this raises the state's notification
    // for them and then runs the pending events, letting updates and layout that were queued in
    // response finish before the next check.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Hosts `widget` in a new window, which becomes its owner through the layout. Showing a second
    // widget destroys the earlier window and everything in it, so pointers from the first are dead
    // afterwards. Returns null if the window never gets exposed; callers check for that before
    // using the page.
    template <typename T>
    T *shown(T *widget, QSize size = QSize(1100, 760))
    {
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        // Without margins the page is as wide as the window, so the sizes passed in are the widths
        // that choose between the wide and narrow forms.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(widget);
        _window->resize(size);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return widget;
    }

    // The routed page, not the ring (`incoming` is false). The default 1100 pixels give the wide
    // form; tests of the phone form pass 860.
    CallPage *callPage(QSize size = QSize(1100, 760)) { return shown(new CallPage(*_context, false), size); }

    // Puts the viewer in a running call with user "2". The viewer is listed here explicitly as
    // "ringing", so ringCall adds nobody. False means that the call never rang or never became
    // active.
    bool answerWithBruno()
    {
        return test::answerCall(_fixture, {joined(u"2"_s, u"Bruno"_s), {viewerId, u"Me"_s, u"me"_s, u"ringing"_s}});
    }

    // The mosaic person tile the gallery would build for `id`.
    CallTile *tileOf(CallPage *page, const QString &id)
    {
        // Goes through the gallery's config and calls the person's own builder, so a tile can be
        // inspected without searching the widget tree. The result is null both for an unknown id
        // and for a builder that yields something other than a CallTile.
        for (const GalleryPerson &person : page->gallery()->config().people)
            if (person.id == id) {
                // The tile is requested for the test alone, so the window is made its parent and
                // deletes it along with the page.
                auto *tile = qobject_cast<CallTile *>(person.builder(MosaicSlot::grid));
                if (tile)
                    tile->setParent(_window.get());
                return tile;
            }
        return nullptr;
    }

    // A control counts as pressable when it has a press handler; a control that is switched off
    // has none. A missing control gives false too, so a test that must tell absent from disabled
    // looks the widget up itself.
    static bool pressable(QWidget *root, const QString &name)
    {
        auto *control = root->findChild<PControl *>(name);
        return control && bool(control->onPressed());
    }

private Q_SLOTS:
    // Qt Test runs this before each data row as well as each plain test, so no call, peer or
    // permission carries over from one row to the next.
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.service->records().addUser(viewerId, u"Me"_s);
        _fixture.signIn(viewerId);
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // Widgets go first because they hold the context, then the context because it was built on
        // the state, and the fixture that owns the state stops last. Qt Test also calls this after
        // a failed check, when a page may still be showing.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void withoutACallThePageTakesNoRoom_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::newRow("routed") << false;
        QTest::newRow("ring") << true;
    }
    void withoutACallThePageTakesNoRoom()
    {
        QFETCH(bool, incoming);
        // The page is built before there is any call, so the same page object later has to move
        // from empty to ring and back.
        auto *page = shown(new CallPage(*_context, incoming));
        QVERIFY(page);
        QCOMPARE(page->form(), CallPage::Form::none);
        QCOMPARE(page->sizeHint(), QSize(0, 0));
        QVERIFY(!page->elapsedLabel());
        // The ring ends: the overlay's page is empty again.
        if (incoming) {
            // Bruno alone is passed here; ringCall appends the viewer as the one being rung.
            QVERIFY(test::ringCall(_fixture, {joined(u"2"_s, u"Bruno"_s)}));
            settle();
            QCOMPARE(page->form(), CallPage::Form::ring);
            // Waiting for the decline to finish first means the following settle() shows the page
            // a state without the incoming call.
            test::await(state().calls().declineCall());
            settle();
            QCOMPARE(page->form(), CallPage::Form::none);
        }
    }

    // Minutes are never folded into hours: 3725 seconds are 62 * 60 + 5, hence "62:05". No
    // connection time at all and a connection made this instant both read "00:00".
    void elapsedTime_data()
    {
        QTest::addColumn<std::optional<qint64>>("connectedFor");
        QTest::addColumn<QString>("shown");
        QTest::newRow("connecting") << std::optional<qint64>() << u"00:00"_s;
        QTest::newRow("just connected") << std::optional<qint64>(0) << u"00:00"_s;
        QTest::newRow("a minute") << std::optional<qint64>(65) << u"01:05"_s;
        QTest::newRow("past an hour, still minutes") << std::optional<qint64>(3725) << u"62:05"_s;
    }
    void elapsedTime()
    {
        QFETCH(std::optional<qint64>, connectedFor);
        // This local hides the shown() helper for the rest of the function, so the page is
        // obtained through callPage().
        QFETCH(QString, shown);
        QVERIFY(answerWithBruno());
        if (connectedFor)
            engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-*connectedFor);
        CallPage *page = callPage();
        QVERIFY(page);
        QCOMPARE(page->form(), CallPage::Form::wide);
        QVERIFY(page->elapsedLabel());
        QCOMPARE(page->elapsedLabel()->text(), shown);
    }

    // The clock advances the time and nothing else: the sections stay.
    void aTickChangesOnlyTheElapsedTime()
    {
        QVERIFY(answerWithBruno());
        // Starts ten seconds in, so the label has a real connection time to count from and changes
        // at the next whole second.
        engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-10);
        CallPage *page = callPage();
        QVERIFY(page);
        QVERIFY(page->clock()->running());
        // These pointers serve as identities: if a later lookup returns the same address, the
        // section was kept rather than built again. The label, gallery, controls and title are
        // each checked this way.
        QLabel *elapsed = page->elapsedLabel();
        StreamGallery *gallery = page->gallery();
        QWidget *controls = page->findChild<QWidget *>(u"call-controls"_s);
        QWidget *title = page->findChild<QWidget *>(u"call-title"_s);
        QVERIFY(elapsed && gallery && controls && title);
        const QString before = elapsed->text();
        // One tick of the clock is enough, for instance from "00:10" to "00:11"; three seconds
        // leave room for a slow start.
        QTRY_VERIFY_WITH_TIMEOUT(elapsed->text() != before, 3000);
        // A notification that changes nothing the page shows builds nothing.
        settle();
        QCOMPARE(page->elapsedLabel(), elapsed);
        QCOMPARE(page->gallery(), gallery);
        QCOMPARE(page->findChild<QWidget *>(u"call-controls"_s), controls);
        QCOMPARE(page->findChild<QWidget *>(u"call-title"_s), title);
        // Nor does speaking: the people's flags reach the gallery in place.
        const StreamGallery::Config shownBefore = page->gallery()->config();
        // Both sides start speaking at once: the viewer through the engine's own reading, Bruno
        // through a peer entry that did not exist before. Neither may cause a section to be
        // replaced.
        engine().readings.speaking = true;
        engine().readings.peers = {peer(u"2"_s, {}, {})};
        engine().readings.peers.first().speaking = true;
        settle();
        QCOMPARE(page->gallery(), gallery);
        QCOMPARE(page->findChild<QWidget *>(u"call-controls"_s), controls);
        // The same number of people with the same content keys means that speaking is not part of
        // what identifies a tile's content, so a person who starts to talk keeps the tile already
        // built.
        QCOMPARE(page->gallery()->config().people.size(), shownBefore.people.size());
        for (qsizetype i = 0; i < shownBefore.people.size(); ++i)
            QCOMPARE(page->gallery()->config().people.at(i).contentKey, shownBefore.people.at(i).contentKey);
    }

    // The title column holds either the literal names or a translation key, while the subtitle is
    // a key in every row. The viewer is left out of the title wherever they stand in the list:
    // Bruno, Me, Carla gives "Bruno, Carla".
    void titles_data()
    {
        QTest::addColumn<QList<test::CallParticipant>>("participants");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const test::CallParticipant me{viewerId, u"Me"_s, u"me"_s, u"ringing"_s};
        QTest::newRow("one other") << QList<test::CallParticipant>{joined(u"2"_s, u"Bruno"_s), me} << false
                                   << u"Bruno"_s << u"voiceCall"_s;
        QTest::newRow("a group, with video")
            << QList<test::CallParticipant>{joined(u"2"_s, u"Bruno"_s), me, joined(u"3"_s, u"Carla"_s)} << true
            << u"Bruno, Carla"_s << u"videoCall"_s;
        // callRecordOf omits display_name when it is empty, so the page has to fall back to the
        // username.
        QTest::newRow("no display name") << QList<test::CallParticipant>{{u"2"_s, QString(), u"bruno_m"_s, u"joined"_s},
                                                                         me}
                                         << false << u"bruno_m"_s << u"voiceCall"_s;
        // People who left, declined or missed the call are not named. With all three others in
        // such states no name remains, and the title becomes the translated "incomingCall" text.
        QTest::newRow("everyone else gone") << QList<test::CallParticipant>{{u"2"_s, u"Bruno"_s, u"b"_s, u"left"_s},
                                                                            {u"3"_s, u"Carla"_s, u"c"_s, u"declined"_s},
                                                                            {u"4"_s, u"Dora"_s, u"d"_s, u"missed"_s},
                                                                            me}
                                            << false << u"incomingCall"_s << u"voiceCall"_s;
    }
    void titles()
    {
        QFETCH(QList<test::CallParticipant>, participants);
        QFETCH(bool, video);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        // A key names the text when nobody else is left to name.
        const QString expected = title == u"incomingCall" ? _context->t(title) : title;
        // The order is part of the test: the first pass rings the call, and the second accepts
        // that same call instead of ringing a new one. The ring and the running call must show the
        // same title and subtitle.
        for (const bool incoming : {true, false}) {
            if (incoming)
                QVERIFY(test::ringCall(_fixture, participants, video));
            else
                test::await(state().calls().acceptCall());
            auto *page = shown(new CallPage(*_context, incoming));
            QVERIFY(page);
            auto *titleLine = page->findChild<ElidedLine *>(u"call-title"_s);
            QVERIFY(titleLine);
            QCOMPARE(titleLine->text(), expected);
            auto *subtitleLabel = page->findChild<QLabel *>(u"call-subtitle"_s);
            QVERIFY(subtitleLabel);
            QCOMPARE(subtitleLabel->text(), _context->t(subtitle));
            // A QLabel left on its default format would render text that looks like markup as rich
            // text; plain text shows it as written.
            QCOMPARE(subtitleLabel->textFormat(), Qt::PlainText);
        }
    }

    void answerWithVideoOnlyWhereVideoIsAllowed_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("allowed") << true;
        QTest::newRow("not allowed") << false;
    }
    void answerWithVideoOnlyWhereVideoIsAllowed()
    {
        QFETCH(bool, allowed);
        // Set before the page is built. The call itself is rung as a video call in both rows, so
        // the permission alone decides whether the video answer appears.
        _fixture.voice->allowsVideo = allowed;
        QVERIFY(test::ringCall(_fixture, {joined(u"2"_s, u"Bruno"_s)}, true));
        auto *page = shown(new CallPage(*_context, true));
        QVERIFY(page);
        QVERIFY(pressable(page, u"call-accept-voice"_s));
        QVERIFY(pressable(page, u"call-decline"_s));
        // This looks for the widget rather than a press handler: where video is not allowed the
        // button is absent, not merely disabled.
        QCOMPARE(page->findChild<QWidget *>(u"call-accept-video"_s) != nullptr, allowed);
    }

    // While an answer is under way the ring's buttons wait; once it ends
    // they come back.
    void theRingWaitsForItsAnswer()
    {
        QVERIFY(test::ringCall(_fixture, {joined(u"2"_s, u"Bruno"_s)}));
        auto *page = shown(new CallPage(*_context, true));
        QVERIFY(page);
        // Holds the action open for as long as the test needs. The coroutine waits on the lambda's
        // copy, and setDone() on this one releases it, so the copies share one completion. A
        // coroutine lambda's captures live in the lambda object, which therefore has to outlive
        // the wait.
        Completion<void> gate;
        runInBackground(page->run([gate]() -> QCoro::Task<> { co_await gate; }), u"held"_s);
        settle();
        QVERIFY(page->busy());
        for (const QString &name : {u"call-accept-voice"_s, u"call-accept-video"_s, u"call-decline"_s})
            QVERIFY2(!pressable(page, name), qPrintable(name));
        gate.setDone();
        // The action ends through the event loop, so the page may still be busy right after the
        // gate opens; the check is repeated until it is not.
        QTRY_VERIFY(!page->busy());
        QVERIFY(pressable(page, u"call-accept-voice"_s));
    }

    // Muting and leaving stay at hand while a camera or share waits.
    void busySparesMuteAndLeave()
    {
        QVERIFY(answerWithBruno());
        // The camera and share controls need a started engine. Without this they would be disabled
        // from the beginning, and the later checks could not show that being busy is what disables
        // them.
        engine().readings.started = true;
        CallPage *page = callPage();
        QVERIFY(page);
        QVERIFY(pressable(page, u"call-control-camera"_s));
        Completion<void> gate;
        runInBackground(page->run([gate]() -> QCoro::Task<> { co_await gate; }), u"held"_s);
        settle();
        QVERIFY(!pressable(page, u"call-control-camera"_s));
        QVERIFY(!pressable(page, u"call-control-share"_s));
        QVERIFY(pressable(page, u"call-control-mute"_s));
        QVERIFY(pressable(page, u"call-control-leave"_s));
        // A second action does not start while the first runs.
        bool ran = false;
        // The page is still busy with the held action, so run() must drop this one without
        // entering its body; `ran` would turn true at the body's first statement.
        runInBackground(page->run([&ran]() -> QCoro::Task<> {
            ran = true;
            co_return;
        }),
                        u"second"_s);
        QVERIFY(!ran);
        gate.setDone();
        QTRY_VERIFY(!page->busy());
        QVERIFY(pressable(page, u"call-control-camera"_s));
        // Mute runs without waiting for the other action.
        QTest::mouseClick(page->findChild<PControl *>(u"call-control-mute"_s), Qt::LeftButton);
        // Either direction is accepted, because the point is only that the click reached the
        // engine, whichever way the microphone was set before.
        QTRY_VERIFY(engine().journal.contains(u"microphone off"_s) || engine().journal.contains(u"microphone on"_s));
    }

    // Each row follows enabled = started and (allowed or on). For the last row that is true and
    // (false or true), so the control stays usable; with `on` false, as in the row before it, it
    // is not.
    void cameraAndShareRules_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("starting") << false << true << false << false;
        QTest::newRow("started, allowed") << true << true << false << true;
        QTest::newRow("started, not allowed") << true << false << false << false;
        QTest::newRow("not allowed, but on: it can be turned off") << true << false << true << true;
    }
    void cameraAndShareRules()
    {
        QFETCH(bool, started);
        QFETCH(bool, allowed);
        QFETCH(bool, on);
        QFETCH(bool, enabled);
        QVERIFY(answerWithBruno());
        _fixture.voice->allowsVideo = allowed;
        engine().readings.started = started;
        // Camera and share are switched together so that each row checks both controls against the
        // same expected value.
        engine().cameraIsOn = on;
        engine().sharingScreen = on;
        CallPage *page = callPage();
        QVERIFY(page);
        QCOMPARE(pressable(page, u"call-control-camera"_s), enabled);
        QCOMPARE(pressable(page, u"call-control-share"_s), enabled);
    }

    // A peer that announced its sources shows them as streams and its
    // avatar on its tile; one that did not shows its video on the tile,
    // as a screen while it shares one.
    void peersWithAndWithoutSources_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("tileVideo");
        QTest::addColumn<bool>("tileScreen");
        // An announced source becomes an item whose id is the user id, a colon and the track id,
        // in the order the peer lists its videos. The unannounced rows expect no items and put the
        // video on the tile instead.
        QTest::newRow("announced") << true << false << QStringList{u"2:cam-track"_s, u"2:screen-track"_s} << false
                                   << false;
        QTest::newRow("not announced") << false << false << QStringList{} << true << false;
        QTest::newRow("not announced, sharing") << false << true << QStringList{} << true << true;
    }
    void peersWithAndWithoutSources()
    {
        QFETCH(bool, announced);
        QFETCH(bool, sharing);
        QFETCH(QStringList, items);
        QFETCH(bool, tileVideo);
        QFETCH(bool, tileScreen);
        QVERIFY(answerWithBruno());
        QHash<QString, QString> sources;
        if (announced)
            sources = {{u"cam-track"_s, u"camera"_s}, {u"screen-track"_s, u"screen"_s}};
        // Both rows of unannounced video still carry two streams. The second pair is the peer's
        // current video, so the tile is expected to show screen-track on stream-b, not the camera.
        engine().readings.peers = {
            peer(u"2"_s, {{u"cam-track"_s, u"stream-a"_s}, {u"screen-track"_s, u"stream-b"_s}}, sources)};
        // Watched screens are listed by track id. This is what makes the announced screen item
        // count as watched.
        engine().readings.watchedScreens = {u"screen-track"_s};
        // A peer without announced sources cannot say which of its tracks is a screen. The voice
        // double's person supplies that instead: a screen stream set there turns the tile's media
        // into a screen.
        if (sharing) {
            VoicePerson bruno = test::voicePerson(u"2"_s, u"Bruno"_s);
            bruno.screenStream = u"s"_s;
            _fixture.voice->people = {bruno};
        }
        CallPage *page = callPage();
        QVERIFY(page && page->gallery());
        QCOMPARE(itemIds(page->gallery()), items);
        if (announced) {
            const QList<StreamItem> &shown = page->gallery()->config().items;
            QVERIFY(!shown.at(0).screen && shown.at(0).audio);
            QVERIFY(shown.at(1).screen && shown.at(1).watched && !shown.at(1).audio);
            QCOMPARE(shown.at(1).sourceId, std::optional<QString>(u"screen-track"_s));
        }
        CallTile *own = tileOf(page, viewerId);
        QVERIFY(own);
        QVERIFY(!own->media());
        CallTile *tile = tileOf(page, u"2"_s);
        QVERIFY(tile);
        // The cast gives null for a tile without media as well, so one comparison covers the
        // announced row, where the tile shows only the avatar.
        auto *media = qobject_cast<RtcCallMedia *>(tile->media());
        QCOMPARE(media != nullptr, tileVideo);
        if (media) {
            QCOMPARE(media->stream(), u"stream-b"_s);
            QCOMPARE(media->trackId(), std::optional<QString>(u"screen-track"_s));
            QCOMPARE(media->screen(), tileScreen);
        }
    }

    // This side's camera and screen are streams of its own, never on its tile.
    void ownStreamsAreItems()
    {
        QVERIFY(answerWithBruno());
        engine().readings.cameraStream = u"own-camera"_s;
        engine().readings.screenStream = u"own-screen"_s;
        CallPage *page = callPage();
        QVERIFY(page && page->gallery());
        // The viewer's items are named by kind, "1:camera" and "1:screen", not by track id. The
        // extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(itemIds(page->gallery()), (QStringList{viewerId + u":camera"_s, viewerId + u":screen"_s}));
        for (const StreamItem &item : page->gallery()->config().items)
            QVERIFY(item.own && item.audio);
    }

    // On the relay the voice front's participants make the tiles, their
    // words normalised; a camera that is a stream leaves the avatar on the
    // tile.
    void relayTiles()
    {
        QVERIFY(answerWithBruno());
        // This mode makes the page take its people from the voice double instead of the engine's
        // peers, which stay empty here.
        engine().readings.mode = u"sfu"_s;
        engine().readings.pathLabel = u"sfu"_s;
        VoicePerson bruno = test::voicePerson(u"2"_s, u"Bruno"_s);
        // The relay says "poor" where the tile's own word is "bad"; the check on the tile's
        // options below shows the translation.
        bruno.quality = u"poor"_s;
        bruno.cameraTrack = MediaTrackRef{u"cam"_s, u"cam-stream"_s, u"pc"_s};
        // The viewer is among the relay's participants, and the page must not add them a second
        // time: two people in, two tiles out.
        _fixture.voice->people = {test::voicePerson(viewerId, u"Me"_s), bruno};
        CallPage *page = callPage();
        QVERIFY(page && page->gallery());
        QCOMPARE(itemIds(page->gallery()), QStringList{u"2:camera"_s});
        QCOMPARE(page->gallery()->config().people.size(), 2);
        CallTile *tile = tileOf(page, u"2"_s);
        QVERIFY(tile);
        QCOMPARE(tile->options().quality, u"bad"_s);
        QVERIFY(!tile->media());
    }

    // The share control lists the screens and windows above itself (the
    // row it sits in is built again while the sources are read), the
    // portal's entry under its own text; a choice shares it, and a running
    // share stops without asking.
    void shareFlow()
    {
        QVERIFY(answerWithBruno());
        engine().readings.started = true;
        // The portal entry's name is a translation key, so its menu label is compared with the
        // translated text; the display's name is shown as it comes.
        _fixture.voice->desktopSources = {{u"screen:1"_s, u"Built-in display"_s, u"screen"_s, {}},
                                          {u"portal:screen"_s, u"shareScreen"_s, u"screen"_s, {}}};
        CallPage *page = callPage();
        QVERIFY(page);
        auto *share = page->findChild<PControl *>(u"call-control-share"_s);
        QVERIFY(share);
        // Measured before the click, because the row holding the control is rebuilt while the
        // sources load and `share` must not be relied on afterwards.
        const QRect control(share->mapTo(_window.get(), QPoint(0, 0)), share->size());
        QTest::mouseClick(share, Qt::LeftButton);
        PMenuItem *portal = nullptr;
        // The lookup sits inside the condition, so it is repeated until the sources have arrived
        // and the menu is built. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((portal = _window->findChild<PMenuItem *>(u"call-share-source-portal:screen"_s)));
        auto *menu = _window->findChild<QWidget *>(u"call-share-menu"_s);
        QVERIFY(menu && menu->isVisible());
        // Both rectangles are in window coordinates, so they can be compared directly. With the
        // control's top at 700, the menu's bottom edge may lie from 660 to 699, and the two must
        // overlap horizontally.
        const QRect placed(menu->mapTo(_window.get(), QPoint(0, 0)), menu->size());
        // Just above the control and over it, not in the window's corner.
        QVERIFY2(placed.bottom() < control.top() && control.top() - placed.bottom() <= 40 &&
                     placed.left() <= control.right() && placed.right() >= control.left(),
                 qPrintable(u"control %1,%2 %3x%4, menu %5,%6 %7x%8"_s.arg(control.x())
                                .arg(control.y())
                                .arg(control.width())
                                .arg(control.height())
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())));
        QCOMPARE(portal->label(), _context->t(u"shareScreen"_s));
        auto *display = _window->findChild<PMenuItem *>(u"call-share-source-screen:1"_s);
        QVERIFY(display);
        QCOMPARE(display->label(), u"Built-in display"_s);
        // The open menu is part of the share action: the page stays busy until a choice has been
        // made and carried out.
        QVERIFY(page->busy());
        QTest::mouseClick(display, Qt::LeftButton);
        QTRY_VERIFY(engine().journal.contains(u"share on"_s));
        QTRY_VERIFY(!page->busy());
        QVERIFY(engine().sharing());

        // The first menu has to be gone before the next click, otherwise the final check could not
        // tell a leftover menu from one that the stop had opened.
        QTRY_VERIFY(!AnchoredMenuRoute::current());
        settle();
        // The control is looked up again because its row may have been rebuilt since the first
        // click.
        QTest::mouseClick(page->findChild<PControl *>(u"call-control-share"_s), Qt::LeftButton);
        QTRY_VERIFY(engine().journal.contains(u"share off"_s));
        QVERIFY(!AnchoredMenuRoute::current());
    }

    void mediaErrorShows()
    {
        QVERIFY(answerWithBruno());
        CallPage *page = callPage();
        QVERIFY(page);
        // The error widget exists from the start and is only hidden. The same pointer is used
        // after the reading changes, so the message has to appear in place.
        auto *error = page->findChild<QWidget *>(u"call-media-error"_s);
        QVERIFY(error);
        QVERIFY(!error->isVisible());
        engine().readings.mediaError = u"camera_unavailable"_s;
        settle();
        QVERIFY(error->isVisible());
    }

    // A narrow window hands the call to the phone's screen; the ring keeps
    // its wide form there. Its header, chat and invitation are the call's
    // conversation's, not the server channel open when the call came.
    void narrowWindows_data()
    {
        // An empty `control` means nothing is pressed, and the row goes on to widen the window.
        // The other rows press one control of the phone form and end there.
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<CallPage::Form>("form");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("toPage");
        QTest::addColumn<bool>("toConversation");
        QTest::addColumn<bool>("asksForAServer");
        QTest::newRow("ring") << true << CallPage::Form::ring << QString() << QString() << false << false;
        QTest::newRow("routed") << false << CallPage::Form::narrow << QString() << QString() << false << false;
        QTest::newRow("message, another channel open")
            << false << CallPage::Form::narrow << u"mobile-call-message"_s << u"chat"_s << true << false;
        QTest::newRow("header, another channel open")
            << false << CallPage::Form::narrow << u"mobile-call-title"_s << u"call"_s << true << false;
        QTest::newRow("invite, another channel open")
            << false << CallPage::Form::narrow << u"mobile-call-invite"_s << u"call"_s << false << true;
    }
    void narrowWindows()
    {
        QFETCH(bool, incoming);
        QFETCH(CallPage::Form, form);
        QFETCH(QString, control);
        QFETCH(QString, toPage);
        QFETCH(bool, toConversation);
        QFETCH(bool, asksForAServer);
        test::FakeRecords &records = _fixture.service->records();
        QString conversationId = u"dm-1"_s;
        QString loungeId;
        // Only the rows that press something need a real background: a server with its lounge open
        // on screen, and a separate conversation between the viewer and Bruno that the call will
        // belong to.
        if (!control.isEmpty()) {
            records.addUser(u"2"_s, u"bruno"_s);
            const QString guildId = string(records.addGuild(u"Makers"_s, viewerId)[u"id"]);
            loungeId = string(records.addChannel(guildId, u"Lounge"_s)[u"id"]);
            _fixture.loadGuildsOf(viewerId);
            _fixture.showChannel(viewerId, guildId, loungeId);
            // The conversation is read as the viewer sees it, and its id replaces the "dm-1"
            // placeholder, so the call's channel matches an entry in the direct messages.
            const Channel conversation(records.channelFor(viewerId, records.addConversation({viewerId, u"2"_s})));
            conversationId = conversation.id();
            state().directMessages().setDms({conversation});
        }
        if (incoming)
            QVERIFY(test::ringCall(_fixture, {joined(u"2"_s, u"Bruno"_s)}));
        else
            QVERIFY(test::answerCall(_fixture, {joined(u"2"_s, u"Bruno"_s), {viewerId, u"Me"_s, u"me"_s, u"ringing"_s}},
                                     false, u"c1"_s, conversationId));
        // At 860 pixels the routed page takes the phone's form, while the ring does not change
        // with the width.
        auto *page = shown(new CallPage(*_context, incoming), QSize(860, 700));
        QVERIFY(page);
        QCOMPARE(page->form(), form);
        auto *phone = page->findChild<MobileCall *>();
        QCOMPARE(phone != nullptr, !incoming);
        if (phone) {
            QCOMPARE(phone->config().privateCall, true);
            QCOMPARE(phone->config().title, u"Bruno"_s);
        }
        if (!control.isEmpty()) {
            auto *pressed = phone->findChild<PControl *>(control);
            QVERIFY(pressed);
            QTest::mouseClick(pressed, Qt::LeftButton);
            // Reads the navigation afresh on every call, so the retrying comparison follows the
            // change; no open channel reads as an empty string.
            const auto openId = [this] {
                const std::optional<Channel> &open = state().navigation().channel();
                return open ? open->id() : QString();
            };
            // Message and title lead to the call's own conversation. The invitation leaves the
            // lounge open and asks in a sheet which server to invite to.
            QTRY_COMPARE(openId(), toConversation ? conversationId : loungeId);
            QTRY_COMPARE(state().navigation().page(), toPage);
            // Going to the conversation also has to clear the selected server; staying in the
            // lounge keeps it.
            QCOMPARE(!state().navigation().guild(), toConversation);
            MobileInviteSheet *sheet = nullptr;
            if (asksForAServer) {
                QTRY_VERIFY((sheet = _window->findChild<MobileInviteSheet *>()));
                QVERIFY(sheet->choosing());
            }
            return;
        }
        // Wider again, the routed page draws its own layout.
        _window->resize(1100, 700);
        // The phone form is not final: the same page goes back to its wide layout at 1100 pixels,
        // and a ring is still a ring.
        QTRY_COMPARE(page->form(), incoming ? CallPage::Form::ring : CallPage::Form::wide);
    }

    // The phone form's cards show each person: their own picture, voice
    // level and mute, on the mesh and on the relay; the glow follows the
    // level in place.
    void phoneCardsShowTheirPeople_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("muted");
        const QString own = u"https://cdn.example/me.png"_s;
        const QString bruno = u"https://cdn.example/bruno.png"_s;
        // Each row names one person and the values that only the right source can give: 0.4 for
        // the viewer and 0.7 for Bruno. Bruno is unmuted on the mesh and muted on the relay, so a
        // card reading the wrong source fails.
        QTest::newRow("mesh, own") << false << viewerId << own << 0.4 << true;
        QTest::newRow("mesh, other") << false << u"2"_s << bruno << 0.7 << false;
        QTest::newRow("relay, own") << true << viewerId << own << 0.4 << true;
        QTest::newRow("relay, other") << true << u"2"_s << bruno << 0.7 << true;
    }
    void phoneCardsShowTheirPeople()
    {
        QFETCH(bool, relay);
        QFETCH(QString, id);
        QFETCH(QString, avatar);
        QFETCH(double, level);
        QFETCH(bool, muted);
        // The glow is compared right after an update, so it must take its new value at once
        // instead of moving towards it.
        _context->setAnimationsDisabled(true);
        QVERIFY(answerWithBruno());
        // A JsonMap copy refers to the same data, so inserting here changes the signed-in user's
        // record itself. The call's participant entries below are edited in the same way.
        JsonMap me = state().session().user()->record();
        me.insert(u"avatar_url"_s, u"https://cdn.example/me.png"_s);
        for (const Json &entry : (*state().calls().activeCall())[u"participants"].toList()) {
            JsonMap user = entry.toMap()[u"user"].toMap();
            if (string(user[u"id"]) == u"2")
                user.insert(u"avatar_url"_s, u"https://cdn.example/bruno.png"_s);
        }
        engine().muted = true;
        engine().readings.speaking = true;
        engine().readings.level = 0.4;
        CallPeer far = peer(u"2"_s, {}, {});
        far.speaking = true;
        far.level = 0.7;
        engine().readings.peers = {far};
        // The relay rows keep the mesh readings in place and add people to the voice double, whose
        // levels and mutes are then the ones that count.
        if (relay) {
            engine().readings.mode = u"sfu"_s;
            VoicePerson ownPerson = test::voicePerson(viewerId, u"Me"_s, true, true);
            ownPerson.level = 0.4;
            VoicePerson other = test::voicePerson(u"2"_s, u"Bruno"_s, true, true);
            other.level = 0.7;
            _fixture.voice->people = {ownPerson, other};
        }
        CallPage *page = callPage(QSize(860, 700));
        QVERIFY(page);
        auto *phone = page->findChild<MobileCall *>();
        QVERIFY(phone);
        const QList<MobileCallPerson> &people = phone->config().people;
        const auto person =
            std::find_if(people.begin(), people.end(), [&](const MobileCallPerson &one) { return one.id == id; });
        QVERIFY(person != people.end());
        QCOMPARE(person->avatarUrl, avatar);
        QCOMPARE(person->level, level);
        QCOMPARE(person->muted, muted);
        // A QPointer turns null when its widget is deleted, so the later check on `card` shows
        // that the level change reached the existing card instead of a new one.
        QPointer<MobileParticipantCard> card;
        QTRY_VERIFY((card = phone->findChild<MobileParticipantCard *>(u"call-person-"_s + id)));
        QCOMPARE(card->aura()->shownGlow(), *speakingGlow(true, level));

        // Lowers the level only in the source that the row's person is read from: the relay's
        // people, the engine's own reading, or the mesh peer.
        if (relay)
            for (VoicePerson &shownPerson : _fixture.voice->people)
                shownPerson.level = 0.2;
        else if (id == viewerId)
            engine().readings.level = 0.2;
        else
            engine().readings.peers.first().level = 0.2;
        settle();
        QVERIFY(card);
        QCOMPARE(card->aura()->shownGlow(), *speakingGlow(true, 0.2));
    }

    // Under the ring the shell is out of reach: the root's shortcuts open
    // nothing and Tab stays on the ring's buttons.
    void theRingHoldsTheWindow()
    {
        // With the viewer signed in and the state initialised, the root shows the main shell,
        // which the ring must then cover.
        state().setInitialized(true);
        auto *root = shown(new PlimorRoot(*_context));
        QVERIFY(root);
        QCOMPARE(root->screen(), PlimorRoot::Screen::mainShell);
        auto *overlay = root->findChild<CallOverlay *>();
        QVERIFY(overlay);
        QVERIFY(!overlay->ring());
        QVERIFY(test::ringCall(_fixture, {joined(u"2"_s, u"Bruno"_s)}));
        settle();
        CallPage *ring = overlay->ring();
        QVERIFY(ring);
        QCOMPARE(ring->form(), CallPage::Form::ring);
        // The shell is hidden, not just painted over; a hidden widget takes no keyboard focus,
        // which helps keep Tab on the ring.
        QVERIFY(!overlay->body()->isVisible());
        QTRY_VERIFY(QApplication::focusWidget() && ring->isAncestorOf(QApplication::focusWidget()));
        // Six presses are more than the three ring buttons these tests know by name, so the focus
        // has to come round to the start without leaving the ring.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(ring->isAncestorOf(QApplication::focusWidget()), qPrintable(QString::number(i)));
        }
        // The keys go to the focused widget inside the ring, as real typing would, so a shortcut
        // registered on the root would still have the chance to fire.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Slash, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QVERIFY(!DialogRoute::current(_window.get()));
        // Declined, the shell is back.
        QTest::mouseClick(ring->findChild<PControl *>(u"call-decline"_s), Qt::LeftButton);
        QTRY_VERIFY(!overlay->ring());
        QVERIFY(overlay->body()->isVisible());
        QVERIFY(!state().calls().incomingCall());
    }
};

// The test class is defined in this source file, so the moc output for its Q_OBJECT is included at
// the end, after the full class definition it depends on.
PLIMOR_UI_TEST_MAIN(CallPageTest)
#include "tst_call_page.moc"
