#pragma once

// The requests that make and run a server: creating one, its pictures, the
// previews of its invites, and its settings, roles, members and channels.

#include "core/json/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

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

// The server record's changed fields, as the service stored them.
QCoro::Task<JsonMap> updateGuild(HttpApi &api, QString guildId, JsonMap fields);
QCoro::Task<JsonList> guildMembers(HttpApi &api, QString guildId);
QCoro::Task<JsonList> guildEmojis(HttpApi &api, QString guildId);
QCoro::Task<JsonMap> uploadEmoji(HttpApi &api, QString guildId, QString name, QString fileName, QByteArray bytes);
// Done as well when the emoji is already gone.
QCoro::Task<> deleteEmoji(HttpApi &api, QString guildId, QString emojiId);
QCoro::Task<JsonList> guildInvites(HttpApi &api, QString guildId);
QCoro::Task<JsonList> auditLog(HttpApi &api, QString guildId);
QCoro::Task<JsonMap> automod(HttpApi &api, QString guildId);
QCoro::Task<> saveAutomod(HttpApi &api, QString guildId, JsonMap settings);

// The stored role; without `roleId` a new one.
QCoro::Task<JsonMap> saveRole(HttpApi &api, QString guildId, std::optional<QString> roleId, JsonMap body);
QCoro::Task<> setMemberRole(HttpApi &api, QString guildId, QString userId, QString roleId, bool give);
// Done as well when the member has already left.
QCoro::Task<> kickMember(HttpApi &api, QString guildId, QString userId);
QCoro::Task<> banMember(HttpApi &api, QString guildId, QString userId, QString reason);
QCoro::Task<> timeOutMember(HttpApi &api, QString guildId, QString userId, QString until);

// The new channel's record.
QCoro::Task<JsonMap> createChannel(HttpApi &api, QString guildId, JsonMap body);
// `order` holds every channel of the server as {"id", "position", "parent_id"}.
QCoro::Task<> orderChannels(HttpApi &api, QString guildId, JsonList order);

} // namespace GuildAdminApi

} // namespace plimor
