/*
 * Draws a call between users in two widgets: a small window with a preview, and a page that takes
 * the shape of a ring, a wide call or a phone call. The page is driven by one method, `refresh`,
 * which reads the whole call afresh, picks the shape and hands the reading to that shape's
 * builder. A builder joins what a section shows into a text key and replaces the section when the
 * key differs, so frequent notifications cost little. Button presses become coroutines that look
 * the state up again when they run, since page and state may go while they wait. Two flags, one
 * for the microphone and one for other operations, keep a second press from starting the same work
 * twice.
 */
#include "ui/voice/call_page.h"
#include "ui/voice/connection_details.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "services/adaptive_voice.h"
#include "services/call_presentation.h"
#include "services/connection_stats.h"
#include "services/p2p_call.h"
#include "services/screen_preview.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/media_controls/audio_controls.h"
#include "ui/media_controls/noise_controls.h"
#include "ui/people/show_profile.h"
#include "ui/voice/call_bar.h"
#include "ui/voice/call_colours.h"
#include "ui/voice/call_dock.h"
#include "ui/voice/call_fullscreen.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_page_read.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/camera_device_dialog.h"
#include "ui/voice/camera_preview.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/screen_share_dialog.h"
#include "ui/voice/soundboard_sheet.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_page.h"
#include "ui/voice/voice_page_parts.h"
#include "ui/voice/voice_status.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

inline constexpr char32_t compactReturnGlyph = 59728;

} // namespace

// The layout made here lasts as long as the window, and `rebuild` fills it again each time. The
// watched tuple holds what decides the content: whether a call is active, the voice channel's name
// and the language revision.
CompactCallPage::CompactCallPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"compact-call-page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PlimorContext *plimor = &context;
    context.watch(
        this,
        [plimor] {
            PlimorState *state = plimor->app();
            // Without a state the same tuple type must come back, as both returns of the lambda
            // have to agree; hence the explicit `qint64(0)` for the revision.
            if (!state)
                return std::tuple(false, QString(), qint64(0));
            const std::optional<Channel> &channel = state->voice().voiceChannel();
            return std::tuple(state->calls().activeCall().has_value(), channel ? channel->name() : QString(),
                              state->texts().languageRevision());
        },
        [this] { rebuild(); });
    rebuild();
}

// Makes the header, preview and dock controls anew instead of updating them. The three are
// complete before the old ones go, and the members are set to the new widgets before those enter
// the layout.
void CompactCallPage::rebuild()
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    // The two arms of the conditional have different types, so the result is a temporary copy of
    // the channel, not a reference into the voice state. Binding it to a const reference keeps
    // that copy alive to the end of this method.
    const std::optional<Channel> &channel = state ? state->voice().voiceChannel() : std::nullopt;
    const bool inCall = state && state->calls().activeCall().has_value();

    auto *header = new QWidget;
    header->setObjectName(u"compact-call-drag"_s);
    header->setCursor(Qt::OpenHandCursor);
    // The product's name stands in while no voice channel names the window.
    auto *title = new ElidedLine(channel ? channel->name() : u"Plimor"_s,
                                 _context.font(_context.theme().text.labelLarge), _context.colors().onSurface);
    title->setObjectName(u"compact-call-title"_s);
    // The press may come after this page has been rebuilt or closed, so the action holds a guarded
    // pointer and gives up when it is null.
    QPointer<CompactCallPage> self(this);
    auto *back = new PIcon(_context, PGlyph::line(compactReturnGlyph), u"returnToCall"_s, [self, plimor] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [plimor]() -> QCoro::Task<> {
                                    PlimorState *current = plimor->app();
                                    if (!current)
                                        co_return;
                                    // The shared pointer is copied into the coroutine, which keeps
                                    // the presentation alive while `restore` is suspended. The
                                    // window is restored first, and `returnAfterCompactWindow`
                                    // follows once that has finished.
                                    if (const std::shared_ptr<CallPresentation> presentation =
                                            current->services().callPresentation)
                                        co_await presentation->restore();
                                    co_await returnAfterCompactWindow(current);
                                }),
                        u"restore call window"_s);
    });
    back->setObjectName(u"compact-call-return"_s);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(8);
    row->addWidget(new Brand(_context, 20, true), 0, Qt::AlignVCenter);
    row->addWidget(title, 1, Qt::AlignVCenter);
    row->addWidget(back, 0, Qt::AlignVCenter);
    // The page listens on the header, so dragging there moves the window while presses on the
    // preview and the controls are left alone.
    header->installEventFilter(this);

    // The casts give both arms one type, which the conditional needs. An active call gets the
    // direct preview; otherwise, as in a voice channel, the general one is used.
    QWidget *preview = inCall ? static_cast<QWidget *>(new DirectCallPreview(_context, true))
                              : static_cast<QWidget *>(new CallPreview(_context));
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *controls = new CallDockControls(_context, true);

    // The new widgets have no parent yet, so this takes just the previous set. Called after
    // `addWidget`, it would retire the new ones too.
    retireChildren(this);
    _header = header;
    _preview = preview;
    // The cast relies on the constructor having installed a `QVBoxLayout`; a different layout
    // there must be matched here.
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->addWidget(header);
    column->addWidget(preview, 1);
    column->addWidget(controls);
}

void CompactCallPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().lowest);
}

