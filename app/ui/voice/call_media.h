#pragma once

#include "core/async/async.h"
#include "core/models/user.h"
#include "services/video_surfaces.h"
#include "services/voice/voice_records.h"
#include "ui/voice/call_video_frame.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class CallConnectionBadge;
class PlimorContext;
class TickerWatch;

namespace detail {

struct RtcMediaSurfaceState;

// The one piece that owns a native renderer: made with the surface, bound
// to the stream and track, bound again when they change, released when the
// surface goes. Its runs live in a state of their own that the release
// keeps, so a surface deleted while its renderer is being made or bound
// lets it go only once that has finished.
class RtcMediaSurface : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool flipped READ flipped WRITE setFlipped)

public:
    RtcMediaSurface(PlimorContext &context, VideoFit fit, MediaStreamRef stream, std::optional<QString> trackId,
                    bool mirror, QWidget *parent = nullptr);
    ~RtcMediaSurface() override;

    void setFit(VideoFit fit);
    void setMirror(bool mirror);
    // Binds the renderer again only when the stream or the track differ.
    void setSource(MediaStreamRef stream, std::optional<QString> trackId);
    // The frame's own mirroring, on top of `mirror`.
    void setFlipped(bool flipped);
    bool flipped() const { return _flipped; }

    VideoFit fit() const { return _fit; }
    bool mirror() const { return _mirror; }
    const MediaStreamRef &stream() const;
    const std::optional<QString> &trackId() const;

    // What the renderer was last bound to; none before the first binding.
    const std::optional<std::pair<MediaStreamRef, std::optional<QString>>> &bound() const;
    // The renderer was bound to the stream and track at least once; the
    // picture is drawn only after that.
    bool attached() const;
    bool initialized() const;
    std::optional<VideoSurfaces::RendererId> renderer() const;
    // The picture painted last; null before the first.
    const QImage &frame() const { return _frame; }

Q_SIGNALS:
    // The renderer's own reports (a new picture size, the first picture),
    // which stand for the track's events.
    void rendererEvent(const QVariantMap &event);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QCoro::Task<> init(std::shared_ptr<RtcMediaSurfaceState> state);
    static Completion<void> attach(std::shared_ptr<RtcMediaSurfaceState> state);
    static QCoro::Task<> syncAttachment(std::shared_ptr<RtcMediaSurfaceState> state);
    static QCoro::Task<> close(std::shared_ptr<RtcMediaSurfaceState> state);
    void attachedNow();

    PlimorContext &_context;
    std::shared_ptr<RtcMediaSurfaceState> _state;
    VideoFit _fit;
    bool _mirror;
    bool _flipped = false;
    QImage _frame;
};

} // namespace detail

// The video of one stream while the view's tickers run; an empty box of no
// size otherwise, which lets the renderer go. Tickers coming back make a new
// surface with a new renderer.
class RtcMediaView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool flipped READ flipped WRITE setFlipped)

public:
    RtcMediaView(PlimorContext &context, VideoFit fit, MediaStreamRef stream, std::optional<QString> trackId,
                 bool mirror, QWidget *parent = nullptr);
    ~RtcMediaView() override;

    void setFit(VideoFit fit);
    void setSource(MediaStreamRef stream, std::optional<QString> trackId);
    void setMirror(bool mirror);
    void setFlipped(bool flipped);
    bool flipped() const { return _flipped; }

    VideoFit fit() const { return _fit; }
    const MediaStreamRef &stream() const { return _stream; }
    const std::optional<QString> &trackId() const { return _trackId; }
    bool mirror() const { return _mirror; }
    // Null while the tickers are off.
    detail::RtcMediaSurface *surface() const { return _surface; }

Q_SIGNALS:
    void rendererEvent(const QVariantMap &event);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();

    PlimorContext &_context;
    VideoFit _fit;
    MediaStreamRef _stream;
    std::optional<QString> _trackId;
    bool _mirror;
    bool _flipped = false;
    TickerWatch *_tickers;
    QPointer<detail::RtcMediaSurface> _surface;
};

// The framed video of one stream of a private call: a screen starts whole,
// a camera fills; the user's own may be mirrored. Keyed by the stream and
// the screen flag, so a host keeps it, its choices and its renderer across
// its rebuilds.
class RtcCallMedia : public QWidget {
    Q_OBJECT

public:
    RtcCallMedia(PlimorContext &context, QString stream, std::optional<QString> trackId, bool screen, bool local,
                 QWidget *parent = nullptr);

    // "rtc-" + stream id + "-" + "true" or "false".
    static QString keyFor(const QString &stream, bool screen);
    QString key() const { return keyFor(_stream, _screen); }

    // The host's next build under the same key.
    void setTrackId(std::optional<QString> trackId);

    const QString &stream() const { return _stream; }
    const std::optional<QString> &trackId() const { return _trackId; }
    bool screen() const { return _screen; }
    bool local() const { return _local; }
    CallVideoFrame *frame() const { return _frame; }
    RtcMediaView *view() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    PlimorContext &_context;
    QString _stream;
    std::optional<QString> _trackId;
    bool _screen;
    bool _local;
    CallVideoFrame *_frame;
};

// The framed camera, or screen, of one voice participant: a peer's stream
// or a relay room's track. A screen is shown only when asked for and there
// is one. Keyed by the person and the screen shown.
class ParticipantMedia : public QWidget {
    Q_OBJECT

public:
    ParticipantMedia(PlimorContext &context, VoicePerson participant, bool screen, bool local,
                     QWidget *parent = nullptr);

    // "media-" + person id + "-" + "true" or "false" (the screen shown).
    QString key() const;

    // The host's next build: the source is bound again only when it
    // changed.
    void setParticipant(VoicePerson participant);

    const VoicePerson &participant() const { return _participant; }
    // The screen was asked for.
    bool screen() const { return _screen; }
    // The screen is what shows.
    bool showsScreen() const;
    bool local() const { return _local; }
    bool self() const { return _local; }
    CallVideoFrame *frame() const { return _frame; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *build(VideoFit fit, QWidget *previous) const;

    PlimorContext &_context;
    VoicePerson _participant;
    bool _screen;
    bool _local;
    CallVideoFrame *_frame;
};

// One participant of the call page: the video, or the avatar centred a
// little above the middle, and the name bar along the bottom with the
// connection badge from 130 high. The speaking flag is the host's to draw.
class CallTile : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString id;
        QString name;
        QString avatarUrl;
        QString quality;
        bool speaking = false;
        // Taken over by the tile.
        QWidget *media = nullptr;
        std::optional<User> user;
    };

    static constexpr int badgeFrom = 130;

    CallTile(PlimorContext &context, Options options, QWidget *parent = nullptr);

    // 0.4 of the height, kept between 28 and 96.
    static qreal avatarSizeFor(int height);

    const Options &options() const { return _options; }
    const QString &id() const { return _options.id; }
    // A frame or an effect among the user's decorations.
    bool cosmetics() const;
    QWidget *media() const { return _options.media; }
    // Null while the media shows.
    QWidget *avatar() const { return _avatar; }
    qreal shownAvatarSize() const { return _avatarSize; }
    QWidget *nameBar() const { return _nameBar; }
    // Null without a user or below 130 high.
    CallConnectionBadge *badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void arrange();
    void openProfile();

    PlimorContext &_context;
    Options _options;
    QWidget *_avatar = nullptr;
    qreal _avatarSize = 0;
    QWidget *_nameBar = nullptr;
    CallConnectionBadge *_badge = nullptr;
};

} // namespace plimor
