#pragma once

// Camera effects on a local camera's frames: background blur, a still or
// animated background in place of the room behind the person, and framing
// that crops a square around the face. The person mask and the face come
// from an inference thread of the processor's own, at most every 100 ms;
// each frame uses the latest results and never waits for one.

#include "media_plugin/camera/camera_models.h"
#include "media_plugin/video_frames.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plimor {

// The processor's time: the animation clock and the ages of its results.
// Tests step one by hand.
class CameraClock {
public:
    virtual ~CameraClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

// Where detections run: one job at a time, in order.
class InferenceQueue {
public:
    virtual ~InferenceQueue() = default;
    virtual void submit(std::function<void()> job) = 0;
};

struct CameraProcessorServices {
    std::shared_ptr<const CameraClock> clock;
    // None: the processor starts a thread of its own.
    std::shared_ptr<InferenceQueue> queue;
    std::shared_ptr<PersonSegmenter> segmenter;
    std::shared_ptr<FaceFinder> faces;

    // The steady clock, a thread of the processor's own and these models
    // (the program's when none are given).
    static CameraProcessorServices production(std::shared_ptr<CameraModels> models = nullptr);
};

struct CameraProcessorError {
    QString domain = QStringLiteral("PlimorCamera");
    int code = 1;
    QString description = QStringLiteral("Invalid or unsupported camera configuration");
};

class PlimorCameraProcessor : public std::enable_shared_from_this<PlimorCameraProcessor> {
public:
    ~PlimorCameraProcessor();
    PlimorCameraProcessor(const PlimorCameraProcessor &) = delete;
    PlimorCameraProcessor &operator=(const PlimorCameraProcessor &) = delete;

    // The processor of a configuration map, or null with the error. Decodes
    // the background pictures (up to 16 MiB of pixels), so it runs off the
    // event loop.
    static std::shared_ptr<PlimorCameraProcessor> initWithConfiguration(const QVariantMap &configuration,
                                                                        CameraProcessorServices services,
                                                                        CameraProcessorError *error = nullptr);

    // The camera's streaming thread.
    VideoFrame onFrame(const VideoFrame &frame);
    // The inference thread: the mask and the face of one picture (BGR, the
    // longer side 384), stored unless the processor was closed meanwhile.
    void detect(const cv::Mat &image);
    // A header over the frame's BGRA pixels, no copy; none for another pixel
    // format (the capture bins deliver BGRA only).
    static std::optional<cv::Mat> imageForFrame(const VideoFrame &frame);
    // What goes out when an effect cannot be applied: the input unchanged
    // with no effect, else a black 2 × 2 frame, so the plain camera picture
    // never shows through a failed effect.
    VideoFrame protectedFrame(const VideoFrame &frame) const;
    void close();

    QString effect() const { return _effect; }
    bool autoFrame() const { return _autoFrame; }

private:
    PlimorCameraProcessor() = default;

    cv::Mat backgroundLayer(const cv::Mat &base, std::chrono::steady_clock::time_point now) const;

    CameraProcessorServices _services;
    std::shared_ptr<InferenceQueue> _inference;

    mutable std::mutex _state;
    bool _closed = false;
    bool _busy = false;
    bool _faceFound = false;
    std::optional<std::chrono::steady_clock::time_point> _lastInference;
    std::optional<std::chrono::steady_clock::time_point> _resultTime;
    // Normalised 0..1, the origin at the top left.
    cv::Point2d _face{0.5, 0.5};
    cv::Mat _mask;

    bool _autoFrame = false;
    QString _effect = QStringLiteral("none");
    std::vector<QImage> _backgrounds;
    std::vector<int> _durations;
    std::chrono::steady_clock::time_point _started;
};

} // namespace plimor
