// The phone's voice screens at 860 px: the join sheet of a room with a live
// screen, the same sheet opened fully and the output picker over it, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR
// is set, and fails on a child outside its parent, an interactive control
// without a name, or cut text.
#include "state/navigation/navigation_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/voice/mobile_voice_preview.h"

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One id serves the whole test: init() signs it in and makes the guild with it, and channel() asks
// for records as this user, so these uses have to stay in step.
const QString sheetViewer = u"100"_s;
// At 860 the width is under the 900 px at which the voice page gives up its phone form.
constexpr QSize phoneWindow(860, 720);

} // namespace

class MobileVoicePreviewGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Set by init() for each row; addRoom() needs it, so no room can be made before init() has
    // run.
    QString _guildId;

    PlimorState &state() { return *_fixture.state; }

    // The entries of `extra` go in after the identity, which lets a caller add voice flags such as
    // "self_mute" to a plain person.
    JsonMap member(const QString &id, const QString &name, JsonMap extra = JsonMap()) const
    {
        JsonMap made{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, name}}}};
        for (const JsonEntry &entry : extra)
            made.insert(entry.key, entry.value);
        return made;
    }
    // The channel is created first because its id has to be written into each person's voice
    // state. The states then go to the app state in one call, as the list of that channel.
    QString addRoom(const QString &name, const QString &type, QList<JsonMap> people)
    {
        const QString id = string(_fixture.service->records().addChannel(_guildId, name, type)[u"id"]);
        JsonList states;
        for (const JsonMap &record : people) {
            // The copy keeps the channel id out of the caller's record.
            JsonMap copy = record.copy();
            copy.insert(u"channel_id"_s, id);
            states.append(copy);
        }
        state().voiceStates().setChannelStates(id, states);
        return id;
    }
    // The raw record passes through channelFor(), so the sheet gets the channel as the signed-in
    // user is served it.
    Channel channel(const QString &id) const
    {
        test::FakeRecords &records = _fixture.service->records();
        return Channel(records.channelFor(sheetViewer, records.channel(id)));
    }
    // Lets the sheet's slide and the deferred deletes finish.
    void settle()
    {
        // Thirty steps of 20 ms move the fixture's clock by 600 ms. Events run after each step, so
        // a timer or animation started by one step still has the remaining steps to finish in.
        for (int step = 0; step < 30; ++step) {
            _fixture.clock->advance(20ms);
            QCoreApplication::processEvents();
        }
        // processEvents() alone leaves deferred deletes waiting, and a widget already closed would
        // still be a child in the next shot.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(sheetViewer, JsonMap{{u"display_name"_s, u"Me"_s}});
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(sheetViewer, u"viewer"_s);
        _guildId = string(records.addGuild(u"Plaza"_s, sheetViewer)[u"id"]);
        _fixture.loadGuildsOf(sheetViewer);
        // The guild can be looked up only after loadGuildsOf() has brought the records into the
        // state.
        state().navigation().setGuild(state().guilds().guild(_guildId));
        // The first device is the one the output picker is checked for by its id; the second has a
        // name long enough to show whether a row cuts its text.
        _fixture.voice->mediaDevices = {
            MediaDevice{u"speakers-1"_s, u"Desk speakers"_s, u"audiooutput"_s, {}},
            MediaDevice{u"hdmi-1"_s, u"A monitor with a very long name over HDMI"_s, u"audiooutput"_s, {}}};
    }
    void cleanup() { _fixture.stop(); }

    void joinSheet_data() { addGalleryRows(); }
    void joinSheet()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The context is declared before the window, so it is destroyed after it, even when a
        // failed check returns early.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QString suffix = gallerySuffix(dark, language, large);
        // The three people cover a live screen with a title, a member both muted and deafened, and
        // a name too long for its row.
        const QString lounge =
            addRoom(u"Lounge"_s, u"voice"_s,
                    {member(u"200"_s, u"Bruno"_s, {{u"golive"_s, JsonMap{{u"title"_s, u"Workbench"_s}}}}),
                     member(u"300"_s, u"Carla"_s, {{u"self_mute"_s, true}, {u"self_deaf"_s, true}}),
                     member(u"400"_s, u"A member with a name far too long for one row of the sheet"_s)});

        std::unique_ptr<QWidget> window(galleryWindow(phoneWindow, context.theme().scaffoldBackground));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The sheet is not awaited: it has to stay open while the test goes on to settle it and
        // take the shots.
        runInBackground(showMobileVoicePreview(window.get(), &context, channel(lounge)), u"gallery sheet"_s);
        settle();
        auto *preview = window->findChild<MobileVoicePreview *>();
        QVERIFY(preview);
        QVERIFY(saveFaultlessShot(window.get(), u"mobile-voice-preview-"_s + suffix));
        preview->expand();
        settle();
        QVERIFY(saveFaultlessShot(window.get(), u"mobile-voice-preview-full-"_s + suffix));

        // The picker is opened from the sheet while that is still up, so the last shot holds both.
        // It is looked up from the window, whose search covers all its descendants.
        runInBackground(showMobileAudioOutput(preview, &context), u"gallery output"_s);
        settle();
        QVERIFY(window->findChild<QWidget *>(u"audio-output-speakers-1"_s));
        QVERIFY(saveFaultlessShot(window.get(), u"mobile-audio-output-"_s + suffix));
        // Takes the window and both sheets down while the context and state they use are still
        // alive.
        window.reset();
    }
};

PLIMOR_UI_TEST_MAIN(MobileVoicePreviewGalleryTest)
#include "tst_mobile_voice_preview_gallery.moc"
