#include "ui/chat/history_items.h"

#include "core/json/readers.h"

#include <algorithm>

namespace plimor {

namespace {

// The author's id read in place: a whole list is made over every message,
// and most neighbours differ in author, which settles grouping without the
// copies and time parsing of groupsWith.
QString historyAuthorId(const Message &message)
{
    const JsonMap *author = message.record()[u"author"].asMap();
    return author ? string((*author)[u"id"]) : QString();
}

// The row of the message at `index`, from it and the one before, as the
// whole list makes it.
HistoryItem historyMessageItem(const QList<Message> &messages, qsizetype index, HistoryInputs inputs)
{
    const Message &message = messages[index];
    HistoryItem item{.kind = HistoryItem::Kind::message, .key = message.id(), .message = message};
    if (index > 0) {
        const Message &previous = messages[index - 1];
        const QDate day = message.time().toLocalTime().date();
        if (day != previous.time().toLocalTime().date())
            item.dayDivider = day;
        item.grouped = historyAuthorId(message) == historyAuthorId(previous) && message.groupsWith(previous);
    }
    item.unreadLine = inputs.channelUnread && index == messages.size() - 1;
    return item;
}

bool sameRow(const HistoryItem &a, const HistoryItem &b)
{
    return a.dayDivider == b.dayDivider && a.unreadLine == b.unreadLine && a.grouped == b.grouped;
}

// Past this many changes at once the whole list is made again: a reload
// touches most rows anyway.
constexpr qsizetype historyUpdateLimit = 512;
// Up to this many rows that went are found one by one; more in one pass.
constexpr qsizetype historyFewRemoved = 8;

} // namespace

std::vector<HistoryItem> historyItems(const QList<Message> &messages, HistoryInputs inputs)
{
    std::vector<HistoryItem> items;
    items.reserve(size_t(messages.size()) + 2);
    items.push_back({.kind = inputs.browsingContext ? HistoryItem::Kind::contextTop : HistoryItem::Kind::welcome,
                     .key = HistoryItem::welcomeKey});
    QDate previousDay;
    QString previousAuthor;
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const Message &message = messages[index];
        // Days are the reader's: a message just after local midnight starts
        // a new one even when the service's day has not changed.
        const QDate day = message.time().toLocalTime().date();
        QString author = historyAuthorId(message);
        HistoryItem item{.kind = HistoryItem::Kind::message, .key = message.id(), .message = message};
        if (index > 0) {
            if (day != previousDay)
                item.dayDivider = day;
            item.grouped = author == previousAuthor && message.groupsWith(messages[index - 1]);
        }
        item.unreadLine = inputs.channelUnread && index == messages.size() - 1;
        previousDay = day;
        previousAuthor = std::move(author);
        items.push_back(std::move(item));
    }
    if (inputs.browsingContext)
        items.push_back({.kind = HistoryItem::Kind::newer, .key = HistoryItem::newerKey});
    return items;
}

void HistoryItemList::reset(const QList<Message> &messages, HistoryInputs inputs)
{
    clear();
    _inputs = inputs;
    if (!_source)
        _messages = messages;
    const HistoryItem top{.kind = inputs.browsingContext ? HistoryItem::Kind::contextTop : HistoryItem::Kind::welcome,
                          .key = HistoryItem::welcomeKey};
    _keys.reserve(messages.size() + 2);
    _held.reserve(messages.size());
    _keys.append(top.key);
    _items.insert(top.key, top);
    for (const Message &message : messages) {
        _keys.append(message.id());
        _held.insert(_keys.last());
    }
    if (inputs.browsingContext) {
        _keys.append(HistoryItem::newerKey);
        _items.insert(HistoryItem::newerKey, {.kind = HistoryItem::Kind::newer, .key = HistoryItem::newerKey});
    }
}

void HistoryItemList::clear()
{
    _messages.clear();
    _keys.clear();
    _held.clear();
    _items.clear();
}

