// The media plugin's connection set-up and idle cost: the time from
// "createPeerConnection" to an open data channel between two local peers,
// and the process's CPU use while two connected connections sit idle.

#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "media_plugin/media_plugin.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <memory>
#include <optional>

using namespace plimor;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Checks the condition before handling events, so one that already holds returns at once. Running
// out of time is not reported: callers look at their own flag or reply afterwards to tell success
// from expiry.
void spinUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

struct Host {
    HostEngine engine;
    // Built from the engine's messenger, so it has to stay declared after the engine.
    MethodChannel channel{engine.libraryMessenger(), MediaPlugin::channelName};

    Host()
    {
        MediaPluginOptions options;
        options.captureSource = s("audiotestsrc is-live=true");
        options.playbackSink = s("fakesink sync=false");
        // Synthetic audio in, a discarding sink out and loopback as the ICE host address: the run
        // needs no sound hardware and no outside network.
        options.iceHostAddresses = {s("127.0.0.1")};
        // The options are captured by copy because the callback may run after this constructor's
        // local is gone.
        engine.plugins().registerPlugin(MediaPlugin::pluginKey, [options](PluginRegistrar &registrar) {
            MediaPlugin::registerWith(registrar, options);
        });
    }

    // Turns the asynchronous call into a blocking one by handling events until the reply lands.
    // Other handlers, such as the candidate forwarding in Pair, therefore run inside it. With no
    // reply before the limit the result is an invalid QVariant, which toMap() and toString() turn
    // into empty values.
    QVariant call(const QString &method, const QVariantMap &arguments)
    {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, arguments, [&reply](const MethodReply &answer) { reply = answer; });
        spinUntil([&reply] { return reply.has_value(); });
        return reply ? reply->value() : QVariant();
    }
};

// Two connections with a data channel between them, connected.
struct Pair {
    Host &host;
    QString a;
    QString b;
    std::unique_ptr<EventStream> eventsA;
    std::unique_ptr<EventStream> eventsB;
    std::unique_ptr<EventStream> channelEvents;
    // Set from the state events of the channel created on a, while farEndOpened comes from
    // didOpenDataChannel on either connection's stream. Both are needed, since one side can see
    // the channel open before the other.
    bool open = false;
    bool farEndOpened = false;

    explicit Pair(Host &owner) : host(owner)
    {
        a = host.call(s("createPeerConnection"), {}).toMap().value(s("peerConnectionId")).toString();
        b = host.call(s("createPeerConnection"), {}).toMap().value(s("peerConnectionId")).toString();
        // Both streams are attached before any description is set, so candidates found early are
        // not missed. Each is given the other connection's id, the one its candidates go to.
        eventsA.reset(listen(s("peerConnectionEvent") + a, b));
        eventsB.reset(listen(s("peerConnectionEvent") + b, a));
        // Created ahead of the offer so that the offer describes a data section; a channel added
        // later would need another negotiation.
        const QVariantMap channel =
            host.call(s("createDataChannel"), {{s("peerConnectionId"), a}, {s("label"), s("bench")}}).toMap();
        channelEvents.reset(EventChannel(host.engine.libraryMessenger(), MediaPlugin::objectChannelPrefix +
                                                                             s("dataChannelEvent") + a +
                                                                             channel.value(s("pluginId")).toString())
                                .receive());
        QObject::connect(channelEvents.get(), &EventStream::received, [this](const QVariant &event) {
            if (event.toMap().value(s("state")) == QLatin1String("open"))
                open = true;
        });
        // The order is fixed by offer and answer: b can answer only once it holds a's offer as its
        // remote description, and a takes the answer last. Each call waits for its reply before
        // the next starts.
        const QVariant offer = host.call(s("createOffer"), {{s("peerConnectionId"), a}});
        host.call(s("setLocalDescription"), {{s("peerConnectionId"), a}, {s("description"), offer}});
        host.call(s("setRemoteDescription"), {{s("peerConnectionId"), b}, {s("description"), offer}});
        const QVariant answer = host.call(s("createAnswer"), {{s("peerConnectionId"), b}});
        host.call(s("setLocalDescription"), {{s("peerConnectionId"), b}, {s("description"), answer}});
        host.call(s("setRemoteDescription"), {{s("peerConnectionId"), a}, {s("description"), answer}});
        // Gives up after the default 60 seconds and leaves the flags as they are, so the
        // constructor finishes even when nothing connected.
        spinUntil([this] { return open && farEndOpened; });
    }
    // The body runs before the members are destroyed, so the streams and flags are still valid for
    // events delivered while these two calls wait.
    ~Pair()
    {
        host.call(s("peerConnectionDispose"), {{s("peerConnectionId"), a}});
        host.call(s("peerConnectionDispose"), {{s("peerConnectionId"), b}});
    }

    // The caller owns the returned stream. Its handler captures this, so a Pair has to stay at one
    // address while its streams live.
    EventStream *listen(const QString &name, const QString &other)
    {
        EventStream *stream =
            EventChannel(host.engine.libraryMessenger(), MediaPlugin::objectChannelPrefix + name).receive();
        QObject::connect(stream, &EventStream::received, [this, other](const QVariant &value) {
            const QVariantMap event = value.toMap();
            if (event.value(s("event")) == QLatin1String("didOpenDataChannel"))
                farEndOpened = true;
            // Sent without waiting for a reply: this handler already runs inside the event
            // processing of a call or of the final wait.
            if (event.value(s("event")) == QLatin1String("onCandidate"))
                host.channel.invokeMethod(
                    s("addCandidate"),
                    QVariantMap{{s("peerConnectionId"), other}, {s("candidate"), event.value(s("candidate"))}});
        });
        return stream;
    }
};

void BM_ConnectedDataChannel(benchmark::State &state)
{
    Host host;
    for (auto _ : state) {
        Pair pair(host);
        if (!pair.open || !pair.farEndOpened) {
            state.SkipWithError("the data channel did not open");
            break;
        }
        state.PauseTiming();
        {
            Pair *done = &pair;
            benchmark::DoNotOptimize(done);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectedDataChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Process CPU time over wall time while two connected connections idle,
// in percent of one core.
void BM_IdleTwoConnections(benchmark::State &state)
{
    // Host and pair are made outside the loop, which keeps connection set-up out of the CPU
    // figure.
    Host host;
    Pair pair(host);
    double percent = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        // A blocking loop, so that the benchmark's own waiting costs nothing.
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
        // CPU seconds over the 2 second wait: 0.1 s spent gives 100 * 0.1 / 2 = 5 percent. The
        // clock adds up the threads of the process, so several busy ones can pass 100.
        percent = 100.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC / 2.0;
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleTwoConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
