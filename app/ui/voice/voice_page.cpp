/*
 * Shows a voice channel as a desktop room column with an optional chat panel, or as a phone view.
 * Watchers set in the constructor call build() when the participants' or the room's key changes,
 * while speaking goes to showSpeaking() without a rebuild. build() reads one VoicePageFacts
 * snapshot, picks the desktop or phone builder by the form, and ends in arrange(), which places
 * the page's direct children. The gallery, stage card, preview and control bar are carried from
 * build to build where they still fit. Button actions run later, so they hold the page weakly and
 * ask for the state again.
 */
#include "ui/voice/voice_page.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/slots/view_registry.h"
#include "ui/people/show_profile.h"
#include "ui/voice/call_colours.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/screen_share_dialog.h"
#include "ui/voice/soundboard_sheet.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/adaptive_voice.h"
#include "services/call_presentation.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "ui/chat/channel_threads_button.h"
#include "ui/chat/chat_page.h"
#include "ui/invites/invite_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/slot_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/people/report_dialog.h"
#include "ui/servers/server_dialogs.h"
#include "ui/voice/call_fullscreen.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/camera_device_dialog.h"
#include "ui/voice/camera_preview.h"
#include "ui/voice/mobile_voice_preview.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/screen_share_dialog.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_page_parts.h"
#include "ui/voice/voice_preview.h"
#include "ui/voice/voice_roster.h"
#include "ui/voice/voice_sources.h"
#include "ui/voice/voice_stage.h"
#include "ui/voice/voice_status.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

namespace page_glyphs {
inline constexpr char32_t chat = 59698;
inline constexpr char32_t close = 59737;
inline constexpr char32_t invite = 59733;
inline constexpr char32_t report = 59673;
inline constexpr char32_t popOut = 59702;
inline constexpr char32_t speaker = 59736;
inline constexpr char32_t deafen = 59682;
// Both camera icons go through PGlyph::fill in buildControlBar(), while the other icons of this
// list that are drawn there go through PGlyph::line. A code point changed here has to be looked up
// in the font its call uses.
inline constexpr char32_t cameraOn = 59730;
inline constexpr char32_t cameraOff = 59741;
inline constexpr char32_t switchCamera = 59773;
inline constexpr char32_t goLive = 59717;
} // namespace page_glyphs

// The chat panel takes the whole page below this width.
constexpr int chatAloneBelow = 600;

// A build takes the views it keeps (the gallery, the stage card, the
// preview) out of the page and puts them back, and Qt moves the keyboard
// away from a widget taken out. Whatever in the page had the keyboard has
// it again once the build is done, so that a key pressed after a newcomer
// came (Escape on a focused tile) reaches it.
class KeyboardKept {
public:
    // Must be made before a build takes any widget out, because it records the focus as it stands
    // at that moment. The focus is asked of the whole application, so it may lie outside the page;
    // such a widget is dropped and the build leaves it alone.
    explicit KeyboardKept(QWidget *page) : _page(page), _focused(QApplication::focusWidget())
    {
        if (_focused && !page->isAncestorOf(_focused))
            _focused = nullptr;
    }
    ~KeyboardKept()
    {
        // Gives the focus back only to a widget that lived through the build, lies in the page
        // again and can be seen. When the build has replaced or hidden it, the focus stays where
        // Qt moved it. Nothing is done when the widget never lost the focus, so it gets no
        // needless focus event.
        if (_focused && _focused != QApplication::focusWidget() && _page->isAncestorOf(_focused) &&
            _focused->isVisible())
            _focused->setFocus(Qt::OtherFocusReason);
    }
    KeyboardKept(const KeyboardKept &) = delete;
    KeyboardKept &operator=(const KeyboardKept &) = delete;

private:
    QWidget *_page;
    // A QPointer, since the build may destroy the very widget that had the focus, such as a button
    // of the old content; it then reads as null in the destructor.
    QPointer<QWidget> _focused;
};

// On a phone-width stage the call screen keeps at least this much of the
// page, so that its header, a row of person cards and the collapsed tray
// stay whole; the stage controls take what is left and scroll in it.
constexpr int narrowCallMinimum = 440;

// The stage controls over the call screen on a phone-width page: the
// controls as tall as they ask while the call keeps its minimum, scrolled
// when they need more.
class NarrowStageColumn : public QWidget {
public:
    // Takes over both widgets: the scroll area becomes the owner of `stage` and this column the
    // parent of `call`. The column has no layout, so place() alone decides both sizes, and the
    // event filter is what tells it that the stage's wishes changed.
    NarrowStageColumn(QWidget *stage, QWidget *call) : _call(call)
    {
        setObjectName(u"voice-narrow-stage"_s);
        _scroll = new QScrollArea(this);
        _scroll->setObjectName(u"voice-narrow-stage-scroll"_s);
        _scroll->setFrameShape(QFrame::NoFrame);
        // Sized here, by its height for the width it gets.
        _scroll->setWidgetResizable(false);
        // place() makes the stage exactly as wide as the room left beside the vertical bar, so
        // there is nothing to scroll sideways.
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->setAutoFillBackground(false);
        _scroll->viewport()->setAutoFillBackground(false);
        // Its wrapped lines would otherwise hold it at the height they take
        // at the narrowest width.
        if (stage->layout())
            stage->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        // A minimum already set on the widget outlives the change of its layout's constraint. Left
        // in place, it would hold the stage above the size that place() gives it.
        stage->setMinimumSize(0, 0);
        _scroll->setWidget(stage);
        stage->installEventFilter(this);
        call->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    // The filter sees the request before the stage handles it, so measuring waits for the next
    // turn of the event loop. The event itself is passed on untouched, because the stage still has
    // to lay itself out.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The controls grow and shrink with the stage's roles and its list.
        if (watched == _scroll->widget() && event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { place(); });
        return QWidget::eventFilter(watched, event);
    }

private:
    // Shares the height between stage and call. At 400 by 700 the stage may take 700 - 440 = 260.
    // If it asks for 200 it gets 200 and the call 500. If it asks for 300 it gets 260 and scrolls,
    // and the call keeps 440. On a page of 440 or less the stage gets nothing and the call
    // everything.
    void place()
    {
        QWidget *stage = _scroll->widget();
        if (!stage || !_call)
            return;
        // Wrapped text needs more height the narrower it gets, so the height is asked for a given
        // width. A stage without that relation answers with its size hint, whatever the width.
        const auto heightAt = [stage](int width) {
            return stage->hasHeightForWidth() ? stage->heightForWidth(width) : stage->sizeHint().height();
        };
        const int room = std::max(0, height() - std::min(height(), narrowCallMinimum));
        int inner = width();
        int wanted = heightAt(inner);
        // Decided once, at the full width. The bar then takes its part of the width, and the
        // height is measured again for the narrower stage, or its last lines would be cut off.
        const bool scrolls = wanted > room;
        if (scrolls) {
            inner = std::max(0, width() - _scroll->verticalScrollBar()->sizeHint().width());
            wanted = heightAt(inner);
        }
        const int stageHeight = std::min(wanted, room);
        // The bar is forced on or off instead of left to Qt, so that it is there exactly when its
        // width was subtracted above. With an automatic policy the two could disagree and the
        // stage would be too wide or too narrow.
        _scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        _scroll->setGeometry(0, 0, width(), stageHeight);
        // The scroll area does not resize its widget here, so the stage gets its full wanted
        // height by hand. The part beyond `stageHeight` is what can be scrolled to.
        stage->resize(inner, wanted);
        _call->setGeometry(0, stageHeight, width(), height() - stageHeight);
    }

    QScrollArea *_scroll = nullptr;
    QPointer<QWidget> _call;
};

// ---- what the page follows -------------------------------------------------

struct PublicationKey {
    QString sid;
    MediaTrackRef track;
    bool watched = false;
    std::optional<QString> audioSid;
    // The comparison covers each field, so a field added here takes part in it without further
    // work. What is missing here can change without the page being rebuilt, which matters for
    // anything a build draws.
    bool operator==(const PublicationKey &) const = default;
};

// A pending publication offers no track to compare, so its kind and name are compared in its
// place. Once its track is there it moves to the other list, and both lists differ from before,
// which rebuilds the room.
struct PendingPublicationKey {
    QString sid;
    bool screen = false;
    QString name;
    bool watched = false;
    std::optional<QString> audioSid;
    bool operator==(const PendingPublicationKey &) const = default;
};

// A participant as far as the page builds it: a change of any of these,
// streams included, rebuilds the room. Speaking and the level change many
// times a second while people talk; they repaint the tiles in place.
struct ParticipantKey {
    QString id;
    QString name;
    bool muted = false;
    std::optional<MediaTrackRef> cameraTrack;
    std::optional<MediaTrackRef> screenTrack;
    std::optional<QString> cameraStream;
    std::optional<QString> screenStream;
    std::optional<QString> screenId;
    bool screenWatched = false;
    bool screenAudio = false;
    QString quality;
    QList<PublicationKey> publications;
    QList<PendingPublicationKey> pending;
    bool operator==(const ParticipantKey &) const = default;
};

