#pragma once

// The double's in-memory data: everything its routes read and change. One
// struct, so a test can seed a scenario and inspect the outcome in one place.

#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

namespace plimor::test {

// An account that can sign in with an e-mail and a password.
struct FakeAccount {
    QString userId;
    QString password;
    // Sign-in asks for a second factor (`FakeRecords::mfaCode`).
    bool mfa = false;
    // False while the e-mail is still to be confirmed; such an account
    // cannot log in.
    bool verified = true;
    // Suspended until then: a login is refused with "account_suspended".
    QDateTime suspendedUntil;
    // Wrong second-factor codes in a row, and the end of the lock they cause
    // (milliseconds on the service's clock, 0 for none).
    int failedMfaCodes = 0;
    qint64 mfaLockedUntilMs = 0;
    // A password reset was asked for and not used yet.
    bool resetRequested = false;
};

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
    Json storeMetadata;  // "/app/lojas.json"
    // By platform: "/download/<platform>/manifest.json".
    QHash<QString, Json> downloadManifests;
    // Makes every issued token unique.
    int tokenSerial = 0;

    // Sign-in accounts by e-mail, trimmed and in lower case.
    QHash<QString, FakeAccount> accounts;
    // New accounts must confirm their e-mail before a session is given.
    bool verifyNewAccounts = false;
    // New accounts sign in with a second factor.
    bool mfaForNewAccounts = false;
    // Tickets handed out with a pending verification or a two-factor
    // challenge, to the e-mail of their account.
    QHash<QString, QString> verificationTickets;
    QHash<QString, QString> mfaTickets;
    // The codes the service "sends" by e-mail or expects from the
    // authenticator app.
    QString emailCode = QStringLiteral("482915");
    QString mfaCode = QStringLiteral("731604");
    QString resetCode = QStringLiteral("264093");
    // Wrong two-factor codes allowed before the lock, and its length.
    int mfaAttemptLimit = 5;
    qint64 mfaLockSeconds = 900;
    // Makes every new user id unique.
    int userSerial = 0;
};

} // namespace plimor::test
