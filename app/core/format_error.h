#pragma once

#include <QString>

#include <stdexcept>

namespace plimor {

// A record or text that cannot be read as the shape it claims to have. The
// message is a short fixed text that callers test for ("searchInvalidDate").
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    explicit FormatError(const char *message) : FormatError(QString::fromUtf8(message)) {}

    const QString &message() const { return _message; }

private:
    QString _message;
};

} // namespace plimor
