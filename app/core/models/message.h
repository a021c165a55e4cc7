#pragma once

#include "core/json/readers.h"
#include "core/models/user.h"

#include <QDateTime>

#include <optional>

namespace plimor {

// One answer of a poll, read once.
struct PollOption {
    PollOption() = default;
    explicit PollOption(const JsonMap &record);

    std::int64_t index = 0;
    std::int64_t votes = 0;
    QString text;
    QString emoji;
};

// The thread hanging off a message, read once.
struct ThreadSummary {
    ThreadSummary() = default;
    explicit ThreadSummary(const JsonMap &record);

    std::int64_t count = 0;
    std::optional<QDateTime> lastMessageAt;
    QList<QString> lastAuthors;
};

// The poll of a poll message, read once.
struct MessagePoll {
    MessagePoll() = default;
    explicit MessagePoll(const JsonMap &record);

    // Closed, or past its expiry; a poll without expiry only ends when closed.
    bool ended(const QDateTime &now) const;

    QString question;
    bool allowMultiple = false;
    bool isDecision = false;
    // Votes are anonymous unless the poll says otherwise.
    bool anonymous = true;
    bool closed = false;
    std::optional<QDateTime> expiresAt;
    std::int64_t totalVoters = 0;
    QList<PollOption> options;
    // The option indices the viewer chose.
    QList<std::int64_t> voted;
};

// A view over one message record, shared with the cache that holds it.
class Message {
public:
    explicit Message(JsonMap record);

    const JsonMap &record() const { return _record; }

    QString id() const { return _id; }
    QString content() const { return string(_record[u"content"]); }
    QString channelId() const { return string(_record[u"channel_id"]); }
    // Over a copy of the author record; an empty user when there is none.
    User author() const { return User(object(_record[u"author"])); }
    // When the message was sent; the epoch when that is unknown, so that
    // undated messages still order and group.
    QDateTime time() const { return _time; }
    // The text form of every mentioned id, empty ones kept in place.
    QList<QString> mentions() const;
    std::optional<ThreadSummary> thread() const;
    std::optional<QString> threadRootId() const;
    std::optional<MessagePoll> poll() const;
    // Whether this message is drawn as a continuation of `previous`, the one
    // shown just before it.
    bool groupsWith(const Message &previous) const;

private:
    JsonMap _record;
    // Read once: a long history keys, groups and dates its rows at every
    // change, and reading a record again goes back to memory far away.
    QString _id;
    QDateTime _time;
};

} // namespace plimor

// A record handle, an id and a time, none of which points into itself: a
// channel's history moves its messages as bytes when one comes or goes in
// the middle, instead of one by one.
Q_DECLARE_TYPEINFO(plimor::Message, Q_RELOCATABLE_TYPE);
