/*
 * Carries method calls, replies and stream events between two joined messengers by posting each
 * step to the receiving side's event loop. A call goes from invokeMethod to the peer's
 * deliverCall, the handler answers through a MethodResult, and the shared ReplyState posts the
 * answer back to the caller's callback. A stream goes from listen to the peer's deliverListen,
 * whose EventSink sends events back to deliverEvent. A generation number ties those events to one
 * listen, so leftovers of an earlier listener are ignored. Handler tables belong to the
 * messenger's thread, while atomic flags and mutexes cover what other threads touch when they
 * call, reply or send.
 */
#include "engine/messenger.h"

#include "engine/event_channel.h"

#include <QPointer>
#include <QThread>

#include <exception>
#include <mutex>
#include <utility>

namespace plimor {

namespace detail {

// The caller's half of one call. The caller's messenger keeps it until its
// callback has run, so that a call still open when that messenger goes is
// answered then: an awaiting coroutine is resumed, never left suspended.
struct ReplyDelivery {
    // Guards `callback` and `reply`: a handler may store its reply on one thread while the
    // caller's side runs the callback on another.
    std::mutex lock;
    ReplyCallback callback;
    std::optional<MethodReply> reply;

    // Once run() has taken the callback, a late reply has nowhere to go and is discarded here.
    void setReply(MethodReply answer)
    {
        const std::lock_guard guard(lock);
        if (callback)
            reply = std::move(answer);
    }

    // Runs the callback once: with the reply if one came, else `fallback`.
    void run(std::optional<MethodReply> fallback = std::nullopt)
    {
        // The callback is moved out under the lock and called after the lock is released, so it
        // may make new calls freely. A second run() finds it empty and returns.
        ReplyCallback take;
        MethodReply answer;
        {
            const std::lock_guard guard(lock);
            if (!callback || (!reply && !fallback))
                return;
            take = std::exchange(callback, nullptr);
            // A stored reply wins over the fallback. If a handler succeeded but its queued
            // delivery has not run when the messenger closes, the callback still gets the success
            // and not `replyDropped`.
            answer = reply ? std::move(*reply) : std::move(*fallback);
        }
        take(answer);
    }
};

// The handler's half of one call, shared by the queued call and the MethodResult copies. When the
// last of them lets go, the destructor answers for a handler that never did.
struct ReplyState {
    QPointer<Messenger> caller;
    // Null for a call made without a callback. The messenger's `_awaiting` list refers to it
    // weakly, so the strong references are here and in the queued delivery.
    std::shared_ptr<ReplyDelivery> delivery;
    QString channel;
    QString method;
    std::atomic<bool> answered{false};

    // The flag is already set when post() is called, so finish() would refuse the reply here. The
    // members are still alive while this body runs, which post() relies on.
    ~ReplyState()
    {
        if (!answered.exchange(true))
            post(MethodReply::failure(
                ChannelError{ChannelError::replyDropped,
                             QStringLiteral("%1 on %2 was dropped without a reply").arg(method, channel),
                             {}}));
    }

    // The exchange picks one winner among competing threads. Returns true for the reply that was
    // taken, false for one that came later.
    bool finish(MethodReply reply)
    {
        if (answered.exchange(true))
            return false;
        post(std::move(reply));
        return true;
    }

