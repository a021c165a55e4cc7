/*
 * Converts protobuf strings and messages into Qt types, so that tests can compare them and send
 * them on as raw bytes.
 */
#pragma once

#include "sfu_protocol.pb.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace plimor::test {

inline QString q(const std::string &value)
{
    return QString::fromStdString(value);
}

inline QByteArray bytesOf(const google::protobuf::MessageLite &message)
{
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace plimor::test
