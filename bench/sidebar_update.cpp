// What one unread change costs the channel sidebar of a 300-channel server
// on screen: the rows in view re-read their marks, nothing is rebuilt. The
// whole rebuild (a change of what the sidebar lists) is measured beside it.

#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/memory_preference_store.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/sidebar/channel_sidebar.h"

#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Counts the categories too, and has to divide evenly by categoryCount for the total to come out
// right.
constexpr int channelCount = 300;
constexpr int categoryCount = 20;

// A server of 20 categories, each with its text and voice channels, 300
// channels in all.
JsonMap largeGuild()
{
    JsonList channels;
    // One counter numbers categories and channels alike, which keeps ids unique: category 1000,
    // its channels 1001 to 1014, then category 1015.
    int next = 1000;
    for (int category = 0; category < categoryCount; ++category) {
        const QString categoryId = QString::number(next++);
        channels.append(
            JsonMap{{u"id"_s, categoryId}, {u"type"_s, u"category"_s}, {u"name"_s, u"Category %1"_s.arg(category)}});
        // 300 / 20 - 1 = 14 channels beside each category's own entry. Indexes 3, 7 and 11 are
        // voice channels; 0, 3, 6, 9 and 12 start unread, so index 3 is both.
        for (int index = 0; index < channelCount / categoryCount - 1; ++index)
            channels.append(JsonMap{{u"id"_s, QString::number(next++)},
                                    {u"type"_s, index % 4 == 3 ? u"voice"_s : u"text"_s},
                                    {u"name"_s, u"channel-%1-%2"_s.arg(category).arg(index)},
                                    {u"parent_id"_s, categoryId},
                                    {u"unread"_s, index % 3 == 0}});
    }
    return JsonMap{{u"id"_s, u"1"_s}, {u"name"_s, u"Large"_s}, {u"channels"_s, channels}};
}

// The state holds a pointer to the clock and the context one to the state, so the order of these
// members matters: each is destroyed before what it points to.
struct SidebarFixture {
    ManualClock clock;
    std::unique_ptr<PlimorState> state;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    ChannelSidebar *sidebar = nullptr;
    JsonMap firstChannel;

    SidebarFixture()
    {
        StateServices services;
        services.clock = &clock;
        services.preferences = std::make_shared<plimor::test::MemoryPreferenceStore>();
        state = std::make_unique<PlimorState>(std::move(services));
        state->session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        const Guild guild(largeGuild());
        state->guilds().setGuilds({guild});
        state->navigation().setGuild(guild);
        // Entry 0 is the first category; entry 1 is its first text channel.
        firstChannel = guild.channels().at(1).record();
        PlimorState *hub = state.get();
        context = std::make_unique<PlimorContext>(hub, [hub](const QString &key) { return hub->t(key); });
        context->setAnimationsDisabled(true);
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        auto *column = new QVBoxLayout(window.get());
        sidebar = new ChannelSidebar(*context, false);
        // The alignment keeps the sidebar at its preferred width instead of stretching it over the
        // window's 1200 px.
        column->addWidget(sidebar, 0, Qt::AlignLeft);
        window->show();
        // Handles the events of the first showing here, before a timed loop starts.
        QCoreApplication::processEvents();
    }
};

void unreadChange(benchmark::State &run)
{
    SidebarFixture fixture;
    bool unread = false;
    for (auto _ : run) {
        unread = !unread;
        // The map is not handed back to the state: the benchmark counts on this record sharing its
        // data with the one the sidebar reads.
        fixture.firstChannel.insert(u"unread"_s, unread);
        fixture.state->batcher().raise(ChangeBatcher::Signal::unread);
        // The repaint the change asks for: only the changed row is dirty.
        QCoreApplication::processEvents();
    }
    // Includes the builds made during set-up, so it should stay the same however many passes run.
    run.counters["builds"] = fixture.sidebar->content()->builds();
}

// Calls the rebuild directly, without a signal from the state, and times the events it leaves
// behind along with it.
void wholeRebuild(benchmark::State &run)
{
    SidebarFixture fixture;
    for (auto _ : run) {
        fixture.sidebar->content()->rebuild();
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application is constructed, which is when Qt loads the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Registering runs nothing yet; the fixtures make their widgets within
    // RunSpecifiedBenchmarks(), while the application exists.
    benchmark::RegisterBenchmark("sidebar/unread_change_300_channels", unreadChange)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sidebar/whole_rebuild_300_channels", wholeRebuild)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
