/*
 * Keeps the message list of the open channel in step with the app state. A change in the watched
 * values leads to `refresh`, which shows an empty view, applies the noted changes to the rows, or
 * sets the whole list anew. `_list` holds every item, while `_rows` knows the keys from
 * `_listedFrom` on and asks `buildRow` for a widget when one is needed. Each built row leaves a
 * revision, a hash of what it shows, and is built again once that hash differs. Scrolling up first
 * lists rows already held, then loads an older page.
 */
#include "ui/chat/chat_history.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_texts.h"
#include "ui/chat/channel_welcome.h"
#include "ui/chat/message_tile.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr std::int64_t chatHistoryViewBit = 1;
constexpr int chatHistoryContextTopHeight = 8;

// Runs `done` once `task` has finished. Both are taken by value, so they live in the coroutine's
// frame for as long as it is suspended and the caller may return at once.
QCoro::Task<> chatHistoryThen(QCoro::Task<> task, std::function<void()> done)
{
    co_await std::move(task);
    done();
}

// A line in `colour` with `text` after it: the unread line.
QWidget *chatHistoryUnreadLine(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setObjectName(u"history-unread-line"_s);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(8);
    auto *rule = new QWidget;
    rule->setFixedHeight(1);
    // A plain child widget does not paint its own `Window` colour unless told to, so without this
    // the rule would not be seen.
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, context.colors().primary);
    rule->setPalette(palette);
    row->addWidget(rule, 1);
    QLabel *label = plainLabel(context, context.t(u"newMessages"_s),
                               context.theme().text.labelSmall.withSize(10).withWeight(700), context.colors().primary);
    label->setWordWrap(false);
    row->addWidget(label);
    return line;
}

} // namespace

