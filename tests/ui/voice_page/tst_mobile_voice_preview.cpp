// The phone's join sheet over a state on the service double: its count line,
// how each way out joins or opens the chat, the flags a failed join puts
// back, the one sheet at a time, the noise rows, the output picker, and the
// narrow voice page's hand-overs, speaking rings and stage.
#include "services/desktop_alerts.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/mobile_voice_preview.h"
#include "ui/voice/voice_page.h"
#include "ui/voice/voice_stage.h"

#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The signed-in user, who also owns the guild. The other people in these tests have ids from 200
// up, so no row of theirs can be taken for the user's own.
const QString ownUser = u"100"_s;

// Builds one voice state as the service would send it: roomMember("200") has the user_id "200" and
// a nested user named "Member 200".
JsonMap roomMember(const QString &id, JsonMap extra = JsonMap())
{
    JsonMap made{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, u"Member "_s + id}}}};
    // The extras go in at the top level of the state, beside "user" and not inside it, and after
    // the two default keys are set.
    for (const JsonEntry &entry : extra)
        made.insert(entry.key, entry.value);
    return made;
}

} // namespace

// Each test prepares records and voice states on the service double, opens the sheet or a page in
// a real window, acts on widgets found by object name, and then reads the result back from the
// shared state. The flows are asynchronous, so a result is read only after spinUntil has seen the
// flow end or the widget appear.
class MobileVoicePreviewTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Made from the fixture's state and handed on to the sheets and pages, so it has to outlive
    // the window and go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    QString _guildId;
    QString _loungeId;

    PlimorState &state() { return *_fixture.state; }
    // Reads the record at the moment of the call, as the own user sees it. A test can therefore
    // change a record after init() and have the sheet open on the changed channel without loading
    // the guilds again.
    Channel channel(const QString &id) const
    {
        test::FakeRecords &records = _fixture.service->records();
        return Channel(records.channelFor(ownUser, records.channel(id)));
    }
    // Callers pass everybody in the channel, not just who is new: to let one person join, the
    // count test hands over its earlier list plus one.
    void setStates(const QString &channelId, QList<JsonMap> records)
    {
        JsonList states;
        for (const JsonMap &record : records) {
            // The channel id goes into a copy, which leaves the caller's maps as they were and
            // lets the same list be passed again.
            JsonMap copy = record.copy();
            copy.insert(u"channel_id"_s, channelId);
            states.append(copy);
        }
        state().voiceStates().setChannelStates(channelId, states);
        // Told here by hand, so that a sheet or page already open follows the new states.
        state().notifyListeners();
    }
    // The default width of 860 is narrow enough for the phone form of the voice page; a test of
    // the desktop form passes 1280. Null means that the window was not exposed in time, which lets
    // callers wrap the call in QVERIFY.
    QWidget *showWindow(int width = 860)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, 760);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        return _window.get();
    }
    // Opens the join sheet for `channelId`; `ended` turns true when the
    // whole flow is over.
    MobileVoicePreview *openSheet(const QString &channelId, std::shared_ptr<bool> ended = {})
    {
        // A window that a test has already made is kept, so a second call opens its sheet over the
        // same window.
        if (!_window && !showWindow())
            return nullptr;
        // Shared rather than referenced, because some tests return with their sheet still open and
        // the coroutine may then outlive the local variables of the test.
        const std::shared_ptr<bool> done = ended ? ended : std::make_shared<bool>(false);
        // The lambda captures nothing and takes all it needs as parameters: those are copied into
        // the coroutine frame, whereas captures would die with the temporary lambda at the end of
        // this statement. The QPointer turns null if the window is deleted first.
        runInBackground(
            [](QPointer<QWidget> window, PlimorContext *plimor, Channel shown,
               std::shared_ptr<bool> over) -> QCoro::Task<> {
                co_await showMobileVoicePreview(window, plimor, shown);
                *over = true;
            }(_window.get(), _context.get(), channel(channelId), done),
            u"test preview"_s);
        QCoreApplication::processEvents();
        // Finds any sheet in the window, not just one from this call. With a sheet already open
        // the earlier one comes back, and when the flow was refused the result is null.
        return _window->findChild<MobileVoicePreview *>();
    }
    // Finds the first widget of that name that is not hidden within the window. Null is a normal
    // answer, which tests use to show that something is absent or already closed.
    template <typename T = QWidget>
    T *named(const QString &name) const
    {
        // Rows built again show on the next turn of the event loop.
        QCoreApplication::processEvents();
        // processEvents() does not by itself carry out every deleteLater(), so those deletions are
        // forced here. Otherwise a row that has been replaced could be found in place of its
        // successor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (T *widget : _window->findChildren<T *>(name))
            if (widget->isVisibleTo(_window.get()))
                return widget;
        return nullptr;
    }
    // The widget must exist, since its rect is read before the click; an unmet expectation about a
    // name has to be checked before tapping.
    void tap(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

private Q_SLOTS:
    // Runs before each data row, so no row sees the flags, channels or settings of another. The
    // records must be complete before loadGuildsOf() takes them into the state, and the guild can
    // be selected only after that.
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(ownUser);
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(ownUser, u"ownUser"_s);
        _guildId = string(records.addGuild(u"Plaza"_s, ownUser)[u"id"]);
        _loungeId = string(records.addChannel(_guildId, u"Lounge"_s, u"voice"_s)[u"id"]);
        records.addChannel(_guildId, u"general"_s);
        _fixture.loadGuildsOf(ownUser);
        state().navigation().setGuild(state().guilds().guild(_guildId));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The window goes first because the sheets and pages in it still use the context, then the
        // context because it stands on the fixture's state, and the fixture last.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // Zero brings up the quiet line, while one and three cover a single person and several.
    void theCountLineFollowsThePeople_data()
    {
        QTest::addColumn<int>("people");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void theCountLineFollowsThePeople()
    {
        QFETCH(int, people);
        QList<JsonMap> states;
        // The ids run from 200 to 202 at most, which leaves 299 free for the person who joins
        // later.
        for (int index = 0; index < people; ++index)
            states << roomMember(QString::number(200 + index));
        setStates(_loungeId, states);
        QVERIFY(openSheet(_loungeId));
        // The expected text comes from the same translation with the count filled in, so this
        // checks the number and not the wording.
        QCOMPARE(named<QLabel>(u"voice-preview-count"_s)->text(), _context->t(u"callPeopleInVoice"_s, people));
        QCOMPARE(named<QLabel>(u"voice-preview-quiet"_s) != nullptr, people == 0);
        int rows = 0;
        // Hidden rows are left out of the count, as findChildren() returns them too.
        for (QWidget *row : _window->findChildren<QWidget *>(u"voice-preview-person"_s))
            rows += row->isVisibleTo(_window.get()) ? 1 : 0;
        QCOMPARE(rows, people);
        // A person joining while the sheet is open shows at once.
        setStates(_loungeId, states + QList<JsonMap>{roomMember(u"299"_s)});
        QCOMPARE(named<QLabel>(u"voice-preview-count"_s)->text(), _context->t(u"callPeopleInVoice"_s, people + 1));
    }

    // Each way out of the sheet: the flags the join is made with, or the
    // chat of the selected channel.
    void eachChoiceJoinsOrOpensTheChat_data()
    {
        // The steps are taps in order, separated by commas. The three flags are what the state
        // must hold once the flow is over; the two sound flags are checked only when a join was
        // made.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::newRow("join") << u"join"_s << true << false << false;
        QTest::newRow("muted join") << u"mic,join"_s << true << true << false;
        // One tap on the audio row gives both flags: joining deafened also mutes, although the
        // microphone button was not touched.
        QTest::newRow("audio off, mic on") << u"audio,join"_s << true << true << true;
        // Watching needs sound, so the deafened choice is dropped, but the mute that came with it
        // stays: audio then watch ends muted and not deafened.
        QTest::newRow("watch ignores audio off") << u"audio,watch"_s << true << true << false;
        QTest::newRow("chat") << u"chat"_s << false << false << false;
    }
    void eachChoiceJoinsOrOpensTheChat()
    {
        QFETCH(QString, steps);
        QFETCH(bool, joined);
        QFETCH(bool, muted);
        QFETCH(bool, deafened);
        // The one member carries a "golive" entry for the sake of the watch row; the other rows
        // run over the same state.
        setStates(_loungeId, {roomMember(u"200"_s, JsonMap{{u"golive"_s, JsonMap{{u"title"_s, u"Desk"_s}}}})});
        auto ended = std::make_shared<bool>(false);
        QVERIFY(openSheet(_loungeId, ended));
        for (const QString &step : steps.split(u',')) {
            // The audio switch has a name of its own, while the other steps map straight on to
            // "voice-preview-" plus the step.
            if (step == u"audio")
                tap(named(u"call-disable-audio"_s));
            else
                tap(named(u"voice-preview-"_s + step));
        }
        // The taps only start the way out. The state is settled once the awaited flow has
        // returned, so nothing is compared before that.
        QVERIFY(test::spinUntil([&] { return *ended; }));
        QVERIFY(state().navigation().channel());
        // Holds for the chat as well as for the joins: each way out selects the channel.
        QCOMPARE(state().navigation().channel()->id(), _loungeId);
        QCOMPARE(state().voice().voiceChannel().has_value(), joined);
        if (joined) {
            QCOMPARE(state().voice().selfMute(), muted);
            QCOMPARE(state().voice().selfDeaf(), deafened);
            // The alerts service keeps its own copy of the deafened flag, which has to agree with
            // the voice state.
            QCOMPARE(state().services().alerts->deafened, deafened);
        } else {
            QCOMPARE(state().navigation().page(), u"chat"_s);
        }
        // The mark must be gone when the flow ends, as it is what keeps another sheet from
        // opening.
        QVERIFY(!mobileVoicePreviewActive(state()));
        // The connection warmed up whichever way the user went.
        QVERIFY(!state().voicePreview().voicePreviewChannelId());
    }

    // A refused join puts the user's own flags back as they were.
    void aFailedJoinRestoresTheThreeFlags()
    {
        // Queued before the sheet opens, so that the refusal is waiting when the join request is
        // sent.
        _fixture.service->enqueue("POST", u"/voice/join"_s,
                                  test::FakeReply::error(500, u"server_error"_s, u"Try again"_s));
        auto ended = std::make_shared<bool>(false);
        QVERIFY(openSheet(_loungeId, ended));
        tap(named(u"call-disable-audio"_s));
        // Shows that the tap took effect. Without this, the false flags at the end would also pass
        // if the switch had never been turned on.
        QVERIFY(named<ToggleRow>(u"call-disable-audio"_s)->value());
        tap(named(u"voice-preview-join"_s));
        QVERIFY(test::spinUntil([&] { return *ended; }));
        QVERIFY(!state().voice().voiceChannel());
        // In a join that succeeds, these same taps leave all three flags true, so false here means
        // that they were put back.
        QCOMPARE(state().voice().selfMute(), false);
        QCOMPARE(state().voice().selfDeaf(), false);
        QCOMPARE(state().services().alerts->deafened, false);
        // The channel stays selected.
        QCOMPARE(state().navigation().channel()->id(), _loungeId);
    }

    // While one sheet is open another tap opens none; dismissing it selects
    // and joins nothing, and the next tap opens one again.
    void oneSheetAtATime()
    {
        auto ended = std::make_shared<bool>(false);
        QVERIFY(openSheet(_loungeId, ended));
        QVERIFY(mobileVoicePreviewActive(state()));
        auto second = std::make_shared<bool>(false);
        // The result is ignored because it would be the first sheet. What counts is that the
        // second flow ends by itself while the first is still open.
        openSheet(_loungeId, second);
        QVERIFY(test::spinUntil([&] { return *second; }));
        QCOMPARE(_window->findChildren<MobileVoicePreview *>().size(), 1);
        // Escape goes to the sheet route on top of the window, which dismisses the sheet without a
        // choice.
        QTest::keyClick(MobileSheetRoute::current(_window.get()), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return *ended; }));
        QVERIFY(!mobileVoicePreviewActive(state()));
        QVERIFY(!state().voice().voiceChannel());
        // Having no channel selected is as good as having another one; only the lounge must not
        // have become the selection.
        QVERIFY(!state().navigation().channel() || state().navigation().channel()->id() != _loungeId);
        QVERIFY(openSheet(_loungeId));
    }

    // The refusal depends on the user's age group, and each group gets its own notice: an adult is
    // asked to verify, a teen is told that permission is lacking.
    void anAgeRestrictedChannelOpensNoSheet_data()
    {
        QTest::addColumn<QString>("ageGroup");
        QTest::addColumn<QString>("notice");
        QTest::newRow("unverified adult") << u"adult"_s << u"ageVerificationRequired"_s;
        QTest::newRow("teen") << u"teen"_s << u"noPermission"_s;
    }
    void anAgeRestrictedChannelOpensNoSheet()
    {
        QFETCH(QString, ageGroup);
        QFETCH(QString, notice);
        // Signs in again over the user from init(), this time with an age group.
        _fixture.signIn(ownUser, JsonMap{{u"age_group"_s, ageGroup}});
        // Changed on the service's record alone, which is enough because channel() reads it afresh
        // when the sheet is opened.
        _fixture.service->records().channel(_loungeId).insert(u"age_restricted"_s, true);
        auto ended = std::make_shared<bool>(false);
        openSheet(_loungeId, ended);
        // A refused flow still runs to its end, so waiting for it makes the missing sheet below a
        // result and not a matter of timing.
        QVERIFY(test::spinUntil([&] { return *ended; }));
        QVERIFY(!_window->findChild<MobileVoicePreview *>());
        QCOMPARE(state().errorText().value_or(QString()), _context->t(notice));
    }

    // Without the native processor only off and standard can be chosen;
    // the current mode carries the mark.
    void onlyTheModesThatNeedNoProcessorCanBeChosen()
    {
        QVERIFY(openSheet(_loungeId));
        // All five modes must have a row, the unavailable ones included; the message names the
        // mode whose row is missing.
        for (const QString &mode : {u"off"_s, u"standard"_s, u"strong"_s, u"automatic"_s, u"isolation"_s}) {
            auto *row = named<PMenuItem>(u"noise-mode-"_s + mode);
            QVERIFY2(row, qPrintable(mode));
            QCOMPARE(row->isEnabled(), mode == u"off" || mode == u"standard");
            // No mode was stored, so standard is the current one and no other row may carry the
            // mark.
            QCOMPARE(row->options().checked.value_or(false), mode == u"standard");
        }
    }

    // The picker marks the default without a stored device; a choice is
    // stored under "voice" beside the other voice settings and closes it.
    void theOutputPickerStoresTheChoice()
    {
        // One output and one input, to show that the picker filters by kind: the microphone must
        // not be offered.
        _fixture.voice->mediaDevices = {MediaDevice{u"speakers-1"_s, u"Desk speakers"_s, u"audiooutput"_s, {}},
                                        MediaDevice{u"mic-1"_s, u"Headset mic"_s, u"audioinput"_s, {}}};
        // Stored beforehand so that a choice which replaced the whole "voice" map would be
        // noticed: the 80 must still be there at the end.
        test::await(state().settings().updateSettings(JsonMap{{u"voice"_s, JsonMap{{u"input_volume"_s, 80}}}}));
        QVERIFY(openSheet(_loungeId));
        tap(named(u"call-audio-output"_s));
        // The picker is given time to fill, as its rows may come after the tap.
        QVERIFY(test::spinUntil([&] { return named(u"audio-output-speakers-1"_s) != nullptr; }));
        QVERIFY(!named(u"audio-output-mic-1"_s));
        QVERIFY(named<PMenuItem>(u"audio-output-default"_s)->options().checked.value_or(false));
        tap(named(u"audio-output-speakers-1"_s));
        QVERIFY(test::spinUntil([&] { return !named(u"audio-output-list"_s); }));
        const JsonMap voice = state().settings().settings()[u"voice"].toMap();
        QCOMPARE(string(voice[u"output_device"]), u"speakers-1"_s);
        QCOMPARE(voice[u"input_volume"].toNumber(), 80.0);
    }

    // ---- the narrow voice page

    // A channel opened for preview shows the sheet once; closed without a
    // join, the page goes back to the chat and does not open it again.
    void theNarrowPageShowsThePreviewOnce()
    {
        QVERIFY(showWindow());
        _fixture.showChannel(ownUser, _guildId, _loungeId);
        // Set before the page is made, since the page acts on a preview already asked for when it
        // is shown.
        state().voicePreview().setVoicePreviewChannelId(_loungeId);
        state().navigation().setPage(u"voice"_s);
        // The window is the parent and deletes the page when cleanup() resets it.
        auto *page = new VoicePage(*_context, _window.get());
        page->setGeometry(_window->rect());
        page->show();
        QVERIFY(test::spinUntil([&] { return _window->findChild<MobileVoicePreview *>() != nullptr; }));
        // The page takes the request out of the state as it opens the sheet, so later
        // notifications find nothing left to open.
        QVERIFY(!state().voicePreview().voicePreviewChannelId());
        // A further notification gives the page its chance to open a second sheet; the count must
        // stay at one.
        state().notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(_window->findChildren<MobileVoicePreview *>().size(), 1);
        QTest::keyClick(MobileSheetRoute::current(_window.get()), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return state().navigation().page() == u"chat"; }));
        QVERIFY(!mobileVoicePreviewActive(state()));
    }

    // The shell makes a page before it places it in its window: the page
    // takes its form only once shown there, so a wide window gets the
    // desktop preview and no join sheet, and keeps the preview asked for.
    void thePageTakesItsFormWhenShownInItsWindow_data()
    {
        // The two widths lie on either side of the limit between the forms.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sheet");
        QTest::newRow("1280") << 1280 << false;
        QTest::newRow("860") << 860 << true;
    }
    void thePageTakesItsFormWhenShownInItsWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, sheet);
        _fixture.showChannel(ownUser, _guildId, _loungeId);
        state().voicePreview().setVoicePreviewChannelId(_loungeId);
        state().navigation().setPage(u"voice"_s);
        // Made without a parent, as the shell does it. It belongs to the window only from
        // setParent() on.
        auto *page = new VoicePage(*_context);
        // Nothing of either form before the window.
        QVERIFY(!page->roomColumn());
        QCOMPARE(page->body(), VoicePage::Body::empty);
        QCOMPARE(state().voicePreview().voicePreviewChannelId(), std::optional<QString>(_loungeId));
        QVERIFY(showWindow(width));
        page->setParent(_window.get());
        page->setGeometry(_window->rect());
        page->show();
        QCOMPARE(page->body(), sheet ? VoicePage::Body::list : VoicePage::Body::empty);
        QCOMPARE(page->roomColumn() != nullptr, !sheet);
        // That no sheet appears cannot be waited for as a condition, so the wide window gets a
        // fixed time in which a late one would show up.
        QTest::qWait(50);
        QCOMPARE(_window->findChild<MobileVoicePreview *>() != nullptr, sheet);
        // Only the narrow form uses up the request; on the wide page it stays set for the desktop
        // preview.
        QCOMPARE(state().voicePreview().voicePreviewChannelId().has_value(), !sheet);
        QCOMPARE(state().navigation().page(), u"voice"_s);
    }

    // A ring that only the room's state gives goes out four seconds after
    // the activity, on the page's one timer; the own participant is rung by
    // the engine alone, and a state's "self_deaf" shows.
    void speakingRingsFromTheStatesGoOut_data()
    {
        // The ages lie on either side of the four-second limit, so one row starts with the ring on
        // and the other with it already out.
        QTest::addColumn<int>("activityAgoMs");
        QTest::addColumn<bool>("ringNow");
        QTest::newRow("3 s ago") << 3000 << true;
        QTest::newRow("5 s ago") << 5000 << false;
    }
    void speakingRingsFromTheStatesGoOut()
    {
        QFETCH(int, activityAgoMs);
        QFETCH(bool, ringNow);
        _fixture.enterVoiceRoom(ownUser, _loungeId);
        // The order matters: the checks below read Rita at index 1 and Kenji at index 2.
        _fixture.voice->people = {test::voicePerson(ownUser, u"Me"_s), test::voicePerson(u"200"_s, u"Rita"_s),
                                  test::voicePerson(u"300"_s, u"Kenji"_s)};
        const QString activity = test::FakeRecords::timestamp(_fixture.clock->now().addMSecs(-activityAgoMs));
        // The own state claims to be speaking with the same activity time as Rita's, which makes
        // the missing own ring below meaningful.
        setStates(_loungeId, {roomMember(ownUser, JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, activity}}),
                              roomMember(u"200"_s, JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, activity}}),
                              roomMember(u"300"_s, JsonMap{{u"self_deaf"_s, true}})});
        _fixture.showChannel(ownUser, _guildId, _loungeId);
        state().navigation().setPage(u"voice"_s);
        QVERIFY(showWindow());
        auto *page = new VoicePage(*_context, _window.get());
        page->setGeometry(_window->rect());
        page->show();
        QVERIFY(test::spinUntil([&] { return page->narrowCall() != nullptr; }));
        // Reads the configuration anew on each call, so it sees what the page has changed since
        // the clock moved. An id that is not among the people counts as not speaking.
        const auto speaking = [page](const QString &id) {
            for (const MobileCallPerson &person : page->narrowCall()->config().people)
                if (person.id == id)
                    return person.speaking;
            return false;
        };
        QVERIFY(!speaking(ownUser));
        QCOMPARE(speaking(u"200"_s), ringNow);
        QVERIFY(!page->narrowCall()->config().people.at(1).deafened);
        QVERIFY(page->narrowCall()->config().people.at(2).deafened);
        // The clock is the fixture's and nothing really waits. Activity 3000 ms old is now 3999 ms
        // old and still rings; the next 2 ms make it 4001 ms, and the ring goes out.
        _fixture.clock->advance(999ms);
        QCOMPARE(speaking(u"200"_s), ringNow);
        _fixture.clock->advance(2ms);
        QVERIFY(!speaking(u"200"_s));
    }

    // On a stage the controls stand above the call screen; the audience
    // gets no camera or screen, while the microphone stays offered.
    void theNarrowStageShowsItsControlsAbove()
    {
        test::FakeRecords &records = _fixture.service->records();
        const QString stageId = string(records.addChannel(_guildId, u"Town hall"_s, u"stage"_s)[u"id"]);
        // Loaded again because the stage channel was added after init() had loaded the guild.
        _fixture.loadGuildsOf(ownUser);
        _fixture.enterVoiceRoom(ownUser, stageId);
        _fixture.voice->people = {test::voicePerson(ownUser, u"Me"_s)};
        QList<JsonMap> audience{{{u"user_id"_s, ownUser}, {u"stage_role"_s, u"speaker"_s}}};
        // Eight listeners, with ids 500 to 507, make the opened list longer than the room above
        // the call screen.
        for (int one = 0; one < 8; ++one)
            audience.append({{u"user_id"_s, QString::number(500 + one)},
                             {u"user"_s, JsonMap{{u"id"_s, QString::number(500 + one)},
                                                 {u"display_name"_s, u"Listener %1"_s.arg(one)}}}});
        setStates(stageId, audience);
        _fixture.showChannel(ownUser, _guildId, stageId);
        state().navigation().setPage(u"voice"_s);
        QVERIFY(showWindow());
        auto *page = new VoicePage(*_context, _window.get());
        page->setGeometry(_window->rect());
        page->show();
        QVERIFY(test::spinUntil([&] { return page->narrowCall() != nullptr; }));
        VoiceStageControls *stage = page->stageControls();
        QVERIFY(stage);
        MobileCall *call = page->narrowCall();
        // Measures the parent of the controls, which is the part on view, because the controls
        // themselves grow past it when the list is open. The point is mapped into the page so that
        // it can be compared with the top of the call screen.
        const auto stageBottom = [&] {
            QWidget *shown = stage->parentWidget();
            return shown->mapTo(page, QPoint(0, shown->height())).y();
        };
        QVERIFY(stageBottom() <= call->mapTo(page, QPoint(0, 0)).y());
        // The opened list asks for more than the page has: the call screen
        // keeps its room and the controls scroll.
        stage->setManageOpen(true);
        // Controls taller than their parent are the sign that they scroll instead of pushing the
        // call screen down.
        QVERIFY(test::spinUntil([&] { return stage->height() > stage->parentWidget()->height(); }));
        // In a page 760 high this leaves at most 320 for the controls, however long the list
        // becomes.
        QCOMPARE(call->height(), 440);
        QVERIFY(stageBottom() <= call->mapTo(page, QPoint(0, 0)).y());
        stage->setManageOpen(false);
        // Closing the list gives the spare height back to the call screen, so 440 is its floor and
        // not a fixed size.
        QVERIFY(test::spinUntil([&] { return call->height() > 440; }));
        const MobileCall::Config &config = page->narrowCall()->config();
        // An empty callback means that the control is not offered. The expectation is read from
        // the voice state, so the two must agree whichever role the user has.
        QCOMPARE(bool(config.onCamera), !state().voice().stageAudience());
        QCOMPARE(bool(config.onShareScreen), !state().voice().stageAudience());
        QVERIFY(config.onMute);
    }
};

PLIMOR_UI_TEST_MAIN(MobileVoicePreviewTest)
#include "tst_mobile_voice_preview.moc"
