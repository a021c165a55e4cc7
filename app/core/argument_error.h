#pragma once

#include <QString>

#include <stdexcept>

namespace plimor {

// A caller handed an operation a value it refuses: `name` is the argument.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString name, QString message)
        : std::invalid_argument((name + QStringLiteral(": ") + message).toStdString()),
          name(std::move(name)),
          message(std::move(message))
    {}

    QString name;
    QString message;
};

} // namespace plimor
