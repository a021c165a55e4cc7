#pragma once

// What the home tests share: a signed-in user against the double on
// virtual time, with a server, a friend and a stranger's server to find.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_discovery_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor::test {

inline const QString homeUserId = QStringLiteral("100");
inline const QString homeFriendId = QStringLiteral("200");

class HomeTestBase : public QObject {
protected:
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;

    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *fixture.state; }
    RecordingClock &clock() { return *fixture.clock; }

    bool startHome()
    {
        if (!fixture.start())
            return false;
        records().addUser(homeUserId, QStringLiteral("viewer"));
        records().addUser(homeFriendId, QStringLiteral("friend"));
        fixture.signIn(homeUserId);
        context = stateContext(fixture.state.get());
        return true;
    }
    void stopHome()
    {
        // What is still on its way (a retry waits on the clock) ends before
        // the double and the clock go.
        qsizetype seen = -1;
        for (int round = 0; round < 40 && seen != service().requests().size(); ++round) {
            seen = service().requests().size();
            for (int step = 0; step < 4; ++step) {
                clock().advance(Milliseconds(500));
                QTest::qWait(15);
            }
        }
        context.reset();
        fixture.stop();
    }
    // Lets the event loop deliver what the double has answered.
    void settle(int rounds = 8)
    {
        for (int round = 0; round < rounds; ++round) {
            clock().advance(Milliseconds(0));
            QTest::qWait(5);
        }
    }
    // Awaits `task` while moving the clock on, so that retries and stalls
    // end.
    bool drive(QCoro::Task<> task)
    {
        Completion<void> done = share(std::move(task));
        return spinUntil([&] {
            clock().advance(Milliseconds(250));
            return done.isDone();
        });
    }
    qsizetype requestsTo(const QByteArray &method, const QString &path)
    {
        return service().requestsTo(method, path).size();
    }
};

} // namespace plimor::test
