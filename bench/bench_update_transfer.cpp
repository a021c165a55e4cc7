// A 200 MiB installer from the service double at full speed into a partial
// file, then its digest checked: wall time, CPU time, the longest stall of
// the event loop during each, and resident memory before and after. The
// aim is no stall over 16 ms and memory flat while the body streams.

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
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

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
    FakeService service(clock);
    if (!service.start()) {
        state.SkipWithError("the double found no port");
        return;
    }
    QByteArray package(packageSize, '\0');
    for (int i = 0; i < packageSize; i += 4096)
        package[i] = char(i >> 12);
    const QString path = QStringLiteral("/download/linux/Plimor-bench.deb");
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    addFakePackage(service, path, std::move(package));
    QTemporaryDir folder;
    const QString partial = folder.filePath(QStringLiteral("Plimor-bench.deb.partial"));
    QNetworkAccessManager client;

    for (auto _ : state) {
        QFile::remove(partial);
        const long before = residentKiB();
        long peak = before;
        UpdateTransfer transfer(client, clock);
        QElapsedTimer wall;
        double cpu = bench::processCpuSeconds();
        wall.start();
        {
            StallWatch stalls;
            await(transfer.download(
                      packageSize, [&](const UpdateTransferProgress &) { peak = std::max(peak, residentKiB()); },
                      [](int) {}, partial, {QUrl(service.origin() + path)}),
                  600000);
            state.counters["transfer_s"] = double(wall.elapsed()) / 1000;
            state.counters["transfer_cpu_s"] = bench::processCpuSeconds() - cpu;
            state.counters["transfer_stall_ms"] = stalls.longestMs();
        }
        state.counters["rss_growth_KiB"] = double(peak - before);
        cpu = bench::processCpuSeconds();
        wall.restart();
        {
            StallWatch stalls;
            const bool holds = await(verifyDownload(partial, digest), 600000);
            if (!holds)
                state.SkipWithError("the digest did not hold");
            state.counters["verify_s"] = double(wall.elapsed()) / 1000;
            state.counters["verify_cpu_s"] = bench::processCpuSeconds() - cpu;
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
