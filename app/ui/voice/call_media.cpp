#include "ui/voice/call_media.h"

#include "ui/kit/motion/ticker_watch.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_page_parts.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace detail {

struct RtcMediaSurfaceState {
    MediaStreamRef stream;
    std::optional<QString> trackId;
    std::optional<VideoSurfaces::RendererId> renderer;
    bool attached = false;
    bool initialized = false;
};

RtcMediaSurface::RtcMediaSurface(PlimorContext &context, VideoFit fit, MediaStreamRef stream,
                                 std::optional<QString> trackId, bool mirror, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _state(std::make_shared<RtcMediaSurfaceState>()),
      _fit(fit),
      _mirror(mirror)
{
    _state->stream = std::move(stream);
    _state->trackId = std::move(trackId);
}

RtcMediaSurface::~RtcMediaSurface() = default;

void RtcMediaSurface::setFit(VideoFit fit)
{
    _fit = fit;
}

void RtcMediaSurface::setMirror(bool mirror)
{
    _mirror = mirror;
}

void RtcMediaSurface::setSource(MediaStreamRef stream, std::optional<QString> trackId)
{
    _state->stream = std::move(stream);
    _state->trackId = std::move(trackId);
}

void RtcMediaSurface::setFlipped(bool flipped)
{
    _flipped = flipped;
}

const MediaStreamRef &RtcMediaSurface::stream() const
{
    return _state->stream;
}

const std::optional<QString> &RtcMediaSurface::trackId() const
{
    return _state->trackId;
}

bool RtcMediaSurface::attached() const
{
    return _state->attached;
}

bool RtcMediaSurface::initialized() const
{
    return _state->initialized;
}

std::optional<VideoSurfaces::RendererId> RtcMediaSurface::renderer() const
{
    return _state->renderer;
}

void RtcMediaSurface::paintEvent(QPaintEvent *) {}

QCoro::Task<> RtcMediaSurface::init(std::shared_ptr<RtcMediaSurfaceState>)
{
    co_return;
}

Completion<void> RtcMediaSurface::attach(std::shared_ptr<RtcMediaSurfaceState>)
{
    Completion<void> done;
    done.setDone();
    return done;
}

QCoro::Task<> RtcMediaSurface::syncAttachment(std::shared_ptr<RtcMediaSurfaceState>)
{
    co_return;
}

QCoro::Task<> RtcMediaSurface::close(std::shared_ptr<RtcMediaSurfaceState>)
{
    co_return;
}

void RtcMediaSurface::attachedNow() {}

} // namespace detail

RtcMediaView::RtcMediaView(PlimorContext &context, VideoFit fit, MediaStreamRef stream, std::optional<QString> trackId,
                           bool mirror, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fit(fit),
      _stream(std::move(stream)),
      _trackId(std::move(trackId)),
      _mirror(mirror),
      _tickers(new TickerWatch(context, this))
{
    setObjectName(u"rtc-media-view"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RtcMediaView::setFit(VideoFit fit)
{
    _fit = fit;
}

void RtcMediaView::setSource(MediaStreamRef stream, std::optional<QString> trackId)
{
    _stream = std::move(stream);
    _trackId = std::move(trackId);
}

void RtcMediaView::setMirror(bool mirror)
{
    _mirror = mirror;
}

void RtcMediaView::setFlipped(bool flipped)
{
    _flipped = flipped;
}

void RtcMediaView::resizeEvent(QResizeEvent *) {}

void RtcMediaView::sync() {}

RtcCallMedia::RtcCallMedia(PlimorContext &context, QString stream, std::optional<QString> trackId, bool screen,
                           bool local, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _stream(std::move(stream)),
      _trackId(std::move(trackId)),
      _screen(screen),
      _local(local),
      _frame(new CallVideoFrame(context, {}, this))
{}

QString RtcCallMedia::keyFor(const QString &stream, bool screen)
{
    return u"rtc-"_s + stream + (screen ? u"-true"_s : u"-false"_s);
}

void RtcCallMedia::setTrackId(std::optional<QString> trackId)
{
    _trackId = std::move(trackId);
}

RtcMediaView *RtcCallMedia::view() const
{
    return qobject_cast<RtcMediaView *>(_frame->video());
}

void RtcCallMedia::resizeEvent(QResizeEvent *) {}

ParticipantMedia::ParticipantMedia(PlimorContext &context, VoicePerson participant, bool screen, bool local,
                                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _participant(std::move(participant)),
      _screen(screen),
      _local(local),
      _frame(new CallVideoFrame(context, {}, this))
{
    setObjectName(u"participant-media"_s);
}

QString ParticipantMedia::key() const
{
    return u"media-"_s + _participant.id + (showsScreen() ? u"-true"_s : u"-false"_s);
}

void ParticipantMedia::setParticipant(VoicePerson participant)
{
    _participant = std::move(participant);
}

bool ParticipantMedia::showsScreen() const
{
    return _screen && (_participant.screenTrack || _participant.screenStream);
}

void ParticipantMedia::resizeEvent(QResizeEvent *) {}

QWidget *ParticipantMedia::build(VideoFit, QWidget *) const
{
    return nullptr;
}

CallTile::CallTile(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{}

qreal CallTile::avatarSizeFor(int height)
{
    return std::clamp(0.4 * height, 28.0, 96.0);
}

bool CallTile::cosmetics() const
{
    return false;
}

void CallTile::paintEvent(QPaintEvent *) {}

void CallTile::resizeEvent(QResizeEvent *) {}

void CallTile::arrange() {}

void CallTile::openProfile() {}

} // namespace plimor

#include "moc_call_media.cpp"