// Turns a press and a far enough move on the header into a window drag. `_pressedAt` holds the
// global point of a left press and is empty when no drag can start. Events are passed on to the
// base class, except for the move that starts the drag.
bool CompactCallPage::eventFilter(QObject *watched, QEvent *event)
{
    // `rebuild` points `_header` at the new header, so late events from a retired one are not
    // taken for a drag.
    if (watched != _header)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            _pressedAt = mouse->globalPosition();
    } else if (event->type() == QEvent::MouseMove) {
        // With Qt's default drag distance of 10, a move of 6 right and 4 down has a Manhattan
        // length of 10 and starts the drag; 5 and 4 gives 9 and does not. The button test drops
        // moves that arrive with the left button already up.
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A pan, not a click: the window manager takes the move over.
        if (_pressedAt && (mouse->buttons() & Qt::LeftButton) &&
            (mouse->globalPosition() - *_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the hand-over: the release may go to the window manager and not come
            // here, and a leftover point would let a later move start another drag.
            _pressedAt.reset();
            startCallWindowDrag(this);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        _pressedAt.reset();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- CallPage ------------------------------------------------------------------

namespace {

inline constexpr char32_t acceptVoiceGlyph = 59710;
inline constexpr char32_t acceptVideoGlyph = 59735;
inline constexpr char32_t cameraOnGlyph = 59730;
inline constexpr char32_t cameraOffGlyph = 59741;
inline constexpr int shareMenuWidth = 220;

// The user's conversation the call belongs to, when the list holds it.
std::optional<Channel> callChannel(PlimorState &state, const QString &channelId)
{
    // An empty id means the reading has no conversation, and must not be compared with the list.
    // The result is a copy, so callers may hold it across a wait while the list changes.
    if (channelId.isEmpty())
        return std::nullopt;
    for (const Channel &channel : state.directMessages().dms())
        if (channel.id() == channelId)
            return channel;
    return std::nullopt;
}

// The view of a tile's video, when it carries one.
QWidget *tileMedia(PlimorContext &context, const CallTileRead &tile)
{
    // Returns a new widget without a parent, or null for a tile that has no video; `tileView`
    // passes either on as the tile's media.
    switch (tile.media) {
    case CallTileRead::Media::none:
        return nullptr;
    case CallTileRead::Media::stream:
        return new RtcCallMedia(context, tile.stream, tile.trackId, tile.screen, false);
    case CallTileRead::Media::participant:
        return new ParticipantMedia(context, tile.person, false, tile.local);
    }
    // Reached just for a value outside the enumeration; the cases above all return.
    return nullptr;
}

// Makes a fresh tile on each call, which is what the gallery's builders need: they hold a copy of
// the reading and call this later. The tile's id ends up in the object name, so a tile can be
// found by person.
QWidget *tileView(PlimorContext &context, const CallTileRead &tile)
{
    CallTile::Options options;
    options.id = tile.id;
    options.name = tile.name;
    options.avatarUrl = tile.avatarUrl;
    options.quality = tile.quality;
    options.speaking = tile.speaking;
    options.media = tileMedia(context, tile);
    options.user = tile.user;
    auto *view = new CallTile(context, std::move(options));
    view->setObjectName(u"call-person-"_s + tile.id);
    return view;
}

// The portal's entries carry the key of their name, as in the share dialog.
QString shareSourceLabel(PlimorContext &context, const DesktopSource &source)
{
    return source.id.startsWith(u"portal:") ? context.t(source.name) : source.name;
}

} // namespace

// `incoming` fixes the role for the page's life: true gives the ring whenever there is a call
// record, false gives the wide or the phone form. The layout is empty until `refresh` finds a
// record.
CallPage::CallPage(PlimorContext &context, bool incoming, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _incoming(incoming)
{
    setObjectName(incoming ? u"call-page-ring"_s : u"call-page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _clock = new VisibleClock(context, this, [this] { tick(); });
    // Every notification: the engine's changes reach the page through the
    // state, and each section compares what it shows before building.
    connect(&context, &PlimorContext::stateChanged, this, [this] { refresh(); });
    // The page may not be in a window yet, in which case `wide` answers true. `showEvent` corrects
    // the form once the real window is known.
    refresh();
}

CallPage::~CallPage() = default;

// Minutes and seconds, two digits at least, with no hours: 75 gives "01:15" and 3725 gives
// "62:05". A negative count, as after the system clock is set back, gives "00:00".
QString CallPage::elapsedText(qint64 seconds)
{
    const qint64 whole = std::max<qint64>(0, seconds);
    return u"%1:%2"_s.arg(whole / 60, 2, 10, QChar(u'0')).arg(whole % 60, 2, 10, QChar(u'0'));
}

// With no call the page asks for no room, so it can stay in its parent's layout without leaving a
// gap. `refresh` calls `updateGeometry` when the form changes, or the layout would keep the old
// answer.
QSize CallPage::sizeHint() const
{
    return _form == Form::none ? QSize(0, 0) : QWidget::sizeHint();
}

QSize CallPage::minimumSizeHint() const
{
    return _form == Form::none ? QSize(0, 0) : QWidget::minimumSizeHint();
}

// Runs an operation of which the page allows one at a time. A call made while another is under way
// returns without invoking `action`. The flag stays set through the whole wait, including the time
// a picker or preview opened by the action is on the screen.
QCoro::Task<> CallPage::run(ActionFactory action)
{
    if (_busy)
        co_return;
    QPointer<CallPage> self(this);
    PlimorContext *plimor = &_context;
    // This refreshes the page at once, so the button that started the action may already be
    // retired when the action begins. Anything needed from that button has to be read before `run`
    // is called.
    setBusy(true);
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    QPointer<QWidget> asking(this);
    co_await perform(asking, plimor, std::move(action));
    // The page may have been destroyed during the wait; the local guarded pointer is the way to
    // find out, as `this` can no longer be used then.
    if (self)
        self->setBusy(false);
}

// The microphone has its own flag so that muting works while `run` is occupied, for instance with
// a share picker open. Unlike `run` it does not report a failure itself: it rethrows, and the
// callers wrap it in `perform`.
QCoro::Task<> CallPage::microphone(ActionFactory toggle)
{
    if (_microphoneBusy)
        co_return;
    QPointer<CallPage> self(this);
    setMicrophoneBusy(true);
    // The failure is kept aside so the flag is cleared on both paths. Rethrown at once, it would
    // skip that and leave the mute button without an action.
    std::exception_ptr failure;
    try {
        co_await toggle();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->setMicrophoneBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

// The flag is part of the ring's button key, the wide form's control key and the phone form's
// flags, so the refresh rebuilds those controls. An unchanged value stops here and saves a full
// reading of the call.
void CallPage::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    refresh();
}

// Works as `setBusy` does, but the ring has no microphone button, so just the wide and phone forms
// change.
void CallPage::setMicrophoneBusy(bool busy)
{
    if (_microphoneBusy == busy)
        return;
    _microphoneBusy = busy;
    refresh();
}

bool CallPage::wide() const
{
    if (_incoming)
        return true;
    const QWidget *shownIn = window();
    // A widget without a parent is its own window. Such a page has not been placed yet, and it
    // counts as wide until it has.
    return !shownIn || shownIn == this || desktopPopovers(this);
}

void CallPage::showEvent(QShowEvent *)
{
    followWindow();
}

// Ties the page to the window it is shown in, since the width that matters for the form is the
// window's. It runs on each show, because the page can be moved to another window while hidden;
// the same window again needs nothing.
void CallPage::followWindow()
{
    QWidget *shownIn = window();
    if (_followed == shownIn)
        return;
    _followed = shownIn;
    // Deleting the old context also drops its connection, so a window the page has left no longer
    // refreshes it. On the first show the pointer is null and the delete does nothing.
    delete _layout.data();
    auto *layoutContext = new LayoutContext(shownIn);
    // Owned by the page, so it goes when the page does, even if the window lives on.
    layoutContext->setParent(this);
    _layout = layoutContext;
    connect(layoutContext, &LayoutContext::wideChanged, this, [this] { refresh(); });
    refresh();
}

// Safe to run on each step of a resize, because sections are rebuilt by key: within a form, width
// changes the margins, and height matters to the ring's picture when it crosses 400.
void CallPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The padding and the picture follow the room the page is given.
    refresh();
}

void CallPage::paintEvent(QPaintEvent *)
{
    // The ring lies over the window: nothing of the shell shows through.
    if (_form == Form::ring) {
        QPainter painter(this);
        painter.fillRect(rect(), _context.surfaces().base);
    }
}

// Swaps one section of the column and updates the caller's pointer through the reference. An
// existing section's place is reused; a null one is appended, so on a fresh form the order of the
// builders' calls is the order on the screen. A null `next` just empties the slot.
void CallPage::replace(QWidget *&section, QWidget *next, int stretch)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    // Taken before retiring, while the old widget is still known to the layout. Replacing the
    // widget at index 2 puts the new one at index 2, leaving its neighbours in order.
    const int at = section ? column->indexOf(section) : -1;
    if (section)
        retireWidget(section);
    section = next;
    if (!next)
        return;
    if (at >= 0)
        column->insertWidget(at, next, stretch);
    else
        column->addWidget(next, stretch);
    // At once, not on the layout's queued show: the section never leaves
    // a gap where its controls are missing.
    if (isVisible())
        next->show();
}

// The single way from the state to the screen, called by notifications, resizes, window changes
// and the busy flags. It may run many times without a visible change, so whatever is added here
// must be cheap or guarded by a key.
void CallPage::refresh()
{
    const CallPageRead read = readCall(_context, _incoming);
    // No record means no form, whatever the role. After that the incoming role wins over the
    // width, so a ring looks the same in a small window.
    const Form form = !read.record ? Form::none : _incoming ? Form::ring : wide() ? Form::wide : Form::narrow;
    // The language revision is in the key because finished labels hold translated text. A language
    // change therefore takes the same path as a change of form and builds everything anew.
    const QString formKey = QString::number(int(form)) + u':' + QString::number(read.languageRevision);
    if (formKey != _formKey) {
        _formKey = formKey;
        _form = form;
        retireChildren(this);
        // The widgets behind these pointers have just been retired. Left in place, they would make
        // the builders believe the sections exist, and `replace` would work on widgets that are
        // going away. A new section member belongs in this list.
        for (QWidget **section : {&_head, &_picture, &_buttons, &_header, &_error, &_noise, &_controls, &_narrow})
            *section = nullptr;
        // These two point inside retired widgets as well. `tick` tests `_elapsed` for null, and
        // `buildCall` tests `_gallery`, so clearing them is enough.
        _gallery = nullptr;
        _elapsed = nullptr;
        for (QString *key : {&_headKey, &_pictureKey, &_buttonsKey, &_headerKey, &_galleryKey, &_controlsKey})
            key->clear();
        // The phone screen is one widget for the life of the form. It starts with an empty
        // configuration, and `buildNarrow`, called below in the same pass, fills it because the
        // cleared key cannot match.
        if (form == Form::narrow) {
            _narrowKey.clear();
            replace(_narrow, new MobileCall(_context, MobileCall::Config{}), 1);
        }
        // Both the size hints and `paintEvent` depend on `_form`, so the layout and the picture
        // have to be asked again.
        updateGeometry();
        update();
    }
    // Kept for `tick`, which runs from the clock between refreshes and has no reading of its own.
    _connectedAt = read.connectedAt;
    // A width of 400 gets 20 pixels and 399 gets 10. The phone form takes the default margins of
    // zero and fills the page.
    const int pad = width() >= 400 ? 20 : 10;
    layout()->setContentsMargins(form == Form::ring || form == Form::wide ? QMargins(pad, pad, pad, pad) : QMargins());
    if (form == Form::ring)
        buildRing(read);
    else if (form == Form::wide)
        buildCall(read);
    else if (form == Form::narrow)
        buildNarrow(read);
}

// Shows the names and the kind of call. Both builders that use it key it on exactly these two, so
// showing a further value here means adding it to both keys.
QWidget *CallPage::headSection(const CallPageRead &read)
{
    const PlimorTheme &theme = _context.theme();
    auto *head = new QWidget;
    head->setObjectName(u"call-head"_s);
    auto *lines = new QVBoxLayout(head);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto *title = new ElidedLine(read.names.isEmpty() ? _context.t(u"incomingCall"_s) : read.names,
                                 _context.font(theme.text.titleLarge), _context.colors().onSurface);
    title->setObjectName(u"call-title"_s);
    lines->addWidget(title);
    QLabel *subtitle = plainLabel(_context, _context.t(read.video ? u"videoCall"_s : u"voiceCall"_s),
                                  theme.text.bodyMedium, _context.colors().onSurfaceVariant);
    subtitle->setObjectName(u"call-subtitle"_s);
    lines->addWidget(subtitle);
    return head;
}

// A disabled button is one built with an empty action. While the page is busy, a plain button such
// as the camera loses its action, but hang-up, passed as `danger`, and mute, passed as
// `interrupt`, keep theirs. A false `enabled` overrides both exceptions.
QWidget *CallPage::control(char32_t icon, bool fill, const QString &label, std::function<void()> action, bool active,
                           bool danger, bool enabled, bool interrupt)
{
    PControl::Action pressed;
    if (enabled && (!_busy || danger || interrupt))
        pressed = std::move(action);
    CallControl::Options options{
        fill ? PGlyph::fill(icon) : PGlyph::line(icon), label, std::nullopt, std::move(pressed), active, danger};
    return new CallControl(_context, std::move(options));
}

// Builds the accept and decline buttons. All of them go through `run`, so once one answer is under
// way the others do nothing until it finishes.
QWidget *CallPage::ringButtons(const CallPageRead &read)
{
    QPointer<CallPage> self(this);
    PlimorContext *plimor = &_context;
    // Turns an operation on the state into a button action. The state is looked up when the
    // coroutine runs, not when the button is built, and a missing one makes the press do nothing.
    // The copies in the inner lambda are needed because it outlives this method.
    const auto through = [self, plimor](std::function<QCoro::Task<>(PlimorState &)> operation, QString what) {
        return [self, plimor, operation, what] {
            if (!self || self->_busy)
                return;
            runInBackground(self->run([plimor, operation]() -> QCoro::Task<> {
                if (PlimorState *state = plimor->app())
                    co_await operation(*state);
            }),
                            what);
        };
    };
    auto *row = new QWidget;
    row->setObjectName(u"call-ring-buttons"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::centred, row);
    // Capturing by reference is fine here, as this helper is used just while the row is being
    // built. The press actions themselves hold copies.
    const auto button = [&](const QString &key, char32_t glyph, PControl::Action action, const QString &name) {
        auto *pressable =
            new PButton(_context, key, _busy ? PControl::Action() : std::move(action), PGlyph::line(glyph));
        pressable->setObjectName(name);
        wrap->addWidget(pressable);
    };
    button(u"callAcceptVoice"_s, acceptVoiceGlyph,
           through([](PlimorState &state) { return state.calls().acceptCall(false); }, u"accept call"_s),
           u"call-accept-voice"_s);
    if (read.videoAllowed)
        button(u"callAcceptVideo"_s, acceptVideoGlyph,
               through([](PlimorState &state) { return state.calls().acceptCall(true); }, u"accept call with video"_s),
               u"call-accept-video"_s);
    button(u"declineCall"_s, voice_glyphs::hangUp,
           through([](PlimorState &state) { return state.calls().declineCall(); }, u"decline call"_s),
           u"call-decline"_s);
    return row;
}

// Keeps the head, picture and buttons current, each by its own key, so an avatar that arrives late
// does not disturb the buttons under the pointer. The first pass also fixes their order from top
// to bottom.
void CallPage::buildRing(const CallPageRead &read)
{
    // A control character separates the parts so that neighbouring values cannot run together. An
    // empty part still holds its place: a voice call from Ann ends in the separator, a video call
    // in the separator and "v".
    const QString headKey = QStringList{read.names, read.video ? u"v"_s : QString()}.join(u'\x1f');
    if (headKey != _headKey || !_head) {
        _headKey = headKey;
        replace(_head, headSection(read));
    }
    // 96 from a height of 400 up, 60 below. The size is in the picture's key, so a resize that
    // stays on one side of the limit keeps the avatar.
    const int size = height() >= 400 ? 96 : 60;
    // With several other participants the first one's picture stands for the call; with none the
    // avatar gets an empty address and the names alone.
    const QString avatar = read.others.isEmpty() ? QString() : read.others.first().avatarUrl;
    const QString pictureKey = QStringList{read.names, avatar, QString::number(size)}.join(u'\x1f');
    if (pictureKey != _pictureKey || !_picture) {
        _pictureKey = pictureKey;
        auto *holder = new QWidget;
        holder->setObjectName(u"call-ring-picture"_s);
        auto *centre = new QVBoxLayout(holder);
        centre->setContentsMargins(0, 0, 0, 0);
        auto *picture = new Avatar(_context, {read.names, avatar, qreal(size)});
        picture->setObjectName(u"call-ring-avatar"_s);
        centre->addWidget(picture, 0, Qt::AlignCenter);
        // The stretch gives the picture the spare height, with the head above it and the buttons
        // below.
        replace(_picture, holder, 1);
    }
    const QString buttonsKey =
        QStringList{read.videoAllowed ? u"v"_s : QString(), _busy ? u"b"_s : QString()}.join(u'\x1f');
    if (buttonsKey != _buttonsKey || !_buttons) {
        _buttonsKey = buttonsKey;
        replace(_buttons, ringButtons(read));
    }
}

// Builds the row with the connection quality, the connection button and the running time. It also
// sets `_elapsed`, whose label starts empty, so `tick` has to follow each rebuild; `buildCall`
// sees to that.
QWidget *CallPage::headerRow(const CallPageRead &read)
{
    auto *row = new QWidget;
    row->setObjectName(u"call-header-row"_s);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *indicator = new ConnectionIndicator(_context, read.quality, read.pathLabel);
    line->addWidget(indicator, 1, Qt::AlignLeft | Qt::AlignVCenter);
    PlimorContext *plimor = &_context;
    const QString ownId = read.ownId;
    auto *connection = new PTextButton(_context, u"yourConnection"_s);
    connection->setObjectName(u"call-your-connection"_s);
    // The details are anchored to this button, which a change in quality or path may replace. The
    // guarded pointer keeps a late press from using a retired anchor.
    QPointer<QWidget> anchor(connection);
    connection->setOnPressed([anchor, plimor, ownId] {
        if (anchor)
            runInBackground(showCallConnection(anchor, plimor, ownId), u"call connection"_s);
    });
    line->addWidget(connection);
    _elapsed = plainLabel(_context, QString(), _context.theme().text.labelLarge, _context.colors().onSurfaceVariant);
    _elapsed->setObjectName(u"call-elapsed"_s);
    line->addWidget(_elapsed);
    return row;
}

// Builds the whole row for one reading of the call. The icons, active marks and enabled states are
// fixed at that moment, so a change in them reaches the screen through `_controlsKey` and a new
// row.
QWidget *CallPage::controlRow(const CallPageRead &read)
{
    QPointer<CallPage> self(this);
    PlimorContext *plimor = &_context;
    auto *row = new QWidget;
    row->setObjectName(u"call-controls"_s);
    auto *wrap = new WrapLayout(6, 6, WrapLayout::Lines::centred, row);

    wrap->addWidget(new CallAudioOptionsButton(_context));

    // Mute bypasses `run` and goes through `microphone` inside `perform`: another operation does
    // not block it, a second press during a toggle is dropped, and a failure is still reported.
    QWidget *mute = control(
        read.muted ? voice_glyphs::microphoneOff : voice_glyphs::microphone, false, u"mute"_s,
        [self, plimor] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [self, plimor]() -> QCoro::Task<> {
                                        if (!self)
                                            co_return;
                                        ActionFactory toggle = [plimor]() -> QCoro::Task<> {
                                            if (PlimorState *state = plimor->app())
                                                co_await state->calls().toggleCallMute();
                                        };
                                        co_await self->microphone(std::move(toggle));
                                    }),
                            u"call mute"_s);
        },
        read.muted, false, !_microphoneBusy, true);
    mute->setObjectName(u"call-control-mute"_s);
    wrap->addWidget(new NoiseMicControl(_context, mute));

    // A camera that is already on stays operable even if video is no longer allowed, so the user
    // can turn it off. Once off, the button loses its action. Before the call has started neither
    // case applies.
    const bool cameraEnabled = read.started && (read.videoAllowed || read.cameraOn);
    QWidget *camera = control(
        read.cameraOn ? cameraOnGlyph : cameraOffGlyph, true, u"camera"_s,
        [self, plimor] {
            if (!self)
                return;
            runInBackground(self->run([self, plimor]() { return toggleCameraWithPreview(self.data(), plimor); }),
                            u"call camera"_s);
        },
        read.cameraOn, false, cameraEnabled);
    camera->setObjectName(u"call-control-camera"_s);
    wrap->addWidget(new CameraDeviceControl(_context, camera));

    // The same rule for the screen: a running share can be stopped without permission for video,
    // but a new one cannot be started.
    const bool shareEnabled = read.started && (read.videoAllowed || read.sharing);
    QWidget *share = control(
        voice_glyphs::screen, false, u"shareScreen"_s,
        [self] {
            if (self)
                self->shareScreen();
        },
        read.sharing, false, shareEnabled);
    share->setObjectName(u"call-control-share"_s);
    wrap->addWidget(share);

    // Hanging up uses `perform` directly, not `run`, so a pending operation such as an open picker
    // cannot keep the user in the call.
    QWidget *leave = control(
        voice_glyphs::hangUp, false, u"leaveCall"_s,
        [self, plimor] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [plimor]() -> QCoro::Task<> {
                                        if (PlimorState *state = plimor->app())
                                            co_await state->calls().hangUp();
                                    }),
                            u"leave call"_s);
        },
        false, true);
    leave->setObjectName(u"call-control-leave"_s);
    wrap->addWidget(leave);
    return row;
}

