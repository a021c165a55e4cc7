#pragma once

// The failures of an HTTP exchange that are not a reply of the service. The
// caller must tell them apart: a time-out and a lost connection both read as
// "offline" to the user, but only a lost connection may be retried.

#include "core/async/async.h"
#include "core/format_error.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace plimor {

// No reply head, body or next chunk arrived within its limit.
class RequestTimeout : public TimeoutError {
public:
    RequestTimeout() = default;
    const char *what() const noexcept override { return "Request timed out"; }
};

// The connection could not be made, broke, or the client refused to send.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const QString &message, int networkError = 0)
        : std::runtime_error(message.toStdString()),
          _networkError(networkError)
    {}
    // The QNetworkReply::NetworkError behind it, 0 when there was none.
    int networkError() const { return _networkError; }

private:
    int _networkError;
};

} // namespace plimor
