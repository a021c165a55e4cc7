/*
 * Shows call video and the tiles around it. A framed media widget hands its frame a builder that
 * makes or reuses a view; the view holds a surface while its tickers run and deletes it when they
 * stop. The surface gets a renderer from the shared VideoSurfaces, binds a stream and track to it
 * and paints the frames it reports. That asynchronous work runs on a state object shared by the
 * widget and its coroutines, so create, bind and dispose keep their order even when the widget
 * goes first.
 */
#include "ui/voice/call_media.h"

#include "core/json/readers.h"
#include "services/error_type_name.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/person_region.h"
#include "ui/people/show_profile.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_page_parts.h"

#include <QAbstractButton>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A renderer that fails tends to fail for every view at once and again at
// each rebuild: one line a minute for each kind of failure is enough.
void videoFailure(const QString &prefix, std::exception_ptr error)
{
    // Both statics are shared by all callers and the map is keyed by the prefix, so a binding
    // failure does not silence a cleanup failure. A prefix written at 5'000 ms is dropped at
    // 64'999 ms and written again at 65'000 ms, because a dropped line does not move its stored
    // time.
    static QElapsedTimer clock;
    static QHash<QString, qint64> written;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    const auto last = written.constFind(prefix);
    if (last != written.constEnd() && now - *last < 60'000)
        return;
    written.insert(prefix, now);
    qDebug().noquote() << prefix + errorTypeName(error);
}

std::shared_ptr<VideoSurfaces> videoSurfacesOf(PlimorContext &context)
{
    // A context without an app state gives null. The surface then makes no renderer, paints
    // nothing and has nothing to release.
    PlimorState *state = context.app();
    return state ? state->services().videoSurfaces : nullptr;
}

QString flagText(bool on)
{
    // These words end up in the widget keys, so changing them changes the keys a host finds its
    // media by.
    return on ? u"true"_s : u"false"_s;
}

CallVideoFrame::Options framedOptions(PlimorContext &context, CallVideoFrame::Builder builder, bool contain,
                                      bool mirrorable)
{
    // The order here must follow the fields of CallVideoFrame::Options, since the values are
    // placed by position. The three texts are looked up now, so they keep the language that was
    // current when the options were made.
    return {
        std::move(builder), context.t(u"videoFit"_s), context.t(u"videoFill"_s), context.t(u"videoMirror"_s), contain,
        mirrorable};
}

// The picture of a source: where it lands in a box for a fit.
QRectF fittedRect(QSizeF picture, QRectF box, VideoFit fit)
{
    // Cover scales until the box is full and lets the picture run over it; contain scales until
    // the whole picture fits. A 640 by 480 picture in a 320 by 320 box becomes about 427 by 320
    // with its left edge near -53 for cover, and 320 by 240 with its top at 40 for contain.
    const QSizeF size =
        picture.scaled(box.size(), fit == VideoFit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(), size);
    target.moveCenter(box.center());
    return target;
}

} // namespace

namespace detail {

// What the widget and its coroutines share through a shared_ptr. A coroutine waiting on the
// renderer keeps this alive after the widget is deleted, and must check mounted() after each wait
// before it touches the view.
struct RtcMediaSurfaceState {
    std::shared_ptr<VideoSurfaces> surfaces;
    // The surface while it is in the tree; cleared as it goes.
    RtcMediaSurface *view = nullptr;
    // The source that is wanted. A setter may change it while a binding is under way, so it can
    // run ahead of `bound`, which holds the source the renderer took last.
    MediaStreamRef stream;
    std::optional<QString> trackId;
    std::optional<VideoSurfaces::RendererId> renderer;
    std::optional<std::pair<MediaStreamRef, std::optional<QString>>> bound;
    // Stays true once set, also while a later source is being bound, so the picture that was there
    // goes on being painted meanwhile.
    bool attached = false;
    bool initialized = false;
    // Covers making the renderer and the first binding, as init() waits for both. `attaching`
    // covers the binding in flight, first or later, and is empty between runs.
    std::optional<Completion<void>> initializing;
    std::optional<Completion<void>> attaching;

