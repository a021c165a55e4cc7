// Realtime dispatch: decoding and applying a recorded stream of events on a
// state filled by a large READY, and the READY itself against decoding it
// alone. The REST client is left out (every request the events would start
// is skipped), the preferences live in memory and the alerts are the
// stand-in, so only the state's own work is measured.

#include "core/json/json.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/memory_preference_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using namespace plimor;

namespace {

// The READY built from these sizes lists 100 x 50 = 5,000 server channels and, with the 1,000
// direct ones, 6,000 read states. The fixture and the benchmarks take the first server and its
// channels at 0, 1 and 2 without checking, so at least one server and three channels each must
// remain.
constexpr int guildCount = 100;
constexpr int channelsPerGuild = 50;
constexpr int dmCount = 1000;
// Also the range the stream draws its authors from, so each of them already has a presence in the
// READY.
constexpr int presenceCount = 2000;
constexpr int memberCount = 200;
// Below the range `userId` counts from, so no generated user shares it.
const QString selfId = u"100000000000000001"_s;

QString guildId(int guild)
{
    // Servers, channels, direct channels and users each count up from a base of their own, which
    // keeps their ids apart at these sizes.
    return QString::number(300000000000000000LL + guild);
}

QString channelId(int guild, int index)
{
    // Each server has a block of 1000 ids: server 2, channel 7 gives 310000000000002007. An index
    // of 1000 or more would run into the next server's block.
    return QString::number(310000000000000000LL + qint64(guild) * 1000 + index);
}

QString dmId(int index)
{
    return QString::number(320000000000000000LL + index);
}

QString userId(int index)
{
    return QString::number(110000000000000000LL + index);
}

// The same index gives the same record each time, so the READY, the stream, the member list and
// the cached messages agree about a user.
JsonMap userRecord(int index)
{
    return JsonMap{{u"id"_s, userId(index)},
                   {u"username"_s, u"user_%1"_s.arg(index)},
                   {u"display_name"_s, u"Pessoa %1"_s.arg(index)},
                   {u"avatar_url"_s, u"https://cdn.plimor.example/a/%1.webp"_s.arg(index)},
                   {u"age_group"_s, u"adult"_s},
                   {u"flags"_s, JsonMap{{u"bot"_s, false}, {u"staff"_s, false}}}};
}

QByteArray readyFrame()
{
    // Built on the first call and kept for the whole run. The benchmarks call it before their
    // timed loops, so building it stays out of their figures.
    static const QByteArray frame = [] {
        JsonList guilds;
        JsonList readStates;
        for (int guild = 0; guild < guildCount; ++guild) {
            JsonList channels;
            for (int index = 0; index < channelsPerGuild; ++index) {
                const QString id = channelId(guild, index);
                // The newest message and the last one read differ in their leading digit alone, 5
                // against 4 before the same channel id, so every server channel starts with its
                // read mark behind its newest message.
                channels.append(JsonMap{{u"id"_s, id},
                                        {u"guild_id"_s, guildId(guild)},
                                        {u"type"_s, index % 10 == 9 ? u"voice"_s : u"text"_s},
                                        {u"name"_s, u"canal-%1"_s.arg(index)},
                                        {u"topic"_s, u"Conversas sobre o tema %1"_s.arg(index)},
                                        {u"position"_s, index},
                                        {u"last_message_id"_s, u"5%1"_s.arg(id)}});
                readStates.append(JsonMap{
                    {u"channel_id"_s, id}, {u"last_read_id"_s, u"4%1"_s.arg(id)}, {u"mention_count"_s, index % 3}});
            }
            // The server's one role has the server's own id. The member updates in the stream name
            // that id for server 0, so they refer to a role the READY has defined.
            guilds.append(
                JsonMap{{u"id"_s, guildId(guild)},
                        {u"name"_s, u"Servidor %1"_s.arg(guild)},
                        {u"owner_id"_s, userId(guild)},
                        {u"official"_s, guild == 0},
                        {u"roles"_s, JsonList{JsonMap{{u"id"_s, guildId(guild)}, {u"permissions"_s, u"1024"_s}}}},
                        {u"channels"_s, channels}});
        }
        JsonList dms;
        for (int index = 0; index < dmCount; ++index) {
            dms.append(JsonMap{{u"id"_s, dmId(index)},
                               {u"type"_s, u"dm"_s},
                               {u"last_message_id"_s, u"6%1"_s.arg(dmId(index))},
                               {u"recipients"_s, JsonList{JsonMap{{u"id"_s, selfId}}, userRecord(index)}}});
            // Read mark and newest message are the same here, so direct channels start fully read,
            // unlike the server channels above.
            readStates.append(JsonMap{{u"channel_id"_s, dmId(index)}, {u"last_read_id"_s, u"6%1"_s.arg(dmId(index))}});
        }
        JsonList presences;
        for (int index = 0; index < presenceCount; ++index)
            presences.append(JsonMap{{u"user_id"_s, userId(index)},
                                     {u"status"_s, index % 2 ? u"online"_s : u"idle"_s},
                                     {u"activities"_s, JsonList()}});
        JsonList relationships;
        for (int index = 0; index < 300; ++index)
            relationships.append(
                JsonMap{{u"id"_s, userId(index)}, {u"type"_s, u"friend"_s}, {u"user"_s, userRecord(index)}});
        // User 0's record under another id: the signed-in user shares that user's names but
        // remains a separate user. The fixture builds its user the same way, so the READY
        // describes the user already set.
        JsonMap self = userRecord(0);
        self.insert(u"id"_s, selfId);
        const JsonMap data{{u"session_family"_s, u"family-1"_s},
                           {u"capabilities"_s, JsonMap{{u"digitando_v1"_s, true}}},
                           {u"user"_s, self},
                           {u"guilds"_s, guilds},
                           {u"dms"_s, dms},
                           {u"relationships"_s, relationships},
                           {u"settings"_s, JsonMap{{u"status"_s, u"online"_s}}},
                           {u"presences"_s, presences},
                           {u"read_states"_s, readStates}};
        // Sequence number 1; the recorded stream carries on from 2.
        return encodeJson(JsonMap{{u"t"_s, u"READY"_s}, {u"s"_s, 1}, {u"d"_s, data}});
    }();
    return frame;
}

// A recorded stream: messages created, edited and deleted in a pool of
// channels, typing in the open channel, presences, read states and member
// updates of the open server.
const QList<QByteArray> &eventStream()
{
    // Frames are kept encoded, as they would come off the wire, so that replaying them includes
    // the decoding. Recorded once and shared by all the runs.
    static const QList<QByteArray> stream = [] {
        // The fixed seed makes every run replay the same events. Each draw moves the generator on,
        // so adding, removing or reordering one changes all the events after it, and figures from
        // before and after no longer compare.
        QRandomGenerator random(42);
        QList<QByteArray> frames;
        struct Sent {
            QString channel;
            QString id;
            QString time;
        };
        // Messages created and not yet deleted. Edits and deletions pick from here, so in the full
        // recording they always name a message that was sent before and still exists.
        QList<Sent> created;
        qint64 serial = 700000000000000000LL;
        for (int event = 0; event < 20000; ++event) {
            // A percentage that picks the event: 40 in 100 create a message, 10 edit, 10 delete,
            // 15 type, 15 change a presence, 5 move a read mark and 5 update a member.
            const int kind = int(random.bounded(100));
            const int guild = int(random.bounded(guildCount));
            // One draw in four lands on the first channel of server 0, and the rest spread over
            // all the channels, so one channel grows long while the others get a message now and
            // then.
            const QString channel =
                random.bounded(4) == 0 ? channelId(0, 0) : channelId(guild, int(random.bounded(channelsPerGuild)));
            const QString author = userId(int(random.bounded(presenceCount)));
            JsonMap data;
            QString type;
            // An empty pool forces a creation whatever was drawn, so the first event is always
            // one. Without this the edit and delete branches would pick from an empty list.
            if (kind < 40 || created.isEmpty()) {
                const QString id = QString::number(++serial);
                // Ten events to the second from 10:00:00 on: event 19999 falls at 10:33:19. All
                // creations are thus earlier than the 12:00:00 the edits carry.
                const QString time = u"2026-12-16T%1:%2:%3.000Z"_s.arg(10 + event / 36000, 2, 10, QChar(u'0'))
                                         .arg(event / 600 % 60, 2, 10, QChar(u'0'))
                                         .arg(event / 10 % 60, 2, 10, QChar(u'0'));
                type = u"MESSAGE_CREATE"_s;
                data = JsonMap{{u"id"_s, id},
                               {u"channel_id"_s, channel},
                               {u"guild_id"_s, guildId(guild)},
                               {u"content"_s, u"Mensagem %1 para <@%2>"_s.arg(event).arg(kind < 5 ? selfId : author)},
                               {u"author"_s, userRecord(int(random.bounded(presenceCount)))},
                               {u"mentions"_s, JsonList()},
                               {u"created_at"_s, time}};
                created.append({channel, id, time});
            } else if (kind < 50) {
                // An edit keeps the time the message was sent.
                const Sent &sent = created.at(random.bounded(int(created.size())));
                type = u"MESSAGE_UPDATE"_s;
                data = JsonMap{{u"id"_s, sent.id},
                               {u"channel_id"_s, sent.channel},
                               {u"content"_s, u"Editada %1"_s.arg(event)},
                               {u"author"_s, userRecord(1)},
                               {u"edited_at"_s, u"2026-12-16T12:00:00.000Z"_s},
                               {u"created_at"_s, sent.time}};
            } else if (kind < 60) {
                // Taken by value, since the entry leaves the pool here and no later event can name
                // it.
                const Sent sent = created.takeAt(random.bounded(int(created.size())));
                type = u"MESSAGE_DELETE"_s;
                data = JsonMap{{u"id"_s, sent.id}, {u"channel_id"_s, sent.channel}};
            } else if (kind < 75) {
                type = u"TYPING_START"_s;
                data = JsonMap{{u"channel_id"_s, channel}, {u"user_id"_s, author}, {u"display_name"_s, u"Pessoa"_s}};
            } else if (kind < 90) {
                type = u"PRESENCE_UPDATE"_s;
                data = JsonMap{{u"user_id"_s, author}, {u"status"_s, kind % 2 ? u"online"_s : u"dnd"_s}};
            } else if (kind < 95) {
                // Marks the channel read up to the newest id made so far in any channel, which is
                // at or above every message sent in this one.
                type = u"READ_STATE_UPDATE"_s;
                data = JsonMap{
                    {u"channel_id"_s, channel}, {u"last_read_id"_s, QString::number(serial)}, {u"mention_count"_s, 0}};
            } else {
                // Always server 0 and one of its first 200 users, the same ones the fixture sets
                // as members, so the update meets a member already listed.
                type = u"GUILD_MEMBER_UPDATE"_s;
                data = JsonMap{{u"guild_id"_s, guildId(0)},
                               {u"user"_s, userRecord(int(random.bounded(memberCount)))},
                               {u"roles"_s, JsonList{guildId(0)}},
                               {u"nick"_s, u"apelido %1"_s.arg(event)}};
            }
            frames.append(encodeJson(JsonMap{{u"t"_s, type}, {u"s"_s, event + 2}, {u"d"_s, data}}));
        }
        return frames;
    }();
    return stream;
}

// A signed-in state over in-process doubles, filled by the READY.
struct Fixture {
    // Declared before the state, which is given its address: members are destroyed in reverse
    // order, so the clock outlives the state.
    ManualClock clock;
    std::unique_ptr<PlimorState> state;

