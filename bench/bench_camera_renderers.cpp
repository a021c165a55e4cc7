// What a live camera costs the process, as a share of one core: the plugin
// idle, a 720p camera alone, and 720p and 1080p cameras each shown by two
// renderers; with the frames per second that reach each texture. The camera
// is a generated picture at 30 frames per second, so the figures include
// its conversion to BGRA as a real camera's would.

#include "bench_time.h"
#include "media_plugin/camera_devices.h"
#include "media_plugin/media_plugin.h"
#include "media_test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <optional>

using namespace plimor;
using namespace plimor::test;

using namespace plimor::bench;

namespace {

MediaPluginOptions withCamera(int width, int height)
{
    MediaPluginOptions options = offlineMediaOptions();
    const QString caps =
        QStringLiteral("video/x-raw,format=YUY2,width=%1,height=%2,framerate=30/1").arg(width).arg(height);
    options.cameras = {TestCamera{QStringLiteral("bench"), QStringLiteral("bench camera"), caps,
                                  QStringLiteral("videotestsrc is-live=true")}};
    return options;
}

// height 0: no camera; renderers: how many textures show it.
void BM_CameraCpu(benchmark::State &state)
{
    const int height = int(state.range(0));
    const int renderers = int(state.range(1));
    const int width = height * 16 / 9;
    MediaHost host(height > 0 ? withCamera(width, height) : offlineMediaOptions());
    QList<qint64> textures;
    if (height > 0) {
        const QVariantMap video{{QStringLiteral("width"), QStringLiteral("%1").arg(width)},
                                {QStringLiteral("height"), QStringLiteral("%1").arg(height)}};
        const auto stream = host.call(QStringLiteral("getUserMedia"),
                                      {{QStringLiteral("constraints"), QVariantMap{{QStringLiteral("audio"), false},
                                                                                   {QStringLiteral("video"), video}}}});
        if (!stream || !stream->isSuccess()) {
            state.SkipWithError("the camera did not open");
            return;
        }
        const QString streamId = stream->value().toMap().value(QStringLiteral("streamId")).toString();
        for (int index = 0; index < renderers; ++index) {
            const auto renderer = host.call(QStringLiteral("createVideoRenderer"));
            if (!renderer || !renderer->isSuccess()) {
                state.SkipWithError("no renderer");
                return;
            }
            const qint64 id = renderer->value().toMap().value(QStringLiteral("textureId")).toLongLong();
            host.call(QStringLiteral("videoRendererSetSrcObject"),
                      {{QStringLiteral("textureId"), id},
                       {QStringLiteral("streamId"), streamId},
                       {QStringLiteral("ownerTag"), QStringLiteral("local")}});
            textures.append(id);
        }
    }
    // The camera settles before anything is counted.
    runFor(1000);
    double cpu = 0;
    double wall = 0;
    quint64 frames = 0;
    for (auto _ : state) {
        const quint64 framesBefore = textures.isEmpty() ? 0 : host.engine.textures().frameCount(textures.first());
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        runFor(2000);
        wall += double(elapsed.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - cpuBefore;
        if (!textures.isEmpty())
            frames += host.engine.textures().frameCount(textures.first()) - framesBefore;
    }
    state.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["fps_per_texture"] = wall > 0 ? double(frames) / wall : 0;
}

} // namespace

BENCHMARK(BM_CameraCpu)
    ->ArgNames({"height", "renderers"})
    ->Args({0, 0})
    ->Args({720, 0})
    ->Args({720, 2})
    ->Args({1080, 2})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
