#include "data/http/network_reply.h"

#include "data/http/http_errors.h"

namespace plimor::detail {

using namespace Qt::StringLiterals;

ReplyHandle &ReplyHandle::operator=(ReplyHandle &&other) noexcept
{
    if (this != &other) {
        reset();
        _reply = other._reply;
        other._reply = nullptr;
    }
    return *this;
}

void ReplyHandle::reset()
{
    QNetworkReply *reply = _reply.data();
    _reply = nullptr;
    if (!reply)
        return;
    // A reply whose head carries an error status is failed by Qt itself
    // once its network thread has read the rest: an abort before then fails
    // it twice (Qt warns that its error was set more than once). Deleting
    // it ends the exchange all the same.
    if (!reply->isFinished() && replyStatus(*reply) < 400)
        reply->abort();
    reply->deleteLater();
}

void ReplyWait::await_suspend(std::coroutine_handle<> waiting)
{
    _waiting = waiting;
    QNetworkReply *reply = _reply.data();
    auto check = [this] {
        if (hasReached())
            finish(true);
    };
    _connections << QObject::connect(reply, &QNetworkReply::metaDataChanged, check)
                 << QObject::connect(reply, &QIODevice::readyRead, check)
                 << QObject::connect(reply, &QNetworkReply::finished, check)
                 << QObject::connect(reply, &QObject::destroyed, [this] { finish(true); });
    if (_limit)
        _timer = _clock.schedule(*_limit, [this] { finish(false); });
}

bool ReplyWait::hasReached() const
{
    const QNetworkReply *reply = _reply.data();
    if (!reply || reply->isFinished())
        return true;
    switch (_stage) {
    case ReplyStage::Head:
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    case ReplyStage::Data:
        return reply->bytesAvailable() > 0;
    case ReplyStage::Finished:
        return false;
    }
    return false;
}

void ReplyWait::finish(bool reached)
{
    if (_resumed)
        return;
    _resumed = true;
    _reached = reached;
    for (const QMetaObject::Connection &connection : std::as_const(_connections))
        QObject::disconnect(connection);
    _timer.cancel();
    // The waiter may destroy this object; nothing of it is touched after.
    _waiting.resume();
}

QNetworkRequest prepareRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A redirect to another origin would carry the request's credentials
    // along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);
    return request;
}

QCoro::Task<WholeReply> readWholeReply(ReplyHandle reply, std::optional<Milliseconds> headLimit, Milliseconds limit,
                                       Clock &clock)
{
    if (headLimit && !co_await ReplyWait(reply.get(), ReplyStage::Head, *headLimit, clock))
        throw RequestTimeout();
    if (!co_await ReplyWait(reply.get(), ReplyStage::Finished, limit, clock))
        throw RequestTimeout();
    if (!reply)
        throw TransportError(u"The request was abandoned"_s);
    if (hasTransportFailure(*reply.get()))
        throw TransportError(reply->errorString(), reply->error());
    // Filled field by field: g++ 12 miscompiles brace lists in coroutines.
    WholeReply whole;
    whole.status = replyStatus(*reply.get());
    whole.body = reply->readAll();
    co_return whole;
}

bool hasTransportFailure(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    // Codes below 200 are connection and proxy failures; the others mostly
    // describe an HTTP reply that did arrive (404, 500, ...).
    if (error < QNetworkReply::ContentAccessDenied)
        return true;
    // Qt reports a 400 reply as a protocol error, so only the status tells:
    // a success status that still ended in an error was cut short (an
    // HTTP/2 stream reset, say), and its body is incomplete.
    const int status = replyStatus(reply);
    return status == 0 || status < 400;
}

int replyStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace plimor::detail