ChatHistory::ChatHistory(PlimorContext &context, bool compact, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compact(compact)
{
    setObjectName(u"chat-history"_s);
    _stack = new QStackedLayout(this);
    _rows = new LazyRows(context,
                         LazyRows::Options{.bottomAnchored = true,
                                           .buildAhead = LazyRows::conversationBuildAhead,
                                           .aheadAfterFrame = true,
                                           .edgeDistance = olderPageDistance,
                                           .buildKeyed = [this](const QString &key) { return buildRow(key); }},
                         {});
    _rows->setObjectName(u"history-rows"_s);
    _stack->addWidget(_rows);
    connect(_rows, &LazyRows::reachedTop, this, &ChatHistory::loadOlder);
    // A single-shot timer with no delay: however many scrolls, range changes and refreshes start
    // it in one turn, `acknowledgeIfShown` runs once, back in the event loop, when the row changes
    // of that turn are done.
    _readCheck = new QTimer(this);
    _readCheck->setSingleShot(true);
    _readCheck->setInterval(0);
    connect(_readCheck, &QTimer::timeout, this, &ChatHistory::acknowledgeIfShown);
    // Picks the `start` without an argument. The overload that takes an int would accept the
    // scroll bar's value as its interval.
    const auto checkRead = qOverload<>(&QTimer::start);
    connect(_rows->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, _readCheck, checkRead);
    // The range counts as well as the value: rows that come or go can put the list at its bottom,
    // or take it away from there, without the value moving.
    connect(_rows->scrollArea()->verticalScrollBar(), &QScrollBar::rangeChanged, _readCheck, checkRead);
    connect(_rows->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatHistory::queueListingCheck);
    connect(_rows->scrollArea()->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatHistory::queueListingCheck);
    // Only what the list shows: typing, presence and other channels leave it
    // alone.
    _context.watch(
        this,
        [this] {
            // Both returns must have exactly the same tuple type, hence the spelt-out
            // `std::optional<QString>` and `qint64(0)` for the case with no state. A new input of
            // a row that does not already move one of these values must be added to both, or the
            // list will not follow it.
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(QString(), qint64(0), std::optional<QString>(), false, false, qint64(0));
            const std::optional<Channel> &channel = state->navigation().channel();
            return std::tuple(channel ? channel->id() : QString(), state->messageActions().messageRevision(),
                              state->chat().jumpMessageId(), state->chat().loadingMessageContext(),
                              channel && state->unread().readState(*channel).unread, state->texts().languageRevision());
        },
        [this] { refresh(); });
    refresh();
}

ChatHistory::~ChatHistory()
{
    *_alive = false;
}

// Brings the view in line with the state. The order matters: the shown channel, revision and
// language are exchanged first, what was listed is noted before `_list` changes, and then either
// `applyChange` or `applyRows` moves the rows.
void ChatHistory::refresh()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    // New messages can arrive while the reader is already at the bottom, with no scroll to start
    // the check.
    _readCheck->start();
    const std::optional<Channel> channel = state->navigation().channel();
    const QString channelId = channel ? channel->id() : QString();
    const QList<Message> messages = state->messageActions().messages();
    const bool browsing = state->chat().browsingMessageContext();
    // Another channel, or a switch between the channel's own list and a window around a message,
    // makes the old keys worthless for a comparison, so the rows are then set from scratch.
    const bool reset = channelId != _shownChannelId || browsing != _shownBrowsing;
    if (channelId != _shownChannelId) {
        _tiles.clear();
        _tileOrder.clear();
        _handledJumpId.reset();
    }
    _shownChannelId = channelId;
    _shownBrowsing = browsing;
    // The old revision is needed below to ask what changed since, and the new one must be stored
    // even when the empty view returns early.
    const qint64 shownRevision = std::exchange(_shownRevision, state->messageActions().messageRevision());
    const qint64 language = state->texts().languageRevision();
    const bool sameLanguage = std::exchange(_shownLanguage, language) == language;

    // A pending jump stays in the state over several refreshes. `_handledJumpId` keeps each of
    // them from starting another chain of passes for it. `revealMessage` itself waits for the
    // event loop, so it finds the rows placed further down.
    if (const std::optional<QString> &jump = state->chat().jumpMessageId(); jump && jump != _handledJumpId) {
        _handledJumpId = jump;
        revealMessage(*jump, 0);
    }

    // Everything that speaks of rows goes together: a `_listedFrom` or a revision left over would
    // describe rows that are no longer there.
    if (messages.isEmpty()) {
        _entrances.observe(channelId, messages);
        _list.clear();
        _listedFrom = 0;
        _builtRevisions.clear();
        _tiles.clear();
        _tileOrder.clear();
        _rows->setKeyedRows({});
        showEmpty(browsing);
        return;
    }
    if (_empty) {
        _stack->removeWidget(_empty);
        // Deleted later, not at once, since this refresh may have been set off by the button
        // inside that very view.
        _empty->deleteLater();
    }
    _stack->setCurrentWidget(_rows);
    const HistoryInputs inputs{.browsingContext = browsing,
                               .channelUnread = channel && state->unread().readState(*channel).unread};
    // The channel's own list is read from the state as rows are built; a
    // window around a message is made for each read, and kept.
    if (browsing)
        _list.setSource({});
    else
        _list.setSource([this, channelId] {
            // Looked up at each call, because the state may be gone by the time a row is built;
            // the source is then an empty list.
            PlimorState *current = _context.app();
            return current ? current->chat().messages(channelId) : QList<Message>();
        });
    // What the list holds now, read before an update changes the keys.
    Listed listed;
    // Filled just when some rows are unlisted, as `applyChange` looks into it in that case alone.
    QStringList before;
    if (!reset) {
        // A list with no keys does not count as fully listed. Otherwise the first long page after
        // an empty channel would list all its rows instead of the newest `listedRows`.
        listed.every = _listedFrom == 0 && !_list.keys().isEmpty();
        if (_listedFrom > 0) {
            before = _list.keys();
            listed.oldest = before.value(_listedFrom);
        }
    }
    // What changed since the rows were made, as the state noted it: the
    // rows of those messages alone are made again.
    std::optional<HistoryItemList::Change> change;
    // A change of language touches the text of rows whose messages did not change, so it takes the
    // full path, where the revision of each built row is compared.
    if (!reset && sameLanguage) {
        // Without an answer from the state about what changed, `change` stays empty and
        // `applyRows` compares the whole list.
        if (const std::optional<QSet<QString>> changed = state->chat().messageChangesSince(channelId, shownRevision)) {
            ChatState &chat = state->chat();
            change = _list.update(messages, *changed, inputs, [&](const QString &id) -> qsizetype {
                if (!browsing)
                    return chat.messageIndex(channelId, id);
                // The state's index belongs to the channel's own list, not to this window, so the
                // window is searched itself, from its newest message back; -1 means the message is
                // not in it.
                for (qsizetype at = messages.size() - 1; at >= 0; --at)
                    if (messages[at].id() == id)
                        return at;
                return -1;
            });
        }
    }
    if (change) {
        _entrances.observe(messages, change->added);
        applyChange(*change, before);
    } else {
        _entrances.observe(channelId, messages);
        applyRows(messages, inputs, listed);
    }
    // Rows that went, or a list set anew, may have left the reader close to the oldest listed row
    // without any scroll.
    queueListingCheck();
}