// The list keeps the engine's order and is compared by position, so a mere change of order counts
// as a change. The tiles depend on that, since galleryConfig() takes each one's hue from the
// index. Without a state or an engine the list is empty, just like that of an empty room.
QList<ParticipantKey> participantKeys(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->services().voice)
        return {};
    QList<ParticipantKey> keys;
    for (const VoicePerson &person : state->services().voice->participants()) {
        // Filled by position, so the order here has to follow the order of the fields in
        // ParticipantKey. Two neighbours of the same type could be swapped without an error from
        // the compiler. The two empty braces are the publication lists, filled right below.
        ParticipantKey key{person.id,
                           person.name,
                           person.muted,
                           person.cameraTrack,
                           person.screenTrack,
                           person.cameraStream,
                           person.screenStream,
                           person.screenId,
                           person.screenWatched,
                           person.screenAudio,
                           person.quality,
                           {},
                           {}};
        for (const VoicePublication &publication : person.publications)
            key.publications.append({publication.sid, publication.track, publication.watched, publication.audioSid});
        for (const PendingVoicePublication &pending : person.pendingPublications)
            key.pending.append({pending.sid, pending.screen, pending.name, pending.watched, pending.audioSid});
        keys.append(std::move(key));
    }
    return keys;
}

// Lists everyone with their flag and not only those who speak. showSpeaking() changes only the
// people it finds here, so someone who fell silent has to be listed with false, or their tile
// would stay lit.
QList<std::pair<QString, bool>> speakingOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    QList<std::pair<QString, bool>> speaking;
    if (state && state->services().voice)
        for (const VoicePerson &person : state->services().voice->participants())
            speaking.append({person.id, person.speaking});
    return speaking;
}

// The room's inputs; the guild, its members, permissions and the states
// themselves are read at the build without being followed.
struct RoomInputs {
    qint64 languageRevision = 0;
    // An empty id stands for no channel, both here and in `voiceChannelId`. The open channel and
    // the room the user is connected to are separate, because the user can look at one while
    // talking in another.
    QString openChannelId;
    QString voiceChannelId;
    std::optional<QString> previewChannelId;
    bool connected = false;
    bool joining = false;
    QString quality;
    bool speakerOn = false;
    // The voice states take part only through this number, which is cheap to compare. The build
    // reads the states themselves from the state object.
    qint64 voiceStatesRevision = 0;
    JsonMap user;
    bool selfMute = false;
    bool selfDeafened = false;
    bool cameraActive = false;
    bool screenSharing = false;
    bool videoAllowed = false;
    bool broadcasting = false;
    qint64 settingsRevision = 0;
    bool browsing = false;
    std::optional<QString> jumpMessageId;
    bool operator==(const RoomInputs &) const = default;
};

// The values are given by position and must stay in the order of RoomInputs' fields. Without a
// state the default value is returned, so the inputs compare equal for as long as there is none.
RoomInputs roomInputs(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state)
        return {};
    VoiceRoom &voice = state->voice();
    const std::optional<Channel> &open = state->navigation().channel();
    const std::optional<Channel> &room = voice.voiceChannel();
    const std::shared_ptr<AdaptiveVoice> &engine = state->services().voice;
    const std::optional<User> &user = state->session().user();
    return {state->texts().languageRevision(), open ? open->id() : QString(), room ? room->id() : QString(),
            state->voicePreview().voicePreviewChannelId(), engine && engine->connected(), voice.voiceConnecting(),
            engine ? engine->quality() : QString(), voice.speakerOn(), state->voiceStates().voiceStatesRevision(),
            // A copy: the record is shared and edited in place.
            user ? user->record().copy() : JsonMap(), voice.selfMute(), voice.selfDeaf(), voice.cameraOn(),
            voice.screenSharing(), voice.videoAllowed(), voice.goingLive(), state->settings().settingsRevision(),
            state->chat().browsingMessageContext(), state->chat().jumpMessageId()};
}

// Raised when a share's sound could not be captured. The state keeps no
// such count: the share dialog says so itself when it starts the share, so
// this stays 0 and the page's check never fires.
qint64 screenAudioWarnings(const PlimorState &)
{
    return 0;
}

// Keeps each part of the selection key in autoSelect() visible, so that no server reads as "null"
// between the colons and not as a gap.
QString idOrNull(const QString &id)
{
    return id.isEmpty() ? u"null"_s : id;
}

// ---- small pieces ----------------------------------------------------------

// The side panel with the shown channel's chat.
class RoomChatPanel : public QWidget {
public:
    RoomChatPanel(PlimorContext &context, std::function<void()> onClose, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context)
    {
        setObjectName(u"voice-room-chat-panel"_s);
        auto *header = new QHBoxLayout;
        header->setContentsMargins(12, 8, 8, 8);
        header->setSpacing(8);
        header->addWidget(new GlyphView(PGlyph::line(page_glyphs::chat), 18, context.colors().onSurfaceVariant));
        // An empty slot that keeps the title's place between the icon and the threads button. The
        // name is made only in setTitle(), and again whenever it changes, without disturbing the
        // rest of the header.
        _title = new QHBoxLayout;
        _title->setContentsMargins(0, 0, 0, 0);
        header->addLayout(_title, 1);
        header->addWidget(new ChannelThreadsButton(context));
        auto *close = new PIcon(context, PGlyph::line(page_glyphs::close), u"close"_s, std::move(onClose));
        close->setObjectName(u"voice-room-chat-close"_s);
        header->addWidget(close);
        auto *column = new QVBoxLayout(this);
        // The one pixel at the left stays free of children, because paintEvent() draws the divider
        // there. Without it the header and the chat would cover the line.
        column->setContentsMargins(1, 0, 0, 0);
        column->setSpacing(0);
        column->addLayout(header);
        _chat = new ChatPage(context, true);
        column->addWidget(_chat, 1);
    }

    // Called at each desktop build while the panel is open, so an unchanged title returns at once.
    // A changed one swaps the label for a new one. The first call makes the label even for an
    // empty title.
    void setTitle(const QString &title)
    {
        if (_name && _name->text() == title)
            return;
        if (_name)
            retireWidget(_name);
        _name = new ElidedLine(title, _context.font(_context.theme().text.titleMedium), _context.colors().onSurface);
        _name->setObjectName(u"voice-room-chat-title"_s);
        _title->addWidget(_name);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.surfaces().surface);
        painter.fillRect(QRect(0, 0, 1, height()), _context.theme().dividerColor);
    }

private:
    PlimorContext &_context;
    QHBoxLayout *_title;
    ElidedLine *_name = nullptr;
    ChatPage *_chat;
};

// Runs one state operation as the page's button does: a failure is an error
// toast, and nothing runs once the page is gone.
PControl::Action stateAction(QWidget *page, PlimorContext *plimor, QString what,
                             std::function<QCoro::Task<>(PlimorState &)> operation)
{
    // The page is held weakly, because the action lives in a control and may be run after the page
    // has gone. Callers may also pass a null page; the action then does nothing.
    QPointer<QWidget> self(page);
    return [self, plimor, what, operation] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [plimor, operation]() -> QCoro::Task<> {
                                    // The state is asked for only when the operation starts, not
                                    // when the button is made. If it is gone by then, the task
                                    // ends without running the operation.
                                    if (PlimorState *state = plimor->app())
                                        co_await operation(*state);
                                }),
                        what);
    };
}

// The control comes back without a parent; the layout it is added to gives it one. The name is set
// here, so each control of the bar can be found by it.
CallControl *callControl(PlimorContext &context, const QString &name, CallControl::Options options)
{
    auto *control = new CallControl(context, std::move(options));
    control->setObjectName(name);
    return control;
}

TextView *pageNotice(PlimorContext &context, const QString &key, const QString &name)
{
    auto *text =
        new TextView(context, context.t(key),
                     context.theme().text.bodySmall.withColor(context.colors().onSurfaceVariant), Qt::AlignHCenter);
    text->setObjectName(name);
    return text;
}

} // namespace

// ---- derived values --------------------------------------------------------

User userFor(PlimorState &state, const VoicePerson &participant)
{
    // Tries three sources in turn: the member list of the open server, the signed-in user, and
    // last a small record made of the participant's own id and name. A user therefore comes back
    // in each case, but the last kind carries no avatar or flags, which matters for someone who is
    // not among the members listed.
    for (const Json &member : state.guilds().members()) {
        const JsonMap user = member.toMap()[u"user"].toMap();
        if (string(user[u"id"]) == participant.id)
            return User(user);
    }
    const std::optional<User> &own = state.session().user();
    if (own && own->id() == participant.id)
        return *own;
    return User(JsonMap{{u"id"_s, participant.id}, {u"display_name"_s, participant.name}});
}

