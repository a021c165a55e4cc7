// Decoding a large photo for a 48 px avatar against decoding it whole: the
// sized decode should cost a fraction of the time and memory. The pictures
// are made at start-up, so the figures need no files.

#include "ui/kit/images/image_decode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace plimor;

// A 4000 by 3000 picture with gradients and noise, so that neither format
// compresses it to nothing.
QByteArray photo(const char *format)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 150, 60));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 400; ++i)
        painter.fillRect((i * 7919) % 3900, (i * 104729) % 2900, 100, 100, QColor::fromHsv((i * 37) % 360, 180, 200));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

const QByteArray &jpeg()
{
    static const QByteArray bytes = photo("JPEG");
    return bytes;
}

const QByteArray &png()
{
    static const QByteArray bytes = photo("PNG");
    return bytes;
}

// The whole picture, as a viewer without sized decoding would have it.
class FullSize : public SizedImageSource {
public:
    QSize decodeSize(QSize intrinsic) const override { return intrinsic; }
    QString key() const override { return QStringLiteral("full"); }
};

void decode(benchmark::State &state, const QByteArray &bytes, std::optional<int> side)
{
    const std::shared_ptr<const SizedImageSource> source =
        side ? decodeSizedImage(QStringLiteral("photo"), BoxFit::cover, side, side) : std::make_shared<FullSize>();
    qint64 decodedBytes = 0;
    for (auto _ : state) {
        const DecodedPicture picture = source->decode(bytes);
        if (!picture.ok())
            state.SkipWithError("the picture did not decode");
        decodedBytes = picture.image.sizeInBytes();
        benchmark::DoNotOptimize(picture.image.constBits());
    }
    state.counters["encoded_bytes"] = double(bytes.size());
    state.counters["decoded_bytes"] = double(decodedBytes);
}

// A 48 px avatar at device pixel ratio 2.
void avatarJpeg(benchmark::State &state)
{
    decode(state, jpeg(), 96);
}
void avatarPng(benchmark::State &state)
{
    decode(state, png(), 96);
}
void fullJpeg(benchmark::State &state)
{
    decode(state, jpeg(), std::nullopt);
}
void fullPng(benchmark::State &state)
{
    decode(state, png(), std::nullopt);
}

} // namespace

BENCHMARK(avatarJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(avatarPng)->Unit(benchmark::kMillisecond);
BENCHMARK(fullJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(fullPng)->Unit(benchmark::kMillisecond);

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
