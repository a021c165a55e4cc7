// What one message row costs a long conversation: made from its record and
// measured for its width without being shown, as a list does for every row
// it lays out. A plain row, a continued one and a row with a reply, an edit
// and reactions; the hover toolbar and the motions are not part of it.

#include "ui/chat/message_tile.h"
#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/memory_preference_store.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

constexpr int memberCount = 2000;

struct TileFixture {
    ManualClock clock;
    std::unique_ptr<PlimorState> state;
    std::unique_ptr<PlimorContext> context;

    TileFixture()
    {
        StateServices services;
        services.clock = &clock;
        services.preferences = std::make_shared<plimor::test::MemoryPreferenceStore>();
        state = std::make_unique<PlimorState>(std::move(services));
        state->session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        // An open server with many members and roles: every row looks its
        // author up for the name colour and the person menus.
        JsonList roles;
        for (int index = 0; index < 20; ++index)
            roles.append(JsonMap{{u"id"_s, u"r%1"_s.arg(index)},
                                 {u"position"_s, index},
                                 {u"color"_s, u"#%1"_s.arg(0x203040 + index * 0x081018, 6, 16, QLatin1Char('0'))}});
        const Guild guild(JsonMap{{u"id"_s, u"1"_s}, {u"name"_s, u"Large"_s}, {u"roles"_s, roles}});
        state->guilds().setGuilds({guild});
        state->navigation().setGuild(guild);
        JsonList members;
        for (int index = 0; index < memberCount; ++index)
            members.append(JsonMap{{u"user"_s, JsonMap{{u"id"_s, QString::number(1000 + index)}}},
                                   {u"roles"_s, JsonList{u"r%1"_s.arg(index % 20), u"r%1"_s.arg((index + 7) % 20)}}});
        state->guilds().setMembers(members);
        PlimorState *hub = state.get();
        context = std::make_unique<PlimorContext>(hub, [hub](const QString &key) { return hub->t(key); });
        context->setAnimationsDisabled(true);
    }
};

JsonMap plainRecord(int index)
{
    return JsonMap{{u"id"_s, QString::number(5000 + index)},
                   {u"channel_id"_s, u"2"_s},
                   {u"content"_s, u"A message of ordinary length, about one line on a desktop window."_s},
                   {u"created_at"_s, u"2025-03-07T09:05:00Z"_s},
                   {u"author"_s, JsonMap{{u"id"_s, QString::number(1000 + index % memberCount)},
                                         {u"username"_s, u"member%1"_s.arg(index)}}}};
}

void measure(benchmark::State &run, bool grouped, bool decorated)
{
    TileFixture fixture;
    MessageTileOptions options;
    options.grouped = grouped;
    options.threadControls = true;
    options.onReply = [] {};
    int index = 0;
    for (auto _ : run) {
        JsonMap record = plainRecord(index++);
        if (decorated) {
            record.insert(u"edited_at"_s, u"2025-03-07T09:06:00Z"_s);
            record.insert(u"reply_to"_s, JsonMap{{u"author"_s, JsonMap{{u"username"_s, u"ana"_s}}},
                                                 {u"content_preview"_s, u"the message answered"_s}});
            record.insert(u"reactions"_s, JsonList{JsonMap{{u"emoji"_s, u"🔥"_s}, {u"count"_s, 3}, {u"me"_s, true}},
                                                   JsonMap{{u"emoji"_s, u"👀"_s}, {u"count"_s, 1}}});
        }
        MessageTile tile(*fixture.context, Message(record), options);
        benchmark::DoNotOptimize(tile.heightForWidth(720));
    }
}

void plainRow(benchmark::State &run)
{
    measure(run, false, false);
}

void groupedRow(benchmark::State &run)
{
    measure(run, true, false);
}

void decoratedRow(benchmark::State &run)
{
    measure(run, false, true);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The client's faces, as at start-up: without them every digit falls
    // back to whatever face the system offers first.
    registerPlimorFonts();
    benchmark::RegisterBenchmark("message_tile/plain_row", plainRow)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("message_tile/grouped_row", groupedRow)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("message_tile/reply_edit_reactions", decoratedRow)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
