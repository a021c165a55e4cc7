#pragma once

#include "media_plugin/camera/camera_processor.h"
#include "media_plugin/video_frames.h"

#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plimor {

// A step that may change a camera's frames before anyone sees them. It runs
// on the camera's streaming thread.
class VideoFrameProcessor {
public:
    virtual ~VideoFrameProcessor() = default;
    virtual VideoFrame process(const VideoFrame &frame) = 0;
};

enum class CameraConfigureOutcome {
    applied,
    // The processor refused the configuration; the previous effects stay.
    invalid,
    // Blur or a background with no person mask to keep the person by: the
    // whole picture would be blurred or replaced, so it is refused and the
    // previous effects stay.
    unavailable,
};

// Stands between a camera and its track: every frame passes the processors
// in the order they were added, then the camera effects, and then reaches
// the track's fan-out. With neither, a frame passes untouched and uncopied.
class VideoProcessingAdapter {
public:
    explicit VideoProcessingAdapter(std::shared_ptr<VideoFrameFanOut> source) : _source(std::move(source)) {}
    ~VideoProcessingAdapter();

    const std::shared_ptr<VideoFrameFanOut> &source() const { return _source; }

    // The same processor may be added twice; removing takes every entry of
    // that very object.
    void addProcessing(const std::shared_ptr<VideoFrameProcessor> &processor);
    void removeProcessing(const std::shared_ptr<VideoFrameProcessor> &processor);

    // What the camera effects can do with these models, loading them on
    // first use: off the event loop.
    static ModelCapabilities plimorCameraCapabilities(CameraModels &models);

    // Builds the camera processor of a configuration map (decoding its
    // backgrounds) and swaps it in between two frames, closing the one it
    // replaces; framing alone or no effect at all is a configuration too.
    // Off the event loop: building may decode 16 MiB of pictures.
    CameraConfigureOutcome configurePlimorCamera(const QVariantMap &configuration,
                                                 const std::function<CameraProcessorServices()> &services);

    // Kept for the capturer that states it; nothing reads it.
    void setSize(double width, double height);

    // The camera's streaming thread.
    void onFrame(const VideoFrame &frame);

private:
    using Processors = std::vector<std::shared_ptr<VideoFrameProcessor>>;
    std::shared_ptr<VideoFrameFanOut> _source;
    std::mutex _lock;
    // Replaced whole under the lock, so a frame runs over the list it took
    // without holding the lock.
    std::shared_ptr<const Processors> _processors = std::make_shared<const Processors>();
    double _frameWidth = 0;
    double _frameHeight = 0;
    // Held for the camera step of each frame and for a swap, so no frame
    // ever runs through a processor that was closed.
    std::mutex _cameraLock;
    std::shared_ptr<PlimorCameraProcessor> _cameraProcessor;
};

} // namespace plimor
