/*
 * Turns key presses in the signed-in window into actions, and builds the quick switcher, the
 * shortcut list and the break reminder band. A filter on the whole application sees each key
 * event: `match` names the binding, `claims` decides whether the event belongs to the shell, and
 * `run` starts the action, mostly as a background task. The quick switcher collects its rows with
 * `quickSwitchEntries`, hands the chosen entry back through its dialog, and only then opens server
 * and channel. Waits can outlast the window or the session, so the switcher's path checks its
 * guarded pointers again after each one.
 */
#include "ui/shell/root_shortcuts.h"

#include "core/async/async.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_invitation.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/shell_notices.h"
#include "ui/support/feedback_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t switcherSearchGlyph = 59719;
constexpr char32_t switcherVoiceGlyph = 59736;
constexpr char32_t switcherTextGlyph = 59681;

// Opens the server and then the channel chosen in the switcher. The public
// entry keeps restricted accounts out; the channel is only selected when the
// same user still has that server open after the wait.
QCoro::Task<> openEntry(QPointer<PlimorState> state, QuickSwitchEntry entry)
{
    // Asked twice, before and after the wait. It reads the navigation state afresh each time,
    // because the user may have moved to another server meanwhile.
    const auto opened = [&] {
        const std::optional<Guild> &open = state->navigation().guild();
        return open && open->id() == entry.guild.id();
    };
    if (!opened()) {
        // Remembered before the wait, so that a different user signed in by the time it ends is
        // noticed.
        const QString userId = state->session().userId();
        co_await state->guildEntry().selectGuild(entry.guild.id(), false);
        // The order matters: the pointer is tested first because the other tests go through it. If
        // the server did not open, the channel is left alone.
        if (!state || state->disposed() || state->session().userId() != userId || !opened())
            co_return;
    }
    // Reached without any wait when the server was already open, so switching within one server
    // only selects the channel.
    co_await state->chat().selectChannel(entry.channel);
}

} // namespace

// Walks servers and their channels in the given order and stops at the limit, so early servers can
// fill the whole result. With a limit of 10 and two servers holding 8 and 5 matches, the result is
// all 8 of the first and 2 of the second.
QList<QuickSwitchEntry> quickSwitchEntries(const QList<Guild> &guilds, const QString &search, int limit)
{
    QList<QuickSwitchEntry> entries;
    // Both sides are lowered before comparing, so "GEN" finds "general". An empty search skips the
    // name test and lets every channel but the categories through.
    const QString needle = search.toLower();
    for (const Guild &guild : guilds) {
        for (const Channel &channel : guild.channels()) {
            if (channel.type() == u"category")
                continue;
            if (!needle.isEmpty() && !channel.name().toLower().contains(needle))
                continue;
            entries.append({channel, guild});
            if (entries.size() >= limit)
                return entries;
        }
    }
    return entries;
}

// The scope is also the parent, so this object is deleted with it at the latest.
RootShortcuts::RootShortcuts(PlimorContext &context, QWidget *scope) : QObject(scope), _context(context), _scope(scope)
{
    // The shell is a focus scope that takes the focus when it is shown, so
    // the shortcuts work before anything inside was clicked.
    scope->setFocusPolicy(Qt::StrongFocus);
    // On the application, the filter runs before any widget gets the event, but it also sees the
    // events of every other window and object. That is why `claims` has to narrow them down.
    qApp->installEventFilter(this);
}

RootShortcuts::~RootShortcuts()
{
    qApp->removeEventFilter(this);
}

