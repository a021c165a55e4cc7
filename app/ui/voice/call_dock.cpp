/*
 * Decides which call controls sit above the page or float over it, and builds them. CallDock
 * watches navigation, voice and call facts; a change runs its rebuild(), which asks the shows...
 * methods what belongs on screen, creates or retires those pieces and ends in place(). The
 * previews and the button row inside them follow the same pattern on their own: a watch compares a
 * small value read from the state, and rebuild() swaps one body widget for the next. The panel
 * position is not watched, so its moves have to be reported through panelMoved().
 */
#include "ui/voice/call_dock.h"

#include "core/async/async.h"
#include "core/models/channel.h"
#include "services/adaptive_voice.h"
#include "services/call_presentation.h"
#include "services/p2p_call.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/voice/call_bar.h"
#include "ui/voice/call_media.h"
#include "ui/voice/camera_device_dialog.h"
#include "ui/voice/camera_preview.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_preview.h"
#include "ui/voice/voice_status.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

namespace dock_glyphs {
inline constexpr char32_t returnTo = 59728;
inline constexpr char32_t popOut = 59702;
inline constexpr char32_t phone = 59710;
} // namespace dock_glyphs

// A person of a tile row as the tiles are compared between builds.
using DockSpeakerKey = std::tuple<QString, QString, bool>;

QList<DockSpeakerKey> dockSpeakerKeys(const QList<VoicePerson> &people)
{
    QList<DockSpeakerKey> keys;
    for (const VoicePerson &person : people)
        keys.append({person.id, person.name, person.speaking});
    return keys;
}

// Compares ids and names in order and leaves the speaking flag out. The same two people in swapped
// order count as different, because the tiles are matched to people by index.
bool dockSameSpeakers(const QList<DockSpeakerKey> &a, const QList<DockSpeakerKey> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::get<0>(a[i]) != std::get<0>(b[i]) || std::get<1>(a[i]) != std::get<1>(b[i]))
            return false;
    return true;
}

QList<VoicePerson> dockParticipants(PlimorState *state)
{
    if (!state || !state->services().voice)
        return {};
    return state->services().voice->participants();
}

bool dockVoiceConnected(PlimorState *state)
{
    return state && state->services().voice && state->services().voice->connected();
}

P2PCall *dockCall(PlimorState *state)
{
    return state ? state->services().callEngine.get() : nullptr;
}

// The tiles centred in their box, wrapping 16 apart and 8 between lines.
class DockSpeakerRow : public QWidget {
public:
    DockSpeakerRow(PlimorContext &context, const QList<VoicePerson> &people)
    {
        setObjectName(u"call-preview-speakers"_s);
        auto *host = new QWidget;
        // With the Maximum policy the tiles take no more than their hint, so the stretches on both
        // sides centre them; in a narrower box the host shrinks and the tiles wrap.
        host->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        auto *wrap = new WrapLayout(16, 8, WrapLayout::Lines::packed, host);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const VoicePerson &person : people) {
            auto *tile = new CallPreviewSpeaker(context, person);
            _tiles.append(tile);
            wrap->addWidget(tile);
        }
        auto *row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 0);
        row->addStretch(1);
        row->addWidget(host);
        row->addStretch(1);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 8, 0, 8);
        column->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
    }

    const QList<CallPreviewSpeaker *> &tiles() const { return _tiles; }

    // Matches tiles to keys by position, so it relies on dockSameSpeakers() having confirmed the
    // order first. The double bound stops at the shorter list.
    void setSpeaking(const QList<DockSpeakerKey> &keys)
    {
        for (qsizetype i = 0; i < keys.size() && i < _tiles.size(); ++i)
            _tiles[i]->setSpeaking(std::get<2>(keys[i]));
    }

private:
    QList<CallPreviewSpeaker *> _tiles;
};

// The same people keep their tiles, so that a ring fades: true when `body`
// already shows `speakers` and only their rings changed.
bool keepSpeakerRow(QWidget *body, const QList<DockSpeakerKey> &speakers)
{
    // Gives null for a missing body as well as for a video view; in both cases the caller goes on
    // to build a new row.
    auto *row = dynamic_cast<DockSpeakerRow *>(body);
    if (!row)
        return false;
    QList<DockSpeakerKey> shown;
    for (CallPreviewSpeaker *tile : row->tiles())
        shown.append({tile->person().id, tile->person().name, tile->person().speaking});
    if (!dockSameSpeakers(shown, speakers))
        return false;
    row->setSpeaking(speakers);
    return true;
}

// What the room's preview shows: video of one person, or tiles.
struct RoomPreviewChoice {
    enum class Kind { speakers, track, stream };
    Kind kind = Kind::speakers;
    MediaTrackRef track;
    QString stream;
    QList<DockSpeakerKey> speakers;
    // Needed to build the tiles but left out of the comparison, since `speakers` already holds
    // what a tile shows.
    QList<VoicePerson> people;
    // The speaking flags inside `speakers` do count here. A person who starts to talk thus makes
    // the choice differ and runs rebuild(), where keepSpeakerRow() turns the change into a ring
    // update instead of new tiles.
    bool operator==(const RoomPreviewChoice &other) const
    {
        return kind == other.kind && track == other.track && stream == other.stream && speakers == other.speakers;
    }
};

