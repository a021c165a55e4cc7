/*
 * Reads a server's file limits all or nothing, and judges from an attachment record and the
 * caller's clock whether the file has expired.
 */
#include "core/models/attachment_sharing_policy.h"

#include "core/format_error.h"

namespace plimor {

namespace {

bool isPositiveInteger(const Json &value)
{
    return value.isInteger() && value.toInteger() > 0;
}

} // namespace

AttachmentSharingPolicy AttachmentSharingPolicy::fromJson(const JsonMap &record)
{
    const Json &version = record[u"version"];
    const Json &maxFileBytes = record[u"max_file_bytes"];
    const Json &retentionDays = record[u"file_retention_days"];
    const bool versionOne = version.isNumber() && version.toNumber() == 1.0;
    // Leaving out the retention period is accepted only from a record marked legacy. A period that
    // is present must be a positive integer even there, so 0 is refused.
    const bool retentionValid =
        retentionDays.isMissing() ? record[u"legacy"].isTrue() : isPositiveInteger(retentionDays);
    if (!versionOne || !isPositiveInteger(maxFileBytes) || !retentionValid)
        throw FormatError(QStringLiteral("Invalid attachment policy"));

    AttachmentSharingPolicy policy;
    policy.maxFileBytes = maxFileBytes.toInteger();
    if (!retentionDays.isMissing())
        policy.fileRetentionDays = retentionDays.toInteger();
    return policy;
}

bool attachmentIsExpired(const JsonMap &attachment, const QDateTime &now)
{
    if (attachment[u"expired"].isTrue())
        return true;
    // Any stored expired_at means the service has already retired the file.
    if (!attachment[u"expired_at"].isMissing())
        return true;
    const std::optional<QDateTime> expiresAt = date(attachment[u"expires_at"]);
    // The moment of expiry itself counts as expired; a missing or unreadable date leaves the
    // attachment open.
    return expiresAt && *expiresAt <= now;
}

} // namespace plimor
