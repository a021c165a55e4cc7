#pragma once

// The service's own notification records for a new message: "NOTIFICATION"
// to the gateway sessions of each user it mentions, answers or is a direct
// message to, never to its author.

#include "core/json/json.h"

namespace plimor::test {

class FakeService;

// `answered` is the message it replies to (empty for none).
void publishMessageNotifications(FakeService &service, const QString &channelId, const JsonMap &message,
                                 const JsonMap &answered);

} // namespace plimor::test
