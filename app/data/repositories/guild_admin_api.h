#pragma once

// The requests that make and run a server: creating one, its pictures, and
// the previews of its invites.

#include "core/json/json.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace plimor {

class HttpApi;

namespace GuildAdminApi {

// The new server's record.
QCoro::Task<JsonMap> createGuild(HttpApi &api, QString name, QString templateId);
// The service's reply: the stored picture's address and its "moderation"
// ("approved", or held for review).
QCoro::Task<JsonMap> uploadGuildIcon(HttpApi &api, QString guildId, QString fileName, QByteArray bytes);
QCoro::Task<JsonMap> uploadGuildBanner(HttpApi &api, QString guildId, QString fileName, QByteArray bytes);

// The invite with its server under "guild"; the code is one path segment,
// percent-encoded.
QCoro::Task<JsonMap> invitePreview(HttpApi &api, QString code);

} // namespace GuildAdminApi

} // namespace plimor