    Fixture()
    {
        StateServices services;
        services.clock = &clock;
        services.preferences = std::make_shared<plimor::test::MemoryPreferenceStore>();
        state = std::make_unique<PlimorState>(std::move(services));
        JsonMap self = userRecord(0);
        self.insert(u"id"_s, selfId);
        state->session().setUser(User(self));
        state->session().setSessionFamily(u"family-1"_s);
        apply(readyFrame());
        // Moves no time, but lets the frame's flush run, so that the READY is fully applied before
        // the servers are read below.
        clock.advance(Milliseconds(0));
        // The open server and channel, where typing and member events land.
        const Guild open = state->guilds().guilds().first();
        state->navigation().setGuild(open);
        state->navigation().setChannel(open.channels().first());
        // The READY lists no members, so they are set here, after the server is opened.
        JsonList members;
        for (int index = 0; index < memberCount; ++index)
            members.append(JsonMap{{u"user"_s, userRecord(index)}, {u"roles"_s, JsonList()}});
        state->guilds().setMembers(members);
    }

    // As the gateway hands its frames over.
    void apply(const QByteArray &frame) { state->_gatewayFrame(decodeJson(frame).toMap()); }
};

void BM_ReadyDecode(benchmark::State &state)
{
    const QByteArray &frame = readyFrame();
    for (auto _ : state) {
        // The decoded value dies at the end of each pass, so freeing it is part of the figure too.
        Json value = decodeJson(frame);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

// Besides the total, where an iteration's time goes, in milliseconds:
// decoding, dispatching, dropping what the dispatch did not keep, and the
// frame's flush (which releases the previous payload's records).
void BM_ReadyDecodeAndApply(benchmark::State &state)
{
    // The fixture has already applied this READY once, so every pass, the first included, measures
    // applying it over a filled state and not filling an empty one.
    Fixture fixture;
    const QByteArray &frame = readyFrame();
    std::array<qint64, 4> phases{};
    QElapsedTimer timer;
    // Adds the time since the last lap to one phase and starts again. The laps must follow each
    // other without gaps, and their numbers match the order of `names` below.
    const auto lap = [&](std::size_t phase) {
        phases[phase] += timer.nsecsElapsed();
        timer.start();
    };
    for (auto _ : state) {
        timer.start();
        {
            // The inner block ends this value's life before lap 2, so that lap holds only the cost
            // of freeing what the state did not keep.
            const JsonMap decoded = decodeJson(frame).toMap();
            lap(0);
            fixture.state->_gatewayFrame(decoded);
            lap(1);
        }
        lap(2);
        fixture.clock.advance(Milliseconds(0));
        lap(3);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
    const char *names[] = {"decode_ms", "dispatch_ms", "drop_ms", "flush_ms"};
    for (std::size_t phase = 0; phase < phases.size(); ++phase)
        state.counters[names[phase]] = double(phases[phase]) / 1e6 / double(state.iterations());
}

// The position of a type is the benchmark's argument: a type added here also needs the upper end
// of `DenseRange` raised.
const QStringList eventTypes{u"MESSAGE_CREATE"_s,  u"MESSAGE_UPDATE"_s,    u"MESSAGE_DELETE"_s,     u"TYPING_START"_s,
                             u"PRESENCE_UPDATE"_s, u"READ_STATE_UPDATE"_s, u"GUILD_MEMBER_UPDATE"_s};

// The whole recording (-1), or only its events of one type.
const QList<QByteArray> &streamOf(int type)
{
    // Later insertions leave references into a `std::map` valid, so a caller may hold its stream
    // while others are added.
    static std::map<int, QList<QByteArray>> streams;
    auto found = streams.find(type);
    if (found != streams.end())
        return found->second;
    QList<QByteArray> frames;
    for (const QByteArray &frame : eventStream()) {
        // Searches the encoded text instead of decoding it. This works because no name in the list
        // is part of another and no generated text contains one. The test for -1 comes first, as
        // there is no such position in the list.
        if (type < 0 || frame.contains(eventTypes.at(type).toUtf8()))
            frames.append(frame);
    }
    return streams[type] = frames;
}

// One iteration is one event, decoding included, plus its share of the flush made every thousand
// events. In the runs of a single type, edits and deletions name messages the state never
// received, so those figures show the cost of an unknown message.
void BM_DispatchStream(benchmark::State &state)
{
    auto fixture = std::make_unique<Fixture>();
    const QList<QByteArray> &stream = streamOf(int(state.range(0)));
    if (state.range(0) >= 0)
        state.SetLabel(eventTypes.at(int(state.range(0))).toStdString());
    qsizetype next = 0;
    for (auto _ : state) {
        fixture->apply(stream.at(next));
        if (++next == stream.size()) {
            // The recording is replayed on a fresh state: replaying it on the
            // same one would bring back deleted messages out of order.
            state.PauseTiming();
            // The new fixture is built before the old one is destroyed; both fall within the
            // pause.
            fixture = std::make_unique<Fixture>();
            next = 0;
            state.ResumeTiming();
        }
        // One frame of the interface for every thousand events.
        if (next % 1000 == 0)
            fixture->clock.advance(Milliseconds(5));
    }
    state.SetItemsProcessed(state.iterations());
}

// `count` messages of a channel, a minute apart from `firstMinute` on.
QList<Message> cachedMessages(const QString &channelId, int count, int firstMinute)
{
    QList<Message> list;
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int index = 0; index < count; ++index) {
        // The minute sets both id and time, so the two orders agree: minute 950 has id 1000950 and
        // the time 15:50. Ranges of minutes that do not overlap never share a message.
        const int minute = firstMinute + index;
        list.append(Message(JsonMap{{u"id"_s, QString::number(1'000'000 + minute)},
                                    {u"channel_id"_s, channelId},
                                    {u"content"_s, u"message %1"_s.arg(minute)},
                                    {u"author"_s, userRecord(index % memberCount)},
                                    {u"created_at"_s, start.addSecs(60 * minute).toString(Qt::ISODate)}}));
    }
    return list;
}

// Merging 500 older messages, ten pages of 50, into a cached channel.
void BM_PageOlder500(benchmark::State &state)
{
    Fixture fixture;
    // Not the channel the fixture opened, which is the first.
    const QString channelId = fixture.state->guilds().guilds().first().channels().last().id();
    QList<QList<Message>> pages;
    // Newest page first, as a reader scrolling up would get them: page 0 holds minutes 900 to 949
    // and page 9 holds 450 to 499, all older than the cached messages from 1000 on.
    for (int page = 0; page < 10; ++page)
        pages.append(cachedMessages(channelId, 50, 950 - 50 * (page + 1)));
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass starts again from 50 cached messages, outside the timing; otherwise the second
        // would merge pages the channel already holds.
        fixture.state->chat().clearSignedOut();
        for (const Message &message : cachedMessages(channelId, 50, 1000))
            fixture.state->chat()._upsert(message);
        state.ResumeTiming();
        for (const QList<Message> &page : std::as_const(pages))
            fixture.state->chat().mergeOlderPage(channelId, page);
    }
}

// Opening a cached channel of 50 messages, from `selectChannel` to its first
// notification: the state's own work before any network wait. Two cached
// channels are opened in turn, so every opening changes the view. Without
// a REST client the request behind it fails at once with "offline".
void BM_OpenCachedChannel(benchmark::State &state)
{
    Fixture fixture;
    const QList<Channel> channels = fixture.state->guilds().guilds().first().channels();
    // Channels 1 and 2, because the fixture has channel 0 open: the very first opening changes the
    // view as well.
    const QList<Channel> targets{channels.at(1), channels.at(2)};
    for (const Channel &channel : targets) {
        for (const Message &message : cachedMessages(channel.id(), 50, 1000))
            fixture.state->chat()._upsert(message);
    }
    QElapsedTimer timer;
    // -1 stands for no notification yet, so the handler keeps the first and ignores those that
    // follow within the same opening.
    qint64 firstNotification = -1;
    const QMetaObject::Connection connection = QObject::connect(fixture.state.get(), &PlimorState::changed, [&] {
        if (firstNotification < 0)
            firstNotification = timer.nsecsElapsed();
    });
    qsizetype next = 0;
    for (auto _ : state) {
        firstNotification = -1;
        timer.start();
        runInBackground(fixture.state->chat().selectChannel(targets.at(next)), u"channel opening"_s);
        // With no notification during the call, the time of the whole call counts, so -1 is never
        // reported as a duration.
        if (firstNotification < 0)
            firstNotification = timer.nsecsElapsed();
        // Manual times are given in seconds: 250,000 ns becomes 0.00025.
        state.SetIterationTime(double(firstNotification) / 1e9);
        next = 1 - next;
    }
    // The handler refers to locals that are destroyed before the fixture, so it is cut off while
    // they still exist.
    QObject::disconnect(connection);
}

BENCHMARK(BM_ReadyDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyDecodeAndApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchStream)->DenseRange(-1, 6);
BENCHMARK(BM_PageOlder500)->Unit(benchmark::kMicrosecond);
// The units and names here matter to the reporter below: a manual time adds `/manual_time` to the
// name it looks up, and the microseconds are printed as they come.
BENCHMARK(BM_OpenCachedChannel)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Prints the figures the aims are stated in, after the table.
class AimReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions, the median and the spread arrive under the same run name; letting
            // them through would overwrite the mean.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            const std::string name = run.run_name.str();
            // The time is in the unit the benchmark was registered with. The READY ratio holds
            // because both its benchmarks use milliseconds.
            times[name] = run.GetAdjustedRealTime();
            if (name == "BM_DispatchStream/-1")
                eventsPerSecond =
                    run.counters.count("items_per_second") ? double(run.counters.at("items_per_second")) : 0;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (eventsPerSecond > 0)
            std::printf("events per second: %.0f (aim: at least 300000)\n", eventsPerSecond);
        // A filter may leave either benchmark out. Checking first avoids dividing by the zero that
        // `[]` would insert for a missing name.
        if (times.count("BM_ReadyDecode") && times.count("BM_ReadyDecodeAndApply"))
            std::printf("READY decoded and applied / decoded alone: %.2f (aim: at most 1.5)\n",
                        times["BM_ReadyDecodeAndApply"] / times["BM_ReadyDecode"]);
        std::printf("READY size: %.2f MB\n", readyFrame().size() / 1e6);
        if (times.count("BM_OpenCachedChannel/manual_time"))
            std::printf("opening a cached channel of 50 messages: %.1f us of state work (aim: under 2000)\n",
                        times["BM_OpenCachedChannel/manual_time"]);
    }

private:
    std::map<std::string, double> times;
    double eventsPerSecond = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Given to the run in place of the default display reporter; it still prints the usual table
    // through its base class.
    AimReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
