// A 4000 by 3000 photo re-encoded as a chat attachment (decode, resize to
// 2048 by 1536, 4:4:4 JPEG at quality 85), and a picture whose header claims
// more than 40 MP refused from that header alone: the refusal should cost
// microseconds, not a decode. The pictures are made at start-up.

#include "services/media_compression.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace plimor;

QByteArray compressionPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 150, 60));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 400; ++i)
        painter.fillRect((i * 7919) % (width - 100), (i * 104729) % (height - 100), 100, 100,
                         QColor::fromHsv((i * 37) % 360, 180, 200));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A real small JPEG whose frame header claims 10000 by 4001 pixels.
QByteArray oversizedHeader()
{
    QByteArray bytes = compressionPhoto(256, 256);
    const qsizetype frame = bytes.indexOf("\xFF\xC0");
    const int width = 10000;
    const int height = 4001;
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xFF);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xFF);
    return bytes;
}

void compress(benchmark::State &state, const QByteArray &bytes)
{
    qint64 outputBytes = 0;
    for (auto _ : state) {
        const std::optional<CompressedMedia> result =
            cleanForUpload(bytes, QStringLiteral("photo.jpg"), QStringLiteral("attachment"));
        outputBytes = result ? result->bytes.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["input_bytes"] = double(bytes.size());
    state.counters["output_bytes"] = double(outputBytes);
}

void attachment4000x3000(benchmark::State &state)
{
    static const QByteArray bytes = compressionPhoto(4000, 3000);
    compress(state, bytes);
}

void refusedOver40Mp(benchmark::State &state)
{
    static const QByteArray bytes = oversizedHeader();
    compress(state, bytes);
}

} // namespace

BENCHMARK(attachment4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(refusedOver40Mp)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Image format plugins are found through the application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
