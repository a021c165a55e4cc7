#pragma once

#include "core/models/message.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>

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
};

// The rows of `messages` (oldest first).
std::vector<HistoryItem> historyItems(const QList<Message> &messages, HistoryInputs inputs);

// Which messages arrived while the list was shown: they fade in once, the
// first time they are drawn. What the first build of a channel shows, and
// older pages loaded later, never do.
class HistoryEntrances {
public:
    // Takes in the list of a build; a new channel forgets everything.
    void observe(const QString &channelId, const QList<Message> &messages);
    bool fresh(const QString &messageId) const { return _freshIds.contains(messageId); }
    // True once for a fresh id: the row drawing it plays the entrance.
    bool take(const QString &messageId) { return _freshIds.remove(messageId); }
    const QString &channelId() const { return _channelId; }

private:
    QString _channelId;
    std::optional<QDateTime> _newestSeenAt;
    QSet<QString> _seenIds;
    QSet<QString> _freshIds;
};

} // namespace plimor