VoicePageFacts VoicePageFacts::read(PlimorState &state)
{
    VoicePageFacts facts;
    const std::optional<Channel> &open = state.navigation().channel();
    const std::optional<Channel> &room = state.voice().voiceChannel();
    // An open voice channel wins over the room the user is in. In room A with voice channel B
    // open, B is shown and `inShownRoom` is false. With a text channel open, or none, room A is
    // shown. With no room and no open voice channel, `shown` stays empty.
    facts.shown = open && open->voice() ? open : room;
    facts.inShownRoom = facts.shown && room && room->id() == facts.shown->id();
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    // True only when the engine is connected, no join is under way and the page shows that very
    // room. Code that runs under this flag may therefore read `facts.shown` without a check, as
    // connectedRoom() and buildControlBar() do.
    facts.connectedHere = engine && engine->connected() && !state.voice().voiceConnecting() && facts.inShownRoom;
    if (facts.shown)
        facts.roomStates = state.voiceStates().voiceStates().value(facts.shown->id());
    if (engine)
        facts.participants = engine->participants();
    // Takes the first record whose `golive` is present and not null, and ignores later ones.
    // `liveState` stays empty when nobody has one, and then the preview offers no watch action.
    for (const Json &entry : facts.roomStates) {
        const JsonMap record = entry.toMap();
        const Json &live = record[u"golive"];
        if (!live.isMissing() && !live.isNull()) {
            facts.liveState = record;
            break;
        }
    }
    // The engine's people are asked first. The user's own share counts as well, so the owner can
    // be the user; the callers compare it with `ownId` before they offer a report.
    for (const VoicePerson &person : facts.participants)
        if (person.screenTrack || person.screenStream) {
            facts.streamOwnerId = person.id;
            break;
        }
    // Used when no participant with a screen was found, for instance when the user is not
    // connected. The id is read from the nested user and else from `user_id`. With neither, the
    // owner is present but an empty string, which is why the control bar also checks for
    // emptiness.
    if (!facts.streamOwnerId && facts.liveState) {
        const QString fromUser = string((*facts.liveState)[u"user"].toMap()[u"id"]);
        facts.streamOwnerId = !fromUser.isEmpty() ? fromUser : string((*facts.liveState)[u"user_id"]);
    }
    // Browsing counts only when the open channel is the one shown. Reading old messages of a text
    // channel must not open the chat of the voice room behind it.
    facts.browsing = facts.shown && open && open->id() == facts.shown->id() && state.chat().browsingMessageContext();
    if (const std::optional<User> &user = state.session().user())
        facts.ownId = user->id();
    return facts;
}

int roomChatPanelWidth(int width)
{
    // A bit over a third of the page, within 280 to 360. A width of 600 gives 228, raised to 280;
    // 800 gives 304; 1000 gives 380, cut to 360. arrange() asks only from 600 up, so at least 320
    // remain for the room.
    return std::clamp(int(std::lround(0.38 * width)), 280, 360);
}

// ---- slots -----------------------------------------------------------------

QWidget *VoicePage::videoFrame(PlimorContext &context, const VoicePerson &participant,
                               const VoicePublication &publication, bool self)
{
    PlimorContext *plimor = &context;
    // Hands back the view it was given when that is already a renderer, with the new fit and track
    // set on it, so the picture goes on without a new widget. A null or different view leads to a
    // new renderer. The casts give both returns the same type, which the lambda needs.
    CallVideoFrame::Builder builder = [plimor, track = publication.track](VideoFit fit, QWidget *previous) {
        if (auto *renderer = qobject_cast<ProcessedVideoRenderer *>(previous)) {
            renderer->setFit(fit);
            renderer->setTrack(track);
            return static_cast<QWidget *>(renderer);
        }
        return static_cast<QWidget *>(
            new ProcessedVideoRenderer(*plimor, track, fit, ProcessedVideoRenderer::MirrorMode::automatic));
    };
    auto *frame = new CallVideoFrame(context, {std::move(builder), context.t(u"videoFit"_s), context.t(u"videoFill"_s),
                                               context.t(u"videoMirror"_s), publication.screen, self});
    // The key is made of the person and the publication, so the same stream has the same key at
    // each build. Person 7 with publication p1 gives "media-7-p1".
    const QString key = u"media-"_s + participant.id + u"-"_s + publication.sid;
    frame->setObjectName(key);
    frame->setProperty("viewKey", key);
    return frame;
}

namespace {

// A task that is finished at once. The gallery's callbacks must return a task in either case, and
// this one is what they return when the state is gone.
QCoro::Task<> withoutVoiceState()
{
    co_return;
}

// The connected room's gallery: the room's streams and people, watching and
// volumes through the state, and the stop only for moderators.
StreamGallery::Config galleryConfig(PlimorContext &context, PlimorState &state, const VoicePageFacts &facts)
{
    // The gallery keeps this config beyond the build, so its callbacks capture the context pointer
    // and copies, never `state` or `facts`, which are only borrowed for this call. Each callback
    // asks for the state again when it runs.
    PlimorContext *plimor = &context;
    const QString ownId = facts.ownId;
    StreamGallery::Config config;
    const std::optional<User> user = state.session().user();
    config.items = voiceStreamItems(
        facts.participants,
        [plimor, ownId](const VoicePerson &person, bool screen) -> QWidget * {
            return new ParticipantMedia(*plimor, person, screen, person.id == ownId);
        },
        ownId,
        [plimor, ownId](const VoicePerson &person, const VoicePublication &publication) {
            return VoicePage::videoFrame(*plimor, person, publication, person.id == ownId);
        },
        [user](const VoicePerson &person) -> std::optional<QString> {
            if (user && user->id() == person.id)
                return user->name();
            return person.name;
        });
    // Counted by index because the index is the tile's hue. People who join or leave ahead of
    // someone shift that person's hue, which is why it is also part of the content key.
    for (qsizetype index = 0; index < facts.participants.size(); ++index) {
        const VoicePerson &person = facts.participants.at(index);
        const User shown = userFor(state, person);
        GalleryPerson entry;
        entry.id = person.id;
        // The user's own name comes from the session record: the display name, or the username
        // when that is empty. Others keep the name that the voice engine gives.
        if (user && user->id() == person.id) {
            const QString display = string(user->record()[u"display_name"]);
            entry.name = display.isEmpty() ? user->username() : display;
        } else {
            entry.name = person.name;
        }
        entry.speaking = person.speaking;
        const int hue = int(index);
        // The tile is made from the copies captured here, so what it draws from them belongs in
        // the content key below too. For id 7, both names Ann, index 2, quality good and muted,
        // that key is "7|Ann|Ann|2|good|muted".
        entry.builder = [plimor, person, shown, hue](MosaicSlot) -> QWidget * {
            return new ParticipantTile(*plimor, person, shown, hue);
        };
        // What the tile shows besides speaking and the level, which it
        // follows in place.
        entry.contentKey = person.id + u'|' + person.name + u'|' + shown.name() + u'|' + QString::number(hue) + u'|' +
                           person.quality + (person.muted ? u"|muted"_s : u""_s);
        config.people.append(std::move(entry));
    }
    config.onWatch = [plimor](const StreamItem &item, bool on) -> QCoro::Task<> {
        PlimorState *hub = plimor->app();
        return hub ? hub->voice().watchStream(item.watchId(), on) : withoutVoiceState();
    };
    // There are three separate volumes: that of one particular screen sound when its publication
    // is known, that of the person's screen in general, and that of the person's voice. Without a
    // state the answer is 1.
    config.volumeOf = [plimor](const StreamItem &item) -> double {
        PlimorState *hub = plimor->app();
        if (!hub)
            return 1;
        if (item.screen && item.audioPublicationId)
            return hub->voice().participantScreenPublicationVolume(item.personId, *item.audioPublicationId);
        return item.screen ? hub->voice().participantScreenVolume(item.personId)
                           : hub->voice().participantVolume(item.personId);
    };
    // Chooses among the three volumes by the same tests as `volumeOf`. The two have to stay alike,
    // or a slider would set one volume and show another.
    config.onVolume = [plimor](const StreamItem &item, double volume) -> QCoro::Task<> {
        PlimorState *hub = plimor->app();
        if (!hub)
            return withoutVoiceState();
        if (item.screen && item.audioPublicationId)
            return hub->voice().setParticipantScreenPublicationVolume(item.personId, *item.audioPublicationId, volume);
        return item.screen ? hub->voice().setParticipantScreenVolume(item.personId, volume)
                           : hub->voice().setParticipantVolume(item.personId, volume);
    };
    config.onFullscreen = [](bool on) { return callSystemFullscreen(on, QVariant()); };
    // Only for those who may moderate the room's voices.
    if (state.guilds().can(512))
        config.onStop = [plimor](const QString &personId) -> QCoro::Task<> {
            PlimorState *hub = plimor->app();
            return hub ? hub->voice().stopParticipantScreen(personId) : withoutVoiceState();
        };
    return config;
}

} // namespace

// ---- VoicePage -------------------------------------------------------------

VoicePage::VoicePage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"VoicePage"_s);
    // Each watch pairs a value with what to run when it changes. The first two rebuild the page
    // and the third only updates what is there, so moving a field from one of the key functions to
    // another changes how much is redone when it changes.
    context.watch(
        this, [this] { return participantKeys(_context); }, [this] { build(); });
    context.watch(
        this, [this] { return roomInputs(_context); }, [this] { build(); });
    context.watch(
        this, [this] { return speakingOf(_context); }, [this] { showSpeaking(); });
    // A page made while the user is in its room takes them back to the chat
    // when they leave, though it builds its form only once shown: the phone
    // form may remake its page while the room's sheets cover it.
    if (PlimorState *state = _context.app()) {
        const std::optional<Channel> shown = VoicePageFacts::read(*state).shown;
        const std::optional<Channel> &room = state->voice().voiceChannel();
        _narrowInRoom = shown && room && room->id() == shown->id();
    }
    // Built once the page has its window: made before, it would take the
    // phone form of a default width.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] { build(); });
}

