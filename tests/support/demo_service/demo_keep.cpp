/*
 * Carries the fake service's accounts and sessions over a restart as one JSON document in a
 * private folder. open() has to run first: it checks the folder, remembers it for save() and
 * parses the document into _kept. restore() then merges _kept into records that the seed has
 * already filled, and save() builds a new document from the records and the current password and
 * key. save() leaves _kept alone, so restore() gives back what open() read, not what was written
 * later.
 */
#include "support/demo_service/demo_keep.h"

#include "core/json/readers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Written under the same field names that restore() reads, so a name changed here has to change
// there too.
JsonMap accountsRecord(const FakeRecords &records)
{
    JsonMap accounts;
    for (auto account = records.accounts.cbegin(); account != records.accounts.cend(); ++account)
        accounts.insert(account.key(), JsonMap{{u"user_id"_s, account->userId},
                                               {u"password"_s, account->password},
                                               {u"mfa"_s, account->mfa},
                                               {u"verified"_s, account->verified}});
    return accounts;
}

// Only what a session is: the access tokens still good, and every refresh
// token with its family, since a refresh token has no end of its own.
JsonMap sessionsRecord(const FakeRecords &records, qint64 nowSeconds)
{
    // The family lives in a second map under the same token; a token without an entry there is
    // written with an empty family.
    JsonMap refresh;
    for (auto token = records.refreshTokens.cbegin(); token != records.refreshTokens.cend(); ++token)
        refresh.insert(token.key(), JsonMap{{u"user_id"_s, token.value()},
                                            {u"family"_s, records.sessionFamilies.value(token.key())}});
    // An end equal to nowSeconds counts as past: at 1000, a token ending at 1000 is dropped and
    // one ending at 1001 is kept.
    JsonMap access;
    for (auto token = records.accessTokens.cbegin(); token != records.accessTokens.cend(); ++token)
        if (token->expiresAt > nowSeconds)
            access.insert(token.key(), JsonMap{{u"user_id"_s, token->userId},
                                               {u"family"_s, token->family},
                                               {u"expires_at"_s, token->expiresAt}});
    JsonList standingOnly;
    for (const QString &family : records.standingOnlyFamilies)
        standingOnly.append(family);
    return JsonMap{{u"refresh"_s, refresh}, {u"access"_s, access}, {u"standing_only"_s, standingOnly}};
}

} // namespace

bool DemoKeep::open(const QString &folder, QString *error)
{
    _folder = folder;
    const QByteArray path = QFile::encodeName(folder);
    // Made owner-only from the start: a folder made with the usual mode and
    // narrowed afterwards would be open to others for a moment.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = u"Cannot make the folder %1"_s.arg(folder);
        return false;
    }
    // An existing path passes the mkdir above whatever it is, so this is where a plain file is
    // turned down. lstat does not follow links, so a symbolic link fails S_ISDIR even when it
    // points to a folder.
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        *error = u"%1 is not a folder of this user's"_s.arg(folder);
        return false;
    }
    // The mask leaves the nine permission bits: 0755 is narrowed to 0700, while a folder already
    // at 0700 needs no call.
    if ((status.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = u"Cannot make %1 private"_s.arg(folder);
        return false;
    }
    // No file means a first start: password and key stay empty, which tells the caller to make new
    // ones, and restore() has nothing to add.
    QFile file(QDir(folder).filePath(fileName()));
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"Cannot read %1"_s.arg(file.fileName());
        return false;
    }
    // The raw bytes are kept because save() compares against them to see whether anything changed.
    _written = file.readAll();
    _kept = object(decodeJson(_written));
    _password = string(_kept[u"password"]);
    // The key is arbitrary bytes, which JSON text cannot hold, so it travels as Base64; save()
    // does the reverse.
    _signingKey = QByteArray::fromBase64(string(_kept[u"signing_key"]).toLatin1());
    return true;
}

void DemoKeep::restore(FakeRecords &records) const
{
    const JsonMap users = object(_kept[u"users"]);
    for (const JsonEntry &entry : object(_kept[u"accounts"])) {
        const JsonMap kept = object(entry.value);
        FakeAccount account;
        account.userId = string(kept[u"user_id"]);
        account.password = string(kept[u"password"]);
        account.mfa = kept[u"mfa"].toBool();
        // A record without this field counts as verified.
        account.verified = kept[u"verified"].toBool(true);
        // An account without a user id could not be tied to a user, and a name the seed has
        // already taken keeps the seeded account.
        if (account.userId.isEmpty() || records.accounts.contains(entry.key))
            continue;
        records.accounts.insert(entry.key, account);
        // The seed's people keep the records it dressed them in.
        if (!records.users.contains(account.userId))
            records.users.insert(account.userId, object(users[account.userId]));
    }
    const JsonMap sessions = object(_kept[u"sessions"]);
    for (const JsonEntry &entry : object(sessions[u"refresh"])) {
        const JsonMap kept = object(entry.value);
        records.refreshTokens.insert(entry.key, string(kept[u"user_id"]));
        records.sessionFamilies.insert(entry.key, string(kept[u"family"]));
    }
    // Expiry is not tested here: the end time goes back with the token, so one that ran out
    // between the two runs returns with an end in the past.
    for (const JsonEntry &entry : object(sessions[u"access"])) {
        const JsonMap kept = object(entry.value);
        records.accessTokens.insert(entry.key, FakeAccessToken{string(kept[u"user_id"]), string(kept[u"family"]),
                                                               kept[u"expires_at"].toInteger()});
    }
    if (const JsonList *families = sessions[u"standing_only"].asList())
        for (const Json &family : *families)
            records.standingOnlyFamilies.insert(string(family));
    // Tokens and new accounts are numbered: numbers given before the restart
    // must not be given again.
    records.tokenSerial = std::max(records.tokenSerial, int(_kept[u"token_serial"].toInteger()));
    // The larger number stands: with 5 in the seeded records and 12 kept, counting goes on from
    // 12.
    records.userSerial = std::max(records.userSerial, int(_kept[u"user_serial"].toInteger()));
}

bool DemoKeep::save(const FakeRecords &records, qint64 nowSeconds)
{
    // Limited to users who have an account, the same ones restore() looks up by user id.
    JsonMap users;
    for (const FakeAccount &account : records.accounts)
        if (records.users.contains(account.userId))
            users.insert(account.userId, records.users.value(account.userId));
    const JsonMap kept{
        {u"password"_s, _password},
        {u"signing_key"_s, QString::fromLatin1(_signingKey.toBase64())},
        {u"accounts"_s, accountsRecord(records)},
        {u"users"_s, users},
        {u"sessions"_s, sessionsRecord(records, nowSeconds)},
        {u"token_serial"_s, qint64(records.tokenSerial)},
        {u"user_serial"_s, qint64(records.userSerial)},
    };
    // Comparing encoded bytes spares the disk when nothing changed, so save() can be called often.
    const QByteArray document = encodeJson(Json(kept));
    if (document == _written)
        return true;
    // QSaveFile writes to a temporary file and replaces the old one at commit(), so a failure at
    // any step leaves the previous document whole.
    QSaveFile file(QDir(_folder).filePath(fileName()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The copy being written is narrowed before the first byte goes in.
    if (!file.setPermissions(ownerOnly) || file.write(document) != document.size() || !file.commit())
        return false;
    // Updated after the commit succeeds, so a failed save is tried again on the next call.
    _written = document;
    return true;
}

} // namespace plimor::test
