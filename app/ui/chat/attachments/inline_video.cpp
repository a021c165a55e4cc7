/*
 * Plays a message's video inside a rounded 16:9 box, starting from a cover with a play button.
 * `play` starts the coroutine `load`, which fetches the bytes, writes them to a temporary file,
 * opens a player on it and waits until the media is ready; `takeOver` then gives the source to the
 * view and starts playback. The phase is derived from `_source`, `_failed` and `_loading`, and
 * `rebuild` makes a fresh body from them after each change. A source's destructor does not delete
 * its files, so an opened source has to go through `closeVideoSource`.
 */
#include "ui/chat/attachments/inline_video.h"

#include "core/async/async.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QAudioOutput>
#include <QBitmap>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>
#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t videoPlayGlyph = 59713;
constexpr char32_t videoPauseGlyph = 59778;
constexpr qreal videoPlayGlyphSize = 17;
constexpr qreal videoCornerRadius = 8;
constexpr int videoControlsHeight = 36;

// The last frame of the player, drawn whole at its own aspect ratio.
class VideoSurface : public QWidget {
public:
    // The sink belongs to the player and the surface to the view; with `this` as the connection's
    // context, frames stop arriving once the surface is gone.
    VideoSurface(QVideoSink *sink, QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(u"inline-video-surface"_s);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // The converted image is kept, so the widget can repaint at any time without a new
            // frame, for example while paused.
            _frame = frame.toImage();
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Covers the time before the first frame and a frame that cannot be converted; the box's
        // background shows instead.
        if (_frame.isNull() || _frame.width() <= 0 || _frame.height() <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 640 by 480 frame in a 470 by 228 surface is scaled by 0.475 to 304 by 228 and starts
        // 83 pixels from the left.
        const QSizeF drawn = QSizeF(_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        painter.drawImage(target, _frame);
    }

private:
    QImage _frame;
};

// The relay a wait listens to: the player may go while the wait is on.
class VideoInitRelay : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // An empty `error` means the video is ready; any other text is the reason it failed.
    void settled(QString error);
};

// Holds one view in its middle at the width it asks for, as far as there is
// room, and the height that width needs: a wrapping text is never cut.
class VideoCentre : public QWidget {
public:
    explicit VideoCentre(QWidget *child) : _child(child) { child->setParent(this); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Leaves 12 pixels free on each side. In a 470 by 264 box a child asking for 600 gets 446
        // at x = 12, and its height is then asked for that width and capped at 240. The lower
        // bound of 0 keeps a tiny box from giving a negative size.
        const int room = std::max(0, width() - 24);
        const int childWidth = std::min(_child->sizeHint().width(), room);
        const int childHeight =
            std::min(_child->hasHeightForWidth() ? _child->heightForWidth(childWidth) : _child->sizeHint().height(),
                     std::max(0, height() - 24));
        _child->setGeometry((width() - childWidth) / 2, (height() - childHeight) / 2, childWidth, childHeight);
    }

private:
    QWidget *_child;
};

QWidget *videoCentred(QWidget *child)
{
    return new VideoCentre(child);
}

} // namespace

// These are defaulted here, where QMediaPlayer is a complete type, as destroying the owned player
// requires.
ChatVideoSource::ChatVideoSource() = default;
ChatVideoSource::ChatVideoSource(ChatVideoSource &&other) noexcept = default;
ChatVideoSource &ChatVideoSource::operator=(ChatVideoSource &&other) noexcept = default;
ChatVideoSource::~ChatVideoSource() = default;

// Gives the temporary copy its file ending; an unlisted or empty type falls back to "mp4".
QString chatVideoExtension(const QString &mimeType)
{
    if (mimeType == u"video/webm")
        return u"webm"_s;
    if (mimeType == u"video/quicktime")
        return u"mov"_s;
    return u"mp4"_s;
}

