#pragma once

#include "services/voice/voice_records.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class MobileVoiceBar;
class PlimorContext;
class PlimorState;
class SpeakingRing;

// ---- what the dock reads of the room ------------------------------------

// A participant sends video: a camera or a screen, as a relay track or as a
// peer-to-peer stream.
bool callPersonHasVideo(const VoicePerson &person);
bool callPersonHasScreen(const VoicePerson &person);
bool callPersonHasCamera(const VoicePerson &person);

// The participant the room's preview shows, in list order: the first with a
// screen, else the first other person with a camera (the user's own camera
// is the last resort), else none.
std::optional<VoicePerson> pickCallPreviewPerson(const QList<VoicePerson> &people, const QString &selfId);

// The page that shows the joined room is in view: the voice page of that
// room (or of no other voice channel), with the phone panels at the centre.
bool voiceRoomOnScreen(PlimorState &state, qreal panelPosition);
// The conversation of the running private call is in view, with the phone
// panels at the centre.
bool callConversationOnScreen(PlimorState &state, qreal panelPosition);

// ---- the pieces ------------------------------------------------------------

// One person of a call as a small tile: the avatar in a ring that turns to
// the success colour while the person speaks, and the name below.
class CallPreviewSpeaker : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileWidth = 54;
    static constexpr qreal avatarSize = 36;

    CallPreviewSpeaker(PlimorContext &context, VoicePerson person, QWidget *parent = nullptr);

    const VoicePerson &person() const { return _person; }
    // Fades the ring; the tile stays.
    void setSpeaking(bool speaking);
    SpeakingRing *ring() const { return _ring; }

private:
    VoicePerson _person;
    SpeakingRing *_ring;
};

// The voice room at a glance: a shared screen, else a camera, else the
// first four people's tiles.
class CallPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxSpeakers = 4;

    explicit CallPreview(PlimorContext &context, QWidget *parent = nullptr);

    // The video shown, or null while the tiles show.
    QWidget *video() const { return _video; }
    QList<CallPreviewSpeaker *> speakers() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
    QPointer<QWidget> _video;
};

// The private call at a glance. Filling (the compact call window) it shows
// the call's people when nobody sends video; in the phone pill it then
// takes no room at all.
class DirectCallPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int pillHeight = 120;
    static constexpr qreal radius = 16;

    DirectCallPreview(PlimorContext &context, bool fill, QWidget *parent = nullptr);

    bool fill() const { return _fill; }
    // Something is shown: video, the room's preview or (filling) the tiles.
    bool hasContent() const { return _body != nullptr; }
    QWidget *content() const { return _body; }
    QList<CallPreviewSpeaker *> speakers() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    bool _fill;
    QWidget *_body = nullptr;
};

// The row of call buttons: mute, camera, pop out (or back from the compact
// window) and leave; they act on the private call while one runs, else on
// the voice room.
class CallDockControls : public QWidget {
    Q_OBJECT

public:
    CallDockControls(PlimorContext &context, bool compactWindow, QWidget *parent = nullptr);

    bool compactWindow() const { return _compactWindow; }

private:
    void rebuild();

    PlimorContext &_context;
    bool _compactWindow;
    QWidget *_body = nullptr;
};

// Asks the window manager to move the window under the pointer; nothing is
// awaited and nothing happens where the platform cannot.
void startCallWindowDrag(QWidget *inside);

// Lays the ongoing room or call over `child` while the page that shows it
// is out of view: the floating dock (desktop) or the voice bar and the call
// pill (phone). A private call's bar stands above `child` on the desktop,
// and on the phone over the call's conversation. The phone form is the one
// given a panel position.
class CallDock : public QWidget {
    Q_OBJECT

public:
    using PanelPosition = std::function<qreal()>;

    static constexpr int margin = 12;
    static constexpr int maxDockWidth = 320;
    static constexpr int minDockWidth = 240;
    // What the dock's height counts as when its place is worked out.
    static constexpr int placedHeight = 230;
    static constexpr int previewHeight = 136;

    CallDock(PlimorContext &context, QWidget *child, PanelPosition panelPosition = {},
             std::function<void()> onReturn = {}, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    bool phone() const { return bool(_panelPosition); }
    QPointF offset() const { return _offset; }

    // clamp(width − 24, 0, 320); no dock below 240.
    static int dockWidth(int areaWidth);
    // The dock's distances from the right and the bottom edge for a drag
    // offset; the offset itself is never clamped.
    static QPoint dockInset(QSize area, int width, QPointF offset);

    // A frame of the phone panels' movement.
    void panelMoved();
    // A drag of the dock's header.
    void dragBy(QPointF delta);

    // What shows now; null when absent.
    QWidget *voiceDock() const { return _dock; }
    QWidget *callPill() const { return _pill; }
    QWidget *callBar() const { return _callBar; }
    MobileVoiceBar *voiceBar() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void place();
    qreal panelPosition() const;
    bool showsVoiceDock() const;
    bool showsVoiceBar() const;
    bool showsCallPill() const;
    bool showsCallBar() const;

    PlimorContext &_context;
    QWidget *_child;
    PanelPosition _panelPosition;
    std::function<void()> _onReturn;
    QPointF _offset;
    QPointer<MobileVoiceBar> _bar;
    QPointer<QWidget> _pill;
    QPointer<QWidget> _callBar;
    QPointer<QWidget> _dock;
};

} // namespace plimor
