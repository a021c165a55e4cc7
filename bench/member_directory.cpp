// What one presence change costs the member directory of a large server on
// screen: 1 000 members loaded in ten pages from the service double, 1 000
// more in the state's list and 20 hoisted roles. The change regroups every
// member and gives the list its rows again; only the rows in view are
// built. Aim: under 10 ms a change.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/members/guild_member_directory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Has to be a whole multiple of GuildMemberDirectory::pageSize: the fixture asks for loadedCount /
// pageSize pages by integer division, and `ready` needs exactly this many members at the end.
constexpr int loadedCount = 1000;
constexpr int stateCount = 1000;
constexpr int roleCount = 20;
// Only printed beside the mean; a slower run still ends normally.
constexpr double aimMs = 10;

// Members go in reverse order: the window, which owns the directory through its layout, then the
// context, then the state both were built on.
struct DirectoryFixture {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    GuildMemberDirectory *directory = nullptr;
    QString changingUser;
    // Stays false when the service double does not start or the pages fall short; `directory` may
    // then still be null.
    bool ready = false;

    DirectoryFixture()
    {
        if (!fixture.start())
            return;
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        FakeRecords &records = fixture.service->records();
        JsonMap guild = records.addGuild(u"Large"_s, account.userId);
        const QString guildId = string(guild[u"id"]);
        JsonList roles{JsonMap{{u"id"_s, guildId}, {u"name"_s, u"@everyone"_s}}};
        for (int role = 0; role < roleCount; ++role)
            roles.append(JsonMap{{u"id"_s, u"r%1"_s.arg(role)},
                                 {u"name"_s, u"Role %1"_s.arg(role)},
                                 {u"hoist"_s, true},
                                 {u"position"_s, role + 1},
                                 {u"color"_s, qint64(0x203040 + role * 0x050709)}});
        guild.insert(u"roles"_s, roles);
        const QStringList statuses{u"online"_s, u"idle"_s, u"dnd"_s, u"offline"_s};
        // Records a presence for the numbered person and returns the id. Index 14 gives id 100014,
        // status 14 % 4 = 2, "dnd", and an activity, as 14 is a multiple of 7.
        const auto person = [&](int index) {
            const QString id = QString::number(100000 + index);
            JsonMap presence{{u"status"_s, statuses.at(index % statuses.size())}};
            if (index % 7 == 0)
                presence.insert(u"activity"_s, JsonMap{{u"name"_s, u"Building"_s}});
            fixture.state->session().presences().insert(id, presence);
            return id;
        };
        for (int index = 0; index < loadedCount; ++index) {
            const QString id = person(index);
            records.addUser(id, u"loaded%1"_s.arg(index, 4, 10, QChar(u'0')));
            records.addMember(guildId, id);
            // Relies on addMember() having put the new record last. Index 13 gets r13 and r11 (91
            // % 20); at multiples of 10 both terms agree, so index 10 lists r10 twice.
            records.members[guildId].last().insert(
                u"roles"_s, JsonList{u"r%1"_s.arg(index % roleCount), u"r%1"_s.arg((index * 7) % roleCount)});
        }
        JsonList stateMembers;
        for (int index = 0; index < stateCount; ++index) {
            // Numbering goes on after the loaded members, 101000 to 101999, so that no person is
            // in both lists.
            const QString id = person(loadedCount + index);
            stateMembers.append(JsonMap{
                {u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, u"state%1"_s.arg(index, 4, 10, QChar(u'0'))}}},
                {u"roles"_s, JsonList{u"r%1"_s.arg(index % roleCount)}}});
        }
        fixture.loadGuildsOf(account.userId);
        fixture.state->navigation().setGuild(fixture.state->guilds().guild(guildId));
        fixture.state->guilds().setMembers(stateMembers);
        fixture.state->notifyListeners();
        context = stateContext(fixture.state.get());
        window = std::make_unique<QWidget>();
        window->resize(320, 900);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        directory = new GuildMemberDirectory(*context);
        column->addWidget(directory);
        window->show();
        QCoreApplication::processEvents();
        fixture.clock->advance(Milliseconds(0));
        // Page 0 is only waited for, not asked for here; load(true) starts with the second page.
        for (int page = 0; page < loadedCount / GuildMemberDirectory::pageSize; ++page) {
            if (page > 0)
                directory->load(true);
            QElapsedTimer waited;
            waited.start();
            // Waits for the size as well as for loading() to end: page 2 is done at 300 members.
            // The limit of 10 s of real time for each page keeps a stalled load from hanging the
            // run; the count below then decides.
            while ((directory->loading() || directory->loadedMembers().size() < (page + 1) * 100) &&
                   waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        changingUser = string(object(directory->loadedMembers().at(3)[u"user"])[u"id"]);
        ready = directory->loadedMembers().size() == loadedCount;
    }
};

// The library may call this several times while it settles on an iteration count; each call builds
// a new fixture outside the timed loop and prints its own line.
void presenceChange(benchmark::State &run)
{
    DirectoryFixture setup;
    // The return is needed as well as the skip, since the code below reads the directory even when
    // the loop makes no pass.
    if (!setup.ready) {
        run.SkipWithError("the directory did not load its members");
        return;
    }
    PlimorState &state = *setup.fixture.state;
    bool online = false;
    const int buildsBefore = setup.directory->listBuilds();
    QElapsedTimer timer;
    qint64 total = 0;
    qint64 changes = 0;
    for (auto _ : run) {
        // Flipped on each pass, so that two writes in a row never carry the same status.
        online = !online;
        timer.start();
        state.session().presences().insert(setup.changingUser,
                                           JsonMap{{u"status"_s, online ? u"online"_s : u"offline"_s}});
        state.batcher().raise(ChangeBatcher::Signal::presence);
        // Inside the timed part, so that work falling due on the fixture's clock counts towards
        // the change.
        setup.fixture.clock->advance(Milliseconds(0));
        // The layout the change asks for: rows that moved into view are built.
        QCoreApplication::processEvents();
        total += timer.nsecsElapsed();
        ++changes;
    }
    // Builds made during set-up are taken off. The figure is a total for the run and not a mean
    // per change.
    run.counters["regroups"] = setup.directory->listBuilds() - buildsBefore;
    run.counters["rows"] = setup.directory->list()->rowCount();
    run.counters["rows_built"] = setup.directory->list()->liveRowCount();
    // Nanoseconds to milliseconds: 45,000,000 ns over 10 changes is 4.5 ms. Without a pass the
    // mean is 0 instead of a division by zero.
    const double meanMs = changes ? double(total) / changes / 1e6 : 0;
    std::printf("member directory: one presence change among %d loaded and %d state members, %d hoisted roles: "
                "%.2f ms (aim < %.0f ms), %d rows listed, %d built\n",
                loadedCount, stateCount, roleCount, meanMs, aimMs, setup.directory->list()->rowCount(),
                setup.directory->list()->liveRowCount());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("member_directory/presence_change_2000_members_20_roles", presenceChange)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
