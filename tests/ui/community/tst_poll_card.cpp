// The poll under a poll message: results against the voters, the time left
// on the clock, votes that wait for the service, and a card that follows
// only its own poll.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/polls/poll_card.h"
#include "ui/chat/polls/poll_voters.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/people/community_panel.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Texts that show their values, so the checks read what the card filled in.
QString pollCardText(const QString &key)
{
    // Built once, on the first call. The placeholders in braces are filled by the card, so a check
    // such as "2 votes / 1 min" covers the chosen text, the numbers and the way the parts are
    // joined.
    static const QHash<QString, QString> texts{
        {u"communityMinutes"_s, u"{n} min"_s},
        {u"communityOneHour"_s, u"1 h"_s},
        {u"communityHours"_s, u"{n} h"_s},
        {u"pollOneVote"_s, u"1 vote"_s},
        {u"pollVoteCount"_s, u"{n} votes"_s},
        {u"pollVoteSummary"_s, u"{votes} / {time}"_s},
        {u"pollOptionResult"_s, u"{percent}% {n}"_s},
    };
    // A key without an entry comes back as itself. That is why checks can compare a label with a
    // bare key such as "pollClosed" or "chatDecision".
    return texts.value(key, key);
}

// Wraps the poll fields a test cares about in a whole message record. Question and options are
// filled in when the caller left them out; other fields stay absent, so a test without
// total_voters or anonymous also sees how the card reads their absence.
JsonMap pollMessage(JsonMap poll, const QString &channelId = u"c1"_s)
{
    JsonMap options;
    JsonList list;
    // One vote on each of two options. Against a total_voters of 4 that makes two shares of 0.25,
    // the starting point of the bar animation test.
    list.append(JsonMap{{u"idx"_s, qint64(0)}, {u"text"_s, u"Soup"_s}, {u"votes"_s, qint64(1)}});
    list.append(JsonMap{{u"idx"_s, qint64(1)}, {u"text"_s, u"Salad"_s}, {u"votes"_s, qint64(1)}});
    if (!poll.contains(u"options"_s))
        poll.insert(u"options"_s, list);
    if (!poll.contains(u"question"_s))
        poll.insert(u"question"_s, u"Lunch?"_s);
    // The poll is reachable again through record["poll"].asMap(). The animation test changes the
    // counts that way, so it needs this nested map to be the one the card's message reads.
    return JsonMap{{u"id"_s, u"m1"_s}, {u"channel_id"_s, channelId}, {u"type"_s, u"poll"_s}, {u"poll"_s, poll}};
}

// Gives the text of a named label inside the card, or an empty string when the label is missing or
// hidden. A test can therefore check that something is not shown without caring which of the two
// the card does.
QString labelText(QWidget *card, const QString &name)
{
    // isVisibleTo() asks whether the label would show if the card were shown. Plain isVisible()
    // would be false in the tests that never show their card, and each label would read as empty.
    auto *label = card->findChild<QLabel *>(name);
    return label && label->isVisibleTo(card) ? label->text() : QString();
}

} // namespace

