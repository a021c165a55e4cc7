#pragma once

// Threads, polls and onboarding questionnaires: the requests the state's
// community areas make. Every id becomes one path segment of its own.

#include "core/json/json.h"
#include "core/models/guild_onboarding.h"
#include "core/models/message.h"

#include <QList>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace plimor {

class HttpApi;

namespace CommunityLiveApi {

inline constexpr int threadPageSize = 50;

// A page of a thread's replies, newest first, before `before` when given; an
// empty list when the reply is no list.
QCoro::Task<QList<Message>> threadMessages(HttpApi &api, QString channelId, QString rootId,
                                           std::optional<QString> before = std::nullopt);
// The channel's thread roots; none when the reply is neither a list nor an
// object holding a "threads" list (the channel has no threads).
QCoro::Task<std::optional<QList<Message>>> channelThreads(HttpApi &api, QString channelId);
// None when the reply is no questionnaire.
QCoro::Task<std::optional<GuildOnboarding>> guildOnboarding(HttpApi &api, QString guildId);
// Question id to the ids of the chosen options.
QCoro::Task<> answerGuildOnboarding(HttpApi &api, QString guildId, JsonMap answers);
QCoro::Task<> saveGuildOnboarding(HttpApi &api, QString guildId, bool enabled, JsonList questions);
// The created message that carries the poll.
QCoro::Task<Message> createMessagePoll(HttpApi &api, QString channelId, JsonMap body);
// Votes for the options (indexes), or ends the poll without them; the new
// poll map.
QCoro::Task<JsonMap> updateMessagePoll(HttpApi &api, QString channelId, QString messageId,
                                       std::optional<QList<qint64>> options);

} // namespace CommunityLiveApi

} // namespace plimor