// Compares the whole set of held modifiers, not just the needed ones: Ctrl+Shift+K gives nothing,
// since only plain Ctrl+K is bound.
std::optional<RootShortcuts::Action> RootShortcuts::match(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad flag tells where a key sits, not what the user holds down, so it must not spoil
    // the exact comparison. On macOS the arrow keys carry it too.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    const Qt::KeyboardModifiers controlShift = Qt::ControlModifier | Qt::ShiftModifier;
    if (held == Qt::ControlModifier && key == Qt::Key_K)
        return Action::quickSwitch;
    if (held == controlShift && key == Qt::Key_M)
        return Action::mute;
    if (held == controlShift && key == Qt::Key_D)
        return Action::deafen;
    if (held == controlShift && key == Qt::Key_F)
        return Action::feedback;
    if (held == Qt::AltModifier && key == Qt::Key_Up)
        return Action::previousChannel;
    if (held == Qt::AltModifier && key == Qt::Key_Down)
        return Action::nextChannel;
    if (held == Qt::NoModifier && key == Qt::Key_Escape)
        return Action::escape;
    if (held == Qt::ControlModifier && key == Qt::Key_Slash)
        return Action::shortcutList;
    return std::nullopt;
}

// True only for events sent to the visible scope or a widget inside it. Objects that are not
// widgets, such as the native window object that gets a key first, fail the cast, so one press is
// not taken there as well.
bool RootShortcuts::claims(QObject *watched) const
{
    auto *target = qobject_cast<QWidget *>(watched);
    if (!_scope || !target || !_scope->isVisible())
        return false;
    if (target != _scope && !_scope->isAncestorOf(target))
        return false;
    // A dialog over the window keeps its keys (Escape closes it); under a
    // ringing call nothing opens.
    return !DialogRoute::current(_scope->window()) && !CallOverlay::ringingIn(_scope->window());
}

bool RootShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    // Focus already inside the scope stays where it is. The event is passed on in either case,
    // since the scope still has to handle its own showing.
    if (event->type() == QEvent::Show && watched == _scope) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !_scope->isAncestorOf(focus))
            _scope->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The cheap key test comes first, so ordinary typing leaves here without the walk through
    // parents and dialogs in `claims`.
    const std::optional<Action> action = match(key->key(), key->modifiers());
    if (!action || !claims(watched))
        return false;
    // Qt offers an unaccepted key press to the parent widget next, and each delivery passes this
    // filter with that widget as `watched`. With the focus two levels below the scope, the first
    // two passes return false and the third, on the scope itself, runs the action. A widget that
    // accepts the key on the way ends the climb.
    if (action == Action::escape) {
        // An invitation card fully on screen takes Escape before anything
        // else; otherwise it is left as it was.
        if (event->type() == QEvent::KeyPress && LearningInvitation::takeEscape(_scope->window(), key))
            return true;
        // The focused widget and its parents hear Escape first (a page, a
        // sheet, the overlay close themselves); the shell takes only what
        // came up to it untaken.
        if (event->type() != QEvent::KeyPress || watched != _scope)
            return false;
        run(*action);
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted here, the key comes as a key press to the focused widget,
        // where this filter takes it before the widget sees it.
        event->accept();
        // Nothing runs yet: the key press that follows comes through this filter again and runs
        // the action, so one press acts once.
        return true;
    }
    run(*action);
    return true;
}

// Starts the action and returns without waiting for it: dialogs and service calls go on as
// background tasks. Does nothing without an application state or once the scope is gone.
void RootShortcuts::run(Action action)
{
    PlimorState *state = _context.app();
    if (!state || !_scope)
        return;
    switch (action) {
    case Action::quickSwitch:
        runInBackground(showQuickSwitch(_scope.data(), &_context), u"quick switch"_s);
        break;
    case Action::shortcutList:
        runInBackground(showShortcutList(_scope.data(), &_context), u"shortcut list"_s);
        break;
    case Action::previousChannel:
        stepChannel(-1);
        break;
    case Action::nextChannel:
        stepChannel(1);
        break;
    case Action::mute:
        runInBackground(
            perform(_scope.data(), &_context, [state]() -> QCoro::Task<> { co_await state->voice().toggleMute(); }),
            u"mute"_s);
        break;
    case Action::deafen:
        runInBackground(
            perform(_scope.data(), &_context, [state]() -> QCoro::Task<> { co_await state->voice().toggleDeaf(); }),
            u"deafen"_s);
        break;
    case Action::feedback:
        runInBackground(feedbackDialog(_scope.data(), &_context), u"feedback"_s);
        break;
    // Each press takes one branch only. With a menu open over a thread, the first Escape closes
    // the menu, the second the thread, and the third marks the open channel read, as long as no
    // overlay page is open.
    case Action::escape:
        // One thing at a time, the nearest first.
        if (ContextRegion::openMenu()) {
            ContextRegion::close();
        } else if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current()) {
            menu->close();
        } else if (shellPages::overlay(state->navigation().page())) {
            state->navigation().navigateBack();
        } else if (state->threads().activeThread()) {
            state->threads().closeThread();
        } else if (state->navigation().channel()) {
            runInBackground(perform(_scope.data(), &_context,
                                    [state]() -> QCoro::Task<> { co_await state->notifications().acknowledge(); }),
                            u"mark read"_s);
        }
        break;
    }
}