// Works on the tiles that are already there, found by type below the room's content, and sets each
// by its person's id. A tile whose person is not listed keeps its last state. Before the first
// desktop build there is no content and nothing to do.
void VoicePage::showSpeaking()
{
    if (!_roomContent)
        return;
    const QList<std::pair<QString, bool>> speaking = speakingOf(_context);
    for (ParticipantTile *tile : _roomContent->findChildren<ParticipantTile *>())
        for (const auto &[id, on] : speaking)
            if (id == tile->participant().id)
                tile->setSpeaking(on);
    if (_gallery) {
        QHash<QString, bool> flags;
        for (const auto &[id, on] : speaking)
            flags.insert(id, on);
        _gallery->setSpeaking(flags);
    }
}

VoicePage::~VoicePage()
{
    _speakingExpiry.cancel();
}

VoiceStageControls *VoicePage::stageControls() const
{
    // The desktop column and the phone view each have a stage card of their own. The desktop one
    // can still exist, hidden, while the phone form is shown, so the body decides which of them is
    // meant.
    return _body == Body::narrow ? _narrowStage.data() : _stage;
}

QWidget *VoicePage::roomColumn() const
{
    // Asks whether the column was hidden on purpose, not whether it is on screen at the moment. A
    // column in a page that is not shown yet therefore still counts.
    return _room && !_room->isHidden() ? _room : nullptr;
}

QWidget *VoicePage::chatPanel() const
{
    return _chat;
}

bool VoicePage::wide() const
{
    return _form->wide();
}

bool VoicePage::narrow() const
{
    // Not simply the opposite of wide(), since the form may not be known yet. Code that needs the
    // phone form asks for it by this method and does nothing in between.
    return _form->narrow();
}

// The one entry for each change of the page, and it can run again at any time. It does nothing
// until there is a state and the form is known; the form's signal then brings the first real
// build.
void VoicePage::build()
{
    PlimorState *state = _context.app();
    if (!state || !_form->known())
        return;

    const qint64 warnings = screenAudioWarnings(*state);
    if (_lastScreenAudio && *_lastScreenAudio != warnings) {
        QPointer<VoicePage> self(this);
        PlimorContext *plimor = &_context;
        QTimer::singleShot(0, this, [self, plimor] {
            if (self)
                showPToast(self.data(), *plimor, plimor->t(u"shareAudioUnavailable"_s));
        });
    }
    _lastScreenAudio = warnings;

    // Made before anything is moved and destroyed after arrange() on both ways out of this method.
    // The focus is therefore given back when the widgets have their parents, visibility and places
    // again.
    const KeyboardKept keyboard(this);
    const VoicePageFacts facts = VoicePageFacts::read(*state);
    const std::optional<Channel> &open = state->navigation().channel();
    const QString openId = open ? open->id() : QString();
    const QString shownId = facts.shown ? facts.shown->id() : QString();
    // Once the shown channel is open, the remembered selection is forgotten. If the user later
    // opens another channel, autoSelect() may bring the room back, even for a combination it has
    // tried before.
    if (openId == shownId)
        _autoSelectionKey = std::nullopt;
    autoSelect(*state, facts);

    // Opens the chat when browsing starts, and at each build while there is a message to jump to.
    // Without such a message, a panel that the user closed while browsing stays closed.
    if (facts.browsing && (!_lastBrowsing || state->chat().jumpMessageId()))
        _chatOpen = true;
    _lastBrowsing = facts.browsing;

    if (!wide()) {
        // On the phone form the chat takes the whole page while old messages are browsed. An
        // existing chat view is left alone, so that its scroll position and the text being written
        // outlive the build.
        if (facts.browsing) {
            if (_body != Body::chat)
                setNarrow(new ChatPage(_context, false), Body::chat);
        } else {
            buildNarrow(*state, facts);
        }
        arrange();
        return;
    }
    _speakingExpiry.cancel();
    // Only retires the phone view. setNarrow() returns before it stores the body when the view is
    // null, so `_body` keeps its old value here until roomBody() sets the new one.
    setNarrow(nullptr, Body::empty);
    buildDesktop(*state, facts);
    arrange();
}

// Makes the connected room the open channel when the wide page shows it while another channel, or
// none, is open. It leaves at once when that is already so, when the user is not connected here,
// or on the phone form.
void VoicePage::autoSelect(PlimorState &state, const VoicePageFacts &facts)
{
    const std::optional<Channel> &open = state.navigation().channel();
    if (!wide() || !facts.connectedHere || !facts.shown || (open && open->id() == facts.shown->id()))
        return;
    const std::optional<Guild> &guild = state.navigation().guild();
    const QString openGuildId = guild ? guild->id() : QString();
    // Server, open channel and shown room in one string. With server g1, text channel c5 open and
    // room r1 connected it is "g1:c5:r1"; with no server and no open channel it is "null:null:r1".
    const QString key =
        idOrNull(openGuildId) + u":"_s + idOrNull(open ? open->id() : QString()) + u":"_s + idOrNull(facts.shown->id());
    if (key == _autoSelectionKey)
        return;
    // Remembered before it runs: a failed selection is not tried again for
    // the same server, channel and room.
    _autoSelectionKey = key;
    QPointer<VoicePage> self(this);
    PlimorContext *plimor = &_context;
    const Channel shown = *facts.shown;
    // Put off to the next turn of the event loop, because a selection changes the state that the
    // running build is reading. By then the page may be gone, narrowed or left, so each condition
    // is checked again.
    QTimer::singleShot(0, this, [self, plimor, shown] {
        PlimorState *current = plimor->app();
        // Only the wide form selects the room: a page that narrowed
        // meanwhile leaves the open channel as it is.
        if (!self || !current || current->navigation().page() != u"voice" || !self->wide())
            return;
        runInBackground(perform(self.data(), plimor,
                                [plimor, shown]() -> QCoro::Task<> {
                                    PlimorState *hub = plimor->app();
                                    if (!hub)
                                        co_return;
                                    const std::optional<Guild> &openGuild = hub->navigation().guild();
                                    // Named first: a temporary inside a
                                    // co_await is freed twice by g++ 12.
                                    QString guildId = shown.guildId();
                                    // The server has to be entered before its channel is selected.
                                    // It is skipped when it is already open, or when neither the
                                    // room nor the navigation has a server, since both ids are
                                    // then empty and equal.
                                    if ((openGuild ? openGuild->id() : QString()) != guildId)
                                        co_await hub->guildEntry().selectGuild(std::move(guildId));
                                    // Entering a server takes time, and the state may have gone
                                    // meanwhile, so it is asked for again after the wait and not
                                    // kept from before.
                                    if (PlimorState *after = plimor->app()) {
                                        Channel target = shown;
                                        std::optional<QString> around;
                                        co_await after->chat().selectChannel(std::move(target), std::move(around));
                                    }
                                }),
                        u"voice room selection"_s);
    });
}

// Takes ownership of `view` and retires the one before it. The desktop column and chat are hidden
// but kept, ready for when the page turns wide again. With a null view only the old view goes, and
// `_body` is left as it was.
void VoicePage::setNarrow(QWidget *view, Body body)
{
    if (_narrow)
        retireWidget(_narrow);
    _narrow = view;
    if (!view)
        return;
    _body = body;
    view->setParent(this);
    // A widget that is given a new parent is hidden by Qt, so it has to be shown again explicitly.
    view->show();
    if (_room)
        _room->hide();
    if (_chat)
        _chat->hide();
}

