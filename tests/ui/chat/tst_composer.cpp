// The composer under a conversation: keys, pastes, completions, sending and
// its failures, and the text drafts, against the service double.

#include "core/async/clock.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/navigation/navigation_state.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_typing_style_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/dm_privacy_notice.h"
#include "ui/chat/library/composer_library_panel.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/chat_typing_indicator.h"
#include "ui/typing_styles/indicador_digitando.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives a real Composer in a shown window against a fake service and checks what it sends, keeps,
// shows and stores. Qt Test calls `init` and `cleanup` around each test and each data row, so a
// row starts with a new account, session and context and with the general channel open. A test
// then builds its composer with `composer()`, types or clicks in it, waits with `waitIdle`, and
// compares the widgets, the requests the service recorded and the shared state. Replies queued
// with `enqueue` have to be in place before the send they answer. Tests that need another user,
// channel or member list change the state themselves, some before the composer exists and some
// after, and that order is part of what they check.
class ComposerTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Seeded again in `init`, so ids read from it belong to the current row; take them from here
    // rather than keeping them between tests.
    FakeSeededAccount _account;
    // The composer is built from a reference to this context, so it has to outlive `_window`.
    std::unique_ptr<PlimorContext> _context;
    // Owns the composer through Qt parenting. Toasts and menus are also looked up through this
    // window.
    std::unique_ptr<QWidget> _window;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // First channel of the account's first server. `first()` needs a non-empty list, so it works
    // only once the account is seeded.
    QString general() const { return _account.channelIds.value(_account.guildIds.first()).first(); }

    // Selects a channel the way the app's state does and waits until that is finished. The lookup
    // result is dereferenced unchecked, so the id must be one the signed-in user can read.
    void open(const QString &channelId)
    {
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        state().notifyListeners();
    }

    // A composer in a desktop-wide window over the open channel.
    Composer &composer(ComposerPlacement placement = {}, int width = 1000)
    {
        // Assigning a new window destroys the earlier one with its composer, so a reference from a
        // previous call must not be used after a second call.
        _window = std::make_unique<QWidget>();
        _window->resize(width, 600);
        auto *column = new QVBoxLayout(_window.get());
        auto *made = new Composer(*_context, placement, _window.get());
        // The stretch above takes the spare height and pushes the composer to the bottom edge, as
        // under a conversation.
        column->addStretch();
        column->addWidget(made);
        // `isVisible()` is false for children of a hidden window, so the visibility checks depend
        // on this call.
        _window->show();
        return *made;
    }

    // Reads through `_window`, so `composer()` has to come first.
    QList<ToastPointer> toasts() { return PToasts::of(_window.get(), *_context)->toasts(); }

    QList<FakeRequest> sent(const QString &channelId)
    {
        // Lists the attempts in the order they arrived, including those answered with an error: a
        // failed send still counts as one here.
        return service().requestsTo("POST", u"/channels/%1/messages"_s.arg(channelId));
    }

    // Waits for the send in flight to end, whether it worked or failed. It returns at once if no
    // send was started, which lets tests use it after an Enter that should do nothing.
    void waitIdle(Composer &made)
    {
        // A failing QVERIFY leaves only this helper, not the test that called it. After a timeout
        // the test is marked failed but its later lines still run.
        QVERIFY(spinUntil([&] { return !made.sending(); }));
        // Gives the event loop a short turn after the flag drops, so queued updates reach the
        // widgets before they are compared.
        QTest::qWait(20);
    }

    void paste(ComposerField *field, QMimeData *data)
    {
        // The clipboard takes ownership of `data`, so callers allocate it with `new` and must not
        // delete it.
        QGuiApplication::clipboard()->setMimeData(data);
        field->paste();
    }

