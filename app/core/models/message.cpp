/*
 * Builds typed values from message records: poll options, polls, thread summaries and the message
 * itself. Message keeps the record and reads most parts from it on request, while id and time are
 * read once at construction. groupsWith compares two messages to decide whether they share a
 * visual group.
 */
#include "core/models/message.h"

#include <cstdlib>

namespace plimor {

namespace {

// Messages further apart than this start a new visual group.
constexpr std::int64_t groupingWindowSeconds = 300;

} // namespace

PollOption::PollOption(const JsonMap &record)
    : index(_whole(record[u"idx"])),
      votes(_whole(record[u"votes"])),
      text(string(record[u"text"])),
      emoji(string(record[u"emoji"]))
{}

ThreadSummary::ThreadSummary(const JsonMap &record)
    : count(_whole(record[u"count"])),
      lastMessageAt(date(record[u"last_message_at"])),
      lastAuthors(_ids(record[u"last_authors"]))
{}

// Anonymous holds unless the record says false; the other flags need an explicit true.
MessagePoll::MessagePoll(const JsonMap &record)
    : question(string(record[u"question"])),
      allowMultiple(record[u"allow_multiple"].isTrue()),
      isDecision(record[u"is_decision"].isTrue()),
      anonymous(!record[u"anonymous"].isFalse()),
      closed(record[u"closed"].isTrue()),
      expiresAt(date(record[u"expires_at"])),
      totalVoters(_whole(record[u"total_voters"])),
      voted(_indices(record[u"me"]))
{
    for (const Json &option : objects(record[u"options"]))
        options.append(PollOption(option.toMap()));
}

bool MessagePoll::ended(const QDateTime &now) const
{
    // The comparison is strict, so a poll is still open at the exact moment it expires; without an
    // expiry only the closed flag ends it.
    return closed || (expiresAt && *expiresAt < now);
}

// The id and time are read from _record, not from the moved-from parameter, so _record must be
// declared before them in the class. A message without a readable date gets the epoch, which keeps
// time() usable.
Message::Message(JsonMap record)
    : _record(std::move(record)),
      _id(string(_record[u"id"])),
      _time(date(_record[u"created_at"]).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)))
{}

QList<QString> Message::mentions() const
{
    QList<QString> result;
    if (const JsonList *list = _record[u"mentions"].asList())
        for (const Json &element : *list)
            result.append(string(element));
    return result;
}

std::optional<ThreadSummary> Message::thread() const
{
    const Json &thread = _record[u"thread"];
    if (!thread.isMap())
        return std::nullopt;
    return ThreadSummary(object(thread));
}

std::optional<QString> Message::threadRootId() const
{
    QString root = string(_record[u"thread_root_id"]);
    if (root.isEmpty())
        return std::nullopt;
    return root;
}

std::optional<MessagePoll> Message::poll() const
{
    const Json &type = _record[u"type"];
    const Json &poll = _record[u"poll"];
    // Both are required: a poll map on a message of another type is ignored.
    if (!type.isText() || type.toText() != u"poll" || !poll.isMap())
        return std::nullopt;
    return MessagePoll(object(poll));
}

bool Message::groupsWith(const Message &previous) const
{
    if (string(object(_record[u"author"])[u"id"]) != string(object(previous._record[u"author"])[u"id"]))
        return false;
    // Whole seconds, truncated toward zero: 299.9 seconds apart still groups.
    const std::int64_t seconds = (time().toMSecsSinceEpoch() - previous.time().toMSecsSinceEpoch()) / 1000;
    // The absolute value makes the order of the two messages irrelevant; a gap of exactly 300
    // seconds already splits them.
    if (std::llabs(seconds) >= groupingWindowSeconds)
        return false;
    // A reply always starts a group of its own, so its quote shows.
    if (!_record[u"reply_to"].isMissing())
        return false;
    const Json &type = _record[u"type"];
    const Json &previousType = previous._record[u"type"];
    return (type.isMissing() && previousType.isMissing()) || type == previousType;
}

} // namespace plimor