// Works in a fixed order: take out what is kept, retire the old content, build the new one, put
// the kept parts back. Whatever still has the old content as its parent when that is retired goes
// with it, so a new part worth keeping has to be taken out at the top.
void VoicePage::buildDesktop(PlimorState &state, const VoicePageFacts &facts)
{
    if (!_room) {
        _room = new QWidget(this);
        _room->setObjectName(u"voice-room-column"_s);
        auto *column = new QVBoxLayout(_room);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    _room->show();

    // The stage card and the preview keep their own state (an open list, a
    // scroll position) across builds of the same channel: they are taken out
    // of the old content before it goes.
    QWidget *keepStage = nullptr;
    const bool stage = facts.shown && facts.shown->stage();
    // The card belongs to one channel, so it is kept only for the same one. Otherwise the pointer
    // is cleared and the old card goes with the old content.
    if (_stage && stage && _stage->channel().id() == facts.shown->id()) {
        keepStage = _stage;
        _stage->setParent(nullptr);
    } else {
        _stage = nullptr;
    }
    QWidget *keepPreview = nullptr;
    // Taken out in each case, because only roomBody() knows whether it still fits. If it does,
    // roomBody() sets `_preview` to it again; if not, it is retired below, having no parent any
    // more that would do so.
    if (_preview) {
        _preview->setParent(nullptr);
        keepPreview = _preview;
        _preview = nullptr;
    }
    // The bar stands below the room's content, outside it: a build of the
    // room leaves it alone, and it is built anew only when what it shows
    // changes, so that a press on it outlives a newcomer or a new stream.
    const QString barKey = facts.connectedHere ? controlBarKey(state, facts) : QString();
    if (_barHolder && barKey != _controlBarKey) {
        retireWidget(_barHolder);
        _barHolder = nullptr;
        _controlBar = nullptr;
    }
    _controlBarKey = barKey;
    // The gallery is taken out before the old content goes, so its renderers live on. Once the
    // user is no longer connected here it is retired, and the next connection starts with a new
    // one.
    if (_gallery) {
        _gallery->setParent(nullptr);
        if (!facts.connectedHere) {
            retireWidget(_gallery);
            _gallery = nullptr;
        }
    }
    if (_roomContent)
        retireWidget(_roomContent);

    auto *content = new QWidget;
    _roomContent = content;
    auto *column = new QVBoxLayout(content);
    // While connected there is no margin at the bottom, because the holder of the control bar
    // below brings its own space.
    column->setContentsMargins(16, 12, 16, facts.connectedHere ? 0 : 12);
    column->setSpacing(8);
    if (stage) {
        if (!keepStage)
            keepStage = _stage = new VoiceStageControls(_context, *facts.shown);
        column->addWidget(keepStage);
        keepStage->show();
    }

    // Stays empty when no channel is shown, since there is no chat to open then. The icon is made
    // anew at each build, and so takes its accent from the present `_chatOpen`.
    PIcon::Action toggle;
    if (facts.shown) {
        QPointer<VoicePage> self(this);
        toggle = [self] {
            if (self)
                self->openRoomChat();
        };
    }
    auto *chatToggle = new PIcon(_context, PGlyph::line(page_glyphs::chat), u"message"_s, std::move(toggle), _chatOpen);
    chatToggle->setObjectName(u"voice-room-chat-toggle"_s);
    column->addWidget(chatToggle, 0, Qt::AlignRight);

    QWidget *body = roomBody(state, facts, keepPreview);
    if (keepPreview && keepPreview != _preview)
        retireWidget(keepPreview);
    column->addWidget(body, 1);
    body->show();
    // Always at index 0 with the stretch, so the content lies above a bar that was kept from an
    // earlier build and takes all the height the bar leaves.
    static_cast<QVBoxLayout *>(_room->layout())->insertWidget(0, content, 1);
    // At once, not when the layout's queued show lands: the page is read
    // right after a build.
    content->show();
    // A kept bar is left alone. A new one is made only on connecting, or after the key comparison
    // above removed the old one.
    if (facts.connectedHere && !_barHolder) {
        _controlBar = buildControlBar(state, facts);
        _barHolder = new QWidget;
        auto *holder = new QVBoxLayout(_barHolder);
        holder->setContentsMargins(16, 8, 16, 12);
        holder->addWidget(_controlBar);
        _room->layout()->addWidget(_barHolder);
        _barHolder->show();
    }

    syncChatPanel(facts.shown);
}

// Picks the room's content by the first case that fits: connected, joining, people in the room,
// nobody there. It also records the choice in `_body`. `keep` is the old preview or null; when it
// is not taken up, the caller retires it.
QWidget *VoicePage::roomBody(PlimorState &state, const VoicePageFacts &facts, QWidget *keep)
{
    PlimorContext *plimor = &_context;
    if (facts.connectedHere) {
        _body = Body::connected;
        return connectedRoom(state, facts);
    }
    if (facts.inShownRoom && state.voice().voiceConnecting()) {
        _body = Body::joining;
        return new ConnectingVoiceRoom(_context, facts.roomStates);
    }
    std::function<void()> join;
    if (facts.shown) {
        const Channel shown = *facts.shown;
        join = stateAction(this, plimor, u"join voice"_s,
                           [shown](PlimorState &hub) { return hub.voice().joinVoice(shown); });
    }
    // States are read only for a shown channel, so a list that is not empty also means that
    // `facts.shown` is set, and its id can be read below.
    if (!facts.roomStates.isEmpty()) {
        _body = Body::preview;
        std::function<void()> watch;
        if (facts.liveState && facts.shown) {
            const Channel shown = *facts.shown;
            // Muted before the join, not after it, so that someone who only wants to watch does
            // not enter the room with an open microphone.
            watch = stateAction(this, plimor, u"watch voice"_s, [shown](PlimorState &hub) -> QCoro::Task<> {
                hub.voice().setSelfMute(true);
                co_await hub.voice().joinVoice(shown);
            });
        }
        // The preview receives its actions when it is made, so a change between joining and
        // watching needs a new one. In channel c5 that is the step from "c5:join" to "c5:watch".
        // With the same key only the list of people is renewed.
        const QString key = facts.shown->id() + (watch ? u":watch"_s : u":join"_s);
        if (auto *preview = qobject_cast<VoicePreviewView *>(keep); preview && key == _previewKey) {
            preview->setStates(facts.roomStates);
            _preview = preview;
            return preview;
        }
        _previewKey = key;
        _preview = new VoicePreviewView(_context, {true, facts.roomStates, std::move(join), std::move(watch)});
        return _preview;
    }
    _body = Body::empty;
    return new EmptyVoiceRoom(_context, std::move(join));
}

// Builds the header, notices and buttons anew each time, around a gallery that is kept. Runs only
// while connected here, which is why the shown channel is read without a check.
QWidget *VoicePage::connectedRoom(PlimorState &state, const VoicePageFacts &facts)
{
    PlimorContext *plimor = &_context;
    const auto &text = _context.theme().text;
    const QColor secondary = _context.colors().onSurfaceVariant;
    auto *room = new QWidget;
    room->setObjectName(u"voice-connected-room"_s);
    auto *column = new QVBoxLayout(room);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const qreal size = _context.phoneSize(12, 16);
    header->addWidget(new GlyphView(PGlyph::line(voice_glyphs::voiceConnected), size + 4, secondary));
    auto *status =
        new ElidedLine(_context.t(u"voiceConnected"_s), _context.font(text.labelSmall.withSize(size)), secondary);
    status->setObjectName(u"voice-connected-status"_s);
    header->addWidget(status, 1);
    if (state.voice().goingLive()) {
        auto *live = new Tag(_context, _context.t(u"live"_s), secondary);
        live->setObjectName(u"voice-live-tag"_s);
        header->addWidget(live);
    }
    auto *count = new QLabel(QString::number(facts.participants.size()));
    count->setTextFormat(Qt::PlainText);
    count->setFont(_context.font(text.labelSmall.withSize(size)));
    count->setObjectName(u"voice-participant-count"_s);
    QPalette countPalette = count->palette();
    countPalette.setColor(QPalette::WindowText, secondary);
    count->setPalette(countPalette);
    header->addWidget(count);
    column->addLayout(header);

    const std::optional<Guild> &guild = state.navigation().guild();
    if (guild) {
        // The notice is tied to the mere presence of this field in the open server's record. A
        // missing field and one that is null both mean that there is no notice.
        const Json &access = guild->record()[u"platform_access"];
        if (!access.isMissing() && !access.isNull()) {
            auto *audit = new TextView(_context, _context.t(u"platformAuditNotice"_s), text.bodySmall.withSize(11));
            audit->setObjectName(u"voice-platform-audit"_s);
            column->addWidget(audit);
        }
    }

    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    auto *indicator = new ConnectionIndicator(_context, normalizeVoiceQuality(engine ? engine->quality() : QString()),
                                              engine ? engine->pathLabel() : u"sfu"_s);
    column->addWidget(indicator, 0, Qt::AlignLeft);

    QPointer<VoicePage> self(this);
    const QString ownId = facts.ownId;
    auto *connection = new PTextButton(_context, u"yourConnection"_s);
    connection->setObjectName(u"call-your-connection"_s);
    // The button is its own anchor, so it has to exist before its action can refer to it. The weak
    // pointer covers a press that is handled after a rebuild has replaced the button.
    QPointer<QWidget> connectionAnchor(connection);
    connection->setOnPressed([connectionAnchor, plimor, ownId] {
        if (connectionAnchor)
            runInBackground(showCallConnection(connectionAnchor, plimor, ownId), u"call connection"_s);
    });
    column->addWidget(connection, 0, Qt::AlignLeft);

    // Kept across builds: its cards, and the renderers in them, are updated
    // in place.
    if (_gallery)
        _gallery->setConfig(galleryConfig(_context, state, facts));
    else
        _gallery = new StreamGallery(_context, galleryConfig(_context, state, facts));
    // The layout makes the new room its parent again. A kept gallery was hidden when it lost its
    // old parent, so it is shown explicitly.
    column->addWidget(_gallery, 1);
    _gallery->show();

    const Channel shown = *facts.shown;
    auto *invite = new PButton(_context, u"inviteToVoice"_s, {}, PGlyph::line(page_glyphs::invite), true);
    invite->setObjectName(u"voice-invite"_s);
    QPointer<QWidget> inviteAnchor(invite);
    invite->setOnPressed([inviteAnchor, plimor, shown] {
        if (inviteAnchor)
            runInBackground(inviteDialog(inviteAnchor, plimor, std::nullopt, shown), u"voice invite"_s);
    });
    column->addWidget(invite, 0, Qt::AlignLeft);
    return room;
}

// Has to hold whatever buildControlBar() reads, or the bar would go on showing an old value. In
// channel c5 with no one else's stream, language 3, settings 12, video allowed and the user muted,
// the key is "c5::3:12:001100000".
QString VoicePage::controlBarKey(PlimorState &state, const VoicePageFacts &facts) const
{
    VoiceRoom &voice = state.voice();
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    const std::optional<User> &user = state.session().user();
    // The user's own share counts as none here, because the bar offers a report only for the
    // stream of someone else. Starting a share still changes the key, through its flag.
    const QString streamOwner =
        facts.streamOwnerId && *facts.streamOwnerId != facts.ownId ? *facts.streamOwnerId : QString();
    const QList<bool> flags{
        _context.mobile(),   voice.stageAudience(), voice.videoAllowed(),  voice.selfMute(),
        voice.selfDeaf(),    voice.cameraOn(),      voice.screenSharing(), engine && engine->microphoneError(),
        user && user->teen()};
    // The settings hold the theme, which the bar's notices are drawn in.
    QString key = (facts.shown ? facts.shown->id() : QString()) + u':' + streamOwner + u':' +
                  QString::number(state.texts().languageRevision()) + u':' +
                  QString::number(state.settings().settingsRevision()) + u':';
    for (const bool flag : flags)
        key += flag ? u'1' : u'0';
    return key;
}

// The values are read once and fixed in the controls. That holds because a change of any of them
// changes the key and brings a new bar. An action left empty marks something the user may not do
// at the moment.
QWidget *VoicePage::buildControlBar(PlimorState &state, const VoicePageFacts &facts)
{
    PlimorContext *plimor = &_context;
    QPointer<VoicePage> self(this);
    VoiceRoom &voice = state.voice();
    const bool phone = _context.mobile();
    const bool audience = voice.stageAudience();
    const bool videoAllowed = voice.videoAllowed();
    const bool muted = voice.selfMute();
    const bool deafened = voice.selfDeaf();
    const bool cameraOn = voice.cameraOn();
    const bool sharing = voice.screenSharing();
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;

    auto *bar = new QWidget;
    bar->setObjectName(u"voice-control-bar"_s);
    auto *wrap = new WrapLayout(phone ? 6 : 10, phone ? 6 : 10, WrapLayout::Lines::centred, bar);
    bar->setLayout(wrap);

    if (engine && engine->microphoneError())
        wrap->addWidget(pageNotice(_context, u"microphoneUnavailable"_s, u"voice-microphone-unavailable"_s));

    const std::optional<User> &user = state.session().user();
    if (user && user->teen() && !videoAllowed) {
        auto *guardian = new QWidget;
        guardian->setObjectName(u"voice-guardian-notice"_s);
        auto *lines = new QVBoxLayout(guardian);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(pageNotice(_context, u"guardian_live_required"_s, u"voice-guardian-text"_s));
        auto *family = new PTextButton(_context, u"family"_s, [plimor] {
            if (PlimorState *current = plimor->app())
                current->navigation().open(u"family"_s);
        });
        family->setObjectName(u"voice-family"_s);
        lines->addWidget(family, 0, Qt::AlignHCenter);
        wrap->addWidget(guardian);
    }

    // An owner may be known as an empty id when the room's state names nobody, and a report needs
    // a person. The user's own stream gets no report button.
    if (facts.streamOwnerId && !facts.streamOwnerId->isEmpty() && *facts.streamOwnerId != facts.ownId) {
        const QString owner = *facts.streamOwnerId;
        const QString channelId = facts.shown->id();
        auto *report = new QWidget;
        report->setObjectName(u"voice-report-stream"_s);
        auto *row = new QHBoxLayout(report);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new GlyphView(PGlyph::line(page_glyphs::report), 16, _context.colors().onSurfaceVariant));
        auto *button = new PTextButton(_context, u"reportStream"_s);
        button->setObjectName(u"voice-report-stream-button"_s);
        QPointer<QWidget> anchor(button);
        button->setOnPressed([anchor, plimor, owner, channelId] {
            if (anchor)
                runInBackground(reportStreamDialog(anchor, plimor, owner, channelId), u"report stream"_s);
        });
        row->addWidget(button);
        wrap->addWidget(report);
    }

    wrap->addWidget(callControl(_context, u"voice-control-pop-out"_s,
                                {PGlyph::line(page_glyphs::popOut), u"popOutCall"_s, std::nullopt,
                                 stateAction(this, plimor, u"pop out call"_s, [](PlimorState &hub) {
                                     return hub.services().callPresentation->enter();
                                 })}));

    wrap->addWidget(new CallAudioOptionsButton(_context));

    PControl::Action mute;
    // Stage listeners get no mute action, as they have no voice in the room. The control itself
    // stays in the bar and goes on showing the state.
    if (!audience)
        mute = stateAction(this, plimor, u"mute"_s, [](PlimorState &hub) { return hub.voice().toggleMute(); });
    wrap->addWidget(new NoiseMicControl(
        _context, callControl(_context, u"voice-control-mute"_s,
                              {PGlyph::line(muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone), u"mute"_s,
                               muted ? u"microphoneOff"_s : u"microphoneOn"_s, std::move(mute), muted})));

    wrap->addWidget(callControl(
        _context, u"voice-control-deafen"_s,
        {PGlyph::line(page_glyphs::deafen), u"deafen"_s, deafened ? u"deafenedOn"_s : u"deafenedOff"_s,
         stateAction(this, plimor, u"deafen"_s, [](PlimorState &hub) { return hub.voice().toggleDeaf(); }), deafened}));

    PControl::Action camera;
    // Video has to be allowed to turn the camera on, but not to turn it off. Someone whose
    // permission ends while the camera runs can still stop it.
    if (!audience && (videoAllowed || cameraOn))
        camera = [self, plimor] {
            if (self)
                runInBackground(perform(self.data(), plimor,
                                        [self, plimor] { return toggleCameraWithPreview(self.data(), plimor); }),
                                u"camera"_s);
        };
    wrap->addWidget(new CameraDeviceControl(
        _context, callControl(_context, u"voice-control-camera"_s,
                              {PGlyph::fill(cameraOn ? page_glyphs::cameraOn : page_glyphs::cameraOff), u"camera"_s,
                               cameraOn ? u"cameraOn"_s : u"cameraOff"_s, std::move(camera), cameraOn})));

    // Offered only while the camera runs, and only on a phone.
    if (phone && cameraOn)
        wrap->addWidget(callControl(_context, u"voice-control-switch-camera"_s,
                                    {PGlyph::line(page_glyphs::switchCamera), u"switchCamera"_s, u"frontCamera"_s,
                                     stateAction(this, plimor, u"switch camera"_s,
                                                 [](PlimorState &hub) { return hub.voice().switchCamera(); })}));

    // Three outcomes: a running share can be stopped whatever the permissions are, someone allowed
    // to send video gets the dialog, and for the rest the action stays empty.
    PControl::Action share;
    if (sharing)
        // The state's share toggles: a press that lands after the share
        // ended by itself must not start a new one.
        share = stateAction(this, plimor, u"stop sharing"_s, [](PlimorState &hub) -> QCoro::Task<> {
            if (!hub.voice().screenSharing())
                co_return;
            // Named first: a temporary inside a co_await is freed twice by
            // g++ 12.
            std::optional<QString> source;
            QString quality = u"720p30"_s;
            std::optional<QString> title;
            co_await hub.voice().share(std::move(source), false, false, std::move(quality), std::move(title));
        });
    else if (videoAllowed && !audience)
        share = [self, plimor] {
            if (self)
                runInBackground(screenShareDialog(self.data(), plimor), u"screen share dialog"_s);
        };
    wrap->addWidget(callControl(_context, u"voice-control-share"_s,
                                {PGlyph::line(voice_glyphs::screen), sharing ? u"stopSharing"_s : u"shareScreen"_s,
                                 std::nullopt, std::move(share), sharing}));

    if (!phone && videoAllowed && !audience)
        wrap->addWidget(new VoiceSourcesButton(_context));

    // Going live uses the same dialog as sharing, with one more argument. The button stays in
    // place for those who may not use it, but without an action.
    if (!phone) {
        PControl::Action live;
        if (videoAllowed && !audience)
            live = [self, plimor] {
                if (self)
                    runInBackground(screenShareDialog(self.data(), plimor, true), u"go live dialog"_s);
            };
        auto *goLive = new PButton(_context, u"goLive"_s, std::move(live), PGlyph::line(page_glyphs::goLive), true);
        goLive->setObjectName(u"voice-go-live"_s);
        wrap->addWidget(goLive);
    }

    wrap->addWidget(callControl(
        _context, u"voice-control-leave"_s,
        {PGlyph::line(voice_glyphs::hangUp), u"leaveCall"_s, std::nullopt,
         stateAction(this, plimor, u"leave voice"_s, [](PlimorState &hub) { return hub.voice().leaveVoice(true); }),
         false, true}));
    return bar;
}

