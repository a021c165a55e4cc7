/*
 * Shows the current voice connection in two forms, a desktop panel and a phone bar. Each gives its
 * context a selector made from barSelection() and a rebuild() callback, and rebuild() reads the
 * state afresh and makes a whole new body that replaceBarBody() swaps for the old one. Texts,
 * colours and button actions are therefore fixed when a body is built, and a change shows only
 * after the next rebuild. The button actions run as background coroutines, so they hold guarded
 * pointers or look the state up again instead of relying on the widget still being there.
 */
#include "ui/voice/voice_connection.h"

#include "core/async/async.h"
#include "core/models/channel.h"
#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/camera_device_dialog.h"
#include "ui/voice/camera_preview.h"
#include "ui/voice/screen_share_dialog.h"
#include "ui/voice/voice_status.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// What both bars redraw for; anything else they read waits for the next one.
using BarSelection = std::tuple<qint64, qint64, QString, QString, QString, bool, bool, bool, bool, bool, bool>;

// Slot eight carries the camera for the desktop and self-mute for the phone. On the phone the next
// two slots are constantly false, so screen sharing or a changed video rule never alters its
// tuple. With no state the result is all zeros, empty strings and false.
BarSelection barSelection(PlimorContext &context, bool desktop)
{
    PlimorState *state = context.app();
    if (!state)
        return {};
    const std::optional<Channel> &channel = state->voice().voiceChannel();
    VoiceRoom &voice = state->voice();
    // The voice service may be null, so it is tested before it is asked; a missing one counts as
    // not connected.
    const bool engineConnected = state->services().voice && state->services().voice->connected();
    // The desktop panel follows the camera, the screen and the video rule;
    // the phone bar only its mute button.
    return {state->texts().languageRevision(),
            state->guilds().guildsRevision(),
            channel ? channel->id() : QString(),
            channel ? channel->name() : QString(),
            channel ? channel->guildId() : QString(),
            engineConnected,
            voice.voiceConnecting(),
            desktop ? voice.cameraOn() : voice.selfMute(),
            desktop && voice.screenSharing(),
            desktop && voice.videoAllowed(),
            state->hidePrivateContent()};
}

// The pressable area that brings the user back to the room: icon, state
// and location, one accessible element.
class VoiceReturnArea : public PControl {
public:
    // Reads the state once, here. The area has no update method, so a new status or location needs
    // a new area, which the bars' rebuild() makes.
    VoiceReturnArea(PlimorContext &context, bool phone, Action action, QWidget *parent = nullptr)
        : PControl(context, std::move(action), parent),
          _phone(phone)
    {
        setObjectName(u"voice-return"_s);
        setCursor(Qt::PointingHandCursor);
        // A long channel name is cut, never widens the bar.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        PlimorState *state = context.app();
        // A null state falls on the connecting side: the text is then voiceConnecting, and the
        // colour is the one for not connected.
        const bool connected = state && voiceBarConnected(*state);
        const QColor colour = voiceBarColour(context, connected);
        const QString location = voiceBarLocation(context, phone ? u" · "_s : u" / "_s);
        const QString status = context.t(connected ? u"voiceConnected"_s : u"voiceConnecting"_s);
        layOutConnection(this, context, phone, voice_glyphs::voiceConnected, status, colour, location, u"voice-state"_s,
                         u"voice-location"_s);
        // The phone tip names only the action; the desktop tip adds the location, joined by a dot.
        const QString tip = phone ? context.t(u"returnToCall"_s) : context.t(u"returnToCall"_s) + u" · "_s + location;
        plainToolTip(this, tip);
        setAccessibleName(status + u", "_s + location);
        setAccessibleDescription(context.t(u"returnToCall"_s));
        setMinimumHeight(phone ? 0 : 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The hover plate belongs to the desktop alone; the phone area paints nothing of its own.
        if (!underMouse() || _phone)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(body, withOpacity(context().colors().onSurface, 0.06));
    }

private:
    bool _phone;
};

// Takes the body pointer by reference so that the owner's field follows the swap; it is null on
// the first build. The owner must already have a layout, and adding the new body to it also makes
// the owner its parent.
void replaceBarBody(QWidget *owner, QWidget *&body, QWidget *next)
{
    if (body)
        retireWidget(body);
    body = next;
    owner->layout()->addWidget(next);
}

} // namespace

// ---- DesktopVoiceConnection --------------------------------------------------

DesktopVoiceConnection::DesktopVoiceConnection(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"desktop-voice-connection"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    context.watch(
        this, [this] { return barSelection(_context, true); }, [this] { rebuild(); });
    // Must come after the column is installed, since rebuild() adds the body through layout().
    rebuild();
}

