// The attention strip over a channel (its decision banner, current
// announcement and the refresh it keeps while a decision waits), the
// announcement form and the read receipt under an announcement.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attention_strip.h"
#include "ui/chat/composer.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/pending_decision_banner.h"
#include "ui/people/profile_card_parts.h"

#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A coroutine, so the throw does not leave the call itself: it is kept in the task and reaches
// whoever awaits it, the way a refused request would. Without a refusal it simply completes.
QCoro::Task<> answerPublish(std::optional<ApiError> refusal)
{
    if (refusal)
        throw *refusal;
    co_return;
}

} // namespace

// QtTest runs every slot on this one object, so the members carry over from test to test. init()
// and cleanup() renew the fixture, clock and context around each data row; _account and _channelId
// keep their old values until openChannel() sets them again.
class AttentionStripTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's clock, so it can exist only after the fixture has started.
    std::unique_ptr<ScopedClock> _clock;
    // Made over a raw pointer to the fixture's state, so it has to go before the fixture stops. It
    // is null in tests that never call openChannel().
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // Empty until the first openChannel(); attentionPath() and the record helpers depend on it.
    QString _channelId;

    // These accessors dereference the fixture's pointers unchecked, so they may be used only
    // between init() and cleanup().
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString attentionPath() const { return u"/channels/"_s + _channelId + u"/attention"_s; }

    // Signs in and opens the first channel of the user's own server.
    void openChannel()
    {
        // The order matters: the account must exist before signing in, and its guilds must be
        // loaded before navigation can look one up by id.
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        const QString guildId = _account.guildIds.first();
        state().navigation().setGuild(state().guilds().guild(guildId));
        _channelId = _account.channelIds.value(guildId).first();
        // The channel is built from the record as this user gets it, and await() holds the test
        // here until the selection has finished.
        await(state().chat().selectChannel(
            Channel(records().channelFor(_account.userId, records().channel(_channelId)))));
        _context = stateContext(&state());
    }

    // Each call also adds a message from the friend to the channel's records, so building an
    // attention record has that side effect.
    JsonMap message(const QString &content)
    {
        return records().addMessage(_channelId, _account.friendId, content).copy();
    }

    // What the service says about the channel from now on.
    JsonMap attentionRecord(qint64 pending, bool withNext, std::optional<qint64> hint, int announcements = 0)
    {
        // The optional keys are left out rather than set to null, which lets a test tell a missing
        // hint from a hint of zero. The announcements list is there even when empty.
        JsonMap record{{u"pending_count"_s, pending}};
        if (withNext)
            record.insert(u"next"_s, message(u"Which day?"_s));
        if (hint)
            record.insert(u"refresh_in_seconds"_s, *hint);
        JsonList list;
        // Texts count from 1 in list order, so the first entry is "Notice 1", which the strip test
        // looks for.
        for (int index = 0; index < announcements; ++index)
            list.append(message(u"Notice %1"_s.arg(index + 1)));
        record.insert(u"announcements"_s, list);
        return record;
    }

    // Sets the standing answer, which replaces the previous one. An answer given with enqueue()
    // goes ahead of it for a single request.
    void answerAttention(const JsonMap &record) { service().seed("GET", attentionPath(), FakeReply::json(record)); }

    // A strip that has seen the first record.
    std::unique_ptr<ChatAttentionStrip> shownStrip()
    {
        // The answer has to be seeded before this call, since the wait below ends only when a
        // record for the channel is in the state.
        auto strip = std::make_unique<ChatAttentionStrip>(*_context, _channelId);
        strip->resize(600, 200);
        strip->show();
        // QVERIFY cannot be used here because it returns without a value. On a timeout the helper
        // only warns, and the caller's own checks then fail.
        if (!spinUntil([&] { return state().chatAttention().attention(_channelId) != nullptr; }))
            qWarning("the attention record never arrived");
        return strip;
    }

