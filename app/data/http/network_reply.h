#pragma once

// The pieces every HTTP exchange of the data layer shares: ownership of a
// QNetworkReply and bounded waits on it that run on the injected clock.

#include "core/async/clock.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <optional>

namespace plimor::detail {

// Owns a reply: one still running is aborted, and the object is deleted on
// the event loop, never inside a signal it is emitting.
class ReplyHandle {
public:
    ReplyHandle() = default;
    explicit ReplyHandle(QNetworkReply *reply) : _reply(reply) {}
    ReplyHandle(ReplyHandle &&other) noexcept : _reply(other._reply) { other._reply = nullptr; }
    ReplyHandle &operator=(ReplyHandle &&other) noexcept;
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    ~ReplyHandle() { reset(); }

    QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }
    explicit operator bool() const { return !_reply.isNull(); }
    // Aborts the exchange when it still runs and lets the reply go.
    void reset();

private:
    QPointer<QNetworkReply> _reply;
};

enum class ReplyStage {
    Head,     // status line and headers
    Data,     // some body bytes ready to read
    Finished, // the whole exchange, successful or not
};

// Awaits a stage of a reply; a finished (or deleted) reply satisfies every
// stage. Resumes with false when `limit` passed on the clock first; without a
// limit it waits as long as the reply takes.
class ReplyWait {
public:
    ReplyWait(QNetworkReply *reply, ReplyStage stage, std::optional<Milliseconds> limit, Clock &clock)
        : _reply(reply),
          _stage(stage),
          _limit(limit),
          _clock(clock)
    {}
    // Movable only until it is awaited: the signal handlers refer to it.
    ReplyWait(ReplyWait &&) = default;

    bool await_ready() { return _reached = hasReached(); }
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const { return _reached; }

private:
    bool hasReached() const;
    void finish(bool reached);

    QPointer<QNetworkReply> _reply;
    ReplyStage _stage;
    std::optional<Milliseconds> _limit;
    Clock &_clock;
    std::coroutine_handle<> _waiting;
    QList<QMetaObject::Connection> _connections;
    TimerHandle _timer;
    bool _reached = false;
    bool _resumed = false;
};

// A request with the settings every exchange shares: no cookies, no cache,
// redirects only within the origin, and no time limit of Qt's own (every wait
// is bounded on the injected clock instead).
QNetworkRequest prepareRequest(const QUrl &url);

// The status and the whole body of an exchange.
struct WholeReply {
    int status = 0;
    QByteArray body;
};

// Reads a reply to its end: the head within `headLimit` when one is given,
// then the rest within `limit` (the whole exchange within `limit` without a
// head limit). Fails with RequestTimeout when a limit passes first and with
// TransportError when the exchange failed below HTTP.
QCoro::Task<WholeReply> readWholeReply(ReplyHandle reply, std::optional<Milliseconds> headLimit, Milliseconds limit,
                                       Clock &clock);

// True when the exchange failed below HTTP (no connection, a broken one, an
// abort): there is no usable reply, whatever status arrived before.
bool hasTransportFailure(const QNetworkReply &reply);
// The HTTP status of the reply head, 0 before one arrived.
int replyStatus(const QNetworkReply &reply);

} // namespace plimor::detail
