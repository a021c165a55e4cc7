/*
 * Gathers the running private call into a plain value and builds from it a strip with a pressable
 * status area and three buttons. The constructor registers CallBarFacts::read() with the context's
 * watch; when the facts differ, rebuild() reads them again and swaps the whole body, so no button
 * has to be kept in step by itself. Presses go the other way: they start coroutines on the calls
 * state, whose effect comes back through the watched facts. Two free coroutines take the user to
 * the conversation, or to a page once the compact window is gone.
 */
#include "ui/voice/call_bar.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "services/p2p_call.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/voice_status.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

inline constexpr char32_t phoneGlyph = 59710;
// Stands for sound being on; while deafened the button takes voice_glyphs::headphonesOff instead.
inline constexpr char32_t deafenGlyph = 59682;

// Everything the bar shows; it is built anew only when one of these changes.
struct CallBarFacts {
    QString callId;
    // This device's media runs, and someone else joined.
    bool started = false;
    bool answered = false;
    bool video = false;
    QStringList others;
    bool muted = false;
    bool deafened = false;
    bool privacy = false;
    // Not shown itself: it makes the facts differ after a change of language, so that the texts
    // are built anew.
    qint64 languageRevision = 0;
    bool operator==(const CallBarFacts &) const = default;

    // Serves both as the watched value and as the input of rebuild(). Without a state or a call it
    // gives the default facts: empty id, no names, every flag false.
    static CallBarFacts read(PlimorState *state)
    {
        if (!state || !state->calls().activeCall())
            return {};
        const JsonMap &call = *state->calls().activeCall();
        CallBarFacts facts;
        facts.callId = string(call[u"id"]);
        facts.started = state->calls().connectedCallId() == facts.callId;
        facts.video = call[u"video"].isTrue();
        const QString selfId = state->session().userId();
        for (const Json &entry : call[u"participants"].toList()) {
            const JsonMap participant = entry.toMap();
            const QString standing = string(participant[u"state"]);
            const JsonMap user = participant[u"user"].toMap();
            // An entry without a nested user id falls back to its own "user_id", so that the test
            // against selfId below still works.
            const QString id = user[u"id"].isMissing() ? string(participant[u"user_id"]) : string(user[u"id"]);
            // Someone who has not answered yet stays in the list; this user and those who left,
            // declined or missed the call drop out.
            if (id == selfId || standing == u"left" || standing == u"declined" || standing == u"missed")
                continue;
            // One joined person is enough, and a later entry that has not joined does not undo it.
            facts.answered = facts.answered || standing == u"joined";
            const QString display = string(user[u"display_name"]);
            facts.others.append(display.isEmpty() ? string(user[u"username"]) : display);
        }
        const P2PCall *engine = state->services().callEngine.get();
        facts.muted = engine && engine->microphoneMuted();
        facts.deafened = engine && engine->deafened();
        facts.privacy = state->hidePrivateContent();
        facts.languageRevision = state->texts().languageRevision();
        return facts;
    }
};

// The pressable status: the phone icon in the connection's colour, how the
// call stands and with whom, one accessible element.
class CallStatusArea : public PControl {
public:
    // Three cases: started and answered gives voiceConnected, started alone gives callCalling, not
    // started gives voiceConnecting, even when someone else has joined already.
    CallStatusArea(PlimorContext &context, const CallBarFacts &facts, Action action)
        : PControl(context, std::move(action), nullptr)
    {
        setObjectName(u"call-bar-return"_s);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const bool phone = context.mobile();
        const bool connected = facts.started && facts.answered;
        const QColor colour = voiceBarColour(context, connected);
        const QString status = context.t(connected       ? u"voiceConnected"_s
                                         : facts.started ? u"callCalling"_s
                                                         : u"voiceConnecting"_s);
        const QString kind = context.t(facts.video ? u"videoCall"_s : u"voiceCall"_s);
        // Under a capture the names stay private; the kind of call does not.
        const QString place =
            facts.privacy || facts.others.isEmpty() ? kind : facts.others.join(u", "_s) + u" · "_s + kind;
        layOutConnection(this, context, phone, phoneGlyph, status, colour, place, u"call-bar-state"_s,
                         u"call-bar-place"_s);
        plainToolTip(this, context.t(u"returnToCall"_s));
        // Built from place, not from the names, so that the accessible name hides them under a
        // capture too.
        setAccessibleName(status + u", "_s + place);
        setAccessibleDescription(context.t(u"returnToCall"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 8, 8);
        painter.fillPath(body, withOpacity(context().colors().onSurface, 0.06));
    }
};

} // namespace