private Q_SLOTS:
    // Runs before each data row, not just once per test function.
    void init()
    {
        QVERIFY(_fixture.start());
        // Comes after start() because it dereferences the clock that the fixture provides.
        _clock = std::make_unique<ScopedClock>(*_fixture.clock);
    }

    void cleanup()
    {
        // Teardown runs opposite to setup: first the context that points at the state, then the
        // state, then the clock.
        _context.reset();
        // Guards against a start() that left no state behind, in which case there is nothing to
        // stop.
        if (_fixture.state)
            _fixture.stop();
        _clock.reset();
    }

    void thePreviewHidesTheMentionAndSpoilers_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("preview");
        // The leading mention goes together with the three spaces after it, and the spoiler with
        // its bars becomes one ellipsis.
        QTest::newRow("leading mention and spoiler") << u"@everyone   Meeting at ||five||"_s << u"Meeting at \u2026"_s;
        QTest::newRow("mention later stays") << u"hello @everyone"_s << u"hello @everyone"_s;
        // Nothing is left once the mention is removed, so the preview is empty instead of falling
        // back to some other text.
        QTest::newRow("only the mention") << u"@everyone"_s << QString();
        QTest::newRow("mention is case-sensitive") << u"@Everyone hi"_s << u"@Everyone hi"_s;
        // Two separate spoilers, the first across a line break. A greedy match would run from the
        // first bars to the last and give "a … f", losing the "d" between them.
        QTest::newRow("spoilers are shortest and cross lines") << u"a ||b\nc|| d ||e|| f"_s << u"a \u2026 d \u2026 f"_s;
        QTest::newRow("an open spoiler stays") << u"a ||b"_s << u"a ||b"_s;
    }
    void thePreviewHidesTheMentionAndSpoilers()
    {
        QFETCH(QString, content);
        QFETCH(QString, preview);
        QCOMPARE(announcementPreviewText(content), preview);
    }

    // Streamer mode hides the content of announcements outside servers only.
    void streamerModeHidesConversationAnnouncements_data()
    {
        QTest::addColumn<bool>("streamer");
        QTest::addColumn<bool>("conversation");
        QTest::addColumn<bool>("hidden");
        // Hidden is true only when both flags are: a server channel stays readable while
        // streaming, and a conversation stays readable when not streaming.
        QTest::newRow("server channel, streaming") << true << false << false;
        QTest::newRow("conversation, streaming") << true << true << true;
        QTest::newRow("conversation, not streaming") << false << true << false;
    }
    void streamerModeHidesConversationAnnouncements()
    {
        QFETCH(bool, streamer);
        QFETCH(bool, conversation);
        QFETCH(bool, hidden);
        openChannel();
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streamer}});
        // openChannel() leaves a server channel open, so the conversation rows swap in the direct
        // message channel.
        if (conversation)
            state().navigation().setChannel(
                Channel(records().channelFor(_account.userId, records().channel(_account.dmId)), _account.userId));
        // The message carries only its content, so whether this is a conversation has to come from
        // the channel open in navigation. Shown in full, the text loses its mention and its
        // spoiler: "Party at …".
        const Message announcement(JsonMap{{u"content"_s, u"@everyone Party at ||nine||"_s}});
        QCOMPARE(announcementPreview(*_context, announcement),
                 hidden ? state().t(u"chatAnnouncement"_s) : u"Party at \u2026"_s);
    }

    // The expected delay is the hint held between 1 and 604800 seconds, or 30 without a hint.
    // There is none at all unless a decision is pending and the record names the next one.
    void theRefreshFollowsTheServiceHint_data()
    {
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<bool>("withNext");
        QTest::addColumn<std::optional<qint64>>("hint");
        QTest::addColumn<std::optional<qint64>>("delay");
        const std::optional<qint64> none;
        QTest::newRow("hint") << qint64(1) << true << std::optional<qint64>(90) << std::optional<qint64>(90);
        // Zero is raised to one second, so the strip does not ask again without a pause.
        QTest::newRow("zero") << qint64(1) << true << std::optional<qint64>(0) << std::optional<qint64>(1);
        QTest::newRow("negative") << qint64(2) << true << std::optional<qint64>(-40) << std::optional<qint64>(1);
        QTest::newRow("missing") << qint64(1) << true << none << std::optional<qint64>(30);
        QTest::newRow("a week") << qint64(1) << true << std::optional<qint64>(604800) << std::optional<qint64>(604800);
        // One second over the limit: 604801 is cut to 604800, while the row before shows that the
        // limit itself passes unchanged.
        QTest::newRow("over a week") << qint64(1) << true << std::optional<qint64>(604801)
                                     << std::optional<qint64>(604800);
        // A hint alone does not start the timer. Here the count is zero, and in the next row the
        // count is 3 but there is no next decision.
        QTest::newRow("nothing pending") << qint64(0) << true << std::optional<qint64>(5) << none;
        QTest::newRow("pending without next") << qint64(3) << false << std::optional<qint64>(5) << none;
    }
    void theRefreshFollowsTheServiceHint()
    {
        QFETCH(qint64, pending);
        QFETCH(bool, withNext);
        QFETCH(std::optional<qint64>, hint);
        QFETCH(std::optional<qint64>, delay);
        openChannel();
        // One announcement is always included, so the strip has something to show even in the rows
        // without a banner.
        answerAttention(attentionRecord(pending, withNext, hint, 1));
        const std::unique_ptr<ChatAttentionStrip> strip = shownStrip();
        QCOMPARE(strip->refreshSeconds(), delay);
        // The banner shows exactly when the timer runs.
        QCOMPARE(strip->findChild<PendingDecisionBanner *>() != nullptr, delay.has_value());
    }

    // A reload that brings nothing new asks again in 30 seconds; a new record
    // re-arms from its own hint; a removed one ends the refreshes.
    void aFruitlessReloadAsksAgainInThirtySeconds()
    {
        openChannel();
        answerAttention(attentionRecord(1, true, 5));
        const std::unique_ptr<ChatAttentionStrip> strip = shownStrip();
        QCOMPARE(strip->refreshSeconds(), std::optional<qint64>(5));
        // The base for the counts below: one request for the first load, then one more for each
        // timer that fires.
        QCOMPARE(service().count("GET", attentionPath()), 1);

        // Queued for one request only, so the first refresh fails while the seeded record stays in
        // place behind it.
        service().enqueue("GET", attentionPath(), FakeReply::error(400, u"bad_request"_s, u"Try later"_s));
        // Exactly the five seconds of the hint. The clock is the test's own, so no real time
        // passes.
        _fixture.clock->advance(Milliseconds(5000));
        QVERIFY(spinUntil([&] { return strip->refreshSeconds() == std::optional<qint64>(30); }));
        QCOMPARE(service().count("GET", attentionPath()), 2);
        // A failed reload keeps the last record, so the strip stays on screen.
        QVERIFY(strip->isVisible());

        // Not a second early.
        _fixture.clock->advance(Milliseconds(29000));
        // Real time, to let the event loop handle a request that was sent too early; without it
        // the count below could pass by accident.
        QTest::qWait(20);
        QCOMPARE(service().count("GET", attentionPath()), 2);
        // Seeded before the last second passes: 29 + 1 seconds make up the 30, and the reload then
        // finds this record and its hint of 120.
        answerAttention(attentionRecord(2, true, 120));
        _fixture.clock->advance(Milliseconds(1000));
        QVERIFY(spinUntil([&] { return strip->refreshSeconds() == std::optional<qint64>(120); }));
        QCOMPARE(service().count("GET", attentionPath()), 3);

        // Unlike the 400 above, a 404 means the record is gone: the state drops it, the timer ends
        // and the strip hides.
        service().enqueue("GET", attentionPath(), FakeReply::error(404, u"not_found"_s, u"Unknown"_s));
        _fixture.clock->advance(Milliseconds(120000));
        QVERIFY(spinUntil([&] { return state().chatAttention().attention(_channelId) == nullptr; }));
        QVERIFY(!strip->refreshSeconds());
        QVERIFY(!strip->isVisible());
    }

    // A timer that fires after the strip is gone does nothing.
    void aGoneStripAsksNothing()
    {
        openChannel();
        answerAttention(attentionRecord(1, true, 5));
        std::unique_ptr<ChatAttentionStrip> strip = shownStrip();
        // Makes sure a timer really is running; otherwise the silence after the reset would prove
        // nothing.
        QVERIFY(strip->refreshSeconds());
        // Destroys the strip with five seconds still to go. Advancing the clock by that much then
        // reaches the moment the timer was due.
        strip.reset();
        _fixture.clock->advance(Milliseconds(5000));
        QTest::qWait(20);
        // Only the first load was counted.
        QCOMPARE(service().count("GET", attentionPath()), 1);
    }

    // An empty bannerKey or countButton means that the widget must not exist. The count button
    // appears only from two announcements on, so a single one expects none.
    void theStripShowsDecisionsAndAnnouncements_data()
    {
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<int>("announcements");
        QTest::addColumn<QString>("bannerKey");
        QTest::addColumn<QString>("countButton");
        QTest::newRow("one decision, one announcement") << qint64(1) << 1 << u"chatPendingDecision"_s << QString();
        QTest::newRow("three decisions, two announcements") << qint64(3) << 2 << u"chatPendingDecisions"_s << u"2"_s;
        QTest::newRow("announcements alone") << qint64(0) << 3 << QString() << u"3"_s;
    }
    void theStripShowsDecisionsAndAnnouncements()
    {
        QFETCH(qint64, pending);
        QFETCH(int, announcements);
        QFETCH(QString, bannerKey);
        QFETCH(QString, countButton);
        openChannel();
        // The next decision is sent only when something is pending, so the row with announcements
        // alone gets no banner in spite of its hint of 60.
        answerAttention(attentionRecord(pending, pending > 0, 60, announcements));
        const std::unique_ptr<ChatAttentionStrip> strip = shownStrip();
        auto *banner = strip->findChild<PendingDecisionBanner *>();
        QCOMPARE(banner != nullptr, !bannerKey.isEmpty());
        // The count is used twice: once to look up the text and once to fill its {n} placeholder.
        if (banner)
            QCOMPARE(banner->message(), state().t(bannerKey, pending).replace(u"{n}"_s, QString::number(pending)));
        auto *count = strip->findChild<PTextButton *>(u"chat-pinned-announcements"_s);
        QCOMPARE(count != nullptr, !countButton.isEmpty());
        if (count) {
            QCOMPARE(count->label(), countButton);
            QCOMPARE(plainToolTipText(count), state().t(u"chatAnnouncements"_s));
        }
        // The first announcement is the current one.
        auto *preview = strip->findChild<CardText *>(u"announcement-preview"_s);
        QVERIFY(preview);
        QCOMPARE(preview->text(), u"Notice 1"_s);
    }

    void noRecordTakesNoRoom()
    {
        openChannel();
        // Answers the load with a 404, so no record ever reaches the state.
        service().seed("GET", attentionPath(), FakeReply::error(404, u"not_found"_s, u"Unknown"_s));
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        // Built by hand because shownStrip() waits for a record, which never comes here.
        auto *strip = new ChatAttentionStrip(*_context, _channelId);
        column->addWidget(strip);
        column->addStretch(1);
        page.resize(600, 300);
        page.show();
        // The request count is the only sign that the load has started; the short wait after it
        // lets the answer be handled before the strip is checked.
        QVERIFY(spinUntil([&] { return service().count("GET", attentionPath()) == 1; }));
        QTest::qWait(20);
        QVERIFY(!strip->isVisible());
        QCOMPARE(strip->height() > 0 && strip->isVisible(), false);
        QVERIFY(!strip->refreshSeconds());
    }

    // ---- the form

    void publishNeedsTextAndAWayToBeSeen_data()
    {
        QTest::addColumn<bool>("mayMention");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<bool>("enabled");
        // The form starts with the pin on and the mention off, so this row needs no click.
        // Publishing takes text that is not blank and at least one of the two switches on.
        QTest::newRow("pinned text") << true << u"Hello"_s << true << false << true;
        QTest::newRow("blank text") << true << u"   \n "_s << true << true << false;
        QTest::newRow("both switches off") << true << u"Hello"_s << false << false << false;
        QTest::newRow("only the mention") << true << u"Hello"_s << false << true << true;
        // Rows without the right must keep everyone false, since there is no mention switch to
        // click then.
        QTest::newRow("no right to mention") << false << u"Hello"_s << true << false << true;
        QTest::newRow("no right, blank") << false << u" "_s << true << false << false;
    }
    void publishNeedsTextAndAWayToBeSeen()
    {
        QFETCH(bool, mayMention);
        QFETCH(QString, text);
        QFETCH(bool, pinned);
        QFETCH(bool, everyone);
        QFETCH(bool, enabled);
        // A context without state is enough, as nothing is published in this test.
        PlimorContext context;
        AnnouncementEditor editor(
            context, [](JsonMap) -> QCoro::Task<> { co_return; }, mayMention);
        QVERIFY(!editor.publishButton()->isEnabled());
        QCOMPARE(editor.mentionSwitch() != nullptr, mayMention);
        // Without the right to mention, the pin is the only way for an announcement to be seen, so
        // its switch is locked on.
        QCOMPARE(editor.pinSwitch()->isEnabled(), mayMention);
        editor.setText(text);
        // A click toggles, so only a row that wants the pin off presses the switch.
        if (!pinned)
            editor.pinSwitch()->click();
        if (everyone)
            editor.mentionSwitch()->click();
        // Without the right the pin stays on, whatever was pressed.
        QCOMPARE(editor.pinned(), pinned || !mayMention);
        QCOMPARE(editor.pinSwitch()->value(), editor.pinned());
        QCOMPARE(editor.publishButton()->isEnabled(), enabled);
    }

    // A failed publish stays in the form, and its retry carries the nonce of
    // the first attempt; success closes nothing here but sends the trimmed text.
    void aRetrySendsTheFirstNonce()
    {
        openChannel();
        // The submit function holds references to this list and to the counter below, so both are
        // declared before the editor and outlive it.
        QList<JsonMap> sent;
        int failures = 1;
        const ApiError refusal(u"forbidden"_s, state().t(u"noPermission"_s), 403);
        AnnouncementSubmit submit = [&sent, &failures, refusal](JsonMap body) {
            sent.append(body);
            // The counter starts at 1: the first call sees 1 > 0 and is refused, the second sees 0
            // and succeeds.
            return answerPublish(failures-- > 0 ? std::optional<ApiError>(refusal) : std::nullopt);
        };
        AnnouncementEditor editor(*_context, submit, true);
        editor.setText(u"  Lunch moves to noon  "_s);
        editor.mentionSwitch()->click();
        editor.publishButton()->click();
        // The form is busy while a publish is under way; its error and its button are settled only
        // after that.
        QVERIFY(spinUntil([&] { return !editor.busy(); }));
        QCOMPARE(editor.errorText(), state().errors().failureMessage(std::make_exception_ptr(refusal)));
        QVERIFY(!editor.errorText().isEmpty());
        // The form keeps the text as typed, spaces included. Trimming applies only to the content
        // that is sent.
        QCOMPARE(editor.text(), u"  Lunch moves to noon  "_s);
        QVERIFY(editor.mentionEveryone());
        QVERIFY(editor.publishButton()->isEnabled());

        editor.publishButton()->click();
        QVERIFY(spinUntil([&] { return sent.size() == 2; }));
        // The same nonce marks both attempts as one announcement, so it must not be made anew on
        // each press.
        QCOMPARE(sent.at(0)[u"nonce"], sent.at(1)[u"nonce"]);
        // The fixed prefix is followed by at least 16 digits and nothing else.
        QVERIFY(QRegularExpression(u"^announcement-\\d{16,}$"_s).match(string(sent.at(0)[u"nonce"])).hasMatch());
        QCOMPARE(string(sent.at(1)[u"content"]), u"Lunch moves to noon"_s);
        QCOMPARE(sent.at(1)[u"pinned"], Json(true));
        QCOMPARE(sent.at(1)[u"mention_everyone"], Json(true));
        // The new attempt has cleared the error of the first one.
        QVERIFY(editor.errorText().isEmpty());
    }

    // The form keeps the channel it was opened in: after a switch, a publish
    // fails in the form and nothing is sent.
    void aPublishAfterAChannelSwitchSendsNothing()
    {
        openChannel();
        answerAttention(attentionRecord(0, false, std::nullopt, 0));
        await(state().chatAttention().loadChatAttention(_channelId));
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Shared: the panel's wait ends after this test, when the window goes.
        const auto closed = std::make_shared<bool>(false);
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies parameters into its own frame while captures would die with the closure. The
        // QPointer notices if the window goes first.
        auto open = [](QPointer<QWidget> host, PlimorContext *context, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await showAnnouncementEditor(host, context);
            *done = true;
        };
        // Run in the background because the task ends only when the panel closes, which this test
        // never waits for.
        runInBackground(open(&window, _context.get(), closed), u"editor"_s);
        AnnouncementEditor *editor = nullptr;
        // The panel appears some time after the call, so the search is repeated; the assignment
        // inside the condition keeps the editor once it is found.
        QVERIFY(spinUntil([&] { return (editor = window.findChild<AnnouncementEditor *>()) != nullptr; }));
        editor->setText(u"Doors open at six"_s);
        // The second channel of the same server, so the account must be seeded with at least two
        // there.
        const QString other = _account.channelIds.value(_account.guildIds.first()).at(1);
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(other))));
        editor->publishButton()->click();
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        // The expected text is the one given to an error that is not an ApiError: the refusal
        // comes from the form's side, not from the service.
        QCOMPARE(editor->errorText(),
                 state().errors().failureMessage(std::make_exception_ptr(std::runtime_error("x"))));
        // Both channels are checked: the announcement must neither reach the old one nor slip into
        // the newly opened one.
        QCOMPARE(service().count("POST", u"/channels/"_s + _channelId + u"/announcements"_s), 0);
        QCOMPARE(service().count("POST", u"/channels/"_s + other + u"/announcements"_s), 0);
        // The panel is still open, so the user's text is not lost.
        QVERIFY(!*closed);
    }

    // The composer's menu offers the form where the user may announce; a
    // publish goes to the open channel and closes the panel.
    void theComposerOpensTheFormAndPublishes()
    {
        openChannel();
        answerAttention(attentionRecord(0, false, std::nullopt, 0));
        await(state().chatAttention().loadChatAttention(_channelId));
        // Checked first, so that a missing menu entry later cannot be put down to a missing right.
        QVERIFY(state().chatAttention().canAnnounce());
        QWidget window;
        window.resize(1000, 700);
        auto *column = new QVBoxLayout(&window);
        column->addStretch(1);
        auto *composer = new Composer(*_context, {}, &window);
        column->addWidget(composer);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        composer->attachButton()->click();
        QWidget *item = nullptr;
        // Several widgets can carry this object name, so only a visible one is taken.
        QVERIFY(spinUntil([&] {
            for (QWidget *found : window.findChildren<QWidget *>(u"composer-menu-chatAnnouncement"_s))
                if (found->isVisible())
                    item = found;
            return item != nullptr;
        }));
        // The cast is unchecked: the menu entry has to be a QAbstractButton.
        static_cast<QAbstractButton *>(item)->click();
        AnnouncementEditor *editor = nullptr;
        QVERIFY(spinUntil([&] { return (editor = window.findChild<AnnouncementEditor *>()) != nullptr; }));
        // Becomes null when the editor is destroyed, which is how the test sees the panel close.
        // The raw pointer must not be used after the publish.
        QPointer<AnnouncementEditor> alive(editor);
        editor->setText(u"@everyone Potluck on Friday"_s);
        editor->publishButton()->click();
        const QString path = u"/channels/"_s + _channelId + u"/announcements"_s;
        QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
        QVERIFY(spinUntil([&] { return alive.isNull(); }));
        const JsonMap body = object(service().requestsTo("POST", path).first().json());
        // A mention typed by hand stays in the content; only previews strip it.
        QCOMPARE(string(body[u"content"]), u"@everyone Potluck on Friday"_s);
        QVERIFY(string(body[u"nonce"]).startsWith(u"announcement-"_s));
        // No switch was touched, so this is the form's default.
        QCOMPARE(body[u"pinned"], Json(true));
    }

    // ---- the receipt

    void theReceiptShowsReadsAndTheButton_data()
    {
        QTest::addColumn<JsonMap>("announcement");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("label");
        // An announcement without any fields counts as unread with zero reads.
        QTest::newRow("no count") << JsonMap() << u"0"_s << u"chatMarkRead"_s;
        QTest::newRow("read by me") << JsonMap{{u"read_count"_s, 4}, {u"me"_s, true}} << u"4"_s << u"chatRead"_s;
        QTest::newRow("unread") << JsonMap{{u"read_count"_s, 2}, {u"me"_s, false}} << u"2"_s << u"chatMarkRead"_s;
    }
    void theReceiptShowsReadsAndTheButton()
    {
        QFETCH(JsonMap, announcement);
        QFETCH(QString, count);
        QFETCH(QString, label);
        // There is no state here, and the translator returns each key unchanged apart from the
        // count text. Labels can thus be compared with their keys, and a count of 4 reads "4
        // read".
        PlimorContext context(nullptr,
                              [](const QString &key) { return key == u"chatReadCount" ? u"{n} read"_s : key; });
        AnnouncementReceipt receipt(context, Message(JsonMap{{u"id"_s, u"9"_s}, {u"announcement"_s, announcement}}));
        QCOMPARE(receipt.countText(), count + u" read"_s);
        QCOMPARE(receipt.button()->label(), label);
        // The button is pressable only while the announcement is unread; once read, it serves as a
        // plain label.
        QCOMPARE(receipt.button()->isEnabled(), label == u"chatMarkRead");
    }

    // Marking read goes to the service; its answer lands in the cached
    // message and the receipt follows it.
    void markingReadUpdatesTheReceipt()
    {
        openChannel();
        // Posted after openChannel() has selected the channel, so the channel is selected again
        // below to bring the message into the state's cache.
        JsonMap posted = records().addMessage(_channelId, _account.friendId, u"Read me"_s);
        posted.insert(u"announcement"_s, JsonMap{{u"read_count"_s, 0}});
        await(state().chat().selectChannel(
            Channel(records().channelFor(_account.userId, records().channel(_channelId)))));
        // The receipt is built from the state's own copy of the message rather than from the
        // record, since the cached message is what the answer updates.
        std::optional<Message> cached;
        for (const Message &one : state().chat().messages(_channelId))
            if (one.id() == string(posted[u"id"]))
                cached = one;
        QVERIFY(cached);
        AnnouncementReceipt receipt(*_context, *cached);
        receipt.show();
        QVERIFY(receipt.button()->isEnabled());
        receipt.button()->click();
        // The button goes dead only when the read mark has come back through the cache, so this
        // waits for the whole round trip.
        QVERIFY(spinUntil([&] { return !receipt.button()->isEnabled(); }));
        QCOMPARE(receipt.button()->label(), u"chatRead"_s);
        QVERIFY(receipt.countText().contains(u"1"_s));
        const QString path = u"/channels/"_s + _channelId + u"/announcements/"_s + cached->id() + u"/read"_s;
        // One click, one request, addressed to this very message.
        QCOMPARE(service().count("PUT", path), 1);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the .moc include after this line has to
// stay or its meta-object code is never compiled in.
PLIMOR_UI_TEST_MAIN(AttentionStripTest)
#include "tst_attention_strip.moc"
