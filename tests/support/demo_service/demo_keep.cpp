/*
 * Carries the fake service's accounts, sessions and user-made content over a restart in one JSON
 * document. Opening checks the folder and reads the document, restoring merges it into records the
 * seed has already filled, and saving writes a new one. Before it merges anything, restoring notes
 * what the seed put in; saving compares the records with that note to tell what was made since.
 * The order is therefore open, seed, restore, then save as often as needed, and the keys written
 * on saving must match those read on restoring.
 */
#include "support/demo_service/demo_keep.h"

#include "core/json/readers.h"
#include "core/models/ids.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

// Mode 0600, for the document itself; the folder around it is 0700.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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
    JsonMap refresh;
    // A token without an entry in `sessionFamilies` is still kept, with an empty family.
    for (auto token = records.refreshTokens.cbegin(); token != records.refreshTokens.cend(); ++token)
        refresh.insert(token.key(), JsonMap{{u"user_id"_s, token.value()},
                                            {u"family"_s, records.sessionFamilies.value(token.key())}});
    JsonMap access;
    // A token that ends exactly now is already left out: at 1000 seconds, one expiring at 1000 is
    // dropped and one at 1001 is kept.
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

// The user's id alone would not do, as one person can be in several guilds: user 7 in guild 3
// gives "3/7".
QString memberKey(const QString &guildId, const JsonMap &member)
{
    return guildId + u'/' + string(object(member[u"user"])[u"id"]);
}

// Encoded text makes two lists comparable in one step, and a noted text stays as it was when the
// records change later.
QByteArray listText(const QList<JsonMap> &records)
{
    JsonList list;
    for (const JsonMap &record : records)
        list.append(record);
    return encodeJson(Json(list));
}

JsonList listOf(const QList<JsonMap> &records)
{
    JsonList list;
    for (const JsonMap &record : records)
        list.append(record);
    return list;
}

// Turns a list written by listOf back into records when the document is restored.
QList<JsonMap> mapsOf(const Json &value)
{
    QList<JsonMap> maps;
    for (const Json &record : objects(value))
        maps.append(object(record));
    return maps;
}

} // namespace

// False means that `*error` holds the reason, so `error` must not be null. True also covers a
// first run, where no document exists and nothing is loaded. The folder is checked before the
// document in it is read.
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
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test even when it points to a directory. A folder owned by another user is refused too.
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        *error = u"%1 is not a folder of this user's"_s.arg(folder);
        return false;
    }
    // An existing folder may have a wider mode, such as 0755, and is narrowed to 0700 before
    // anything is read from it or written to it.
    if ((status.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = u"Cannot make %1 private"_s.arg(folder);
        return false;
    }
    QFile file(QDir(folder).filePath(fileName()));
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"Cannot read %1"_s.arg(file.fileName());
        return false;
    }
    // The raw bytes are kept beside the decoded map: save compares against them, and restore reads
    // the map.
    _written = file.readAll();
    _kept = object(decodeJson(_written));
    _password = string(_kept[u"password"]);
    _signingKey = QByteArray::fromBase64(string(_kept[u"signing_key"]).toLatin1());
    // Read in 64 bits and checked before it is narrowed: 65537 becomes 0 here, where a plain cast
    // to quint16 would wrap it to 1. Only 1 to 65535 are taken.
    const std::int64_t port = _kept[u"port"].toInteger();
    _port = port > 0 && port < 65536 ? quint16(port) : 0;
    return true;
}

