/*
 * Tells a tap from a held press on one icon button and reports both through optional callbacks. A
 * left press starts a timer on the state's clock; if the button is still down when it fires, the
 * press becomes a hold, whose end is reported either as a release or as a cancellation. A press
 * let go earlier takes PIcon's own release path to the tap callback. The recording flag is set
 * from outside and changes only the glyph and its colour.
 */
#include "ui/chat/voice_note_button.h"

#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/motion/micro_motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QMouseEvent>
#include <QPainter>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t voiceNoteIdleGlyph = 59699;
constexpr int voiceNoteMargin = MicroMotion::margin;

// Where the idle glyph has no filled twin it is kept as it is, and the error colour alone marks
// the recording.
PGlyph voiceNoteRecordingGlyph()
{
    const std::optional<char32_t> twin = fillTwinOf(voiceNoteIdleGlyph);
    return twin ? PGlyph::fill(*twin) : PGlyph::lineOnly(voiceNoteIdleGlyph);
}

} // namespace

VoiceNoteButton::VoiceNoteButton(PlimorContext &context, QWidget *parent)
    : PIcon(context, PGlyph::line(voiceNoteIdleGlyph), u"recordVoice"_s, {}, false, std::nullopt, glyphSizeAll, parent)
{
    setObjectName(u"record-voice"_s);
    // Clicks come from the release handler below, after the hold test.
    setOnPressed([this] {
        if (onTap)
            onTap();
    });
}

Clock &VoiceNoteButton::clock() const
{
    PlimorState *state = context().app();
    return state ? *state->services().clock : Clock::instance();
}

void VoiceNoteButton::setRecording(bool recording)
{
    if (recording == _recording)
        return;
    _recording = recording;
    setIcon(recording ? voiceNoteRecordingGlyph() : PGlyph::line(voiceNoteIdleGlyph));
}

void VoiceNoteButton::mousePressEvent(QMouseEvent *event)
{
    PIcon::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    _held = false;
    // The press may have slid off the button by the time the timer fires, so only a button that is
    // still down becomes a hold.
    _holdTimer = clock().schedule(ContextRegion::longPressDelay, [this] {
        if (!isDown())
            return;
        _held = true;
        if (onHoldStart)
            onHoldStart();
    });
}

void VoiceNoteButton::mouseReleaseEvent(QMouseEvent *event)
{
    _holdTimer.cancel();
    if (_held && event->button() == Qt::LeftButton) {
        // The end of a hold sends; it is not also a tap.
        setDown(false);
        endHold(false);
        event->accept();
        return;
    }
    // A release before the delay finds _held still false and is left to the base class, so an
    // ordinary click reaches onTap.
    PIcon::mouseReleaseEvent(event);
}

bool VoiceNoteButton::event(QEvent *event)
{
    // More than one of these can follow a single press, such as a disable and then a hide. endHold
    // acts only while _held is set, so the hold is still cancelled once.
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::TouchCancel:
    case QEvent::UngrabMouse:
        _holdTimer.cancel();
        endHold(true);
        break;
    case QEvent::EnabledChange:
        if (!isEnabled()) {
            _holdTimer.cancel();
            endHold(true);
        }
        break;
    default:
        break;
    }
    return PIcon::event(event);
}

void VoiceNoteButton::endHold(bool cancelled)
{
    if (!_held)
        return;
    // Cleared before the handler runs: a handler that hides or disables the button comes back here
    // through event() and must not report a second end.
    _held = false;
    const std::function<void()> &handler = cancelled ? onHoldCancel : onHoldEnd;
    if (handler)
        handler();
}

void VoiceNoteButton::paintEvent(QPaintEvent *)
{
    // PIcon's picture, in the error colour while recording; the muted text
    // colour otherwise.
    const IconButtonStyle &style = context().theme().iconButton;
    const QRectF body = QRectF(rect()).adjusted(voiceNoteMargin, voiceNoteMargin, -voiceNoteMargin, -voiceNoteMargin);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    motion()->apply(painter, body);
    if (isEnabled()) {
        painter.setPen(Qt::NoPen);
        QColor wash = context().theme().hoverColor;
        wash.setAlphaF(isDown() ? 1.0f : motion()->hovered() ? 0.8f : 0.0f);
        painter.setBrush(wash);
        painter.drawRoundedRect(body, style.radius, style.radius);
    }
    const QColor colour = !isEnabled() ? style.disabledForeground
                          : _recording ? context().colors().error
                                       : context().colors().onSurfaceVariant;
    PAdaptiveIcon::paint(painter, body, icon(), glyphSize(), colour, context(), this);
    paintFocusRing(painter, this, body, style.radius, context());
}

} // namespace plimor

#include "moc_voice_note_button.cpp"
