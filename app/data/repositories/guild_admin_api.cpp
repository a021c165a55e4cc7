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
    body.insert(u"template"_s, templateId);
    const Json reply = co_await api.request(HttpMethod::Post, u"/guilds"_s, body);
    co_return object(reply);
}

QCoro::Task<JsonMap> uploadGuildIcon(HttpApi &api, QString guildId, QString fileName, QByteArray bytes)
{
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

} // namespace plimor::GuildAdminApi
