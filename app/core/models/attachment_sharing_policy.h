#pragma once

#include "core/json/readers.h"

#include <QDateTime>

#include <optional>

namespace plimor {

// A server's limits on shared files, read once.
struct AttachmentSharingPolicy {
    // Throws FormatError "Invalid attachment policy" unless every rule holds,
    // so an upload never works from a partial limit.
    static AttachmentSharingPolicy fromJson(const JsonMap &record);

    std::int64_t maxFileBytes = 0;
    // Absent for a legacy server, which keeps files without a retention period.
    std::optional<std::int64_t> fileRetentionDays;
};

// Whether an attachment record may no longer be opened: marked expired, given
// any expired_at, or past a readable expires_at.
bool attachmentIsExpired(const JsonMap &attachment, const QDateTime &now);

} // namespace plimor
