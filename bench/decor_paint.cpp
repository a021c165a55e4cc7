// Time per frame of each built-in decoration: frames and effects at an
// avatar's 96 px, themes as a 600 × 200 banner, painted into an image the
// way a widget's backing store is.

#include "core/models/decor_spec.h"
#include "ui/kit/decor/decor_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

void paintFrames(benchmark::State &state, const plimor::DecorSpec *spec)
{
    const bool theme = spec->kind == plimor::DecorKind::theme;
    const QSize size = theme ? QSize(600, 200) : QSize(96, 96);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    double t = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        plimor::paintDecor(painter, size, *spec, t);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        // One display frame of a 60 Hz animation further on.
        t += 1.0 / (60 * spec->period);
        if (t >= 1)
            t -= 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const plimor::DecorSpec &spec : plimor::plimorDecor())
        benchmark::RegisterBenchmark(("decor/" + spec.style.toStdString()).c_str(), paintFrames, &spec)
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