void ChatHistory::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Both checks give up while the view is hidden, so what arrived in that time is looked at now.
    _readCheck->start();
    queueListingCheck();
}

void ChatHistory::changeEvent(QEvent *event)
{
    // A window that becomes active makes the messages at the bottom read, though nothing scrolled.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        _readCheck->start();
}

// Tells the service that the newest messages were read, provided that the reader can really see
// them: the view is visible in the active window, shows the channel's own list and not a window
// around a message, has rows, and stands at the bottom. Reading further up acknowledges nothing.
void ChatHistory::acknowledgeIfShown()
{
    PlimorState *state = _context.app();
    // The window system's focus: the application's own active window can
    // stay empty after a dialog closed.
    const QWindow *shown = window()->windowHandle();
    if (!state || !isVisible() || !shown || !shown->isActive() || _shownBrowsing || _list.keys().isEmpty() ||
        !_rows->atBottom())
        return;
    runInBackground(state->notifications().acknowledgeShown(), u"read acknowledgement"_s);
}

// Replaces the list with a view for no messages. It needs a state, which `refresh` has checked
// before calling. The view is made anew each time, since loading may have ended or the right to
// see the history may have changed since the last one.
void ChatHistory::showEmpty(bool browsing)
{
    PlimorState *state = _context.app();
    if (_empty) {
        _stack->removeWidget(_empty);
        _empty->deleteLater();
    }
    const std::optional<Channel> channel = state->navigation().channel();
    if (browsing) {
        auto *column = new QWidget;
        column->setObjectName(u"history-context-empty"_s);
        auto *layout = new QVBoxLayout(column);
        layout->addStretch(1);
        const bool loading = state->chat().loadingMessageContext();
        QLabel *label = plainLabel(_context, _context.t(loading ? u"historyLoading"_s : u"historyUnavailable"_s),
                                   _context.theme().text.bodyMedium, _context.colors().onSurfaceVariant);
        label->setObjectName(u"history-context-text"_s);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        // While the window still loads there is only the text; the way back to the newest messages
        // comes once loading has ended with nothing to show.
        if (!loading) {
            auto *latest = new PButton(
                _context, u"historyLatest"_s, [this] { showLatest(); }, {}, true);
            latest->setObjectName(u"history-latest"_s);
            layout->addWidget(latest, 0, Qt::AlignHCenter);
        }
        layout->addStretch(1);
        _empty = column;
    } else {
        // The view bit is a server's: outside servers only the service's
        // refusal hides a conversation's history.
        const bool mayView = !state->navigation().guild() || state->guilds().can(chatHistoryViewBit);
        const bool hidden = !mayView || (channel && state->chat().historyDenied().contains(channel->id()));
        _empty = new ChannelWelcome(_context, channel, hidden);
    }
    _stack->addWidget(_empty);
    _stack->setCurrentWidget(_empty);
}

// Sets all rows anew, listing the newest ones and leaving older ones in `_list`. Were `listedRows`
// 40, a list of 200 keys would list places 160 to 199. If the oldest row listed before now stands
// at place 100, listing starts there, so no row the reader had disappears. A start at 10 or less
// becomes 0.
void ChatHistory::applyRows(const QList<Message> &messages, HistoryInputs inputs, const Listed &listed)
{
    _list.reset(messages, inputs);
    const QStringList &keys = _list.keys();
    // A window around a message is a page or two, and a list whose rows
    // were all listed keeps its header and its anchor under it.
    qsizetype first = std::max<qsizetype>(0, keys.size() - listedRows);
    if (listed.every || inputs.browsingContext)
        first = 0;
    else if (!listed.oldest.isEmpty())
        if (const qsizetype at = keys.lastIndexOf(listed.oldest); at >= 0)
            first = std::min(first, at);
    // A few rows left above would only hide the channel's header.
    if (first <= listedRows / 4)
        first = 0;
    // Must be set before the rows are handed over, because a row built during that call finds its
    // place through it.
    _listedFrom = first;
    std::vector<LazyRows::KeyedRow> rows;
    rows.reserve(size_t(keys.size() - first));
    for (qsizetype at = first; at < keys.size(); ++at)
        rows.push_back({keys[at], {}});
    // A tile whose message left the list must no longer be found by `tileFor` or `messageAt`.
    _tiles.removeIf([this](const auto &tile) { return !_list.contains(tile.key()); });
    _rows->setKeyedRows(std::move(rows));
    // Only built rows show anything: those whose revision moved are built
    // again, the others are built from what is there when they come into
    // view.
    const QStringList built = _builtRevisions.keys();
    // Walks a copy of the keys, as the loop removes entries and a rebuilt row writes its new
    // revision into the same map.
    for (const QString &key : built) {
        if (!_rows->liveRowFor(key))
            _builtRevisions.remove(key);
        else
            rebuildIfStale(key);
    }
}

