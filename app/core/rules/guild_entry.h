#pragma once

// How a server may be entered, and which of its channels opens first.

#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"

#include <optional>

namespace plimor {

enum class GuildEntry {
    open, // the user can go in at once
    join, // the user can join by a plain request
    unavailable,
};

// "GuildEntry." followed by the value's name.
QString toText(GuildEntry entry);

// How a server found in discovery may be entered by `user` (absent when
// signed out).
GuildEntry guildEntry(const JsonMap &server, const std::optional<User> &user);

// The channel to open when entering `guild`: the preferred one when the user
// may open it and it is not a voice channel, else the first text-like channel
// named "general", else the first text-like one, else the first of any type.
std::optional<Channel> guildEntryChannel(const Guild &guild, const std::optional<User> &user,
                                         const std::optional<QString> &preferredId = std::nullopt);

} // namespace plimor