std::optional<HistoryItemList::Change> HistoryItemList::update(const QList<Message> &messages,
                                                               const QSet<QString> &changed, HistoryInputs inputs,
                                                               const MessageIndex &indexOf)
{
    if (_keys.isEmpty() || messages.isEmpty() || inputs.browsingContext != _inputs.browsingContext ||
        changed.size() > historyUpdateLimit)
        return std::nullopt;
    const qsizetype tail = inputs.browsingContext ? 1 : 0;
    Change change;
    const QString newestBefore = _keys[_keys.size() - 1 - tail];
    // The messages there now that changed, by their place; and the rows
    // whose previous message went, found again once the list is whole.
    std::vector<std::pair<qsizetype, QString>> placed;
    QStringList followers;
    for (const QString &id : changed) {
        const qsizetype at = indexOf(id);
        if (at >= messages.size() || (at >= 0 && messages[at].id() != id))
            return std::nullopt;
        if (at >= 0)
            placed.emplace_back(at, id);
        else if (_held.contains(id))
            change.removed.append(id);
    }
    std::sort(placed.begin(), placed.end());
    if (change.removed.size() > historyFewRemoved) {
        const QSet<QString> gone(change.removed.cbegin(), change.removed.cend());
        QStringList kept;
        kept.reserve(_keys.size());
        bool afterGone = false;
        for (qsizetype at = 0; at < _keys.size(); ++at) {
            if (at > 0 && at < _keys.size() - tail && gone.contains(_keys[at])) {
                afterGone = true;
                continue;
            }
            if (afterGone && at < _keys.size() - tail)
                followers.append(_keys[at]);
            afterGone = false;
            kept.append(_keys[at]);
        }
        if (kept.size() != _keys.size() - change.removed.size())
            return std::nullopt;
        _keys = std::move(kept);
    } else {
        for (const QString &id : std::as_const(change.removed)) {
            const qsizetype at = _keys.lastIndexOf(id);
            if (at <= 0 || at >= _keys.size() - tail)
                return std::nullopt;
            if (at + 1 < _keys.size() - tail)
                followers.append(_keys[at + 1]);
            _keys.removeAt(at);
        }
    }
    // Edits only, or arrivals after the newest: the keys there stay.
    const qsizetype heldCount = _keys.size() - 1 - tail;
    const bool atEnd = std::all_of(placed.cbegin(), placed.cend(), [&](const auto &entry) {
        return _held.contains(entry.second) ? _keys.value(entry.first + 1) == entry.second : entry.first >= heldCount;
    });
    if (atEnd) {
        for (const auto &[at, id] : placed)
            if (!_held.contains(id))
                _keys.insert(at + 1, id);
    } else if (!mergeKeys(placed, messages.size(), tail)) {
        return std::nullopt;
    }
    if (_keys.size() != messages.size() + 1 + tail)
        return std::nullopt;

    // The rows to make again: each changed message and the one after it,
    // the row after each that went, and the newest before and now (the
    // unread line's).
    std::vector<qsizetype> again;
    again.reserve(placed.size() * 2 + size_t(followers.size()) + 2);
    for (const auto &[at, id] : placed) {
        again.push_back(at);
        again.push_back(at + 1);
    }
    for (const QString &key : std::as_const(followers))
        again.push_back(indexOf(key));
    again.push_back(indexOf(newestBefore));
    again.push_back(messages.size() - 1);
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (const QString &key : std::as_const(change.removed)) {
        _held.remove(key);
        _items.remove(key);
    }
    if (!_source)
        _messages = messages;
    _inputs = inputs;
    for (const qsizetype at : again) {
        if (at < 0 || at >= messages.size())
            continue;
        const QString &key = _keys[at + 1];
        if (!_held.contains(key)) {
            _held.insert(key);
            change.added.append(at + 1);
            continue;
        }
        // A row never made has nothing built from it: it is made when asked.
        const auto made = _items.find(key);
        if (made == _items.end())
            continue;
        HistoryItem item = historyMessageItem(messages, at, inputs);
        if (changed.contains(key) || !sameRow(*made, item))
            change.remade.append(key);
        *made = std::move(item);
    }
    return change;
}