// Turns the bytes into a file with a player set on it, or throws. Loading has only begun on
// return, so the caller still has to await `initialiseVideo`, and it must close the source in the
// end.
ChatVideoSource openVideoSource(const QByteArray &bytes, const QString &mimeType)
{
    // A temporary folder that does not exist reads as "", which would put
    // the copy in the working folder.
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty() || !QFileInfo(temporary).isDir())
        throw std::runtime_error("No temporary folder for the video");
    QTemporaryDir folder(QDir(temporary).filePath(u"plimor-chat-media-XXXXXX"_s));
    // Removed by `release`, never by the object: the player reads the file
    // long after this function returns.
    folder.setAutoRemove(false);
    if (!folder.isValid())
        throw std::runtime_error("Cannot make a folder for the video");
    const QString folderPath = folder.path();
    const QString filePath = folderPath + u"/video."_s + chatVideoExtension(mimeType);
    // Captures both paths by value, so it works long after this function has returned.
    std::function<void()> release = [folderPath, filePath] {
        QFile::remove(filePath);
        QDir(folderPath).removeRecursively();
    };
    QFile file(filePath);
    // A short write counts as failure, and the flush forces buffered bytes out so that a full disk
    // shows up here and not as a broken video later.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        // Closed before the removal, because some platforms refuse to delete an open file.
        file.close();
        release();
        throw std::runtime_error("Cannot write the video");
    }
    file.close();
    ChatVideoSource source;
    source.release = std::move(release);
    source.file = filePath;
    source.player = std::make_unique<QMediaPlayer>();
    // The sink and the audio output are children of the player and go with it; nothing else has to
    // free them.
    source.player->setVideoSink(new QVideoSink(source.player.get()));
    source.player->setAudioOutput(new QAudioOutput(source.player.get()));
    source.player->setSource(QUrl::fromLocalFile(filePath));
    return source;
}

// Takes the player down before the files, so that nothing reads them when they are removed.
// Clearing `release` afterwards makes a second call on the same source harmless.
void closeVideoSource(ChatVideoSource &source)
{
    std::exception_ptr failure;
    try {
        if (source.player) {
            source.player->stop();
            // An empty source makes the player let go of the file.
            source.player->setSource(QUrl());
        }
        source.player.reset();
    } catch (...) {
        // The exception is held back so that the files are removed even when stopping the player
        // fails, and is passed on only afterwards.
        failure = std::current_exception();
    }
    if (source.release) {
        source.release();
        source.release = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Completes when the player can start and throws on an error, on invalid media, after `timeout`,
// or when the player is destroyed. The player is not touched after the wait, since it may be gone
// by then.
QCoro::Task<> initialiseVideo(QMediaPlayer *player, Milliseconds timeout)
{
    const auto ready = [](QMediaPlayer::MediaStatus status) {
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
    };
    // The source was set before this call, so the outcome may already be known; waiting for a
    // signal that has already fired would end only in the timeout.
    if (player->error() != QMediaPlayer::NoError)
        throw std::runtime_error(player->errorString().toStdString());
    if (ready(player->mediaStatus()))
        co_return;
    auto relay = std::make_unique<VideoInitRelay>();
    VideoInitRelay *waiter = relay.get();
    // The relay is the context of these connections, so they end with it when the coroutine
    // finishes.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, waiter, [waiter, ready](auto status) {
        if (ready(status))
            Q_EMIT waiter->settled(QString());
        else if (status == QMediaPlayer::InvalidMedia)
            Q_EMIT waiter->settled(u"Invalid media"_s);
    });
    QObject::connect(player, &QMediaPlayer::errorOccurred, waiter, [waiter](QMediaPlayer::Error, const QString &text) {
        // An empty text would read as success on the relay, so an error without words gets some.
        Q_EMIT waiter->settled(text.isEmpty() ? u"Player error"_s : text);
    });
    QObject::connect(player, &QObject::destroyed, waiter, [waiter] { Q_EMIT waiter->settled(u"Player gone"_s); });
    TimerHandle timer =
        Clock::instance().schedule(timeout, [waiter] { Q_EMIT waiter->settled(u"The video did not load in time"_s); });
    const QString error = co_await qCoro(waiter, &VideoInitRelay::settled);
    // The timer's callback holds a bare pointer to the relay, so it has to be cancelled before the
    // relay is freed.
    timer.cancel();
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

ChatInlineVideo::ChatInlineVideo(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    setObjectName(u"inline-video"_s);
    // The height follows the width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Away from the foreground a video stops; coming back does not start it.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && _source && _source->player)
            _source->player->pause();
    });
    rebuild();
}

ChatInlineVideo::~ChatInlineVideo()
{
    release();
}

void ChatInlineVideo::release()
{
    if (!_source)
        return;
    // The source leaves the member before it is closed. Stopping the player can emit a state
    // change that calls `syncControls`, which then finds no source and returns instead of using a
    // player on its way out.
    ChatVideoSource source = std::move(*_source);
    _source.reset();
    try {
        closeVideoSource(source);
    } catch (const std::exception &) {
        // The files are gone; a player that failed to stop has nothing left
        // to show.
    }
}

