// The thread chip: its label by the age of the last reply, shown only for
// messages with replies where threads are available, avatars for authors the
// state does not know, and a press that opens the thread.
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Tests the chip's label as a plain function with a fixed time, and the chip itself as a widget
// over a seeded account. A chip test first opens the channel, with or without threads, then builds
// a root message with the thread data it needs and hands both to a chip in a window of its own.
// Opening the channel matters because the chip asks the state whether threads are available there.
class ThreadChipTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state, so it has to be released before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    QString _channelId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }

    // Shows the seeded channel and, on request, marks it as having threads. Passing false does not
    // take an earlier mark away. The notification at the end is what lets chips already built
    // react.
    void openChannel(bool threads)
    {
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(_channelId))));
        if (threads)
            state().threads().addThreadChannel(_channelId);
        state().notifyListeners();
    }

    // Stores a message by the friend and adds the given thread data to it, such as a count of 2.
    // No replies are stored, so the chip has nothing but this summary to go by.
    Message root(JsonMap thread)
    {
        JsonMap message = records().addMessage(_channelId, _account.friendId, u"Plans"_s);
        message.insert(u"thread"_s, thread);
        return Message(message);
    }

    // The number is used twice: as a value in the lookup and as the text that replaces {n}.
    // Without a number the plain translation is returned.
    QString text(const QString &key, const QString &n = {}) const
    {
        return n.isEmpty() ? _context->t(key) : _context->t(key, n.toLongLong()).replace(u"{n}"_s, n);
    }

