#include "media_plugin/video_processing_adapter.h"

#include <algorithm>

namespace plimor {

void VideoProcessingAdapter::addProcessing(const std::shared_ptr<VideoFrameProcessor> &processor)
{
    std::lock_guard guard(_lock);
    auto copy = std::make_shared<Processors>(*_processors);
    copy->push_back(processor);
    _processors = std::move(copy);
}

void VideoProcessingAdapter::removeProcessing(const std::shared_ptr<VideoFrameProcessor> &processor)
{
    std::lock_guard guard(_lock);
    auto copy = std::make_shared<Processors>(*_processors);
    std::erase(*copy, processor);
    _processors = std::move(copy);
}

void VideoProcessingAdapter::onFrame(const VideoFrame &frame)
{
    std::shared_ptr<const Processors> processors;
    {
        std::lock_guard guard(_lock);
        processors = _processors;
    }
    if (processors->empty()) {
        _source->deliver(frame);
        return;
    }
    VideoFrame processed = frame;
    for (const auto &processor : *processors)
        processed = processor->process(processed);
    _source->deliver(processed);
}

} // namespace plimor
