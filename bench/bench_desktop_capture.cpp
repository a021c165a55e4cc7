// The desktop capture on a private X server (Xvfb): what "updateDesktopSources"
// with 20 windows costs the main thread (the listing there, the thumbnails on
// a worker), and what a 1080p share at 30 frames a second costs the process,
// as a share of one core, for a window and for a screen (with what the X
// server spends on it).

#include "bench_time.h"
#include "media_plugin/media_plugin.h"
#include "media_test_support.h"
#include "services/webrtc_binding.h"
#include "support/private_display.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include <atomic>
#include <vector>

using namespace plimor;
using namespace plimor::test;

using namespace plimor::bench;

namespace {

// The CPU a process of ours spent, from its /proc entry (the X server
// copies each captured picture, so a share's cost is partly its).
double childCpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process without a readable entry counts as 0 seconds.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The command name may itself hold spaces and parentheses, so the split starts after the last
    // ')' of the line, skipping it and the space behind it.
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime
    // are the 14th and 15th of the line.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Index 0 is the line's 3rd field, so the 14th and 15th sit at 11 and 12, and 13 fields are
    // the least that can be read.
    if (fields.size() < 13)
        return 0;
    // Both times are in clock ticks: at 100 ticks a second, 250 of user time and 50 of system time
    // make 3.0 seconds.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// CPU time of the calling thread alone: what the thumbnail worker spends is left out, and so is
// time spent blocked.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Xvfb at 1920x1080 for as long as the benchmark runs; DISPLAY points at it.
struct PrivateServer {
    PrivateServer()
    {
        // Without a display both pointers keep their null initialisers, which ready() reports and
        // the destructor allows for.
        if (!display.ready)
            return;
        // The null name makes xcb read DISPLAY, so the display member has to be up before this
        // line; members are initialised before this body runs.
        connection = xcb_connect(nullptr, nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    // The body runs before the members are destroyed, so the connection closes while the display
    // still exists.
    ~PrivateServer()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    // Creates, names and maps a window on the private server. The back pixel makes the server
    // paint the colour itself, so nothing has to be drawn here.
    xcb_window_t window(int x, int y, int width, int height, uint32_t colour, const QByteArray &name)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          &colour);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(name.size()), name.constData());
        xcb_map_window(connection, id);
        // A round trip: the reply comes only after the server has handled the requests above, so
        // the window exists when its id is returned. The reply is allocated by xcb and belongs to
        // the caller, hence the free.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return id;
    }

    bool ready() const { return connection && !xcb_connection_has_error(connection); }

    test::PrivateDisplay display{false, QSize(1920, 1080)};
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
};

// Set by main before the benchmarks run and cleared after them. It points at a local of main and
// owns nothing.
PrivateServer *server = nullptr;

// The offline options with `screens` cleared; both benchmarks build their host from these.
MediaPluginOptions systemSources()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.screens.reset();
    return options;
}

// 20 windows of 480x270, a listener, and one update after another; the
// main thread's CPU counts until the thumbnails' events are out.
void BM_UpdateDesktopSources20Windows(benchmark::State &state)
{
    if (!server || !server->ready()) {
        state.SkipWithError("Xvfb is needed");
        return;
    }
    // Four columns 480 apart fill the 1920 pixels; five rows only 216 apart make 270-high windows
    // overlap by 54. Window 19 lies at 1440,864 and reaches down to 1134, past the screen's 1080.
    std::vector<xcb_window_t> windows;
    for (int index = 0; index < 20; ++index)
        windows.push_back(server->window((index % 4) * 480, (index / 4) * 216, 480, 270,
                                         0x203040u + uint32_t(index) * 0x0a0503u,
                                         QByteArray("Window ") + QByteArray::number(index)));
    MediaHost host(systemSources());
    WebRtcBinding binding(host.engine.libraryMessenger());
    std::atomic<int> events{0};
    EventStream *stream = binding.pluginEvents(nullptr);
    QObject::connect(stream, &EventStream::received, stream, [&events](const QVariant &) { ++events; });
    const QVariantMap windowsOnly{{QStringLiteral("types"), QVariantList{QStringLiteral("window")}}};
    // A first listing, its thumbnails and a short run of the event loop happen before the timing,
    // so the start-up work stays out of the averages.
    host.call(QStringLiteral("getDesktopSources"), windowsOnly);
    host.plugin().stillWorkers().waitForDone();
    runFor(200);

    double answerMs = 0;
    double mainCpuMs = 0;
    double allMs = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuBefore = threadCpuSeconds();
        host.call(QStringLiteral("updateDesktopSources"), windowsOnly);
        // Taken as soon as the call returns. The timer keeps running, so with_thumbnails_ms
        // includes this part.
        answerMs += double(elapsed.nsecsElapsed()) / 1e6;
        // The worker's thumbnails come back as one post to the main thread.
        host.plugin().stillWorkers().waitForDone();
        // Must follow the wait: only then is the worker's post in the queue, and delivering it
        // belongs to the main thread's cost.
        QCoreApplication::processEvents();
        allMs += double(elapsed.nsecsElapsed()) / 1e6;
        mainCpuMs += (threadCpuSeconds() - cpuBefore) * 1e3;
    }
    state.counters["answer_ms"] = answerMs / double(state.iterations());
    state.counters["main_thread_cpu_ms"] = mainCpuMs / double(state.iterations());
    state.counters["with_thumbnails_ms"] = allMs / double(state.iterations());
    // Goes before `events`, which its handler holds by reference, and before the binding it came
    // from.
    delete stream;
    for (xcb_window_t window : windows)
        xcb_destroy_window(server->connection, window);
    // The connection outlives this benchmark, so the buffered destroy requests are sent now;
    // otherwise the windows could still be there for the next one.
    xcb_flush(server->connection);
}