    bool mounted() const { return view != nullptr; }
};

RtcMediaSurface::RtcMediaSurface(PlimorContext &context, VideoFit fit, MediaStreamRef stream,
                                 std::optional<QString> trackId, bool mirror, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _state(std::make_shared<RtcMediaSurfaceState>()),
      _fit(fit),
      _mirror(mirror)
{
    setObjectName(u"rtc-media-surface"_s);
    _state->surfaces = videoSurfacesOf(context);
    _state->view = this;
    _state->stream = std::move(stream);
    _state->trackId = std::move(trackId);
    if (!_state->surfaces)
        return;
    // A frame is fetched only for this surface's own renderer, after the first binding and while
    // the widget can be seen. Other surfaces' reports arrive through the same signal, hence the
    // comparison of ids.
    connect(_state->surfaces.get(), &VideoSurfaces::frameAvailable, this, [this](qint64 renderer) {
        if (renderer != _state->renderer || !_state->attached || !isVisible())
            return;
        _frame = _state->surfaces->latestFrame(renderer);
        update();
    });
    connect(_state->surfaces.get(), &VideoSurfaces::rendererEvent, this,
            [this](qint64 renderer, const QVariantMap &event) {
                if (renderer == _state->renderer)
                    Q_EMIT rendererEvent(event);
            });
    // Kept as a shared completion so that close() can wait for it. The state must already hold the
    // surfaces, the view and the source, because init() reads them.
    _state->initializing = share(init(_state));
}

RtcMediaSurface::~RtcMediaSurface()
{
    // Cleared first: a coroutine that resumes from here on finds the surface unmounted and neither
    // binds again nor calls into the dying widget. The release runs in the background on the
    // shared state, which outlives this object.
    _state->view = nullptr;
    if (_state->surfaces)
        runInBackground(close(_state), u"video surface release"_s);
}

void RtcMediaSurface::setFit(VideoFit fit)
{
    if (fit == _fit)
        return;
    _fit = fit;
    update();
}

void RtcMediaSurface::setMirror(bool mirror)
{
    if (mirror == _mirror)
        return;
    _mirror = mirror;
    update();
}

void RtcMediaSurface::setFlipped(bool flipped)
{
    if (flipped == _flipped)
        return;
    _flipped = flipped;
    update();
}

void RtcMediaSurface::setSource(MediaStreamRef stream, std::optional<QString> trackId)
{
    // Hosts pass the source again at each rebuild, so an unchanged one must cost nothing: without
    // this test each rebuild would bind the renderer anew.
    if (stream == _state->stream && trackId == _state->trackId)
        return;
    _state->stream = std::move(stream);
    _state->trackId = std::move(trackId);
    // Before the first binding its run picks the change up itself.
    if (!_state->attached || !_state->surfaces)
        return;
    // If a binding is already in flight, attach() returns that same run, and its loop picks up the
    // source stored above. No second run competes for the renderer.
    Completion<void> run = attach(_state);
    runInBackground(
        [](Completion<void> flight) -> QCoro::Task<> {
            // The completion is passed as a parameter because a coroutine copies its parameters
            // into its frame but not the captures of a temporary lambda. A failure ends here as a
            // log line, and the renderer stays with whatever it had.
            try {
                co_await flight;
            } catch (...) {
                videoFailure(u"Plimor video attachment unavailable: "_s, std::current_exception());
            }
        }(std::move(run)),
        u"video attachment"_s);
}

const MediaStreamRef &RtcMediaSurface::stream() const
{
    return _state->stream;
}

const std::optional<QString> &RtcMediaSurface::trackId() const
{
    return _state->trackId;
}

const std::optional<std::pair<MediaStreamRef, std::optional<QString>>> &RtcMediaSurface::bound() const
{
    return _state->bound;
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

void RtcMediaSurface::attachedNow()
{
    // Frames reported before the binding completed were skipped by the frameAvailable handler.
    // Taking the latest one here spares a still source an empty box until its next frame.
    if (_frame.isNull() && _state->renderer)
        _frame = _state->surfaces->latestFrame(*_state->renderer);
    update();
}

void RtcMediaSurface::paintEvent(QPaintEvent *)
{
    if (!_state->attached || _frame.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    // No smoothing: many pictures are scaled on every frame, and the low
    // filter keeps that cheap.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setClipRect(rect());
    // Two mirrorings cancel out, so the picture is turned only when exactly one of the flags is
    // set. The translation brings the flipped axis back into the widget: at a width of 200, x = 30
    // lands on 170.
    if (_mirror != _flipped) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(fittedRect(QSizeF(_frame.size()), QRectF(rect()), _fit), _frame);
}

// Makes the renderer, then binds it. Static and working on the shared state alone, so it may
// finish after the widget has gone. It does not throw: failures of either step are logged, which
// lets close() await it and still go on to dispose.
QCoro::Task<> RtcMediaSurface::init(std::shared_ptr<RtcMediaSurfaceState> state)
{
    try {
        const VideoSurfaces::RendererId renderer = co_await state->surfaces->createRenderer();
        // Stored before the mounted check, because close() finds the renderer here when the
        // surface went while it was being made. Without that the new renderer would have no one to
        // dispose of it.
        state->renderer = renderer;
        state->initialized = true;
        if (!state->mounted())
            co_return;
        co_await attach(state);
    } catch (...) {
        videoFailure(u"Plimor video view unavailable: "_s, std::current_exception());
    }
}

// Starts a binding run or joins the one in flight, so at most one run drives a renderer at a time.
// The returned completion carries the run's failure to whoever awaits it. The renderer must exist
// by now.
Completion<void> RtcMediaSurface::attach(std::shared_ptr<RtcMediaSurfaceState> state)
{
    if (state->attaching)
        return *state->attaching;
    Completion<void> run;
    state->attaching = run;
    // Set before the run starts: a source call that answers at once ends
    // the run before this returns.
    runInBackground(
        [](std::shared_ptr<RtcMediaSurfaceState> held, Completion<void> flight) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                co_await syncAttachment(held);
            } catch (...) {
                failure = std::current_exception();
            }
            // Cleared before the completion is settled, so that a caller woken by it who calls
            // attach() again starts a fresh run rather than joining a finished one. The identity
            // check leaves a newer run's entry alone.
            if (held->attaching && held->attaching->isSameAs(flight))
                held->attaching.reset();
            if (failure)
                flight.setError(failure);
            else
                flight.setDone();
        }(state, run),
        u"video attachment"_s);
    return run;
}

QCoro::Task<> RtcMediaSurface::syncAttachment(std::shared_ptr<RtcMediaSurfaceState> state)
{
    // Binds until the bound source is the wanted one. If the source changes from A to B while A is
    // being bound, the comparison below fails, and a second turn binds B before the surface counts
    // as attached. A missing track id goes out as an empty string.
    while (state->mounted()) {
        const MediaStreamRef stream = state->stream;
        const std::optional<QString> trackId = state->trackId;
        co_await state->surfaces->setSource(*state->renderer, stream, trackId.value_or(QString()));
        state->bound.emplace(stream, trackId);
        // The widget may have been deleted during the wait. Nothing suspends between this check
        // and the use of `view` below, so the pointer holds for the rest of the turn.
        if (!state->mounted())
            co_return;
        if (state->stream == stream && state->trackId == trackId) {
            state->attached = true;
            state->view->attachedNow();
            co_return;
        }
    }
}

// Releases the renderer after all work on it has ended: first the creation with its first binding,
// then any later binding. Disposing earlier could pull the renderer away under a setSource() call
// still in flight.
QCoro::Task<> RtcMediaSurface::close(std::shared_ptr<RtcMediaSurfaceState> state)
{
    try {
        if (state->initializing)
            co_await *state->initializing;
        // A copy, because the run clears the state's own entry when it ends, which happens while
        // this waits.
        if (std::optional<Completion<void>> attaching = state->attaching) {
            try {
                co_await *attaching;
            } catch (...) {
                // Its failure was the binding's; the renderer goes all the same.
            }
        }
        // Skipped when creation failed, since there is no renderer to give back.
        if (state->initialized && state->renderer)
            co_await state->surfaces->dispose(*state->renderer);
    } catch (...) {
        videoFailure(u"Plimor video cleanup unavailable: "_s, std::current_exception());
    }
}

} // namespace detail

// ---- RtcMediaView ------------------------------------------------------------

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
    connect(_tickers, &TickerWatch::changed, this, &RtcMediaView::sync);
    // Last, since it reads _tickers and the stored source. It makes the surface at once if the
    // tickers already run; otherwise the first change does.
    sync();
}

