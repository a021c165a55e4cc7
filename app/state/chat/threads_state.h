#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/message.h"
#include "state/chat/thread_conversation.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Community threads: the one open thread pane with its paging in both
// directions and the live replies merged into it, the channels where threads
// are available, and the thread summaries on cached root messages.
class ThreadsState {
public:
    explicit ThreadsState(PlimorState &hub);
    ~ThreadsState();

    // The open conversation while its root belongs to the open channel.
    std::shared_ptr<ThreadConversation> activeThread() const;
    // The conversation held, shown or not.
    const std::shared_ptr<ThreadConversation> &heldThread() const { return _activeThread; }
    void setActiveThread(std::shared_ptr<ThreadConversation> conversation);
    const QSet<QString> &threadChannels() const { return _threadChannels; }
    void addThreadChannel(const QString &channelId) { _threadChannels.insert(channelId); }
    // The open channel is a server channel whose threads are available.
    bool threadsAvailable() const;

    // Opens the thread of a root message of the open channel and loads its
    // first replies.
    QCoro::Task<> openThread(Message message);
    void closeThread();
    // Loads the page of older replies, or of newer ones.
    QCoro::Task<> loadThread(std::shared_ptr<ThreadConversation> conversation, bool newer = false);
    // The channel's thread root messages; none when the reply is not a list
    // of them or the channel offers no threads.
    QCoro::Task<std::optional<QList<Message>>> loadChannelThreads(Channel channel);

    // Every cached copy of one message, in a fixed order: the channel's
    // list, the context window, the thread root and replies, the attention
    // record. `visit` returns false to stop the walk early.
    void _communityMessages(const QString &channelId, const QString &messageId,
                            const std::function<bool(const JsonMap &)> &visit) const;
    // Stores a new summary on every cached copy of a thread's root.
    void _applyThreadSummary(const QString &channelId, const QString &rootId, const Json &thread);

    // The thread-reply path of an upsert: into the open pane only.
    void _upsertReply(const Message &message);
    // A newer copy of the held thread's root.
    void replaceRoot(const Message &message);
    // "THREAD_UPDATE" and the thread message events; true when the event
    // returns without the dispatcher's common tail.
    bool applyEvent(const QString &type, const JsonMap &data);
    // A deleted message closes the open pane when it was its root.
    void messageDeleted(const QString &channelId, const QString &messageId);
    // The channel's history was discarded: a thread in it goes.
    void channelDiscarded(const QString &channelId);
    // After an event: a shown thread whose channel cannot be read any more,
    // or whose access changed, closes.
    void recheckAccess(bool accessChangedHere);
    // A reply of the shown thread in that channel, for reactions.
    std::optional<JsonMap> visibleReply(const QString &channelId, const QString &messageId) const;
    void clearSignedOut();

private:
    PlimorState &_hub;
    std::shared_ptr<ThreadConversation> _activeThread;
    QSet<QString> _threadChannels;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
