#pragma once

#include "media_plugin/video_frames.h"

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

// Stands between a camera and its track: every frame passes the processors
// in the order they were added and then reaches the track's fan-out. With no
// processor a frame passes untouched and uncopied.
class VideoProcessingAdapter {
public:
    explicit VideoProcessingAdapter(std::shared_ptr<VideoFrameFanOut> source) : _source(std::move(source)) {}

    const std::shared_ptr<VideoFrameFanOut> &source() const { return _source; }

    // The same processor may be added twice; removing takes every entry of
    // that very object.
    void addProcessing(const std::shared_ptr<VideoFrameProcessor> &processor);
    void removeProcessing(const std::shared_ptr<VideoFrameProcessor> &processor);

    // The camera's streaming thread.
    void onFrame(const VideoFrame &frame);

private:
    using Processors = std::vector<std::shared_ptr<VideoFrameProcessor>>;
    std::shared_ptr<VideoFrameFanOut> _source;
    std::mutex _lock;
    // Replaced whole under the lock, so a frame runs over the list it took
    // without holding the lock.
    std::shared_ptr<const Processors> _processors = std::make_shared<const Processors>();
};

} // namespace plimor
