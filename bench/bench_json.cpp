// Decoding cost of our JSON values against Boost.JSON's own value type and
// Qt's JSON classes, on a realistic start-up payload and one small event.

#include "core/json/json.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>

namespace {

// Adds the quotes but escapes nothing, so the text must not contain quotes, backslashes or control
// characters.
QByteArray quoted(const QString &text)
{
    return '"' + text.toUtf8() + '"';
}

// The id is a base plus index × 7919, so index 2 gives 110000000000015838. startupPayload()
// repeats this formula for the presences, so change both together. Each call draws one random
// number, and an extra draw would shift all later values in the payload.
QByteArray user(QRandomGenerator &random, int index)
{
    const QByteArray id = QByteArray::number(quint64(110000000000000000ULL + quint64(index) * 7919));
    return R"({"id":")" + id + R"(","username":"user_)" + QByteArray::number(index) + R"(","display_name":)" +
           quoted(QStringLiteral("Pessoa %1 ✨").arg(index)) + R"(,"avatar_url":"https://cdn.plimor.example/avatars/)" +
           id + R"(.webp","age_group":"adult","flags":{"bot":false,"staff":false,"orvane":)" +
           (random.bounded(2) ? "true" : "false") +
           R"(},"decoration_art":{"ring":"https://cdn.plimor.example/art/ring.png"}})";
}

// Channel ids stay distinct across servers as long as index is below 1000: server 3, channel 7
// gives 220000000000003007. The type follows index % 5, so 50 channels hold ten of each type.
QByteArray channel(int guild, int index)
{
    static const char *types[] = {"text", "voice", "forum", "category", "stage"};
    const QByteArray id = QByteArray::number(quint64(220000000000000000ULL + quint64(guild) * 1000 + quint64(index)));
    return R"({"id":")" + id + R"(","guild_id":")" + QByteArray::number(guild) + R"(","type":")" + types[index % 5] +
           R"(","name":"canal-)" + QByteArray::number(index) + R"(","topic":"Conversas sobre o tema número )" +
           QByteArray::number(index) + R"( e outras coisas","position":)" + QByteArray::number(index) +
           R"(,"parent_id":null,"nsfw":false,"rate_limit_per_user":0,"last_message_id":")" + id +
           R"(","unread":false,"bitrate":64000,"user_limit":0,"permission_overwrites":[{"id":"1","allow":"0","deny":"2048"}]})";
}

// Joins the JSON text by hand instead of using one of the libraries under test. The fixed seed
// gives the same bytes on every run, so the decoders and separate runs can be compared.
QByteArray startupPayload()
{
    QRandomGenerator random(7);
    QByteArray out =
        R"({"t":"READY","s":1,"op":0,"d":{"v":1,"session_id":"abc","user":)" + user(random, 0) + R"(,"guilds":[)";
    for (int g = 0; g < 100; ++g) {
        // A comma goes before each element but the first, as JSON allows none after the last. The
        // other loops do the same.
        if (g)
            out += ',';
        out +=
            R"({"id":")" + QByteArray::number(330000000000000000ULL + quint64(g)) + R"(","name":)" +
            quoted(QStringLiteral("Servidor %1").arg(g)) +
            R"(,"icon_url":"https://cdn.plimor.example/icons/x.webp","owner_id":"1","verified_official":false,"features":["community","fan-community"],"member_count":)" +
            QByteArray::number(random.bounded(100000)) +
            R"(,"roles":[{"id":"1","name":"@everyone","permissions":"104324673","position":0}],"channels":[)";
        for (int c = 0; c < 50; ++c) {
            if (c)
                out += ',';
            out += channel(g, c);
        }
        out += "]}";
    }
    out += R"(],"private_channels":[)";
    // User 0 is the session's own user, so the recipients start at index 1 and run to 1000.
    for (int d = 0; d < 1000; ++d) {
        if (d)
            out += ',';
        out += R"({"id":")" + QByteArray::number(440000000000000000ULL + quint64(d)) +
               R"(","type":"dm","last_message_id":"1","can_send":true,"recipients":[)" + user(random, d + 1) + "]}";
    }
    out += R"(],"presences":[)";
    // Presence p carries the id of user p. Entries 0 to 1000 match users written above; those from
    // 1001 on belong to nobody else in the payload.
    for (int p = 0; p < 2000; ++p) {
        if (p)
            out += ',';
        out +=
            R"({"user_id":")" + QByteArray::number(110000000000000000ULL + quint64(p) * 7919) +
            R"(","status":"online","status_text":"Jogando","activity":{"name":"Jogo","type":0,"started_at":1712345678.25}})";
    }
    // Closes the presences array, the d object and the outer object, in that order.
    out += "]}}";
    return out;
}

