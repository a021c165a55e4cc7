/*
 * Holds a thread's replies, one per message id and sorted by id, and moves a revision number so
 * that readers can notice a change. Every change to the list goes through upsert, removeReply or
 * clearReplies.
 */
#include "core/app_state/thread_conversation.h"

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
    const QString id = message.id();
    const auto held =
        std::find_if(_replies.begin(), _replies.end(), [&](const Message &reply) { return reply.id() == id; });
    if (held != _replies.end())
        *held = message;
    else
        _replies.append(message);
    // A new reply is appended first, so one that arrives late is moved back among its neighbours
    // here.
    std::stable_sort(_replies.begin(), _replies.end(),
                     [](const Message &a, const Message &b) { return compareMessageIds(a.record(), b.record()) < 0; });
    ++_revision;
}

bool ThreadConversation::removeReply(const QString &id)
{
    const qsizetype before = _replies.size();
    _replies.removeIf([&](const Message &reply) { return reply.id() == id; });
    if (_replies.size() == before)
        return false;
    // The revision moves only when something was removed, whereas clearReplies moves it even for
    // an empty list.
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
    // While `hasNewer` is set, only a message already held is accepted: an edit gets through, but
    // an unknown reply does not.
    return !hasNewer || holds(message.id());
}

bool ThreadConversation::holds(const QString &id) const
{
    return std::any_of(_replies.cbegin(), _replies.cend(), [&](const Message &reply) { return reply.id() == id; });
}

} // namespace plimor