    // Only one caller gets here: `answered` lets exactly one through. A
    // caller that has gone ran its delivery as it went.
    void post(MethodReply reply)
    {
        if (!delivery)
            return;
        // Stored before the delivery is queued, so that the queued run() finds a reply unless the
        // callback has already been run.
        delivery->setReply(std::move(reply));
        Messenger *target = caller.data();
        if (!target)
            return;
        // Captures the delivery and not `this`, because post() may be running inside the
        // destructor and the state will be gone before the loop gets to the callback.
        QMetaObject::invokeMethod(
            target, [delivery = delivery] { delivery->run(); }, Qt::QueuedConnection);
    }
};

// What the EventSink copies share with the producer's `activeSink`. Whoever sets `closed` first by
// exchange takes care of what follows, so the end event or onCancel is not issued twice for one
// stream.
struct SinkState {
    QPointer<Messenger> consumer;
    QString channel;
    quint64 generation = 0;
    std::atomic<bool> closed{false};
};

} // namespace detail

namespace {

ChannelError handlerGone(const QString &channel, const QString &method)
{
    return ChannelError{ChannelError::handlerRemoved,
                        QStringLiteral("The handler of %1 went away before it answered %2").arg(channel, method),
                        {}};
}

} // namespace

// ---- replies -------------------------------------------------------------

MethodReply MethodReply::success(QVariant value)
{
    MethodReply reply;
    reply._kind = Kind::Success;
    reply._value = std::move(value);
    return reply;
}

MethodReply MethodReply::failure(ChannelError error)
{
    MethodReply reply;
    reply._kind = Kind::Error;
    reply._error = std::move(error);
    return reply;
}

MethodReply MethodReply::notImplemented(const QString &channel, const QString &method)
{
    MethodReply reply;
    reply._kind = Kind::NotImplemented;
    reply._error = ChannelError{
        ChannelError::notImplemented, QStringLiteral("%1 is not implemented on %2").arg(method, channel), {}};
    return reply;
}

MethodReply MethodReply::missingHandler(const QString &channel, const QString &method)
{
    MethodReply reply;
    reply._kind = Kind::MissingHandler;
    reply._error =
        ChannelError{ChannelError::missingHandler, QStringLiteral("No handler on %1 for %2").arg(channel, method), {}};
    return reply;
}

MethodResult::MethodResult(std::shared_ptr<detail::ReplyState> state) : _state(std::move(state)) {}

void MethodResult::success(const QVariant &value) const
{
    _state->finish(MethodReply::success(value));
}

void MethodResult::error(const QString &code, const QString &message, const QVariant &details) const
{
    _state->finish(MethodReply::failure(ChannelError{code, message, details}));
}

void MethodResult::notImplemented() const
{
    // Channel and method were filled in by invokeMethod before the call was queued, so they can be
    // read here from any thread.
    _state->finish(MethodReply::notImplemented(_state->channel, _state->method));
}

// Also turns true when the handler was removed and its open calls were failed, so long work can
// check here whether its answer is still wanted.
bool MethodResult::isAnswered() const
{
    return _state->answered.load();
}

// ---- event sinks ---------------------------------------------------------

EventSink::EventSink(std::shared_ptr<detail::SinkState> state) : _state(std::move(state)) {}

// The check saves queueing events for a closed stream. Events queued before a cancel or a
// replacement are still dropped on arrival, by the generation check in deliverEvent.
void EventSink::success(const QVariant &event) const
{
    if (_state->closed.load())
        return;
    if (Messenger *consumer = _state->consumer.data())
        QMetaObject::invokeMethod(
            consumer,
            [consumer, state = _state, event] {
                consumer->deliverEvent(state->channel, state->generation, Messenger::EventKind::Value, event, {});
            },
            Qt::QueuedConnection);
}

// An error does not close the stream: the sink stays active and further values may follow it.
void EventSink::error(const QString &code, const QString &message, const QVariant &details) const
{
    if (_state->closed.load())
        return;
    if (Messenger *consumer = _state->consumer.data())
        QMetaObject::invokeMethod(
            consumer,
            [consumer, state = _state, error = ChannelError{code, message, details}] {
                consumer->deliverEvent(state->channel, state->generation, Messenger::EventKind::Error, {}, error);
            },
            Qt::QueuedConnection);
}

// The exchange sends the end once, even if several copies end the stream. Later values and errors
// are stopped by the same flag.
void EventSink::endOfStream() const
{
    if (_state->closed.exchange(true))
        return;
    if (Messenger *consumer = _state->consumer.data())
        QMetaObject::invokeMethod(
            consumer,
            [consumer, state = _state] {
                consumer->deliverEvent(state->channel, state->generation, Messenger::EventKind::End, {}, {});
            },
            Qt::QueuedConnection);
}

bool EventSink::isActive() const
{
    return !_state->closed.load();
}

// ---- the messenger -------------------------------------------------------

Messenger::Messenger(QObject *parent) : QObject(parent) {}

Messenger::~Messenger()
{
    // Must run the callbacks directly: Qt discards events still queued for an object that is
    // destroyed, so a delivery posted to this messenger would be lost.
    answerOpenCalls();
    for (auto &entry : _handlers)
        failOutstanding(entry);
    for (auto &entry : _streamHandlers)
        closeActiveSink(entry, true);
    for (const auto &listener : std::as_const(_listeners))
        listener.stream->detach();
    // The other side may have been joined to a different messenger since, and that link must stay.
    if (_peer && _peer->_peer == this)
        _peer->_peer = nullptr;
}

void Messenger::connectPeers(Messenger &first, Messenger &second)
{
    first._peer = &second;
    second._peer = &first;
}

void Messenger::invokeMethod(const QString &channel, MethodCall call, ReplyCallback callback)
{
    // The queued lambda below holds this state. If the peer is destroyed before it handles the
    // event, Qt discards the lambda and the state's destructor answers with `replyDropped`.
    auto state = std::make_shared<detail::ReplyState>();
    state->caller = this;
    if (callback) {
        state->delivery = std::make_shared<detail::ReplyDelivery>();
        state->delivery->callback = std::move(callback);
        const std::lock_guard guard(_awaitingLock);
        // Clears out calls whose delivery is gone, so the list does not grow with each call. With
        // three finished calls and one open, it holds two entries after the next push.
        std::erase_if(_awaiting, [](const std::weak_ptr<detail::ReplyDelivery> &weak) { return weak.expired(); });
        _awaiting.push_back(state->delivery);
    }
    state->channel = channel;
    state->method = call.method;
    Messenger *peer = _peer;
    if (!peer) {
        // finish() queues the delivery, so without a peer, too, the callback runs from the event
        // loop and not inside this call.
        state->finish(MethodReply::missingHandler(channel, call.method));
        return;
    }
    // Queued even on the same thread: a caller never sees its own call
    // answered inside the call, and calls arrive in the order they were made.
    QMetaObject::invokeMethod(
        peer, [peer, channel, call = std::move(call), state] { peer->deliverCall(channel, call, state); },
        Qt::QueuedConnection);
}

void Messenger::answerOpenCalls()
{
    // A callback may make another call while the messenger goes; those are
    // answered in the next round. The bound only stops a callback that calls
    // again on every failure from looping forever.
    for (int round = 0; round < 8; ++round) {
        // The list is swapped out under the lock and worked through without it, since a callback
        // that calls invokeMethod takes the same lock.
        std::vector<std::weak_ptr<detail::ReplyDelivery>> awaiting;
        {
            const std::lock_guard guard(_awaitingLock);
            awaiting.swap(_awaiting);
        }
        // If the callback of call A makes call B, round one answers A, round two answers B, and
        // round three finds the list empty and stops here.
        if (awaiting.empty())
            return;
        for (const auto &weak : awaiting)
            if (const auto delivery = weak.lock())
                delivery->run(MethodReply::failure(ChannelError{
                    ChannelError::replyDropped, QStringLiteral("The engine closed before the reply came"), {}}));
    }
}

void Messenger::deliverCall(const QString &channel, const MethodCall &call,
                            const std::shared_ptr<detail::ReplyState> &state)
{
    auto found = _handlers.find(channel);
    if (found == _handlers.end() && _missingHandlerHook) {
        _missingHandlerHook(channel);
        // The hook may have installed a handler, which can also move the table's entries, so the
        // lookup is made again.
        found = _handlers.find(channel);
    }
    if (found == _handlers.end()) {
        state->finish(MethodReply::missingHandler(channel, call.method));
        return;
    }
    auto &outstanding = found->outstanding;
    // Drops calls that are answered or gone. The references are weak because a strong one would
    // keep a forgotten call alive, and its destructor would not report the dropped reply.
    std::erase_if(outstanding, [](const std::weak_ptr<detail::ReplyState> &weak) {
        auto alive = weak.lock();
        return !alive || alive->answered.load();
    });
    // Recorded before the handler runs, so that a handler which removes itself without having
    // answered gets this call failed as well. After the handler returns, `found` and `outstanding`
    // may be invalid and must not be used.
    outstanding.push_back(state);
    // A handler may replace or remove itself while it runs: call a copy.
    const MethodCallHandler handler = found->handler;
    try {
        handler(call, MethodResult(state));
    } catch (const std::exception &failure) {
        // Has no effect if the handler replied before it threw: the first answer stands.
        state->finish(
            MethodReply::failure(ChannelError{ChannelError::handlerFailed, QString::fromUtf8(failure.what()), {}}));
    } catch (...) {
        state->finish(MethodReply::failure(
            ChannelError{ChannelError::handlerFailed, QStringLiteral("The handler of %1 failed").arg(channel), {}}));
    }
}

// Calls that were already answered refuse the failure in finish(), so the list may hold them
// without harm.
void Messenger::failOutstanding(HandlerEntry &entry)
{
    for (const auto &weak : entry.outstanding)
        if (auto state = weak.lock())
            state->finish(MethodReply::failure(handlerGone(state->channel, state->method)));
    entry.outstanding.clear();
}

void Messenger::setMethodCallHandler(const QString &channel, MethodCallHandler handler, QObject *context)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!handler) {
        removeMethodCallHandler(channel);
        return;
    }
    // Removal comes first so that the old handler's open calls fail and its context watch is
    // disconnected, neither of which overwriting the entry would do.
    removeMethodCallHandler(channel);
    HandlerEntry entry;
    entry.handler = std::move(handler);
    entry.registration = _nextRegistration++;
    if (context) {
        // Ties the watch to this one registration. If registration 5 was replaced by 6 under the
        // same channel, the watch for 5 finds 6 and leaves it alone.
        const quint64 registration = entry.registration;
        entry.contextWatch = connect(context, &QObject::destroyed, this, [this, channel, registration] {
            auto found = _handlers.find(channel);
            if (found != _handlers.end() && found->registration == registration)
                removeMethodCallHandler(channel);
        });
    }
    _handlers.insert(channel, std::move(entry));
}