private Q_SLOTS:
    // The account must be signed in and its guilds loaded before a guild can be selected from the
    // state.
    void init()
    {
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        const QString guildId = _account.guildIds.first();
        state().navigation().setGuild(state().guilds().guild(guildId));
        _channelId = _account.channelIds.value(guildId).first();
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    // Rows stand on both sides of each change of unit, and parts of a unit are dropped: 59,999 ms
    // is still "just now", 60,000 ms is 1 minute, 3,599,999 ms is 59 minutes, 86,399,000 ms is 23
    // hours. An empty "replies" means the wording for a single reply.
    void labelFollowsTheLastReply_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<QString>("replies");
        QTest::addColumn<QString>("timeKey");
        QTest::addColumn<QString>("n");
        // Marks a summary without a time. Zero or -1 would not do, since negative ages are real
        // input here: -90,000 puts the reply 90 seconds in the future.
        constexpr qint64 none = std::numeric_limits<qint64>::min();
        QTest::newRow("no time") << qint64(3) << none << u"3"_s << QString() << QString();
        QTest::newRow("one reply, future")
            << qint64(1) << qint64(-90'000) << QString() << u"threadJustNow"_s << QString();
        QTest::newRow("59 s") << qint64(2) << qint64(59'999) << u"2"_s << u"threadJustNow"_s << QString();
        QTest::newRow("1 min") << qint64(2) << qint64(60'000) << u"2"_s << u"threadMinutesAgo"_s << u"1"_s;
        QTest::newRow("59 min 59 s") << qint64(2) << qint64(3'599'999) << u"2"_s << u"threadMinutesAgo"_s << u"59"_s;
        QTest::newRow("1 h") << qint64(2) << qint64(3'600'000) << u"2"_s << u"threadHoursAgo"_s << u"1"_s;
        QTest::newRow("23 h 59 min") << qint64(2) << qint64(86'399'000) << u"2"_s << u"threadHoursAgo"_s << u"23"_s;
        QTest::newRow("3 d") << qint64(0) << qint64(3 * 86'400'000 + 5) << u"0"_s << u"threadDaysAgo"_s << u"3"_s;
    }
    void labelFollowsTheLastReply()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, agoMs);
        QFETCH(QString, replies);
        QFETCH(QString, timeKey);
        QFETCH(QString, n);
        // A fixed moment passed into threadLabel, so the result does not depend on when the test
        // runs.
        const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        ThreadSummary summary;
        summary.count = count;
        // The check also keeps the marker away from the negation, as the smallest 64-bit value has
        // no positive counterpart.
        if (agoMs != std::numeric_limits<qint64>::min())
            summary.lastMessageAt = now.addMSecs(-agoMs);
        const QString repliesText =
            replies.isEmpty() ? text(u"threadOneReply"_s) : text(u"threadReplyCount"_s, replies);
        // With no time the label is the reply text alone; otherwise that text and the age are both
        // set into the "threadLastReply" sentence.
        QString expected = repliesText;
        if (!timeKey.isEmpty())
            expected = _context->t(u"threadLastReply"_s)
                           .replace(u"{replies}"_s, repliesText)
                           .replace(u"{time}"_s, text(timeKey, n));
        QCOMPARE(threadLabel(*_context, summary, now), expected);
    }

    // Both conditions are needed: a count above 0 and a channel with threads. Each of the last two
    // rows takes one of them away.
    void chipShowsOnlyRepliesWhereThreadsAreAvailable_data()
    {
        QTest::addColumn<bool>("threads");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("shown");
        QTest::newRow("replies") << true << qint64(2) << true;
        QTest::newRow("count 0") << true << qint64(0) << false;
        QTest::newRow("no threads here") << false << qint64(2) << false;
    }
    void chipShowsOnlyRepliesWhereThreadsAreAvailable()
    {
        QFETCH(bool, threads);
        QFETCH(qint64, count);
        QFETCH(bool, shown);
        openChannel(threads);
        QWidget window;
        auto *chip = new ThreadChip(*_context, root(JsonMap{{u"count"_s, count}}), &window);
        window.show();
        QCOMPARE(chip->isVisibleTo(&window), shown);
        // A hidden chip must also ask for no space, or the message row would keep a gap for it.
        QCOMPARE(chip->sizeHint().isEmpty(), !shown);
        // Threads arriving later bring the chip with them.
        if (!threads && count > 0) {
            openChannel(true);
            QVERIFY(spinUntil([&] { return chip->isVisibleTo(&window); }));
        }
    }

    // Four authors are listed and three avatars expected. The second is an id that was never
    // seeded, so an author the state does not know must still take up a place.
    void avatarsStandForTheFirstThreeAuthors()
    {
        openChannel(true);
        const QString stranger = u"990000000000000001"_s;
        const Message message = root(JsonMap{{u"count"_s, 9},
                                             {u"last_authors"_s, JsonList{Json(_account.friendId), Json(stranger),
                                                                          Json(_account.userId), Json(u"5"_s)}}});
        QWidget window;
        auto *chip = new ThreadChip(*_context, message, &window);
        window.show();
        const QList<UserAvatar *> avatars = chip->findChildren<UserAvatar *>(u"thread-chip-avatar"_s);
        QCOMPARE(avatars.size(), 3);
        // The summary has a count but no time, so the label stops after the number of replies. The
        // accessible name has to say the same.
        QCOMPARE(chip->findChild<QLabel *>(u"thread-chip-label"_s)->text(), text(u"threadReplyCount"_s, u"9"_s));
        QCOMPARE(chip->accessibleName(), text(u"threadReplyCount"_s, u"9"_s));
    }

    // The root is built by hand from a count of 1, and the click alone must make its thread the
    // active one.
    void pressingOpensTheThread()
    {
        openChannel(true);
        const Message message = root(JsonMap{{u"count"_s, 1}});
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(_channelId))));
        QWidget window;
        window.resize(1000, 700);
        auto *chip = new ThreadChip(*_context, message, &window);
        window.show();
        // The click waits until the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        chip->click();
        QVERIFY(spinUntil([&] {
            // Opening takes a while, so the state is polled, and until a thread is there the empty
            // result counts as not yet.
            const auto thread = state().threads().activeThread();
            return thread && thread->root.id() == message.id();
        }));
    }
};

PLIMOR_UI_TEST_MAIN(ThreadChipTest)
#include "tst_thread_chip.moc"