// The watch goes first: the base's destructor hides the view, and a change
// it reported then would reach a view that is already half gone.
RtcMediaView::~RtcMediaView()
{
    delete std::exchange(_tickers, nullptr);
}

void RtcMediaView::setFit(VideoFit fit)
{
    // The setters of this view store the value even without a surface. The next sync() builds one
    // from the stored values, so changes made while the tickers were off are not lost.
    _fit = fit;
    if (_surface)
        _surface->setFit(fit);
}

void RtcMediaView::setSource(MediaStreamRef stream, std::optional<QString> trackId)
{
    _stream = std::move(stream);
    _trackId = std::move(trackId);
    if (_surface)
        _surface->setSource(_stream, _trackId);
}

void RtcMediaView::setMirror(bool mirror)
{
    _mirror = mirror;
    if (_surface)
        _surface->setMirror(mirror);
}

void RtcMediaView::setFlipped(bool flipped)
{
    _flipped = flipped;
    if (_surface)
        _surface->setFlipped(flipped);
}

void RtcMediaView::resizeEvent(QResizeEvent *)
{
    if (_surface)
        _surface->setGeometry(rect());
}

void RtcMediaView::sync()
{
    // Deleting the surface clears the QPointer by itself, which is how a later call knows to build
    // a new one. Deleting null is harmless when the tickers were off already.
    if (!_tickers->enabled()) {
        // Its renderer goes with it.
        delete _surface;
        return;
    }
    if (_surface)
        return;
    _surface = new detail::RtcMediaSurface(_context, _fit, _stream, _trackId, _mirror, this);
    // The constructor takes no flipped flag, so it is handed over here, before the surface is
    // shown, or a rebuilt surface would lose the frame's mirroring.
    _surface->setFlipped(_flipped);
    _surface->setGeometry(rect());
    connect(_surface, &detail::RtcMediaSurface::rendererEvent, this, &RtcMediaView::rendererEvent);
    _surface->show();
}