// Holds two kinds of test. Those about drawing, text and time build a card from a literal record,
// with a context that has no state behind it and, where time matters, a hand-driven clock. Those
// about votes, voters and change notices start the fixture, build _context from its state and get
// their poll from openPoll().
class PollCardTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Stays null in tests that bring their own local context. It is built from a raw pointer to
    // the fixture's state, so it has to go before that state does.
    std::unique_ptr<PlimorContext> _context;
    // Filled by openPoll(), as is _channelId. A test that needs the user's id, the friend's id or
    // the channel must call openPoll() first.
    FakeSeededAccount _account;
    QString _channelId;

    // Dereferences the fixture's state, so it may be called only after _fixture.start() has
    // succeeded.
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Signs in, opens the first channel and creates a poll there through the
    // state, as the user's own.
    Message openPoll(bool multiple, bool anonymous = true)
    {
        // The order matters: the account must exist before it can sign in, its guilds must be
        // loaded before one can be set, and the channel must be selected before createPoll(),
        // whose body names no channel.
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        const QString guildId = _account.guildIds.first();
        state().navigation().setGuild(state().guilds().guild(guildId));
        _channelId = _account.channelIds.value(guildId).first();
        const Channel channel(service().records().channelFor(_account.userId, service().records().channel(_channelId)));
        await(state().chat().selectChannel(channel));
        // Three options, which get the indices 0, 1 and 2. The vote tests tap up to index 2, and
        // the voters test reads 0 and 2 back as "Soup, Pie".
        const JsonMap body{{u"question"_s, u"Lunch?"_s},
                           {u"options"_s, JsonList{u"Soup"_s, u"Salad"_s, u"Pie"_s}},
                           {u"allow_multiple"_s, multiple},
                           {u"anonymous"_s, anonymous}};
        await(state().communityLive().createPoll(body));
        // The message is taken from the state's list and not built by hand, so later changes made
        // through the state reach the card that shows it. The first message with a poll is
        // returned.
        for (const Message &message : state().chat().messages(_channelId))
            if (message.poll())
                return message;
        // qFatal() ends the program, so the function needs no return value after the loop.
        qFatal("no poll was created");
    }

    // Returns the option list of each vote request so far, oldest first, encoded again as JSON.
    // The order of the indices is kept, so a test can compare the exact list that went out.
    QList<QByteArray> sentVotes()
    {
        QList<QByteArray> sent;
        for (const FakeRequest &request : service().requests())
            if (request.method == "PUT" && request.path.endsWith(u"/votes"_s))
                sent << encodeJson(object(request.json())[u"options"]);
        return sent;
    }

    // Reads the selection from the rows themselves, not from the poll record, so it tells what the
    // user sees. Rows 0 and 2 selected give "0,2"; no selection gives an empty string.
    static QString chosen(MessagePollCard &card)
    {
        QStringList indices;
        // The index is the part of the row's object name after its last dash: "poll-choice-2"
        // gives "2".
        for (PollChoice *row : card.choices())
            if (row->selected())
                indices << row->objectName().section(u'-', -1);
        // Sorted as text, which equals numeric order while the indices have one digit. Expected
        // lists are sorted the same way before they are compared.
        indices.sort();
        return indices.join(u',');
    }

