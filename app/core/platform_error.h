#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace plimor {

// A failure of the program's side (a desktop or media channel call) or of a
// native facility the library stands on. Views show the text of `code`.
class PlatformError : public std::exception {
public:
    PlatformError(QString code, QString message = {}, JsonMap details = JsonMap())
        : code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)),
          _what((this->code + QStringLiteral(": ") + this->message).toUtf8())
    {}

    const char *what() const noexcept override { return _what.constData(); }

    QString code;
    QString message;
    JsonMap details;

private:
    QByteArray _what;
};

} // namespace plimor
