/*
 * Holds the server list and the open server's members, and works out the user's rights from them.
 * Each replacement raises a revision number, by which readers can notice a change. The rights are
 * computed on every call from the current session, server, channel and members, so nothing has to
 * be refreshed when one of these changes. The session and navigation objects are held by reference
 * and must outlive this one.
 */
#include "state/servers/guilds_state.h"

#include "core/models/permissions.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

GuildsState::GuildsState(const SessionState &session, const NavigationState &navigation)
    : _session(session),
      _navigation(navigation)
{}

void GuildsState::setGuilds(QList<Guild> guilds)
{
    _guilds = std::move(guilds);
    ++_guildsRevision;
}

std::optional<Guild> GuildsState::guild(QStringView id) const
{
    for (const Guild &held : _guilds)
        if (held.id() == id)
            return held;
    return std::nullopt;
}

void GuildsState::setMembers(JsonList members)
{
    _members = std::move(members);
    ++_membersRevision;
}

// Combines the server's roles, the user's role ids and the open channel's overwrites. While the
// member list is still empty, as just after a server is opened, no role ids are found and the
// result rests on the other two.
std::int64_t GuildsState::permissionMask() const
{
    const std::optional<Guild> &guild = _navigation.guild();
    if (!guild)
        return maskWithoutServer;
    const QString userId = _session.userId();
    QList<QString> roleIds;
    for (const Json &member : _members) {
        const JsonMap entry = object(member);
        // An empty user id matches nobody, so a member record without an id can't lend its roles
        // to a session without a user.
        if (userId.isEmpty() || string(object(entry[u"user"])[u"id"]) != userId)
            continue;
        if (const JsonList *roles = entry[u"roles"].asList())
            for (const Json &role : *roles)
                roleIds.append(string(role));
    }
    const std::optional<Channel> &channel = _navigation.channel();
    const JsonList overwrites = channel ? objects(channel->record()[u"overwrites"]) : JsonList();
    return Permissions::forChannel(objects(guild->record()[u"roles"]), roleIds, overwrites);
}

std::optional<QString> GuildsState::dmSendCode() const
{
    const std::optional<Channel> &channel = _navigation.channel();
    return channel ? channel->dmSendCode() : std::nullopt;
}

// Refusals come first: a restricted session or a blocked conversation says no before ownership or
// the admin bit can say yes.
bool GuildsState::can(std::int64_t bits) const
{
    if (_session.standingOnly() || _session.sanction() || _session.guardianLocked())
        return false;
    // Refuses a request that touches either blocked bit, 2 or 8. A request for 32 gives 32 & 10 =
    // 0 and goes on to the mask.
    if (dmSendCode() && (bits & blockedDirectMessageBits) != 0)
        return false;
    const std::optional<Guild> &guild = _navigation.guild();
    const std::optional<User> &user = _session.user();
    std::int64_t mask = permissionMask();
    if (guild && user && user->gm())
        mask |= gameMasterMask;
    if (guild && user) {
        // Server ownership and the platform owner flag pass every check.
        if ((!user->id().isEmpty() && string(guild->record()[u"owner_id"]) == user->id()) || user->owner())
            return true;
    }
    // Without the admin bit, every requested bit must be present: a mask of 490 grants 34 (32 + 2)
    // but not 33, because bit 1 is missing.
    return (mask & Permissions::admin) != 0 || (mask & bits) == bits;
}

bool GuildsState::canEditGuild(const Guild &guild) const
{
    const std::optional<User> &user = _session.user();
    if (!user || _session.standingOnly() || _session.sanction() || _session.guardianLocked())
        return false;
    if (guild.record()[u"can_manage_appearance"].isTrue())
        return true;
    if (!user->id().isEmpty() && string(guild.record()[u"owner_id"]) == user->id())
        return true;
    // The mask describes only the open server, so the settings bit counts only when the ids match.
    // For other servers the appearance flag or ownership has to decide.
    const std::optional<Guild> &open = _navigation.guild();
    return open && open->id() == guild.id() && can(Permissions::serverSettings);
}

} // namespace plimor