// Starts from the one person worth a full picture and falls back to tiles when nobody sends video.
// Without a state the list is empty, and the result is a row with no tiles.
RoomPreviewChoice roomPreviewChoice(PlimorState *state)
{
    RoomPreviewChoice choice;
    const QList<VoicePerson> people = dockParticipants(state);
    const QString selfId = state ? state->session().userId() : QString();
    const std::optional<VoicePerson> picked = pickCallPreviewPerson(people, selfId);
    if (!picked) {
        // The list is cut before the keys are taken, so people beyond the limit cannot cause a
        // rebuild.
        choice.people = people.mid(0, CallPreview::maxSpeakers);
        choice.speakers = dockSpeakerKeys(choice.people);
        return choice;
    }
    if (!picked->cameraStream && !picked->screenStream) {
        // The relay room: tracks, no streams.
        choice.kind = RoomPreviewChoice::Kind::track;
        // The picked person has some video and the test above ruled out streams, so one of the two
        // tracks is set. A shared screen wins over the camera.
        choice.track = picked->screenTrack ? *picked->screenTrack : picked->cameraTrack.value_or(MediaTrackRef());
        return choice;
    }
    choice.kind = RoomPreviewChoice::Kind::stream;
    choice.stream = picked->screenStream ? *picked->screenStream : picked->cameraStream.value_or(QString());
    return choice;
}

// What the private call's preview shows.
struct DirectPreviewChoice {
    // `none` leaves the preview without a body, while `speakers` may still be an empty row. `room`
    // hands the whole area to a CallPreview, which picks its own content.
    enum class Kind { none, room, stream, speakers };
    Kind kind = Kind::none;
    QString stream;
    // Names the video track inside the stream for a far end; it stays empty for what this side
    // sends.
    std::optional<QString> track;
    // "local" for what this side sends; a far end's stream is looked for
    // on every connection.
    QString streamOwner;
    bool mirror = false;
    QList<DockSpeakerKey> speakers;
    QList<VoicePerson> people;
    bool operator==(const DirectPreviewChoice &other) const
    {
        return kind == other.kind && stream == other.stream && track == other.track &&
               streamOwner == other.streamOwner && mirror == other.mirror && speakers == other.speakers;
    }
};

// An empty or absent display name falls back to the username.
QString dockCallPersonName(const JsonMap &user)
{
    const QString display = string(user[u"display_name"]);
    return display.isEmpty() ? string(user[u"username"]) : display;
}

// Tries a far end's video first, then this side's own screen or camera, and lastly the tiles.
// `fill` tells whether tiles are wanted: with it unset, a call without video gives `none`, which
// is how the phone's pill loses its picture area.
DirectPreviewChoice directPreviewChoice(PlimorState *state, bool fill)
{
    DirectPreviewChoice choice;
    if (!state)
        return choice;
    P2PCall *engine = dockCall(state);
    // Without an engine the mode counts as "p2p", which leads past both video searches to the
    // tiles or to `none`.
    const QString mode = engine ? engine->mode() : u"p2p"_s;
    if (mode == u"sfu") {
        const QList<VoicePerson> people = dockParticipants(state);
        // With `fill` the room is chosen even when nobody sends video, because CallPreview then
        // shows the tiles itself.
        if (fill || std::any_of(people.begin(), people.end(), callPersonHasVideo))
            choice.kind = DirectPreviewChoice::Kind::room;
        return choice;
    }
    const QList<CallPeer> peers = engine ? engine->peers() : QList<CallPeer>();
    if (engine) {
        // The first far end with video (a screen it shares included), then
        // what this side sends.
        for (const CallPeer &peer : peers) {
            // Both parts are required: a far end whose stream has no video track yet is passed
            // over, and the next one is tried.
            if (peer.stream && peer.videoTrackId) {
                choice.kind = DirectPreviewChoice::Kind::stream;
                choice.stream = *peer.stream;
                choice.track = *peer.videoTrackId;
                return choice;
            }
        }
        const std::optional<QString> own = engine->screenStream() ? engine->screenStream() : engine->cameraStream();
        if (own) {
            choice.kind = DirectPreviewChoice::Kind::stream;
            choice.stream = *own;
            choice.streamOwner = u"local"_s;
            // Only the own camera is mirrored, as people expect of a mirror; a shared screen would
            // have its text reversed.
            choice.mirror = !engine->sharing();
            return choice;
        }
    }
    if (!fill)
        return choice;
    // The kind is set before the call is looked up, so a filling preview without an active call
    // gets an empty row rather than no body.
    choice.kind = DirectPreviewChoice::Kind::speakers;
    const std::optional<JsonMap> &call = state->calls().activeCall();
    if (!call)
        return choice;
    const QString selfId = state->session().userId();
    for (const Json &entry : (*call)[u"participants"].toList()) {
        const JsonMap participant = entry.toMap();
        const QString standing = string(participant[u"state"]);
        // People who are no longer in the call, or never joined it, get no tile. Other standings
        // are kept, so someone still being rung is shown too.
        if (standing == u"left" || standing == u"declined" || standing == u"missed")
            continue;
        const JsonMap user = participant[u"user"].toMap();
        VoicePerson person;
        person.id = string(user[u"id"]);
        // The user map may come without an id; the entry's own user_id then stands in, so that the
        // match against the engine's peers below still works.
        if (person.id.isEmpty())
            person.id = string(participant[u"user_id"]);
        person.name = dockCallPersonName(user);
        // The engine reports this side's voice separately from its peers, so the own tile reads it
        // there and the others look for the peer with the same id. Someone without a peer yet
        // keeps the default flag.
        if (person.id == selfId) {
            person.speaking = engine && engine->speaking();
        } else {
            for (const CallPeer &peer : peers)
                if (peer.userId == person.id)
                    person.speaking = peer.speaking;
        }
        choice.people.append(person);
    }
    choice.speakers = dockSpeakerKeys(choice.people);
    return choice;
}