// A source wins over the flags, so a player that fails during playback still counts as `player`
// and shows its failure text inside that phase.
ChatInlineVideo::Phase ChatInlineVideo::phase() const
{
    if (_source)
        return Phase::player;
    if (_failed)
        return Phase::failed;
    return _loading ? Phase::loading : Phase::idle;
}

QString ChatInlineVideo::playLabel() const
{
    return _options.playLabel.value_or(_context.t(u"livePlayClip"_s));
}

QString ChatInlineVideo::pauseLabel() const
{
    return _options.pauseLabel.value_or(_context.t(u"chatPauseVideo"_s));
}

QString ChatInlineVideo::failureText() const
{
    return _options.failureText.value_or(_context.t(u"chatPreviewUnavailable"_s));
}

void ChatInlineVideo::play()
{
    // A load is already under way; a second one would open another file and player for the same
    // view.
    if (_loading)
        return;
    // A refusing gate leaves the view as it was, with no flag changed and nothing rebuilt.
    if (_options.playGate && !_options.playGate())
        return;
    _loading = true;
    // `buildCover` tests the failure first, so an old failure left set would hide the spinner of
    // this new try.
    _failed = false;
    rebuild();
    runInBackground(load(QPointer<ChatInlineVideo>(this), _options), u"inline video"_s);
}

// Owns the source until the view takes it. The options are a copy in the coroutine's frame, so the
// loader stays callable even when the view is destroyed during a wait.
QCoro::Task<> ChatInlineVideo::load(QPointer<ChatInlineVideo> view, Options options)
{
    std::optional<ChatVideoSource> source;
    try {
        const QByteArray bytes = co_await options.loader();
        if (!view)
            co_return;
        source = openVideoSource(bytes, options.mimeType);
        if (!view) {
            closeVideoSource(*source);
            co_return;
        }
        co_await initialiseVideo(source->player.get(), initialiseTimeout);
        // The view may have gone while the player was loading; nobody else knows of this source,
        // so it is closed here.
        if (!view) {
            closeVideoSource(*source);
            co_return;
        }
        // Moved out and reset before the handover, so that the handler below cannot close a source
        // that already belongs to the view.
        ChatVideoSource opened = std::move(*source);
        source.reset();
        view->_loading = false;
        view->takeOver(std::move(opened));
    } catch (const std::exception &) {
        // The source is set only if opening succeeded; an error from closing it is dropped, since
        // the view shows a failure either way.
        if (source) {
            try {
                closeVideoSource(*source);
            } catch (const std::exception &) {}
        }
        if (view) {
            view->_failed = true;
            view->_loading = false;
            view->rebuild();
        }
    }
}

// The signals are connected and the controls built before `play`, so the change to the playing
// state reaches `syncControls` and turns the toggle into a pause button. A later player error
// rebuilds the body as a failure text.
void ChatInlineVideo::takeOver(ChatVideoSource source)
{
    _source = std::move(source);
    QMediaPlayer *player = _source->player.get();
    connect(player, &QMediaPlayer::playbackStateChanged, this, &ChatInlineVideo::syncControls);
    connect(player, &QMediaPlayer::durationChanged, this, &ChatInlineVideo::syncControls);
    connect(player, &QMediaPlayer::positionChanged, this, &ChatInlineVideo::syncControls);
    connect(player, &QMediaPlayer::errorOccurred, this, &ChatInlineVideo::rebuild);
    rebuild();
    player->play();
}

void ChatInlineVideo::rebuild()
{
    if (_body) {
        _body->hide();
        // Deletion is deferred because the call can come from the play button inside this very
        // body: its press runs `play`, which rebuilds. Hiding it keeps the old body from showing
        // until then.
        _body->deleteLater();
    }
    // These point into the old body. While they are null `syncControls` does nothing, and they
    // stay null when the new body is a cover or a failure text.
    _slider = nullptr;
    _toggle = nullptr;
    _toggleRow = nullptr;
    _body = _source ? buildPlayer() : buildCover();
    // Placed by hand: a layout here would answer for the box's height in
    // place of its 16:9 rule.
    _body->setParent(this);
    _body->setGeometry(rect());
    // A child given to a parent that is already visible stays hidden until it is shown explicitly.
    _body->show();
    Q_EMIT phaseChanged();
}