// Builds the list to step through, finds the open channel in it by id and selects its neighbour.
// Categories are left out, so a step cannot land on one; without an open server the conversations
// are used.
void RootShortcuts::stepChannel(int step)
{
    PlimorState *state = _context.app();
    if (!state || !_scope)
        return;
    QList<Channel> list;
    if (const std::optional<Guild> &guild = state->navigation().guild()) {
        for (const Channel &channel : guild->channels())
            if (channel.type() != u"category")
                list.append(channel);
    } else {
        list = state->directMessages().dms();
    }
    if (list.isEmpty())
        return;
    const std::optional<Channel> &open = state->navigation().channel();
    // Stays -1 when no channel is open or the open one is not in the list; a step forward then
    // lands on index 0.
    qsizetype position = -1;
    for (qsizetype i = 0; open && i < list.size(); ++i)
        if (list[i].id() == open->id())
            position = i;
    const qsizetype size = list.size();
    // The remainder of a negative number is negative in C++, so the size is added before the
    // second remainder. With 4 channels and the first one open, a step of -1 gives (-1 % 4 + 4) %
    // 4 = 3, the last. The empty list was turned away above, as a remainder by 0 is undefined.
    const Channel target = list[((position + step) % size + size) % size];
    // The task holds its own copy of the channel, because it may run on after this function and
    // its list are gone.
    runInBackground(perform(_scope.data(), &_context,
                            [state, target]() -> QCoro::Task<> { co_await state->chat().selectChannel(target); }),
                    u"channel step"_s);
}

QCoro::Task<> showQuickSwitch(QPointer<QWidget> context, PlimorContext *plimor)
{
    // Shared between this coroutine and the callback in the dialog's content. It stays empty when
    // the dialog closes without a choice, and nothing is opened then.
    auto chosen = std::make_shared<std::optional<QuickSwitchEntry>>();
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [plimor, chosen](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        // The entry is copied out before the route closes: the reference points into data held by
        // the content, which goes away with the dialog.
        auto *content = new detail::QuickSwitch(*plimor, [target, chosen](const QuickSwitchEntry &entry) {
            *chosen = entry;
            if (target)
                target->close(true);
        });
        return alertDialog(*plimor, plimor->t(u"quickSwitch"_s), content, {});
    };
    co_await plimorDialog(context, plimor, builder);
    // The window (and with it the context) may be gone once the dialog ends.
    if (!context)
        co_return;
    PlimorState *state = plimor->app();
    // The state is asked for only now, after the dialog, since it may have changed or gone while
    // the dialog was open.
    if (!*chosen || !state)
        co_return;
    const QuickSwitchEntry entry = **chosen;
    const QPointer<PlimorState> target(state);
    const ActionFactory open = [target, entry]() -> QCoro::Task<> { co_await openEntry(target, entry); };
    co_await perform(context, plimor, open);
}