// Call it once the seed has filled `records` and before anyone uses them: whatever is in them at
// the start counts as the seed's and is left out of the made content on saving.
void DemoKeep::restore(FakeRecords &records)
{
    // The note is taken before the first kept record is merged. Taken afterwards, it would count
    // restored content as the seed's, and the next save would drop it from the document.
    _seeded = {};
    for (const JsonMap &guild : records.guilds)
        _seeded.guilds.insert(string(guild[u"id"]));
    for (const JsonMap &channel : records.channels)
        _seeded.channels.insert(string(channel[u"id"]));
    for (auto list = records.members.cbegin(); list != records.members.cend(); ++list)
        for (const JsonMap &member : *list)
            _seeded.members.insert(memberKey(list.key(), member));
    for (const QList<JsonMap> &list : records.messages)
        for (const JsonMap &message : list)
            _seeded.messages.insert(string(message[u"id"]));
    // Friend lists and rails are noted as text rather than by id, because a change inside them has
    // to be noticed as well.
    for (auto list = records.relationships.cbegin(); list != records.relationships.cend(); ++list)
        _seeded.relationships.insert(list.key(), listText(*list));
    for (auto rail = records.guildRails.cbegin(); rail != records.guildRails.cend(); ++rail)
        _seeded.rails.insert(rail.key(), encodeJson(Json(*rail)));

    const JsonMap users = object(_kept[u"users"]);
    for (const JsonEntry &entry : object(_kept[u"accounts"])) {
        const JsonMap kept = object(entry.value);
        FakeAccount account;
        account.userId = string(kept[u"user_id"]);
        account.password = string(kept[u"password"]);
        account.mfa = kept[u"mfa"].toBool();
        account.verified = kept[u"verified"].toBool(true);
        // An account the seed already has under this key wins over the kept one, password
        // included; an entry without a user id is dropped.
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
        // Two tables share the refresh token as their key, so both must be filled for a session to
        // keep its family.
        records.refreshTokens.insert(entry.key, string(kept[u"user_id"]));
        records.sessionFamilies.insert(entry.key, string(kept[u"family"]));
    }
    // Expiry is not checked again here. A token comes back with the end it was given, even if that
    // passed while the demo was not running.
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
    // The larger number wins, as the seed may have counted further than the document: 12 from the
    // seed and 9 kept gives 12, 12 and 20 gives 20.
    records.userSerial = std::max(records.userSerial, int(_kept[u"user_serial"].toInteger()));
    restoreMade(records);
}

// Guilds, channels, members and messages are compared by id alone, so what is written is
// additions. A change to one of the seed's own, or its removal, leaves no trace here, and the next
// start shows it as the seed makes it.
JsonMap DemoKeep::madeRecord(const FakeRecords &records) const
{
    JsonList guilds;
    for (const JsonMap &guild : records.guilds)
        if (!_seeded.guilds.contains(string(guild[u"id"])))
            guilds.append(guild);
    JsonList channels;
    for (const JsonMap &channel : records.channels)
        if (!_seeded.channels.contains(string(channel[u"id"])))
            channels.append(channel);
    JsonMap members;
    for (auto list = records.members.cbegin(); list != records.members.cend(); ++list) {
        JsonList made;
        for (const JsonMap &member : *list)
            if (!_seeded.members.contains(memberKey(list.key(), member)))
                made.append(member);
        // A guild in which every member is the seed's gets no entry; the same goes for channels
        // and their messages below.
        if (!made.isEmpty())
            members.insert(list.key(), made);
    }
    JsonMap messages;
    for (auto list = records.messages.cbegin(); list != records.messages.cend(); ++list) {
        JsonList made;
        for (const JsonMap &message : *list)
            if (!_seeded.messages.contains(string(message[u"id"])))
                made.append(message);
        if (!made.isEmpty())
            messages.insert(list.key(), made);
    }
    // Friends and rails are kept whole once they differ from the seed's.
    JsonMap relationships;
    for (auto list = records.relationships.cbegin(); list != records.relationships.cend(); ++list) {
        const auto seeded = _seeded.relationships.constFind(list.key());
        // Someone unknown to the seed is kept once they have a relationship. For someone the seed
        // knows, any difference counts, an emptied list included: if both of two seeded friends
        // are removed, the empty list is written, so that they do not return.
        if (seeded == _seeded.relationships.cend() ? !list->isEmpty() : *seeded != listText(*list))
            relationships.insert(list.key(), listOf(*list));
    }
    // A rail the seed did not have compares against an empty text, which no encoded map equals, so
    // it is always kept.
    JsonMap rails;
    for (auto rail = records.guildRails.cbegin(); rail != records.guildRails.cend(); ++rail)
        if (_seeded.rails.value(rail.key()) != encodeJson(Json(*rail)))
            rails.insert(rail.key(), *rail);
    return JsonMap{{u"guilds"_s, guilds},
                   {u"channels"_s, channels},
                   {u"members"_s, members},
                   {u"messages"_s, messages},
                   {u"relationships"_s, relationships},
                   {u"rails"_s, rails},
                   {u"id_serial"_s, records.idSerial}};
}

