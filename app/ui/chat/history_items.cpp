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
    std::vector<HistoryItem> made = historyItems(messages, inputs);
    _keys.reserve(qsizetype(made.size()));
    _items.reserve(qsizetype(made.size()));
    for (HistoryItem &item : made) {
        if (item.unreadLine)
            _unreadKey = item.key;
        _keys.append(item.key);
        _items.insert(item.key, std::move(item));
    }
}

void HistoryItemList::clear()
{
    _keys.clear();
    _items.clear();
    _unreadKey.clear();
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
        else if (_items.contains(id))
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
    // The rows that stay keep their order: the new keys are the old ones
    // with the new messages put in at their places, in one pass.
    QStringList next;
    next.reserve(messages.size() + 1 + tail);
    next.append(_keys.first());
    qsizetype from = 1;
    const qsizetype end = _keys.size() - tail;
    for (const auto &[at, id] : placed) {
        while (next.size() < at + 1 && from < end)
            next.append(_keys[from++]);
        if (next.size() != at + 1)
            return std::nullopt;
        if (_items.contains(id)) {
            // An edit that moved its message (a new time) is no such change.
            if (from >= end || _keys[from] != id)
                return std::nullopt;
            ++from;
        }
        next.append(id);
    }
    while (from < _keys.size())
        next.append(_keys[from++]);
    if (next.size() != messages.size() + 1 + tail)
        return std::nullopt;
    _keys = std::move(next);

    // The rows to make again: each changed message and the one after it,
    // the row after each that went, and the unread line's old and new rows.
    std::vector<qsizetype> again;
    again.reserve(placed.size() * 2 + size_t(followers.size()) + 2);
    for (const auto &[at, id] : placed) {
        again.push_back(at);
        again.push_back(at + 1);
    }
    for (const QString &key : std::as_const(followers))
        again.push_back(indexOf(key));
    if (!_unreadKey.isEmpty())
        again.push_back(indexOf(_unreadKey));
    again.push_back(messages.size() - 1);
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (const QString &key : std::as_const(change.removed))
        _items.remove(key);
    _inputs = inputs;
    _unreadKey.clear();
    for (const qsizetype at : again) {
        if (at < 0 || at >= messages.size())
            continue;
        HistoryItem item = historyMessageItem(messages, at, inputs);
        const auto held = _items.find(item.key);
        if (held == _items.end()) {
            change.added.append(at + 1);
        } else if (changed.contains(item.key) || !sameRow(*held, item)) {
            change.remade.append(item.key);
        } else {
            continue;
        }
        _items.insert(item.key, std::move(item));
    }
    if (const HistoryItem *last = this->item(messages.last().id()); last && last->unreadLine)
        _unreadKey = last->key;
    return change;
}

const HistoryItem *HistoryItemList::item(const QString &key) const
{
    const auto found = _items.constFind(key);
    return found == _items.constEnd() ? nullptr : &*found;
}

std::vector<HistoryItem> HistoryItemList::items() const
{
    std::vector<HistoryItem> listed;
    listed.reserve(size_t(_keys.size()));
    for (const QString &key : _keys)
        listed.push_back(_items.value(key));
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
    for (const Message &message : messages)
        see(message);
    if (!messages.isEmpty())
        _newestSeenAt = messages.last().time();
}

void HistoryEntrances::observe(const QList<Message> &messages, const QList<qsizetype> &places)
{
    for (const qsizetype place : places)
        if (place > 0 && place <= messages.size())
            see(messages[place - 1]);
    if (!messages.isEmpty())
        _newestSeenAt = messages.last().time();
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