// Without a state or a voice channel the panel drops its body and folds away; otherwise everything
// inside is built anew from the values read here.
void DesktopVoiceConnection::rebuild()
{
    PlimorState *state = _context.app();
    if (!state || !state->voice().voiceChannel()) {
        if (_body)
            retireWidget(_body);
        // Cleared so that a later rebuild does not retire the same widget a second time.
        _body = nullptr;
        // Sets both the minimum and the maximum height to 0; the end of rebuild() has to lift both
        // again.
        setFixedHeight(0);
        hide();
        return;
    }
    PlimorContext *plimor = &_context;
    // The actions below may run after the panel is destroyed; the guarded pointer then reads null
    // and they do nothing.
    QPointer<DesktopVoiceConnection> self(this);
    VoiceRoom &voice = state->voice();
    const bool connected = voiceBarConnected(*state);
    const bool audience = voice.stageAudience();
    const bool videoAllowed = voice.videoAllowed();
    const bool cameraOn = voice.cameraOn();
    const bool sharing = voice.screenSharing();

    auto *body = new QWidget;
    auto *area = new VoiceReturnArea(_context, false, [self, plimor] {
        if (self)
            runInBackground(perform(self.data(), plimor, [plimor] { return returnToServerVoice(plimor); }),
                            u"return to voice"_s);
    });

    PIcon::Action camera;
    // A camera already on stays pressable when video is not allowed, so it can still be turned
    // off: with videoAllowed false and cameraOn true the test passes. Once the camera is off, the
    // next rebuild leaves the action empty.
    if (connected && !audience && (videoAllowed || cameraOn))
        camera = [self, plimor] {
            if (self)
                runInBackground(perform(self.data(), plimor,
                                        [self, plimor] { return toggleCameraWithPreview(self.data(), plimor); }),
                                u"camera"_s);
        };
    auto *cameraButton =
        new PIcon(_context, PGlyph::line(voice_glyphs::camera), u"camera"_s, std::move(camera), cameraOn);
    cameraButton->setObjectName(u"voice-camera"_s);
    PIcon::Action screen;
    // The same rule as for the camera, with a running share in place of a running camera.
    if (connected && !audience && (videoAllowed || sharing))
        // The dialog reports its own outcome.
        screen = [self, plimor] {
            if (self)
                runInBackground(screenShareDialog(self.data(), plimor), u"screen share dialog"_s);
        };
    auto *screenButton =
        new PIcon(_context, PGlyph::line(voice_glyphs::screen), u"shareScreen"_s, std::move(screen), sharing);
    screenButton->setObjectName(u"voice-screen"_s);
    auto *leave = new PIcon(
        _context, PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s,
        [self, plimor] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [plimor]() -> QCoro::Task<> {
                                        // The state is looked up when the action runs rather than
                                        // captured in rebuild(), as it may be gone by then.
                                        if (PlimorState *current = plimor->app())
                                            co_await current->voice().leaveVoice(true);
                                    }),
                            u"leave voice"_s);
        },
        false, _context.colors().error);
    leave->setObjectName(u"voice-leave"_s);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    // Four equal stretches around the three controls spread them evenly over any width.
    buttons->addStretch(1);
    buttons->addWidget(new CameraDeviceControl(_context, cameraButton));
    buttons->addStretch(1);
    buttons->addWidget(screenButton);
    buttons->addStretch(1);
    buttons->addWidget(leave);
    buttons->addStretch(1);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    column->addWidget(area);
    column->addLayout(buttons);

    // Undoes the zero height of the folded panel; without both lines it would stay invisible after
    // a channel is joined.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    replaceBarBody(this, _body, body);
    show();
}

void DesktopVoiceConnection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().low);
}

// ---- MobileVoiceBar ----------------------------------------------------------

MobileVoiceBar::MobileVoiceBar(PlimorContext &context, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _onTap(std::move(onTap))
{
    setObjectName(u"mobile-voice-bar"_s);
    // Leaves 48 for the buttons, which is their minimum height: 52 less the body's margins of 2
    // above and 2 below.
    setFixedHeight(52);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    context.watch(
        this, [this] { return barSelection(_context, false); }, [this] { rebuild(); });
    rebuild();
}

// Unlike the desktop panel this always builds a body, even with no state or channel; a null state
// counts as not muted.
void MobileVoiceBar::rebuild()
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    QPointer<MobileVoiceBar> self(this);
    const bool muted = state && state->voice().selfMute();
    auto *body = new QWidget;
    auto *area = new VoiceReturnArea(_context, true, [self, plimor] {
        if (!self)
            return;
        // Copied out of the bar so that the coroutine owns its callback and need not reach into
        // the bar after the wait.
        std::function<void()> onTap = self->_onTap;
        runInBackground(perform(self.data(), plimor,
                                [plimor, self, onTap]() -> QCoro::Task<> {
                                    co_await returnToServerVoice(plimor);
                                    // Tested again because the bar can be destroyed while the
                                    // return is awaited; an empty callback is skipped too.
                                    if (onTap && self)
                                        onTap();
                                }),
                        u"return to voice"_s);
    });
    // Shared by both buttons. Their lambdas receive the state as an argument, so they do not keep
    // the pointer read at the top of rebuild().
    const auto run = [this](std::function<QCoro::Task<>(PlimorState &)> action, QString what) {
        return stateAction(this, _context, std::move(action), std::move(what));
    };
    // The icon shows the present state while the tip names what a press will do: when muted, the
    // crossed microphone goes with "unmute". The press toggles either way, and self-mute is part
    // of the phone's selection, so the pair is then rebuilt.
    auto *mute = new PIcon(_context, PGlyph::line(muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone),
                           muted ? u"unmute"_s : u"mute"_s,
                           run([](PlimorState &current) { return current.voice().toggleMute(); }, u"mute"_s));
    mute->setObjectName(u"mobile-voice-mute"_s);
    mute->setMinimumSize(48, 48);
    auto *leave =
        new PIcon(_context, PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s,
                  run([](PlimorState &current) { return current.voice().leaveVoice(true); }, u"leave voice"_s), false,
                  _context.colors().error);
    leave->setObjectName(u"mobile-voice-disconnect"_s);
    leave->setMinimumSize(48, 48);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 2, 4, 2);
    row->setSpacing(0);
    // Only the area stretches, so it takes the width the two buttons leave.
    row->addWidget(area, 1);
    row->addWidget(mute, 0, Qt::AlignVCenter);
    row->addWidget(leave, 0, Qt::AlignVCenter);
    replaceBarBody(this, _body, body);
}

void MobileVoiceBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().card);
}

} // namespace plimor

#include "moc_voice_connection.cpp"
