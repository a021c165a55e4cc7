/*
 * Turns soundboard actions into HTTP requests: reading the sounds for a channel, playing one, and
 * submitting, listing and judging a guild's sounds. Nothing is kept between calls, so ids for
 * playSound and moderateSound come from the caller, and `api` must outlive each await.
 */
#include "data/repositories/soundboard_requests.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

using namespace Qt::StringLiterals;

namespace plimor::SoundboardRequests {

QCoro::Task<JsonMap> soundboard(HttpApi &api, QString channelId)
{
    JsonMap query;
    query.insert(u"channel_id"_s, channelId);
    const Json reply = co_await api.request(HttpMethod::Get, u"/soundboard"_s, Json(), query);
    co_return object(reply);
}

QCoro::Task<> playSound(HttpApi &api, QString channelId, QString soundId)
{
    JsonMap body;
    body.insert(u"sound_id"_s, soundId);
    const QString path = apiPathOf(u"voice"_s, u"channels"_s, channelId, u"sound"_s);
    co_await api.request(HttpMethod::Post, path, body);
}

QCoro::Task<JsonMap> submitSound(HttpApi &api, QString guildId, QString name, QString emoji, QString fileName,
                                 QByteArray bytes)
{
    JsonMap fields;
    fields.insert(u"name"_s, name);
    fields.insert(u"emoji"_s, emoji);
    const QString path = apiPathOf(u"guilds"_s, guildId, u"sounds"_s);
    const JsonMap reply = co_await api.upload(path, fileName, bytes, fields);
    // {"sound": {"id": "4"}} and {"id": "4"} both give {"id": "4"}.
    JsonMap sound = reply[u"sound"].isMap() ? *reply[u"sound"].asMap() : reply;
    co_return sound;
}

QCoro::Task<> moderateSound(HttpApi &api, QString guildId, QString soundId, bool approve)
{
    // The verdict is the last path segment and the request has no body, so false posts to "reject"
    // under the sound's id.
    const QString verdict = approve ? u"approve"_s : u"reject"_s;
    const QString path = apiPathOf(u"guilds"_s, guildId, u"sounds"_s, soundId, verdict);
    co_await api.request(HttpMethod::Post, path);
}

QCoro::Task<QList<JsonMap>> pendingSounds(HttpApi &api, QString guildId)
{
    const QString path = apiPathOf(u"guilds"_s, guildId, u"sounds"_s, u"pending"_s);
    const Json reply = co_await api.request(HttpMethod::Get, path);
    // Takes a bare list or one under "sounds". Any other reply leaves the pointer null and the
    // result empty, which a caller cannot tell from having no pending sounds. The pointer refers
    // into `reply`, which must live until the loop ends.
    const JsonList *list = reply.asList();
    if (!list) {
        if (const JsonMap *map = reply.asMap())
            list = (*map)[u"sounds"].asList();
    }
    QList<JsonMap> sounds;
    if (list) {
        for (const Json &element : *list)
            sounds.append(object(element));
    }
    co_return sounds;
}

} // namespace plimor::SoundboardRequests
