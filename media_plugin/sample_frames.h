#pragma once

#include "media_plugin/video_frames.h"

#include <optional>

typedef struct _GstSample GstSample;

namespace plimor {

// The picture of a BGRA sample from an appsink. It keeps the sample's memory
// for as long as anyone holds it, so renderers and senders share it without
// a copy; the memory is only mapped for reading, so a picture that is
// changed copies. Takes the sample; none when it holds no whole picture.
std::optional<VideoFrame> frameFromSample(GstSample *sample);

} // namespace plimor