QWidget *ChatInlineVideo::buildCover()
{
    auto *cover = new QWidget;
    cover->setObjectName(u"inline-video-cover"_s);
    auto *stack = new QGridLayout(cover);
    stack->setContentsMargins(0, 0, 0, 0);
    if (_options.poster) {
        if (QWidget *poster = _options.poster(_context)) {
            poster->setObjectName(u"inline-video-poster"_s);
            // Poster and front share one grid cell, and the front is added later, so it lies on
            // top. Without a poster the box's own background shows through.
            stack->addWidget(poster, 0, 0);
        }
    }
    QWidget *front = nullptr;
    if (_failed) {
        QLabel *text =
            plainLabel(_context, failureText(), _context.theme().text.bodyMedium, _context.colors().onSurface);
        text->setAlignment(Qt::AlignCenter);
        auto *panel = new Panel(_context, text, 18);
        panel->setObjectName(u"inline-video-failure"_s);
        front = panel;
    } else if (_loading) {
        front = new Spinner(_context);
        front->setObjectName(u"inline-video-spinner"_s);
    } else {
        auto *button = new VideoPlayButton(_context, playLabel(), [this] { play(); });
        button->setObjectName(u"inline-video-play"_s);
        front = button;
    }
    stack->addWidget(videoCentred(front), 0, 0);
    return cover;
}

QWidget *ChatInlineVideo::buildPlayer()
{
    QMediaPlayer *player = _source->player.get();
    // Reached by way of the `errorOccurred` connection; the source is kept, only the surface and
    // controls give way to the text.
    if (player->error() != QMediaPlayer::NoError) {
        QLabel *text =
            plainLabel(_context, failureText(), _context.theme().text.bodyMedium, _context.colors().onSurface);
        text->setAlignment(Qt::AlignCenter);
        text->setObjectName(u"inline-video-player-failure"_s);
        return videoCentred(text);
    }
    auto *view = new QWidget;
    view->setObjectName(u"inline-video-player"_s);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The surface takes all the height the 36-pixel control row leaves: 228 of 264 pixels at a
    // width of 470.
    column->addWidget(new VideoSurface(player->videoSink()), 1);
    auto *controls = new QWidget;
    controls->setFixedHeight(videoControlsHeight);
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(4, 0, 10, 0);
    _toggleRow = row;
    // Starts as a play button; `syncControls` below swaps it if the player is already playing.
    _toggle = makeToggle(false);
    row->addWidget(_toggle);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(u"inline-video-slider"_s);
    _slider->setMinimum(0);
    // Every move of the handle, dragged or paged, seeks there.
    connect(_slider, &QAbstractSlider::actionTriggered, this, [this](int) {
        if (_source && _slider)
            _source->player->setPosition(_slider->sliderPosition());
    });
    row->addWidget(_slider, 1);
    column->addWidget(controls);
    syncControls();
    return view;
}

// Brings toggle and slider in line with the player; it runs on each change of state, duration or
// position, so it must stay cheap and tolerate missing controls.
void ChatInlineVideo::syncControls()
{
    if (!_source || !_slider || !_toggle)
        return;
    QMediaPlayer *player = _source->player.get();
    const bool playing = player->playbackState() == QMediaPlayer::PlayingState;
    const char32_t glyph = playing ? videoPauseGlyph : videoPlayGlyph;
    // Compares glyphs so that the button is replaced only when the state flips, not on each
    // position update.
    if (_toggle->icon().codePoint != glyph) {
        // The tip belongs to the button: a new state gets a new button.
        PIcon *replacement = makeToggle(playing);
        // `replaceWidget` hands back the old layout item, which is the caller's to delete. The old
        // button itself goes later, since its own click may be what led here through
        // `togglePlaying`.
        delete _toggleRow->replaceWidget(_toggle, replacement);
        _toggle->deleteLater();
        _toggle = replacement;
    }
    const qint64 duration = player->duration();
    // Durations are 64-bit milliseconds but the slider holds an int, so 3,000,000,000 is capped at
    // 2,147,483,647. An unknown duration gives a disabled slider with a maximum of 1.
    const int maximum = duration > 0 ? int(std::min<qint64>(duration, std::numeric_limits<int>::max())) : 1;
    _slider->setEnabled(duration > 0);
    _slider->setMaximum(maximum);
    // While the handle is held it follows the user and not the player. Otherwise the position is
    // kept in range: 13,000 against a maximum of 12,500 shows as 12,500.
    if (!_slider->isSliderDown())
        _slider->setValue(int(std::clamp<qint64>(player->position(), 0, maximum)));
}