void Messenger::removeMethodCallHandler(const QString &channel)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto found = _handlers.find(channel);
    if (found == _handlers.end())
        return;
    // Taken out of the table before its calls are failed, so the channel already counts as having
    // no handler by then.
    HandlerEntry entry = std::move(*found);
    _handlers.erase(found);
    disconnect(entry.contextWatch);
    failOutstanding(entry);
}

bool Messenger::hasMethodCallHandler(const QString &channel) const
{
    return _handlers.contains(channel);
}

// ---- event channels ------------------------------------------------------

void Messenger::setStreamHandler(const QString &channel, StreamHandler handler, QObject *context)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Runs before the check for onListen, so passing a handler without one simply removes the
    // present handler.
    removeStreamHandler(channel);
    if (!handler.onListen)
        return;
    StreamEntry entry;
    entry.handler = std::move(handler);
    entry.registration = _nextRegistration++;
    if (context) {
        const quint64 registration = entry.registration;
        entry.contextWatch = connect(context, &QObject::destroyed, this, [this, channel, registration] {
            auto found = _streamHandlers.find(channel);
            if (found != _streamHandlers.end() && found->registration == registration)
                removeStreamHandler(channel);
        });
    }
    _streamHandlers.insert(channel, std::move(entry));
}

void Messenger::removeStreamHandler(const QString &channel)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto found = _streamHandlers.find(channel);
    if (found == _streamHandlers.end())
        return;
    StreamEntry entry = std::move(*found);
    _streamHandlers.erase(found);
    disconnect(entry.contextWatch);
    // The owner is going away: its onCancel is not called, but the listener
    // learns that nothing more will come.
    closeActiveSink(entry, true);
}