QCoro::Task<> showShortcutList(QPointer<QWidget> context, PlimorContext *plimor)
{
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        // Made once and kept for later openings, so it holds text keys rather than finished texts.
        // The titles are looked up at each opening and so follow the current language. The key
        // names must be kept in step with `match` by hand.
        static const std::pair<QStringView, QString> rows[] = {
            {textKey(u"quickSwitch"), u"Ctrl + K"_s},    {textKey(u"mute"), u"Ctrl + Shift + M"_s},
            {textKey(u"deafen"), u"Ctrl + Shift + D"_s}, {textKey(u"previousChannel"), u"Alt + ↑"_s},
            {textKey(u"nextChannel"), u"Alt + ↓"_s},     {textKey(u"markRead"), u"Esc"_s},
            {textKey(u"shortcuts"), u"Ctrl + /"_s},
        };
        auto *list = new QWidget;
        list->setObjectName(u"shortcut-list"_s);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        for (const auto &[title, keys] : rows) {
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(8, 6, 8, 6);
            line->addWidget(detail::bandText(*plimor, plimor->t(title.toString()), plimor->colors().onSurface), 1);
            QLabel *keyText = detail::bandText(*plimor, keys, plimor->colors().onSurfaceVariant);
            keyText->setWordWrap(false);
            line->addWidget(keyText);
            column->addWidget(row);
        }
        // Takes up the spare height, so that few rows stay together at the top.
        column->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(list);
        list->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        themeScrollBars(scroll, *plimor);
        scroll->setFixedWidth(460);
        // Read after all rows are in, or the hint would be too small. A list 300 high asks for
        // 304; one 600 high is held at 420 and scrolls.
        scroll->setMinimumHeight(std::min(list->sizeHint().height() + 4, 420));
        // The route is guarded, as the button may outlive it; a press then does nothing.
        auto *close = new PButton(*plimor, u"close"_s, [target] { target ? target->close() : void(); });
        return alertDialog(*plimor, plimor->t(u"shortcuts"_s), scroll, {close});
    };
    co_await plimorDialog(context, plimor, builder);
}

namespace detail {

QuickSwitch::QuickSwitch(PlimorContext &context, std::function<void(const QuickSwitchEntry &)> onChosen,
                         QWidget *parent)
    : QWidget(parent),
      _context(context),
      _onChosen(std::move(onChosen)),
      _search(new QLineEdit),
      _list(new QWidget),
      _scroll(new QScrollArea)
{
    setObjectName(u"quick-switch"_s);
    setFixedSize(520, 420);
    _search->setObjectName(u"quick-switch-search"_s);
    _search->setPlaceholderText(context.t(u"search"_s));
    _search->setAccessibleName(context.t(u"search"_s));
    applyFieldStyle(_search, context);
    // The rows are made anew on every change of the text, and the first match becomes the current
    // one again.
    connect(_search, &QLineEdit::textChanged, this, &QuickSwitch::rebuild);
    _search->installEventFilter(this);
    QScrollArea *scroll = _scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(_list);
    // The dialog's card shows through the list.
    _list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll, context);
    new QVBoxLayout(_list);
    _list->layout()->setContentsMargins(0, 0, 0, 0);
    _list->layout()->setSpacing(2);
    layout::Column{
        layout::Row{
            layout::Aligned{new PAdaptiveIcon(context, PGlyph::line(switcherSearchGlyph), 18.0), Qt::AlignVCenter},
            layout::Expanded{_search}}
            .spacing(8),
        layout::Space{12},
        layout::Expanded{scroll},
    }
        .attachTo(this);
    // Focus given to the whole content goes to the field, so typing can start at once.
    setFocusProxy(_search);
    // Comes last because it fills the list's layout made above. With the field still empty it
    // shows the first channels.
    rebuild();
}

QList<QWidget *> QuickSwitch::rows() const
{
    QList<QWidget *> rows;
    // Relies on the object name that `rebuild` gives each row; the two must stay the same.
    for (QWidget *row : _list->findChildren<QWidget *>(u"quick-switch-row"_s))
        rows.append(row);
    return rows;
}

bool QuickSwitch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _search || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the keypad carries the keypad flag and must still count as plain. Keys with other
    // modifiers, and all keys while nothing matches, go on to the field.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || _rows.isEmpty())
        return false;
    const int count = int(_rows.size());
    switch (key->key()) {
    case Qt::Key_Down:
        setCurrent((_current + 1) % count);
        return true;
    case Qt::Key_Up:
        // The count is added first so the value cannot turn negative: with 10 rows, Up on row 0
        // gives (0 - 1 + 10) % 10 = 9. The early return above keeps the count from being 0.
        setCurrent((_current - 1 + count) % count);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (_current >= 0 && _current < count)
            choose(_entries[_current]);
        return true;
    default:
        return false;
    }
}

