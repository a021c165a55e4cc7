// The home's pulse against a large account (100 servers with three voice
// rooms each, voice states in half of the rooms) and a snapshot of 50 rooms
// and 100 trending servers: merging the rooms the live card shows, and the
// page's rebuild after a pulse notification (aim: within a frame, 16 ms).

#include "core/json/json.h"
#include "core/models/guild.h"
#include "core/models/home_pulse.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_states_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/home/home_page.h"
#include "ui/home/pulse_sections.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The account, the snapshot and the context that both benchmarks read. The context is made from
// the fixture's state, so it is declared after the fixture and destroyed before it.
struct HomeBench {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::optional<HomePulse> pulse;

    HomeBench()
    {
        fixture.start(false);
        fixture.signIn(u"1"_s);
        QList<Guild> guilds;
        for (int server = 0; server < 100; ++server) {
            JsonList channels;
            for (int room = 0; room < 3; ++room) {
                const QString id = u"c%1-%2"_s.arg(server).arg(room);
                channels.append(JsonMap{{u"id"_s, id}, {u"name"_s, u"Room"_s}, {u"type"_s, u"voice"_s}});
                // Even servers fill rooms 0 and 2, odd ones only room 1. That makes 50 × 2 + 50 ×
                // 1 = 150 of the 300 rooms, with six people in each.
                if ((server + room) % 2 == 0) {
                    JsonList states;
                    // The same six user ids, 0 to 5, return in every filled room. Only person 0 in
                    // a room 0 has the screen flag, and as odd servers leave room 0 empty, that
                    // gives 50 such rooms.
                    for (int person = 0; person < 6; ++person)
                        states.append(JsonMap{{u"user_id"_s, QString::number(person)},
                                              {u"screen"_s, person == 0 && room == 0},
                                              {u"user"_s, JsonMap{{u"id"_s, QString::number(person)},
                                                                  {u"username"_s, u"p"_s + QString::number(person)}}}});
                    fixture.state->voiceStates().setChannelStates(id, states);
                }
            }
            guilds.append(Guild(JsonMap{
                {u"id"_s, u"g%1"_s.arg(server)}, {u"name"_s, u"Server %1"_s.arg(server)}, {u"channels"_s, channels}}));
        }
        fixture.state->guilds().setGuilds(guilds);
        JsonList rooms;
        // Rooms 0 to 24 name real channels of the account, c0-1 to c24-1, and of these the ones on
        // odd servers also have voice states. Rooms 25 to 49 use ids such as x25 that no server
        // holds, so the merge meets known and unknown channels. Counts run from 0 to 8, and room 9
        // is back at 0.
        for (int room = 0; room < 50; ++room)
            rooms.append(JsonMap{{u"channel_id"_s, room < 25 ? u"c%1-1"_s.arg(room) : u"x%1"_s.arg(room)},
                                 {u"guild_id"_s, u"g%1"_s.arg(room)},
                                 {u"count"_s, room % 9},
                                 {u"streaming"_s, room % 3}});
        JsonList trending;
        for (int server = 0; server < 100; ++server)
            trending.append(JsonMap{{u"id"_s, u"t%1"_s.arg(server)},
                                    {u"name"_s, u"Trending %1"_s.arg(server)},
                                    {u"score"_s, 100 - server}});
        pulse = HomePulse(JsonMap{{u"voice"_s, rooms}, {u"trending"_s, JsonMap{{u"guilds"_s, trending}}}});
        context = stateContext(fixture.state.get());
    }
};

// Built on the first call, which comes from a running benchmark and so after main() has made the
// QApplication. Both benchmarks share this one object, so neither should change its state.
HomeBench &bench()
{
    static HomeBench made;
    return made;
}

void liveVoiceRoomsBench(benchmark::State &run)
{
    HomeBench &home = bench();
    for (auto _ : run)
        benchmark::DoNotOptimize(liveVoiceRooms(*home.fixture.state, home.pulse));
}

void pageRebuildBench(benchmark::State &run)
{
    HomeBench &home = bench();
    // The page is built and shown before the loop, so only rebuilds of a page that already exists
    // are timed.
    HomePage page(*home.context);
    page.resize(1400, 900);
    page.show();
    QCoreApplication::processEvents();
    for (auto _ : run) {
        // Calls the rebuild directly, so the time holds no delivery of a notification.
        page.rebuildBody();
        // A null receiver means every object with a layout request waiting. Without this line the
        // layout work would stay queued and be missing from the time; painting isn't forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

} // namespace

// These macros register during static initialisation, so main() only has to run what is already
// registered.
BENCHMARK(liveVoiceRoomsBench)->Unit(benchmark::kMicrosecond);
BENCHMARK(pageRebuildBench)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerPlimorFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
