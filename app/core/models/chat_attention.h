#pragma once

#include "core/json/readers.h"
#include "core/models/message.h"

#include <optional>

namespace plimor {

// What in a chat asks for the viewer's attention, read once from the
// channel's attention reply.
struct ChatAttention {
    // Throws FormatError when refresh_in_seconds is stored but is no number.
    explicit ChatAttention(const JsonMap &record);

    std::int64_t pendingCount = 0;
    // When to ask again; absent when the service does not say.
    std::optional<std::int64_t> refreshInSeconds;
    std::optional<Message> next;
    QList<Message> announcements;
};

} // namespace plimor
