// Capture to texture, per frame: what the streaming thread spends between a
// BGRA picture and the newest frame of a renderer's texture. Two sources: a
// far end's decoder, whose buffer is copied out of its pool first, and a
// picture a camera already owns. At 0 degrees the picture is shared as it
// is; a quarter turn copies it turned.

#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/remote_track_output.h"
#include "media_plugin/video_texture_renderer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gst/gst.h>

#include <memory>

using namespace plimor;

namespace {

// A renderer on a track, with a listener, so that after the first frame
// nothing waits on the main thread.
struct Rig {
    HostEngine engine;
    std::shared_ptr<MediaTrack> track =
        std::make_shared<MediaTrack>(QStringLiteral("bench"), QStringLiteral("video"), false);
    std::unique_ptr<VideoTextureRenderer> renderer;
    std::unique_ptr<EventStream> events;

    Rig()
    {
        renderer = std::make_unique<VideoTextureRenderer>(engine.textures(), engine.programMessenger(),
                                                          QStringLiteral("bench/"));
        events.reset(EventChannel(engine.libraryMessenger(), renderer->eventChannelName()).receive());
        settle([this] { return events->isActive(); });
        renderer->setVideoTrack(track);
    }

    static void settle(const std::function<bool()> &done)
    {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(40, 120, 200));
    return image;
}

void BM_CameraPictureToTexture(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int rotation = int(state.range(2));
    Rig rig;
    const QImage image = picture(width, height);
    rig.track->frames->deliver(VideoFrame{image, rotation, -1});
    Rig::settle([] { return false; });
    for (auto _ : state)
        rig.track->frames->deliver(VideoFrame{image, rotation, -1});
    QCoreApplication::processEvents();
    state.counters["frames"] = double(rig.engine.textures().frameCount(rig.renderer->textureId()));
}

void BM_DecoderSampleToTexture(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int rotation = int(state.range(2));
    ensureGStreamer();
    Rig rig;
    const gsize size = gsize(width) * gsize(height) * 4;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(buffer, 0, 0x80, size);
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, nullptr);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    rig.track->frames->deliver(videoFrameFromSample(sample, rotation));
    Rig::settle([] { return false; });
    for (auto _ : state)
        rig.track->frames->deliver(videoFrameFromSample(sample, rotation));
    QCoreApplication::processEvents();
    gst_sample_unref(sample);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"width", "height", "rotation"});
    for (const auto &[width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}})
        for (const int rotation : {0, 90})
            benchmark->Args({width, height, rotation});
    benchmark->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_DecoderSampleToTexture)->Apply(sizes);
BENCHMARK(BM_CameraPictureToTexture)->Apply(sizes);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
