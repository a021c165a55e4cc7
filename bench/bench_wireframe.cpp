// The model preview at its largest: one frame of a 15 000-triangle wireframe
// painted into the preview dialog's 780 × 560 content area, as each step of a
// drag repaints it, and the reading of that model's GLB file.

#include "services/chat_model.h"
#include "support/glb_fixture.h"
#include "ui/chat/attachments/model_preview.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A rippled sheet of 76 × 101 vertices: 75 × 100 cells of two triangles.
glb_fixture::Mesh wireframeBenchMesh()
{
    glb_fixture::Mesh mesh;
    mesh.indexType = 5123;
    const int columns = 76, rows = 101;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            mesh.positions << float(c) << float(std::sin(c * 0.2) * std::cos(r * 0.15) * 6) << float(r);
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            const quint32 a = quint32(r * columns + c), b = a + 1, d = a + quint32(columns), e = d + 1;
            mesh.indices << a << b << d << b << e << d;
        }
    return mesh;
}

void paintWireframe(benchmark::State &state)
{
    const QByteArray file = glb_fixture::glbOf(wireframeBenchMesh());
    plimor::Wireframe wireframe{std::make_shared<const plimor::ChatModel>(plimor::readChatModel(file)), 0.6, 0.4,
                                QColor(0x8a, 0x9b, 0xb4)};
    const QSize size(780, 560);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        wireframe.paint(painter, size);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        // The next step of a drag.
        wireframe.yaw += 0.013;
    }
    state.counters["triangles"] = double(wireframe.model->indices.size() / 3);
}

void readModel(benchmark::State &state)
{
    const QByteArray file = glb_fixture::glbOf(wireframeBenchMesh());
    for (auto _ : state) {
        plimor::ChatModel model = plimor::readChatModel(file);
        benchmark::DoNotOptimize(model.vertices.constData());
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("wireframe/paint_15000_triangles_780x560", paintWireframe)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("wireframe/read_15000_triangle_glb", readModel)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