void VoicePage::openRoomChat()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    // Read at the press and not taken from the last build, so the chat opened is that of the
    // channel shown now.
    const VoicePageFacts facts = VoicePageFacts::read(*state);
    if (!facts.shown)
        return;
    runInBackground(runOpenRoomChat(this, &_context, *facts.shown), u"room chat"_s);
}

// Static, with its arguments by value, because it may wait longer than the page lives. The page is
// reached only through the weak pointer, which is checked again after the waits.
QCoro::Task<> VoicePage::runOpenRoomChat(QPointer<VoicePage> page, PlimorContext *plimor, Channel shown)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    ActionFactory action = [page, plimor, shown]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        const std::optional<Channel> &open = state->navigation().channel();
        // The chat shows the open channel, so the room's channel is opened first when another one
        // is. Its server comes before it, as in autoSelect(), and the state is asked for again
        // after that wait.
        if (!open || open->id() != shown.id()) {
            const std::optional<Guild> &guild = state->navigation().guild();
            QString guildId = shown.guildId();
            if ((guild ? guild->id() : QString()) != guildId)
                co_await state->guildEntry().selectGuild(std::move(guildId));
            if (PlimorState *after = plimor->app()) {
                Channel target = shown;
                std::optional<QString> around;
                co_await after->chat().selectChannel(std::move(target), std::move(around));
            }
        }
        if (!page)
            co_return;
        // On the wide form this opens or closes the side panel; on the phone form it goes to the
        // chat page. In a page whose form is not known nothing more happens, though the channel
        // stays selected.
        if (page->wide())
            page->setChatOpen(!page->_chatOpen);
        else if (!page->narrow())
            co_return;
        else if (PlimorState *after = plimor->app())
            after->navigation().open(u"chat"_s);
    };
    QPointer<QWidget> context(page.data());
    co_await perform(context, plimor, std::move(action));
}

