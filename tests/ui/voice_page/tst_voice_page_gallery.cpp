// The voice page's room bodies (empty, joining, preview, connected with its
// control bar, the same with the room chat open, a stage, wide and phone-width) in both brightnesses, three languages
// and two text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set, and fails on a child outside its parent, an
// interactive control without a name, or cut text.
#include "state/navigation/navigation_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/page/text_view.h"
#include "ui/voice/voice_page.h"

#include <QAbstractButton>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString viewer = u"100"_s;

} // namespace

// Photographs one room after another over a single fixture. The states build on each other: the
// preview needs the viewer outside the room, the connected shots need the join finished, and the
// video shot changes people set for the connected one, so the steps in rooms() cannot be reordered
// freely.
class VoicePageGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    QString _guildId;

    PlimorState &state() { return *_fixture.state; }

    // Builds a voice state record whose join time lies ten minutes (600 seconds) before the
    // fixture's clock. The extra entries go in last, so one with a key already present, such as
    // joined_at, replaces the default.
    JsonMap stateOf(const QString &id, const QString &name, JsonMap extra = JsonMap()) const
    {
        JsonMap made{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, name}}}};
        made.insert(u"joined_at"_s, _fixture.clock->now().addSecs(-600).toUTC().toString(Qt::ISODate));
        for (const JsonEntry &entry : extra)
            made.insert(entry.key, entry.value);
        return made;
    }
    QString addRoom(const QString &name, const QString &type)
    {
        return string(_fixture.service->records().addChannel(_guildId, name, type)[u"id"]);
    }
    void open(const QString &id)
    {
        _fixture.showChannel(viewer, _guildId, id);
        state().navigation().setPage(u"voice"_s);
    }
    // Puts the records straight into the state without going through the fake service. Each is
    // stamped with the channel on a copy, so one list such as people() can serve for any room.
    void setStates(const QString &channelId, QList<JsonMap> records)
    {
        JsonList states;
        for (const JsonMap &record : records) {
            JsonMap copy = record.copy();
            copy.insert(u"channel_id"_s, channelId);
            states.append(copy);
        }
        state().voiceStates().setChannelStates(channelId, states);
    }
    // Three cards that differ in layout: a plain one, a muted one and one whose name must be
    // shortened or wrapped to fit.
    QList<JsonMap> people()
    {
        return {stateOf(u"200"_s, u"Rita Moreno"_s), stateOf(u"300"_s, u"Kenji"_s, {{u"self_mute"_s, true}}),
                stateOf(u"400"_s, u"A member with a name far too long for one card"_s)};
    }

    // Builds a new window and page for each shot, so only the state carries over from one call to
    // the next. The result is false when the window is not exposed, the chat does not open or the
    // shot has a fault; the caller wraps it in QVERIFY to stop there.
    bool check(PlimorContext &context, const QString &name, bool dark, const QString &language, bool large,
               bool chatOpen = false, QSize size = QSize(1100, 720))
    {
        // The test assigns fields such as the fake voice's people directly, so the listeners are
        // told by hand before the page is built.
        state().notifyListeners();
        std::unique_ptr<QWidget> window(galleryWindow(size, context.theme().scaffoldBackground));
        auto *page = new VoicePage(context, window.get());
        page->setGeometry(window->rect());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        if (chatOpen) {
            page->openRoomChat();
            if (!test::spinUntil([page] { return page->roomChatOpen(); }))
                return false;
        }
        QCoreApplication::processEvents();
        // Ordinary event processing here leaves deleteLater() requests waiting. Without this,
        // widgets the page has already replaced would still be children and would be judged with
        // the rest.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return saveFaultlessShot(window.get(), name + u"-"_s + gallerySuffix(dark, language, large));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(viewer, JsonMap{{u"display_name"_s, u"Me"_s}});
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(viewer, u"viewer"_s);
        _guildId = string(records.addGuild(u"Plaza"_s, viewer)[u"id"]);
        _fixture.loadGuildsOf(viewer);
        // Video surfaces get a picture computed from the stream and track, so the camera shot
        // needs no real media.
        _fixture.videoSurfaces->pictureFor = [](const MediaStreamRef &stream, const QString &trackId) {
            return test::scriptedPicture(stream, trackId);
        };
    }
    void cleanup() { _fixture.stop(); }

    void rooms_data() { addGalleryRows(); }
    void rooms()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        // No voice states are set for this room, which is what makes it empty.
        const QString empty = addRoom(u"Quiet corner"_s, u"voice"_s);
        open(empty);
        QVERIFY(check(context, u"voice-page-empty"_s, dark, language, large));

        const QString lounge = addRoom(u"Lounge"_s, u"voice"_s);
        setStates(lounge, people());
        open(lounge);
        QVERIFY(check(context, u"voice-page-preview"_s, dark, language, large));

        // A join held back by the engine.
        _fixture.voice->joinGate = Completion<void>();
        // Runs in the background because the gate set above keeps the join from finishing;
        // awaiting it here would block the test before the joining shot.
        runInBackground(state().voice().joinVoice(channelOf(lounge)), u"join"_s);
        QVERIFY(test::spinUntil([&] { return state().voice().voiceConnecting(); }));
        QVERIFY(check(context, u"voice-page-joining"_s, dark, language, large));
        _fixture.voice->joinGate->setDone();
        // The connected shots must not start while the room still counts as connecting.
        QVERIFY(test::spinUntil([&] { return !state().voice().voiceConnecting(); }));

        // Once joined, the people come from the fake voice engine, and the viewer has to be listed
        // among them. The order matters below, where cameras are given by index.
        _fixture.voice->people = {
            test::voicePerson(viewer, u"Me"_s, true), test::voicePerson(u"200"_s, u"Rita Moreno"_s),
            test::voicePerson(u"300"_s, u"Kenji"_s, false, true),
            test::voicePerson(u"400"_s, u"A member with a name far too long for one card"_s, true)};
        QVERIFY(check(context, u"voice-page-connected"_s, dark, language, large));
        QVERIFY(check(context, u"voice-page-chat"_s, dark, language, large, true));
        // Cameras on: a peer's stream and a relay room's track.
        _fixture.voice->people[1].cameraStream = u"camera-200"_s;
        // Index 3 is user 400 and index 1 is user 200, so a single shot covers both ways a camera
        // can arrive.
        _fixture.voice->people[3].cameraTrack =
            MediaTrackRef{u"t400"_s, u"s400"_s, u"subscriber"_s, MediaTrackSource::camera};
        QVERIFY(check(context, u"voice-page-video"_s, dark, language, large));

        const QString podium = addRoom(u"Podium"_s, u"stage"_s);
        _fixture.enterVoiceRoom(viewer, podium);
        // The stage shows three standings at once: the viewer speaks, Rita asked to speak 30
        // seconds ago, and Kenji has neither a role nor a request.
        setStates(
            podium,
            {stateOf(viewer, u"Me"_s, {{u"stage_role"_s, u"speaker"_s}}),
             stateOf(u"200"_s, u"Rita Moreno"_s,
                     {{u"stage_requested_at"_s, _fixture.clock->now().addSecs(-30).toUTC().toString(Qt::ISODate)}}),
             stateOf(u"300"_s, u"Kenji"_s)});
        open(podium);
        QVERIFY(check(context, u"voice-page-stage"_s, dark, language, large));
        // On a phone-width window the stage's controls stand above the call
        // screen, which keeps room for the person cards.
        QVERIFY(check(context, u"voice-page-stage-narrow"_s, dark, language, large, false, QSize(860, 720)));
    }

private:
    // The channel as the service would present it to the viewer, not the raw record.
    Channel channelOf(const QString &id) const
    {
        test::FakeRecords &records = _fixture.service->records();
        return Channel(records.channelFor(viewer, records.channel(id)));
    }
};

PLIMOR_UI_TEST_MAIN(VoicePageGalleryTest)
#include "tst_voice_page_gallery.moc"
