#pragma once

#include "media_plugin/screen_source.h"

#include <QString>

#include <memory>

namespace plimor {

class VideoProcessingAdapter;

// Runs one GStreamer source description (ximagesrc …, pipewiresrc fd=…
// path=…, videotestsrc …) through videorate and videoconvert to BGRA into
// the adapter. Reports on the main thread: started (the first frame, with
// its size) or failed (an error, the end before a frame, or no frame within
// the start limit of construction), then ended (an error or the end after
// the first frame). Destroying it stops the pipeline; no callback runs
// afterwards. Constructed on the main thread.
class ScreenCapturePipeline final : public ScreenCapture {
public:
    static constexpr int defaultStartLimitMs = 10000;

    // `ownedFd`, when not -1, is closed with the pipeline (a PipeWire
    // remote's fd). Rates below 2 run at 1 frame a second.
    ScreenCapturePipeline(const QString &description, int fps, std::shared_ptr<VideoProcessingAdapter> adapter,
                          ScreenCaptureCallbacks callbacks, int ownedFd = -1, int startLimitMs = defaultStartLimitMs);
    ~ScreenCapturePipeline() override;
    ScreenCapturePipeline(const ScreenCapturePipeline &) = delete;
    ScreenCapturePipeline &operator=(const ScreenCapturePipeline &) = delete;

    // The rate a capture runs at for an asked one.
    static int captureRate(int fps) { return fps < 2 ? 1 : fps; }

    // Ends the capture as if its source had ended: the owner hears `ended`
    // (after a start) or a failure with `reason` (before one). For sources
    // that learn of their end outside the pipeline (a closed window).
    void endFromOutside(const QString &reason);

    // What the streaming threads' posts find, or not, once it went.
    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace plimor