void paintDockCard(QWidget *widget, QColor colour, qreal radius, std::optional<QColor> outline = std::nullopt)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // Moved in by half a pixel so that the 1-pixel outline falls on whole pixels. In a widget 100
    // wide its centre runs at 0.5 and 99.5, and the stroke covers 0 to 1 and 99 to 100 without
    // being cut off.
    body.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(body, colour);
    if (outline) {
        painter.setPen(QPen(*outline, 1));
        painter.drawPath(body);
    }
}

// Runs `action` on the state through `perform`, from `owner`.
PControl::Action dockStateAction(QWidget *owner, PlimorContext *plimor,
                                 std::function<QCoro::Task<>(PlimorState &)> action, QString what)
{
    // The owner may be gone by the time the action runs, so it is held weakly and tested first.
    QPointer<QWidget> self(owner);
    return [self, plimor, action = std::move(action), what] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [plimor, action]() -> QCoro::Task<> {
                                    // The state is looked up when the task runs, not when the
                                    // button is made, so a button that outlives its state does
                                    // nothing.
                                    if (PlimorState *state = plimor->app())
                                        co_await action(*state);
                                }),
                        what);
    };
}

// The desktop dock's card: the title row that drags it, the preview and the
// buttons.
class VoiceDockCard : public QWidget {
public:
    // Builds the parts once and keeps them: the preview and the buttons follow the state by
    // themselves, so the watch at the end has just the title to renew.
    VoiceDockCard(PlimorContext &context, CallDock *dock, std::function<void()> onReturn)
        : _context(context),
          _dock(dock)
    {
        setObjectName(u"call-dock-card"_s);
        auto *header = new QWidget;
        header->setObjectName(u"call-dock-header"_s);
        header->setCursor(Qt::OpenHandCursor);
        auto *icon = new GlyphView(PGlyph::line(voice_glyphs::voiceConnected), 16, context.surfaces().success);
        _title = makeTitle();
        PlimorContext *plimor = &context;
        QPointer<QWidget> self(this);
        auto *back =
            new PIcon(context, PGlyph::line(dock_glyphs::returnTo), u"returnToCall"_s, [self, plimor, onReturn] {
                if (!self)
                    return;
                runInBackground(perform(self.data(), plimor, [plimor] { return returnToServerVoice(plimor); }),
                                u"return to voice"_s);
                // The return is asked for; the dock does not wait for it.
                if (onReturn)
                    onReturn();
            });
        back->setObjectName(u"call-dock-return"_s);
        auto *row = new QHBoxLayout(header);
        _row = row;
        row->setContentsMargins(12, 4, 4, 4);
        row->setSpacing(8);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(_title, 1, Qt::AlignVCenter);
        row->addWidget(back, 0, Qt::AlignVCenter);
        // The card reads the header's mouse events through a filter, so the header can stay a
        // plain widget.
        header->installEventFilter(this);
        _header = header;

        auto *preview = new CallPreview(context);
        preview->setFixedHeight(CallDock::previewHeight);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 4);
        column->setSpacing(0);
        column->addWidget(header);
        column->addWidget(preview);
        column->addWidget(new CallDockControls(context, false));
        context.watch(
            this,
            [plimor] {
                PlimorState *state = plimor->app();
                // The language revision belongs to the compared value because the title is a
                // translated text while no channel is joined.
                const std::optional<Channel> &channel = state ? state->voice().voiceChannel() : std::nullopt;
                return std::tuple(channel ? channel->name() : QString(),
                                  state ? state->texts().languageRevision() : qint64(0));
            },
            [this] {
                // The name changed: a new line in the old one's place.
                retireWidget(_title);
                _title = makeTitle();
                // Index 1 lies between the icon and the return button, where the old title stood.
                _row->insertWidget(1, _title, 1, Qt::AlignVCenter);
            });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        paintDockCard(this, _context.surfaces().card, 12, _context.surfaces().outlineVariant);
    }

    // Turns a left-button drag on the header into steps for CallDock::dragBy(). Positions are
    // global because the header moves along with the dock: local ones would shift under the
    // pointer at each step. Handled presses and moves return true and stop there.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _header)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                _dragFrom = mouse->globalPosition();
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Testing the held button as well keeps a move from dragging the dock when the release
            // was not delivered here.
            if (_dragFrom && (mouse->buttons() & Qt::LeftButton)) {
                const QPointF delta = mouse->globalPosition() - *_dragFrom;
                // The start point advances with each move, so a step is the distance since the
                // last one. From (500, 400) to (490, 395) the dock gets (-10, -5).
                _dragFrom = mouse->globalPosition();
                if (_dock)
                    _dock->dragBy(delta);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            _dragFrom.reset();
            break;
        default:
            break;
        }
        return false;
    }

private:
    ElidedLine *makeTitle() const
    {
        auto *title =
            new ElidedLine(titleText(), _context.font(_context.theme().text.labelLarge), _context.colors().onSurface);
        title->setObjectName(u"call-dock-title"_s);
        return title;
    }

    QString titleText() const
    {
        PlimorState *state = _context.app();
        const std::optional<Channel> &channel = state ? state->voice().voiceChannel() : std::nullopt;
        return channel ? channel->name() : _context.t(u"voiceConnected"_s);
    }

    PlimorContext &_context;
    QPointer<CallDock> _dock;
    QWidget *_header = nullptr;
    QHBoxLayout *_row = nullptr;
    ElidedLine *_title = nullptr;
    // The last pointer position of a running drag; empty while none runs.
    std::optional<QPointF> _dragFrom;
};