// Parents come before what belongs to them: guilds, then channels and members, then messages. Each
// step looks its parent up in `records`, so a message restored before its channel would be
// dropped. Records whose id is already present are skipped, which keeps the seed's version.
void DemoKeep::restoreMade(FakeRecords &records) const
{
    const JsonMap made = object(_kept[u"made"]);
    for (const JsonMap &guild : mapsOf(made[u"guilds"]))
        if (!string(guild[u"id"]).isEmpty() && records.guild(string(guild[u"id"])).isEmpty())
            records.guilds.append(guild);
    // A channel that names a guild needs that guild to be present; one without a guild id is taken
    // as it is.
    for (const JsonMap &channel : mapsOf(made[u"channels"])) {
        const QString guildId = string(channel[u"guild_id"]);
        if (string(channel[u"id"]).isEmpty() || !records.channel(string(channel[u"id"])).isEmpty() ||
            (!guildId.isEmpty() && records.guild(guildId).isEmpty()))
            continue;
        records.channels.append(channel);
    }
    for (const JsonEntry &entry : object(made[u"members"])) {
        if (records.guild(entry.key).isEmpty())
            continue;
        // The seed may have gained this person since the document was written; the check keeps
        // them from being listed twice.
        for (const JsonMap &member : mapsOf(entry.value))
            if (!records.isMember(entry.key, string(object(member[u"user"])[u"id"])))
                records.members[entry.key].append(member);
    }
    // Messages go among the seed's new ones by id, which is by time.
    for (const JsonEntry &entry : object(made[u"messages"])) {
        JsonMap channel = records.channel(entry.key);
        if (channel.isEmpty())
            continue;
        // Creates the list when the channel has no messages yet.
        QList<JsonMap> &list = records.messages[entry.key];
        for (const JsonMap &message : mapsOf(entry.value)) {
            const QString id = string(message[u"id"]);
            if (id.isEmpty() || !records.message(entry.key, id).isEmpty())
                continue;
            // Finds the first held message with a larger id and inserts before it, or at the end
            // if there is none: with 10 and 30 held, 20 goes between them. This relies on the list
            // being in ascending order, and the search runs anew for each message because
            // inserting invalidates the iterator.
            const auto later = std::find_if(list.cbegin(), list.cend(), [&id](const JsonMap &held) {
                return compareIds(string(held[u"id"]), id) > 0;
            });
            list.insert(later, message);
            // Marks the id as used, apart from the serial that is raised at the end.
            records.messageIdsTaken.insert(id.toLongLong());
            // The channel's last message moves forward only, and replies in a thread do not count:
            // with 30 as the last, a restored 20 changes nothing and 40 takes its place.
            const QString last = string(channel[u"last_message_id"]);
            if (string(message[u"thread_root_id"]).isEmpty() && (last.isEmpty() || compareIds(last, id) < 0))
                channel.insert(u"last_message_id"_s, id);
        }
    }
    // Lists and rails replace the seed's whole instead of being merged, matching how they were
    // written; an empty list clears the seed's.
    for (const JsonEntry &entry : object(made[u"relationships"]))
        records.relationships.insert(entry.key, mapsOf(entry.value));
    for (const JsonEntry &entry : object(made[u"rails"]))
        records.guildRails.insert(entry.key, object(entry.value));
    // Ids given before the restart must not be given again.
    records.idSerial = std::max(records.idSerial, qint64(made[u"id_serial"].toInteger()));
}

// True means the document on disk matches the records, whether or not it had to be written. After
// a failure `_written` still holds the earlier text, so the next call tries again.
bool DemoKeep::save(const FakeRecords &records, qint64 nowSeconds)
{
    // Only people with an account have their record kept; everyone else is left to the seed.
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
        {u"port"_s, qint64(_port)},
        {u"made"_s, madeRecord(records)},
    };
    const QByteArray document = encodeJson(Json(kept));
    // Spares the disk when nothing changed. The comparison is by bytes, so the same content in
    // another order costs one more write and nothing else.
    if (document == _written)
        return true;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure on the way
    // leaves the previous document whole.
    QSaveFile file(QDir(_folder).filePath(fileName()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The copy being written is narrowed before the first byte goes in.
    if (!file.setPermissions(ownerOnly) || file.write(document) != document.size() || !file.commit())
        return false;
    _written = document;
    return true;
}

} // namespace plimor::test
