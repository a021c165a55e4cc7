#pragma once

#include "core/json/json.h"

#include <QString>

namespace plimor {

class PlimorState;

// Writes `fields` into the server record the state lists and into the open
// server's, when that is another copy; nothing is told.
void updateGuildRecord(PlimorState &state, const QString &guildId, const JsonMap &fields);

// The freshest record of a server: the open one's when it is this server,
// else the listed one's; empty when neither.
JsonMap currentGuildRecord(PlimorState &state, const QString &guildId);

} // namespace plimor
