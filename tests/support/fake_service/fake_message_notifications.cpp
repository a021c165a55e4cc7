/*
 * Works out which viewers of a channel a new message concerns and publishes one "NOTIFICATION" to
 * each of them. Channel, guild and viewers come from the service's records, while the author and
 * the mentions come from the message itself. Someone mentioned who cannot view the channel gets
 * nothing, since only viewers are considered.
 */
#include "support/fake_service/fake_message_notifications.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_records.h"
#include "support/fake_service/fake_service.h"

using namespace Qt::StringLiterals;

namespace plimor::test {

void publishMessageNotifications(FakeService &service, const QString &channelId, const JsonMap &message,
                                 const JsonMap &answered)
{
    FakeRecords &records = service.records();
    const JsonMap channel = records.channel(channelId);
    if (channel.isEmpty())
        return;
    const JsonMap author = object(message[u"author"]);
    const QString authorId = string(author[u"id"]);
    const QString type = string(channel[u"type"]);
    const bool direct = type == u"dm" || type == u"group_dm";
    const QStringList viewers = records.viewersOf(channelId);
    const QString answeredAuthor = string(object(answered[u"author"])[u"id"]);

    const QString guildId = string(channel[u"guild_id"]);
    const JsonMap guild = guildId.isEmpty() ? JsonMap() : records.guild(guildId);
    // Stays empty for a channel without a known guild, and the "guild" key is then left out of the
    // record altogether.
    const JsonMap guildRecord =
        guild.isEmpty() ? JsonMap()
                        : JsonMap{{u"id"_s, guildId}, {u"name"_s, guild[u"name"]}, {u"icon_url"_s, guild[u"icon_url"]}};
    QSet<QString> mentions;
    for (const Json &id : message[u"mentions"].toList())
        mentions.insert(string(id));

    for (const QString &userId : viewers) {
        if (userId == authorId)
            continue;
        // The first match wins, so a viewer gets at most one notification per message. In a "dm",
        // an answer to someone's message that also mentions them is a "reply"; a plain message
        // there is a "dm". In a guild channel, a viewer neither answered nor mentioned is skipped.
        QString kind;
        if (!answeredAuthor.isEmpty() && answeredAuthor == userId)
            kind = u"reply"_s;
        else if (mentions.contains(userId))
            kind = u"mention"_s;
        else if (direct)
            kind = u"dm"_s;
        else
            continue;
        JsonMap record{{u"kind"_s, kind},
                       {u"channel_id"_s, channelId},
                       {u"message_id"_s, message[u"id"]},
                       {u"message"_s, message.copy()},
                       {u"author"_s, JsonMap{{u"id"_s, authorId},
                                             {u"display_name"_s, author[u"display_name"]},
                                             {u"avatar_url"_s, author[u"avatar_url"]}}},
                       {u"channel"_s, JsonMap{{u"id"_s, channelId}, {u"name"_s, channel[u"name"]}}},
                       {u"mention_everyone"_s, false},
                       {u"can_reply"_s, true}};
        if (!guildRecord.isEmpty())
            record.insert(u"guild"_s, guildRecord.copy());
        // Addressed to this one user, because "kind" differs from viewer to viewer.
        service.publish(u"NOTIFICATION"_s, record, {userId});
    }
}

} // namespace plimor::test
