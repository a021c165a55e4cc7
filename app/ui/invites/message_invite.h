#pragma once

#include "core/json/json.h"

#include <optional>

namespace plimor {

class Message;

// The invite a message carries: a copy of its "invite" object, else the
// first invite link of the product's web host in its text as {"code",
// "valid": false}. A link's code is 1 to 100 letters, digits, "_" or "-",
// ended by the text's end, white space or one of ) ] < > . , ! ?.
std::optional<JsonMap> messageInvite(const Message &message);

} // namespace plimor