// The one way by which the user's presses change the panel. It only sets the flag and rebuilds;
// syncChatPanel() then makes or retires the panel and arrange() divides the width.
void VoicePage::setChatOpen(bool open)
{
    if (open == _chatOpen)
        return;
    _chatOpen = open;
    // The toggle's accent follows the panel.
    build();
}

// Brings the panel in line with `_chatOpen`. An open panel is kept across builds, so the chat in
// it keeps its state, and only its title is renewed. It is reached only from the desktop build; on
// the phone form the panel is merely hidden.
void VoicePage::syncChatPanel(const std::optional<Channel> &shown)
{
    if (_chatOpen && !_chat) {
        QPointer<VoicePage> self(this);
        auto *panel = new RoomChatPanel(_context, [self] {
            if (self)
                self->setChatOpen(false);
        });
        panel->setParent(this);
        panel->show();
        _chat = panel;
    } else if (!_chatOpen && _chat) {
        retireWidget(_chat);
        _chat = nullptr;
    }
    // The cast holds because a RoomChatPanel is the only kind of widget that is ever put into
    // `_chat` here.
    if (_chat)
        static_cast<RoomChatPanel *>(_chat)->setTitle(shown ? shown->name() : _context.t(u"message"_s));
}

// A phone view takes the whole area. Otherwise the panel's width is taken from the room's: at 1000
// wide the chat gets 360 and the room 640. At 500 the chat gets all 500 and the room is hidden.
// With the chat closed the room has the full width.
void VoicePage::arrange()
{
    const QRect area = rect();
    if (_narrow) {
        _narrow->setGeometry(area);
        return;
    }
    const int width = area.width();
    const bool chatShown = _chatOpen && _chat;
    const int panel = !chatShown ? 0 : width < chatAloneBelow ? width : roomChatPanelWidth(width);
    if (_room) {
        _room->setVisible(!(chatShown && width < chatAloneBelow));
        _room->setGeometry(0, 0, width - panel, area.height());
    }
    if (_chat) {
        _chat->setGeometry(width - panel, 0, panel, area.height());
        _chat->setVisible(chatShown);
    }
}

void VoicePage::resizeEvent(QResizeEvent *)
{
    arrange();
}

// ---- the phone form --------------------------------------------------------

void VoicePage::buildNarrow(PlimorState &state, const VoicePageFacts &facts)
{
    // Only the channel ids are compared, not the engine's connection, so a room that is still
    // being joined counts as here too and is told apart further down.
    const std::optional<Channel> &room = state.voice().voiceChannel();
    const bool here = facts.shown && room && room->id() == facts.shown->id();
    QPointer<VoicePage> self(this);
    PlimorContext *plimor = &_context;
    if (here) {
        _narrowInRoom = true;
    } else if (_narrowInRoom) {
        // The user left the room while the page showed it: back to the chat.
        _narrowInRoom = false;
        // Put off, since opening another page in the middle of a build could remove this one. The
        // user goes back to the chat only if they are still on the phone's voice page and in no
        // room at all; someone who changed rooms stays.
        QTimer::singleShot(0, this, [self, plimor] {
            PlimorState *hub = plimor->app();
            if (self && self->narrow() && hub && hub->navigation().page() == u"voice" && !hub->voice().voiceChannel())
                hub->navigation().open(u"chat"_s);
        });
    }
    const std::optional<QString> &previewId = state.voicePreview().voicePreviewChannelId();
    // Opens the sheet for the channel marked for preview, unless the user is in it already or a
    // sheet is showing. Without a mark the optional is empty and never equals an id.
    if (!here && facts.shown && previewId == facts.shown->id() && !mobileVoicePreviewActive(state)) {
        // Taken at once, so that the next build does not open a second sheet.
        state.voicePreview().setVoicePreviewChannelId(std::nullopt);
        const Channel shown = *facts.shown;
        QTimer::singleShot(0, this, [self, plimor, shown] {
            if (self)
                runInBackground(previewNarrow(self, plimor, shown), u"voice preview"_s);
        });
    }
    if (!here) {
        _speakingExpiry.cancel();
        // The list is made once and then left alone while it is shown, so a build caused by a
        // change in some voice state does not throw away its scroll position.
        if (_body != Body::list) {
            // The frame registers the phone channel list; a page shown
            // without the frame has no list to show.
            QWidget *list = makeRegisteredView(_context, u"ChannelSidebar:phone"_s);
            if (!list)
                list = new QWidget;
            list->setObjectName(u"voice-channel-list"_s);
            setNarrow(list, Body::list);
        }
        return;
    }
    if (state.voice().voiceConnecting()) {
        _speakingExpiry.cancel();
        if (_body != Body::joining)
            setNarrow(new ConnectingVoiceRoom(_context, facts.roomStates), Body::joining);
        return;
    }
    MobileCall::Config config = narrowConfig(state, facts);
    const bool stage = facts.shown->stage();
    // The view can stay only if its shape still fits: a stage needs its card for the same channel,
    // an ordinary room needs to have no card. Going from a stage to an ordinary room therefore
    // makes a new view.
    const bool stageKept = stage ? _narrowStage && _narrowStage->channel().id() == facts.shown->id() : !_narrowStage;
    if (_narrowCall && _body == Body::narrow && stageKept) {
        // The config is swapped inside the living call screen, so what the user has open or
        // scrolled there outlasts the build.
        _narrowCall->setConfig(std::move(config));
        return;
    }
    auto *call = new MobileCall(_context, std::move(config));
    QWidget *view = call;
    _narrowStage = nullptr;
    if (stage) {
        // The stage's own controls stand above the call screen.
        _narrowStage = new VoiceStageControls(_context, *facts.shown);
        // The column becomes the owner of both, so retiring it later removes the controls and the
        // call together.
        view = new NarrowStageColumn(_narrowStage, call);
    }
    _narrowCall = call;
    setNarrow(view, Body::narrow);
}

QCoro::Task<> VoicePage::previewNarrow(QPointer<VoicePage> page, PlimorContext *plimor, Channel shown)
{
    // The page is asked first: once it is gone, the context it was made in
    // may be gone too (a window closed while the sheet was open).
    const auto stillHere = [&page]() -> PlimorState * {
        if (!page)
            return nullptr;
        PlimorState *state = page->_context.app();
        return state && state->navigation().page() == u"voice" ? state : nullptr;
    };
    PlimorState *state = stillHere();
    // The sheet is the phone form's: a page that turned wide meanwhile, or
    // left its window, shows none.
    if (!state || !page->narrow() || !page->isVisible())
        co_return;
    const std::optional<Channel> &open = state->navigation().channel();
    const std::optional<Channel> &room = state->voice().voiceChannel();
    // Between the request and this turn the user may have opened another channel or joined this
    // one. In either case the sheet would be for the wrong place.
    if (!open || open->id() != shown.id() || (room && room->id() == shown.id()))
        co_return;
    co_await showMobileVoicePreview(page.data(), plimor, shown);
    // Closed without joining: back to the chat, with the list in view.
    state = stillHere();
    // Being in a room at this point means that the user joined from the sheet, so the page stays.
    // Otherwise the sheet was dismissed.
    if (!state || state->voice().voiceChannel())
        co_return;
    state->navigation().open(u"chat"_s);
    // Opening the chat may have removed this page, so the pointer is checked once more before it
    // is used to find the panel host.
    if (MobilePanelHost *panels = page ? MobilePanelHost::maybeOf(page.data()) : nullptr)
        panels->showPanel(1);
}

