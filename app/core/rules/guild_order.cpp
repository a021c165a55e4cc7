/*
 * Cleans and edits the list of pinned servers and sorts the servers that are not pinned. Both
 * forms of validPins end in cleanPins, and orderGuilds runs its pins through it too, so its two
 * result lists never share a server. Sort keys are computed once per server before sorting, not
 * inside the comparison.
 */
#include "core/rules/guild_order.h"

#include "core/json/readers.h"
#include "core/models/ids.h"

#include <QSet>

#include <algorithm>

namespace plimor {

namespace {

// Ids are compared as numbers because as text "9" would sort after "10". Text that does not read
// as an integer counts as zero.
UnboundedInteger snowflake(const Json &value)
{
    return readUnboundedInteger(string(value)).value_or(UnboundedInteger());
}

// The newest message of any of the server's channels; zero without any.
UnboundedInteger activity(const Guild &guild)
{
    UnboundedInteger newest;
    if (const JsonList *channels = guild.record()[u"channels"].asList())
        for (const Json &channel : *channels) {
            const JsonMap *record = channel.asMap();
            UnboundedInteger last = record ? snowflake(record->value(u"last_message_id")) : UnboundedInteger();
            if (compareUnbounded(last, newest) > 0)
                newest = std::move(last);
        }
    return newest;
}

QList<QString> cleanPins(const QList<QString> &stored, const QList<Guild> &guilds)
{
    QSet<QString> joined;
    for (const Guild &guild : guilds)
        joined.insert(guild.id());
    QList<QString> result;
    for (const QString &id : stored) {
        // The limit counts kept ids only, so unknown and repeated ones use up no place: stored a,
        // x, a, b with a and b joined gives a, b.
        if (result.size() >= guildPinLimit)
            break;
        if (joined.contains(id) && !result.contains(id))
            result.append(id);
    }
    return result;
}

// Plain code-unit order, no locale collation, so the order is the same on
// every machine.
struct NameKey {
    QString name;
    QString id;
};

NameKey nameKey(const Guild &guild)
{
    return {guild.name().toLower(), guild.id()};
}

// The id breaks ties, so servers with equal names keep a fixed order whatever order they arrive
// in.
bool nameLess(const NameKey &a, const NameKey &b)
{
    if (a.name != b.name)
        return a.name < b.name;
    return a.id < b.id;
}

} // namespace

QList<QString> validPins(const Json &stored, const QList<Guild> &guilds)
{
    QList<QString> texts;
    if (const JsonList *list = stored.asList())
        for (const Json &element : *list)
            texts.append(string(element));
    return cleanPins(texts, guilds);
}

QList<QString> validPins(const QList<QString> &stored, const QList<Guild> &guilds)
{
    return cleanPins(stored, guilds);
}

std::optional<QList<QString>> togglePin(const QList<QString> &pins, const QString &id)
{
    QList<QString> result = pins;
    // Removal is tried before the limit is checked, so a full list can still be unpinned from.
    if (result.removeOne(id))
        return result;
    if (pins.size() >= guildPinLimit)
        return std::nullopt;
    result.append(id);
    return result;
}

QList<QString> movePin(const QList<QString> &pins, const QString &id, qsizetype offset)
{
    const qsizetype from = pins.indexOf(id);
    if (from < 0)
        return pins;
    // The offset counts places in the current list: in a, b, c, moving a by 2 gives b, c, a.
    const qsizetype to = from + offset;
    if (to < 0 || to >= pins.size() || to == from)
        return pins;
    QList<QString> result = pins;
    result.move(from, to);
    return result;
}

OrderedGuilds orderGuilds(const QList<Guild> &guilds, const QString &sort, const QList<QString> &pinned)
{
    const QList<QString> valid = validPins(pinned, guilds);
    QHash<QString, Guild> byId;
    for (const Guild &guild : guilds)
        byId.insert(guild.id(), guild);

    struct Entry {
        Guild guild;
        NameKey key;
        UnboundedInteger activity;
    };
    const bool recent = sort == u"recent";
    std::vector<Entry> entries;
    // Activity is read only for the "recent" sort, since it walks every channel of the server.
    for (const Guild &guild : guilds)
        if (!valid.contains(guild.id()))
            entries.push_back({guild, nameKey(guild), recent ? activity(guild) : UnboundedInteger()});

    // Newest activity comes first; equal activity, including servers without messages, falls back
    // to name and then id.
    std::stable_sort(entries.begin(), entries.end(), [recent](const Entry &a, const Entry &b) {
        if (recent) {
            if (const int order = compareUnbounded(a.activity, b.activity); order != 0)
                return order > 0;
        }
        return nameLess(a.key, b.key);
    });

    OrderedGuilds result;
    result.unpinned.reserve(qsizetype(entries.size()));
    for (Entry &entry : entries)
        result.unpinned.append(std::move(entry.guild));
    // The lookup needs no check for a miss: valid holds only ids found in guilds, and byId was
    // filled from that same list.
    for (const QString &id : valid)
        result.pinned.append(*byId.constFind(id));
    return result;
}

} // namespace plimor