// Moves the rows by the difference alone. Say `_listedFrom` is 100 of 140 keys and an older page
// of 50 comes in above: each new place raises the start by one, to 150, and no row is inserted. A
// new message that then arrives at place 190 becomes row 190 - 150 = 40, right after the 40 rows
// listed.
void ChatHistory::applyChange(const HistoryItemList::Change &change, const QStringList &before)
{
    // While older rows are unlisted, rows that go or come above the oldest
    // one listed only move where the listed rows begin: an older page
    // waits there until the reader comes near it.
    qsizetype first = _listedFrom;
    QStringList gone;
    // `before` holds the old places, so they are compared with the old `_listedFrom` while `first`
    // counts down. A key that was never listed has no row to remove.
    for (const QString &key : change.removed) {
        if (const qsizetype at = first > 0 ? before.lastIndexOf(key) : -1; at >= 0 && at < _listedFrom)
            --first;
        else
            gone.append(key);
        _tiles.remove(key);
        _builtRevisions.remove(key);
    }
    QList<qsizetype> listed;
    listed.reserve(change.added.size());
    // Relies on the places being in ascending order and counted in the new list. A place equal to
    // `first` lies directly above the oldest listed row and pushes it down by one, so it counts as
    // unlisted too. With `first` at 0 everything is listed, and each new row goes in.
    for (const qsizetype place : change.added) {
        if (first > 0 && place <= first)
            ++first;
        else
            listed.append(place);
    }
    // Set before rows are removed or inserted, so that a row built meanwhile is looked up at its
    // new place.
    _listedFrom = first;
    if (gone.size() == 1)
        _rows->removeRow(gone.first());
    else if (!gone.isEmpty())
        _rows->removeRows(gone);
    // Runs of rows that came go in at once: an older page is one run.
    const QStringList &keys = _list.keys();
    // With `first` at 50, the places 50, 51, 52 and 60 make two runs: three rows inserted at row
    // 0, then one at row 10. Lower runs must go in first, because a row's place already counts all
    // new rows above it.
    for (qsizetype run = 0; run < listed.size();) {
        qsizetype last = run;
        while (last + 1 < listed.size() && listed[last + 1] == listed[last] + 1)
            ++last;
        std::vector<LazyRows::KeyedRow> rows;
        rows.reserve(size_t(last - run + 1));
        for (qsizetype at = listed[run]; at <= listed[last]; ++at)
            rows.push_back({keys[at], {}});
        _rows->insertRows(int(listed[run] - first), std::move(rows));
        run = last + 1;
    }
    for (const QString &key : change.remade)
        rebuildIfStale(key);
    // The header names the oldest message's day; the bar follows paging.
    rebuildIfStale(HistoryItem::welcomeKey);
    if (_shownBrowsing)
        rebuildIfStale(HistoryItem::newerKey);
}

// Lists the held rows from place `first` up to the old start. Callers may pass a negative place,
// having simply subtracted `listedRows`.
void ChatHistory::listFrom(qsizetype first)
{
    if (first >= _listedFrom)
        return;
    // Brings a negative start to 0 as well. Were `listedRows` 40 and the start 45, a step up would
    // give 5, so all 45 remaining rows go in, rather than leaving five behind.
    if (first <= listedRows / 4)
        first = 0;
    const QStringList &keys = _list.keys();
    std::vector<LazyRows::KeyedRow> rows;
    rows.reserve(size_t(_listedFrom - first));
    for (qsizetype at = first; at < _listedFrom; ++at)
        rows.push_back({keys[at], {}});
    // Set first: the rows built while they go in find their places by it.
    _listedFrom = first;
    _rows->insertRows(0, std::move(rows));
}