// Stops a running share, or lets the user pick a source and starts one. All of it happens inside
// `run`, so the page stays busy while the picker is open; mute and hang-up still work during that
// time.
void CallPage::shareScreen()
{
    QPointer<CallPage> self(this);
    PlimorContext *plimor = &_context;
    // Taken now: busy rebuilds the control row, and the button pressed is
    // retired before the sources are read.
    QWidget *share = _controls ? _controls->findChild<QWidget *>(u"call-control-share"_s) : nullptr;
    // Without a share button to point at, the menu is placed by the page itself. A plain rectangle
    // is kept, not the widget, so it stays valid after the row is rebuilt.
    const QRectF rect = anchorRectOf(share ? share : this);
    runInBackground(
        run([self, plimor, rect]() -> QCoro::Task<> {
            PlimorState *state = plimor->app();
            if (!state || !self)
                co_return;
            // The engine is asked at this moment instead of using the reading the button was built
            // from, so the choice between stopping and starting rests on the current state.
            P2PCall *engine = state->services().callEngine.get();
            if (engine && engine->sharing()) {
                // As in `run`, the arguments of the wait are named variables that are moved in,
                // not temporaries. No source goes with this call, as it ends the share.
                std::optional<QString> none;
                QString quality = u"720p30"_s;
                co_await state->calls().toggleCallScreen(std::move(none), false, std::move(quality));
                co_return;
            }
            // The copy of the shared pointer keeps the service alive while the sources are read.
            // Without a service the list stays empty and the picker opens with its title alone.
            const std::shared_ptr<AdaptiveVoice> voice = state->services().voice;
            QList<DesktopSource> sources;
            if (voice)
                sources = co_await voice->sources();
            if (!self)
                co_return;
            QVariant chosen;
            // Asked after the wait, because the window may have changed meanwhile. A desktop gets
            // a menu at the button, a narrow window a dialog with the same entries.
            if (desktopPopovers(self.data())) {
                const MenuBuilder menu = [plimor, sources]() -> QWidget * {
                    QList<QWidget *> children;
                    children.append(plainLabel(*plimor, plimor->t(u"shareScreen"_s), plimor->theme().text.labelLarge,
                                               plimor->colors().onSurfaceVariant));
                    for (const DesktopSource &source : sources) {
                        PMenuItem::Options options;
                        options.closeOnTap = false;
                        // The tap handler has to be given to the item before the item exists. It
                        // therefore shares this holder, which is filled just after construction.
                        // The holder has a guarded pointer, not an owning one, so item and handler
                        // do not keep each other alive.
                        auto guard = std::make_shared<QPointer<PMenuItem>>();
                        const QString id = source.id;
                        // The tap closes the route itself, with the source's id as the result the
                        // waiting coroutine receives. This is why `closeOnTap` is off: a plain
                        // close would not carry the id.
                        options.onTap = [guard, id] {
                            if (AnchoredMenuRoute *route = *guard ? AnchoredMenuRoute::of(guard->data()) : nullptr)
                                route->close(id);
                        };
                        auto *item = new PMenuItem(*plimor, shareSourceLabel(*plimor, source), std::move(options));
                        item->setObjectName(u"call-share-source-"_s + id);
                        *guard = item;
                        children.append(item);
                    }
                    auto *panel = new PMenuPanel(*plimor, children, shareMenuWidth, QMargins(8, 8, 8, 8));
                    panel->setObjectName(u"call-share-menu"_s);
                    return panel;
                };
                AnchoredMenuOptions options;
                options.placement = PMenuPlacement::above;
                QPointer<QWidget> asking(self.data());
                chosen = co_await showAnchoredMenu(rect, menu, asking, plimor, options);
            } else {
                const DialogBuilder builder = [plimor, sources](DialogRoute &route) -> QWidget * {
                    // The dialog's builder is handed its route, so no holder is needed here; the
                    // pointer is guarded because a tap could come after the route has gone.
                    QPointer<DialogRoute> target(&route);
                    auto *list = new QWidget;
                    auto *rows = new QVBoxLayout(list);
                    rows->setContentsMargins(0, 0, 0, 0);
                    for (const DesktopSource &source : sources) {
                        PMenuItem::Options options;
                        const QString id = source.id;
                        options.closeOnTap = false;
                        options.onTap = [target, id] {
                            if (target)
                                target->close(id);
                        };
                        auto *item = new PMenuItem(*plimor, shareSourceLabel(*plimor, source), std::move(options));
                        item->setObjectName(u"call-share-source-"_s + id);
                        rows->addWidget(item);
                    }
                    return alertDialog(*plimor, plimor->t(u"shareScreen"_s), list, {});
                };
                QPointer<QWidget> asking(self.data());
                chosen = co_await plimorDialog(asking, plimor, builder);
            }
            // A picker left without a choice gives an invalid value, and then nothing is shared.
            if (!self || !chosen.isValid())
                co_return;
            // The state is fetched again, since it may have gone or been exchanged while the
            // sources loaded and the user was choosing.
            PlimorState *current = plimor->app();
            if (!current)
                co_return;
            std::optional<QString> source = chosen.toString();
            QString quality = u"720p30"_s;
            co_await current->calls().toggleCallScreen(std::move(source), false, std::move(quality));
        }),
        u"call share"_s);
}