QCoro::Task<> returnToCallConversation(PlimorState *state)
{
    if (state)
        co_await state->calls().openConversation();
}

// Needs a state: unlike returnToCallConversation() it does not test for null. It awaits nothing;
// the co_return makes it a coroutine that callers can co_await.
QCoro::Task<> returnAfterCompactWindow(PlimorState *state)
{
    // The call has a page of its own to come back to.
    state->navigation().open(state->calls().activeCall() ? u"call"_s : u"voice"_s);
    co_return;
}

CallBar::CallBar(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"call-bar"_s);
    setFixedHeight(context.mobile() ? 52 : 48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    PlimorContext *plimor = &context;
    // The first function gives the value that is compared, the second runs on a difference; the
    // first body comes from the direct call below.
    context.watch(
        this, [plimor] { return CallBarFacts::read(plimor->app()); }, [this] { rebuild(); });
    rebuild();
}

void CallBar::rebuild()
{
    const CallBarFacts facts = CallBarFacts::read(_context.app());
    PlimorContext *plimor = &_context;
    // The action may be called when the bar is gone, so it goes through a guarded pointer.
    QPointer<CallBar> self(this);
    const auto run = [this](std::function<QCoro::Task<>(PlimorState &)> action, QString what) {
        return stateAction(this, _context, std::move(action), std::move(what));
    };
    auto *body = new QWidget;
    auto *area = new CallStatusArea(_context, facts, [self, plimor] {
        if (self)
            runInBackground(perform(self.data(), plimor, [plimor] { return returnToCallConversation(plimor->app()); }),
                            u"return to call"_s);
    });
    // The label names what a press will do, the glyph how things stand now: muted shows
    // microphoneOff with "unmute".
    auto *mute =
        new PIcon(_context, PGlyph::line(facts.muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone),
                  facts.muted ? u"unmute"_s : u"mute"_s,
                  run([](PlimorState &state) { return state.calls().toggleCallMute(); }, u"call mute"_s), facts.muted);
    mute->setObjectName(u"call-bar-mute"_s);
    auto *deafen = new PIcon(_context, PGlyph::line(facts.deafened ? voice_glyphs::headphonesOff : deafenGlyph),
                             facts.deafened ? u"undeafen"_s : u"deafen"_s,
                             run([](PlimorState &state) { return state.calls().toggleCallDeaf(); }, u"call deafen"_s),
                             facts.deafened);
    deafen->setObjectName(u"call-bar-deafen"_s);
    auto *leave = new PIcon(_context, PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s,
                            run([](PlimorState &state) { return state.calls().hangUp(); }, u"hang up"_s), false,
                            _context.colors().error);
    leave->setObjectName(u"call-bar-leave"_s);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(4, 2, 8, 2);
    row->setSpacing(4);
    row->addWidget(area, 1);
    for (PIcon *button : {mute, deafen, leave}) {
        button->setMinimumSize(40, 40);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    if (_body)
        retireWidget(_body);
    _body = body;
    layout()->addWidget(body);
}

void CallBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().card);
    // The divider takes the lowest pixel line: at a height of 48 that is y = 47.
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.theme().dividerColor);
}

} // namespace plimor

#include "moc_call_bar.cpp"