bool HistoryItemList::mergeKeys(const std::vector<std::pair<qsizetype, QString>> &placed, qsizetype count,
                                qsizetype tail)
{
    // The rows that stay keep their order: the new keys are the old ones
    // with the new messages put in at their places, in one pass.
    QStringList next;
    next.reserve(count + 1 + tail);
    next.append(_keys.first());
    qsizetype from = 1;
    const qsizetype end = _keys.size() - tail;
    for (const auto &[at, id] : placed) {
        while (next.size() < at + 1 && from < end)
            next.append(_keys[from++]);
        if (next.size() != at + 1)
            return false;
        if (_held.contains(id)) {
            // An edit that moved its message (a new time) is no such change.
            if (from >= end || _keys[from] != id)
                return false;
            ++from;
        }
        next.append(id);
    }
    while (from < _keys.size())
        next.append(_keys[from++]);
    _keys = std::move(next);
    return true;
}

const HistoryItem *HistoryItemList::item(const QString &key, qsizetype place) const
{
    if (const auto made = _items.constFind(key); made != _items.constEnd())
        return &*made;
    if (!_held.contains(key))
        return nullptr;
    if (place <= 0 || place >= _keys.size() || _keys[place] != key)
        place = _keys.indexOf(key);
    const QList<Message> held = messages();
    qsizetype at = place - 1;
    // The source may have changed since the keys were made (a row is built
    // before the change reaches the list): the message is found by its id.
    if (at < 0 || at >= held.size() || held[at].id() != key) {
        at = held.size() - 1;
        while (at >= 0 && held[at].id() != key)
            --at;
        if (at < 0)
            return nullptr;
    }
    return &*_items.insert(key, historyMessageItem(held, at, _inputs));
}

std::vector<HistoryItem> HistoryItemList::items() const
{
    std::vector<HistoryItem> listed;
    listed.reserve(size_t(_keys.size()));
    for (qsizetype place = 0; place < _keys.size(); ++place)
        listed.push_back(*item(_keys[place], place));
    return listed;
}

void HistoryEntrances::observe(const QString &channelId, const QList<Message> &messages)
{
    if (channelId != _channelId) {
        _channelId = channelId;
        _newestSeenAt.reset();
        _seenIds.clear();
        _freshIds.clear();
    }
    // Only a message at or after the newest seen can be fresh, and the list
    // is in time order: a build of ten thousand messages reads its end.
    if (_newestSeenAt)
        for (qsizetype at = messages.size() - 1; at >= 0 && messages[at].time() >= *_newestSeenAt; --at)
            see(messages[at]);
    remember(messages);
}

void HistoryEntrances::observe(const QList<Message> &messages, const QList<qsizetype> &places)
{
    for (const qsizetype place : places)
        if (place > 0 && place <= messages.size())
            see(messages[place - 1]);
    remember(messages);
}

void HistoryEntrances::remember(const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    const QDateTime newest = messages.last().time();
    // The messages at the end now may be newer than the bound they were
    // read against (the first build, or the newest went): they are seen.
    if (!_newestSeenAt || newest < *_newestSeenAt)
        for (qsizetype at = messages.size() - 1; at >= 0 && messages[at].time() >= newest; --at)
            _seenIds.insert(messages[at].id());
    _newestSeenAt = newest;
}

void HistoryEntrances::see(const Message &message)
{
    const QString id = message.id();
    if (_seenIds.contains(id))
        return;
    _seenIds.insert(id);
    // Before the newest of the last build means an older page, not an
    // arrival.
    if (_newestSeenAt && message.time() >= *_newestSeenAt)
        _freshIds.insert(id);
}

} // namespace plimor