// Builds or updates the wide form: head, connection row, gallery, error line, noise line and
// controls. On the first pass each is appended, so this order is the one seen on the screen; later
// passes replace sections in place.
void CallPage::buildCall(const CallPageRead &read)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    const QString headKey = QStringList{read.names, read.video ? u"v"_s : QString()}.join(u'\x1f');
    if (headKey != _headKey || !_head) {
        _headKey = headKey;
        replace(_head, headSection(read));
    }
    const QString headerKey = QStringList{read.quality, read.pathLabel, read.ownId}.join(u'\x1f');
    if (headerKey != _headerKey || !_header) {
        _headerKey = headerKey;
        replace(_header, headerRow(read));
    }
    // After the header, so a label that was just made gets its text in the same pass and does not
    // stay blank until the clock's next beat.
    tick();

    // The different separator marks where the streams end and the people begin, so an entry moving
    // from one list to the other cannot leave the key the same.
    const QString galleryKey = callItemsKey(read.items) + u'\x1d' + callTilesKey(read.tiles);
    if (!_gallery || galleryKey != _galleryKey) {
        _galleryKey = galleryKey;
        PlimorContext *plimor = &_context;
        StreamGallery::Config config;
        config.items = read.items;
        for (const CallTileRead &tile : read.tiles) {
            GalleryPerson person;
            person.id = tile.id;
            person.name = tile.name;
            person.speaking = tile.speaking;
            person.contentKey = tile.key();
            // The tile is captured by value because the gallery may build its view long after this
            // reading has gone.
            person.builder = [plimor, tile](MosaicSlot) { return tileView(*plimor, tile); };
            config.people.append(person);
        }
        // The item is a reference from the gallery, so its id is copied into the coroutine before
        // the wait. The coroutine goes back to the gallery, which gets any failure.
        config.onWatch = [plimor](const StreamItem &item, bool on) -> QCoro::Task<> {
            if (PlimorState *current = plimor->app()) {
                QString watchId = item.watchId();
                co_await current->voice().watchStream(std::move(watchId), on);
            }
        };
        config.onFullscreen = [](bool on) { return callSystemFullscreen(on, QVariant()); };
        config.volumeOf = [plimor](const StreamItem &item) {
            PlimorState *current = plimor->app();
            // Without a state the volume reads as 1.0, full and unchanged.
            return current ? callItemVolume(*current, item) : 1.0;
        };
        config.onVolume = [plimor](const StreamItem &item, double value) -> QCoro::Task<> {
            if (PlimorState *current = plimor->app()) {
                StreamItem chosen = item;
                co_await setCallItemVolume(*current, std::move(chosen), value);
            }
        };
        // An existing gallery receives the new configuration and remains the same widget, so what
        // it holds itself is not thrown away when a person joins or a stream ends.
        if (_gallery) {
            _gallery->setConfig(std::move(config));
        } else {
            auto *gallery = new StreamGallery(_context, std::move(config));
            gallery->setObjectName(u"call-gallery"_s);
            // `replace` takes a reference to a `QWidget` pointer, which `_gallery` is not. The
            // empty local stands in and has the gallery appended; that is correct here because the
            // error, noise and control sections are still absent on this first pass.
            QWidget *section = nullptr;
            replace(section, gallery, 1);
            _gallery = gallery;
        }
    } else {
        // With the same people and streams, just the speaking marks are passed on. They change
        // often during a conversation, and this spares the gallery a new configuration each time.
        QHash<QString, bool> speaking;
        for (const CallTileRead &tile : read.tiles)
            speaking.insert(tile.id, tile.speaking);
        _gallery->setSpeaking(speaking);
    }

    // Built once per form and then shown or hidden. It needs no key: the text depends on the
    // language, and a language change clears the whole form.
    if (!_error) {
        auto *error = new TextView(_context, _context.t(u"callMediaError"_s),
                                   _context.theme().text.bodySmall.withColor(_context.colors().error));
        error->setObjectName(u"call-media-error"_s);
        // Room for two lines and 2 pixels more: a line spacing of 16 gives a limit of 34.
        error->setMaximumHeight(QFontMetrics(_context.font(_context.theme().text.bodySmall)).lineSpacing() * 2 + 2);
        replace(_error, error);
    }
    // Set on each pass and after `replace`, which shows a new section when the page is visible;
    // the other way round, a fresh error line would appear without an error.
    _error->setVisible(read.mediaError);
    if (!_noise) {
        auto *noise = new QWidget;
        auto *lines = new QVBoxLayout(noise);
        lines->setContentsMargins(0, 0, 0, 8);
        lines->addWidget(new NoiseIndicator(_context, false), 0, Qt::AlignLeft);
        replace(_noise, noise);
    }
    // Holds the values `controlRow` and `control` read. One that they use but this list lacks
    // would leave an old icon or a button without its action on the screen. A muted, started call
    // with nothing else set has "m" first, "r" fourth and the user's id last.
    const QString controlsKey = QStringList{read.muted ? u"m"_s : QString(),        read.cameraOn ? u"c"_s : QString(),
                                            read.sharing ? u"s"_s : QString(),      read.started ? u"r"_s : QString(),
                                            read.videoAllowed ? u"v"_s : QString(), _busy ? u"b"_s : QString(),
                                            _microphoneBusy ? u"p"_s : QString(),   read.ownId}
                                    .join(u'\x1f');
    if (controlsKey != _controlsKey || !_controls) {
        _controlsKey = controlsKey;
        replace(_controls, controlRow(read));
    }
}