// The pill's way back to the call: the phone icon and the label.
class PillReturnButton : public PControl {
public:
    PillReturnButton(PlimorContext &context, Action action) : PControl(context, std::move(action), nullptr)
    {
        setObjectName(u"call-pill-return"_s);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Called here for the accessible name, which paintEvent() also draws as the label; without
        // this call the button would start without text.
        appearanceChanged();
    }

    QSize sizeHint() const override { return {120, 48}; }
    QSize minimumSizeHint() const override { return {48, 48}; }

protected:
    void appearanceChanged() override
    {
        setAccessibleName(context().t(u"returnToCall"_s));
        update();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = context().colors().primary;
        if (underMouse() || isDown()) {
            QPainterPath body;
            body.addRoundedRect(QRectF(rect()), 16, 16);
            painter.fillPath(body, withOpacity(colour, isDown() ? 0.12 : 0.06));
        }
        const qreal glyphSize = 20;
        const QRectF iconBox(12, (height() - glyphSize) / 2, glyphSize, glyphSize);
        paintGlyph(painter, iconBox, PGlyph::line(dock_glyphs::phone), glyphSize, colour);
        painter.setPen(colour);
        painter.setFont(context().font(context().theme().text.labelLarge));
        // Leaves 40 pixels on the left for the icon and its gaps, and 8 on the right. At the
        // minimum width of 48 nothing remains for the text, and the icon stands alone.
        const QRectF textBox = QRectF(rect()).adjusted(12 + glyphSize + 8, 0, -8, 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(accessibleName(), Qt::ElideRight, int(textBox.width())));
    }
};

// The phone's floating card of a private call: its video when there is
// some, and the way back, mute and leave.
class PhoneCallPill : public QWidget {
public:
    PhoneCallPill(PlimorContext &context, std::function<void()> onReturn) : _context(context)
    {
        setObjectName(u"call-pill"_s);
        PlimorContext *plimor = &context;
        QPointer<QWidget> self(this);
        auto *back = new PillReturnButton(context, [self, plimor, onReturn] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor, [plimor] { return returnToCallConversation(plimor->app()); }),
                            u"return to call"_s);
            // The return is asked for; the pill does not wait for it.
            if (onReturn)
                onReturn();
        });
        _mute = new PIcon(
            context, PGlyph::line(voice_glyphs::microphone), u"mute"_s,
            dockStateAction(
                this, plimor, [](PlimorState &state) { return state.calls().toggleCallMute(); }, u"call mute"_s));
        _mute->setObjectName(u"call-pill-mute"_s);
        auto *leave =
            new PIcon(context, PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s,
                      dockStateAction(
                          this, plimor, [](PlimorState &state) { return state.calls().hangUp(); }, u"hang up"_s),
                      false, context.colors().error);
        leave->setObjectName(u"call-pill-leave"_s);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(back, 1);
        row->addWidget(_mute);
        row->addWidget(leave);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(8);
        // Without video this preview hides itself, which shrinks the pill to its row of buttons.
        column->addWidget(new DirectCallPreview(context, false));
        column->addLayout(row);
        context.watch(
            this,
            [plimor] {
                PlimorState *state = plimor->app();
                return state && state->services().callEngine && state->services().callEngine->microphoneMuted();
            },
            [this] { follow(); });
        // The button is made with the open microphone; this corrects the icon when the call is
        // already muted as the pill appears.
        follow();
    }

protected:
    void paintEvent(QPaintEvent *) override { paintDockCard(this, _context.surfaces().card, 24); }

private:
    void follow()
    {
        PlimorState *state = _context.app();
        const bool muted = state && state->services().callEngine && state->services().callEngine->microphoneMuted();
        // The label stays "mute" in both states; the icon tells them apart.
        _mute->setIcon(PGlyph::line(muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone));
    }

    PlimorContext &_context;
    PIcon *_mute;
};

} // namespace

// ---- reads -------------------------------------------------------------------

bool callPersonHasScreen(const VoicePerson &person)
{
    // Video arrives either as a track or as a stream, depending on the kind of call, so both forms
    // are tested.
    return person.screenTrack.has_value() || person.screenStream.has_value();
}

bool callPersonHasCamera(const VoicePerson &person)
{
    return person.cameraTrack.has_value() || person.cameraStream.has_value();
}

bool callPersonHasVideo(const VoicePerson &person)
{
    return callPersonHasScreen(person) || callPersonHasCamera(person);
}

// Goes over the list three times, once per rank. With oneself on camera, a friend on camera and
// another friend sharing a screen, the screen wins; without it the friend's camera does; one's own
// camera is shown when no other video is left. One's own shared screen counts in the first pass.
std::optional<VoicePerson> pickCallPreviewPerson(const QList<VoicePerson> &people, const QString &selfId)
{
    for (const VoicePerson &person : people)
        if (callPersonHasScreen(person))
            return person;
    for (const VoicePerson &person : people)
        if (person.id != selfId && callPersonHasCamera(person))
            return person;
    for (const VoicePerson &person : people)
        if (callPersonHasCamera(person))
            return person;
    return std::nullopt;
}

