/*
 * Sends the requests for threads, polls and onboarding through the caller's HttpApi and turns the
 * Json replies into messages, maps or a questionnaire. The functions are coroutines without shared
 * state: ids and maps are taken by value and so live as long as the coroutine does, while `api` is
 * a reference and must outlive every await. An exception from a request passes on to the awaiting
 * caller.
 */
#include "data/repositories/community_live_api.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

using namespace Qt::StringLiterals;

namespace plimor::CommunityLiveApi {

namespace {

// An element that is no map still yields a Message, built from an empty map, so the result keeps
// the list's length and order: a list of one map and one number gives two messages.
QList<Message> messagesOf(const JsonList &list)
{
    QList<Message> messages;
    messages.reserve(list.size());
    for (const Json &element : list)
        messages.append(Message(element.isMap() ? *element.asMap() : JsonMap()));
    return messages;
}

} // namespace

QCoro::Task<QList<Message>> threadMessages(HttpApi &api, QString channelId, QString rootId,
                                           std::optional<QString> before)
{
    JsonMap query{{u"thread"_s, rootId}, {u"limit"_s, qint64(threadPageSize)}};
    if (before)
        query.insert(u"before"_s, *before);
    const QString path = apiPathOf(u"channels"_s, channelId, u"messages"_s);
    const Json reply = co_await api.request(HttpMethod::Get, path, Json(), query);
    QList<Message> messages;
    if (const JsonList *list = reply.asList())
        messages = messagesOf(*list);
    co_return messages;
}

QCoro::Task<std::optional<QList<Message>>> channelThreads(HttpApi &api, QString channelId)
{
    const QString path = apiPathOf(u"channels"_s, channelId, u"threads"_s);
    const Json reply = co_await api.request(HttpMethod::Get, path);
    // Starts without a value, and an empty list counts as one: [] gives an empty list of threads,
    // {} gives none.
    std::optional<QList<Message>> threads;
    if (const JsonList *list = reply.asList()) {
        threads = messagesOf(*list);
    } else if (const JsonMap *map = reply.asMap()) {
        if (const JsonList *listed = (*map)[u"threads"].asList())
            threads = messagesOf(*listed);
    }
    co_return threads;
}

QCoro::Task<std::optional<GuildOnboarding>> guildOnboarding(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"onboarding"_s);
    const Json reply = co_await api.request(HttpMethod::Get, path);
    co_return GuildOnboarding::from(reply);
}

QCoro::Task<> answerGuildOnboarding(HttpApi &api, QString guildId, JsonMap answers)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"onboarding"_s, u"answers"_s);
    JsonMap body;
    // The map goes one level down: {"q1": ["a"]} is sent as {"answers": {"q1": ["a"]}}.
    body.insert(u"answers"_s, answers);
    co_await api.request(HttpMethod::Put, path, body);
}

QCoro::Task<> saveGuildOnboarding(HttpApi &api, QString guildId, bool enabled, JsonList questions)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"onboarding"_s);
    JsonMap body;
    // Both keys go out on every save, so a caller that only flips `enabled` has to pass the
    // current questions along.
    body.insert(u"enabled"_s, enabled);
    body.insert(u"questions"_s, questions);
    co_await api.request(HttpMethod::Put, path, body);
}

QCoro::Task<Message> createMessagePoll(HttpApi &api, QString channelId, JsonMap body)
{
    const QString path = apiPathOf(u"channels"_s, channelId, u"polls"_s);
    const Json reply = co_await api.request(HttpMethod::Post, path, body);
    // The reply itself is read as the message; no wrapper key is looked for, as updateMessagePoll
    // does.
    Message message(object(reply));
    co_return message;
}

// `options` picks the endpoint: a list is PUT to "votes", no value POSTs to "end". An empty list
// is still a value and sends a vote with an empty array, so only std::nullopt ends the poll.
QCoro::Task<JsonMap> updateMessagePoll(HttpApi &api, QString channelId, QString messageId,
                                       std::optional<QList<qint64>> options)
{
    Json reply;
    if (options) {
        JsonList indexes;
        for (const qint64 index : *options)
            indexes.append(index);
        JsonMap body;
        body.insert(u"options"_s, indexes);
        const QString path = apiPathOf(u"channels"_s, channelId, u"polls"_s, messageId, u"votes"_s);
        reply = co_await api.request(HttpMethod::Put, path, body);
    } else {
        const QString path = apiPathOf(u"channels"_s, channelId, u"polls"_s, messageId, u"end"_s);
        reply = co_await api.request(HttpMethod::Post, path);
    }
    const JsonMap whole = object(reply);
    // Accepts the poll wrapped or bare: {"poll": {"id": "5"}} and {"id": "5"} both give {"id":
    // "5"}. isMap() has to come first, as asMap() is null for other types.
    JsonMap poll = whole[u"poll"].isMap() ? *whole[u"poll"].asMap() : whole;
    co_return poll;
}

} // namespace plimor::CommunityLiveApi