void Messenger::closeActiveSink(StreamEntry &entry, bool tellListener)
{
    auto sink = std::move(entry.activeSink);
    entry.activeSink.reset();
    // A stream that has already ended has told its listener so, and must not send a second end.
    if (!sink || sink->closed.exchange(true))
        return;
    if (!tellListener)
        return;
    if (Messenger *consumer = sink->consumer.data())
        QMetaObject::invokeMethod(
            consumer,
            [consumer, sink] { consumer->deliverEvent(sink->channel, sink->generation, EventKind::End, {}, {}); },
            Qt::QueuedConnection);
}

quint64 Messenger::listen(const QString &channel, const QVariant &arguments, EventStream *stream)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Numbers start at 1, which leaves 0 free for EventStream to mean that it is not listening.
    const quint64 generation = _nextGeneration++;
    // A messenger keeps one listener per channel. The earlier stream is detached before its entry
    // is overwritten, and the producer learns of the change when deliverListen arrives.
    auto previous = _listeners.find(channel);
    if (previous != _listeners.end())
        previous->stream->detach();
    _listeners.insert(channel, Listener{stream, generation});
    Messenger *peer = _peer;
    if (!peer) {
        // Queued because listen() runs inside the EventStream constructor: a signal emitted now
        // would go out before its creator could connect to it.
        QMetaObject::invokeMethod(
            this,
            [this, channel, generation] {
                deliverEvent(channel, generation, EventKind::Error, {},
                             ChannelError{ChannelError::missingHandler,
                                          QStringLiteral("No stream handler on %1").arg(channel),
                                          {}});
            },
            Qt::QueuedConnection);
        return generation;
    }
    QMetaObject::invokeMethod(
        peer, [peer, channel, arguments, generation] { peer->deliverListen(channel, arguments, generation); },
        Qt::QueuedConnection);
    return generation;
}

