// The voice page against a state over the service double and a scripted
// voice engine: which room body shows, the chat panel's widths, the two
// forms, the one automatic selection, the control bar's rules and a user's
// walk through a room and a stage.
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/root/plimor_root.h"
#include "ui/voice/call_page.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/screen_share_dialog.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/voice_page.h"
#include "ui/voice/voice_page_parts.h"
#include "ui/voice/voice_preview.h"
#include "ui/voice/voice_sources.h"
#include "ui/voice/voice_stage.h"

#include <QLabel>
#include <QPointer>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The same id is the signed-in user, the first engine participant and the "user_id" of the user's
// own voice state; the page can only recognise the user in a room if they agree.
const QString me = u"100"_s;

// A voice state without a channel: stateOf("200") is named "Member 200", and setStates() adds the
// "channel_id". `extra` goes in last and carries flags such as "golive" or "stage_role".
JsonMap stateOf(const QString &id, JsonMap extra = JsonMap())
{
    JsonMap made{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, u"Member "_s + id}}}};
    for (const JsonEntry &entry : extra)
        made.insert(entry.key, entry.value);
    return made;
}

} // namespace

// A test arranges the state with open(), setStates() and connect(), builds the page with show()
// and looks its widgets up with find(). init() and cleanup() give each test a fresh state, so
// nothing carries over between rows.
class VoicePageTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built over the fixture's state, so it has to be gone before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    QString _guildId;
    QString _loungeId;
    QString _hallId;
    QString _textId;

    PlimorState &state() { return *_fixture.state; }
    // Goes through channelFor() so that the channel carries what the signed-in user is served, not
    // the bare record.
    Channel channel(const QString &id) const
    {
        test::FakeRecords &records = _fixture.service->records();
        return Channel(records.channelFor(me, records.channel(id)));
    }
    // The page name is set after the channel, so `page` is what navigation ends up with. The
    // notification at the end makes a voice page that is already shown build again.
    void open(const QString &id, const QString &page = u"voice"_s)
    {
        _fixture.showChannel(me, _guildId, id);
        state().navigation().setPage(page);
        state().notifyListeners();
    }
    // Sets what the service says about a room, which is separate from the engine's participants
    // set by connect(). A test that needs both has to call both.
    void setStates(const QString &channelId, QList<JsonMap> records)
    {
        JsonList states;
        for (const JsonMap &record : records) {
            // The record is copied so that the channel id does not end up in the caller's map.
            JsonMap copy = record.copy();
            copy.insert(u"channel_id"_s, channelId);
            states.append(copy);
        }
        state().voiceStates().setChannelStates(channelId, states);
        state().notifyListeners();
    }
    // Joined to `channelId` with the engine up, the user first among the
    // participants.
    void connect(const QString &channelId, QList<VoicePerson> others = {})
    {
        _fixture.enterVoiceRoom(me, channelId);
        // The user is people[0], so the first entry of `others` is people[1]; later tests change
        // that participant by index.
        _fixture.voice->people = QList<VoicePerson>{test::voicePerson(me, u"Me"_s)} + others;
        state().notifyListeners();
    }

    // The page in a window `windowWidth` wide, itself `pageWidth` wide.
    struct Shown {
        // Owns the page as its Qt parent: `page` is valid only while this window lives, so a test
        // has to keep the whole Shown, not just the pointer.
        std::unique_ptr<QWidget> window;
        VoicePage *page = nullptr;
    };
    // A negative `pageWidth` means the full window. The two widths differ on purpose: show(1200,
    // 599) keeps the desktop form, which follows the window, while the page lays itself out in 599
    // px.
    Shown show(int windowWidth = 1200, int pageWidth = -1)
    {
        Shown shown;
        shown.window = std::make_unique<QWidget>();
        shown.window->resize(windowWidth, 760);
        shown.page = new VoicePage(*_context, shown.window.get());
        shown.page->setGeometry(0, 0, pageWidth < 0 ? windowWidth : pageWidth, 760);
        shown.window->show();
        // The empty result has a null page, and the window built here is destroyed with everything
        // in it.
        if (!QTest::qWaitForWindowExposed(shown.window.get()))
            return {};
        // Runs what the page queued while it was being shown, so callers see it after its first
        // round of events. A test that must look earlier builds the page itself.
        QCoreApplication::processEvents();
        return shown;
    }
    // Gives the first visible match, or null. Visibility is judged relative to `page`, so a hidden
    // widget of the same name is passed over. A null name matches any widget of type T.
    template <typename T = QWidget>
    static T *find(QWidget *page, const QString &name)
    {
        // A rebuild may leave the replaced widget waiting for deletion under the same name, so
        // those go first. This also means a find() can end the life of a widget fetched earlier;
        // hold such a widget in a QPointer or look it up again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (T *widget : page->findChildren<T *>(name))
            if (widget->isVisibleTo(page))
                return widget;
        return nullptr;
    }