// Writes the running time, called by the clock and by `buildCall`. The ring and the phone form
// have no `_elapsed` label, so it does nothing there. Before the call is connected the time stays
// at "00:00".
void CallPage::tick()
{
    if (!_elapsed)
        return;
    const qint64 seconds = _connectedAt ? _connectedAt->secsTo(QDateTime::currentDateTime()) : 0;
    _elapsed->setText(elapsedText(seconds));
}

// The phone form: the call screen fed from the call and the state. The
// page's own operations run through `perform`, so every failure shows.
void CallPage::buildNarrow(const CallPageRead &read)
{
    auto *call = qobject_cast<MobileCall *>(_narrow);
    PlimorState *state = _context.app();
    if (!call || !state)
        return;
    // The engine may be absent; the speaker and deafened states then read as off, and the
    // callbacks that need it do nothing.
    P2PCall *engine = state->services().callEngine.get();
    const bool speakerOn = engine && engine->speakerOn();
    const bool deafened = engine && engine->deafened();
    const bool speakerAvailable = state->voice().speakerAvailable() && !_speakerRefused;
    VoiceRoom &voice = state->voice();

    // The user's own share is taken from the reading, the others' from the voice room. A set keeps
    // the own id from being counted twice when the user also has a tile.
    QSet<QString> sharingIds;
    if (read.sharing)
        sharingIds << read.ownId;
    for (const CallTileRead &tile : read.tiles)
        if (voice.participantSharing(tile.id))
            sharingIds << tile.id;
    // Both volumes of a person go into the key, so a change made elsewhere reaches the sliders.
    // Full voice and half screen volume for id 7 gives "7=1/0.5".
    QStringList volumes;
    for (const CallTileRead &tile : read.tiles)
        volumes << tile.id + u'=' + QString::number(voice.participantVolume(tile.id)) + u'/' +
                       QString::number(voice.participantScreenVolume(tile.id));
    QStringList sharingList(sharingIds.begin(), sharingIds.end());
    // A set has no fixed order, so the same people could be listed differently on two passes.
    // Sorted, the same set always gives the same key.
    sharingList.sort();
    // One bit for each yes-or-no value, 0 to 10. Muted and started alone give 8 + 64 = 72. A new
    // flag needs a free bit, or two different states would share one number.
    const int flags = int(speakerOn) | int(deafened) << 1 | int(speakerAvailable) << 2 | int(read.muted) << 3 |
                      int(read.cameraOn) << 4 | int(read.sharing) << 5 | int(read.started) << 6 |
                      int(read.videoAllowed) << 7 | int(read.mediaError) << 8 | int(_busy) << 9 |
                      int(_microphoneBusy) << 10;
    // The self-camera setting is not copied into the configuration, but its place in the key makes
    // a change to it apply the configuration again.
    const QString key = QStringList{callItemsKey(read.items),
                                    callTilesKey(read.tiles),
                                    read.names,
                                    read.ownId,
                                    QString::number(flags),
                                    sharingList.join(u','),
                                    volumes.join(u','),
                                    string(state->settings().settings()[u"call_show_self_camera"]),
                                    QString::number(read.languageRevision)}
                            .join(u'\x1e');
    // Speaking and loudness change many times a second in a conversation. They go straight to the
    // existing cards, without new callbacks or cards.
    if (key == _narrowKey) {
        QHash<QString, std::pair<bool, double>> voices;
        for (const CallTileRead &tile : read.tiles)
            voices.insert(tile.id, {tile.speaking, tile.level});
        call->followVoices(voices);
        return;
    }
    _narrowKey = key;

    QPointer<CallPage> self(this);
    PlimorContext *plimor = &_context;
    // Unlike the helper for the ring, this one goes to `perform` without testing or setting the
    // busy flag, so leaving, deafening and opening the chat work while another operation runs.
    const auto through = [self, plimor](std::function<QCoro::Task<>(PlimorState &)> operation, QString what) {
        return [self, plimor, operation, what] {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [plimor, operation]() -> QCoro::Task<> {
                                        if (PlimorState *current = plimor->app())
                                            co_await operation(*current);
                                    }),
                            what);
        };
    };

    MobileCall::Config config;
    config.title = read.names.isEmpty() ? _context.t(u"voiceCall"_s) : read.names;
    config.privateCall = true;
    config.speakerOn = speakerOn;
    config.speakerAvailable = speakerAvailable;
    config.cameraOn = read.cameraOn;
    config.muted = read.muted;
    config.deafened = deafened;
    config.sharing = read.sharing;
    config.sharingIds = sharingIds;
    config.streams = read.items;
    if (read.mediaError)
        config.errorKey = u"callMediaError"_s;
    for (const CallTileRead &tile : read.tiles) {
        // A card is the person's own face: the user's picture, or the one
        // the call record gives a participant, on the mesh and the relay.
        const bool own = !read.ownId.isEmpty() && tile.id == read.ownId;
        // Not found gives the end of the list, which must be tested before use. The own card is
        // handled first, so a missing entry there does no harm.
        const auto other = std::find_if(read.others.begin(), read.others.end(),
                                        [&](const CallOther &entry) { return entry.id == tile.id; });
        MobileCallPerson person;
        person.id = tile.id;
        person.name = tile.name;
        if (own)
            person.avatarUrl = read.own ? read.own->avatar() : QString();
        else if (other != read.others.end())
            person.avatarUrl = other->avatarUrl;
        person.speaking = tile.speaking;
        person.level = tile.level;
        person.muted = tile.muted;
        // The engine's deafened state concerns this user, so just the own card can carry the mark.
        person.deafened = own && deafened;
        // The own user is used as it is, possibly empty; a participant's is wrapped to give the
        // arms one type. A tile that matches nobody passes an empty value.
        person.accent = callProfileAccent(own                          ? read.own
                                          : other != read.others.end() ? std::optional<User>(other->user)
                                                                       : std::nullopt);
        const QString id = tile.id;
        const QString name = tile.name;
        const QString quality = tile.quality;
        // Makes a new badge on each call, from copied strings, because the reading is gone by the
        // time the screen asks for one.
        person.connection = [plimor, id, name, quality]() -> QWidget * {
            return new CallConnectionBadge(*plimor, id, name, quality);
        };
        // A tile without a user has no profile to open, so its tap action stays empty.
        if (tile.user) {
            const User user = *tile.user;
            person.onTap = [self, plimor, user] {
                if (self)
                    runInBackground(showProfile(self.data(), plimor, user), u"call profile"_s);
            };
        }
        config.people << person;
    }
    // Leaves the call running and moves to the chat; nothing here hangs up.
    config.onMinimize = [plimor] {
        if (PlimorState *current = plimor->app())
            current->navigation().open(u"chat"_s);
    };
    // The header, the chat and the invitation are the call's own
    // conversation's, whatever channel was open when the call came.
    const QString channelId = read.channelId;
    config.onHeaderTap = [self, plimor, channelId] {
        if (!self)
            return;
        // The panels are the frame's: they outlive the page, which the
        // selection may route away and back.
        QPointer<MobilePanelHost> panels(MobilePanelHost::maybeOf(self.data()));
        runInBackground(perform(self.data(), plimor,
                                [plimor, channelId, panels]() -> QCoro::Task<> {
                                    // Guarded and not a plain pointer, as it is used again after
                                    // the wait. The channel found below is a copy held by the
                                    // coroutine, so it stays valid while the conversation loads.
                                    QPointer<PlimorState> current = plimor->app();
                                    if (!current)
                                        co_return;
                                    if (std::optional<Channel> channel = callChannel(*current, channelId)) {
                                        // The conversation comes from the direct messages, so the
                                        // chosen guild is cleared before the channel is selected.
                                        // When the list does not hold it, the selection is left
                                        // alone and the panel is shown all the same.
                                        current->navigation().setGuild(std::nullopt);
                                        co_await current->chat().selectChannel(*channel);
                                        // The state may have gone while the conversation loaded.
                                        if (!current)
                                            co_return;
                                        current->navigation().open(u"call"_s);
                                    }
                                    if (panels)
                                        panels->showPanel(-1);
                                }),
                        u"call header"_s);
    };
    config.onMessage = through(
        [channelId](PlimorState &opened) -> QCoro::Task<> {
            // The reference cannot tell whether its state still exists after the wait, so a
            // guarded pointer is taken first and used from then on.
            QPointer<PlimorState> current(&opened);
            if (std::optional<Channel> channel = callChannel(opened, channelId)) {
                opened.navigation().setGuild(std::nullopt);
                co_await opened.chat().selectChannel(*channel);
                // The state may have gone while the conversation loaded.
                if (!current)
                    co_return;
            }
            // Valid on both paths: either nothing was waited for, or the pointer was tested just
            // after the wait. An unknown conversation still opens the chat, on the channel already
            // selected.
            current->navigation().open(u"chat"_s);
        },
        u"call message"_s);
    config.onInvite = [self, plimor, channelId] {
        if (!self)
            return;
        // A conversation the list does not hold yet is still the call's:
        // the sheet asks for a server rather than taking the open channel.
        PlimorState *current = plimor->app();
        // Looked up at the tap, not when the configuration is made, so a conversation that has
        // been listed meanwhile is found with its full data. Otherwise a channel with nothing but
        // the id is passed.
        std::optional<Channel> channel = current ? callChannel(*current, channelId) : std::nullopt;
        if (!channel)
            channel = Channel(JsonMap{{u"id"_s, channelId}});
        runInBackground(showMobileInvite(self.data(), plimor, channel), u"call invite"_s);
    };
    // The wanted value is fixed now, not worked out at the tap. Two quick taps ask for the same
    // state twice and do not undo each other; the next configuration carries the opposite value.
    const bool nextSpeaker = !speakerOn;
    config.onSpeaker = [self, plimor, nextSpeaker] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [self, plimor, nextSpeaker]() -> QCoro::Task<> {
                                    PlimorState *current = plimor->app();
                                    P2PCall *p2p = current ? current->services().callEngine.get() : nullptr;
                                    if (!p2p)
                                        co_return;
                                    // Kept so the page can be updated on success and on failure
                                    // alike, and then rethrown for `perform` to report.
                                    std::exception_ptr failure;
                                    try {
                                        co_await p2p->setSpeaker(nextSpeaker);
                                    } catch (...) {
                                        failure = std::current_exception();
                                    }
                                    if (self) {
                                        // A device without a loudspeaker switch
                                        // says so once; the tile then goes.
                                        if (failure)
                                            self->_speakerRefused = true;
                                        // An empty key cannot match, so the next pass applies a
                                        // full configuration and the tile shows the outcome, even
                                        // if no notification follows.
                                        self->_narrowKey.clear();
                                        self->refresh();
                                    }
                                    if (failure)
                                        std::rethrow_exception(failure);
                                }),
                        u"call speaker"_s);
    };
    // The microphone through the page's guard, and its failure as a toast.
    config.onMute = [self, plimor] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [self, plimor]() -> QCoro::Task<> {
                                    if (!self)
                                        co_return;
                                    ActionFactory toggle = [plimor]() -> QCoro::Task<> {
                                        if (PlimorState *current = plimor->app())
                                            co_await current->calls().toggleCallMute();
                                    };
                                    co_await self->microphone(std::move(toggle));
                                }),
                        u"call mute"_s);
    };
    // Fixed in advance like the speaker's value, with the same effect on quick taps.
    const bool nextDeafened = !deafened;
    config.onDeafen = through(
        [nextDeafened](PlimorState &current) -> QCoro::Task<> {
            P2PCall *p2p = current.services().callEngine.get();
            if (!p2p)
                co_return;
            co_await p2p->deafen(nextDeafened);
            // The voice room takes what the engine reports after the wait, not what was asked for,
            // so the two agree even if the engine did not follow. `changed` comes last, when both
            // are set.
            current.voice().setSelfDeaf(p2p->deafened());
            current.changed();
        },
        u"call deafen"_s);
    config.onLeave = through([](PlimorState &current) { return current.calls().hangUp(); }, u"leave call"_s);
    config.onSoundboard = [self, plimor] {
        if (self)
            runInBackground(showSoundboard(self.data(), plimor), u"soundboard"_s);
    };
    const QString ownId = read.ownId;
    config.onConnection = [self, plimor, ownId] {
        if (self)
            runInBackground(showCallConnection(self.data(), plimor, ownId), u"call connection"_s);
    };
    config.onVoiceSettings = [plimor] {
        if (PlimorState *current = plimor->app()) {
            // The page and its section are both set before `changed`, so listeners see the
            // settings open at the voice section.
            current->navigation().open(u"settings"_s);
            current->navigation().setSettingsSection(u"voice"_s);
            current->changed();
        }
    };
    // The same rule as the wide form's camera button. Here a camera that may not be used is one
    // whose callback stays empty.
    if (read.started && (read.videoAllowed || read.cameraOn)) {
        config.onCamera = [self, plimor] {
            if (self)
                runInBackground(self->run([self, plimor]() { return toggleCameraWithPreview(self.data(), plimor); }),
                                u"call camera"_s);
        };
    }
    // A long press shows the preview even to a user who opted out of it.
    if (read.started && read.videoAllowed && !read.cameraOn)
        config.onCameraLongPress = [self, plimor] {
            if (self)
                runInBackground(
                    self->run([self, plimor]() { return toggleCameraWithPreview(self.data(), plimor, true); }),
                    u"call camera"_s);
        };
    // Stopping needs no choice, so it goes straight to the state; starting opens the share dialog,
    // which takes over from there. The reading's `sharing` is in the key, so the callback is
    // exchanged when the share starts or ends.
    if (read.sharing)
        config.onShareScreen = through(
            [](PlimorState &current) -> QCoro::Task<> {
                std::optional<QString> none;
                QString quality = u"720p30"_s;
                co_await current.calls().toggleCallScreen(std::move(none), false, std::move(quality));
            },
            u"call share"_s);
    else
        config.onShareScreen = [self, plimor] {
            if (self)
                runInBackground(screenShareDialog(self.data(), plimor), u"call share"_s);
        };
    // Set while the camera is on, when there is a picture to switch.
    if (read.cameraOn)
        config.onSwitchCamera = through(
            [](PlimorState &current) -> QCoro::Task<> {
                if (P2PCall *p2p = current.services().callEngine.get())
                    co_await p2p->switchCamera();
            },
            u"switch camera"_s);
    // The screen lends the id by reference; the inner lambda captures a copy, which is what the
    // coroutine uses after this callback has returned. The two volume callbacks and the mute below
    // follow the same pattern.
    config.onVolume = [self, plimor](const QString &id, double volume) {
        if (self)
            runInBackground(perform(self.data(), plimor,
                                    [plimor, id, volume]() -> QCoro::Task<> {
                                        if (PlimorState *current = plimor->app())
                                            co_await current->voice().setParticipantVolume(id, volume);
                                    }),
                            u"person volume"_s);
    };
    config.onScreenVolume = [self, plimor](const QString &id, double volume) {
        if (self)
            runInBackground(perform(self.data(), plimor,
                                    [plimor, id, volume]() -> QCoro::Task<> {
                                        if (PlimorState *current = plimor->app())
                                            co_await current->voice().setParticipantScreenVolume(id, volume);
                                    }),
                            u"screen volume"_s);
    };
    config.onToggleUserMute = [self, plimor](const QString &id) {
        if (self)
            runInBackground(perform(self.data(), plimor,
                                    [plimor, id]() -> QCoro::Task<> {
                                        if (PlimorState *current = plimor->app())
                                            co_await current->voice().toggleParticipantMute(id);
                                    }),
                            u"person mute"_s);
    };
    // The volumes are asked for at the moment of use, not copied into the configuration, so a
    // slider opened later starts from the current value. Without a state it starts at 1.0.
    config.volumeOf = [plimor](const QString &id) {
        PlimorState *current = plimor->app();
        return current ? current->voice().participantVolume(id) : 1.0;
    };
    config.screenVolumeOf = [plimor](const QString &id) {
        PlimorState *current = plimor->app();
        return current ? current->voice().participantScreenVolume(id) : 1.0;
    };
    config.wrapMicrophone = [plimor](QWidget *button) -> QWidget * { return new NoiseMicControl(*plimor, button); };
    config.onWatchStream = [plimor](const StreamItem &item, bool on) -> QCoro::Task<> {
        if (PlimorState *current = plimor->app()) {
            QString watchId = item.watchId();
            co_await current->voice().watchStream(std::move(watchId), on);
        }
    };
    config.streamVolumeOf = [plimor](const StreamItem &item) {
        PlimorState *current = plimor->app();
        return current ? callItemVolume(*current, item) : 1.0;
    };
    // The item is copied before the wait, as the reference may not outlast the caller. The
    // coroutine is returned, not run here, so its caller waits for it and gets a failure.
    config.onStreamVolume = [plimor](const StreamItem &item, double value) -> QCoro::Task<> {
        if (PlimorState *current = plimor->app()) {
            StreamItem chosen = item;
            co_await setCallItemVolume(*current, std::move(chosen), value);
        }
    };
    // The last step, after every callback is set: the configuration is moved, so it must not be
    // read or changed below this line.
    call->setConfig(std::move(config));
}

} // namespace plimor

#include "moc_call_page.cpp"
