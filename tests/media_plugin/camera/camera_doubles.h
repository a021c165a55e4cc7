#pragma once

// Scripted stand-ins for what the camera processor runs on: a clock stepped
// by hand, an inference queue that runs its jobs when the test says, and a
// segmenter and face finder that answer what the test gave them.

#include "media_plugin/camera/camera_processor.h"

#include <QBuffer>
#include <QImage>

#include <deque>

namespace plimor::testing {

class ManualCameraClock final : public CameraClock {
public:
    std::chrono::steady_clock::time_point now() const override { return _now; }
    void advance(int milliseconds) { _now += std::chrono::milliseconds(milliseconds); }

private:
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};
};

class ManualInferenceQueue final : public InferenceQueue {
public:
    void submit(std::function<void()> job) override { _jobs.push_back(std::move(job)); }
    int pending() const { return int(_jobs.size()); }
    void runAll()
    {
        while (!_jobs.empty()) {
            auto job = std::move(_jobs.front());
            _jobs.pop_front();
            job();
        }
    }

private:
    std::deque<std::function<void()>> _jobs;
};

class ScriptedSegmenter final : public PersonSegmenter {
public:
    std::optional<cv::Mat> segment(const cv::Mat &bgr) override
    {
        ++calls;
        lastSize = bgr.size();
        return mask;
    }
    // The answer; none is a failed pass.
    std::optional<cv::Mat> mask;
    int calls = 0;
    cv::Size lastSize;
};

class ScriptedFaceFinder final : public FaceFinder {
public:
    std::optional<std::vector<cv::Rect>> find(const cv::Mat &grey) override
    {
        lastSize = grey.size();
        return faces;
    }
    std::optional<std::vector<cv::Rect>> faces = std::vector<cv::Rect>{};
    cv::Size lastSize;
};

// A mask of the model's size: the person on the left part, up to `edge`
// (0..1 of the width).
inline cv::Mat leftPersonMask(double edge)
{
    cv::Mat mask(CameraModels::maskHeight, CameraModels::maskWidth, CV_8U, cv::Scalar(0));
    mask(cv::Rect(0, 0, int(edge * mask.cols), mask.rows)).setTo(255);
    return mask;
}

// A camera frame whose blue channel ramps across and whose green ramps
// down, so a crop and a scale show in the pixels; red carries a fine
// checkerboard, so a blur shows too.
inline VideoFrame rampFrame(int width, int height, std::int64_t timestampUs = 1000)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(((x / 2 + y / 2) % 2) * 255, y * 255 / std::max(1, height - 1),
                            x * 255 / std::max(1, width - 1), 255);
    }
    return VideoFrame{image, 0, timestampUs};
}

// An encoded picture of one colour.
inline QByteArray solidPicture(int width, int height, QRgb colour, const char *format = "PNG")
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace plimor::testing
