/*
 * Reads and writes a server's record, which the state can hold twice: in its list of servers and
 * as the open server.
 */
#include "ui/servers/server_records.h"

#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"

namespace plimor {

void updateGuildRecord(PlimorState &state, const QString &guildId, const JsonMap &fields)
{
    // Gathers the records to write: none, one or two. When the list and the open server share one
    // map, it is taken once.
    QList<JsonMap> records;
    if (const std::optional<Guild> listed = state.guilds().guild(guildId))
        records << listed->record();
    const std::optional<Guild> &open = state.navigation().guild();
    if (open && open->id() == guildId && (records.isEmpty() || !records.first().isSameAs(open->record())))
        records << open->record();
    // Keys that `fields` does not name keep their values.
    for (JsonMap record : records)
        for (const QString &key : fields.keys())
            record.insert(key, fields[key]);
}

JsonMap currentGuildRecord(PlimorState &state, const QString &guildId)
{
    const std::optional<Guild> &open = state.navigation().guild();
    if (open && open->id() == guildId)
        return open->record();
    if (const std::optional<Guild> listed = state.guilds().guild(guildId))
        return listed->record();
    return {};
}

} // namespace plimor