// Asks for one look at the distance to the top. Further calls do nothing until that look has taken
// place, however often the scroll bar signals, and there is nothing to do once every row is
// listed.
void ChatHistory::queueListingCheck()
{
    if (_listedFrom == 0 || _listingCheckQueued)
        return;
    _listingCheckQueued = true;
    // After the turn: a scroll that led here may come from inside the
    // list's own layout pass, which a change must not enter.
    QMetaObject::invokeMethod(this, &ChatHistory::listOlderIfNear, Qt::QueuedConnection);
}

void ChatHistory::listOlderIfNear()
{
    // Cleared before rows go in: their insertion changes the scroll range, which may queue the
    // next check, and so on until the top is far enough away.
    _listingCheckQueued = false;
    if (_listedFrom == 0 || !_rows->isVisible())
        return;
    // One screen plus twice the build-ahead distance. Were the viewport 800 pixels high and the
    // build-ahead 600, older rows would be listed from 2000 pixels below the top, before the
    // reader gets there.
    const int near = _rows->scrollArea()->viewport()->height() + 2 * LazyRows::conversationBuildAhead;
    if (_rows->distanceToTop() < near)
        listFrom(_listedFrom - listedRows);
}

// Turns a row's index into its place in `_list`: with `_listedFrom` at 150, row 3 is place 153. A
// key without a row gives -1.
qsizetype ChatHistory::listedPlace(const QString &key) const
{
    const int at = _rows->indexOf(key);
    return at < 0 ? -1 : _listedFrom + at;
}

// A hash of everything the row for `key` shows, or 0 when there is no such item or no state. It
// must cover each input that `buildRow` uses: one left out here would change without the row being
// built again.
quint64 ChatHistory::rowRevision(const QString &key) const
{
    const HistoryItem *made = _list.item(key, listedPlace(key));
    PlimorState *state = _context.app();
    if (!made || !state)
        return 0;
    // A copy: making another row may move the one found.
    const HistoryItem item = *made;
    size_t revision = qHashMulti(0, _shownLanguage, int(item.kind));
    switch (item.kind) {
    case HistoryItem::Kind::message:
        // The whole record goes in, so an edit to any of its fields counts. A row without a day
        // divider hashes the invalid date, whose day number no real day shares.
        revision = qHashMulti(qHash(Json(item.message->record()), revision), item.grouped, item.unreadLine,
                              item.dayDivider.value_or(QDate()).toJulianDay());
        break;
    case HistoryItem::Kind::welcome: {
        const std::optional<Channel> &channel = state->navigation().channel();
        // Place 0 is the header itself, so the oldest message stands at place 1, if there is one.
        const HistoryItem *oldest = _list.keys().size() > 1 ? _list.item(_list.keys()[1], 1) : nullptr;
        revision =
            qHashMulti(revision, channel ? channel->id() : QString(), channel ? channel->name() : QString(),
                       channel ? channel->topic() : QString(),
                       oldest && oldest->message ? oldest->message->time().toLocalTime().date().toJulianDay() : 0);
        break;
    }
    case HistoryItem::Kind::newer:
        // These two decide whether the bar has its button for newer messages and whether that
        // button is enabled.
        revision = qHashMulti(revision, state->messageActions().hasNewerContext(), _historyLoading);
        break;
    case HistoryItem::Kind::contextTop:
        break;
    }
    return quint64(revision);
}

// Builds a row again if what it shows has changed. A row that is not built is left alone, as it
// will be made from the current data anyway; a built one without a noted revision counts as stale.
void ChatHistory::rebuildIfStale(const QString &key)
{
    if (!_rows->liveRowFor(key))
        return;
    const auto built = _builtRevisions.constFind(key);
    if (built == _builtRevisions.constEnd() || *built != rowRevision(key))
        _rows->rebuildRow(key);
}

