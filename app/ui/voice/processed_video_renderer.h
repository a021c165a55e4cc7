#pragma once

#include "services/video_surfaces.h"
#include "services/voice/voice_records.h"
#include "ui/voice/call_video_frame.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;
class RtcMediaView;
class TickerWatch;

namespace detail {

class ActiveProcessedVideoRenderer;

} // namespace detail

// One video track of a relay room, this side's or a far end's; a dark box
// while the tickers of its place are off (the window hidden, a page over
// it), with nothing attached to the track.
class ProcessedVideoRenderer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool flipped READ flipped WRITE setFlipped)

public:
    using Fit = VideoFit;
    // Automatic: this side's camera is mirrored, a screen never.
    enum class MirrorMode { automatic, on, off };

    static constexpr unsigned idleColour = 0xFF10152B;

    ProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, Fit fit, MirrorMode mirrorMode,
                           QWidget *parent = nullptr);
    ~ProcessedVideoRenderer() override;

    // The host's rebuild.
    void setTrack(MediaTrackRef track);
    void setFit(Fit fit);
    void setFlipped(bool flipped);
    bool flipped() const { return _flipped; }

    const MediaTrackRef &track() const { return _track; }
    Fit fit() const { return _fit; }
    MirrorMode mirrorMode() const { return _mirrorMode; }
    // What the mode makes of the track.
    bool mirrored() const;
    // Null while the tickers are off.
    detail::ActiveProcessedVideoRenderer *active() const { return _active; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();

    PlimorContext &_context;
    MediaTrackRef _track;
    Fit _fit;
    MirrorMode _mirrorMode;
    bool _flipped = false;
    TickerWatch *_tickers;
    QPointer<detail::ActiveProcessedVideoRenderer> _active;
};

namespace detail {

// The track drawn while the tickers run. It listens to exactly one track at
// a time: each of the track's events redraws it.
class ActiveProcessedVideoRenderer : public QWidget {
    Q_OBJECT

public:
    ActiveProcessedVideoRenderer(PlimorContext &context, MediaTrackRef track, VideoFit fit, bool mirror,
                                 QWidget *parent = nullptr);
    ~ActiveProcessedVideoRenderer() override;

    void setTrack(MediaTrackRef track);
    void setFit(VideoFit fit);
    void setMirror(bool mirror);
    void setFlipped(bool flipped);

    const MediaTrackRef &track() const { return _track; }
    RtcMediaView *view() const { return _view; }
    // The track listened to.
    const MediaTrackRef &listened() const { return _listened; }
    // Redraws asked for by the track's events.
    int refreshes() const { return _refreshes; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void listen();
    void refresh();
    void sync();

    MediaTrackRef _track;
    MediaTrackRef _listened;
    RtcMediaView *_view;
    QMetaObject::Connection _listener;
    int _refreshes = 0;
};

} // namespace detail

// The stream and owner of a relay track, as the program's renderers name
// them.
MediaStreamRef streamOfTrack(const MediaTrackRef &track);

} // namespace plimor
