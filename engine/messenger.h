#pragma once

#include "engine/channel_error.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plimor {

class EventStream;

// One call on a method channel: the method's name and its arguments (null,
// bool, integer, double, text, bytes, lists and maps of these).
struct MethodCall {
    QString method;
    QVariant arguments;
};

// How a call ended, as the caller sees it.
class MethodReply {
public:
    enum class Kind { Success, Error, NotImplemented, MissingHandler };

    static MethodReply success(QVariant value);
    static MethodReply failure(ChannelError error);
    static MethodReply notImplemented(const QString &channel, const QString &method);
    static MethodReply missingHandler(const QString &channel, const QString &method);

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::Success; }
    const QVariant &value() const { return _value; }
    // Filled for every kind but Success, with the engine's own code for the
    // not-implemented and missing-handler replies.
    const ChannelError &error() const { return _error; }

private:
    Kind _kind = Kind::Success;
    QVariant _value;
    ChannelError _error;
};

using ReplyCallback = std::function<void(const MethodReply &)>;

namespace detail {
struct ReplyDelivery;
struct ReplyState;
struct SinkState;
} // namespace detail

// The answer a handler owes one call. Copies share the call; the first reply
// wins and later ones are ignored. Any thread may reply; the caller hears it
// on its own event loop. A call whose every copy is dropped unanswered fails
// with `ChannelError::replyDropped`, so that a caller never waits forever.
class MethodResult {
public:
    explicit MethodResult(std::shared_ptr<detail::ReplyState> state);

    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void notImplemented() const;
    bool isAnswered() const;

private:
    std::shared_ptr<detail::ReplyState> _state;
};

using MethodCallHandler = std::function<void(const MethodCall &, MethodResult)>;

// Where the producer of an event channel puts its events. Copies share the
// stream; any thread may send. Once the stream has ended, or its listener has
// cancelled or been replaced, whatever is sent is dropped.
class EventSink {
public:
    explicit EventSink(std::shared_ptr<detail::SinkState> state);

    void success(const QVariant &event) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void endOfStream() const;
    bool isActive() const;

private:
    std::shared_ptr<detail::SinkState> _state;
};

// What answers the listens and cancels of one event channel on the producing
// side. `onListen` returns an error to refuse the listener.
struct StreamHandler {
    std::function<std::optional<ChannelError>(const QVariant &arguments, EventSink sink)> onListen;
    std::function<void()> onCancel;

    // Takes every listener and keeps its sink in `slot` until it cancels.
    // The slot must live as long as the handler: register it with the
    // slot's owner as the context.
    static StreamHandler keepingSinkIn(std::optional<EventSink> &slot)
    {
        return StreamHandler{[&slot](const QVariant &, EventSink sink) -> std::optional<ChannelError> {
                                 slot = std::move(sink);
                                 return std::nullopt;
                             },
                             [&slot] { slot.reset(); }};
    }
};

// One side of the in-process channel router: the program's or the library's.
// A message sent on one side under a channel name reaches the handler that
// the other side registered under that name. Everything is delivered through
// the event loop of the messenger's thread, never inside the sender's call.
// Handlers are registered and removed on that thread; calls, replies and
// events may be sent from any thread.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    // Joins two messengers as each other's other side.
    static void connectPeers(Messenger &first, Messenger &second);

    // Sends a call to the other side. Without a callback the reply is not
    // wanted (and not delivered).
    void invokeMethod(const QString &channel, MethodCall call, ReplyCallback callback = {});

    // Answers every call made from this side that is still open, at once
    // and with `ChannelError::replyDropped`; a reply that comes later is
    // ignored. For a side that is going away while the event loop that
    // would deliver the replies no longer runs: whatever awaits them is
    // resumed while the objects it belongs to still exist. The messenger
    // does the same when it is destroyed, for calls made after.
    void answerOpenCalls();

    // Installs the handler for calls arriving under `channel`, replacing the
    // one before; with `context`, the handler is removed when `context` is
    // destroyed. Calls that the replaced handler has not answered fail with
    // `ChannelError::handlerRemoved`.
    void setMethodCallHandler(const QString &channel, MethodCallHandler handler, QObject *context = nullptr);
    void removeMethodCallHandler(const QString &channel);
    bool hasMethodCallHandler(const QString &channel) const;

    void setStreamHandler(const QString &channel, StreamHandler handler, QObject *context = nullptr);
    void removeStreamHandler(const QString &channel);

    // Runs for a call or a listen that arrives under a channel with no
    // handler, before it is refused: a plugin that is loaded only once it is
    // first needed installs its handlers here, and the call or listen then
    // reaches them.
    void setMissingHandlerHook(std::function<void(const QString &channel)> hook)
    {
        _missingHandlerHook = std::move(hook);
    }

    // Starts listening on the other side's event channel; used by EventStream.
    quint64 listen(const QString &channel, const QVariant &arguments, EventStream *stream);
    void cancel(const QString &channel, quint64 generation);

private:
    friend class EventSink;
    struct HandlerEntry {
        MethodCallHandler handler;
        quint64 registration = 0;
        QMetaObject::Connection contextWatch;
        std::vector<std::weak_ptr<detail::ReplyState>> outstanding;
    };
    struct StreamEntry {
        StreamHandler handler;
        quint64 registration = 0;
        QMetaObject::Connection contextWatch;
        std::shared_ptr<detail::SinkState> activeSink;
    };
    struct Listener {
        EventStream *stream = nullptr;
        quint64 generation = 0;
    };
    enum class EventKind { Value, Error, End };

    void deliverCall(const QString &channel, const MethodCall &call, const std::shared_ptr<detail::ReplyState> &state);
    void deliverListen(const QString &channel, const QVariant &arguments, quint64 generation);
    void deliverCancel(const QString &channel, quint64 generation);
    void deliverEvent(const QString &channel, quint64 generation, EventKind kind, const QVariant &value,
                      const ChannelError &error);
    void closeActiveSink(StreamEntry &entry, bool tellListener);
    static void failOutstanding(HandlerEntry &entry);

    Messenger *_peer = nullptr;
    std::function<void(const QString &)> _missingHandlerHook;
    QHash<QString, HandlerEntry> _handlers;
    QHash<QString, StreamEntry> _streamHandlers;
    QHash<QString, Listener> _listeners;
    // The calls this side made that still owe it their callback.
    std::mutex _awaitingLock;
    std::vector<std::weak_ptr<detail::ReplyDelivery>> _awaiting;
    quint64 _nextRegistration = 1;
    quint64 _nextGeneration = 1;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::MethodReply::Kind)