// The chat page must be open on the call's own channel with the panel at zero. The tolerance
// absorbs rounding in the position: 0.0005 still counts as zero, 0.2 does not.
bool callConversationOnScreen(PlimorState &state, qreal panelPosition)
{
    const std::optional<JsonMap> &call = state.calls().activeCall();
    const std::optional<Channel> &channel = state.navigation().channel();
    return call && channel && state.navigation().page() == u"chat" && std::abs(panelPosition) < 0.001 &&
           string((*call)[u"channel_id"]) == channel->id();
}

bool voiceRoomOnScreen(PlimorState &state, qreal panelPosition)
{
    if (state.navigation().page() != u"voice" || std::abs(panelPosition) >= 0.001)
        return false;
    const std::optional<Channel> &channel = state.navigation().channel();
    const std::optional<Channel> &joined = state.voice().voiceChannel();
    // On the voice page, no channel or a channel that is not a voice one counts as the joined room
    // being shown. A voice channel counts only when it is the joined one, so looking at room B
    // while sitting in room A gives false.
    return !channel || !channel->voice() || (joined && joined->id() == channel->id());
}

// ---- CallPreviewSpeaker ------------------------------------------------------------

CallPreviewSpeaker::CallPreviewSpeaker(PlimorContext &context, VoicePerson person, QWidget *parent)
    : QWidget(parent),
      _person(std::move(person))
{
    setObjectName(u"call-preview-speaker"_s);
    setFixedWidth(tileWidth);
    // Read from `_person`, since the parameter has been moved from by now.
    auto *avatar = new Avatar(context, {.name = _person.name, .size = avatarSize, .hue = 0, .ring = false});
    _ring =
        new SpeakingRing(context, avatar, 3, 2, context.surfaces().success, _person.speaking, PMotion::msOf(context));
    auto *name =
        new ElidedLine(_person.name, context.font(context.theme().text.labelSmall), context.colors().onSurface);
    name->setObjectName(u"call-preview-speaker-name"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(_ring, 0, Qt::AlignHCenter);
    column->addWidget(name);
    setAccessibleName(_person.name);
}

// Updates the stored person together with the ring, so person() keeps telling what the tile shows.
void CallPreviewSpeaker::setSpeaking(bool speaking)
{
    _person.speaking = speaking;
    _ring->setSpeaking(speaking);
}

// ---- CallPreview -------------------------------------------------------------

CallPreview::CallPreview(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"call-preview"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &context;
    // The watch compares whole choices, so a change in the room that leaves the shown content
    // equal does not disturb a running video. rebuild() reads the choice anew instead of receiving
    // it.
    context.watch(
        this, [plimor] { return roomPreviewChoice(plimor->app()); }, [this] { rebuild(); });
    rebuild();
}

// Empty while a video is shown, since the body is then no row of tiles.
QList<CallPreviewSpeaker *> CallPreview::speakers() const
{
    auto *row = dynamic_cast<DockSpeakerRow *>(_body);
    return row ? row->tiles() : QList<CallPreviewSpeaker *>();
}

// Keeps the row when the same people are still shown; otherwise it makes the next body, retires
// the old one and puts the new one in the layout.
void CallPreview::rebuild()
{
    const RoomPreviewChoice choice = roomPreviewChoice(_context.app());
    if (choice.kind == RoomPreviewChoice::Kind::speakers) {
        if (keepSpeakerRow(_body, choice.speakers))
            return;
    }
    QWidget *next = nullptr;
    switch (choice.kind) {
    case RoomPreviewChoice::Kind::speakers:
        next = new DockSpeakerRow(_context, choice.people);
        break;
    case RoomPreviewChoice::Kind::track:
        next = new ProcessedVideoRenderer(_context, choice.track, ProcessedVideoRenderer::Fit::contain,
                                          ProcessedVideoRenderer::MirrorMode::automatic);
        break;
    case RoomPreviewChoice::Kind::stream:
        next = new RtcMediaView(_context, VideoFit::contain, MediaStreamRef{choice.stream, {}}, std::nullopt, false);
        break;
    }
    if (_body)
        retireWidget(_body);
    _body = next;
    // For video this is the same widget as `_body`, so the two have to change together: a stale
    // pointer would name a retired view.
    _video = choice.kind == RoomPreviewChoice::Kind::speakers ? nullptr : next;
    layout()->addWidget(next);
}

void CallPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Video is fitted whole into the area, so this colour shows in the bars beside it.
    painter.fillRect(rect(), _context.surfaces().lowest);
}

// ---- DirectCallPreview -------------------------------------------------------

