#pragma once

#include "core/models/message.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace plimor {

// One row of the conversation's list, oldest first: the channel's start (or
// an empty top while a window around a message is browsed), the messages,
// and the bar back to the newest messages while browsing.
struct HistoryItem {
    enum class Kind { welcome, contextTop, message, newer };

    static inline const QString welcomeKey = QStringLiteral("history-welcome");
    static inline const QString newerKey = QStringLiteral("history-newer");

    Kind kind = Kind::message;
    QString key;
    std::optional<Message> message;
    // The local day to name above the message: it starts a new day.
    std::optional<QDate> dayDivider;
    // The "new messages" line above the newest message of an unread channel.
    bool unreadLine = false;
    bool grouped = false;
};

struct HistoryInputs {
    bool browsingContext = false;
    bool channelUnread = false;
    bool operator==(const HistoryInputs &) const = default;
};

// The rows of `messages` (oldest first).
std::vector<HistoryItem> historyItems(const QList<Message> &messages, HistoryInputs inputs);

// The rows of a list kept from one change to the next: a change of a few
// messages makes only their rows and their neighbours' again, so an arrival
// in a long history costs what it changes, not what the history holds.
class HistoryItemList {
public:
    // What an update did to the rows, in the order a list applies it.
    struct Change {
        QStringList removed;
        // The places of the rows that came, among the new rows, ascending.
        QList<qsizetype> added;
        // Rows that stayed and were made again: their message changed, or
        // its neighbour did (a group or a day that begins or ends there).
        QStringList remade;
    };
    // Where a message stands in the new list; -1 when it is not there.
    using MessageIndex = std::function<qsizetype(const QString &messageId)>;

    // Where rows not made yet read their messages from; none keeps a copy
    // of the list they were made from. A copy shares the state's list, and
    // each change the state then makes to it copies it whole.
    void setSource(std::function<QList<Message>()> source) { _source = std::move(source); }
    void reset(const QList<Message> &messages, HistoryInputs inputs);
    void clear();
    // `messages` is the list after a change of the messages `changed` (come,
    // edited or gone) to the one the rows were made from. None when the
    // rows do not match that (a message moved, or the list changed in
    // another way): the rows are then made again with `reset`.
    std::optional<Change> update(const QList<Message> &messages, const QSet<QString> &changed, HistoryInputs inputs,
                                 const MessageIndex &indexOf);

    // The rows' keys in order, oldest first.
    const QStringList &keys() const { return _keys; }
    bool contains(const QString &key) const { return _held.contains(key) || _items.contains(key); }
    // A row is made the first time it is asked for: a list opened on ten
    // thousand messages makes the rows of one screen. `place` is where the
    // row stands, if the caller knows.
    const HistoryItem *item(const QString &key, qsizetype place = -1) const;
    std::vector<HistoryItem> items() const;

private:
    // Puts the messages `placed` (by their place) in among the keys.
    bool mergeKeys(const std::vector<std::pair<qsizetype, QString>> &placed, qsizetype count, qsizetype tail);

    // The messages a row is made from: a call of `_source` or this copy.
    QList<Message> messages() const { return _source ? _source() : _messages; }

    std::function<QList<Message>()> _source;
    QList<Message> _messages;
    QStringList _keys;
    // The message rows' keys.
    QSet<QString> _held;
    mutable QHash<QString, HistoryItem> _items;
    HistoryInputs _inputs;
};

// Which messages arrived while the list was shown: they fade in once, the
// first time they are drawn. What the first build of a channel shows, and
// older pages loaded later, never do.
class HistoryEntrances {
public:
    // Takes in the list of a build; a new channel forgets everything.
    void observe(const QString &channelId, const QList<Message> &messages);
    // The same for a build of the same channel that added only the rows at
    // `places` (a message's place plus one, for the row above the messages).
    void observe(const QList<Message> &messages, const QList<qsizetype> &places);
    bool fresh(const QString &messageId) const { return _freshIds.contains(messageId); }
    // True once for a fresh id: the row drawing it plays the entrance.
    bool take(const QString &messageId) { return _freshIds.remove(messageId); }
    const QString &channelId() const { return _channelId; }

private:
    void see(const Message &message);
    // The newest message's time, for the next build to compare with.
    void remember(const QList<Message> &messages);

    QString _channelId;
    std::optional<QDateTime> _newestSeenAt;
    QSet<QString> _seenIds;
    QSet<QString> _freshIds;
};

} // namespace plimor
