// The form that composes a poll: the body it builds in each mode, what it
// lets the user publish, and what it keeps when the service says no.
#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/polls/poll_editor.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps every body handed to it; fails the first `failures` of them.
struct SubmitLog {
    QList<JsonMap> bodies;
    int failures = 0;
};

// The log and the body are taken by value, so the coroutine holds its own copies and does not
// depend on the caller's variables.
QCoro::Task<> logSubmit(std::shared_ptr<SubmitLog> log, JsonMap body)
{
    // The body is logged before the check, so a refused one is kept as well and the count includes
    // the current call. With failures at 1 the first body throws and the second passes.
    log->bodies.append(body);
    if (log->bodies.size() <= log->failures)
        throw std::runtime_error("refused");
    // This makes the function a coroutine, so the throw above ends up in the returned task and
    // surfaces where that task is awaited.
    co_return;
}

// The lambda shares ownership of the log, so the editor can hold on to it freely. It only forwards
// to logSubmit and is no coroutine itself, so nothing reaches back into its capture after it
// returns.
PollSubmit submitTo(const std::shared_ptr<SubmitLog> &log)
{
    return [log](JsonMap body) { return logSubmit(log, std::move(body)); };
}

// As typing does: the text changes and the field hears of an edit.
void type(PField *field, const QString &text)
{
    auto *line = qobject_cast<QLineEdit *>(field->editor());
    // A failed QVERIFY leaves only this helper; the calling test goes on to its own checks.
    QVERIFY(line);
    line->setText(text);
    // QLineEdit::setText does not emit textEdited, which is reserved for edits by the user, so the
    // signal is sent by hand.
    Q_EMIT line->textEdited(text);
}

// Sends the expected JSON through the same decoder and encoder as the real bodies, so differences
// in spacing or escaping do not fail a comparison.
QString canonical(const QByteArray &json)
{
    return QString::fromUtf8(encodeJson(decodeJson(json)));
}

} // namespace

// Tests of the form alone hand it a SubmitLog in place of the service and look at the bodies.
// Tests of the whole path call openChannel, then openEditor, and read the requests the fake
// service received.
class PollEditorTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // The first and second channel of the account's first guild. Both need the account that
    // openChannel seeds.
    QString general() const { return _account.channelIds.value(_account.guildIds.first()).at(0); }
    QString other() const { return _account.channelIds.value(_account.guildIds.first()).at(1); }

    // Signs in and opens the first channel, with its attention data loaded
    // when asked.
    void openChannel(bool attention)
    {
        QVERIFY(_fixture.start());
        // The context is built from the started state, and the form's tests read their expected
        // texts from that same state.
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.first()));
        await(state().chat().selectChannel(channel(general())));
        if (attention)
            await(state().chatAttention().loadChatAttention(general()));
        // Confirms the starting point: attention counts as available only once its data is loaded,
        // and the form's fields depend on that.
        QCOMPARE(state().chatAttention().chatAttentionAvailable(), attention);
    }

    Channel channel(const QString &id)
    {
        return Channel(service().records().channelFor(_account.userId, service().records().channel(id)));
    }

    // Counts attempts, not successes: a request answered with an error is listed too. Only posts
    // to the first channel are included.
    QList<JsonMap> sentPolls()
    {
        QList<JsonMap> sent;
        for (const FakeRequest &request : service().requestsTo("POST", u"/channels/%1/polls"_s.arg(general())))
            sent << request.json().toMap();
        return sent;
    }

    // The chat editor as the composer opens it, in a desktop window.
    struct Opened {
        // Members are destroyed in reverse order, so the window, declared first, outlives the task
        // that shows the form in it.
        std::unique_ptr<QWidget> window;
        // Stays unfinished while the form is open and completes when the form closes after a
        // success.
        QCoro::Task<> shown;
        // Not owned here: the editor lives in the window's widget tree and can vanish when its
        // panel closes. Tests therefore watch it through a QPointer.
        PollEditor *editor = nullptr;
    };
    Opened openEditor()
    {
        Opened opened;
        opened.window = std::make_unique<QWidget>();
        opened.window->resize(1000, 800);
        // The button is the widget the form is opened from, so it needs a place in the window.
        auto *button = new QPushButton(opened.window.get());
        button->setGeometry(100, 700, 80, 30);
        opened.window->show();
        // A QCoro task starts running at the call and goes on until it first has to wait, so the
        // editor can be looked up right afterwards. The task is kept so that a test can tell
        // whether the form is still open.
        opened.shown = showMessagePollEditor(button, _context.get());
        opened.editor = opened.window->findChild<PollEditor *>();
        return opened;
    }

    // The least that can be published: a question and the two options the form starts with.
    static void fill(PollEditor &editor)
    {
        type(editor.questionField(), u"Lunch?"_s);
        type(editor.optionFields().at(0), u"Soup"_s);
        type(editor.optionFields().at(1), u"Salad"_s);
    }

