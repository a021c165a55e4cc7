/*
 * Holds one thread pane and pages replies into it: openThread makes a conversation current,
 * loadThread fetches a page on either end, and applyEvent takes in what arrives between those
 * fetches. The pane sits in _activeThread, but activeThread hides it while its channel is not the
 * open one, so some methods act on the shown pane and others on the held one. The two loading
 * coroutines can outlast this object, so they keep their own copy of _alive and test it after a
 * wait before they touch members. They also compare the message access generation from before the
 * wait, so a page fetched under earlier access is dropped.
 */
#include "state/chat/threads_state.h"

#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/repositories/community_live_api.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool sameMessage(const JsonMap &record, const QString &channelId, const QString &messageId)
{
    return string(record[u"channel_id"]) == channelId && string(record[u"id"]) == messageId;
}

// What a failed page means for the pane: the thread is gone or hidden.
bool threadGone(std::exception_ptr failure)
{
    // An exception_ptr can only be inspected by throwing it again, and rethrowing a null one is
    // undefined, so callers must test it first. A failure that is no ApiError gives false, which
    // leaves the loaded replies in place.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &error) {
        return error.status == 403 || error.notFound();
    } catch (...) {
        return false;
    }
}

} // namespace

ThreadsState::ThreadsState(PlimorState &hub) : _hub(hub) {}

ThreadsState::~ThreadsState()
{
    *_alive = false;
}

// Gives null while another channel or none is open, yet keeps the conversation, so going back to
// its channel shows the same replies again. The returned pointer shares ownership and stays valid
// if _activeThread is reset meanwhile.
std::shared_ptr<ThreadConversation> ThreadsState::activeThread() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    if (!_activeThread || !open || _activeThread->channelId() != open->id())
        return nullptr;
    return _activeThread;
}

// Neither loads replies nor notifies listeners; both are left to the caller. A null pointer
// empties the pane.
void ThreadsState::setActiveThread(std::shared_ptr<ThreadConversation> conversation)
{
    _activeThread = std::move(conversation);
}

// A channel without a guild id is refused even if it is in _threadChannels. Channels enter that
// set through addThreadChannel or a successful loadChannelThreads.
bool ThreadsState::threadsAvailable() const
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    return open && !open->guildId().isEmpty() && _threadChannels.contains(open->id());
}

QCoro::Task<> ThreadsState::openThread(Message message)
{
    const std::optional<Channel> &open = _hub.navigation().channel();
    // A message with a thread root is itself a reply and cannot head a pane. Requiring the open
    // channel also ensures that activeThread returns the new conversation right away.
    if (!threadsAvailable() || !open || message.channelId() != open->id() || message.threadRootId())
        co_return;
    auto conversation = std::make_shared<ThreadConversation>(message);
    // Must come before loadThread, which leaves at once for a conversation that is not the shown
    // one. A load still running for the previous pane now fails its stillShown test and drops its
    // page.
    _activeThread = conversation;
    co_await loadThread(conversation);
}

void ThreadsState::closeThread()
{
    if (!_activeThread)
        return;
    _activeThread.reset();
    _hub.notifyListeners();
}

