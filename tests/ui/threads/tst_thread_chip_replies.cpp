// The chip under a root in the conversation's list follows every reply the
// service announces, not only the first.
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_thread_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs the real path from a service event to the chip in the message list. Four replies and their
// summary exist before the account signs in, then the history is shown and a fifth reply is
// announced while it is open. The clock belongs to the fixture, so a change reaches the chip only
// as the test advances time.
class ThreadChipRepliesTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    // The first channel of the account's first guild; the root, its replies and the announcements
    // all use it, and it is valid only after seedAccount.
    QString general() const { return _account.channelIds.value(_account.guildIds.first()).first(); }

    // Reads the chip the user sees. With none visible it returns an empty string, which matches no
    // expected label, so the waits below simply go on.
    QString chipLabel() const
    {
        // A row built anew leaves its old chip behind until it is deleted.
        for (const ThreadChip *chip : _window->findChildren<ThreadChip *>())
            if (chip->isVisible())
                return chip->accessibleName();
        return {};
    }

    // The opening part of a label. Tests compare with startsWith because the age of the last reply
    // may follow the count.
    QString replies(int count) const
    {
        return _context->t(u"threadReplyCount"_s, count).replace(u"{n}"_s, QString::number(count));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(true, true));
        _account = service().seedAccount();
        _context = stateContext(&state());
        _context->setAnimationsDisabled(true);
    }
    void cleanup()
    {
        // The window goes first, as its widgets use the context, which in turn uses the fixture's
        // state.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void theChipCountsEveryNewReply()
    {
        // The thread is complete before sign-in, so the first label of 4 comes from loaded data.
        // The fifth reply then has to change a chip that is already showing.
        const QString rootId = string(records().addMessage(general(), _account.friendId, u"Plans"_s)[u"id"]);
        for (int index = 0; index < 4; ++index)
            records().addMessage(general(), _account.memberId, u"reply %1"_s.arg(index), std::nullopt, rootId);
        publishThreadSummary(service(), general(), rootId);
        const FakeSession session = service().signIn(_account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        await(state().chat().selectChannel(*state().chat()._readableChannel(general())));

        _window = std::make_unique<QWidget>();
        _window->resize(600, 500);
        auto *history = new ChatHistory(*_context, false, _window.get());
        history->setGeometry(0, 0, 600, 500);
        _window->show();
        QVERIFY(spinUntil([&] { return chipLabel().startsWith(replies(4)); }));

        const JsonMap fifth = records().addMessage(general(), _account.memberId, u"reply 4"_s, std::nullopt, rootId);
        // A new reply is announced with two events: the message itself, then the root's new
        // summary with its count. The reply is stored first, so the summary covers it.
        service().publishToChannel(u"THREAD_MESSAGE_CREATE"_s, fifth.copy(), general());
        publishThreadSummary(service(), general(), rootId);
        // The state passes realtime changes on in batches, on its clock.
        QVERIFY2(spinUntil([&] {
                     // The clock moves 50 ms on each poll. Without this the batch would never fall
                     // due and the label would stay at 4.
                     _fixture.clock->advance(Milliseconds(50));
                     return chipLabel().startsWith(replies(5));
                 }),
                 qPrintable(chipLabel()));
    }
};

PLIMOR_UI_TEST_MAIN(ThreadChipRepliesTest)
#include "tst_thread_chip_replies.moc"
