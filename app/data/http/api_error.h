#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace plimor {

// Every failed REST reply, and every refusal the client makes on its own, is
// raised as one of these; views pick a translated text by `code`.
class ApiError : public std::exception {
public:
    ApiError(QString code, QString message, qint64 status = 0, JsonMap body = JsonMap());

    // "not_found" whatever the service wrote, so callers need one test.
    bool notFound() const { return status == 404 || code == u"not_found"; }
    // The service has no such feature, or not for this resource.
    bool unsupported() const { return notFound() || status == 405 || status == 501; }
    const char *what() const noexcept override { return _what.constData(); }

    QString code;
    QString message;
    // The reply's HTTP status; 0 when the client raised it without a reply.
    qint64 status = 0;
    // The decoded reply body when it was a JSON object, else empty.
    JsonMap body;

private:
    QByteArray _what;
};

} // namespace plimor
