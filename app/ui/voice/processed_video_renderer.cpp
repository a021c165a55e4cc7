#include "ui/voice/processed_video_renderer.h"

#include "ui/kit/motion/ticker_watch.h"
#include "ui/voice/call_media.h"

namespace plimor {

MediaStreamRef streamOfTrack(const MediaTrackRef &track)
{
    return {track.streamId, track.peerConnectionId.isEmpty() ? QStringLiteral("local") : track.peerConnectionId};
}

ProcessedVideoRenderer::ProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, Fit fit,
                                               MirrorMode mirrorMode, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _track(std::move(track)),
      _fit(fit),
      _mirrorMode(mirrorMode),
      _tickers(new TickerWatch(context, this))
{
    setObjectName(QStringLiteral("processed-video-renderer"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ProcessedVideoRenderer::setTrack(MediaTrackRef track)
{
    _track = std::move(track);
}

void ProcessedVideoRenderer::setFit(Fit fit)
{
    _fit = fit;
}

void ProcessedVideoRenderer::setFlipped(bool flipped)
{
    _flipped = flipped;
}

bool ProcessedVideoRenderer::mirrored() const
{
    return false;
}

void ProcessedVideoRenderer::paintEvent(QPaintEvent *) {}

void ProcessedVideoRenderer::resizeEvent(QResizeEvent *) {}

void ProcessedVideoRenderer::sync() {}

namespace detail {

ActiveProcessedVideoRenderer::ActiveProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, VideoFit fit,
                                                           bool mirror, QWidget *parent)
    : QWidget(parent),
      _track(std::move(track)),
      _view(new RtcMediaView(context, fit, streamOfTrack(_track), _track.trackId, mirror, this))
{}

ActiveProcessedVideoRenderer::~ActiveProcessedVideoRenderer() = default;

void ActiveProcessedVideoRenderer::setTrack(MediaTrackRef track)
{
    _track = std::move(track);
}

void ActiveProcessedVideoRenderer::setFit(VideoFit) {}

void ActiveProcessedVideoRenderer::setMirror(bool) {}

void ActiveProcessedVideoRenderer::setFlipped(bool) {}

void ActiveProcessedVideoRenderer::resizeEvent(QResizeEvent *) {}

void ActiveProcessedVideoRenderer::listen() {}

void ActiveProcessedVideoRenderer::refresh() {}

void ActiveProcessedVideoRenderer::sync() {}

} // namespace detail

} // namespace plimor

#include "moc_processed_video_renderer.cpp"