private Q_SLOTS:
    void init()
    {
        // With QVERIFY in `init`, a fixture that does not start stops the test body from running
        // at all.
        QVERIFY(_fixture.start(true, true));
        _account = service().seedAccount();
        const FakeSession session = service().signIn(_account.userId);
        // The order matters: the account exists before it signs in, the session is accepted before
        // the bootstrap, and the state is ready before a context is made and a channel opened.
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        _context = stateContext(&state());
        open(general());
    }
    void cleanup()
    {
        // Torn down in the reverse order of use: the widgets go first, then the context they refer
        // to, then the fixture whose state and service both rely on.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void enterSendsAndShiftEnterBreaksTheLine()
    {
        Composer &made = composer();
        QTest::keyClicks(made.field(), u"hello"_s);
        // The modifier alone separates a line break from a send: the text gains "\n" and the
        // service has seen no request yet.
        QTest::keyClick(made.field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(made.text(), u"hello\n"_s);
        QCOMPARE(sent(general()).size(), 0);
        QTest::keyClicks(made.field(), u"there"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        // The field is checked only after the send has ended, and by then it must be empty.
        waitIdle(made);
        QCOMPARE(made.text(), QString());
        const QList<FakeRequest> requests = sent(general());
        QCOMPARE(requests.size(), 1);
        // One message carries both lines, so the break typed earlier travels inside the content
        // and does not split it.
        QCOMPARE(string(requests.first().json().toMap()[u"content"]), u"hello\nthere"_s);
        // The nonce starts with the sender's id and a dash; what follows is not fixed by the test.
        QVERIFY(string(requests.first().json().toMap()[u"nonce"]).startsWith(_account.userId + u"-"_s));
        QVERIFY(toasts().isEmpty());
    }

    // The same three spaces are typed in both rows, so the attachment is the only difference
    // between them.
    void blanksAreSentOnlyWithAnAttachment_data()
    {
        QTest::addColumn<bool>("attachment");
        QTest::newRow("alone") << false;
        QTest::newRow("with an attachment") << true;
    }

    void blanksAreSentOnlyWithAnAttachment()
    {
        QFETCH(bool, attachment);
        Composer &made = composer();
        if (attachment)
            made.addPendingAttachments(JsonList{JsonMap{{u"id"_s, u"att-1"_s}, {u"filename"_s, u"a.png"_s}}});
        // Spaces alone do not count as text when deciding whether to send, yet they are not
        // trimmed when something else justifies the message.
        QTest::keyClicks(made.field(), u"   "_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        const QList<FakeRequest> requests = sent(general());
        // Without an attachment, Enter must do nothing at all: no request, and the spaces stay in
        // the field.
        QCOMPARE(requests.size(), attachment ? 1 : 0);
        if (attachment) {
            const JsonMap body = requests.first().json().toMap();
            QCOMPARE(string(body[u"content"]), u"   "_s);
            // The pending attachment goes out by its id and leaves the composer once the message
            // is sent.
            QCOMPARE(_ids(body[u"attachment_ids"]), QList<QString>{u"att-1"_s});
            QVERIFY(made.pendingAttachments().isEmpty());
        } else {
            QCOMPARE(made.text(), u"   "_s);
        }
    }

    void pastesAreTextCutAtThePlanLimit_data()
    {
        QTest::addColumn<bool>("paid");
        QTest::addColumn<int>("limit");
        // The limit depends on a flag in the user's record: 2000 characters without it, 4000 with
        // it.
        QTest::newRow("free") << false << 2000;
        QTest::newRow("Orvane") << true << 4000;
    }

    void pastesAreTextCutAtThePlanLimit()
    {
        QFETCH(bool, paid);
        QFETCH(int, limit);
        // Works on a copy and hands it back through `setUser`, so the plan changes as one step
        // before the composer reads its limit.
        JsonMap user = state().session().user()->record().copy();
        user.insert(u"flags"_s, JsonMap{{u"orvane"_s, paid}});
        state().session().setUser(User(user));
        state().notifyListeners();
        Composer &made = composer();
        QCOMPARE(made.field()->maximumLength(), limit);
        // Two characters are already there, so the paste has to be measured against the room left.
        // In the free row 1998 of the 5000 pasted characters fit, making 2000.
        QTest::keyClicks(made.field(), u"ab"_s);
        auto *data = new QMimeData;
        // The clipboard offers HTML and plain text together, and the plain text has to win. The
        // missing "<" below shows that the markup was not inserted.
        data->setHtml(u"<b>bold</b>"_s);
        data->setText(QString(5000, u'x'));
        paste(made.field(), data);
        QCOMPARE(made.text().size(), limit);
        // The start must survive: the cut falls on the end of the pasted text, not on what was
        // typed before it.
        QVERIFY(made.text().startsWith(u"abxx"_s));
        QVERIFY(!made.text().contains(u"<"_s));
    }

    // Link targets and bold marks are dropped, because the clipboard's plain text version is what
    // enters the field.
    void pastedMarkupBecomesItsText()
    {
        Composer &made = composer();
        auto *data = new QMimeData;
        data->setHtml(u"<b>bold</b> <a href=\"https://x.test\">link</a>"_s);
        data->setText(u"bold link"_s);
        paste(made.field(), data);
        QCOMPARE(made.text(), u"bold link"_s);
    }

    void controlVPastesAndDoesNothingElse()
    {
        Composer &made = composer();
        QGuiApplication::clipboard()->setText(u"from the clipboard"_s);
        // Uses the key itself instead of the `paste` helper, so the composer's own key handling is
        // covered too.
        QTest::keyClick(made.field(), Qt::Key_V, Qt::ControlModifier);
        // Leaves time for an unwanted late effect, such as a second insertion or a toast, before
        // the checks say there was none.
        QTest::qWait(20);
        QCOMPARE(made.text(), u"from the clipboard"_s);
        QVERIFY(toasts().isEmpty());
        QCOMPARE(sent(general()).size(), 0);
    }

    // The send right gone just before Enter: nothing goes, the text and the
    // reply target stay in the composer, and a toast says why.
    void aRefusedSendKeepsTheTextAndTheReply()
    {
        Composer &made = composer();
        // Built by hand and never added to the channel: the composer needs only the message object
        // to reply to it.
        const Message target(
            JsonMap{{u"id"_s, u"777"_s},
                    {u"channel_id"_s, general()},
                    {u"content"_s, u"Who brings the map?"_s},
                    {u"author"_s, JsonMap{{u"id"_s, _account.friendId}, {u"username"_s, u"bruno"_s}}}});
        made.setReplyTo(target);
        QTest::keyClicks(made.field(), u"I will"_s);
        // Set after the typing, so the text is already in the field when the right to send goes
        // away.
        state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        QCOMPARE(sent(general()).size(), 0);
        QCOMPARE(made.text(), u"I will"_s);
        QVERIFY(made.replyTo() && made.replyTo()->id() == u"777"_s);
        // The refusal happens before any request is made, so there is no failed draft to retry;
        // the text simply remains editable.
        QVERIFY(!made.failedDraft());
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        // Toast texts are compared with the translated string for the key, so the test does not
        // depend on the wording.
        QCOMPARE(toasts().first()->message, state().t(u"noPermission"_s));
    }

    // Follows one message through a server error, a blocked second send and a retry, and checks
    // that it ends up in the conversation exactly once.
    void aFailedSendIsRetriedWithTheSameNonce()
    {
        Composer &made = composer();
        // Counted before the send, as the seeded channel may already hold messages.
        const qsizetype before = state().chat().messages(general()).size();
        // Answers the first send with an error. Nothing is queued for the retry, which therefore
        // gets the service's normal reply.
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(general()),
                          FakeReply::error(500, u"server_error"_s, u"Broken"_s));
        QTest::keyClicks(made.field(), u"once"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        QVERIFY(made.failedDraft());
        QVERIFY(made.failedBanner()->isVisible());
        QCOMPARE(made.failedText()->text(), state().t(u"messageNotSent"_s));
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        // The failed draft locks sending until it is retried, deleted, copied back for editing or
        // otherwise dealt with; typing stays possible.
        QVERIFY(!made.sendButton()->isEnabled());
        // Nothing new goes out while the failed draft waits.
        QTest::keyClicks(made.field(), u"more"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        // Still the one failed attempt: Enter with "more" in the field added no request.
        QCOMPARE(sent(general()).size(), 1);

        QVERIFY(made.retryButton()->isVisible());
        QTest::mouseClick(made.retryButton(), Qt::LeftButton);
        waitIdle(made);
        const QList<FakeRequest> requests = sent(general());
        QCOMPARE(requests.size(), 2);
        // Both attempts carry one nonce, which identifies them as the same message. A new one on
        // retry could leave two messages if the first had in fact been stored.
        QCOMPARE(requests.at(1).json().toMap()[u"nonce"], requests.at(0).json().toMap()[u"nonce"]);
        QVERIFY(!made.failedDraft());
        QVERIFY(!made.failedBanner()->isVisible());
        // Retry sends the stored draft and not the field, so what was typed in the meantime is
        // untouched.
        QCOMPARE(made.text(), u"more"_s);
        // Waits for late events, so that a duplicate of the message would have arrived before the
        // count.
        QTest::qWait(100);
        QCOMPARE(state().chat().messages(general()).size(), before + 1);
    }

    // The columns hold the service's error code, the translation key of the banner text, and
    // whether the retry and delete buttons show.
    void theFailedBannerOffersWhatTheFailureAllows_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("remove");
        // This refusal concerns the content itself, so sending it again unchanged is not offered,
        // and neither is deleting. Copy and edit remain, as in the other row.
        QTest::newRow("link") << u"link_forbidden"_s << u"messageLinkForbidden"_s << false << false;
        QTest::newRow("other") << u"slow_down"_s << u"messageNotSent"_s << true << true;
    }

    void theFailedBannerOffersWhatTheFailureAllows()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(bool, retry);
        QFETCH(bool, remove);
        Composer &made = composer();
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(general()), FakeReply::error(400, code, u"No"_s));
        QTest::keyClicks(made.field(), u"see https://x.test"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        QVERIFY(made.failedDraft());
        // The draft keeps the service's error code beside the message, under a key of its own.
        QCOMPARE(string((*made.failedDraft())[u"_error_code"]), code);
        QCOMPARE(made.failedText()->text(), state().t(text));
        QCOMPARE(made.retryButton()->isVisible(), retry);
        QCOMPARE(made.deleteButton()->isVisible(), remove);
        QVERIFY(made.copyButton()->isVisible());
        QVERIFY(made.editButton()->isVisible());
        // Edit ends the failed state: the text returns to the field, the draft is dropped and the
        // send button works again, with no request made.
        QTest::mouseClick(made.editButton(), Qt::LeftButton);
        QCOMPARE(made.text(), u"see https://x.test"_s);
        QVERIFY(!made.failedDraft());
        QVERIFY(made.sendButton()->isEnabled());
    }

    // A privacy refusal is handled apart from other failures: no failed banner and no toast, but
    // the text restored and a notice shown in place of the input row.
    void aPrivacyRefusalPutsTheTextBackBeforeWhatWasTyped()
    {
        open(_account.dmId);
        Composer &made = composer();
        // Both replies are queued before Enter: the refusal for the send, and the channel record
        // for the read that follows it.
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(_account.dmId),
                          FakeReply::error(403, u"dm_blocked"_s, u"Blocked"_s));
        // The send state read again afterwards agrees with the refusal.
        service().enqueue("GET", u"/channels/%1"_s.arg(_account.dmId),
                          FakeReply::json(JsonMap{{u"id"_s, _account.dmId},
                                                  {u"type"_s, u"dm"_s},
                                                  {u"can_send"_s, false},
                                                  {u"dm_send_code"_s, u"dm_blocked"_s}}));
        QTest::keyClicks(made.field(), u"first"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        // Proves the first message is still in flight, so "second" really is typed before the
        // refusal comes back.
        QVERIFY(made.sending());
        QTest::keyClicks(made.field(), u"second"_s);
        waitIdle(made);
        // The refused text goes first and the newer text after it, joined by a line break, so
        // neither is lost and their order is kept.
        QCOMPARE(made.text(), u"first\nsecond"_s);
        QVERIFY(!made.failedDraft());
        // The merged text is stored as the draft as well, so it would survive leaving the
        // conversation.
        QCOMPARE(state().chat().textDrafts().read(_account.userId, _account.dmId), u"first\nsecond"_s);
        QTest::qWait(50);
        QVERIFY(toasts().isEmpty());
        QVERIFY(made.privacyNotice());
        // The notice holds the unsent text itself, since the row with the field is hidden from
        // here on.
        QCOMPARE(made.privacyNotice()->unsentText(), u"first\nsecond"_s);
        QVERIFY(!made.composerRow()->isVisible());
    }

    // A library item has no typed text to give back, so after the same refusal the field, the
    // failed draft and the stored draft are all empty.
    void aRefusedLibraryItemLeavesNothing()
    {
        open(_account.dmId);
        Composer &made = composer();
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(_account.dmId),
                          FakeReply::error(403, u"dm_blocked"_s, u"Blocked"_s));
        // Handed straight to `submitDraft`, bypassing the field, with a nonce of its own.
        const JsonMap draft{
            {u"content"_s, u""_s}, {u"library_id"_s, u"lib-1"_s}, {u"type"_s, u"gif"_s}, {u"nonce"_s, u"1001-1"_s}};
        // No ApiError reaches the caller: the composer deals with the refusal itself.
        QVERIFY(!failureOf<ApiError>(made.submitDraft(draft)));
        QCOMPARE(made.text(), QString());
        QVERIFY(!made.failedDraft());
        QCOMPARE(state().chat().textDrafts().read(_account.userId, _account.dmId), QString());
    }

    void anEditorPhotoIsRefusedOutsidePublicChannels()
    {
        Composer &made = composer();
        // Calls `send` directly and expects the refusal as an error ready for display, thrown to
        // the caller rather than shown as a toast, before any request goes out.
        const std::optional<ApiErrorDisplay> refused = failureOf<ApiErrorDisplay>(made.send(u"caption"_s));
        QVERIFY(refused);
        QCOMPARE(refused->message, state().t(u"photoEditorPrivate"_s));
        QCOMPARE(sent(general()).size(), 0);
    }

    // The GIF button opens the library on its own tab, above the composer.
    void theGifButtonOpensTheLibraryOnItsTab()
    {
        Composer &made = composer();
        QTest::mouseClick(made.gifButton(), Qt::LeftButton);
        ComposerLibraryPanel *panel = nullptr;
        // The panel may appear some time after the click, so the search is repeated and the
        // pointer is set inside the condition.
        QVERIFY(spinUntil([&] { return (panel = _window->findChild<ComposerLibraryPanel *>()) != nullptr; }));
        QCOMPARE(panel->tab(), u"gifs"_s);
        // The panel is reached through the route that shows it, which is also what closes it.
        AnchoredMenuRoute *route = AnchoredMenuRoute::of(panel);
        QVERIFY(route);
        route->close();
        // Checked right after `close()`: the route reports that it is closing without waiting for
        // it to be gone.
        QVERIFY(route->closing());
        QVERIFY(toasts().isEmpty());
    }

    // Each row gives the text typed and the labels expected in order; an empty list means the
    // suggestions stay hidden.
    void suggestionsFollowTheTrailingToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("labels");
        // Six members are set but five are expected: the list stops at five, so Fabi is left out.
        QTest::newRow("lone at-sign") << u"hi @"_s << QStringList{u"Ana"_s, u"bruno"_s, u"Caio"_s, u"Dora"_s, u"Eva"_s};
        // The match may lie inside a name: "ru" finds "bruno".
        QTest::newRow("name part") << u"@ru"_s << QStringList{u"bruno"_s};
        // Text after the token ends the completion, even though "@ana" would match a member.
        QTest::newRow("token not last") << u"@ana x"_s << QStringList();
        QTest::newRow("colon fi") << u"so :fi"_s << QStringList{u"\U0001F525 fire"_s};
        // A colon with nothing after it already offers five emoji.
        QTest::newRow("lone colon") << u":"_s
                                    << QStringList{u"\u2728 sparkles"_s, u"\U0001F49B heart"_s, u"\U0001F44B wave"_s,
                                                   u"\U0001F525 fire"_s, u"\U0001F33F leaf"_s};
        QTest::newRow("plain") << u"hello"_s << QStringList();
    }

    void suggestionsFollowTheTrailingToken()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, labels);
        JsonList members;
        const QStringList names{u"Ana"_s, u"bruno"_s, u"Caio"_s, u"Dora"_s, u"Eva"_s, u"Fabi"_s};
        for (qsizetype index = 0; index < names.size(); ++index) {
            JsonMap user{{u"id"_s, QString::number(500 + index)}, {u"username"_s, names.at(index)}};
            // The first member alone has a display name; the others are labelled by their
            // username.
            if (index == 0)
                user.insert(u"display_name"_s, u"Ana"_s);
            members.append(JsonMap{{u"user"_s, user}});
        }
        // Placed in the state before the composer is made, so the members are known when the first
        // character is typed.
        state().guilds().setMembers(members);
        Composer &made = composer();
        QTest::keyClicks(made.field(), text);
        QStringList shown;
        for (const ComposerSuggestion &suggestion : made.suggestions())
            shown.append(suggestion.label);
        QCOMPARE(shown, labels);
        QCOMPARE(made.suggestionList()->isVisible(), !labels.isEmpty());
    }

    void aChannelSuggestionReplacesTheToken()
    {
        // Only "general" can match "#gen". The category also begins with "gen" but is not a
        // channel to mention, and "random" does not contain it. "general" has no type, so a
        // missing type must not exclude a channel.
        const JsonList channels{JsonMap{{u"id"_s, u"c0"_s}, {u"type"_s, u"category"_s}, {u"name"_s, u"gen talk"_s}},
                                JsonMap{{u"id"_s, u"c1"_s}, {u"name"_s, u"general"_s}},
                                JsonMap{{u"id"_s, u"c2"_s}, {u"type"_s, u"text"_s}, {u"name"_s, u"random"_s}}};
        Composer &made = composer();
        // Its owner: the field stays open to typing in any channel of it.
        const QString owner = state().session().user()->id();
        state().navigation().setGuild(
            Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"owner_id"_s, owner}, {u"channels"_s, channels}}));
        QTest::keyClicks(made.field(), u"see #gen"_s);
        const QList<ComposerSuggestion> offered = made.suggestions();
        QCOMPARE(offered.size(), 1);
        // Passes the suggestion's value, not its label, as that is what identifies the chosen
        // channel.
        made.useSuggestion(offered.first().value);
        // Just the "#gen" part is replaced. "see " stays, and a space follows the mention so
        // typing can go on; the cursor lands after it, at position 10.
        QCOMPARE(made.text(), u"see <#c1> "_s);
        QCOMPARE(made.field()->textCursor().position(), made.text().size());
    }

    void theReplyBarNamesTheAuthorAndCancels()
    {
        Composer &made = composer();
        // The name contains markup on purpose. The bar must show it as typed, which is why the
        // label's text format is checked along with its text.
        made.setReplyTo(Message(
            JsonMap{{u"id"_s, u"m1"_s}, {u"author"_s, JsonMap{{u"id"_s, u"9"_s}, {u"username"_s, u"<b>zed</b>"_s}}}}));
        QVERIFY(made.replyBar()->isVisible());
        QCOMPARE(made.replyText()->text(), state().t(u"replyingTo"_s) + u" <b>zed</b>"_s);
        QCOMPARE(made.replyText()->textFormat(), Qt::PlainText);
        QTest::keyClicks(made.field(), u"yes"_s);
        QTest::keyClick(made.field(), Qt::Key_Return);
        waitIdle(made);
        QCOMPARE(string(sent(general()).first().json().toMap()[u"reply_to"]), u"m1"_s);
        // A sent message uses up the reply target and hides the bar, unlike a refused send, which
        // keeps it.
        QVERIFY(!made.replyTo());
        QVERIFY(!made.replyBar()->isVisible());
    }

    // The composer shows its buttons by placement and window width together; 600 is the phone case
    // and 1000 the desktop one.
    void theButtonsFollowThePlacement_data()
    {
        QTest::addColumn<bool>("voicePanel");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("library");
        QTest::addColumn<bool>("gift");
        QTest::newRow("wide") << false << false << 1000 << true << false;
        // The narrow flag hides the GIF and sticker buttons even in a wide window, and does not
        // bring the gift button in.
        QTest::newRow("narrow") << false << true << 1000 << false << false;
        QTest::newRow("voice panel") << true << false << 1000 << false << false;
        QTest::newRow("phone") << false << false << 600 << false << true;
        // The voice panel takes away the gift button that the phone width would otherwise show.
        QTest::newRow("phone voice panel") << true << false << 600 << false << false;
    }

    void theButtonsFollowThePlacement()
    {
        QFETCH(bool, voicePanel);
        QFETCH(bool, narrow);
        QFETCH(int, width);
        QFETCH(bool, library);
        QFETCH(bool, gift);
        Composer &made = composer(ComposerPlacement{voicePanel, narrow}, width);
        // Visibility depends on the width, so the window must be on screen and laid out before the
        // buttons are read.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(made.gifButton()->isVisible(), library);
        QCOMPARE(made.stickersButton()->isVisible(), library);
        QCOMPARE(made.giftButton()->isVisible(), gift);
        // Expected in each row: the general library button stays when the separate GIF and sticker
        // buttons go.
        QVERIFY(made.libraryButton()->isVisible());
    }

    void theTypingLineHintsUntilSomeoneTypes()
    {
        Composer &made = composer();
        // With nobody typing the line is not empty but shows a hint.
        QCOMPARE(made.typingLine()->shown(), ChatTypingIndicator::Shown::hint);
        QCOMPARE(made.typingLine()->hint()->text(), state().t(u"composerHint"_s));
    }

    void hintsFitTheirRoom_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        QTest::newRow("the main column") << 1000 << false;
        QTest::newRow("a narrow panel") << 300 << true;
    }
    void hintsFitTheirRoom()
    {
        // The empty field is one line high, so its hint is cut short rather
        // than wrapped; the typing line's hint wraps onto the lines it needs.
        QFETCH(int, width);
        QFETCH(bool, cut);
        Composer &made = composer(ComposerPlacement{true, false});
        // Narrows the composer inside the 1000-wide window, so the room for the hint shrinks while
        // the window stays the same.
        made.setFixedWidth(width);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Runs the pending resize and layout events, after which the hint has been fitted to the
        // final width.
        QCoreApplication::processEvents();
        ComposerField *field = made.field();
        // `hint()` gives the full text and `placeholderText()` the fitted one, so a cut is seen as
        // an ellipsis in the second only.
        QCOMPARE(field->hint(), state().t(u"composer"_s));
        const QString shown = field->placeholderText();
        QCOMPARE(shown.endsWith(u'…'), cut);
        QVERIFY(field->fontMetrics().horizontalAdvance(shown) <= field->viewport()->width());
        QLabel *hint = made.typingLine()->hint();
        QVERIFY(hint);
        // `heightForWidth` is the height the wrapped text needs at its present width; a smaller
        // label would clip its last line.
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
    }

    // On the phone the hint names where the message goes: a channel after
    // its "#", a conversation by its people's names alone.
    void aPhoneHintNamesAConversationWithoutAHash_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::newRow("server channel") << u"text"_s << u"channelComposer"_s;
        QTest::newRow("group") << u"group_dm"_s << u"conversationComposer"_s;
    }
    void aPhoneHintNamesAConversationWithoutAHash()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        // The changed record is not set back, so this relies on it sharing its data with the open
        // channel. It must happen before the composer is made, which then reads the new type and
        // name.
        JsonMap record = state().navigation().channel()->record();
        record.insert(u"type"_s, type);
        record.insert(u"name"_s, u"Bruno, Davi"_s);
        Composer &made = composer({}, 600);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCoreApplication::processEvents();
        // The translated text has a "{channel}" placeholder that is filled with the name, here the
        // names of two people.
        QCOMPARE(made.field()->hint(), state().t(key).replace(u"{channel}"_s, u"Bruno, Davi"_s));
        QCOMPARE(made.field()->hint().contains(u'#'), type == u"text");
    }

    // On the phone the hint names the channel and may take a second line:
    // the empty field grows to hold it, and only what passes the second
    // line is cut.
    void aPhoneHintTakesUpToTwoLines_data()
    {
        // Columns: the channel name, the lines its hint should take in a 600-wide window, and
        // whether the end is cut off.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a short name") << u"general"_s << 1 << false;
        QTest::newRow("a long name") << u"plans for the spring release and the summer fair"_s << 2 << false;
        QTest::newRow("a longer name")
            << u"plans for the spring release, the summer festival of games and every fair after it until the winter"_s
            << 2 << true;
    }
    void aPhoneHintTakesUpToTwoLines()
    {
        QFETCH(QString, name);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        JsonMap record = state().navigation().channel()->record();
        record.insert(u"name"_s, name);
        Composer &made = composer({}, 600);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCoreApplication::processEvents();
        ComposerField *field = made.field();
        QCOMPARE(field->hint(), state().t(u"channelComposer"_s).replace(u"{channel}"_s, name));
        const QString shown = field->placeholderText();
        QCOMPARE(shown.endsWith(u'…'), cut);
        const QFontMetrics metrics = field->fontMetrics();
        // Measures the shown text wrapped at the field's width. The height of 1000 is only spare
        // room, so the result is the height the text really takes.
        const QRect drawn =
            metrics.boundingRect(QRect(0, 0, field->viewport()->width(), 1000), Qt::AlignTop | Qt::TextWordWrap, shown);
        // Rounded because the drawn height need not be an exact multiple of the line spacing.
        QCOMPARE(qRound(qreal(drawn.height()) / metrics.lineSpacing()), lines);
        QVERIFY(field->viewport()->height() >= lines * metrics.lineSpacing());
        // Typing gives the field back its one line.
        const int empty = field->height();
        QTest::keyClicks(field, u"hi"_s);
        // For a two-line hint the field must shrink by one line spacing, and for a one-line hint
        // by nothing. It is polled, as the new height may come after the keys.
        QVERIFY(spinUntil([&] { return empty - field->height() == (lines - 1) * metrics.lineSpacing(); }));
    }

    void aDraftComesBackWithTheCursorAtItsEnd()
    {
        // Saved before the composer exists, as if left from an earlier visit, and under the
        // drafts' current generation.
        state().chat().textDrafts().save(_account.userId, general(), u"kept"_s,
                                         state().chat().textDrafts().generation());
        Composer &made = composer();
        QCOMPARE(made.text(), u"kept"_s);
        // Position 4 is the end of "kept", so the text typed next continues the draft.
        QCOMPARE(made.field()->textCursor().position(), 4);
        QTest::keyClicks(made.field(), u" more"_s);
        // Read straight after the keys with no wait, so the draft is stored as the text changes.
        // Clearing the field removes it the same way.
        QCOMPARE(state().chat().textDrafts().read(_account.userId, general()), u"kept more"_s);
        made.field()->clear();
        QCOMPARE(state().chat().textDrafts().read(_account.userId, general()), QString());
    }

    void anotherAccountStoresNoDraft()
    {
        Composer &made = composer();
        JsonMap other = state().session().user()->record().copy();
        other.insert(u"id"_s, u"2002"_s);
        // The user changes while the composer is already open, so it still belongs to the first
        // account.
        state().session().setUser(User(other));
        QTest::keyClicks(made.field(), u"secret"_s);
        // Text typed now must reach neither account's drafts: not the old one, which did not write
        // it, nor the new one, for which this composer was not made.
        QCOMPARE(state().chat().textDrafts().read(_account.userId, general()), QString());
        QCOMPARE(state().chat().textDrafts().read(u"2002"_s, general()), QString());
    }

    // The typing line keeps its height, so the field is where it was when
    // someone starts typing and a click lands on it. The first `styles`
    // people type in a typing style.
    void theComposerStaysPutWhileSomeoneTypes_data()
    {
        // `people` is how many typers are announced and `styles` how many of them, from the front
        // of the list, use a style.
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("styles");
        QTest::newRow("one person") << 1 << 0;
        QTest::newRow("two people in one line") << 2 << 0;
        QTest::newRow("one person with a typing style") << 1 << 1;
        QTest::newRow("a styled and a plain typer") << 2 << 1;
    }
    void theComposerStaysPutWhileSomeoneTypes()
    {
        QFETCH(int, people);
        QFETCH(int, styles);
        const bool styled = styles > 0;
        // Switched on before the composer is made; the unstyled rows leave it off.
        if (styled)
            state().typing().setTypingStylesEnabled(true);
        Composer &made = composer();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTest::qWait(20);
        // Taken once the window is exposed and settled, or the first layout would count as a move.
        const QRect placed = made.geometry();
        const QPoint field = made.field()->mapTo(_window.get(), QPoint());
        const QStringList typers{_account.friendId, _account.memberId, _account.requesterId};
        // With 2 people and 1 style, the friend types in a style and the member plainly; the third
        // id stays unused.
        for (const QString &typer : typers.mid(0, people)) {
            JsonMap typing{{u"channel_id"_s, general()}, {u"user_id"_s, typer}, {u"display_name"_s, typer}};
            if (typers.indexOf(typer) < styles)
                typing.insert(
                    u"estilo_id"_s,
                    setFakeTypingStyle(service(), typer,
                                       JsonMap{{u"frase"_s, u"sanding the frame"_s},
                                               {u"itens"_s, JsonList{JsonMap{{u"id"_s, u"estrela"_s},
                                                                             {u"edicao"_s, u"2026.01.15.1"_s}}}}}));
            // Sent as a live event to the signed-in user, so the line is updated by the same path
            // as in use.
            service().publish(u"TYPING_START"_s, typing, {_account.userId});
        }
        ChatTypingIndicator *line = made.typingLine();
        const auto shown = styled ? ChatTypingIndicator::Shown::styled : ChatTypingIndicator::Shown::plain;
        QVERIFY(spinUntil([&] {
            // The fixture's clock moves only when advanced, so each poll pushes it on by 20 ms to
            // let timed steps in the line run.
            _fixture.clock->advance(Milliseconds(20));
            // Everyone shown: a line each, or the others counted.
            return line->shown() == shown &&
                   (!styled || (!line->indicator()->lines().isEmpty() &&
                                (line->indicator()->lines().size() == people || line->indicator()->overflowLine())));
        }));
        // Report controls belong to the styled line and may come after it; waiting for them
        // includes their effect on the layout.
        if (styled)
            QVERIFY(spinUntil([&] { return !line->indicator()->reportControls().isEmpty(); }));
        QTest::qWait(20);
        QCOMPARE(made.geometry(), placed);
        // The composer's own place is not enough: the field could still shift inside it, so its
        // position in the window is compared as well.
        QCOMPARE(made.field()->mapTo(_window.get(), QPoint()), field);
    }

    // A channel that would not open says why above the composer; an adult
    // kept out for want of a verified age is offered the verification.
    void aChannelThatCannotOpenSaysWhy_data()
    {
        // The same restricted channel is refused in both rows; the age group alone decides the
        // message and whether verification is offered.
        QTest::addColumn<QString>("ageGroup");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<bool>("verify");
        QTest::newRow("an adult not verified yet") << u"adult"_s << u"ageVerificationRequired"_s << true;
        QTest::newRow("a teen") << u"teen"_s << u"noPermission"_s << false;
    }
    void aChannelThatCannotOpenSaysWhy()
    {
        QFETCH(QString, ageGroup);
        QFETCH(QString, errorKey);
        QFETCH(bool, verify);
        Composer &made = composer();
        QVERIFY(!made.errorLine()->isVisible());
        QVERIFY(!made.ageVerifyButton()->isVisible());
        JsonMap user = state().session().user()->record().copy();
        user.insert(u"age_group"_s, ageGroup);
        // Done after the composer is built, so it must follow the user and the channel as they
        // change.
        state().session().setUser(User(user));
        JsonMap restricted = service().records().addChannel(_account.guildIds.first(), u"after-dark"_s);
        restricted.insert(u"age_restricted"_s, true);
        // Passes the channel as the service would describe it to this user. `open()` is not used,
        // since it looks up channels the user can read.
        await(state().chat().selectChannel(Channel(service().records().channelFor(_account.userId, restricted))));
        QCoreApplication::processEvents();
        QVERIFY(made.errorLine()->isVisible());
        QCOMPARE(made.errorLine()->text(), state().t(errorKey));
        // Plain text keeps a message from being interpreted as markup.
        QCOMPARE(made.errorLine()->textFormat(), Qt::PlainText);
        QCOMPARE(made.ageVerifyButton()->isVisible(), verify);
        // The teen row ends here, because there is no button to click.
        if (!verify)
            return;
        QTest::mouseClick(made.ageVerifyButton(), Qt::LeftButton, {}, made.ageVerifyButton()->rect().center());
        // The click leads to the settings page with the verification section already chosen.
        QCOMPARE(state().navigation().page(), u"settings"_s);
        QCOMPARE(state().navigation().settingsSection(), u"age_verification"_s);
        // A channel that opens takes the line away.
        open(general());
        QVERIFY(!made.errorLine()->isVisible());
        QVERIFY(!made.ageVerifyButton()->isVisible());
    }
};

// Supplies the program's `main` for this test class. The moc file is included below it because a
// class with Q_OBJECT is declared in this .cpp file.
PLIMOR_UI_TEST_MAIN(ComposerTest)
#include "tst_composer.moc"