private Q_SLOTS:
    // Runs after each test and after each data row. The context goes first because it was built on
    // the state; the null check is for tests that never started the fixture.
    void cleanup()
    {
        _context.reset();
        if (_fixture.state)
            _fixture.stop();
    }

    void aChoiceIsMeasuredAgainstTheVoters_data()
    {
        QTest::addColumn<qint64>("votes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<qreal>("fraction");
        // With no voters there is nothing to divide by, so the share has to be 0 even when votes
        // are recorded, as in the next row.
        QTest::newRow("no voters") << qint64(0) << qint64(0) << 0 << 0.0;
        QTest::newRow("votes without voters") << qint64(3) << qint64(0) << 0 << 0.0;
        // 1 of 8 is 12.5 percent: the text rounds to 13 while the bar keeps the exact 0.125.
        QTest::newRow("half rounds up") << qint64(1) << qint64(8) << 13 << 0.125;
        QTest::newRow("a third") << qint64(1) << qint64(3) << 33 << 1.0 / 3;
        QTest::newRow("everyone") << qint64(4) << qint64(4) << 100 << 1.0;
        // 5 of 4 would be 125 percent. Both the percentage and the bar stop at the full share, but
        // the text still names the 5 votes: "100% 5".
        QTest::newRow("more than the voters") << qint64(5) << qint64(4) << 100 << 1.0;
    }
    void aChoiceIsMeasuredAgainstTheVoters()
    {
        QFETCH(qint64, votes);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QFETCH(qreal, fraction);
        PlimorContext context(nullptr, pollCardText);
        // With false and an empty last argument the row is a plain result: the checks at the end
        // require that it takes no taps and is disabled.
        PollChoice row(context, u"Soup"_s, votes, total, false, {});
        QCOMPARE(pollPercent(votes, total), percent);
        // QCOMPARE compares floating point values with a small tolerance, so a third need not
        // match to the last bit.
        QCOMPARE(row.fraction(), fraction);
        QCOMPARE(row.resultText(), u"%1% %2"_s.arg(percent).arg(votes));
        QVERIFY(!row.tappable());
        QVERIFY(!row.isEnabled());
    }

    // The bar is the share itself: as drawn on the card it must stand out
    // from the card's own colour beside it.
    void aBarStandsOutFromTheCard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void aBarStandsOutFromTheCard()
    {
        QFETCH(bool, dark);
        PlimorContext context(nullptr, pollCardText,
                              &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        context.setAnimationsDisabled(true);
        // Shares of 0.75 and 0.25. Both bars have some width and both leave room to their right,
        // which the two sample points below depend on.
        const JsonList options{JsonMap{{u"idx"_s, qint64(0)}, {u"text"_s, u"Soup"_s}, {u"votes"_s, qint64(3)}},
                               JsonMap{{u"idx"_s, qint64(1)}, {u"text"_s, u"Salad"_s}, {u"votes"_s, qint64(1)}}};
        MessagePollCard card(context, Message(pollMessage({{u"options"_s, options}, {u"total_voters"_s, qint64(4)}})));
        // heightForWidth() gives a value of 0 or less when the height does not follow from the
        // width; the size hint is used then.
        card.resize(460, card.heightForWidth(460) > 0 ? card.heightForWidth(460) : card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QImage picture = card.grab().toImage();
        // The picture is in device pixels while the rows measure in logical ones. At a ratio of 2
        // the point (30, 40) on the card is pixel (60, 80) of the picture.
        const qreal scale = picture.devicePixelRatio();
        // Takes a point in the row's coordinates, moves it to the card's, then scales it to the
        // picture. Scaling before mapTo() would leave the row's own offset unscaled.
        const auto pixel = [&](PollChoice *row, QPointF at) {
            return picture.pixelColor((QPointF(row->mapTo(&card, at.toPoint())) * scale).toPoint());
        };
        // Without this check an empty card would pass, since the loop would have nothing to look
        // at.
        QCOMPARE(card.choices().size(), 2);
        for (PollChoice *row : card.choices()) {
            const QRectF bar = row->barRect();
            QVERIFY(!bar.isEmpty());
            // For a bar from 0 to 300 in a row 400 wide, this point lies at x 150 and the one
            // beyond the bar at 300 + 100 / 2 = 350, both at the bar's middle height.
            const QPointF inside(bar.left() + bar.width() / 2, bar.center().y());
            // The same line beyond the share: the card as it shows there.
            const QPointF beyond(bar.right() + (row->width() - bar.right()) / 2, bar.center().y());
            const QColor drawn = pixel(row, inside);
            const QColor around = pixel(row, beyond);
            QVERIFY2(contrastRatio(drawn, around) >= 3.0,
                     qPrintable(u"%1 on %2: %3"_s.arg(drawn.name(), around.name()).arg(contrastRatio(drawn, around))));
        }
    }

    void theSummaryShowsTheTimeLeft_data()
    {
        QTest::addColumn<std::optional<qint64>>("secondsLeft");
        QTest::addColumn<qint64>("voters");
        QTest::addColumn<QString>("summary");
        // Less than a minute still reads as 1 min, so an open poll never claims 0 minutes.
        QTest::newRow("45 seconds") << std::optional<qint64>(45) << qint64(2) << u"2 votes / 1 min"_s;
        // 3599 seconds are one short of an hour: the time left is rounded down to 59 min.
        QTest::newRow("59 minutes") << std::optional<qint64>(59 * 60 + 59) << qint64(1) << u"1 vote / 59 min"_s;
        // Hours are rounded down too: 119 minutes read as 1 h, and only the full 120 of the next
        // row make 2 h.
        QTest::newRow("1 h 59 min") << std::optional<qint64>(119 * 60) << qint64(0) << u"0 votes / 1 h"_s;
        QTest::newRow("2 hours") << std::optional<qint64>(120 * 60) << qint64(2) << u"2 votes / 2 h"_s;
        // No expiry and an expiry in the past give the same summary without a time. The checks for
        // the closed label, the clock and the rows tell the two apart.
        QTest::newRow("no expiry") << std::optional<qint64>() << qint64(2) << u"2 votes"_s;
        QTest::newRow("expired") << std::optional<qint64>(-5) << qint64(2) << u"2 votes"_s;
    }
    void theSummaryShowsTheTimeLeft()
    {
        QFETCH(std::optional<qint64>, secondsLeft);
        QFETCH(qint64, voters);
        QFETCH(QString, summary);
        // The clock is installed before the card is built, so the card reads its time from it and
        // the seconds left are exact, however slowly the test runs.
        ManualClock clock;
        ScopedClock installed(clock);
        // The summary counts voters, not votes per option: the default options hold two votes
        // together, yet a total of 1 must read "1 vote" and a total of 0 "0 votes".
        JsonMap poll{{u"total_voters"_s, voters}};
        if (secondsLeft)
            poll.insert(u"expires_at"_s, clock.now().addSecs(*secondsLeft).toString(Qt::ISODate));
        PlimorContext context(nullptr, pollCardText);
        MessagePollCard card(context, Message(pollMessage(poll)));
        QCOMPARE(labelText(&card, u"poll-summary"_s), summary);
        const bool ended = secondsLeft && *secondsLeft < 0;
        QCOMPARE(!labelText(&card, u"poll-closed"_s).isEmpty(), ended);
        // A poll without an expiry keeps its clock as well; only an ended one has none.
        QCOMPARE(card.clockRunning(), !ended);
        for (PollChoice *row : card.choices())
            QCOMPARE(row->tappable(), !ended);
    }

    void anExpiryEndsThePollAtTheNextTick()
    {
        ManualClock clock;
        ScopedClock installed(clock);
        PlimorContext context(nullptr, pollCardText);
        MessagePollCard card(context,
                             Message(pollMessage({{u"expires_at"_s, clock.now().addSecs(20).toString(Qt::ISODate)}})));
        QVERIFY(labelText(&card, u"poll-closed"_s).isEmpty());
        // 15 of the 20 seconds have passed, so the poll must still be open with its clock running.
        clock.advance(Milliseconds(15000));
        QVERIFY(card.clockRunning());
        QVERIFY(labelText(&card, u"poll-closed"_s).isEmpty());
        // Now 30 seconds have passed. The expiry at 20 lies within this step, and no new message
        // is given to the card, so the change can come only from its clock.
        clock.advance(Milliseconds(15000));
        QCOMPARE(labelText(&card, u"poll-closed"_s), u"pollClosed"_s);
        QVERIFY(!card.clockRunning());
        // The stopped clock must leave no timer waiting, or an ended poll would go on waking up.
        QCOMPARE(clock.pendingTimers(), 0);
        for (PollChoice *row : card.choices())
            QVERIFY(!row->tappable());
        QCOMPARE(labelText(&card, u"poll-summary"_s), u"0 votes"_s);
    }

    // A tick remakes the card only when the time left reads otherwise: at
    // rest a poll's card costs nothing between its minutes.
    void aTickRemakesTheCardOnlyWhenTheTimeLeftChanges()
    {
        ManualClock clock;
        ScopedClock installed(clock);
        PlimorContext context(nullptr, pollCardText);
        // Five minutes and 50 seconds leave 350 seconds, which read as 5 min.
        MessagePollCard card(
            context, Message(pollMessage({{u"expires_at"_s, clock.now().addSecs(5 * 60 + 50).toString(Qt::ISODate)}})));
        QCOMPARE(labelText(&card, u"poll-summary"_s), u"0 votes / 5 min"_s);
        const int rebuilds = card.rebuilds();
        // 305 seconds are left and the text is still "5 min", so no rebuild is allowed. The clock
        // check after it shows that the card is quiet because nothing changed, not because it
        // stopped ticking.
        clock.advance(Milliseconds(45000));
        QCOMPARE(card.rebuilds(), rebuilds);
        QVERIFY(card.clockRunning());
        // 290 seconds are left, which read as 4 min: one rebuild for one changed text, however
        // many ticks have passed.
        clock.advance(Milliseconds(15000));
        QCOMPARE(labelText(&card, u"poll-summary"_s), u"0 votes / 4 min"_s);
        QCOMPARE(card.rebuilds(), rebuilds + 1);
    }

    void aClosedPollKeepsNoClockAndAPublicOneListsVoters()
    {
        ManualClock clock;
        ScopedClock installed(clock);
        PlimorContext context(nullptr, pollCardText);
        // The record says nothing about anonymity, and the card must take that as anonymous: it
        // shows the label and offers no list of voters.
        MessagePollCard closed(context, Message(pollMessage({{u"closed"_s, true}})));
        QVERIFY(!closed.clockRunning());
        QCOMPARE(labelText(&closed, u"poll-anonymous"_s), u"chatAnonymousPoll"_s);
        QVERIFY(!closed.findChild<QWidget *>(u"poll-view-votes"_s));
        MessagePollCard open(context, Message(pollMessage({{u"anonymous"_s, false}, {u"is_decision"_s, true}})));
        QVERIFY(open.clockRunning());
        QVERIFY(labelText(&open, u"poll-anonymous"_s).isEmpty());
        QVERIFY(open.findChild<QWidget *>(u"poll-view-votes"_s));
        QCOMPARE(labelText(&open, u"poll-heading"_s), u"chatDecision"_s);
    }

    void aTapSendsTheNewVoteAndWaitsForTheService_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QList<qint64>>("before");
        QTest::addColumn<qint64>("tap");
        QTest::addColumn<QList<qint64>>("sent");
        // The column "sent" holds the whole new selection, not the change. In a single-choice poll
        // a tap replaces the old choice or, on the chosen option, clears it.
        QTest::newRow("single, first vote") << false << QList<qint64>{} << qint64(1) << QList<qint64>{1};
        QTest::newRow("single, other option") << false << QList<qint64>{0} << qint64(2) << QList<qint64>{2};
        QTest::newRow("single, chosen option") << false << QList<qint64>{0} << qint64(0) << QList<qint64>{};
        // With several choices allowed a tap adds or removes one index and sends the others along:
        // {0} and a tap on 2 give {0, 2}.
        QTest::newRow("multiple, other option") << true << QList<qint64>{0} << qint64(2) << QList<qint64>{0, 2};
        QTest::newRow("multiple, chosen option") << true << QList<qint64>{0, 2} << qint64(0) << QList<qint64>{2};
    }
    void aTapSendsTheNewVoteAndWaitsForTheService()
    {
        QFETCH(bool, multiple);
        QFETCH(QList<qint64>, before);
        QFETCH(qint64, tap);
        QFETCH(QList<qint64>, sent);
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        const Message message = openPoll(multiple);
        if (!before.isEmpty())
            await(state().communityLive().changePoll(message, before));
        // The message was read before changePoll(), yet the card must show the earlier vote: the
        // change reached the record that the message shares.
        MessagePollCard card(*_context, message);
        QStringList beforeText;
        for (const qint64 index : before)
            beforeText << QString::number(index);
        beforeText.sort();
        QCOMPARE(chosen(card), beforeText.join(u','));
        // The vote cast as preparation may already be in the list, so the test counts from here.
        const qsizetype earlier = sentVotes().size();
        auto *row = card.findChild<PollChoice *>(u"poll-choice-"_s + QString::number(tap));
        // The click is delivered before mouseClick() returns, while the service's answer needs the
        // event loop. The checks that follow therefore see the card while it waits.
        QTest::mouseClick(row, Qt::LeftButton);
        // Nothing moves before the service answers, and a second tap waits.
        QVERIFY(card.busy());
        QCOMPARE(chosen(card), beforeText.join(u','));
        for (PollChoice *each : card.choices())
            QVERIFY(!each->tappable());
        // Goes past the rows, which no longer take taps, straight to the card. It must be dropped
        // while busy: the count below allows one new request, and its body must be the tap's.
        card.change(QList<qint64>{1, 2});
        QVERIFY(spinUntil([&] { return !card.busy(); }));
        QCOMPARE(sentVotes().size(), earlier + 1);
        QStringList expected;
        for (const qint64 index : sent)
            expected << QString::number(index);
        // Compared in the order of "sent", unsorted, because this is the request body itself. Only
        // the spaces are removed, as in "[0,2]".
        QCOMPARE(QString::fromUtf8(sentVotes().last()).remove(u' '), u"["_s + expected.join(u',') + u"]"_s);
        QStringList after;
        for (const qint64 index : sent)
            after << QString::number(index);
        after.sort();
        QCOMPARE(chosen(card), after.join(u','));
    }

    void aPollClosedMeanwhileTurnsToItsEndedForm()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        const Message message = openPoll(false);
        MessagePollCard card(*_context, message);
        QVERIFY(card.findChild<QWidget *>(u"poll-close-now"_s));
        // The map shares its storage with the double's record, so the insert closes the poll at
        // the service while the card still shows it open.
        JsonMap stored = *service().records().message(_channelId, message.id())[u"poll"].asMap();
        stored.insert(u"closed"_s, true);
        // The card learns of the closing through this vote. Afterwards it must show the ended
        // form, lose its close button and keep no trace of the attempted choice.
        card.toggle(0);
        QVERIFY(spinUntil([&] { return !card.busy(); }));
        QVERIFY(!labelText(&card, u"poll-closed"_s).isEmpty());
        QVERIFY(!card.findChild<QWidget *>(u"poll-close-now"_s));
        QCOMPARE(chosen(card), QString());
        for (PollChoice *row : card.choices())
            QVERIFY(!row->tappable());
    }

    void theBarMovesFromItsEarlierShare_data()
    {
        QTest::addColumn<bool>("animations");
        QTest::newRow("animated") << true;
        QTest::newRow("animations off") << false;
    }
    void theBarMovesFromItsEarlierShare()
    {
        QFETCH(bool, animations);
        ManualClock clock;
        ScopedClock installed(clock);
        PlimorContext context(nullptr, pollCardText);
        context.setAnimationsDisabled(!animations);
        const JsonMap record = pollMessage({{u"total_voters"_s, qint64(4)}});
        MessagePollCard card(context, Message(record));
        auto *soup = card.findChild<PollChoice *>(u"poll-choice-0"_s);
        // The first build shows the share at once, 1 of 4, with or without animations. Only a
        // later change of the share moves the bar.
        QCOMPARE(soup->shownFraction(), 0.25);
        // The state merges new counts into the shared record.
        JsonMap poll = *record[u"poll"].asMap();
        JsonList options;
        options.append(JsonMap{{u"idx"_s, qint64(0)}, {u"text"_s, u"Soup"_s}, {u"votes"_s, qint64(3)}});
        options.append(JsonMap{{u"idx"_s, qint64(1)}, {u"text"_s, u"Salad"_s}, {u"votes"_s, qint64(1)}});
        poll.insert(u"options"_s, options);
        card.setMessage(Message(record));
        // The row is looked up again after each setMessage(), because a rebuild may replace the
        // rows and leave the old pointer dangling.
        soup = card.findChild<PollChoice *>(u"poll-choice-0"_s);
        QCOMPARE(soup->fraction(), 0.75);
        QCOMPARE(soup->moving(), animations);
        // An animated bar starts at the old 0.25 although its target is already 0.75; without
        // animations it stands at the target immediately.
        QCOMPARE(soup->shownFraction(), animations ? 0.25 : 0.75);
        // A rebuild halfway on (a tick, the busy flag) goes on from there.
        clock.advance(Milliseconds(96));
        const qreal halfway = soup->shownFraction();
        card.setMessage(Message(record));
        soup = card.findChild<PollChoice *>(u"poll-choice-0"_s);
        // The new row must take over the share that was on screen. Starting again from 0.25, or
        // jumping to 0.75, would show as a jerk.
        QCOMPARE(soup->shownFraction(), halfway);
        clock.advance(Milliseconds(200));
        QCOMPARE(soup->shownFraction(), 0.75);
        QVERIFY(!soup->moving());
    }

    void theVotersPanelListsWhoChoseWhat_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("refusal");
        // A refusal of 0 means that the service answers normally; another value is the status of
        // the error reply queued for the request.
        QTest::newRow("desktop popover") << true << 0;
        QTest::newRow("narrow sheet") << false << 0;
        QTest::newRow("refused") << true << 403;
    }
    void theVotersPanelListsWhoChoseWhat()
    {
        QFETCH(bool, wide);
        QFETCH(int, refusal);
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        // Not anonymous, since only a public poll has the button that lists voters, and with
        // several choices so that one person can appear with two options.
        const Message message = openPoll(true, false);
        // Written straight into the double's records, past the state. The card knows nothing of
        // these votes, so the names in the panel must come from the voters request.
        service().records().pollVotes[message.id()].insert(_account.userId, {0, 2});
        service().records().pollVotes[message.id()].insert(_account.friendId, {1});
        const QString path = u"/channels/%1/polls/%2/voters"_s.arg(_channelId, message.id());
        if (refusal)
            service().enqueue("GET", path, FakeReply::error(refusal, u"forbidden"_s, u"No"_s));
        QWidget window;
        window.resize(wide ? 1000 : 420, 800);
        auto *card = new MessagePollCard(*_context, message, &window);
        card->setGeometry(20, 300, 380, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(card->findChild<QWidget *>(u"poll-view-votes"_s), Qt::LeftButton);
        PollVotersList *list = nullptr;
        QVERIFY(spinUntil([&] {
            // The panel need not be a child of the test's window, so the search covers the widgets
            // of the whole application. It goes on until the content is neither idle nor loading,
            // which lets a failure end the wait too.
            for (QWidget *widget : QApplication::allWidgets())
                if (auto *found = qobject_cast<PollVotersList *>(widget))
                    list = found;
            return list && list->content()->phase() != AsyncContent::Phase::loading &&
                   list->content()->phase() != AsyncContent::Phase::idle;
        }));
        QCOMPARE(service().count("GET", path), 1);
        // Only the wide window uses the popover card; the narrow one shows the same list in
        // another holder.
        QCOMPARE(window.findChild<CommunityPanelCard *>() != nullptr, wide);
        if (refusal) {
            QCOMPARE(list->content()->phase(), AsyncContent::Phase::failed);
            return;
        }
        // The loaded view shows once its holder lays it out.
        QVERIFY(spinUntil([&] { return !labelText(list, u"poll-voters-limit"_s).isEmpty(); }));
        QCOMPARE(labelText(list, u"poll-voters-limit"_s), state().t(u"chatVotersLimit"_s));
        // The popover grows to the loaded list instead of scrolling it.
        if (auto *popover = window.findChild<CommunityPanelCard *>())
            QVERIFY(
                spinUntil([&] { return popover->findChild<QScrollArea *>()->verticalScrollBar()->maximum() == 0; }));
        QStringList rows;
        // The pattern takes the numbered rows only. Names such as "poll-voter-name" and
        // "poll-voter-options" start alike and belong to labels inside a row.
        for (QWidget *row : list->findChildren<QWidget *>(QRegularExpression(u"^poll-voter-\\d+$"_s)))
            rows << labelText(row, u"poll-voter-name"_s) + u": "_s + labelText(row, u"poll-voter-options"_s);
        // Both lists are sorted before comparing, so the test does not depend on the order in
        // which voters are listed.
        rows.sort();
        const QString me = User(service().records().user(_account.userId)).name();
        const QString friendName = User(service().records().user(_account.friendId)).name();
        QStringList expected{me + u": Soup, Pie"_s, friendName + u": Salad"_s};
        expected.sort();
        QCOMPARE(rows, expected);
        // Closes the panel while the window, the context and the state it works with still exist.
        closeCommunityPanel(list, QVariant());
    }

    void anotherMessagesChangeLeavesTheCardAlone()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        const Message message = openPoll(false);
        MessagePollCard card(*_context, message);
        const int rebuilds = card.rebuilds();
        // A message in the guild's second channel, so the state has news that does not concern
        // this poll.
        service().records().addMessage(_account.channelIds.value(_account.guildIds.first()).at(1), _account.friendId,
                                       u"elsewhere"_s);
        state().notifyListeners();
        // Lets queued notices arrive first; otherwise the unchanged count could just mean that the
        // card had not heard yet.
        QCoreApplication::processEvents();
        QCOMPARE(card.rebuilds(), rebuilds);
        // The counterpart: a change to the card's own poll must rebuild it. Without this, a card
        // that ignores all notices would pass.
        await(state().communityLive().changePoll(message, QList<qint64>{1}));
        QVERIFY(card.rebuilds() > rebuilds);
        QCOMPARE(chosen(card), u"1"_s);
    }
};

// The class with Q_OBJECT lives in this .cpp, so the moc output has to be included here, after the
// class definition.
PLIMOR_UI_TEST_MAIN(PollCardTest)
#include "tst_poll_card.moc"