// Marks the given row and unmarks all others, so at most one looks selected. A row of -1 clears
// the mark and scrolls nowhere.
void QuickSwitch::setCurrent(int row)
{
    _current = row;
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i])
            _rows[i]->setSelected(i == row);
    if (row >= 0 && row < _rows.size() && _rows[row]) {
        _scroll->ensureWidgetVisible(_rows[row], 0, 0);
        // Read out as the focus would be, though the field keeps it.
        QAccessibleEvent focus(_rows[row].data(), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void QuickSwitch::choose(const QuickSwitchEntry &entry)
{
    if (_onChosen)
        _onChosen(entry);
}

void QuickSwitch::rebuild()
{
    retireChildren(_list);
    auto *column = static_cast<QVBoxLayout *>(_list->layout());
    // Deleting a layout item frees only the item, not its widget, and this also removes the old
    // stretch, which would otherwise stay above the new rows.
    while (column->count() > 0)
        delete column->takeAt(0);
    // `_entries` and `_rows` are cleared and filled together, so one index serves both; Enter
    // looks up the entry by the row's index.
    _entries.clear();
    _rows.clear();
    _current = -1;
    PlimorState *state = _context.app();
    if (!state)
        return;
    _entries = quickSwitchEntries(state->guilds().guilds(), _search->text());
    for (const QuickSwitchEntry &entry : std::as_const(_entries)) {
        const bool voice = entry.channel.voice();
        PlimorTile::Options options;
        options.subtitle = entry.guild.name();
        options.leading =
            new PAdaptiveIcon(_context, PGlyph::line(voice ? switcherVoiceGlyph : switcherTextGlyph), 17.0);
        options.dense = true;
        // The tile keeps its own copy of the entry, so a tap does not depend on `_entries`, which
        // is emptied at the next search.
        options.onTap = [this, entry] { choose(entry); };
        auto *row = new PlimorTile(_context, entry.channel.name(), options);
        row->setObjectName(u"quick-switch-row"_s);
        row->setProperty("channelId", entry.channel.id());
        column->addWidget(row);
        _rows.append(row);
    }
    column->addStretch(1);
    setCurrent(_rows.isEmpty() ? -1 : 0);
}

BreakReminder::BreakReminder(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"BreakReminder"_s);
    new QHBoxLayout(this);
    layout()->setContentsMargins(18, 8, 18, 8);
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(std::optional<QString>(), qint64(0));
            // The language revision is watched too, because the button's text must be made again
            // when the language changes even though the reminder stays the same.
            return std::tuple(state->dispatcher().breakReminder(), state->texts().languageRevision());
        },
        [this] { rebuild(); });
}

void BreakReminder::rebuild()
{
    retireChildren(this);
    auto *row = static_cast<QHBoxLayout *>(layout());
    while (row->count() > 0)
        delete row->takeAt(0);
    PlimorState *state = _context.app();
    const std::optional<QString> reminder = state ? state->dispatcher().breakReminder() : std::nullopt;
    setVisible(reminder.has_value());
    // Past this point the state is known to exist, since without one the reminder is empty.
    if (!reminder)
        return;
    QLabel *text = detail::bandText(_context, *reminder, _context.colors().onSecondaryContainer);
    text->setObjectName(u"break-reminder-text"_s);
    row->addWidget(text, 1);
    // Clearing the reminder and announcing the change lets the watch above see a new value and
    // rebuild, which hides the band.
    auto *dismiss = new PTextButton(_context, u"dismiss"_s, [state] {
        state->dispatcher().setBreakReminder(std::nullopt);
        state->changedInPlace();
    });
    dismiss->setObjectName(u"break-reminder-dismiss"_s);
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
}

void BreakReminder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The text uses the matching "on" colour of this background, so the two have to be changed
    // together.
    painter.fillRect(rect(), _context.colors().secondaryContainer);
}

} // namespace detail

} // namespace plimor

#include "moc_root_shortcuts.cpp"
