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
    // Takes its own reference to the branch's appsrc.
    VideoSendFeed(GstElement *source, int nominalFrameRate);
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

private:
    GstElement *_source;
    const int _nominalFrameRate;
    std::atomic<double> _maxFramerate{0};
    std::atomic<bool> _active{true};
    std::mutex _mutex;
    int _width = 0;
    int _height = 0;
    std::int64_t _lastSentUs = -1;
    QImage _black;
};

} // namespace plimor
