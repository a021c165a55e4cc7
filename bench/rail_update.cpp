// The server rail brought in line with the state after one unread change,
// with 200 servers in 20 folders (all open, so every server has an entry),
// and the same rail with every folder closed. The rail keeps its entries and
// changes only their looks, so the figure is the cost of reading every
// server's totals and comparing looks, not of building widgets.

#include "core/async/clock.h"
#include "core/rules/guild_rail.h"
#include "state/change_batcher.h"
#include "state/chat/unread_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/memory_preference_store.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/rail/server_rail.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

constexpr int railBenchServers = 200;
constexpr int railBenchFolders = 20;

struct RailBench {
    ManualClock clock;
    std::unique_ptr<PlimorState> state;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<ServerRailView> rail;
    JsonMap channel;

    explicit RailBench(bool open)
    {
        StateServices services;
        services.clock = &clock;
        services.preferences = std::make_shared<plimor::test::MemoryPreferenceStore>();
        state = std::make_unique<PlimorState>(std::move(services));
        state->session().setUser(User(JsonMap{{u"id"_s, u"100"_s}}));
        QList<Guild> guilds;
        for (int k = 1; k <= railBenchServers; ++k) {
            const JsonMap record{{u"id"_s, u"1%1"_s.arg(k, 4, 10, QLatin1Char('0'))},
                                 {u"type"_s, u"text"_s},
                                 {u"mention_count"_s, qint64(k % 3)},
                                 {u"unread"_s, k % 2 == 0}};
            guilds << Guild(JsonMap{
                {u"id"_s, u"%1"_s.arg(k)}, {u"name"_s, u"Server %1"_s.arg(k)}, {u"channels"_s, JsonList{record}}});
        }
        channel = guilds.first().channels().first().record();
        state->guilds().setGuilds(guilds);
        QList<RailNodePtr> nodes;
        const int perFolder = railBenchServers / railBenchFolders;
        for (int f = 0; f < railBenchFolders; ++f) {
            QList<QString> ids;
            for (int k = 1; k <= perFolder; ++k)
                ids << QString::number(f * perFolder + k);
            const QString id = u"f%1"_s.arg(f);
            nodes << RailFolder::create(id, QString(), std::nullopt, ids);
            if (open)
                state->unread()._setOpenRailFolder(id, true);
        }
        state->unread()._setRailItems(Rail(nodes));
        context = std::make_unique<PlimorContext>(state.get(), [](const QString &key) { return key; });
        context->setAnimationsDisabled(true);
        rail = std::make_unique<ServerRailView>(*context);
        rail->resize(68, 900);
    }

    // What a message elsewhere does: one channel's count moves, the unread
    // counter is raised and the state publishes.
    void unreadChange(qint64 mentions)
    {
        channel.insert(u"mention_count"_s, mentions);
        state->batcher().raise(ChangeBatcher::Signal::unread);
        state->notifyListeners();
    }
};

void railUpdate(benchmark::State &run, bool open)
{
    RailBench bench(open);
    qint64 mentions = 0;
    for (auto _ : run)
        bench.unreadChange(++mentions % 50);
    run.counters["layouts"] = double(bench.rail->rebuilds());
}

void BM_RailUnreadChangeFoldersOpen(benchmark::State &run)
{
    railUpdate(run, true);
}
void BM_RailUnreadChangeFoldersClosed(benchmark::State &run)
{
    railUpdate(run, false);
}

} // namespace

BENCHMARK(BM_RailUnreadChangeFoldersOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RailUnreadChangeFoldersClosed)->Unit(benchmark::kMicrosecond);

// Prints the figure after the table.
class RailReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_name.str() == "BM_RailUnreadChangeFoldersOpen")
                open = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (open > 0)
            std::printf("rail update after one unread change, 200 servers in 20 open folders: %.0f us\n", open);
    }

private:
    double open = 0;
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RailReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
