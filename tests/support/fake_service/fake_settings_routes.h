#pragma once

#include "core/json/json.h"

#include <QHash>
#include <QString>

namespace plimor::test {

class FakeService;

// What the account's security pages keep per service: each session family's
// listing (device, platform, last activity) and the two-factor secrets.
struct FakeSettingsRecords {
    // user id → session family → {"device_name", "platform", "last_active_at"}
    QHash<QString, QHash<QString, JsonMap>> sessions;
    // user id → the secret handed out by set-up, enabled or not yet
    QHash<QString, QString> totpSecrets;
    // user id → the age verification's status ({"verified", "method",
    // "verified_at"}), until it is withdrawn
    QHash<QString, JsonMap> ageVerifications;
    // user id → minutes of use today and over the last seven days
    QHash<QString, std::pair<int, int>> usageMinutes;
};

FakeSettingsRecords &settingsRecords(FakeService &service);

// The six-digit code of an RFC 6238 authenticator for a Base32 secret at
// `epochSeconds` (30-second steps, HMAC-SHA1).
QString totpCode(const QString &base32Secret, qint64 epochSeconds);

} // namespace plimor::test
