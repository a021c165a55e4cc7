#pragma once

// The order in which a server's channels are listed: the sidebar and the
// server overview show the same list.

#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QList>

namespace plimor {

// The server's channels in list order, without sorting by position or type:
// first every channel outside any category of the server (no parent, or a
// parent that is not one of its categories), then each category followed by
// its own channels. Every channel is listed exactly once.
QList<Channel> orderedChannels(const Guild &guild);

} // namespace plimor
