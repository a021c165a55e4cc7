/*
 * Runs a camera's frames through a list of processors and an optional camera effect, then delivers
 * the result to the fan-out. Two locks split the work: one guards the processor list, which is
 * replaced as a whole, and the other keeps a frame and a swap of the camera processor apart.
 * Delivery happens with neither held.
 */
#include "media_plugin/video_processing_adapter.h"

#include <algorithm>

namespace plimor {

VideoProcessingAdapter::~VideoProcessingAdapter()
{
    std::lock_guard guard(_cameraLock);
    if (_cameraProcessor)
        _cameraProcessor->close();
}

void VideoProcessingAdapter::addProcessing(const std::shared_ptr<VideoFrameProcessor> &processor)
{
    // The list is copied, changed and put back, so a frame already running over the old list
    // finishes with it unchanged.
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

ModelCapabilities VideoProcessingAdapter::plimorCameraCapabilities(CameraModels &models)
{
    return models.capabilities();
}

CameraConfigureOutcome
VideoProcessingAdapter::configurePlimorCamera(const QVariantMap &configuration,
                                              const std::function<CameraProcessorServices()> &services)
{
    const QVariant autoFrame = configuration.value(QStringLiteral("autoFrame"));
    const QVariant effect = configuration.value(QStringLiteral("effect"));
    std::shared_ptr<PlimorCameraProcessor> next;
    // A processor is built for autoFrame true or an effect other than "none". An empty map builds
    // nothing, so the swap below removes the current processor. An effect that is not a string
    // still goes to the processor's own check.
    if ((autoFrame.typeId() == QMetaType::Bool && autoFrame.toBool()) ||
        (effect.isValid() && !(effect.typeId() == QMetaType::QString && effect.toString() == u"none"))) {
        CameraProcessorServices given = services();
        // Noted before the services are moved away.
        const bool masked = given.segmenter != nullptr;
        next = PlimorCameraProcessor::initWithConfiguration(configuration, std::move(given));
        if (!next)
            return CameraConfigureOutcome::invalid;
        if (next->effect() != u"none" && !masked)
            return CameraConfigureOutcome::unavailable;
    }
    std::shared_ptr<PlimorCameraProcessor> previous;
    {
        // Waits for a frame in progress; the old processor is closed before the next frame can
        // enter, and released after the lock.
        std::lock_guard guard(_cameraLock);
        previous = std::exchange(_cameraProcessor, std::move(next));
        if (previous)
            previous->close();
    }
    return CameraConfigureOutcome::applied;
}

void VideoProcessingAdapter::setSize(double width, double height)
{
    std::lock_guard guard(_lock);
    _frameWidth = width;
    _frameHeight = height;
}

void VideoProcessingAdapter::onFrame(const VideoFrame &frame)
{
    std::shared_ptr<const Processors> processors;
    {
        std::lock_guard guard(_lock);
        processors = _processors;
    }
    std::unique_lock camera(_cameraLock);
    if (processors->empty() && !_cameraProcessor) {
        camera.unlock();
        _source->deliver(frame);
        return;
    }
    VideoFrame processed = frame;
    for (const auto &processor : *processors)
        processed = processor->process(processed);
    if (_cameraProcessor)
        processed = _cameraProcessor->onFrame(processed);
    // Sinks run without the lock, so a slow one does not hold up a swap.
    camera.unlock();
    // A step can drop a frame by returning a null image.
    if (!processed.image.isNull())
        _source->deliver(processed);
}

} // namespace plimor
