// Nine 1280x720 cameras at 30 frames per second, each drawn by its own media
// view in the call mosaic's 3x3 grid in a 1280x720 window: the share of one
// core the views take to scale and paint the newest pictures, and the
// pictures taken per second and view. The pictures are scripted, so the
// figure is the views' own, without capture or decoding.

#include "bench_time.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "support/memory_preference_store.h"
#include "support/scripted_video_surfaces.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_mosaic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace plimor;
using namespace Qt::StringLiterals;

using namespace plimor::bench;

namespace {

// Plays scripted pictures into nine views from one timer and measures the processor time of the
// whole process while its event loop runs for fixed spells. Each camera has two pictures that
// differ in the place of a white bar, at x 40 for phase 0 and 240 for phase 1, so each push brings
// a changed picture. The views come from the mosaic's tile builders, so they must exist before the
// timer starts, and a second slot on that timer counts what the first view has taken.
QImage cameraPicture(int index, int phase)
{
    QImage image = test::scriptedPicture(MediaStreamRef{u"camera-%1"_s.arg(index), u"local"_s});
    image = image.scaled(1280, 720);
    QPainter painter(&image);
    painter.fillRect(QRect(40 + phase * 200, 600, 160, 80), Qt::white);
    return image;
}

// The counters are the result here: each iteration lasts about two seconds by design, so the time
// column says nothing about the cost.
void nineCameras(benchmark::State &run)
{
    constexpr int cameras = 9;
    auto surfaces = std::make_shared<test::ScriptedVideoSurfaces>();
    StateServices services;
    services.preferences = std::make_shared<test::MemoryPreferenceStore>();
    services.videoSurfaces = surfaces;
    // Declared before the context, which holds its address and translates through it, so that it
    // is destroyed later.
    PlimorState state(std::move(services));
    PlimorContext context(&state, [&state](const QString &key) { return state.t(key); });
    context.setAnimationsDisabled(true);

    QWidget window;
    window.resize(1280, 720);
    CallMosaic::Options options;
    options.labels = {u"Grid"_s, u"Full screen"_s, u"Exit full screen"_s, u"Ended"_s};
    options.speakingColor = Qt::green;
    auto *mosaic = new CallMosaic(context, options);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(mosaic);
    QList<RtcMediaView *> views;
    QList<MosaicTile> tiles;
    for (int index = 0; index < cameras; ++index) {
        MosaicTile tile;
        tile.id = u"camera-%1"_s.arg(index);
        tile.label = tile.id;
        tile.kind = MosaicKind::camera;
        tile.contentKey = tile.id;
        // The id is copied because the tile ends with its loop pass; the context and the list of
        // views are captured by reference and must outlive the builder.
        tile.builder = [&context, &views, id = tile.id](MosaicSlot) -> QWidget * {
            auto *view = new RtcMediaView(context, VideoFit::cover, MediaStreamRef{id, {}}, std::nullopt, false);
            views.append(view);
            return view;
        };
        tiles.append(tile);
    }
    mosaic->setTiles(tiles);
    window.show();
    runFor(200);
    // The timer pairs views[index] with pictures[index], so a missing view would put the index out
    // of range and a tile built twice would shift the pairs.
    if (views.size() != cameras) {
        run.SkipWithError("the mosaic built another number of views");
        return;
    }
    // Made ahead of time, so that scaling and drawing the sources stay out of the measured
    // processor time.
    QList<std::array<QImage, 2>> pictures;
    for (int index = 0; index < cameras; ++index)
        pictures.append({cameraPicture(index, 0), cameraPicture(index, 1)});

    int phase = 0;
    QTimer cameraClock;
    cameraClock.setTimerType(Qt::PreciseTimer);
    QObject::connect(&cameraClock, &QTimer::timeout, [&] {
        phase = 1 - phase;
        for (int index = 0; index < cameras; ++index)
            if (const auto renderer = views[index]->surface() ? views[index]->surface()->renderer() : std::nullopt)
                surfaces->push(*renderer, pictures[index][phase]);
    });
    // 33 ms is about 30.3 ticks a second; the precise timer type avoids the coarse timer's leeway.
    cameraClock.start(33);
    runFor(500);

    quint64 painted = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : run) {
        QImage last = views.first()->surface()->frame();
        quint64 changes = 0;
        // Slots run in the order they were connected, so this check follows the push of the same
        // tick. The cache key tells a new picture without comparing pixels, and the first view
        // stands for all nine.
        QMetaObject::Connection counter = QObject::connect(&cameraClock, &QTimer::timeout, [&] {
            if (views.first()->surface()->frame().cacheKey() != last.cacheKey()) {
                last = views.first()->surface()->frame();
                ++changes;
            }
        });
        const double before = processCpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        runFor(2000);
        wall += double(elapsed.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - before;
        painted += changes;
        // The slot refers to this iteration's locals, so it must be gone before they are.
        QObject::disconnect(counter);
    }
    // Both figures cover all iterations: 0.9 s of processor time over 6 s is 15 percent, and 180
    // changes over 6 s are 30 a second.
    run.counters["cpu_percent_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
    run.counters["pictures_per_second_per_view"] = wall > 0 ? double(painted) / wall : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which chooses its platform when built; a platform the
    // caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Fixed at three spells of two seconds; otherwise the library would choose the count from the
    // elapsed time.
    benchmark::RegisterBenchmark("call_video/nine_720p_cameras_30fps", nineCameras)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
