#pragma once

#include "media_plugin/video_frames.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace plimor {

// Where a far end's decoded video goes: the frames fan-out of the remote
// track the plugin made for it. The decoder appears on webrtcbin's pad
// before the track exists (the track is made on the main thread), so the
// output is made with the decoder and pointed at the track's fan-out later;
// frames decoded before that, or while nothing is attached, are dropped
// without being converted.
class RemoteTrackOutput {
public:
    // On the streaming thread, when webrtcbin adds a receiving pad and its
    // decoder.
    static void bind(GstPad *webrtcPad, GstElement *decoder);
    // On the main thread, once the track of the pad exists.
    static void setFrames(GstPad *webrtcPad, std::shared_ptr<VideoFrameFanOut> frames);
    // Links a decoded pad of the decoder through BGRA conversion into the
    // output bound to the decoder. False, and nothing linked, when the pad
    // is not video.
    static bool linkDecodedVideo(GstElement *decoder, GstPad *pad);
    // The same for a pad known to carry video before it has caps.
    static void linkVideo(GstElement *decoder, GstPad *pad);

    void setFrames(std::shared_ptr<VideoFrameFanOut> frames);
    std::shared_ptr<VideoFrameFanOut> frames() const;
    // Clockwise degrees from the stream's image-orientation tag.
    void setRotation(int degrees) { _rotation = degrees; }
    int rotation() const { return _rotation; }

private:
    mutable std::mutex _lock;
    std::shared_ptr<VideoFrameFanOut> _frames;
    std::atomic<int> _rotation{0};
};

// The clockwise turn an image-orientation tag asks for ("rotate-90" and so
// on); mirrored orientations are not turned. -1 when the tags carry none.
int rotationFromTags(const GstTagList *tags);

// A BGRA sample as a frame that owns its pixels; a null image when the
// sample is not whole BGRA.
VideoFrame videoFrameFromSample(GstSample *sample, int rotation);

} // namespace plimor