// Describes the call screen as plain values and callbacks. Streams, their volumes and the stop are
// taken over from the gallery's config, so that both forms follow the same rules; the people are
// built here. It also sets the timer for rings that go out, so it is meant for a build and not for
// a mere look at the config.
MobileCall::Config VoicePage::narrowConfig(PlimorState &state, const VoicePageFacts &facts)
{
    PlimorContext *plimor = &_context;
    QPointer<VoicePage> self(this);
    VoiceRoom &voice = state.voice();
    const Channel shown = *facts.shown;
    const std::optional<User> &own = state.session().user();
    StreamGallery::Config gallery = galleryConfig(_context, state, facts);

    MobileCall::Config config;
    config.title = shown.name();
    config.privateCall = false;
    config.speakerOn = voice.speakerOn();
    config.speakerAvailable = voice.speakerAvailable();
    config.cameraOn = voice.cameraOn();
    config.muted = voice.selfMute();
    config.deafened = voice.selfDeaf();
    config.sharing = voice.screenSharing();
    config.streams = gallery.items;
    config.onWatchStream = gallery.onWatch;
    config.streamVolumeOf = gallery.volumeOf;
    config.onStreamVolume = gallery.onVolume;
    config.onStopScreen = gallery.onStop;
    const std::shared_ptr<AdaptiveVoice> &engine = state.services().voice;
    if (engine && engine->microphoneError())
        config.errorKey = u"microphoneUnavailable"_s;
    if (const std::optional<Guild> &guild = state.navigation().guild()) {
        const Json &access = guild->record()[u"platform_access"];
        if (!access.isMissing() && !access.isNull())
            config.auditNotice = _context.t(u"platformAuditNotice"_s);
    }

    // Any earlier timer is dropped first, since the people and their rings are worked out anew
    // below. At most one is pending at a time.
    _speakingExpiry.cancel();
    Clock &clock = *state.services().clock;
    const VoiceInstant now = voiceInstant(clock.now());
    std::optional<VoiceInstant> nextExpiry;

    // The user is asked about separately, so that their own share counts even when the engine does
    // not list them among the participants.
    if (voice.participantSharing(facts.ownId))
        config.sharingIds << facts.ownId;
    for (const VoicePerson &person : facts.participants) {
        if (voice.participantSharing(person.id))
            config.sharingIds << person.id;
        const bool isOwn = person.id == facts.ownId;
        const User user = userFor(state, person);
        MobileCallPerson entry;
        entry.id = person.id;
        entry.name = person.name;
        entry.avatarUrl = user.avatar();
        // A ring that only the room's states give goes out four seconds
        // after the last activity; the engine's own ring lasts as it says.
        const std::optional<VoiceInstant> until =
            isOwn ? std::nullopt : voiceStateSpeakingUntil(facts.roomStates, person.id, now);
        entry.speaking = person.speaking || until;
        // Keeps the earliest end among the rings that only the room's states hold up. With one
        // ring ending in 2 seconds and another in 4, the page is built again after 2, and that
        // build sets the timer for the other.
        if (!person.speaking && until && (!nextExpiry || *until < *nextExpiry))
            nextExpiry = until;
        entry.level = person.level;
        entry.muted = person.muted;
        if (isOwn) {
            // The user's own state is known directly. For others it comes from the room's records,
            // where the id may stand in the nested user or in `user_id`.
            entry.deafened = voice.selfDeaf();
        } else {
            for (const Json &roomState : facts.roomStates) {
                const JsonMap record = roomState.toMap();
                QString userId = string(record[u"user"].toMap()[u"id"]);
                if (userId.isEmpty())
                    userId = string(record[u"user_id"]);
                if (userId == person.id && record[u"self_deaf"].isTrue())
                    entry.deafened = true;
            }
        }
        entry.accent = callProfileAccent(isOwn ? own : std::optional<User>(user));
        if (user.record()[u"flags"].toMap()[u"orvane"].isTrue()) {
            // A function and not a finished widget, because the config may be copied and a widget
            // can have only one place. Each call makes a new one for the caller to own; the
            // connection badge below works alike.
            entry.badge = [plimor]() -> QWidget * {
                auto *mark = new GlyphView(PGlyph::fill(59737), 14, plimor->colors().primary);
                return new MobilePill(*plimor, mark);
            };
        }
        const QString quality = person.quality;
        const QString id = person.id;
        const QString name = person.name;
        entry.connection = [plimor, id, name, quality]() -> QWidget * {
            return new CallConnectionBadge(*plimor, id, name, quality);
        };
        entry.onTap = [self, plimor, user] {
            if (self)
                runInBackground(showProfile(self.data(), plimor, user), u"voice profile"_s);
        };
        config.people << entry;
    }
    if (nextExpiry) {
        // The clock counts in milliseconds: the ring's last microsecond still
        // waits a whole one, so it never goes out early.
        const auto delay = std::chrono::ceil<Milliseconds>(*nextExpiry - now);
        // The build it starts comes through here again, finds that ring over and sets the timer
        // for the next one, if there is any. The weak pointer covers a page that has gone before
        // the time is up.
        _speakingExpiry = clock.schedule(delay, [self] {
            if (self)
                self->build();
        });
    }

    config.onMinimize = [plimor] {
        if (PlimorState *hub = plimor->app())
            hub->navigation().open(u"chat"_s);
    };
    // Selects the room's channel unless it is open already, so that the panel shows this room. The
    // page may go away during that wait, so it is checked again before its panel host is looked
    // up.
    config.onHeaderTap = stateAction(this, plimor, u"voice header"_s, [self, shown](PlimorState &hub) -> QCoro::Task<> {
        const std::optional<Channel> &open = hub.navigation().channel();
        if (!open || open->id() != shown.id())
            co_await hub.chat().selectChannel(shown);
        if (MobilePanelHost *panels = self ? MobilePanelHost::maybeOf(self.data()) : nullptr)
            panels->showPanel(-1);
    });
    config.onMessage = stateAction(this, plimor, u"voice message"_s, [shown](PlimorState &hub) -> QCoro::Task<> {
        const std::optional<Channel> &open = hub.navigation().channel();
        if (!open || open->id() != shown.id())
            co_await hub.chat().selectChannel(shown);
        hub.navigation().open(u"chat"_s);
    });
    config.onInvite = [self, plimor, shown] {
        if (self)
            runInBackground(showMobileInvite(self.data(), plimor, shown), u"voice invite"_s);
    };
    config.onSpeaker = stateAction(this, plimor, u"voice speaker"_s,
                                   [](PlimorState &hub) { return hub.voice().toggleVoiceSpeaker(); });
    config.onMute =
        stateAction(this, plimor, u"voice mute"_s, [](PlimorState &hub) { return hub.voice().toggleMute(); });
    config.onDeafen =
        stateAction(this, plimor, u"voice deafen"_s, [](PlimorState &hub) { return hub.voice().toggleDeaf(); });
    config.onLeave =
        stateAction(this, plimor, u"leave voice"_s, [](PlimorState &hub) { return hub.voice().leaveVoice(); });
    config.onSoundboard = [self, plimor] {
        if (self)
            runInBackground(showSoundboard(self.data(), plimor), u"soundboard"_s);
    };
    const QString ownId = facts.ownId;
    config.onConnection = [self, plimor, ownId] {
        if (self)
            runInBackground(showCallConnection(self.data(), plimor, ownId), u"call connection"_s);
    };
    config.onVoiceSettings = [plimor] {
        if (PlimorState *hub = plimor->app()) {
            hub->navigation().open(u"settings"_s);
            hub->navigation().setSettingsSection(u"voice"_s);
            hub->changed();
        }
    };
    const bool audience = voice.stageAudience();
    // The same rule as on the desktop bar: a running camera can be switched off even when video is
    // no longer allowed, but stage listeners get no camera at all.
    if (!audience && (voice.videoAllowed() || voice.cameraOn())) {
        config.onCamera = [self, plimor] {
            if (self)
                runInBackground(perform(self.data(), plimor,
                                        [self, plimor]() -> QCoro::Task<> {
                                            if (self)
                                                co_await toggleCameraWithPreview(self.data(), plimor);
                                        }),
                                u"voice camera"_s);
        };
    }
    // A long press shows the preview even to a user who opted out of it.
    if (!audience && voice.videoAllowed() && !voice.cameraOn())
        config.onCameraLongPress = [self, plimor] {
            if (self)
                runInBackground(perform(self.data(), plimor,
                                        [self, plimor]() -> QCoro::Task<> {
                                            if (self)
                                                co_await toggleCameraWithPreview(self.data(), plimor, true);
                                        }),
                                u"voice camera"_s);
        };
    if (!audience) {
        // One button with two meanings: with a share running it ends it, otherwise it opens the
        // dialog. The choice is made at the build, which a change of the sharing flag in the
        // room's inputs brings about.
        if (voice.screenSharing())
            config.onShareScreen =
                stateAction(this, plimor, u"voice share"_s, [](PlimorState &hub) { return hub.voice().share(); });
        else
            config.onShareScreen = [self, plimor] {
                if (self)
                    runInBackground(screenShareDialog(self.data(), plimor), u"voice share"_s);
            };
    }
    if (voice.cameraOn())
        config.onSwitchCamera =
            stateAction(this, plimor, u"switch camera"_s, [](PlimorState &hub) { return hub.voice().switchCamera(); });
    // Answers 1.0, the same as the gallery's volume, when there is no state to ask.
    config.volumeOf = [plimor](const QString &id) {
        PlimorState *hub = plimor->app();
        return hub ? hub->voice().participantVolume(id) : 1.0;
    };
    config.screenVolumeOf = [plimor](const QString &id) {
        PlimorState *hub = plimor->app();
        return hub ? hub->voice().participantScreenVolume(id) : 1.0;
    };
    config.onVolume = [self, plimor](const QString &id, double volume) {
        // The action is made and run on the spot, to give a failed change the same error toast as
        // a button press. If the page is gone, the pointer passed on is null and the action does
        // nothing.
        stateAction(self.data(), plimor, u"person volume"_s,
                    [id, volume](PlimorState &hub) { return hub.voice().setParticipantVolume(id, volume); })();
    };
    config.onScreenVolume = [self, plimor](const QString &id, double volume) {
        stateAction(self.data(), plimor, u"screen volume"_s,
                    [id, volume](PlimorState &hub) { return hub.voice().setParticipantScreenVolume(id, volume); })();
    };
    config.onToggleUserMute = [self, plimor](const QString &id) {
        stateAction(self.data(), plimor, u"person mute"_s,
                    [id](PlimorState &hub) { return hub.voice().toggleParticipantMute(id); })();
    };
    config.wrapMicrophone = [plimor](QWidget *button) -> QWidget * { return new NoiseMicControl(*plimor, button); };
    return config;
}

} // namespace plimor

#include "moc_voice_page.cpp"
