// A 200 MiB installer from the service double at full speed into a partial
// file, then its digest checked: wall time, CPU time, the longest stall of
// the event loop during each, and resident memory before and after. The
// aim is no stall over 16 ms and memory flat while the body streams. The
// double serves from a thread of its own, so that the client's loop carries
// only the client's work, as against a real server; CPU time is the
// client's thread alone (the process's, the server's sending included, is
// reported beside it).

#include "bench_time.h"

#include "services/update/update_transfer.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_update_routes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include <time.h>

namespace {

using namespace plimor;
using namespace plimor::test;

constexpr int packageSize = 200 * 1024 * 1024;

// Resident memory in KiB, from /proc.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The CPU time of the calling thread.
double threadCpuSeconds()
{
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

// The double with its own clock on a thread of its own, made and destroyed
// there.
class ServerThread {
public:
    ServerThread()
    {
        _thread.start();
        _context.moveToThread(&_thread);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &_context,
            [this] {
                _service.reset();
                _clock.reset();
            },
            Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    // Starts the double and stores the package; its origin, or empty when it
    // found no port.
    QString serve(const QString &path, QByteArray package)
    {
        QString origin;
        QMetaObject::invokeMethod(
            &_context,
            [&] {
                _clock = std::make_unique<SystemClock>();
                _service = std::make_unique<FakeService>(*_clock);
                if (!_service->start())
                    return;
                addFakePackage(*_service, path, std::move(package));
                origin = _service->origin();
            },
            Qt::BlockingQueuedConnection);
        return origin;
    }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<SystemClock> _clock;
    std::unique_ptr<FakeService> _service;
};

// The longest gap between ticks of a 1 ms timer: how long the event loop
// was kept from its other work.
class StallWatch {
public:
    StallWatch()
    {
        _clock.start();
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _timer.start(1);
        _last = _clock.nsecsElapsed();
    }
    double longestMs() const { return double(_longest) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

void downloadAndVerify(benchmark::State &state)
{
    SystemClock clock;
    QByteArray package(packageSize, '\0');
    for (int i = 0; i < packageSize; i += 4096)
        package[i] = char(i >> 12);
    const QString path = QStringLiteral("/download/linux/Plimor-bench.deb");
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    ServerThread server;
    const QString origin = server.serve(path, std::move(package));
    if (origin.isEmpty()) {
        state.SkipWithError("the double found no port");
        return;
    }
    QTemporaryDir folder;
    const QString partial = folder.filePath(QStringLiteral("Plimor-bench.deb.partial"));
    QNetworkAccessManager client;

    for (auto _ : state) {
        QFile::remove(partial);
        const long before = residentKiB();
        long peak = before;
        UpdateTransfer transfer(client, clock);
        QElapsedTimer wall;
        double cpu = threadCpuSeconds();
        double processCpu = bench::processCpuSeconds();
        wall.start();
        {
            StallWatch stalls;
            await(transfer.download(
                      packageSize, [&](const UpdateTransferProgress &) { peak = std::max(peak, residentKiB()); },
                      [](int) {}, partial, {QUrl(origin + path)}),
                  600000);
            state.counters["transfer_s"] = double(wall.elapsed()) / 1000;
            state.counters["transfer_cpu_s"] = threadCpuSeconds() - cpu;
            state.counters["transfer_process_cpu_s"] = bench::processCpuSeconds() - processCpu;
            state.counters["transfer_stall_ms"] = stalls.longestMs();
        }
        state.counters["rss_growth_KiB"] = double(peak - before);
        state.counters["rss_KiB"] = double(residentKiB());
        cpu = threadCpuSeconds();
        processCpu = bench::processCpuSeconds();
        wall.restart();
        {
            StallWatch stalls;
            const bool holds = await(verifyDownload(partial, digest), 600000);
            if (!holds)
                state.SkipWithError("the digest did not hold");
            state.counters["verify_s"] = double(wall.elapsed()) / 1000;
            // The hash runs on a worker: the loop's thread should spend
            // next to nothing, the process the hash's time.
            state.counters["verify_cpu_s"] = threadCpuSeconds() - cpu;
            state.counters["verify_process_cpu_s"] = bench::processCpuSeconds() - processCpu;
            state.counters["verify_stall_ms"] = stalls.longestMs();
        }
    }
}

BENCHMARK(downloadAndVerify)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
