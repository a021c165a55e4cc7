#pragma once

#include "core/json/json.h"
#include "core/models/user.h"
#include "services/voice/voice_records.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/voice/call_media.h"
#include "ui/voice/connection_details.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVariantAnimation;

namespace plimor {

class Avatar;
class PAdaptiveIcon;
class PButton;
class PersonRegion;
class PlimorContext;
class PTip;
class SignalPulse;
class SpeakingRing;
class VoicePreviewView;

// One participant in the room's gallery: the camera when there is one,
// else the avatar with its speaking ring; the name (which opens the
// profile), the connection and a muted mark along the bottom. Below 130
// high it turns compact: a tighter ring, a smaller name and no connection.
class ParticipantTile : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactBelow = 130;

    ParticipantTile(PlimorContext &context, VoicePerson participant, User user, int hue, QWidget *parent = nullptr);

    static bool compactAt(int height) { return height < compactBelow; }
    // 0.4 of the height, kept between 28 and 96.
    static qreal avatarSizeFor(int height);

    const VoicePerson &participant() const { return _participant; }
    const User &user() const { return _user; }
    bool compact() const { return compactAt(height()); }
    bool showsVideo() const;
    // The ring and pulse follow; nothing is built anew.
    void setSpeaking(bool speaking);

    PersonRegion *region() const { return _region; }
    // Null while the camera shows.
    SpeakingRing *ring() const { return _ring; }
    Avatar *avatar() const { return _avatar; }
    SignalPulse *pulse() const { return _pulse; }
    // Null without a camera.
    ParticipantMedia *media() const { return _media; }
    QWidget *nameLabel() const { return _name; }
    qreal nameSize() const;
    // Null while compact.
    CallConnectionBadge *badge() const { return _badge; }
    // Null unless muted.
    PAdaptiveIcon *mutedIcon() const { return _muted; }

private:
    void arrange();
    void openProfile();

    PlimorContext &_context;
    VoicePerson _participant;
    User _user;
    int _hue;
    QWidget *_body;
    PersonRegion *_region;
    SpeakingRing *_ring = nullptr;
    Avatar *_avatar = nullptr;
    SignalPulse *_pulse = nullptr;
    ParticipantMedia *_media = nullptr;
    QWidget *_name = nullptr;
    CallConnectionBadge *_badge = nullptr;
    PAdaptiveIcon *_muted = nullptr;
    // What the pieces were built for, so a resize rebuilds only on change.
    std::optional<bool> _builtCompact;
    qreal _builtAvatarSize = 0;
};

// A round-cornered button of the room's control bar. Without an action it
// is disabled and dims its icon; danger and active change its fill.
// Assistive technology reads the label as its name, the state as its value,
// and whether it is on.
class CallControl : public PControl {
    Q_OBJECT

public:
    struct Options {
        PGlyph icon;
        QString labelKey;
        std::optional<QString> stateKey;
        Action action;
        bool active = false;
        bool danger = false;
    };

    static constexpr qreal radius = 9;

    CallControl(PlimorContext &context, Options options, QWidget *parent = nullptr);

    // The page hands new options on each build; the fill fades to its new
    // colour.
    void setOptions(Options options);
    const Options &options() const { return _options; }

    QString tooltipText() const;
    QString stateText() const;
    // The fill the control settles on, and the icon colour.
    QColor fillColour() const;
    QColor iconColour() const;
    // The fill as painted now.
    QColor shownFill() const { return _shownFill; }
    qreal iconSize() const;
    PTip *tip() const { return _tip; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    void fadeTo(QColor fill);

    Options _options;
    QColor _shownFill;
    QVariantAnimation *_fade;
    PTip *_tip;
};

// The room while nobody is in it: the sleeping mascot, a title, a hint and
// the join button (disabled without an action).
class EmptyVoiceRoom : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;
    static constexpr int contentWidth = 480;

    explicit EmptyVoiceRoom(PlimorContext &context, Action onJoin = {}, QWidget *parent = nullptr);

    PButton *joinButton() const { return _join; }
    QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_content;
    PButton *_join;
    QScrollArea *_scroll;
};

// The room while a join runs: a line with the leave button, and who is
// already there when anyone is.
class ConnectingVoiceRoom : public QWidget {
    Q_OBJECT

public:
    ConnectingVoiceRoom(PlimorContext &context, JsonList states, QWidget *parent = nullptr);

    PButton *leaveButton() const { return _leave; }
    // Null when the room's list is empty.
    VoicePreviewView *preview() const { return _preview; }

private:
    PButton *_leave;
    VoicePreviewView *_preview = nullptr;
};

} // namespace plimor