QCoro::Task<> ThreadsState::loadThread(std::shared_ptr<ThreadConversation> conversation, bool newer)
{
    const std::shared_ptr<bool> alive = _alive;
    // One loading flag serves both directions, so an older and a newer page are never fetched at
    // once for the same conversation.
    if (!conversation || conversation->loading || !(newer ? conversation->hasNewer : conversation->hasOlder) ||
        activeThread() != conversation)
        co_return;
    SessionState &session = _hub.session();
    const qint64 generation = session.messageAccessGeneration();
    conversation->loading = true;
    conversation->error = std::nullopt;
    const QList<Message> &replies = conversation->replies();
    // Copied, because the reply list can change during the wait. With replies 11 to 30 held, an
    // older page is asked for before 11 and a newer one after 30; with none held, the older
    // request has no bound.
    const std::optional<Message> anchor =
        replies.isEmpty() ? std::nullopt : std::optional<Message>(newer ? replies.last() : replies.first());
    QSet<QString> known;
    for (const Message &reply : replies)
        known.insert(reply.id());
    _hub.notifyListeners();

    const QString channelId = conversation->channelId();
    const QString rootId = conversation->rootId();
    // The conversation lives on in this coroutine even when the pane closed.
    const auto stillShown = [this, alive, conversation] {
        // The order matters: once *alive is false, neither _hub nor activeThread may be touched.
        return *alive && !_hub.disposed() && activeThread() == conversation;
    };
    std::exception_ptr failure;
    // A newer page needs a reply to start from. Without one nothing is fetched and hasNewer keeps
    // its value.
    if (!newer || anchor) {
        try {
            QList<JsonMap> page;
            bool more = false;
            if (newer) {
                const MessageContextWindow window =
                    co_await _hub.chat()._fetchMessageContext(channelId, anchor->id(), u"after"_s);
                page = window.messages();
                more = window.hasAfter();
            } else {
                const std::optional<QString> before = anchor ? std::optional<QString>(anchor->id()) : std::nullopt;
                const QList<Message> older =
                    co_await CommunityLiveApi::threadMessages(_hub.services().rest(), channelId, rootId, before);
                for (const Message &message : older)
                    page.append(message.record());
                // A shorter page means the start was reached.
                more = page.size() >= CommunityLiveApi::threadPageSize;
            }
            // A page dropped here leaves hasOlder and hasNewer as they were, so it can be
            // requested again.
            if (stillShown() && session.messageAccessGeneration() == generation) {
                for (const JsonMap &record : page) {
                    const Message message(record);
                    // The newer page was asked for by channel and anchor, not by root, so it can
                    // hold messages that are not replies of this thread.
                    if (message.threadRootId().value_or(QString()) != rootId || message.channelId() != channelId)
                        continue;
                    // A reply delivered live while the page was on its way
                    // is newer than the fetched copy.
                    const QString id = message.id();
                    // Ids held before the wait stay in known, so a reply deleted while the page
                    // was on its way is not brought back by it. Since known grows with each
                    // insert, an id repeated within the page is added once.
                    if (known.contains(id) || conversation->holds(id))
                        continue;
                    known.insert(id);
                    conversation->upsert(message);
                }
                (newer ? conversation->hasNewer : conversation->hasOlder) = more;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure && stillShown() && session.messageAccessGeneration() == generation) {
        // Replies are cleared only when the thread is gone or hidden; after other failures they
        // stay beside the error text.
        if (threadGone(failure))
            conversation->clearReplies();
        conversation->error = _hub.errors().failureMessage(failure);
    }
    if (!*alive)
        co_return;
    // Cleared even on a pane that is no longer shown, so that it can page
    // again should it be shown once more.
    conversation->loading = false;
    if (stillShown())
        _hub.notifyListeners();
}

// Gives nullopt when the service does not support threads here, when the list came back empty as
// an optional, or when the session or its access changed during the wait. Other failures are
// thrown on to the caller.
QCoro::Task<std::optional<QList<Message>>> ThreadsState::loadChannelThreads(Channel channel)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    const QString userId = session.userId();
    const std::optional<QString> family = session.sessionFamily();
    const qint64 generation = session.messageAccessGeneration();
    const QString channelId = channel.id();
    // Capturing by reference works because the locals live in the coroutine frame. *alive is
    // tested first, since the session and hub may be gone once it is false.
    const auto unchanged = [&] {
        return *alive && !_hub.disposed() && session.userId() == userId && session.sessionFamily() == family &&
               session.messageAccessGeneration() == generation;
    };
    std::optional<QList<Message>> list;
    try {
        list = co_await CommunityLiveApi::channelThreads(_hub.services().rest(), channelId);
    } catch (const ApiError &error) {
        // Services that answer this way have no threads in the channel.
        if (!error.unsupported())
            throw;
        // remove returns true only if the channel was in the set, so listeners hear of a real
        // change only.
        if (unchanged() && _threadChannels.remove(channelId))
            _hub.notifyListeners();
        co_return std::nullopt;
    }
    if (!unchanged())
        co_return std::nullopt;
    // An empty list counts as well: a channel with no threads yet is still one where threads are
    // available.
    if (list && !_threadChannels.contains(channelId)) {
        _threadChannels.insert(channelId);
        _hub.notifyListeners();
    }
    co_return list;
}

void ThreadsState::_communityMessages(const QString &channelId, const QString &messageId,
                                      const std::function<bool(const JsonMap &)> &visit) const
{
    // Records of other messages answer true and the walk goes on, so only visit itself can end it.
    const auto offer = [&](const JsonMap &record) {
        return !sameMessage(record, channelId, messageId) || visit(record);
    };
    ChatState &chat = _hub.chat();
    // A copy of the list: a visitor may change the cache.
    const QList<Message> cached = chat.messages(channelId);
    for (const Message &message : cached) {
        if (!offer(message.record()))
            return;
    }
    if (const std::optional<MessageContextWindow> &window = chat.messageContext()) {
        const QList<JsonMap> messages = window->messages();
        for (const JsonMap &message : messages) {
            if (!offer(message))
                return;
        }
    }
    // Uses the held pane rather than the shown one, so copies in a hidden pane are visited too.
    if (const std::shared_ptr<ThreadConversation> thread = _activeThread) {
        if (!offer(thread->root.record()))
            return;
        const QList<Message> replies = thread->replies();
        for (const Message &reply : replies) {
            if (!offer(reply.record()))
                return;
        }
    }
    if (const ChatAttention *attention = _hub.chatAttention().attention(channelId)) {
        if (attention->next && !offer(attention->next->record()))
            return;
        const QList<Message> announcements = attention->announcements;
        for (const Message &message : announcements) {
            if (!offer(message.record()))
                return;
        }
    }
}

void ThreadsState::_applyThreadSummary(const QString &channelId, const QString &rootId, const Json &thread)
{
    bool changed = false;
    _communityMessages(channelId, rootId, [&](const JsonMap &copy) {
        // The chip reads the count and the last reply's time: any change of
        // the summary is a change of the message.
        changed = changed || copy[u"thread"] != thread;
        JsonMap record = copy;
        record.insert(u"thread"_s, thread);
        return true;
    });
    ChatState &chat = _hub.chat();
    if (changed)
        chat._messageChanged(channelId);
    // Summaries follow every reply; the stored copy is written once per
    // interval rather than on each of them.
    chat._scheduleCache(channelId);
}

// A message without a thread root matches no pane here. One that does match is still dropped if
// acceptsLive refuses it, as it does for an unknown reply while newer pages are missing.
void ThreadsState::_upsertReply(const Message &message)
{
    const std::shared_ptr<ThreadConversation> thread = activeThread();
    if (thread && message.threadRootId() == thread->rootId() && message.channelId() == thread->channelId() &&
        thread->acceptsLive(message))
        thread->upsert(message);
}

// Works on the held pane, so a hidden one has the current root when its channel is opened again.
void ThreadsState::replaceRoot(const Message &message)
{
    if (_activeThread && _activeThread->rootId() == message.id() && _activeThread->channelId() == message.channelId())
        _activeThread->root = message;
}

bool ThreadsState::applyEvent(const QString &type, const JsonMap &data)
{
    if (type == u"THREAD_UPDATE") {
        _applyThreadSummary(string(data[u"channel_id"]), string(data[u"root_id"]), data[u"thread"]);
        return false;
    }
    if (type == u"THREAD_MESSAGE_DELETE") {
        // removeReply stands last in the condition because it changes the list: it runs only once
        // channel and root match, and its result limits the refresh to replies that were loaded.
        const std::shared_ptr<ThreadConversation> thread = activeThread();
        if (thread && thread->channelId() == string(data[u"channel_id"]) &&
            thread->rootId() == string(data[u"thread_root_id"]) && thread->removeReply(string(data[u"id"])))
            _hub._scheduleGateway();
        return true;
    }
    const Message message(data);
    // For the remaining event types the data is read as a message; one that belongs to no thread
    // is ignored.
    const std::optional<QString> rootId = message.threadRootId();
    if (!rootId)
        return true;
    _hub.chat()._upsert(message);
    if (const std::shared_ptr<ThreadConversation> thread = activeThread(); thread && thread->rootId() == *rootId)
        _hub._scheduleGateway();
    return true;
}

void ThreadsState::messageDeleted(const QString &channelId, const QString &messageId)
{
    const std::shared_ptr<ThreadConversation> thread = activeThread();
    if (thread && thread->channelId() == channelId && thread->rootId() == messageId)
        _activeThread.reset();
}

// Compares with the held pane, so a thread hidden behind another channel goes as well. Listeners
// are not notified here.
void ThreadsState::channelDiscarded(const QString &channelId)
{
    if (_activeThread && _activeThread->channelId() == channelId)
        _activeThread.reset();
}

// A change of access closes the shown pane without asking whether the channel is still readable.
void ThreadsState::recheckAccess(bool accessChangedHere)
{
    const std::shared_ptr<ThreadConversation> thread = activeThread();
    if (thread && (accessChangedHere || !_hub.chat()._readableChannel(thread->channelId())))
        _activeThread.reset();
}

// Searches the replies only, not the root, and returns a copy that later changes of the pane do
// not affect.
std::optional<JsonMap> ThreadsState::visibleReply(const QString &channelId, const QString &messageId) const
{
    const std::shared_ptr<ThreadConversation> thread = activeThread();
    if (!thread || thread->channelId() != channelId)
        return std::nullopt;
    for (const Message &reply : thread->replies()) {
        if (reply.id() == messageId)
            return reply.record();
    }
    return std::nullopt;
}

// Resetting the pane also makes a running loadThread drop its page, since its conversation is no
// longer the shown one.
void ThreadsState::clearSignedOut()
{
    _activeThread.reset();
    _threadChannels.clear();
}

} // namespace plimor