void Messenger::cancel(const QString &channel, quint64 generation)
{
    // A stream that has been replaced must not remove its successor's entry. The peer is told in
    // either case and makes the same comparison in deliverCancel.
    auto found = _listeners.find(channel);
    if (found != _listeners.end() && found->generation == generation)
        _listeners.erase(found);
    if (Messenger *peer = _peer)
        QMetaObject::invokeMethod(
            peer, [peer, channel, generation] { peer->deliverCancel(channel, generation); }, Qt::QueuedConnection);
}

void Messenger::deliverListen(const QString &channel, const QVariant &arguments, quint64 generation)
{
    auto found = _streamHandlers.find(channel);
    if (found == _streamHandlers.end() && _missingHandlerHook) {
        _missingHandlerHook(channel);
        found = _streamHandlers.find(channel);
    }
    Messenger *consumer = _peer;
    if (!consumer)
        return;
    // A refusal reaches the listener as an error event, so its stream emits failed() and not
    // ended().
    auto refuse = [consumer, channel, generation](ChannelError error) {
        QMetaObject::invokeMethod(
            consumer,
            [consumer, channel, generation, error] {
                consumer->deliverEvent(channel, generation, EventKind::Error, {}, error);
            },
            Qt::QueuedConnection);
    };
    if (found == _streamHandlers.end()) {
        refuse(ChannelError{ChannelError::missingHandler, QStringLiteral("No stream handler on %1").arg(channel), {}});
        return;
    }
    // A new listener replaces the one before, which the producer hears of
    // first, as if it had cancelled.
    if (found->activeSink && !found->activeSink->closed.exchange(true)) {
        // The old sink is closed before onCancel runs, so anything onCancel still sends is
        // dropped. If listen 7 arrives while 4 is active, sink 4 closes, onCancel runs, and
        // onListen then gets sink 7.
        found->activeSink.reset();
        if (const auto onCancel = found->handler.onCancel)
            onCancel();
        // onCancel may have removed or replaced the handler, which makes the earlier iterator
        // invalid.
        found = _streamHandlers.find(channel);
        if (found == _streamHandlers.end()) {
            refuse(
                ChannelError{ChannelError::missingHandler, QStringLiteral("No stream handler on %1").arg(channel), {}});
            return;
        }
    }
    auto sink = std::make_shared<detail::SinkState>();
    sink->consumer = consumer;
    sink->channel = channel;
    sink->generation = generation;
    // Set before onListen runs, so that removing the handler from within onListen closes this sink
    // too.
    found->activeSink = sink;
    // A copy, since onListen may replace or remove the handler it belongs to.
    const auto onListen = found->handler.onListen;
    std::optional<ChannelError> refusal;
    try {
        refusal = onListen(arguments, EventSink(sink));
    } catch (const std::exception &failure) {
        refusal = ChannelError{ChannelError::handlerFailed, QString::fromUtf8(failure.what()), {}};
    } catch (...) {
        refusal = ChannelError{
            ChannelError::handlerFailed, QStringLiteral("The stream handler of %1 failed").arg(channel), {}};
    }
    if (refusal) {
        // Silences copies of the sink that the handler may have kept before it refused or threw.
        sink->closed = true;
        auto current = _streamHandlers.find(channel);
        // The entry is looked up again and compared, because onListen may have installed another
        // handler whose sink must be left alone.
        if (current != _streamHandlers.end() && current->activeSink == sink)
            current->activeSink.reset();
        refuse(*refusal);
    }
}