QWidget *ChatHistory::buildRow(const QString &key)
{
    const HistoryItem *found = _list.item(key, listedPlace(key));
    // A key whose item has gone still has to yield a widget, so it gets an empty one.
    if (!found)
        return new QWidget;
    // A copy, because `rowRevision` looks up items too and may move the one found.
    const HistoryItem item = *found;
    _builtRevisions.insert(key, rowRevision(key));
    switch (item.kind) {
    case HistoryItem::Kind::welcome: {
        PlimorState *state = _context.app();
        QDate oldest;
        if (_list.keys().size() > 1)
            if (const HistoryItem *first = _list.item(_list.keys()[1], 1); first && first->message)
                oldest = first->message->time().toLocalTime().date();
        return new ChannelStartHeader(_context, state ? state->navigation().channel() : std::nullopt, oldest);
    }
    case HistoryItem::Kind::contextTop: {
        auto *top = new QWidget;
        top->setObjectName(u"history-context-top"_s);
        top->setFixedHeight(chatHistoryContextTopHeight);
        return top;
    }
    case HistoryItem::Kind::newer:
        return buildNewerBar();
    case HistoryItem::Kind::message:
        return buildMessageRow(item);
    }
    return new QWidget;
}

// Day divider, unread line and tile share one row, so they come, go and are rebuilt with their
// message, and a message's key stands for exactly one row.
QWidget *ChatHistory::buildMessageRow(const HistoryItem &item)
{
    auto *row = new QWidget;
    row->setObjectName(u"history-row"_s);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (item.dayDivider)
        column->addWidget(historyDayDivider(_context, *item.dayDivider));
    if (item.unreadLine)
        column->addWidget(chatHistoryUnreadLine(_context));
    const Message &message = *item.message;
    MessageTile::Options options{.grouped = item.grouped,
                                 .compact = _compact,
                                 .animateEntrance = _entrances.take(message.id()),
                                 .threadControls = true};
    // A tile built while `onReply` is unset gets no reply handler until it is built again. The
    // handler checks once more when used, as `onReply` may have been cleared since, and it carries
    // its own copy of the message.
    if (onReply)
        options.onReply = [this, message] {
            if (onReply)
                onReply(message);
        };
    auto *tile = new MessageTile(_context, message, std::move(options));
    column->addWidget(tile);
    // A tile that replaces an earlier one of the same message keeps that one's position in the
    // order.
    if (!_tiles.contains(message.id()))
        _tileOrder.append(message.id());
    _tiles.insert(message.id(), tile);
    Q_EMIT tileBuilt(tile);
    return row;
}

QWidget *ChatHistory::buildNewerBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(u"history-newer"_s);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->addStretch(1);
    PlimorState *state = _context.app();
    if (state && state->messageActions().hasNewerContext()) {
        auto *newer = new PButton(
            _context, u"historyNewer"_s, [this] { loadNewer(); }, {}, true);
        newer->setObjectName(u"history-newer-button"_s);
        // `_historyLoading` is part of this row's revision, so the bar is rebuilt, with the button
        // enabled again, when loading ends.
        newer->setEnabled(!_historyLoading);
        row->addWidget(newer);
    }
    auto *latest = new PButton(
        _context, u"historyLatest"_s, [this] { showLatest(); }, {}, true);
    latest->setObjectName(u"history-latest"_s);
    row->addWidget(latest);
    row->addStretch(1);
    return bar;
}

// Redraws the bar under a window around a message when the flag flips; the channel's own list has
// no such bar.
void ChatHistory::setHistoryLoading(bool loading)
{
    if (_historyLoading == loading)
        return;
    _historyLoading = loading;
    if (_shownBrowsing)
        rebuildIfStale(HistoryItem::newerKey);
}

void ChatHistory::loadOlder()
{
    // The rows held already come first.
    if (_listedFrom > 0) {
        listFrom(_listedFrom - listedRows);
        return;
    }
    // One flag serves both directions, so an older and a newer page are never requested by this
    // view at the same time.
    if (_historyLoading || !_context.app() || _list.keys().isEmpty())
        return;
    setHistoryLoading(true);
    // The action captures the context and not the view, which may be destroyed while the page is
    // loading; the state is looked up when the action runs. The completion reaches the view
    // through a `QPointer` for the same reason.
    PlimorContext *context = &_context;
    ActionFactory action = [context]() -> QCoro::Task<> {
        if (PlimorState *state = context->app())
            co_await state->messageActions().history(false);
    };
    QPointer<ChatHistory> self(this);
    runInBackground(chatHistoryThen(perform(this, context, std::move(action)),
                                    [self] {
                                        if (self)
                                            self->setHistoryLoading(false);
                                    }),
                    u"older history"_s);
}