private Q_SLOTS:
    // The user, guild and channels have to be in the service's records before loadGuildsOf() reads
    // them, and the context comes last because it is made from the finished state.
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(me);
        test::FakeRecords &records = _fixture.service->records();
        records.addUser(me, u"me"_s);
        _guildId = string(records.addGuild(u"Plaza"_s, me)[u"id"]);
        _loungeId = string(records.addChannel(_guildId, u"Lounge"_s, u"voice"_s)[u"id"]);
        _hallId = string(records.addChannel(_guildId, u"Hall"_s, u"voice"_s)[u"id"]);
        _textId = string(records.addChannel(_guildId, u"general"_s)[u"id"]);
        _fixture.loadGuildsOf(me);
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context refers to the state, so it is released before the fixture takes the state
        // down.
        _context.reset();
        _fixture.stop();
    }

    // `joinable` and `chatToggle` are false only where no voice room is shown: nothing is open, or
    // a text channel is open and the user is in no room. Being connected to the Hall does not stop
    // the Lounge from being offered for joining.
    void bodyFollowsTheRoom_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<VoicePage::Body>("body");
        QTest::addColumn<bool>("joinable");
        QTest::addColumn<bool>("chatToggle");
        QTest::newRow("nothing open") << u"none"_s << VoicePage::Body::empty << false << false;
        QTest::newRow("nobody inside") << u"empty"_s << VoicePage::Body::empty << true << true;
        QTest::newRow("people inside") << u"people"_s << VoicePage::Body::preview << true << true;
        QTest::newRow("someone live") << u"live"_s << VoicePage::Body::preview << true << true;
        QTest::newRow("in another room") << u"elsewhere"_s << VoicePage::Body::empty << true << true;
        QTest::newRow("open text channel, in no room") << u"text"_s << VoicePage::Body::empty << false << false;
    }
    void bodyFollowsTheRoom()
    {
        QFETCH(QString, setup);
        QFETCH(VoicePage::Body, body);
        QFETCH(bool, joinable);
        QFETCH(bool, chatToggle);
        // Two people are inside in both rows; only the first one goes live. An empty "golive" map
        // is enough, since it is the key that marks the person as live.
        if (setup == u"people" || setup == u"live")
            setStates(_loungeId, {stateOf(u"200"_s, setup == u"live" ? JsonMap{{u"golive"_s, JsonMap{}}} : JsonMap()),
                                  stateOf(u"300"_s)});
        if (setup == u"elsewhere")
            connect(_hallId);
        // The "none" row opens nothing, and "empty" falls through to the Lounge without any voice
        // state.
        if (setup == u"text")
            open(_textId);
        else if (setup != u"none")
            open(_loungeId);

        Shown shown = show();
        QVERIFY(shown.page);
        QCOMPARE(shown.page->body(), body);
        QCOMPARE(find<PIcon>(shown.page, u"voice-room-chat-toggle"_s)->isEnabled(), chatToggle);
        // None of the rows has the user inside the room that is shown, not even "elsewhere", so
        // there is nothing for a bar to control.
        QVERIFY(!shown.page->controlBar());
        PButton *join = nullptr;
        // The two bodies have a join button each, in different widgets. The comparison of body()
        // above has already ended the test on a mismatch, so the widget asked for here belongs to
        // the body being shown.
        if (body == VoicePage::Body::empty) {
            join = shown.page->findChild<EmptyVoiceRoom *>()->joinButton();
        } else {
            join = shown.page->preview()->joinButton();
            // The watch button is missing, not disabled, when nobody is live.
            QCOMPARE(shown.page->preview()->watchButton() != nullptr, setup == u"live");
        }
        QCOMPARE(join->isEnabled(), joinable);
    }

    void joiningShowsTheProgressThenTheRoom()
    {
        open(_loungeId);
        // The gate holds the engine's join open, so that the progress body can be observed. It has
        // to be in place before the click, or the join could finish at once.
        _fixture.voice->joinGate = Completion<void>();
        Shown shown = show();
        QCOMPARE(shown.page->body(), VoicePage::Body::empty);
        shown.page->findChild<EmptyVoiceRoom *>()->joinButton()->click();
        QVERIFY(test::spinUntil([&] { return shown.page->body() == VoicePage::Body::joining; }));
        QVERIFY(!shown.page->controlBar());
        _fixture.voice->joinGate->setDone();
        // The participants are set before events run again, so the connected room is built with
        // all three: the user, Rita and Kenji.
        _fixture.voice->people = {test::voicePerson(me, u"Me"_s), test::voicePerson(u"200"_s, u"Rita"_s),
                                  test::voicePerson(u"300"_s, u"Kenji"_s)};
        QVERIFY(test::spinUntil([&] { return shown.page->body() == VoicePage::Body::connected; }));
        QVERIFY(shown.page->controlBar());
        // The engine's participants are counted, the user included, not the
        // voice states.
        state().notifyListeners();
        QCOMPARE(find<QLabel>(shown.page, u"voice-participant-count"_s)->text(), u"3"_s);
        QCOMPARE(shown.page->findChildren<ParticipantTile *>().size(), 3);
    }

    // The card is fetched while the user is outside the stage and compared by pointer after
    // joining, because state held in the card, such as an open list, would be lost with a new one.
    void aStageShowsItsCardWhateverTheConnection()
    {
        test::FakeRecords &records = _fixture.service->records();
        const QString stageId = string(records.addChannel(_guildId, u"Podium"_s, u"stage"_s)[u"id"]);
        open(stageId);
        Shown shown = show();
        VoiceStageControls *card = shown.page->stageControls();
        QVERIFY(card);
        QCOMPARE(card->channel().id(), stageId);
        connect(stageId);
        // connect() notifies its listeners and the page builds within that call, so the body can
        // be compared without waiting.
        QCOMPARE(shown.page->body(), VoicePage::Body::connected);
        // The same card, not a new one that forgot its state.
        QCOMPARE(shown.page->stageControls(), card);
        QVERIFY(card->isVisibleTo(shown.page));
    }

    // The rows fit a share of 38 % held between 280 and 360: 800 gives 304, 600 would give 228 and
    // takes 280, 1000 would give 380 and takes 360. Below 600 the room is dropped and the panel
    // takes the whole page.
    void chatPanelTakesItsShare_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panel");
        QTest::addColumn<bool>("roomShown");
        QTest::newRow("599") << 599 << 599 << false;
        QTest::newRow("600") << 600 << 280 << true;
        QTest::newRow("800") << 800 << 304 << true;
        QTest::newRow("1000") << 1000 << 360 << true;
    }
    void chatPanelTakesItsShare()
    {
        QFETCH(int, width);
        QFETCH(int, panel);
        QFETCH(bool, roomShown);
        open(_loungeId);
        // Only the page is narrowed. In a window of 599 the phone form would show instead, and it
        // has no such panel to measure.
        Shown shown = show(1200, width);
        QVERIFY(!shown.page->chatPanel());
        find<PIcon>(shown.page, u"voice-room-chat-toggle"_s)->click();
        QVERIFY(test::spinUntil([&] { return shown.page->roomChatOpen(); }));
        QWidget *chat = shown.page->chatPanel();
        QVERIFY(chat && chat->isVisible());
        QCOMPARE(chat->width(), panel);
        // QRect::right() is the last pixel inside, so a panel flush with the edge of an 800 px
        // page ends at 799.
        QCOMPARE(chat->geometry().right(), width - 1);
        // A room that does not fit is not built at all, hence the null check. Where it is built,
        // the two share the page without a gap: at 800 the room has 800 - 304 = 496.
        QCOMPARE(shown.page->roomColumn() != nullptr, roomShown);
        if (roomShown)
            QCOMPARE(shown.page->roomColumn()->width(), width - panel);

        // The close button closes it; the toggle lights up only while open.
        QVERIFY(find<PIcon>(shown.page, u"voice-room-chat-close"_s));
        find<PIcon>(shown.page, u"voice-room-chat-close"_s)->click();
        QVERIFY(!shown.page->roomChatOpen());
        QVERIFY(!shown.page->chatPanel());
        // In the 599 row this also shows that the room comes back after it had been dropped for
        // the panel.
        QVERIFY(shown.page->roomColumn());
    }

    void theChatToggleOpensTheShownChannelFirst()
    {
        // In the Hall, reading the text channel: the toggle brings the Hall's
        // own chat up.
        connect(_hallId);
        // Opened after joining, so the open channel and the joined room differ; the page still
        // shows the room.
        open(_textId);
        Shown shown = show(1200);
        QCOMPARE(shown.page->body(), VoicePage::Body::connected);
        // Opening the chat may first have to change the channel, so the result is awaited. By then
        // navigation has to be at the Hall, or the panel would show another channel's messages.
        shown.page->openRoomChat();
        QVERIFY(test::spinUntil([&] { return shown.page->roomChatOpen(); }));
        QCOMPARE(state().navigation().channel()->id(), _hallId);
    }

    void browsingTheRoomsMessagesOpensItsChat()
    {
        // The message has to exist in the service's records first, as the jump below asks for it
        // by id.
        const QString messageId =
            string(_fixture.service->records().addMessage(_loungeId, me, u"Pinned notes"_s)[u"id"]);
        open(_loungeId);
        Shown shown = show(1200);
        QVERIFY(!shown.page->roomChatOpen());
        // The jump runs in the background and is followed in two steps: first the chat enters the
        // message's context, then the page reacts to that by opening the panel without a click.
        runInBackground(state().chat().selectChannel(channel(_loungeId), messageId), u"jump"_s);
        QVERIFY(test::spinUntil([&] { return state().chat().browsingMessageContext(); }));
        QVERIFY(test::spinUntil([&] { return shown.page->roomChatOpen(); }));
        // While the chat has not revealed the message, the panel stays. The
        // panel's own chat reveals it as soon as its rows are laid out, so
        // the target is set again here, before events run.
        state().chat().setJumpMessageId(messageId);
        state().notifyListeners();
        // The target is still set, so this click must have no effect; the same click closes the
        // panel once the target is cleared.
        find<PIcon>(shown.page, u"voice-room-chat-close"_s)->click();
        QVERIFY(shown.page->roomChatOpen());
        // Revealed: the close button closes it, and further builds leave it
        // closed.
        state().chat().setJumpMessageId(std::nullopt);
        // No target means the message has been revealed, which is what gives the close button its
        // effect back.
        state().notifyListeners();
        find<PIcon>(shown.page, u"voice-room-chat-close"_s)->click();
        QVERIFY(!shown.page->roomChatOpen());
        // The settings revision is raised only to cause another build by a change that has nothing
        // to do with the room.
        state().settings().setSettingsRevision(state().settings().settingsRevision() + 1);
        state().notifyListeners();
        QVERIFY(!shown.page->roomChatOpen());
        // The context is still being browsed, so the panel stays closed because the user closed
        // it, not because the reason for opening it went away.
        QVERIFY(state().chat().browsingMessageContext());
    }

    // The two rows stand on either side of the line: 899 is the last phone width and 900 the first
    // desktop width.
    void formFollowsTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<VoicePage::Body>("body");
        QTest::newRow("899") << 899 << VoicePage::Body::list;
        QTest::newRow("900") << 900 << VoicePage::Body::empty;
    }
    void formFollowsTheWindow()
    {
        QFETCH(int, width);
        QFETCH(VoicePage::Body, body);
        open(_loungeId);
        Shown shown = show(width);
        QCOMPARE(shown.page->body(), body);
        // Outside the room a narrow page is the phone channel list.
        QCOMPARE(shown.page->findChild<QWidget *>(u"voice-channel-list"_s) != nullptr, width < 900);

        // Crossing the line switches the form with the same state.
        shown.window->resize(width < 900 ? 1000 : 700, 760);
        // The page is in no layout and does not follow its window, so both have to be resized, the
        // window first. The 899 row goes to 1000 and must leave the list; the 900 row goes to 700
        // and must enter it.
        shown.page->resize(shown.window->size());
        QVERIFY(test::spinUntil([&] { return (shown.page->body() == VoicePage::Body::list) == (width >= 900); }));
    }

    // In the room, a narrow page is the phone call screen of the room's
    // people; leaving there lands on the chat.
    void theNarrowRoomIsThePhoneCallScreen()
    {
        // Joined and opened on the same room: at this width a user who is outside it would get the
        // channel list instead.
        connect(_loungeId, {test::voicePerson(u"200"_s, u"Rita"_s)});
        open(_loungeId);
        Shown shown = show(860);
        QCOMPARE(shown.page->body(), VoicePage::Body::narrow);
        auto *call = shown.page->findChild<MobileCall *>();
        QVERIFY(call);
        QCOMPARE(call->config().title, u"Lounge"_s);
        QCOMPARE(call->config().privateCall, false);
        QStringList ids;
        // The order matters as well as the members: the call screen lists people as the engine
        // does, with the user first.
        for (const MobileCallPerson &person : call->config().people)
            ids << person.id;
        QCOMPARE(ids, (QStringList{me, u"200"_s}));
        // Adding people belongs to a private call, which the config above says this is not.
        QVERIFY(!shown.page->findChild<QWidget *>(u"call-add-people"_s));
        find<CallButton>(shown.page, u"mobile-call-leave"_s)->click();
        QVERIFY(test::spinUntil([&] { return state().navigation().page() == u"chat"; }));
    }

    // `page` is what navigation is switched to between the showing of the page and its frame. With
    // "chat" the selection already asked for has to be dropped.
    void autoSelectionRunsOnceAfterTheFrame_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("selects");
        QTest::newRow("voice page") << u"voice"_s << true;
        QTest::newRow("page changed meanwhile") << u"chat"_s << false;
    }
    void autoSelectionRunsOnceAfterTheFrame()
    {
        QFETCH(QString, page);
        QFETCH(bool, selects);
        connect(_hallId);
        open(_textId);
        // The generation goes up with a channel selection, so a difference of exactly one later
        // proves that a single selection ran.
        const qint64 before = state().navigation().navigationGeneration();
        // show() is not used here because it runs events, and with them the selection. The test
        // has to look at the page between being shown and its first frame.
        QWidget window;
        window.resize(1200, 760);
        auto *voicePage = new VoicePage(*_context, &window);
        // Nothing before the page is shown in its window.
        QVERIFY(!voicePage->autoSelectionKey());
        // Showing the window delivers the page's show event directly, without a turn of the event
        // loop. That is why the key is already there while the channel is still the old one. The
        // key joins guild, open channel and joined room with colons.
        window.show();
        // Remembered as it is shown, run only after the frame.
        QCOMPARE(voicePage->autoSelectionKey(), std::optional<QString>(_guildId + u":"_s + _textId + u":"_s + _hallId));
        QCOMPARE(state().navigation().channel()->id(), _textId);
        // In the "voice" row this changes nothing; in the other it takes the user away before the
        // selection has run.
        state().navigation().setPage(page);
        // More builds before the frame ask for nothing more.
        state().settings().setSettingsRevision(state().settings().settingsRevision() + 1);
        state().notifyListeners();
        // The wait is a fixed time because the row without a selection has no change to wait for:
        // it can only show that none came.
        QTest::qWait(50);
        if (!selects) {
            QCOMPARE(state().navigation().channel()->id(), _textId);
            QCOMPARE(state().navigation().navigationGeneration(), before);
            return;
        }
        QVERIFY(test::spinUntil([&] { return state().navigation().channel()->id() == _hallId; }));
        // The extra builds above asked for the same key, so they must not have added a selection
        // of their own.
        QCOMPARE(state().navigation().navigationGeneration(), before + 1);
        // The open channel is the room now: the key is forgotten.
        QVERIFY(!voicePage->autoSelectionKey());
    }

    void aFailedAutoSelectionIsNotRetried()
    {
        connect(_hallId);
        open(_textId);
        // The Hall turned age-restricted meanwhile: the selection is refused.
        JsonMap hall = state().voice().voiceChannel()->record();
        // The insert has to reach the record held by the state. `hall` shares its entries with
        // that record, so it must not be made with copy() as the helpers above do.
        hall.insert(u"age_restricted"_s, true);
        const qint64 before = state().navigation().navigationGeneration();
        Shown shown = show(1200);
        // A refused selection raises the generation too, which is how the attempt can be seen
        // although the channel does not change.
        QVERIFY(test::spinUntil([&] { return state().navigation().navigationGeneration() > before; }));
        const qint64 once = state().navigation().navigationGeneration();
        // Three builds, each with 20 ms for a queued selection to run. A page that forgot its
        // failed attempt would try again here and raise the generation.
        for (int round = 0; round < 3; ++round) {
            state().settings().setSettingsRevision(state().settings().settingsRevision() + 1);
            state().notifyListeners();
            QTest::qWait(20);
        }
        QCOMPARE(state().navigation().navigationGeneration(), once);
        QCOMPARE(state().navigation().channel()->id(), _textId);
        // The key is kept after a refusal, and this is what blocks a retry. After a success it is
        // forgotten instead, because the open channel is then the room itself.
        QVERIFY(shown.page->autoSelectionKey());
    }

    // The columns are separate because the rights are: an audience member of a stage may send
    // nothing, while the teen keeps the microphone and loses only video. The guardian notice goes
    // with the teen row alone.
    void controlBarFollowsTheUsersRights_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("share");
        QTest::addColumn<bool>("goLive");
        QTest::addColumn<bool>("sources");
        QTest::addColumn<bool>("guardian");
        QTest::newRow("member") << u"member"_s << true << true << true << true << true << false;
        QTest::newRow("stage audience") << u"audience"_s << false << false << false << false << false << false;
        QTest::newRow("teen without video") << u"teen"_s << true << false << false << false << false << true;
    }
    void controlBarFollowsTheUsersRights()
    {
        QFETCH(QString, who);
        QFETCH(bool, mute);
        QFETCH(bool, camera);
        QFETCH(bool, share);
        QFETCH(bool, goLive);
        QFETCH(bool, sources);
        QFETCH(bool, guardian);
        QString roomId = _loungeId;
        if (who == u"audience")
            roomId = string(_fixture.service->records().addChannel(_guildId, u"Podium"_s, u"stage"_s)[u"id"]);
        // Signs the same user in again, now with an age group. This comes before connect() and
        // show(), so the room and its bar are built for the teen.
        if (who == u"teen")
            _fixture.signIn(me, JsonMap{{u"age_group"_s, u"teen"_s}});
        connect(roomId);
        open(roomId);
        // The role lives in the voice state, not in the engine's participant, so the connected
        // user needs a state of their own to be audience.
        if (who == u"audience")
            setStates(roomId, {stateOf(me, JsonMap{{u"stage_role"_s, u"audience"_s}})});
        Shown shown = show(1200);
        QWidget *bar = shown.page->controlBar();
        QVERIFY(bar);
        // Without the right the four controls stay in the bar disabled, so they are looked up and
        // asked for their state.
        QCOMPARE(find(bar, u"voice-control-mute"_s)->isEnabled(), mute);
        QCOMPARE(find(bar, u"voice-control-camera"_s)->isEnabled(), camera);
        QCOMPARE(find(bar, u"voice-control-share"_s)->isEnabled(), share);
        QCOMPARE(find(bar, u"voice-go-live"_s)->isEnabled(), goLive);
        // The sources button and the notice are left out when they do not apply, so here it is
        // their presence that is compared.
        QCOMPARE(bar->findChild<VoiceSourcesButton *>() != nullptr, sources);
        QCOMPARE(find(bar, u"voice-guardian-notice"_s) != nullptr, guardian);
        // Always there and usable.
        for (const QString &name :
             {u"voice-control-deafen"_s, u"voice-control-leave"_s, u"voice-control-pop-out"_s, u"call-audio-options"_s})
            QVERIFY2(find(bar, name) && find(bar, name)->isEnabled(), qPrintable(name));
        // Never the phone's camera switch on the desktop.
        QVERIFY(!find(bar, u"voice-control-switch-camera"_s));
    }

    void barButtonsTakeTheirLabelsHeight_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::newRow("one line of controls") << 1200;
        QTest::newRow("controls wrapped") << 600;
    }
    void barButtonsTakeTheirLabelsHeight()
    {
        // A labelled button's own hint is its height at its narrowest, where
        // "Go live" breaks in two; the bar gives it the height of its width.
        QFETCH(int, pageWidth);
        connect(_loungeId);
        open(_loungeId);
        // The window stays at 1200 in both rows, which keeps the desktop bar; narrowing the page
        // to 600 is what makes its controls wrap.
        Shown shown = show(1200, pageWidth);
        QVERIFY(shown.page->controlBar());
        auto *goLive = find<PButton>(shown.page->controlBar(), u"voice-go-live"_s);
        QVERIFY(goLive);
        QCOMPARE(goLive->text(), u"Go live"_s);
        // The expected height is worked out from the width the button really got, so the check
        // holds for any font and for either row.
        QCOMPARE(goLive->height(), goLive->heightForWidth(goLive->width()));
    }

    // A screen share is looked for first and going live second, and the user's own stream is never
    // reportable. In the first row the user's screen comes first, so there is no button even
    // though 200 shares as well.
    void reportTargetsTheFirstScreen_data()
    {
        QTest::addColumn<QStringList>("sharers"); // participants with a screen, in engine order
        QTest::addColumn<QString>("liveUser");    // a voice state going live, by "user_id"
        QTest::addColumn<QString>("owner");       // empty: no report button
        QTest::newRow("the user shares first") << QStringList{me, u"200"_s} << QString() << QString();
        QTest::newRow("another shares") << QStringList{u"200"_s} << QString() << u"200"_s;
        QTest::newRow("a screen outranks going live") << QStringList{u"200"_s} << u"300"_s << u"200"_s;
        QTest::newRow("only going live") << QStringList() << u"300"_s << u"300"_s;
        QTest::newRow("the user going live") << QStringList() << me << QString();
        QTest::newRow("nobody") << QStringList() << QString() << QString();
    }
    void reportTargetsTheFirstScreen()
    {
        QFETCH(QStringList, sharers);
        QFETCH(QString, liveUser);
        QFETCH(QString, owner);
        QList<VoicePerson> others;
        // Both people are in the room in all rows, so a row differs only in who shares or goes
        // live.
        for (const QString &id : {u"200"_s, u"300"_s}) {
            VoicePerson other = test::voicePerson(id, u"Member "_s + id);
            others.append(other);
        }
        connect(_loungeId, others);
        // Screens are given to the engine's participants after connect(), since that call replaces
        // the list. The user is among them and can be a sharer too.
        for (VoicePerson &participant : _fixture.voice->people)
            if (sharers.contains(participant.id))
                participant.screenStream = u"screen-"_s + participant.id;
        // The id goes in as a number and without a "user" map, unlike in stateOf(). The owner
        // still has to come out as the string "300", so a comparison of ids must not depend on
        // their JSON type.
        if (!liveUser.isEmpty())
            setStates(_loungeId, {JsonMap{{u"user_id"_s, liveUser.toLongLong()}, {u"golive"_s, JsonMap{}}}});
        open(_loungeId);
        Shown shown = show(1200);
        QWidget *report = find(shown.page->controlBar(), u"voice-report-stream"_s);
        QCOMPARE(report != nullptr, !owner.isEmpty());
        // Read from the state, not taken from the page: the button shows only that there is
        // something to report, the facts name whom it concerns.
        const VoicePageFacts facts = VoicePageFacts::read(state());
        if (!owner.isEmpty())
            QCOMPARE(facts.streamOwnerId, std::optional<QString>(owner));
    }

    // The sources have an order: the member list, then the signed-in user for their own id, then
    // the engine's participant. The names differ between the sources so that the result tells
    // which one was used.
    void userForPrefersTheMemberRecord()
    {
        // Only 200 is in the list. The user and 300 are left out, so that they fall through to the
        // session and to the engine.
        state().guilds().setMembers(
            JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"200"_s}, {u"display_name"_s, u"Rita from the list"_s}}}}});
        QCOMPARE(userFor(state(), test::voicePerson(u"200"_s, u"Rita"_s)).name(), u"Rita from the list"_s);
        QCOMPARE(userFor(state(), test::voicePerson(me, u"Engine name"_s)).id(), me);
        QCOMPARE(userFor(state(), test::voicePerson(me, u"Engine name"_s)).name(), state().session().user()->name());
        const User stranger = userFor(state(), test::voicePerson(u"300"_s, u"Kenji"_s));
        QCOMPARE(stranger.id(), u"300"_s);
        QCOMPARE(stranger.name(), u"Kenji"_s);
    }

    void aUserJoinsMutesDeafensAndLeaves()
    {
        // Someone has to be inside already, or the page would show the empty room and there would
        // be no preview to join from.
        setStates(_loungeId, {stateOf(u"200"_s)});
        open(_loungeId);
        Shown shown = show(1200);
        QCOMPARE(shown.page->body(), VoicePage::Body::preview);
        shown.page->preview()->joinButton()->click();
        QVERIFY(test::spinUntil([&] { return shown.page->body() == VoicePage::Body::connected; }));
        QCOMPARE(_fixture.voice->joins.size(), 1);

        // The control is looked up again at each use, because a build of the bar may have replaced
        // it since the last one.
        auto control = [&](const QString &name) { return find<CallControl>(shown.page->controlBar(), name); };
        QCOMPARE(control(u"voice-control-mute"_s)->stateText(), state().t(u"microphoneOn"));
        control(u"voice-control-mute"_s)->click();
        // The state is awaited before the button: the click changes the voice state, and the bar
        // follows with a later build.
        QVERIFY(test::spinUntil([&] { return state().voice().selfMute(); }));
        QVERIFY(test::spinUntil([&] { return control(u"voice-control-mute"_s)->options().active; }));
        QCOMPARE(control(u"voice-control-mute"_s)->stateText(), state().t(u"microphoneOff"));

        control(u"voice-control-deafen"_s)->click();
        QVERIFY(test::spinUntil([&] { return state().voice().selfDeaf(); }));
        QVERIFY(test::spinUntil([&] { return control(u"voice-control-deafen"_s)->options().active; }));
        // The state alone could change without the engine being told, so the engine's own record
        // of the last call is checked too.
        QCOMPARE(_fixture.voice->deafens.last(), true);

        control(u"voice-control-leave"_s)->click();
        QVERIFY(test::spinUntil([&] { return shown.page->body() != VoicePage::Body::connected; }));
        // Exactly one leave: the page must not send a second one while it returns to the room's
        // outside view.
        QCOMPARE(_fixture.voice->leaves, 1);
        QVERIFY(!shown.page->controlBar());
    }

    // From the room's bar the user opens the share and go-live dialogs,
    // pops the room out into the small window and comes back from it.
    void aUserOpensTheDialogsPopsOutAndReturns()
    {
        // Installed before the page is built. It records compact mode and restores as plain
        // values, which the test reads instead of looking at a real window.
        const std::shared_ptr<test::FlagPresentation> presentation = test::FlagPresentation::install(state());
        connect(_loungeId, {test::voicePerson(u"200"_s, u"Rita"_s)});
        open(_loungeId);
        Shown shown = show(1200);
        QCOMPARE(shown.page->body(), VoicePage::Body::connected);
        // A closed dialog goes with the next deferred deletion.
        const auto dialog = [&] { return find<ScreenShareDialogView>(shown.window.get(), QString()); };
        // The button is searched for in the dialog that is open now. dialog() flushes deferred
        // deletes whenever it is called, so the wait ends as soon as the cancelled dialog is
        // really gone, and the next one cannot be mistaken for it.
        const auto cancelDialog = [&] {
            auto *cancel = dialog()->findChild<PButton *>(u"share-cancel"_s);
            QVERIFY(cancel);
            cancel->click();
            QVERIFY(test::spinUntil([&] { return !dialog(); }));
        };

        find<CallControl>(shown.page->controlBar(), u"voice-control-share"_s)->click();
        QVERIFY(test::spinUntil([&] { return dialog() != nullptr; }));
        // Both buttons open the same dialog class; broadcast() tells going live from sharing a
        // screen.
        QVERIFY(!dialog()->broadcast());
        cancelDialog();
        find<PButton>(shown.page->controlBar(), u"voice-go-live"_s)->click();
        QVERIFY(test::spinUntil([&] { return dialog() != nullptr; }));
        QVERIFY(dialog()->broadcast());
        cancelDialog();
        // Opening and cancelling both dialogs must not have reached the engine.
        QCOMPARE(_fixture.voice->shares.size(), 0);

        find<CallControl>(shown.page->controlBar(), u"voice-control-pop-out"_s)->click();
        QVERIFY(test::spinUntil([&] { return presentation->compact; }));
        QVERIFY(PlimorRoot::showsCompactCall(state()));
        // The test makes the small page itself, on the same context, as it has no root widget that
        // would switch to it.
        CompactCallPage compact(*_context);
        compact.resize(400, 300);
        compact.show();
        QVERIFY(QTest::qWaitForWindowExposed(&compact));
        auto *back = find<QAbstractButton>(&compact, u"compact-call-return"_s);
        QVERIFY(back);
        back->click();
        QVERIFY(test::spinUntil([&] { return !presentation->compact; }));
        // One press restores the window once. The connection checked below has to last through
        // popping out and coming back.
        QCOMPARE(presentation->restores, 1);
        QVERIFY(!PlimorRoot::showsCompactCall(state()));
        QVERIFY(state().services().voice->connected());
    }

    void aModeratorInvitesAListenerFromThePage()
    {
        test::FakeRecords &records = _fixture.service->records();
        const QString stageId = string(records.addChannel(_guildId, u"Podium"_s, u"stage"_s)[u"id"]);
        connect(stageId, {test::voicePerson(u"200"_s, u"Rita"_s)});
        open(stageId);
        // The user is a speaker and Rita has no role, which makes her a listener who can be
        // invited.
        setStates(stageId, {stateOf(me, JsonMap{{u"stage_role"_s, u"speaker"_s}}), stateOf(u"200"_s)});
        Shown shown = show(1200);
        QCOMPARE(shown.page->body(), VoicePage::Body::connected);
        VoiceStageControls *card = shown.page->stageControls();
        QVERIFY(card);
        // The list is opened before the member's row is looked up, since the row is part of it.
        card->setManageOpen(true);
        QWidget *row = card->findChild<QWidget *>(u"stage-member-200"_s);
        QVERIFY(row);
        row->findChild<PButton *>()->click();
        // The card is busy until its request has been answered; after that the POST can be read
        // from the service's list.
        QVERIFY(test::spinUntil([&] { return !card->busy(); }));
        const QList<test::FakeRequest> sent =
            _fixture.service->requestsTo("POST", u"/channels/%1/stage"_s.arg(stageId));
        // A single request, so neither the click nor the rebuilds after it sent the invitation
        // twice.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toMap()[u"action"_s], Json(u"invite"_s));
        QCOMPARE(sent.first().json().toMap()[u"user_id"_s], Json(u"200"_s));
        // The card outlived the rebuilds its own action caused.
        QCOMPARE(shown.page->stageControls(), card);
    }

    void stopSharingNeverStartsAShare()
    {
        connect(_loungeId);
        open(_loungeId);
        // The share is running before the page is built, so the button is made as a stop button
        // from the start.
        test::await(state().voice().share(u"screen:1"_s));
        QVERIFY(state().voice().screenSharing());
        Shown shown = show(1200);
        auto *share = find<CallControl>(shown.page->controlBar(), u"voice-control-share"_s);
        QCOMPARE(share->options().labelKey, u"stopSharing"_s);
        // The action is taken from the button now and called later, as it was when the button said
        // stop. A press read afresh after the share ended would belong to a start button.
        const PControl::Action press = share->onPressed();
        // The share ended before the press landed.
        test::await(state().voice().share());
        QVERIFY(!state().voice().screenSharing());
        // Counted after the share has ended, so that only the late press could add to it.
        const qsizetype shares = _fixture.voice->shares.size();
        press();
        // A share would start asynchronously, so it gets 30 ms to show up before the count is
        // compared.
        QTest::qWait(30);
        QCOMPARE(_fixture.voice->shares.size(), shares);
        QVERIFY(!state().voice().screenSharing());
    }

    // A press on the bar outlives what the room does meanwhile: a speaker's
    // ring and level repaint the tiles in place, a newcomer rebuilds the
    // room without the bar.
    void aPressOnTheBarSurvivesTheRoomsChanges_data()
    {
        QTest::addColumn<bool>("joins");
        QTest::newRow("a speaker update") << false;
        QTest::newRow("someone joins") << true;
    }
    void aPressOnTheBarSurvivesTheRoomsChanges()
    {
        QFETCH(bool, joins);
        connect(_loungeId, {test::voicePerson(u"200"_s, u"Ana"_s)});
        open(_loungeId);
        Shown shown = show(1200);
        QCOMPARE(shown.page->body(), VoicePage::Body::connected);
        // The QPointer turns null if a build deletes the button, which makes the loss visible
        // before the release is sent.
        QPointer<CallControl> mute = find<CallControl>(shown.page->controlBar(), u"voice-control-mute"_s);
        QVERIFY(mute);
        // Press and release are sent apart, with the room's change between them. A click needs
        // both on the same widget, so a rebuilt bar would swallow it.
        QTest::mousePress(mute, Qt::LeftButton);
        if (joins) {
            _fixture.voice->people.append(test::voicePerson(u"300"_s, u"Bo"_s));
        } else {
            // people[1] is Ana, as connect() puts the user at index 0.
            _fixture.voice->people[1].speaking = true;
            _fixture.voice->people[1].level = 0.8;
        }
        state().notifyListeners();
        QCoreApplication::processEvents();
        QVERIFY(mute);
        QTest::mouseRelease(mute, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return state().voice().selfMute(); }));
        auto *tile = find<ParticipantTile>(shown.page, u"voice-tile-200"_s);
        QVERIFY(tile);
        // The change itself must have arrived as well: Ana's ring lights up in the speaker row
        // only, and a tile for 300 exists only in the row where Bo joins.
        QCOMPARE(tile->ring()->speaking(), !joins);
        QCOMPARE(bool(find<ParticipantTile>(shown.page, u"voice-tile-300"_s)), joins);
    }

    // The room's gallery is kept across its builds: a newcomer or a
    // speaker leaves the tiles already there, and what they hold, alone.
    void theGalleryKeepsItsTilesAcrossTheRoomsChanges()
    {
        connect(_loungeId, {test::voicePerson(u"200"_s, u"Ana"_s)});
        open(_loungeId);
        Shown shown = show(1200);
        QPointer<StreamGallery> gallery = shown.page->gallery();
        QVERIFY(gallery);
        QPointer<ParticipantTile> tile = find<ParticipantTile>(shown.page, u"voice-tile-200"_s);
        QVERIFY(tile);
        // The count of cards made so far catches a card that is replaced by an equal one, which
        // looks the same from outside.
        const int made = gallery->mosaic()->cardsMade();
        _fixture.voice->people[1].speaking = true;
        state().notifyListeners();
        QCoreApplication::processEvents();
        // A speaker update is painted on the existing cards, so it must not make a single new one.
        QCOMPARE(gallery->mosaic()->cardsMade(), made);
        _fixture.voice->people.append(test::voicePerson(u"300"_s, u"Bo"_s));
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The newcomer needs a new tile, but the gallery and Ana's tile have to be the same
        // objects as before.
        QCOMPARE(shown.page->gallery(), gallery.data());
        QCOMPARE(find<ParticipantTile>(shown.page, u"voice-tile-200"_s), tile.data());
        // Ana was set speaking before Bo came and is still so, and her card has to show it after
        // the newcomer's build.
        QVERIFY(gallery->mosaic()->card(MosaicSlot::grid, u"person:200"_s)->speaking());
        QVERIFY(find<ParticipantTile>(shown.page, u"voice-tile-300"_s));
    }
};

PLIMOR_UI_TEST_MAIN(VoicePageTest)
#include "tst_voice_page.moc"