private Q_SLOTS:
    void cleanup()
    {
        _context.reset();
        if (_fixture.state)
            _fixture.stop();
    }

    void theBodyFollowsTheMode_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("decision");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QByteArray>("body");
        // A chat option is an object, with an emoji only where one was entered. The live rows
        // below expect plain strings instead.
        const QByteArray chatOptions = R"("options":[{"text":"Soup","emoji":"🍲"},{"text":"Salad"},{"text":"Pie"}])";
        // The decision is asked for, but without attention the body carries none of is_decision,
        // anonymous and nonce. A duration of 0 in these rows means the form's own default is left
        // alone, here 24 hours.
        QTest::newRow("chat without attention drops the decision")
            << false << true << false << 0
            << R"({"question":"Lunch?",)" + chatOptions + R"(,"duration_hours":24,"allow_multiple":false})";
        // The nonce is "poll-" and the clock's time in microseconds: 1700000000000 ms become
        // 1700000000000000.
        QTest::newRow("chat decision with attention")
            << false << true << true << 0
            << R"({"question":"Lunch?",)" + chatOptions +
                   R"(,"duration_hours":24,"allow_multiple":false,"is_decision":true,"anonymous":true,"nonce":"poll-1700000000000000"})";
        // A week is 7 times 24, or 168 hours. With attention is_decision is sent even when it is
        // false.
        QTest::newRow("chat poll with attention, a week")
            << false << false << true << 168
            << R"({"question":"Lunch?",)" + chatOptions +
                   R"(,"duration_hours":168,"allow_multiple":false,"is_decision":false,"anonymous":true,"nonce":"poll-1700000000000000"})";
        // A live poll counts its duration in seconds, 60 by default, and attention adds nothing to
        // its body.
        QTest::newRow("live") << true << false << true << 0
                              << QByteArray(
                                     R"({"question":"Lunch?","options":["Soup","Salad","Pie"],"duration_seconds":60})");
        QTest::newRow("live, ten minutes")
            << true << false << false << 600
            << QByteArray(R"({"question":"Lunch?","options":["Soup","Salad","Pie"],"duration_seconds":600})");
    }
    void theBodyFollowsTheMode()
    {
        QFETCH(bool, live);
        QFETCH(bool, decision);
        QFETCH(bool, attention);
        QFETCH(int, duration);
        QFETCH(QByteArray, body);
        // A fixed time makes the nonce predictable. The clock is installed before the editor
        // exists, so the result does not depend on when the form reads it.
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
        ScopedClock installed(clock);
        PlimorContext context;
        const auto log = std::make_shared<SubmitLog>();
        PollEditor editor(context, submitTo(log), live, decision, attention);
        QVERIFY(!editor.canPublish());
        // The blanks around the texts, and the tab after "Pie" further down, must be gone from the
        // body.
        type(editor.questionField(), u"  Lunch?  "_s);
        type(editor.optionFields().at(0), u" Soup "_s);
        type(editor.optionFields().at(1), u"Salad"_s);
        editor.addOption();
        type(editor.optionFields().at(2), u"Pie\t"_s);
        if (!live) {
            // Emoji are trimmed; one opened and left blank sends none.
            editor.openEmoji(0);
            type(editor.emojiField(0), u" 🍲 "_s);
            editor.openEmoji(1);
            type(editor.emojiField(1), u"   "_s);
        } else {
            QVERIFY(!editor.findChild<QWidget *>(u"poll-emoji-open"_s));
            QVERIFY(!editor.findChild<QWidget *>(u"poll-multiple"_s));
        }
        // The choice about anonymity appears only where the body can carry it: in a chat poll with
        // attention.
        QCOMPARE(editor.findChild<QWidget *>(u"poll-anonymous"_s) != nullptr, attention && !live);
        if (duration)
            editor.setDuration(duration);
        QVERIFY(editor.canPublish());
        QTest::mouseClick(editor.findChild<PButton *>(u"poll-publish"_s), Qt::LeftButton);
        // The submit function is a coroutine, so the test waits for the body to arrive instead of
        // expecting it right after the click.
        QVERIFY(spinUntil([&] { return !log->bodies.isEmpty(); }));
        QCOMPARE(QString::fromUtf8(encodeJson(log->bodies.first())), canonical(body));
        // Success leaves the form busy: it is closing.
        QVERIFY(editor.busy());
    }

    void publishingWaitsForEveryText_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all filled") << u"Lunch?"_s << QStringList{u"Soup"_s, u"Salad"_s} << true;
        QTest::newRow("blank question") << u"   "_s << QStringList{u"Soup"_s, u"Salad"_s} << false;
        QTest::newRow("option of spaces") << u"Lunch?"_s << QStringList{u"Soup"_s, u"  "_s} << false;
        // An option row that was added has to be filled in, even though two filled options would
        // be enough without it.
        QTest::newRow("empty third option") << u"Lunch?"_s << QStringList{u"Soup"_s, u"Salad"_s, QString()} << false;
    }
    void publishingWaitsForEveryText()
    {
        QFETCH(QString, question);
        QFETCH(QStringList, options);
        QFETCH(bool, enabled);
        PlimorContext context;
        const auto log = std::make_shared<SubmitLog>();
        PollEditor editor(context, submitTo(log), false, false, false);
        type(editor.questionField(), question);
        // The form starts with two option rows, so only the case with three texts adds one.
        while (editor.optionFields().size() < options.size())
            editor.addOption();
        for (int i = 0; i < options.size(); ++i)
            type(editor.optionFields().at(i), options.at(i));
        auto *publish = editor.findChild<PButton *>(u"poll-publish"_s);
        QCOMPARE(publish->isEnabled(), enabled);
        // submit() is called past the button, so the form itself must refuse an incomplete poll
        // and not rely on the button being disabled.
        editor.submit(24);
        // Gives a wrongly accepted body the chance to arrive before the bodies are counted.
        QCoreApplication::processEvents();
        QCOMPARE(log->bodies.size(), enabled ? 1 : 0);
    }

    void theOptionsGrowToTheModesLimit_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("limit");
        QTest::newRow("chat") << false << 10;
        QTest::newRow("live") << true << 5;
    }
    void theOptionsGrowToTheModesLimit()
    {
        QFETCH(bool, live);
        QFETCH(int, limit);
        PlimorContext context;
        PollEditor editor(context, submitTo(std::make_shared<SubmitLog>()), live, false, false);
        editor.show();
        // Counts the remove buttons that would show with the editor. They share one object name,
        // one button for each row.
        const auto removeButtons = [&] {
            int shown = 0;
            for (QWidget *button : editor.findChildren<QWidget *>(u"poll-option-remove"_s))
                shown += button->isVisibleTo(&editor) ? 1 : 0;
            return shown;
        };
        auto *add = editor.findChild<QWidget *>(u"poll-add-option"_s);
        // Two options are the least a poll can have, so nothing can be removed yet. With a third
        // row every row, the first two included, gets its button.
        QCOMPARE(removeButtons(), 0);
        editor.addOption();
        QCoreApplication::processEvents();
        QCOMPARE(removeButtons(), 3);
        // The add button hides at the limit, which ends the loop: from three rows that takes seven
        // clicks in chat and two in a live poll.
        while (add->isVisibleTo(&editor)) {
            QTest::mouseClick(add, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        QCOMPARE(editor.optionFields().size(), limit);
        // A direct call past the hidden button must not go over the limit either.
        editor.addOption();
        QCOMPARE(editor.optionFields().size(), limit);
    }

    void removingARowKeepsTheOthers()
    {
        // Only the caption of the option rows gets a number to fill in; other keys come back as
        // they are.
        PlimorContext context(nullptr,
                              [](const QString &key) { return key == u"pollOptionNumber" ? u"Option {n}"_s : key; });
        PollEditor editor(context, submitTo(std::make_shared<SubmitLog>()), false, false, false);
        editor.addOption();
        const QStringList texts{u"Soup"_s, u"Salad"_s, u"Pie"_s};
        for (int i = 0; i < 3; ++i)
            type(editor.optionFields().at(i), texts.at(i));
        editor.openEmoji(2);
        type(editor.emojiField(2), u"🥧"_s);
        // The pointer is kept to prove that the row itself moves up. A row rebuilt with the same
        // text would lose the cursor and fail the comparison below.
        PField *pie = editor.optionFields().at(2);
        // Taking out the middle row moves Pie from index 2 to 1, so its caption turns from "Option
        // 3" into "Option 2".
        editor.removeOption(1);
        QCOMPARE(editor.optionFields().size(), 2);
        QCOMPARE(editor.optionFields().at(0)->text(), u"Soup"_s);
        // The same field, with its emoji, renumbered.
        QCOMPARE(editor.optionFields().at(1), pie);
        QCOMPARE(pie->label(), u"Option 2"_s);
        QCOMPARE(editor.emojiField(1)->text(), u"🥧"_s);
        // The first row's emoji was never opened, so there is no field for it; Pie's emoji must
        // not slip onto another row.
        QVERIFY(!editor.emojiField(0));
        // With two rows left, removing is refused and both stay.
        editor.removeOption(0);
        QCOMPARE(editor.optionFields().size(), 2);
        // A new language words the numbered captions afresh.
        context.setTranslator([](const QString &key) { return key == u"pollOptionNumber" ? u"Opção {n}"_s : key; });
        QCOMPARE(pie->label(), u"Opção 2"_s);
    }

    void aServiceWithoutPollsKeepsTheForm_data()
    {
        QTest::addColumn<int>("status");
        // The three statuses are handled alike, as a service that has no polls, unlike the plain
        // error 500 in the next test.
        QTest::newRow("404") << 404;
        QTest::newRow("405") << 405;
        QTest::newRow("501") << 501;
    }
    void aServiceWithoutPollsKeepsTheForm()
    {
        QFETCH(int, status);
        openChannel(true);
        service().seed("POST", u"/channels/%1/polls"_s.arg(general()),
                       FakeReply::error(status, u"nope"_s, u"No polls"_s));
        Opened opened = openEditor();
        QVERIFY(opened.editor);
        QPointer<PollEditor> editor(opened.editor);
        fill(*editor);
        editor->submit(editor->shownDuration());
        // A failure releases the form again, while a success leaves it busy, so this wait ends
        // only after a refusal.
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        // Nothing was posted: the form says so and keeps what was typed.
        QCOMPARE(editor->errorText(), state().t(u"pollsUnavailable"_s));
        QCOMPARE(editor->findChild<QLabel *>(u"poll-error"_s)->text(), editor->errorText());
        QCOMPARE(editor->questionField()->text(), u"Lunch?"_s);
        QCOMPARE(editor->optionFields().at(1)->text(), u"Salad"_s);
        // The state remembers the answer beyond this one form.
        QVERIFY(state().communityLive().pollsSwitchedOff());
        // The task has not finished, so the form is still open, and the single request below shows
        // that nothing was sent again by itself.
        QVERIFY(!opened.shown.isReady());
        QCOMPARE(sentPolls().size(), 1);
    }

    void aRetrySendsTheSameNonce()
    {
        openChannel(true);
        // The queued error answers one request only. The second attempt gets the service's normal
        // reply and succeeds.
        service().enqueue("POST", u"/channels/%1/polls"_s.arg(general()),
                          FakeReply::error(500, u"boom"_s, u"Try later"_s));
        Opened opened = openEditor();
        QPointer<PollEditor> editor(opened.editor);
        QVERIFY(editor);
        fill(*editor);
        editor->submit(editor->shownDuration());
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        QCOMPARE(editor->errorText(), state().t(u"error"_s));
        QCOMPARE(editor->questionField()->text(), u"Lunch?"_s);
        editor->submit(editor->shownDuration());
        // Awaiting the task also waits for the form to close, so the checks below see the finished
        // result.
        await(std::move(opened.shown));
        const QList<JsonMap> sent = sentPolls();
        QCOMPARE(sent.size(), 2);
        QVERIFY(string(sent.at(0)[u"nonce"]).startsWith(u"poll-"_s));
        // Both attempts come from the same form and so carry the same nonce, which marks them as
        // one poll even if the first had been stored.
        QCOMPARE(string(sent.at(1)[u"nonce"]), string(sent.at(0)[u"nonce"]));
        // The panel closed on success and the poll stands in the channel.
        QVERIFY(!editor);
        bool found = false;
        for (const Message &message : state().chat().messages(general()))
            found = found || (message.poll() && message.poll()->question == u"Lunch?");
        QVERIFY(found);
    }

    void aChannelChangedMeanwhileSendsNothing()
    {
        openChannel(false);
        Opened opened = openEditor();
        QPointer<PollEditor> editor(opened.editor);
        QVERIFY(editor);
        fill(*editor);
        // The channel changes while the form is still open for the first one, so its poll no
        // longer has the channel it was written for.
        await(state().chat().selectChannel(channel(other())));
        editor->submit(editor->shownDuration());
        QVERIFY(spinUntil([&] { return !editor->busy(); }));
        QCOMPARE(editor->errorText(), state().t(u"error"_s));
        // Neither channel receives the poll: it is not moved to the newly opened one and not sent
        // to the old one behind the user's back.
        QCOMPARE(service().requestsTo("POST", u"/channels/%1/polls"_s.arg(other())).size(), 0);
        QCOMPARE(sentPolls().size(), 0);
        // The form stays open with its error, so the typed poll is not thrown away.
        QVERIFY(!opened.shown.isReady());
    }
};

PLIMOR_UI_TEST_MAIN(PollEditorTest)
#include "tst_poll_editor.moc"
