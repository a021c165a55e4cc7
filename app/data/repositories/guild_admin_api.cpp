/*
 * Maps the management of a guild to HTTP requests: ids become path segments through apiPathOf, the
 * other arguments become the body or upload fields, and object() or objects() shapes the replies
 * that are returned. The functions share no state and check no arguments, so what the caller
 * passes is what is sent. Removing an emoji or a member goes through
 * IdempotentApi::deleteIfExists; the other requests let their errors reach the caller. As
 * coroutines they hold `api` by reference, so it must outlive the await.
 */
#include "data/repositories/guild_admin_api.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

using namespace Qt::StringLiterals;

namespace plimor::GuildAdminApi {

QCoro::Task<JsonMap> createGuild(HttpApi &api, QString name, QString templateId)
{
    JsonMap body;
    body.insert(u"name"_s, name);
    // Sent even when empty; the key is not left out.
    body.insert(u"template"_s, templateId);
    const Json reply = co_await api.request(HttpMethod::Post, u"/guilds"_s, body);
    co_return object(reply);
}

QCoro::Task<JsonMap> uploadGuildIcon(HttpApi &api, QString guildId, QString fileName, QByteArray bytes)
{
    // upload() already gives a JsonMap, so the reply needs no object() around it.
    co_return co_await api.upload(apiPathOf(u"guilds"_s, guildId, u"icon"_s), fileName, bytes);
}

QCoro::Task<JsonMap> uploadGuildBanner(HttpApi &api, QString guildId, QString fileName, QByteArray bytes)
{
    co_return co_await api.upload(apiPathOf(u"guilds"_s, guildId, u"banner"_s), fileName, bytes);
}

QCoro::Task<JsonMap> invitePreview(HttpApi &api, QString code)
{
    const Json reply = co_await api.request(HttpMethod::Get, apiPathOf(u"invites"_s, code));
    co_return object(reply);
}

QCoro::Task<JsonMap> updateGuild(HttpApi &api, QString guildId, JsonMap fields)
{
    const QString path = apiPathOf(u"guilds"_s, guildId);
    // `fields` goes out unchanged, so a PATCH names just the keys the caller put in.
    co_return object(co_await api.request(HttpMethod::Patch, path, fields));
}

QCoro::Task<JsonList> guildMembers(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s);
    co_return objects(co_await api.request(HttpMethod::Get, path));
}

QCoro::Task<JsonList> guildEmojis(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"emojis"_s);
    co_return objects(co_await api.request(HttpMethod::Get, path));
}

QCoro::Task<JsonMap> uploadEmoji(HttpApi &api, QString guildId, QString name, QString fileName, QByteArray bytes)
{
    JsonMap fields;
    // The emoji's name travels as a form field beside the file, independent of `fileName`.
    fields.insert(u"name"_s, name);
    const QString path = apiPathOf(u"guilds"_s, guildId, u"emojis"_s);
    co_return co_await api.upload(path, fileName, bytes, fields);
}

QCoro::Task<> deleteEmoji(HttpApi &api, QString guildId, QString emojiId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"emojis"_s, emojiId);
    co_await IdempotentApi::deleteIfExists(api, path);
}

QCoro::Task<JsonList> guildInvites(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"invites"_s);
    co_return objects(co_await api.request(HttpMethod::Get, path));
}

QCoro::Task<JsonList> auditLog(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"audit-log"_s);
    co_return objects(co_await api.request(HttpMethod::Get, path));
}

QCoro::Task<JsonMap> automod(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"automod"_s);
    co_return object(co_await api.request(HttpMethod::Get, path));
}

QCoro::Task<> saveAutomod(HttpApi &api, QString guildId, JsonMap settings)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"automod"_s);
    // A PUT stands for the whole resource in HTTP, so `settings` is best built from the map
    // automod() returned, not from the changed keys alone.
    co_await api.request(HttpMethod::Put, path, settings);
}

// `roleId` sets path and verb together: "7" gives a PATCH on "roles/7", no value a POST on
// "roles". An empty string still counts as an id, so a new role needs std::nullopt.
QCoro::Task<JsonMap> saveRole(HttpApi &api, QString guildId, std::optional<QString> roleId, JsonMap body)
{
    const QString path =
        roleId ? apiPathOf(u"guilds"_s, guildId, u"roles"_s, *roleId) : apiPathOf(u"guilds"_s, guildId, u"roles"_s);
    // Must test the same condition as the path above; otherwise a POST would go to a single role
    // or a PATCH to the whole collection.
    co_return object(co_await api.request(roleId ? HttpMethod::Patch : HttpMethod::Post, path, body));
}

// One path serves both directions, and PUT or DELETE tells them apart. The DELETE goes through
// request() and not deleteIfExists(), so an error about a role already gone reaches the caller,
// unlike in kickMember.
QCoro::Task<> setMemberRole(HttpApi &api, QString guildId, QString userId, QString roleId, bool give)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s, userId, u"roles"_s, roleId);
    co_await api.request(give ? HttpMethod::Put : HttpMethod::Delete, path);
}

QCoro::Task<> kickMember(HttpApi &api, QString guildId, QString userId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s, userId);
    co_await IdempotentApi::deleteIfExists(api, path);
}

QCoro::Task<> banMember(HttpApi &api, QString guildId, QString userId, QString reason)
{
    JsonMap body;
    body.insert(u"reason"_s, reason);
    // Fixed here, with no parameter to change it. The cast settles the integer type, as a bare
    // literal 0 is an int that also converts to a pointer.
    body.insert(u"delete_days"_s, qint64(0));
    const QString path = apiPathOf(u"guilds"_s, guildId, u"bans"_s, userId);
    co_await api.request(HttpMethod::Put, path, body);
}

QCoro::Task<> timeOutMember(HttpApi &api, QString guildId, QString userId, QString until)
{
    JsonMap body;
    // Passed on as text without parsing, so the caller must already have it in the form the
    // service expects. An empty string is sent as an empty string, not as null.
    body.insert(u"timeout_until"_s, until);
    const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s, userId);
    co_await api.request(HttpMethod::Patch, path, body);
}

QCoro::Task<JsonMap> createChannel(HttpApi &api, QString guildId, JsonMap body)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"channels"_s);
    co_return object(co_await api.request(HttpMethod::Post, path, body));
}

QCoro::Task<> orderChannels(HttpApi &api, QString guildId, JsonList order)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"channels"_s, u"order"_s);
    // The body is a list at the top level, not a map. It is not checked for completeness, so
    // leaving out a channel goes unnoticed here.
    co_await api.request(HttpMethod::Patch, path, order);
}

} // namespace plimor::GuildAdminApi
