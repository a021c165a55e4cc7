// The friends page with 2 000 relationships: one friend's presence change
// and one search keystroke, each to the next painted frame. Rows are built
// only while in view and a presence change builds its own row again, so
// both follow the rows on screen, not the length of the list (aim: 16 ms).

#include "core/json/json.h"
#include "state/change_batcher.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/notifications_state.h"
#include "state/session/session_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/social/friends_page.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int friendCount = 2000;

// Members are destroyed in reverse order, so the page goes before the context it was built from,
// and the context before the state inside the fixture. Keep that order when adding members.
struct FriendsBench {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<FriendsPage> page;

    // Fills the state first and builds the page last, so the page starts out with the full list.
    // On false, context and page are still null, and neither page nor paint() may be used.
    bool start()
    {
        if (!fixture.start(false))
            return false;
        fixture.signIn(u"1"_s);
        JsonList relationships;
        for (int index = 0; index < friendCount; ++index) {
            const QString id = QString::number(1000 + index);
            // Ids run from 1000 to 2999 and names from friend0000 to friend1999. The padding to
            // four digits decides how many names a search text fits: friend1 begins 1000 of them,
            // friend19 begins 100.
            relationships.append(JsonMap{
                {u"type"_s, u"friend"_s},
                {u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, u"friend%1"_s.arg(index, 4, 10, QChar(u'0'))}}}});
            fixture.state->session().presences().insert(id, JsonMap{{u"status"_s, u"online"_s}});
        }
        fixture.state->directMessages().replaceRelationships(relationships);
        fixture.state->notifications().pickFriendsTab(u"all"_s);
        context = stateContext(fixture.state.get());
        page = std::make_unique<FriendsPage>(*context);
        page->resize(1100, 800);
        page->show();
        // Handles the events of the first show here, so that they don't fall into the first timed
        // iteration.
        QCoreApplication::processEvents();
        return true;
    }

    // repaint() paints at once, where update() would only queue it. The events that the change
    // posted are then handled within the same iteration.
    void paint()
    {
        page->repaint();
        QCoreApplication::processEvents();
    }
};

void presenceUpdate(benchmark::State &run)
{
    FriendsBench bench;
    if (!bench.start()) {
        run.SkipWithError("no state");
        return;
    }
    int step = 0;
    for (auto _ : run) {
        // Cycles through the first ten friends, ids 1000 to 1009.
        const QString id = QString::number(1000 + (step % 10));
        bench.fixture.state->session().presences().insert(id, JsonMap{{u"status"_s, step % 2 ? u"idle"_s : u"dnd"_s}});
        ChangeBatcher &batcher = bench.fixture.state->batcher();
        // Adding one makes the value differ from the current one, since a Qt property that is set
        // to an equal value doesn't notify.
        batcher.bindablePresenceSignal().setValue(batcher.presenceSignal() + 1);
        bench.paint();
        ++step;
    }
}

void searchKeystroke(benchmark::State &run)
{
    FriendsBench bench;
    if (!bench.start()) {
        run.SkipWithError("no state");
        return;
    }
    // Each text narrows the one before, and the empty text clears the field before the round
    // starts again at step 6.
    const QStringList texts{u"f"_s, u"fr"_s, u"fri"_s, u"friend1"_s, u"friend19"_s, u""_s};
    int step = 0;
    for (auto _ : run) {
        bench.page->searchField()->setText(texts.at(step % texts.size()));
        bench.paint();
        ++step;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("friends_page/presence_update_2000", presenceUpdate)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("friends_page/search_keystroke_2000", searchKeystroke)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
