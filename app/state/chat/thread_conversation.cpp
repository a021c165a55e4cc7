#include "state/chat/thread_conversation.h"

#include "core/models/message_context_window.h"

#include <algorithm>

namespace plimor {

ThreadConversation::ThreadConversation(Message root, std::optional<QString> focusedReplyId, bool fromContext)
    : root(std::move(root)),
      focusedReplyId(std::move(focusedReplyId)),
      fromContext(fromContext)
{}

void ThreadConversation::upsert(const Message &message)
{
    const auto older = [](const Message &a, const Message &b) { return compareMessageIds(a.record(), b.record()) < 0; };
    const QString id = message.id();
    const auto held =
        std::find_if(_replies.begin(), _replies.end(), [&](const Message &reply) { return reply.id() == id; });
    if (held == _replies.end()) {
        // The replies are kept in order, so a new one goes after those it
        // ties with, where a stable sort would have put it.
        _replies.insert(std::upper_bound(_replies.cbegin(), _replies.cend(), message, older), message);
    } else {
        const bool samePlace = compareMessageIds(held->record(), message.record()) == 0;
        *held = message;
        // Ids that are no numbers order by time, and a copy whose time
        // changed may belong elsewhere.
        if (!samePlace)
            std::stable_sort(_replies.begin(), _replies.end(), older);
    }
    ++_revision;
}

bool ThreadConversation::removeReply(const QString &id)
{
    const qsizetype before = _replies.size();
    _replies.removeIf([&](const Message &reply) { return reply.id() == id; });
    if (_replies.size() == before)
        return false;
    ++_revision;
    return true;
}

void ThreadConversation::clearReplies()
{
    _replies.clear();
    ++_revision;
}

bool ThreadConversation::acceptsLive(const Message &message) const
{
    return !hasNewer || holds(message.id());
}

bool ThreadConversation::holds(const QString &id) const
{
    return std::any_of(_replies.cbegin(), _replies.cend(), [&](const Message &reply) { return reply.id() == id; });
}

} // namespace plimor
