#pragma once

#include "core/json/json.h"
#include "core/platform_error.h"
#include "engine/method_channel.h"

#include <QCoro/QCoroTask>

namespace plimor {

// Calls `method` on a channel of the program and resumes with the reply's
// value on the caller's event loop. Any other reply (an error, a method the
// program does not answer, no handler on the channel) throws PlatformError
// with the channel's code, message and details.
QCoro::Task<QVariant> invokePlatformMethod(MethodChannel channel, QString method, QVariant arguments = {});

// The library's error for a failed reply. Details that are a map become the
// error's details; any other value is kept under "details".
PlatformError platformErrorFrom(const ChannelError &error);

// Channel values as the library's records: maps keep their keys, numbers
// keep the integer/fractional distinction, bytes become Base64 text.
Json jsonFromVariant(const QVariant &value);

// The library's records as channel values, for calls that carry them.
QVariant variantFromJson(const Json &value);

} // namespace plimor
