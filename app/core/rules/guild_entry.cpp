/*
 * Decides whether a user may open or join a server, and picks the channel shown first on entering
 * it. Both decisions run from the strictest test to the loosest and return at the first match, so
 * the order of the tests is part of the rule.
 */
#include "core/rules/guild_entry.h"

#include "core/models/permissions.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

QString toText(GuildEntry entry)
{
    switch (entry) {
    case GuildEntry::open:
        return u"GuildEntry.open"_s;
    case GuildEntry::join:
        return u"GuildEntry.join"_s;
    case GuildEntry::unavailable:
        break;
    }
    return u"GuildEntry.unavailable"_s;
}

GuildEntry guildEntry(const JsonMap &server, const std::optional<User> &user)
{
    // This comes before the other tests, so a user who still needs a guardian is refused even on a
    // joined server or as an owner.
    if (!user || user->needsGuardian())
        return GuildEntry::unavailable;
    if (server[u"joined"].isTrue())
        return GuildEntry::open;
    // Only a true "private" or a false "joinable" blocks joining; null in either does not.
    if (!server[u"private"].isTrue() && !server[u"joinable"].isFalse())
        return GuildEntry::join;
    // Platform owners and game masters may look into any server.
    if (user->owner() || user->gm())
        return GuildEntry::open;
    return GuildEntry::unavailable;
}

std::optional<Channel> guildEntryChannel(const Guild &guild, const std::optional<User> &user,
                                         const std::optional<QString> &preferredId)
{
    if (!user)
        return std::nullopt;
    // Every later choice is made from this filtered list, so no path can return a category or a
    // channel the user may not access.
    QList<Channel> candidates = guild.channels();
    candidates.removeIf([&user](const Channel &channel) {
        return channel.type() == u"category" || !Permissions::accessible(*user, channel);
    });

    const auto textLike = [](const Channel &channel) { return !channel.voice(); };
    if (preferredId) {
        // A preferred id that is filtered out or names a voice channel falls through to the
        // defaults below.
        const auto preferred = std::ranges::find_if(
            candidates, [&](const Channel &channel) { return channel.id() == *preferredId && textLike(channel); });
        if (preferred != candidates.end())
            return *preferred;
    }
    const auto general = std::ranges::find_if(
        candidates, [&](const Channel &channel) { return textLike(channel) && channel.name() == u"general"; });
    if (general != candidates.end())
        return *general;
    const auto firstTextLike = std::ranges::find_if(candidates, textLike);
    if (firstTextLike != candidates.end())
        return *firstTextLike;
    // A server with only voice channels opens one of those.
    if (!candidates.isEmpty())
        return candidates.first();
    return std::nullopt;
}

} // namespace plimor