// A small input with nested objects, nulls, empty arrays and multi-byte characters, but no
// backslash escapes. It must stay under 100000 bytes, or setRate() labels it as the start-up
// payload.
QByteArray messageEvent()
{
    return R"({"op":0,"s":42,"t":"MESSAGE_CREATE","d":{"id":"1234567890123456789","channel_id":"220000000000000001","guild_id":"330000000000000001","author":{"id":"110000000000000000","username":"ana","display_name":"Ana ✨","avatar_url":"https://cdn.plimor.example/avatars/1.webp","flags":{"bot":false}},"content":"Olá a todos! Alguém vai jogar hoje à noite? @bruno <#220000000000000002> https://plimor.example/invite/abc","timestamp":"2026-12-16T04:00:00.000000+00:00","edited_timestamp":null,"tts":false,"mention_everyone":false,"mentions":[{"id":"2","username":"bruno"}],"attachments":[],"embeds":[],"reactions":[],"nonce":"110000000000000000-1765857600000000","pinned":false,"type":0,"reply_to":null}})";
}

// The first call builds both texts, whichever is asked for. The benchmarks call this before their
// loops so that the building isn't timed. The references stay valid until the program's static
// objects are destroyed.
const QByteArray &payload(int which)
{
    static const QByteArray startup = startupPayload();
    static const QByteArray event = messageEvent();
    return which == 0 ? startup : event;
}

// Call this after the loop, when the iteration count is final. The size alone picks the label:
// 5000 channels of well over 100 bytes each put the start-up payload far above the limit.
void setRate(benchmark::State &state, const QByteArray &input)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * input.size());
    state.SetLabel(input.size() > 100000 ? "startup" : "event");
}

void BM_Plimor(benchmark::State &state)
{
    const QByteArray &input = payload(int(state.range(0)));
    for (auto _ : state) {
        // The value lives inside the loop body, so freeing it is timed along with decoding. The
        // other two benchmarks do the same, which keeps the three comparable.
        plimor::Json value = plimor::decodeJson(input);
        benchmark::DoNotOptimize(value);
    }
    setRate(state, input);
}

void BM_BoostJson(benchmark::State &state)
{
    const QByteArray &input = payload(int(state.range(0)));
    for (auto _ : state) {
        // The view points into the input without copying it. This parse() throws on malformed
        // text, so the payloads have to be valid JSON.
        boost::json::value value =
            boost::json::parse(boost::json::string_view(input.data(), std::size_t(input.size())));
        benchmark::DoNotOptimize(value);
    }
    setRate(state, input);
}

void BM_QJsonDocument(benchmark::State &state)
{
    const QByteArray &input = payload(int(state.range(0)));
    for (auto _ : state) {
        // fromJson() reports bad input only by returning a null document, so a broken payload
        // would show up here as a very fast run.
        QJsonDocument value = QJsonDocument::fromJson(input);
        benchmark::DoNotOptimize(value);
    }
    setRate(state, input);
}

// The argument goes to payload() and also becomes the end of the name, as in BM_Plimor/0, which
// RatioReporter takes apart.
BENCHMARK(BM_Plimor)->Arg(0)->Arg(1);
BENCHMARK(BM_BoostJson)->Arg(0)->Arg(1);
BENCHMARK(BM_QJsonDocument)->Arg(0)->Arg(1);

// Reports the ratio of our decoder to Boost.JSON's parse after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual table, then keeps the time per iteration under the text after the slash:
    // BM_Plimor/1 loses its ten-character prefix and is stored as 1. Single repetitions are stored
    // too, and the mean, reported after them, overwrites them. QJsonDocument runs match neither
    // prefix and are left out. Both sides must keep the same time unit, or the ratio is
    // meaningless.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions, only the mean speaks for a benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            const std::string name = run.run_name.str();
            const double perIteration = run.GetAdjustedRealTime();
            if (name.rfind("BM_Plimor/", 0) == 0)
                ours[name.substr(10)] = perIteration;
            else if (name.rfind("BM_BoostJson/", 0) == 0)
                boost[name.substr(13)] = perIteration;
        }
    }
    // Runs once after all benchmarks. The argument is also the index into the labels, so a new Arg
    // value needs a label of its own.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        static const char *labels[] = {"startup payload", "message event"};
        for (const auto &[arg, time] : ours) {
            // A filter may have left out the other side. Without this check, operator[] would
            // insert a zero and the division would use it. Times of 3 and 2 print as 1.50.
            if (boost.count(arg))
                std::printf("ours / Boost.JSON on the %s: %.2f\n", labels[std::stoi(arg)], time / boost[arg]);
        }
        std::printf("startup payload size: %.2f MB\n", payload(0).size() / 1e6);
    }

private:
    std::map<std::string, double> ours;
    std::map<std::string, double> boost;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