// The glyphs chosen here have to match those `syncControls` compares with, or the button would be
// replaced on each update.
PIcon *ChatInlineVideo::makeToggle(bool playing)
{
    PIcon *toggle = playing
                        ? new PIcon(_context, PGlyph::fill(videoPauseGlyph), pauseLabel(), [this] { togglePlaying(); })
                        : new PIcon(_context, PGlyph::line(videoPlayGlyph), playLabel(), [this] { togglePlaying(); });
    toggle->setObjectName(u"inline-video-toggle"_s);
    return toggle;
}

void ChatInlineVideo::togglePlaying()
{
    if (!_source)
        return;
    QMediaPlayer *player = _source->player.get();
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        player->pause();
        return;
    }
    // A finished video is rewound first, so that the press plays it again from the start.
    if (player->mediaStatus() == QMediaPlayer::EndOfMedia)
        player->setPosition(0);
    player->play();
}

// Sixteen to nine, rounded: 470 gives 264.375 and so 264, and 160 gives 90. The control row lies
// inside this height, not below it.
int ChatInlineVideo::heightForWidth(int width) const
{
    return int(std::lround(width * 9.0 / 16.0));
}

QSize ChatInlineVideo::sizeHint() const
{
    return {470, heightForWidth(470)};
}

QSize ChatInlineVideo::minimumSizeHint() const
{
    return {160, heightForWidth(160)};
}

// This background shows wherever the body does not paint, such as beside a frame of another shape.
void ChatInlineVideo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), videoCornerRadius, videoCornerRadius);
    painter.fillPath(box, _context.surfaces().input);
}

void ChatInlineVideo::resizeEvent(QResizeEvent *event)
{
    // The body has no layout to resize it, so it is fitted by hand each time.
    QWidget::resizeEvent(event);
    if (_body)
        _body->setGeometry(rect());
    // A mask, not a graphics effect: the tile around already draws through
    // one, and nested effects stop painting.
    QBitmap shape(size());
    // Pixels of color0 are cut away and those of color1 kept. The mask clips the child widgets
    // too, which the rounded background in `paintEvent` cannot do.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(rect()), videoCornerRadius, videoCornerRadius);
    // Painting has to be finished before the bitmap is used as the mask.
    painter.end();
    setMask(shape);
}

VideoPlayButton::VideoPlayButton(PlimorContext &context, QString label, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label))
{
    plainToolTip(this, _label);
    setAccessibleName(_label);
    setCursor(Qt::PointingHandCursor);
}

// Adds up the left margin, glyph, gap, text and right margin: a text 60 pixels wide gives 16 + 17
// + 8 + 60 + 20 = 121. `paintEvent` places its parts by the same numbers, so the two must change
// together.
QSize VideoPlayButton::sizeHint() const
{
    const QFontMetrics metrics(context().font(context().theme().text.labelLarge));
    return {int(std::ceil(16 + videoPlayGlyphSize + 8 + metrics.horizontalAdvance(_label) + 20)),
            std::max(40, metrics.height() + 16)};
}

void VideoPlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = context().colors();
    // The half-pixel inset keeps the smoothed edge inside the widget; with the radius at half the
    // height, a 40-pixel button gets 19.5 and fully round ends.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = body.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.secondaryContainer);
    painter.drawRoundedRect(body, radius, radius);
    // The hover and press tint is a second layer over the same shape, so the container colour
    // stays visible beneath it.
    painter.setBrush(stateLayer(colors.onSecondaryContainer, underMouse(), isDown()));
    painter.drawRoundedRect(body, radius, radius);
    const QRectF glyphBox(16, 0, videoPlayGlyphSize, height());
    paintGlyph(painter, glyphBox, PGlyph::line(videoPlayGlyph), videoPlayGlyphSize, colors.onSecondaryContainer);
    painter.setFont(context().font(context().theme().text.labelLarge));
    painter.setPen(colors.onSecondaryContainer);
    // The text starts at 16 + 17 + 8 = 41 and stops 20 pixels before the right edge, which leaves
    // exactly the 60 pixels of the example in a button 121 wide.
    painter.drawText(QRectF(glyphBox.right() + 8, 0, width() - glyphBox.right() - 8 - 20, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, _label);
    paintFocusRing(painter, this, body, radius, context());
}

} // namespace plimor

#include "inline_video.moc"
#include "moc_inline_video.cpp"