void Messenger::deliverCancel(const QString &channel, quint64 generation)
{
    // A cancel can arrive late. If listener 4 was replaced by 7, the cancel for 4 does not match
    // the active sink and is ignored, so 7 keeps its stream.
    auto found = _streamHandlers.find(channel);
    if (found == _streamHandlers.end() || !found->activeSink || found->activeSink->generation != generation)
        return;
    // False when the producer had already ended the stream itself; onCancel is then not called.
    const bool wasOpen = !found->activeSink->closed.exchange(true);
    // Reset before onCancel, which may change the table and leave `found` invalid.
    found->activeSink.reset();
    if (wasOpen)
        if (const auto onCancel = found->handler.onCancel)
            onCancel();
}

void Messenger::deliverEvent(const QString &channel, quint64 generation, EventKind kind, const QVariant &value,
                             const ChannelError &error)
{
    // Drops events addressed to a listener that has cancelled, ended or been replaced since they
    // were queued.
    auto found = _listeners.find(channel);
    if (found == _listeners.end() || found->generation != generation)
        return;
    // Read out before the signals go out: a connected slot may cancel and erase the entry, so
    // `found` is not used after an emit.
    EventStream *stream = found->stream;
    switch (kind) {
    case EventKind::Value:
        Q_EMIT stream->received(value);
        break;
    case EventKind::Error:
        Q_EMIT stream->failed(error);
        break;
    case EventKind::End:
        // The entry goes before ended() is emitted, so a slot that listens again on the same
        // channel does not have its new entry erased here.
        _listeners.erase(found);
        stream->detach();
        Q_EMIT stream->ended();
        break;
    }
}

// ---- the listening end ---------------------------------------------------

EventStream::EventStream(Messenger &messenger, QString channel, const QVariant &arguments, QObject *parent)
    : QObject(parent),
      _messenger(&messenger),
      _channel(std::move(channel))
{
    // Hands out a plain pointer to this stream, which the messenger keeps until the stream is
    // cancelled, ended or replaced.
    _generation = messenger.listen(_channel, arguments, this);
}

EventStream::~EventStream()
{
    // Takes the messenger's pointer to this stream back before the object is gone.
    cancel();
}

void EventStream::cancel()
{
    if (_generation == 0 || !_messenger)
        return;
    const quint64 generation = _generation;
    // Cleared before the messenger is called, so a repeated cancel(), such as the destructor's
    // after an explicit one, returns at the check above.
    _generation = 0;
    _messenger->cancel(_channel, generation);
}

} // namespace plimor

#include "moc_messenger.cpp"