// ---- RtcCallMedia --------------------------------------------------------------

RtcCallMedia::RtcCallMedia(PlimorContext &context, QString stream, std::optional<QString> trackId, bool screen,
                           bool local, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _stream(std::move(stream)),
      _trackId(std::move(trackId)),
      _screen(screen),
      _local(local),
      _frame(nullptr)
{
    setObjectName(key());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The builder reads the members when it is called, so a later build sees the current track id.
    // Returning `previous` keeps its renderer across a change of fit; a new view would mean a new
    // renderer. The view's own mirror is false, as mirroring comes from the frame.
    _frame = new CallVideoFrame(context,
                                framedOptions(
                                    context,
                                    [this](VideoFit fit, QWidget *previous) -> QWidget * {
                                        const MediaStreamRef source{_stream, _local ? u"local"_s : QString()};
                                        if (auto *view = qobject_cast<RtcMediaView *>(previous)) {
                                            view->setFit(fit);
                                            view->setSource(source, _trackId);
                                            return view;
                                        }
                                        return new RtcMediaView(_context, fit, source, _trackId, false);
                                    },
                                    _screen, _local),
                                this);
}

QString RtcCallMedia::keyFor(const QString &stream, bool screen)
{
    return u"rtc-"_s + stream + u"-"_s + flagText(screen);
}

void RtcCallMedia::setTrackId(std::optional<QString> trackId)
{
    if (trackId == _trackId)
        return;
    _trackId = std::move(trackId);
    // Updates the view in place, which binds the renderer again without a rebuild. If the frame
    // holds no such view, the stored id waits for the builder's next call.
    if (RtcMediaView *shown = view())
        shown->setSource(shown->stream(), _trackId);
}

RtcMediaView *RtcCallMedia::view() const
{
    return qobject_cast<RtcMediaView *>(_frame->video());
}

void RtcCallMedia::resizeEvent(QResizeEvent *)
{
    _frame->setGeometry(rect());
}

// ---- ParticipantMedia ----------------------------------------------------------

ParticipantMedia::ParticipantMedia(PlimorContext &context, VoicePerson participant, bool screen, bool local,
                                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _participant(std::move(participant)),
      _screen(screen),
      _local(local),
      _frame(nullptr)
{
    setObjectName(u"participant-media"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _frame = new CallVideoFrame(
        context,
        framedOptions(
            context, [this](VideoFit fit, QWidget *previous) { return build(fit, previous); }, showsScreen(), _local),
        this);
}

QString ParticipantMedia::key() const
{
    // Follows the screen that shows, not the one asked for: with person 7 and a screen requested,
    // the key goes from media-7-true to media-7-false once both the screen track and the screen
    // stream are gone.
    return u"media-"_s + _participant.id + u"-"_s + flagText(showsScreen());
}

bool ParticipantMedia::showsScreen() const
{
    return _screen && (_participant.screenTrack || _participant.screenStream);
}

void ParticipantMedia::setParticipant(VoicePerson participant)
{
    // Stored before the options are set, since showsScreen() and build() both read the member. The
    // frame's other options are carried over unchanged.
    _participant = std::move(participant);
    CallVideoFrame::Options options = _frame->options();
    options.contain = showsScreen();
    _frame->setOptions(std::move(options));
}

// Picks the source, then the widget for it: a stream takes precedence over a track, and a screen
// that has only a track reaches the second branch. A previous widget of the matching type is
// reused with its renderer; any other type is left behind and a new one returned without a parent.
QWidget *ParticipantMedia::build(VideoFit fit, QWidget *previous) const
{
    const bool screen = showsScreen();
    const std::optional<QString> &stream = screen ? _participant.screenStream : _participant.cameraStream;
    const std::optional<MediaTrackRef> &track = screen ? _participant.screenTrack : _participant.cameraTrack;
    if (stream) {
        const MediaStreamRef source{*stream, _local ? u"local"_s : QString()};
        if (auto *view = qobject_cast<RtcMediaView *>(previous)) {
            view->setFit(fit);
            view->setSource(source, std::nullopt);
            return view;
        }
        return new RtcMediaView(_context, fit, source, std::nullopt, false);
    }
    if (track) {
        if (auto *renderer = qobject_cast<ProcessedVideoRenderer *>(previous)) {
            renderer->setFit(fit);
            renderer->setTrack(*track);
            return renderer;
        }
        return new ProcessedVideoRenderer(_context, *track, fit, ProcessedVideoRenderer::MirrorMode::automatic);
    }
    // With neither source the frame still gets a widget rather than null, but one of no size.
    auto *empty = new QWidget;
    empty->setObjectName(u"participant-media-empty"_s);
    empty->setFixedSize(0, 0);
    return empty;
}

void ParticipantMedia::resizeEvent(QResizeEvent *)
{
    _frame->setGeometry(rect());
}

// ---- CallTile ------------------------------------------------------------------

namespace {

// The name along the bottom of a tile; pressing it opens the profile.
class CallTileNameBar : public QAbstractButton {
public:
    CallTileNameBar(PlimorContext &context, const QString &name, const std::optional<User> &user, QWidget *parent)
        : QAbstractButton(parent),
          _context(context)
    {
        setObjectName(u"call-tile-name"_s);
        setAccessibleName(name);
        // The profile style replaces the plain label style only when the user has one.
        PTextStyle style = context.theme().text.labelSmall.withColor(context.colors().onSurface);
        if (user)
            style = profileNameStyle(*user, style).value_or(style);
        _name = new ElidedLine(name, context.font(style), style.color, this);
        _row = new QHBoxLayout(this);
        _row->setContentsMargins(padding, padding, padding, padding);
        _row->setSpacing(padding);
        _row->addWidget(_name, 1);
        if (user)
            setCursor(Qt::PointingHandCursor);
        else
            setFocusPolicy(Qt::NoFocus);
    }

    QHBoxLayout *row() const { return _row; }
    // Follows the row, margins and badge included, so the tile can read the height it needs after
    // adding or removing the badge.
    QSize sizeHint() const override { return _row->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = _context.colors().surface;
        fill.setAlphaF(0.9f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    static constexpr int padding = 4;
    PlimorContext &_context;
    ElidedLine *_name;
    QHBoxLayout *_row;
};

// Reports its resizes to the tile, because the avatar, media and name bar are laid out in the
// body's coordinates and the body may sit inside another widget.
class CallTileBody : public QWidget {
public:
    CallTileBody(std::function<void()> arrange, QWidget *parent = nullptr) : QWidget(parent), _arrange(arrange) {}

protected:
    void resizeEvent(QResizeEvent *) override { _arrange(); }

private:
    std::function<void()> _arrange;
};

} // namespace

CallTile::CallTile(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    setObjectName(u"call-tile-"_s + _options.id);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *body = new CallTileBody([this] { arrange(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only a known user has a menu of actions.
    if (_options.user)
        layout->addWidget(new PersonRegion(context, *_options.user, body));
    else
        layout->addWidget(body);
    if (_options.media) {
        _options.media->setParent(body);
        // The video fills the tile under its name bar.
        markOverlay(_options.media);
    }
    // arrange() reaches the body through _nameBar, so the bar must be in place before the body's
    // first resize event.
    auto *bar = new CallTileNameBar(context, _options.name, _options.user, body);
    _nameBar = bar;
    connect(bar, &QAbstractButton::clicked, this, [this] { openProfile(); });
}

qreal CallTile::avatarSizeFor(int height)
{
    // A height of 100 gives 40; 50 would give 20 and is raised to 28; 300 would give 120 and is
    // held at 96.
    return std::clamp(0.4 * height, 28.0, 96.0);
}

bool CallTile::cosmetics() const
{
    if (!_options.user)
        return false;
    const JsonMap decorations = object(_options.user->record()[u"decorations"]);
    return !string(decorations[u"frame"]).isEmpty() || !string(decorations[u"effect"]).isEmpty();
}

void CallTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.colors().surfaceContainerHighest.isValid()
                                 ? _context.colors().surfaceContainerHighest
                                 : _context.colors().surface);
}

// Lays out the tile on each resize of the body: media or avatar first, then the badge, whose
// presence changes the bar's height, and the bar last.
void CallTile::arrange()
{
    QWidget *body = _nameBar->parentWidget();
    const QRect box = body->rect();
    const qreal size = avatarSizeFor(box.height());

    if (_options.media) {
        _options.media->setGeometry(box);
        // The avatar's size is fixed when it is made, so a new size means a new avatar. Within the
        // clamped range, say from 300 to 400 high, the size stays 96 and the avatar is kept.
        _options.media->show();
    } else if (!_avatar || size != _avatarSize) {
        delete _avatar;
        if (cosmetics()) {
            User user = *_options.user;
            // A decorated user without a picture of their own takes the tile's. The record is
            // copied first, so the user held in the options keeps its own data.
            if (user.avatar().isEmpty()) {
                JsonMap record = user.record().copy();
                record.insert(u"avatar_url"_s, _options.avatarUrl);
                user = User(record);
            }
            _avatar = new UserAvatar(_context, user, size, std::nullopt, std::nullopt, body);
        } else {
            _avatar = new Avatar(
                _context, Avatar::Options{_options.name, _options.avatarUrl, size, std::nullopt, 0, false}, body);
        }
        _avatar->setObjectName(u"call-tile-avatar"_s);
        _avatarSize = size;
        _avatar->show();
    }
    if (_avatar) {
        const QSize hint = _avatar->sizeHint().isValid() ? _avatar->sizeHint() : QSize(int(size), int(size));
        QRect place(QPoint(), hint);
        // Lifted by 20 so that the name bar below leaves the avatar looking centred.
        place.moveCenter(box.center() - QPoint(0, 20));
        _avatar->setGeometry(place);
    }

    auto *bar = static_cast<CallTileNameBar *>(_nameBar);
    const bool wantsBadge = _options.user && box.height() >= badgeFrom;
    if (wantsBadge && !_badge) {
        _badge = new CallConnectionBadge(_context, _options.user->id(), _options.name, _options.quality, bar);
        bar->row()->addWidget(_badge);
        // Shown now, so that the bar's height below counts it.
        _badge->show();
    } else if (!wantsBadge && _badge) {
        delete _badge;
        _badge = nullptr;
    }
    const int barHeight = bar->sizeHint().height();
    // In a body 300 wide and 200 high, a bar 24 high goes to x 8, y 170 and is 284 wide. The width
    // stops at 0 in a body narrower than the two margins.
    bar->setGeometry(8, box.height() - 6 - barHeight, std::max(0, box.width() - 16), barHeight);
    // A badge that came or went changes the row without changing the bar's
    // size: lay it out now rather than after the next frame.
    bar->row()->activate();
    // An avatar made just now lies on top of its older siblings, so the bar is brought back above
    // it.
    bar->raise();
    bar->show();
}

void CallTile::openProfile()
{
    if (!_options.user)
        return;
    // The anchor is set only where profiles open as popovers; elsewhere the opening goes out
    // without one.
    ProfileOpening opening;
    if (desktopPopovers(this))
        opening.anchor = anchorRectOf(_nameBar);
    runInBackground(showProfile(this, &_context, *_options.user, opening), u"call tile profile"_s);
}

} // namespace plimor

#include "moc_call_media.cpp"
