#pragma once

#include "media_plugin/video_frames.h"

#include <atomic>
#include <cstdint>
#include <mutex>

typedef struct _GstElement GstElement;

namespace plimor {

// Carries a video track's frames into a connection's send branch. It is
// called on the track's delivering thread, so it only hands each frame to
// the branch's source and never waits on the encoder.
class VideoSendFeed {
public:
    // Takes its own references to the branch's appsrc and to the caps
    // filter after its scaler, if it has one.
    VideoSendFeed(GstElement *source, int nominalFrameRate, GstElement *scaleFilter = nullptr);
    ~VideoSendFeed();
    VideoSendFeed(const VideoSendFeed &) = delete;
    VideoSendFeed &operator=(const VideoSendFeed &) = delete;

    // A disabled track sends black frames of its size, so the far end sees
    // the camera turned off rather than a frozen picture.
    void push(const VideoFrame &frame, bool enabled = true);

    // Frames closer together than this rate allows are left out; 0 sends
    // every frame.
    void setMaxFramerate(double framesPerSecond);
    double maxFramerate() const { return _maxFramerate.load(); }
    // An inactive sender spares the encoder its frames.
    void setActive(bool active) { _active.store(active); }
    // The picture is sent this many times smaller in each direction (at
    // least 1); the encoder takes the new size at the next frame.
    void setScaleDown(double factor);
    double scaleDown() const { return _scaleDown.load(); }

    // The size a picture is sent at when scaled down by `factor`: even, as
    // the encoder's I420 needs, and at least 2 by 2.
    static QSize scaledSize(QSize size, double factor);

private:
    GstElement *_source;
    GstElement *_scaleFilter;
    const int _nominalFrameRate;
    std::atomic<double> _scaleDown{1.0};
    std::atomic<double> _maxFramerate{0};
    std::atomic<bool> _active{true};
    std::mutex _mutex;
    int _width = 0;
    int _height = 0;
    double _appliedScale = 1.0;
    std::int64_t _lastSentUs = -1;
    QImage _black;
};

} // namespace plimor
