/*
 * Flattens the items of an inbox tab into one row per message and sorts the rows for display.
 * inboxEntries takes the messages of each item through messagesOf, skips repeats and those without
 * an id, and fills in channel and guild from the joined guilds or the direct conversations. Each
 * row then gets its day and scope from the InboxEntry methods, and these form the sort key
 * together with the message time.
 */
#include "core/models/inbox_entry.h"

#include "core/json/readers.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

struct ItemMessages {
    JsonList messages;
    bool fromList = false;
};

// An item takes one of three shapes: a list of messages, a reminder wrapping a single message, or
// the message itself. fromList records the first, which later affects the unread mark.
ItemMessages messagesOf(const JsonMap &item, const QString &tab)
{
    if (item[u"messages"].isList())
        return {objects(item[u"messages"]), true};
    if (tab == u"reminders")
        return {JsonList{object(item[u"message"])}, false};
    return {JsonList{item}, false};
}

// A copy of `base` with the entries of `over` laid on top of it.
JsonMap overlaid(const JsonMap &base, const JsonMap &over)
{
    JsonMap merged = base.copy();
    for (const JsonEntry &entry : over)
        merged.insert(entry.key, entry.value);
    return merged;
}

} // namespace

QDate InboxEntry::day(const QTimeZone &zone) const
{
    return (remindAt ? *remindAt : message.time()).toTimeZone(zone).date();
}

QString InboxEntry::scope() const
{
    const QString guildId = string(guild[u"id"]);
    return guildId.isEmpty() ? u"dm:"_s + channel.id() : u"guild:"_s + guildId;
}

QList<InboxEntry> inboxEntries(const Json &items, const QString &tab, const QList<Channel> &dms,
                               const QList<Guild> &guilds, const QTimeZone &zone)
{
    QList<InboxEntry> rows;
    QSet<QString> seen;
    const bool reminders = tab == u"reminders";
    for (const Json &element : objects(items)) {
        const JsonMap item = element.toMap();
        const ItemMessages taken = messagesOf(item, tab);
        for (const Json &value : taken.messages) {
            const JsonMap record = value.toMap();
            const QString id = string(record[u"id"]);
            if (id.isEmpty())
                continue;
            const QString channelId = string(record[u"channel_id"]);
            // The same message may be listed as a mention and as unread.
            const QString key = channelId + u':' + id;
            if (seen.contains(key))
                continue;
            seen.insert(key);

            Channel channel(object(item[u"channel"]));
            JsonMap guild = object(item[u"guild"]);
            for (const Guild &joined : guilds) {
                const QList<Channel> channels = joined.channels();
                const auto found = std::find_if(channels.begin(), channels.end(),
                                                [&](const Channel &candidate) { return candidate.id() == channelId; });
                if (found == channels.end())
                    continue;
                // What the item itself carries wins over the joined guild's data, here for the
                // channel and below for single guild fields.
                if (channel.id().isEmpty())
                    channel = *found;
                guild = overlaid(joined.record(), guild);
                break;
            }
            if (channel.id().isEmpty()) {
                const auto dm = std::find_if(dms.begin(), dms.end(),
                                             [&](const Channel &candidate) { return candidate.id() == channelId; });
                // An unknown conversation still gets a channel holding its id, since scope() would
                // otherwise put all such rows under a bare "dm:".
                channel = dm != dms.end() ? *dm : Channel(JsonMap{{u"id"_s, channelId}});
            }

            InboxEntry row{Message(record), channel, guild, false, std::nullopt, std::nullopt};
            // On the unread tab, coming from an item's message list is enough to count as unread.
            row.unread = record[u"unread"].isTrue() || (taken.fromList && tab == u"unread");
            if (reminders) {
                row.reminderId = string(item[u"id"]);
                row.remindAt = textDate(item[u"remind_at"]);
            }
            rows.append(std::move(row));
        }
    }

    // The keys are worked out once per row, which spares the sort a time zone conversion in each
    // comparison.
    struct Keyed {
        QDate day;
        QString scope;
        QDateTime time;
        InboxEntry row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(rows.size()));
    for (InboxEntry &row : rows) {
        // Braced initialisers run left to right, so day, scope and time are read before the row is
        // moved away; the move must stay last.
        Keyed entry{row.day(zone), row.scope(), row.message.time(), std::move(row)};
        keyed.push_back(std::move(entry));
    }
    // Rows level in all three keys keep the order of the source.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.day != b.day)
            return a.day > b.day;
        // "dm:" sorts before "guild:", so direct conversations lead each day.
        if (a.scope != b.scope)
            return a.scope < b.scope;
        // Reminders too are ordered here by when the message was written, not by when they are
        // due.
        return a.time > b.time;
    });
    QList<InboxEntry> sorted;
    sorted.reserve(static_cast<qsizetype>(keyed.size()));
    for (Keyed &entry : keyed)
        sorted.append(std::move(entry.row));
    return sorted;
}

} // namespace plimor
