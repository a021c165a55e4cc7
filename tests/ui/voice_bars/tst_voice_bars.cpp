// The voice status marks and the two voice bars (the desktop sidebar's panel
// and the phone's bar) against the service double and a scripted voice
// front: joining, connected, the camera and screen rules, privacy capture,
// and the way back to the room.
#include "core/json/json.h"
#include "core/models/channel.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_roster.h"
#include "ui/voice/voice_status.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString viewerId = u"100"_s;

// Stands in for a translation by giving back the key, so the icon tests compare tooltips with keys
// and depend on no language.
QString keyOnly(const QString &key)
{
    return key;
}

} // namespace

// Both bars sit in one window over one state, so a single settle() brings both up to date. init()
// builds everything anew for each test and cleanup() takes it down, which keeps a joined room or a
// changed setting from reaching the next test.
class VoiceBarsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // Owned by `_window` through its layout, as is `_phone`; both pointers are stale once
    // cleanup() has reset the window.
    DesktopVoiceConnection *_desktop = nullptr;
    MobileVoiceBar *_phone = nullptr;
    // Counts the runs of the follow-up given to the phone bar, which returnToRoom() uses as its
    // sign that the way back is finished.
    int _phoneTaps = 0;
    QString _guildId;
    QString _otherGuildId;
    JsonMap _lounge;
    JsonMap _stage;
    JsonMap _general;

    PlimorState &state() { return *_fixture.state; }
    test::FakeRecords &records() { return _fixture.service->records(); }

    // Goes through channelFor, so the state gets the channel in the form made for the viewer and
    // not the raw stored record.
    Channel channel(const JsonMap &record) { return Channel(records().channelFor(viewerId, record)); }

    // Waits for the whole join and then settles, so a test that calls this can look at the bars at
    // once. joining() does without it because it needs the time in between.
    void join(const JsonMap &record)
    {
        test::await(state().voice().joinVoice(channel(record)));
        QVERIFY(state().voice().voiceChannel());
        settle();
    }

    // Tells the listeners and then runs the queued events, so that the bars have taken in the
    // change before they are read. Tests that write straight to the voice double need this, since
    // such a write goes past the state.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    template <typename T>
    T *find(QWidget *root, const QString &name)
    {
        return root->findChild<T *>(name);
    }

    // A missing line reads as "(none)", so a comparison fails with a readable text instead of
    // following a null pointer.
    QString line(QWidget *bar, const QString &name)
    {
        auto *text = bar->findChild<ElidedLine *>(name);
        return text ? text->text() : u"(none)"_s;
    }
    // A missing line gives an invalid QColor, which equals none of the colours expected here.
    QColor lineColour(QWidget *bar, const QString &name)
    {
        auto *text = bar->findChild<ElidedLine *>(name);
        return text ? text->colour() : QColor();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        records().addUser(viewerId, u"viewer"_s);
        const JsonMap guild = records().addGuild(u"Makers"_s, viewerId);
        _guildId = string(guild[u"id"]);
        // Where opening the server lands by itself.
        records().addChannel(_guildId, u"welcome"_s);
        // The two kinds of room differ in what they allow: the plain voice channel lets the viewer
        // use camera and screen, while on the stage the viewer joins as audience.
        _lounge = records().addChannel(_guildId, u"Lounge"_s, u"voice"_s);
        _stage = records().addChannel(_guildId, u"Town hall"_s, u"stage"_s);
        // A second server with a text channel, so that a test can move away from the room's server
        // while the call goes on.
        _otherGuildId = string(records().addGuild(u"Elsewhere"_s, viewerId)[u"id"]);
        _general = records().addChannel(_otherGuildId, u"general"_s);
        _fixture.signIn(viewerId, JsonMap{{u"age_group"_s, u"adult"_s}});
        // Has to come before setGuild, which is handed the guild found by id in the loaded list.
        _fixture.loadGuildsOf(viewerId);
        state().navigation().setGuild(state().guilds().guild(_guildId));
        _context = test::stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        _window->resize(600, 400);
        auto *column = new QVBoxLayout(_window.get());
        _desktop = new DesktopVoiceConnection(*_context);
        _desktop->setFixedWidth(240);
        // Qt Test runs all test functions on the same object, so the count from an earlier test
        // has to be cleared.
        _phoneTaps = 0;
        _phone = new MobileVoiceBar(*_context, [this] { ++_phoneTaps; });
        column->addWidget(_desktop);
        column->addWidget(_phone);
        column->addStretch(1);
        _window->show();
        // Heights and mouse clicks are only meaningful once the window is really on screen and
        // laid out.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // The bars hold on to the context they were built with, and the context was made from the
        // fixture's state. They go in that order: window, context, fixture. Events still queued
        // run in between, while the context exists.
        _window.reset();
        QCoreApplication::processEvents();
        _context.reset();
        _fixture.stop();
    }

    // `marks` lists the expected indicator keys in order, while `live` is checked apart from them.
    // The microphone key is there whenever neither side has muted, so even an empty record gives
    // one mark.
    void statusFromState_data()
    {
        QTest::addColumn<JsonMap>("record");
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<bool>("live");
        QTest::newRow("nothing") << JsonMap() << QStringList{u"voicePreviewMic"_s} << false;
        // Either side's mute is enough: self_mute is false here and the server's flag alone brings
        // the muted mark.
        QTest::newRow("muted by the server") << JsonMap{{u"self_mute"_s, false}, {u"server_mute"_s, true}}
                                             << QStringList{u"voiceStatusMuted"_s} << false;
        // Being deafened adds a mark after the microphone and does not replace it.
        QTest::newRow("deafened by self")
            << JsonMap{{u"self_deaf"_s, true}} << QStringList{u"voicePreviewMic"_s, u"voiceStatusDeafened"_s} << false;
        // Only a JSON boolean switches a flag on; the text "true" and the number 1 both leave it
        // off.
        QTest::newRow("video as text") << JsonMap{{u"video"_s, u"true"_s}, {u"screen"_s, 1}}
                                       << QStringList{u"voicePreviewMic"_s} << false;
        // All flags together fix the order of the marks: microphone, deafened, camera, screen.
        // Live shows up in the flag only and adds no fifth key.
        QTest::newRow("everything") << JsonMap{{u"self_mute"_s, true},
                                               {u"server_deaf"_s, true},
                                               {u"video"_s, true},
                                               {u"screen"_s, true},
                                               {u"golive"_s, JsonMap{{u"title"_s, u"Speedrun"_s}}}}
                                    << QStringList{u"voiceStatusMuted"_s, u"voiceStatusDeafened"_s,
                                                   u"voiceStatusCamera"_s, u"voiceStatusScreen"_s}
                                    << true;
        // A golive key holding null means not live, so the presence of the key alone does not
        // decide.
        QTest::newRow("live cleared") << JsonMap{{u"golive"_s, Json(nullptr)}} << QStringList{u"voicePreviewMic"_s}
                                      << false;
    }
    void statusFromState()
    {
        QFETCH(JsonMap, record);
        QFETCH(QStringList, marks);
        QFETCH(bool, live);
        const VoiceStatus status = VoiceStatus::fromState(record);
        QStringList keys;
        for (const VoiceIndicator &mark : status.indicators())
            keys.append(mark.key);
        QCOMPARE(keys, marks);
        QCOMPARE(status.live, live);
    }

    // The angle brackets show which parts went through the translate function: each status does,
    // the name does not. Live is spoken here although indicators() leaves it out.
    void describe()
    {
        const VoiceStatus status{.video = true, .live = true};
        QCOMPARE(status.describe(u"Ana"_s, [](const QString &key) { return u"<"_s + key + u">"_s; }),
                 u"Ana, <voicePreviewMic>, <voiceStatusCamera>, <voiceStatusLive>"_s);
    }

    void icons()
    {
        // With the last argument false, a member with nothing to report gets no widgets at all;
        // with true, the plain microphone is drawn as the single mark.
        const VoiceStatusIcons quiet(*_context, VoiceStatus{}, keyOnly, 12, false);
        QVERIFY(quiet.findChildren<QWidget *>().isEmpty());
        const VoiceStatusIcons withMic(*_context, VoiceStatus{}, keyOnly, 18, true);
        QCOMPARE(withMic.findChildren<GlyphView *>().size(), 1);
        // A real mute is drawn even with that argument false. Its widget is named "voice-status-"
        // plus the key, which is how the test finds it.
        const VoiceStatusIcons muted(*_context, VoiceStatus::fromState(JsonMap{{u"server_mute"_s, true}}), keyOnly, 12,
                                     false);
        auto *mark = muted.findChild<GlyphView *>(u"voice-status-voiceStatusMuted"_s);
        QVERIFY(mark);
        QCOMPARE(plainToolTipText(mark), u"voiceStatusMuted"_s);
        QCOMPARE(mark->glyph().codePoint, char32_t(59700));
        // Live is looked up as a QWidget under its own name, since it is a badge beside the marks
        // and not one of the indicators.
        const VoiceStatusIcons live(*_context, VoiceStatus{.live = true}, keyOnly, 12, false);
        auto *badge = live.findChild<QWidget *>(u"voice-status-live"_s);
        QVERIFY(badge);
        QCOMPARE(plainToolTipText(badge), u"voiceStatusLive"_s);
    }

    // The sidebar's rows from a channel's voice states: the member's id and
    // name from the record's user, or from the server's member list when the
    // record names the member by id alone.
    void rosterEntries()
    {
        // Member 9 is known only here; the second record below carries just the id and must take
        // its name from this list.
        state().guilds().setMembers(JsonList{
            JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"9"_s}, {u"username"_s, u"nina"_s}}}, {u"roles"_s, JsonList()}}});
        // The first record has a numeric id, which must come out as the text "7", and both a
        // username and a display name, of which the display name wins.
        const JsonList states{
            JsonMap{{u"user"_s, JsonMap{{u"id"_s, 7}, {u"username"_s, u"ana"_s}, {u"display_name"_s, u"Ana"_s}}},
                    {u"self_mute"_s, true},
                    {u"speaking"_s, true},
                    {u"activity_at"_s, u"2026-01-01T11:59:59.5Z"_s}},
            JsonMap{{u"user_id"_s, u"9"_s}, {u"video"_s, true}, {u"golive"_s, JsonMap()}},
            JsonMap{{u"user_id"_s, u"10"_s}, {u"activity_at"_s, u"soon"_s}},
        };
        const QList<VoiceRosterEntry> entries = voiceRosterEntries(*_context, states);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].id, u"7"_s);
        QCOMPARE(entries[0].name, u"Ana"_s);
        QVERIFY(entries[0].muted && entries[0].speaking);
        QVERIFY(entries[0].activityAt);
        QVERIFY(entries[0].onTap && entries[0].onOpenAt);
        QCOMPARE(entries[1].id, u"9"_s);
        QCOMPARE(entries[1].name, u"nina"_s);
        // An empty golive object already counts as live, unlike the null in the status table.
        QVERIFY(entries[1].video && entries[1].live && !entries[1].muted);
        QCOMPARE(entries[2].id, u"10"_s);
        // Id 10 is neither in a user record nor in the member list: the entry is kept, with an
        // empty name and nothing to open.
        QCOMPARE(entries[2].name, QString());
        // "soon" is no timestamp, so the activity stays empty and the entry is not dropped for it.
        QVERIFY(!entries[2].activityAt);
        QVERIFY(!entries[2].onTap && !entries[2].onOpenAt);
    }

    // Without a room the desktop panel takes no height and has no leave button either, so nothing
    // invisible remains to be found or pressed.
    void noRoomNoBars()
    {
        QCOMPARE(_desktop->height(), 0);
        QVERIFY(!_desktop->findChild<PIcon *>(u"voice-leave"_s));
        QCOMPARE(voiceLocation(state()), QString());
    }

    // While the join runs, both bars say so in amber even when the engine
    // already reports a connection, and the camera and screen wait.
    void joining()
    {
        // The double's join waits on this gate, which holds the state in "connecting" for as long
        // as the checks need it.
        Completion<void> gate;
        _fixture.voice->joinGate = gate;
        QCoro::Task<> joiningTask = state().voice().joinVoice(channel(_lounge));
        // The task is under way but not awaited, so the test has to wait for the state to report
        // the join before it looks at the bars.
        QVERIFY(test::spinUntil([this] { return state().voice().voiceConnecting(); }));
        _fixture.voice->connectedNow = true;
        settle();
        // The expected amber depends on the brightness the context happens to have, so the test
        // follows the theme instead of forcing one.
        const QColor amber = _context->theme().isDark() ? QColor(0xFFF3C969) : QColor(0xFF785600);
        for (QWidget *bar : {static_cast<QWidget *>(_desktop), static_cast<QWidget *>(_phone)}) {
            QCOMPARE(line(bar, u"voice-state"_s), _context->t(u"voiceConnecting"_s));
            QCOMPARE(lineColour(bar, u"voice-state"_s), amber);
        }
        QVERIFY(_desktop->height() > 0);
        QVERIFY(!find<PIcon>(_desktop, u"voice-camera"_s)->isEnabled());
        QVERIFY(!find<PIcon>(_desktop, u"voice-screen"_s)->isEnabled());
        // Leaving stays possible during the join, unlike camera and screen.
        QVERIFY(find<PIcon>(_desktop, u"voice-leave"_s)->isEnabled());

        // The gate must open before the task is awaited; the other way round the wait would hold
        // up the very line that ends it.
        gate.setDone();
        test::await(std::move(joiningTask));
        settle();
        // Settles again on each poll, so the bar reads the state afresh until it shows the
        // finished join.
        QVERIFY(test::spinUntil([this] {
            settle();
            return line(_desktop, u"voice-state"_s) == _context->t(u"voiceConnected"_s);
        }));
        QCOMPARE(lineColour(_desktop, u"voice-state"_s), _context->surfaces().success);
        QCOMPARE(line(_phone, u"voice-state"_s), _context->t(u"voiceConnected"_s));
        QVERIFY(find<PIcon>(_desktop, u"voice-camera"_s)->isEnabled());
        QVERIFY(find<PIcon>(_desktop, u"voice-screen"_s)->isEnabled());
    }

    void location()
    {
        // The desktop line matches voiceLocation() with a slash, while the phone puts a middle dot
        // between the same two names. The tooltip joins its action text to the slash form.
        join(_lounge);
        QCOMPARE(voiceLocation(state()), u"Lounge / Makers"_s);
        QCOMPARE(line(_desktop, u"voice-location"_s), u"Lounge / Makers"_s);
        QCOMPARE(line(_phone, u"voice-location"_s), u"Lounge · Makers"_s);
        QCOMPARE(plainToolTipText(find<QWidget>(_desktop, u"voice-return"_s)),
                 _context->t(u"returnToCall"_s) + u" · Lounge / Makers"_s);
    }

    // In streamer mode a captured window hides where the user is.
    void privacyCapture()
    {
        join(_lounge);
        // Works on a copy and hands the whole map back through setSettings, so the other settings
        // keep their values.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"streamer_mode"_s, true);
        state().settings().setSettings(settings);
        state().setCaptureMasking(true);
        settle();
        QCOMPARE(line(_desktop, u"voice-location"_s), _context->t(u"hiddenPreview"_s));
        QCOMPARE(line(_phone, u"voice-location"_s), _context->t(u"hiddenPreview"_s));
        // The tooltip carries the room's name as well, so masking the visible line alone would
        // still give it away.
        QVERIFY(!find<QWidget>(_desktop, u"voice-return"_s)->toolTip().contains(u"Lounge"_s));
        // Streamer mode stays on here; the name comes back because the masking ended, so both are
        // needed to hide it.
        state().setCaptureMasking(false);
        settle();
        QCOMPARE(line(_desktop, u"voice-location"_s), u"Lounge / Makers"_s);
    }

    void cameraAndScreen_data()
    {
        // The first three columns set the scene; the last two say whether the camera and the
        // screen button are enabled.
        QTest::addColumn<bool>("stage");
        QTest::addColumn<bool>("videoAllowed");
        QTest::addColumn<bool>("cameraOn");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("screen");
        QTest::newRow("in a room") << false << true << false << true << true;
        // Video is allowed here, yet both buttons are off: being in the audience is enough to
        // block them.
        QTest::newRow("stage audience") << true << true << false << false << false;
        QTest::newRow("video not allowed") << false << false << false << false << false;
        // A camera that is already on keeps its button enabled without the permission, while the
        // screen button stays off.
        QTest::newRow("video not allowed, camera on") << false << false << true << true << false;
    }
    void cameraAndScreen()
    {
        QFETCH(bool, stage);
        QFETCH(bool, videoAllowed);
        QFETCH(bool, cameraOn);
        QFETCH(bool, camera);
        QFETCH(bool, screen);
        join(stage ? _stage : _lounge);
        // Switched on before the permission is set below, so the last row is a permission lost
        // while the camera runs.
        if (cameraOn) {
            test::await(state().voice().toggleCamera());
            QVERIFY(state().voice().cameraOn());
        }
        _fixture.voice->allowsVideo = videoAllowed;
        settle();
        QCOMPARE(state().voice().stageAudience(), stage);
        QCOMPARE(find<PIcon>(_desktop, u"voice-camera"_s)->isEnabled(), camera);
        QCOMPARE(find<PIcon>(_desktop, u"voice-screen"_s)->isEnabled(), screen);
    }

    // Each bar redraws only for what it shows: the mute state is the phone
    // bar's alone.
    void barsRedrawForTheirOwnValues()
    {
        join(_lounge);
        // A QPointer turns null when its widget is deleted. That tells a kept button from a
        // rebuilt one, even if the new one were to land at the old address.
        const QPointer<PIcon> camera = find<PIcon>(_desktop, u"voice-camera"_s);
        const QPointer<PIcon> mute = find<PIcon>(_phone, u"mobile-voice-mute"_s);
        state().voice().setSelfMute(true);
        settle();
        QCoreApplication::processEvents();
        QVERIFY(camera);
        QCOMPARE(find<PIcon>(_desktop, u"voice-camera"_s), camera.data());
        // The phone's button must be a new object after muting, while the desktop's camera button
        // above must be the same one as before.
        QVERIFY(find<PIcon>(_phone, u"mobile-voice-mute"_s) != mute.data());
    }

    void muteAndLeave()
    {
        join(_lounge);
        // Good only until the click: muting rebuilds this button, so the checks after it look it
        // up again by name.
        auto *mute = find<PIcon>(_phone, u"mobile-voice-mute"_s);
        QCOMPARE(mute->accessibleName(), _context->t(u"mute"_s));
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return state().voice().selfMute(); }));
        // The state changes first and the bar follows, so the label has its own wait. The lookup
        // may find nothing for a moment, hence the null check.
        QVERIFY(test::spinUntil([this] {
            auto *shown = find<PIcon>(_phone, u"mobile-voice-mute"_s);
            return shown && shown->accessibleName() == _context->t(u"unmute"_s);
        }));
        QCOMPARE(find<PIcon>(_phone, u"mobile-voice-mute"_s)->icon().codePoint, char32_t(59700));

        QTest::mouseClick(find<PIcon>(_desktop, u"voice-leave"_s), Qt::LeftButton);
        // Two waits again: first the state drops the room, then the panel gives up its height.
        QVERIFY(test::spinUntil([this] { return !state().voice().voiceChannel(); }));
        QVERIFY(test::spinUntil([this] { return _desktop->height() == 0; }));
        // One click must reach the voice engine as exactly one leave.
        QCOMPARE(_fixture.voice->leaves, 1);
    }

    // Back to the room from another server: its server, then its channel;
    // the phone bar runs its follow-up afterwards.
    void returnToRoom()
    {
        join(_lounge);
        state().navigation().setGuild(state().guilds().guild(_otherGuildId));
        settle();
        QTest::mouseClick(find<QWidget>(_phone, u"voice-return"_s), Qt::LeftButton);
        // The follow-up runs after the server and channel steps, so once it is counted the
        // navigation can be checked without further waiting.
        QVERIFY(test::spinUntil([this] { return _phoneTaps == 1; }));
        QCOMPARE(state().navigation().guild()->id(), _guildId);
        QVERIFY(state().navigation().channel());
        QCOMPARE(state().navigation().channel()->id(), string(_lounge[u"id"]));
    }

    // A room left while the server switch runs is not opened afterwards.
    void returnAfterLeaving()
    {
        join(_lounge);
        state().navigation().setGuild(state().guilds().guild(_otherGuildId));
        // Started but not awaited, so that the leave on the next line falls into the middle of the
        // way back.
        QCoro::Task<> back = returnToServerVoice(_context.get());
        test::await(state().voice().leaveVoice(false));
        test::await(std::move(back));
        const std::optional<Channel> &open = state().navigation().channel();
        // Opening the server may land on another channel or on none; the only thing ruled out is
        // the room that was left.
        QVERIFY(!open || open->id() != string(_lounge[u"id"]));
    }
};

PLIMOR_UI_TEST_MAIN(VoiceBarsTest)
#include "tst_voice_bars.moc"