DirectCallPreview::DirectCallPreview(PlimorContext &context, bool fill, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fill(fill)
{
    setObjectName(fill ? u"direct-call-preview"_s : u"direct-call-preview-pill"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &context;
    // `fill` is captured by value and does not change afterwards, so the watch and rebuild() ask
    // for the same kind of choice.
    context.watch(
        this, [plimor, fill] { return directPreviewChoice(plimor->app(), fill); }, [this] { rebuild(); });
    rebuild();
}

QList<CallPreviewSpeaker *> DirectCallPreview::speakers() const
{
    auto *row = dynamic_cast<DockSpeakerRow *>(_body);
    return row ? row->tiles() : QList<CallPreviewSpeaker *>();
}

QSize DirectCallPreview::sizeHint() const
{
    if (!_body)
        return {0, 0};
    // A filling preview takes its size from its content. The pill's preview has a fixed height
    // instead, so the card does not jump with the proportions of the video.
    return _fill ? QWidget::sizeHint() : QSize(QWidget::sizeHint().width(), pillHeight);
}

QSize DirectCallPreview::minimumSizeHint() const
{
    if (!_body)
        return {0, 0};
    return _fill ? QWidget::minimumSizeHint() : QSize(0, pillHeight);
}

// Follows the same steps as CallPreview::rebuild(), with one more outcome: `none` leaves no body,
// and the old one is retired without a successor.
void DirectCallPreview::rebuild()
{
    const DirectPreviewChoice choice = directPreviewChoice(_context.app(), _fill);
    if (choice.kind == DirectPreviewChoice::Kind::speakers) {
        if (keepSpeakerRow(_body, choice.speakers))
            return;
    }
    QWidget *next = nullptr;
    switch (choice.kind) {
    case DirectPreviewChoice::Kind::none:
        break;
    case DirectPreviewChoice::Kind::room:
        // This preview has its own watch. While the call stays in that mode the outer choice
        // compares equal, so changes among the people are handled inside and the nested preview is
        // not rebuilt.
        next = new CallPreview(_context);
        break;
    case DirectPreviewChoice::Kind::stream:
        next = new RtcMediaView(_context, VideoFit::contain, MediaStreamRef{choice.stream, choice.streamOwner},
                                choice.track, choice.mirror);
        break;
    case DirectPreviewChoice::Kind::speakers:
        next = new DockSpeakerRow(_context, choice.people);
        break;
    }
    if (_body)
        retireWidget(_body);
    _body = next;
    if (next)
        layout()->addWidget(next);
    if (!_fill) {
        // Without video the pill holds only its buttons.
        setFixedHeight(next ? pillHeight : 0);
        // Height 0 alone would still leave the pill column's 8-pixel gap; a hidden widget is
        // skipped by the layout, gap included.
        if (!next)
            hide();
        else if (parentWidget())
            // Never shown unparented: it would open a window of its own.
            show();
    }
    // Passes the new size up to the layouts. In the pill this ends as a LayoutRequest that
    // CallDock's event filter answers by placing the pill again.
    updateGeometry();
}

void DirectCallPreview::paintEvent(QPaintEvent *)
{
    if (_body)
        paintDockCard(this, _context.surfaces().lowest, radius);
}

// ---- CallDockControls ----------------------------------------------------------

namespace {

// What the controls show: the private call's microphone and camera while one
// runs, else the room's.
struct DockControlFacts {
    bool inCall = false;
    bool muted = false;
    bool video = false;
    bool audience = false;
    bool videoAllowed = false;
    qint64 languageRevision = 0;
    bool operator==(const DockControlFacts &) const = default;

    // Microphone and camera come from the engine during a private call and from the room
    // otherwise; a call without an engine reads as unmuted with the camera off. The audience and
    // permission flags come from the room in both cases.
    static DockControlFacts read(PlimorState *state)
    {
        if (!state)
            return {};
        const bool inCall = state->calls().activeCall().has_value();
        P2PCall *engine = state->services().callEngine.get();
        // The values follow the order of the fields, and rebuild() unpacks them by position. A new
        // field has to take the same place in all three, or two booleans change meaning without an
        // error.
        return {inCall,
                inCall ? engine && engine->microphoneMuted() : state->voice().selfMute(),
                inCall ? engine && engine->cameraOn() : state->voice().cameraOn(),
                state->voice().stageAudience(),
                state->voice().videoAllowed(),
                state->texts().languageRevision()};
    }
};

} // namespace

CallDockControls::CallDockControls(PlimorContext &context, bool compactWindow, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compactWindow(compactWindow)
{
    setObjectName(compactWindow ? u"call-controls-compact"_s : u"call-controls"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &context;
    // One value gathers the facts the buttons depend on, so a change in one of them rebuilds the
    // row once.
    context.watch(
        this, [plimor] { return DockControlFacts::read(plimor->app()); }, [this] { rebuild(); });
    rebuild();
}

// Makes the whole row anew instead of adjusting buttons, since icon, label, action and highlight
// change together.
void CallDockControls::rebuild()
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    // The language only brings the texts anew.
    [[maybe_unused]] const auto [inCall, muted, video, audience, videoAllowed, languageRevision] =
        DockControlFacts::read(state);

    auto *body = new QWidget;
    PIcon::Action muteAction;
    // In the audience of a stage the action stays empty, so a press has nothing to run.
    if (!audience)
        muteAction = dockStateAction(
            this, plimor, [](PlimorState &current) { return current.voice().toggleMute(); }, u"mute"_s);
    auto *mute = new PIcon(_context, PGlyph::line(muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone),
                           muted ? u"unmute"_s : u"mute"_s, std::move(muteAction), muted);
    mute->setObjectName(u"call-controls-mute"_s);

    QPointer<QWidget> self(this);
    PIcon::Action cameraAction;
    // A camera that is already on keeps its action even when video is no longer allowed; otherwise
    // it could not be switched off from here.
    if (!audience && (videoAllowed || video))
        cameraAction = [self, plimor] {
            if (self)
                runInBackground(perform(self.data(), plimor,
                                        [self, plimor] { return toggleCameraWithPreview(self.data(), plimor); }),
                                u"camera"_s);
        };
    auto *camera = new PIcon(_context, PGlyph::line(voice_glyphs::camera), u"camera"_s, std::move(cameraAction), video);
    camera->setObjectName(u"call-controls-camera"_s);

    PIcon *window = nullptr;
    if (_compactWindow) {
        window = new PIcon(_context, PGlyph::line(dock_glyphs::returnTo), u"returnToCall"_s,
                           dockStateAction(
                               this, plimor,
                               [](PlimorState &current) -> QCoro::Task<> {
                                   // The copied pointer keeps the presentation alive across the
                                   // wait below.
                                   const std::shared_ptr<CallPresentation> presentation =
                                       current.services().callPresentation;
                                   if (presentation)
                                       co_await presentation->restore();
                                   // Runs after the window has been restored, so the page opens in
                                   // the full window. Without a presentation the restoring is
                                   // skipped and the page still opens.
                                   co_await returnAfterCompactWindow(&current);
                               },
                               u"restore call window"_s));
        window->setObjectName(u"call-controls-return"_s);
    } else {
        window = new PIcon(_context, PGlyph::line(dock_glyphs::popOut), u"popOutCall"_s,
                           dockStateAction(
                               this, plimor,
                               [](PlimorState &current) -> QCoro::Task<> {
                                   const std::shared_ptr<CallPresentation> presentation =
                                       current.services().callPresentation;
                                   if (presentation)
                                       co_await presentation->enter();
                               },
                               u"pop out call"_s));
        window->setObjectName(u"call-controls-pop-out"_s);
    }

    auto *leave = new PIcon(_context, PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s,
                            dockStateAction(
                                this, plimor,
                                [](PlimorState &current) -> QCoro::Task<> {
                                    // Decided at the press, not when the button was built: a
                                    // running private call is hung up first, and the room is left
                                    // when there is none.
                                    if (current.calls().activeCall())
                                        co_await current.calls().hangUp();
                                    else
                                        co_await current.voice().leaveVoice(true);
                                },
                                u"leave call"_s),
                            false, _context.colors().error);
    leave->setObjectName(u"call-controls-leave"_s);

    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(new NoiseMicControl(_context, mute));
    row->addWidget(new CameraDeviceControl(_context, camera));
    row->addWidget(window);
    row->addWidget(leave);
    row->addStretch(1);
    if (_body)
        retireWidget(_body);
    _body = body;
    layout()->addWidget(body);
}

// ---- startCallWindowDrag -------------------------------------------------------

void startCallWindowDrag(QWidget *inside)
{
    QWidget *top = inside ? inside->window() : nullptr;
    if (QWindow *handle = top ? top->windowHandle() : nullptr)
        handle->startSystemMove();
}

// ---- CallDock ------------------------------------------------------------------

MobileVoiceBar *CallDock::voiceBar() const
{
    return _bar;
}

CallDock::CallDock(PlimorContext &context, QWidget *child, PanelPosition panelPosition, std::function<void()> onReturn,
                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _panelPosition(std::move(panelPosition)),
      _onReturn(std::move(onReturn))
{
    setObjectName(u"CallDock"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The page takes all the room the strips leave. The bars are inserted above it later, while
    // pill and dock stay outside this layout.
    column->addWidget(child, 1);
    PlimorContext *plimor = &context;
    // The tuple lists what the shows... methods read from the state. A new condition there needs
    // its value here too, or the pieces stay as they were until something else changes.
    context.watch(
        this,
        [plimor] {
            PlimorState *state = plimor->app();
            // Must have the same element types, in the same order, as the tuple below, since both
            // are returns of one lambda.
            if (!state)
                return std::tuple(QString(), QString(), false, QString(), QString(), false, false, false, false);
            const std::optional<Channel> &channel = state->navigation().channel();
            const std::optional<Channel> &joined = state->voice().voiceChannel();
            const QList<VoicePerson> people = dockParticipants(state);
            return std::tuple(state->navigation().page(), channel ? channel->id() : QString(),
                              channel && channel->voice(), joined ? joined->id() : QString(),
                              joined ? joined->guildId() : QString(), state->calls().activeCall().has_value(),
                              state->hidePrivateContent(), dockVoiceConnected(state),
                              std::any_of(people.begin(), people.end(), callPersonHasVideo));
        },
        [this] { rebuild(); });
    rebuild();
}

// Takes the area less a margin on both sides, up to the maximum. An area narrower than two margins
// gives 0 rather than a negative width.
int CallDock::dockWidth(int areaWidth)
{
    return std::clamp(areaWidth - 2 * margin, 0, maxDockWidth);
}

// Gives the distances from the right and bottom edges, hence the minus signs: a drag of 10 to the
// left is an offset of -10 and makes the right inset 10 larger than the margin. Both are held
// inside the area. The inner std::max matters when the area is smaller than the dock, because
// std::clamp requires an upper bound not below the lower one.
QPoint CallDock::dockInset(QSize area, int width, QPointF offset)
{
    const qreal right = std::clamp(margin - offset.x(), 0.0, qreal(std::max(area.width() - width, 0)));
    const qreal bottom = std::clamp(margin - offset.y(), 0.0, qreal(std::max(area.height() - placedHeight, 0)));
    return QPoint(qRound(right), qRound(bottom));
}

qreal CallDock::panelPosition() const
{
    // Without a callback the panel counts as being at zero.
    return _panelPosition ? _panelPosition() : 0;
}

// The floating dock belongs to the desktop and exists for the picture: it needs a joined room,
// someone sending video and enough width, and it gives way while the room itself is on screen.
bool CallDock::showsVoiceDock() const
{
    PlimorState *state = _context.app();
    if (phone() || !state || !dockVoiceConnected(state) || state->hidePrivateContent())
        return false;
    if (dockWidth(width()) < minDockWidth)
        return false;
    const QList<VoicePerson> people = dockParticipants(state);
    if (std::none_of(people.begin(), people.end(), callPersonHasVideo))
        return false;
    // The phone was ruled out above, so the panel position plays no part and zero is passed.
    return !voiceRoomOnScreen(*state, 0);
}

bool CallDock::showsVoiceBar() const
{
    PlimorState *state = _context.app();
    if (!phone() || !state)
        return false;
    const std::optional<Channel> &joined = state->voice().voiceChannel();
    // A joined channel without a guild id gets no bar, and neither does a room that is already on
    // screen.
    return joined && !joined->guildId().isEmpty() && !voiceRoomOnScreen(*state, panelPosition());
}

// Asks the opposite of what showsCallBar() asks on the phone, so pill and strip are not shown
// together there. The call's own page and hidden private content also keep the pill away.
bool CallDock::showsCallPill() const
{
    PlimorState *state = _context.app();
    return phone() && state && state->calls().activeCall() && state->navigation().page() != u"call" &&
           !callConversationOnScreen(*state, panelPosition()) && !state->hidePrivateContent();
}

bool CallDock::showsCallBar() const
{
    // On the phone the pill stands for the call away from its conversation;
    // the desktop has no pill, and its dock shows only with video.
    PlimorState *state = _context.app();
    return state && state->calls().activeCall() && (!phone() || callConversationOnScreen(*state, panelPosition()));
}

// The position comes from a callback outside the watched state, so whoever moves the panel has to
// call this for the pieces to follow.
void CallDock::panelMoved()
{
    rebuild();
}

void CallDock::dragBy(QPointF delta)
{
    // Adds up the raw drag; the bounds are applied in dockInset() when placing. A dock pushed
    // inwards by a small window thus returns to its spot once the window grows.
    _offset += delta;
    place();
}

// Brings the pieces in line with the shows... methods. Each one is created or retired just when
// its answer flips, so repeated calls, such as those during a resize, keep the existing widgets
// and what runs in them.
void CallDock::rebuild()
{
    const bool bar = showsVoiceBar();
    if (bar && !_bar) {
        _bar = new MobileVoiceBar(_context, _onReturn);
        // The cast holds because the constructor installed a QVBoxLayout and nothing here replaces
        // it.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, _bar);
    } else if (!bar && _bar) {
        retireWidget(_bar);
        _bar = nullptr;
    }

    const bool callBar = showsCallBar();
    if (callBar && !_callBar) {
        _callBar = new CallBar(_context);
        // The voice bar is settled first, as its presence decides the index: the call strip goes
        // below it, or to the top when there is none.
        static_cast<QVBoxLayout *>(layout())->insertWidget(_bar ? 1 : 0, _callBar);
    } else if (!callBar && _callBar) {
        retireWidget(_callBar);
        _callBar = nullptr;
    }

    const bool pill = showsCallPill();
    if (pill && !_pill) {
        _pill = new PhoneCallPill(_context, _onReturn);
        _pill->setParent(this);
        // The pill floats over the page's foot by design.
        markOverlay(_pill);
        _pill->installEventFilter(this);
        // Giving a widget a new parent hides it, so it has to be shown explicitly.
        _pill->show();
    } else if (!pill && _pill) {
        retireWidget(_pill);
        // Cleared at once, because place() below would otherwise still move and raise the retired
        // pill.
        _pill = nullptr;
    }

    const bool dock = showsVoiceDock();
    if (dock && !_dock) {
        // A new entrance each time the dock comes back.
        _dock = new PEntrance(_context, new VoiceDockCard(_context, this, _onReturn));
        _dock->setObjectName(u"call-dock"_s);
        // It floats over the page's corner, where a drag may move it.
        markOverlay(_dock);
        _dock->setParent(this);
        // The dock floats over the page's corner by design.
        markOverlay(_dock);
        _dock->installEventFilter(this);
        _dock->show();
    } else if (!dock && _dock) {
        retireWidget(_dock);
        _dock = nullptr;
    }
    place();
}

// Positions the floating pieces by hand, as no layout manages them, and raises them above the page
// and newly inserted strips.
void CallDock::place()
{
    if (_pill) {
        const int width = std::max(this->width() - 2 * margin, 0);
        const int height = _pill->sizeHint().height();
        _pill->setGeometry(margin, this->height() - margin - height, width, height);
        _pill->raise();
    }
    if (_dock) {
        const int width = dockWidth(this->width());
        const QPoint inset = dockInset(size(), width, _offset);
        // The height follows the content, while dockInset() limits the drag by a fixed height.
        const int height = _dock->sizeHint().height();
        // Turns the insets into a top left corner. In an area of 1000 by 700, a dock of 300 by 260
        // with insets of 16 lands at x = 1000 - 16 - 300 = 684 and y = 700 - 16 - 260 = 424.
        _dock->setGeometry(this->width() - inset.x() - width, this->height() - inset.y() - height, width, height);
        _dock->raise();
    }
}

void CallDock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The desktop dock needs room: a narrower area drops it.
    rebuild();
}

// A floating piece posts a LayoutRequest when its content wants another size, for instance when
// video appears in the pill. No layout answers for it here, so place() does, and the event then
// goes on to the piece itself.
bool CallDock::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && (watched == _pill || watched == _dock))
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_call_dock.cpp"