// 0: a 1920x1080 window; 1: the 1920x1080 screen. 30 frames a second.
void BM_ShareCpu(benchmark::State &state)
{
    if (!server || !server->ready()) {
        state.SkipWithError("Xvfb is needed");
        return;
    }
    const bool screen = state.range(0) == 1;
    // Made for the screen share too, so both runs capture the same picture: the window covers the
    // whole screen.
    const xcb_window_t window = server->window(0, 0, 1920, 1080, 0x5080c0u, QByteArrayLiteral("Presentation"));
    MediaHost host(systemSources());
    const QVariantMap kinds{
        {QStringLiteral("types"), QVariantList{screen ? QStringLiteral("screen") : QStringLiteral("window")}}};
    const QVariantList sources = host.call(QStringLiteral("getDesktopSources"), kinds)
                                     ->value()
                                     .toMap()
                                     .value(QStringLiteral("sources"))
                                     .toList();
    // A window source is matched by its X id written in decimal. For a screen every source
    // matches, so the last one listed is taken.
    QString id;
    for (const QVariant &source : sources)
        if (screen || source.toMap().value(QStringLiteral("id")).toString() == QString::number(window))
            id = source.toMap().value(QStringLiteral("id")).toString();
    const auto share = host.call(
        QStringLiteral("getDisplayMedia"),
        {{QStringLiteral("constraints"),
          QVariantMap{{QStringLiteral("video"),
                       QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), id}}},
                                   {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30}}}}}}}});
    if (!share || !share->isSuccess()) {
        state.SkipWithError("the share did not start");
        return;
    }
    const QString trackId = share->value()
                                .toMap()
                                .value(QStringLiteral("videoTracks"))
                                .toList()
                                .first()
                                .toMap()
                                .value(QStringLiteral("id"))
                                .toString();
    const auto track = host.plugin().trackForId(trackId);
    std::atomic<quint64> frames{0};
    // The counter is atomic so that frames may arrive on another thread than the one reading it.
    const auto sink = track->frames->attach([&frames](const VideoFrame &) { ++frames; });
    // The first second of the share is left out of the figures.
    runFor(1000);
    double cpu = 0;
    double serverCpu = 0;
    double wall = 0;
    quint64 counted = 0;
    // Each iteration measures about three seconds, as differences between readings at its two
    // ends. Only the sums matter, since the counters are computed from them after the loop.
    for (auto _ : state) {
        const quint64 before = frames.load();
        const double cpuBefore = processCpuSeconds();
        const double serverBefore = childCpuSeconds(server->display.server);
        QElapsedTimer elapsed;
        elapsed.start();
        runFor(3000);
        // The time really elapsed is added, not the 3000 ms asked for, so a late return from the
        // event loop does not skew the shares.
        wall += double(elapsed.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - cpuBefore;
        serverCpu += childCpuSeconds(server->display.server) - serverBefore;
        counted += frames.load() - before;
    }
    // The sink holds `frames` by reference, so it is detached before that local goes away.
    track->frames->detach(sink);
    // For example, 0.6 seconds of CPU over 3 seconds is 20 percent of a core, and 90 frames in
    // that time are 30 fps.
    state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["x_server_cpu_percent_of_core"] = wall > 0 ? 100.0 * serverCpu / wall : 0;
    state.counters["fps"] = wall > 0 ? double(counted) / wall : 0;
    host.call(QStringLiteral("streamDispose"),
              {{QStringLiteral("streamId"), share->value().toMap().value(QStringLiteral("streamId"))}});
    xcb_destroy_window(server->connection, window);
    xcb_flush(server->connection);
}

} // namespace

BENCHMARK(BM_UpdateDesktopSources20Windows)->Iterations(20)->Unit(benchmark::kMillisecond);
// The count is fixed because an iteration lasts three seconds by itself; the library would
// otherwise choose its own number.
BENCHMARK(BM_ShareCpu)->ArgNames({"screen"})->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    PrivateServer privateServer;
    server = &privateServer;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before privateServer is destroyed at the end of main, so the pointer never dangles.
    server = nullptr;
    return 0;
}
