#pragma once

// The double's in-memory data: everything its routes read and change. One
// struct, so a test can seed a scenario and inspect the outcome in one place.

#include "core/json/json.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace plimor::test {

struct FakeRecords {
    // Account records by user id, as the service sends them.
    QHash<QString, JsonMap> users;
    // Refresh token to the user it renews; a renewal replaces the token.
    QHash<QString, QString> refreshTokens;
    // Access tokens still accepted, to their user id.
    QHash<QString, QString> accessTokens;
    // Refresh token to its session family, which survives renewals.
    QHash<QString, QString> sessionFamilies;
    // Sessions limited to their standing and appeals, by session family.
    QSet<QString> standingOnlyFamilies;
    // The public files of the product's web site, served as they are stored;
    // a file left absent answers 404.
    Json appInformation; // "/app/info.json"
    Json storeMetadata; // "/app/lojas.json"
    // By platform: "/download/<platform>/manifest.json".
    QHash<QString, Json> downloadManifests;
    // Makes every issued token unique.
    int tokenSerial = 0;
};

} // namespace plimor::test
