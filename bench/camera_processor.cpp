// The camera effects on a 1280 × 720 camera: one frame with no effect, with
// blur, with a 24-frame background and with framing (the inference picture
// made every 100 ms is in the frame's time, the detection itself is not),
// one inference of the real models (the person mask and the faces),
// building a processor over 24 background frames of 400 × 400, and the
// program's decode of a 24-frame 640 × 640 animation (scaled to 418 × 418 so
// that its pixels fit the processor's 16 MiB) with the processor built from
// what it gives. Aims: at most 8 ms a frame, 40 ms an inference, and under a
// third of a core at 30 fps (30 frames and 10 inferences a second).
#include "media_plugin/camera/camera_processor.h"
#include "services/camera_effects.h"
#include "support/animated_gif.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

using namespace plimor;

namespace {

class SteppedClock final : public CameraClock {
public:
    std::chrono::steady_clock::time_point now() const override { return _now; }
    void step() { _now += std::chrono::milliseconds(33); }

private:
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};
};

class InlineQueue final : public InferenceQueue {
public:
    void submit(std::function<void()> job) override { job(); }
};

class FixedMask final : public PersonSegmenter {
public:
    std::optional<cv::Mat> segment(const cv::Mat &) override
    {
        cv::Mat mask(CameraModels::maskHeight, CameraModels::maskWidth, CV_8U, cv::Scalar(0));
        cv::ellipse(mask, cv::Point(128, 100), cv::Size(50, 90), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        return mask;
    }
};

class FixedFace final : public FaceFinder {
public:
    std::optional<std::vector<cv::Rect>> find(const cv::Mat &) override
    {
        return std::vector<cv::Rect>{cv::Rect(170, 60, 50, 50)};
    }
};

QImage cameraPicture()
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) & 255, (x ^ y) & 255, (y * 5) & 255);
    }
    return image;
}

QByteArray encodedBackground(int index)
{
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((index * 15) % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

QVariantMap backgrounds()
{
    QVariantList frames;
    QVariantList durations;
    for (int i = 0; i < 24; ++i) {
        frames.append(encodedBackground(i));
        durations.append(100);
    }
    return QVariantMap{{QStringLiteral("effect"), QStringLiteral("background")},
                       {QStringLiteral("backgroundFrames"), frames},
                       {QStringLiteral("durationsMs"), durations}};
}

void frame(benchmark::State &state, const QVariantMap &configuration)
{
    const auto clock = std::make_shared<SteppedClock>();
    CameraProcessorServices services{clock, std::make_shared<InlineQueue>(), std::make_shared<FixedMask>(),
                                     std::make_shared<FixedFace>()};
    const auto processor = PlimorCameraProcessor::initWithConfiguration(configuration, services);
    if (!processor) {
        state.SkipWithError("refused");
        return;
    }
    const VideoFrame input{cameraPicture(), 0, 0};
    processor->onFrame(input);
    for (auto _ : state) {
        clock->step();
        benchmark::DoNotOptimize(processor->onFrame(input));
    }
}

void frameWithNoEffect(benchmark::State &state)
{
    frame(state, {{QStringLiteral("effect"), QStringLiteral("none")}});
}

void frameWithBlur(benchmark::State &state)
{
    frame(state, {{QStringLiteral("effect"), QStringLiteral("blur")}});
}

void frameWithBackground(benchmark::State &state)
{
    frame(state, backgrounds());
}

void frameWithFraming(benchmark::State &state)
{
    frame(state, {{QStringLiteral("effect"), QStringLiteral("none")}, {QStringLiteral("autoFrame"), true}});
}

// The picture the processor hands its inference thread: the working frame
// with its longer side 384.
cv::Mat inferencePicture()
{
    const QImage image = cameraPicture().scaled(384, 216);
    const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                       std::size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void inference(benchmark::State &state)
{
    const std::shared_ptr<CameraModels> models = CameraModels::shared();
    const auto segmenter = models->segmenter();
    const auto faces = models->faceFinder();
    if (!segmenter || !faces) {
        state.SkipWithError("the models did not load");
        return;
    }
    const cv::Mat picture = inferencePicture();
    for (auto _ : state) {
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(faces->find(grey));
        benchmark::DoNotOptimize(segmenter->segment(picture));
    }
}

// The two halves of an inference apart.
void segmentationAlone(benchmark::State &state)
{
    const auto segmenter = CameraModels::shared()->segmenter();
    if (!segmenter) {
        state.SkipWithError("the model did not load");
        return;
    }
    const cv::Mat picture = inferencePicture();
    for (auto _ : state)
        benchmark::DoNotOptimize(segmenter->segment(picture));
}

void facesAlone(benchmark::State &state)
{
    const auto faces = CameraModels::shared()->faceFinder();
    if (!faces) {
        state.SkipWithError("the cascade did not load");
        return;
    }
    cv::Mat grey;
    cv::cvtColor(inferencePicture(), grey, cv::COLOR_BGR2GRAY);
    for (auto _ : state)
        benchmark::DoNotOptimize(faces->find(grey));
}

void buildWith24Backgrounds(benchmark::State &state)
{
    const QVariantMap configuration = backgrounds();
    CameraProcessorServices services{std::make_shared<SteppedClock>(), std::make_shared<InlineQueue>(), nullptr,
                                     nullptr};
    for (auto _ : state)
        benchmark::DoNotOptimize(PlimorCameraProcessor::initWithConfiguration(configuration, services));
}

// The program's decode runs on a worker and answers on the event loop.
CameraEffectOptions decoded(const QByteArray &animation)
{
    return QCoro::waitFor(CameraEffects::decodeBackground(animation, false, true, std::nullopt, true));
}

void decode24AnimatedFrames(benchmark::State &state)
{
    const QByteArray animation = test::animatedGif(640, 640, 24, 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(decoded(animation));
    state.counters["frames"] = double(decoded(animation).backgroundFrames.size());
}

void buildWithDecodedAnimation(benchmark::State &state)
{
    const QVariantMap configuration = decoded(test::animatedGif(640, 640, 24, 10)).toJson();
    CameraProcessorServices services{std::make_shared<SteppedClock>(), std::make_shared<InlineQueue>(), nullptr,
                                     nullptr};
    for (auto _ : state) {
        const auto processor = PlimorCameraProcessor::initWithConfiguration(configuration, services);
        if (!processor) {
            state.SkipWithError("the processor refused the program's frames");
            return;
        }
        benchmark::DoNotOptimize(processor);
    }
}

} // namespace

BENCHMARK(frameWithNoEffect)->Unit(benchmark::kMillisecond);
BENCHMARK(frameWithBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(frameWithBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(frameWithFraming)->Unit(benchmark::kMillisecond);
// OpenCV runs the net on two workers: the process's CPU, not the thread's.
BENCHMARK(inference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(segmentationAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(facesAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(buildWith24Backgrounds)->Unit(benchmark::kMillisecond);
// The decode's worker is the process's CPU too.
BENCHMARK(decode24AnimatedFrames)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(buildWithDecodedAnimation)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
