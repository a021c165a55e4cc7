#include "ui/voice/processed_video_renderer.h"

#include "ui/kit/motion/ticker_watch.h"
#include "ui/voice/call_media.h"

#include <QPainter>
#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

MediaStreamRef streamOfTrack(const MediaTrackRef &track)
{
    return {track.streamId, track.peerConnectionId.isEmpty() ? u"local"_s : track.peerConnectionId};
}

// ---- ProcessedVideoRenderer ---------------------------------------------------

ProcessedVideoRenderer::ProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, Fit fit,
                                               MirrorMode mirrorMode, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _track(std::move(track)),
      _fit(fit),
      _mirrorMode(mirrorMode),
      _tickers(new TickerWatch(context, this))
{
    setObjectName(u"processed-video-renderer"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(_tickers, &TickerWatch::changed, this, &ProcessedVideoRenderer::sync);
    sync();
}

// The watch goes first: the base's destructor hides the view, and a change
// it reported then would reach a view that is already half gone.
ProcessedVideoRenderer::~ProcessedVideoRenderer()
{
    delete std::exchange(_tickers, nullptr);
}

void ProcessedVideoRenderer::setTrack(MediaTrackRef track)
{
    if (track == _track)
        return;
    _track = std::move(track);
    if (_active) {
        _active->setTrack(_track);
        _active->setMirror(mirrored());
    }
}

void ProcessedVideoRenderer::setFit(Fit fit)
{
    _fit = fit;
    if (_active)
        _active->setFit(fit);
}

void ProcessedVideoRenderer::setFlipped(bool flipped)
{
    _flipped = flipped;
    if (_active)
        _active->setFlipped(flipped);
}

bool ProcessedVideoRenderer::mirrored() const
{
    switch (_mirrorMode) {
    case MirrorMode::on:
        return true;
    case MirrorMode::off:
        return false;
    case MirrorMode::automatic:
        // This side's own camera faces its user; a far end's picture and
        // any screen are shown as they are.
        return _track.peerConnectionId.isEmpty() && _track.source == MediaTrackSource::camera;
    }
    return false;
}

void ProcessedVideoRenderer::paintEvent(QPaintEvent *)
{
    if (_active)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(idleColour));
}

void ProcessedVideoRenderer::resizeEvent(QResizeEvent *)
{
    if (_active)
        _active->setGeometry(rect());
}

void ProcessedVideoRenderer::sync()
{
    if (!_tickers->enabled()) {
        // The listener and the native renderer go with it.
        delete _active;
        update();
        return;
    }
    if (_active)
        return;
    _active = new detail::ActiveProcessedVideoRenderer(_context, _track, _fit, mirrored(), this);
    _active->setFlipped(_flipped);
    _active->setGeometry(rect());
    _active->show();
}

// ---- ActiveProcessedVideoRenderer ---------------------------------------------

namespace detail {

ActiveProcessedVideoRenderer::ActiveProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, VideoFit fit,
                                                           bool mirror, QWidget *parent)
    : QWidget(parent),
      _track(std::move(track)),
      _view(new RtcMediaView(context, fit, streamOfTrack(_track), _track.trackId, mirror, this))
{
    setObjectName(u"active-processed-video-renderer"_s);
    listen();
    sync();
}

ActiveProcessedVideoRenderer::~ActiveProcessedVideoRenderer()
{
    disconnect(_listener);
}

void ActiveProcessedVideoRenderer::setTrack(MediaTrackRef track)
{
    if (track == _track)
        return;
    const bool other = track.trackId != _track.trackId || track.streamId != _track.streamId ||
                       track.peerConnectionId != _track.peerConnectionId;
    _track = std::move(track);
    _view->setSource(streamOfTrack(_track), _track.trackId);
    if (other)
        listen();
    sync();
}

void ActiveProcessedVideoRenderer::setFit(VideoFit fit)
{
    _view->setFit(fit);
}

void ActiveProcessedVideoRenderer::setMirror(bool mirror)
{
    _view->setMirror(mirror);
}

void ActiveProcessedVideoRenderer::setFlipped(bool flipped)
{
    _view->setFlipped(flipped);
}

void ActiveProcessedVideoRenderer::resizeEvent(QResizeEvent *)
{
    _view->setGeometry(rect());
}

void ActiveProcessedVideoRenderer::listen()
{
    disconnect(_listener);
    _listened = _track;
    // The renderer's reports stand for the track's events: one that
    // arrives while the surface still shows another track is that
    // track's, and no longer concerns this one.
    _listener = connect(_view, &RtcMediaView::rendererEvent, this, [this](const QVariantMap &) {
        const detail::RtcMediaSurface *surface = _view->surface();
        const std::pair<MediaStreamRef, std::optional<QString>> listened{streamOfTrack(_listened), _listened.trackId};
        if (!surface || surface->bound() != listened)
            return;
        refresh();
    });
}

void ActiveProcessedVideoRenderer::refresh()
{
    // The connection dies with this view, so a report never reaches one
    // that is gone.
    ++_refreshes;
    sync();
}

void ActiveProcessedVideoRenderer::sync()
{
    update();
}

} // namespace detail

} // namespace plimor

#include "moc_processed_video_renderer.cpp"