// The counterpart of `loadOlder` for a window around a message. It has no held rows to list first,
// since such a window has all its rows listed.
void ChatHistory::loadNewer()
{
    if (_historyLoading || !_context.app())
        return;
    setHistoryLoading(true);
    PlimorContext *context = &_context;
    ActionFactory action = [context]() -> QCoro::Task<> {
        if (PlimorState *state = context->app())
            co_await state->messageActions().history(true);
    };
    QPointer<ChatHistory> self(this);
    runInBackground(chatHistoryThen(perform(this, context, std::move(action)),
                                    [self] {
                                        if (self)
                                            self->setHistoryLoading(false);
                                    }),
                    u"newer history"_s);
}

// In a window around a message the bottom row need not be the channel's newest, so scrolling is
// not enough and the channel is opened again at its end.
void ChatHistory::showNewest()
{
    if (_shownBrowsing)
        showLatest();
    else
        _rows->scrollToBottom();
}

void ChatHistory::showLatest()
{
    PlimorContext *context = &_context;
    const bool stayInChat = !_compact;
    ActionFactory action = [context, stayInChat]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state || !state->navigation().channel())
            co_return;
        // A copy, kept in the coroutine's frame: selecting a channel writes to the navigation
        // state that this one is read from.
        const Channel channel = *state->navigation().channel();
        const std::optional<QString> around;
        co_await state->chat().selectChannel(channel, around, true, stayInChat);
    };
    runInBackground(perform(this, context, std::move(action)), u"latest history"_s);
}

// Scrolls to a message that may not be built yet, in passes of one event loop turn each. Were
// `revealPasses` 5, attempts 0 to 4 could each scroll to an estimated place, and attempt 5 would
// give up if the row were still not built.
void ChatHistory::revealMessage(const QString &messageId, int attempt)
{
    // Each pass waits for the rows the last one placed to be laid out.
    QTimer::singleShot(0, this, [this, messageId, attempt] {
        PlimorState *state = _context.app();
        // Another jump, or none, has taken the place of this one, so its chain of passes ends
        // here.
        if (!state || state->chat().jumpMessageId() != messageId)
            return;
        // A message held but not listed is listed with the rows above it
        // that its view and overscan show.
        if (_listedFrom > 0 && _rows->indexOf(messageId) < 0)
            if (const qsizetype at = _list.keys().indexOf(messageId); at > 0)
                listFrom(at - listedRows);
        if (_rows->liveRowFor(messageId)) {
            // The request is done: a plain write, nothing else needs to know.
            state->chat().setJumpMessageId(std::nullopt);
            // Forgotten so that a later jump to the same message is taken up again.
            _handledJumpId.reset();
            _rows->scrollToKey(messageId, 0.35, true);
            return;
        }
        if (!_list.contains(messageId) || attempt >= revealPasses) {
            // The jump stays pending: the next change of the list tries again.
            _handledJumpId.reset();
            return;
        }
        // The list places an unbuilt row from the heights it has measured so
        // far; the next pass finds it built or corrects the estimate.
        _rows->scrollToKey(messageId, 0.35, false);
        revealMessage(messageId, attempt + 1);
    });
}

// Gives a copy, since the item in `_list` may move when another is made. `place` counts in
// `_list`, not in rows; a negative one has it looked up from the key. The header, the spacer and
// the bar have no message and give nothing.
std::optional<Message> ChatHistory::messageFor(const QString &key, qsizetype place) const
{
    const HistoryItem *found = _list.item(key, place >= 0 ? place : listedPlace(key));
    if (!found || found->kind != HistoryItem::Kind::message || !found->message)
        return std::nullopt;
    return *found->message;
}

MessageTile *ChatHistory::tileFor(const QString &messageId) const
{
    return _tiles.value(messageId);
}

// In the order in which the tiles were first built, which need not be their order from top to
// bottom.
QList<MessageTile *> ChatHistory::builtTiles() const
{
    QList<MessageTile *> built;
    for (const QString &id : _tileOrder)
        if (MessageTile *tile = _tiles.value(id))
            built.append(tile);
    return built;
}

// Maps the point into each visible tile's own coordinates. A point on a day divider or the unread
// line belongs to no tile and gives null.
MessageTile *ChatHistory::messageAt(QPoint globalPosition) const
{
    for (const QString &id : _tileOrder) {
        MessageTile *tile = _tiles.value(id);
        if (!tile || !tile->isVisible())
            continue;
        if (tile->rect().contains(tile->mapFromGlobal(globalPosition)))
            return tile;
    }
    return nullptr;
}

} // namespace plimor
