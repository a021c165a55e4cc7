#pragma once

#include "core/json/json.h"

#include <QString>

namespace plimor {

// How full a voice channel is: "3/10" with a limit above 0, else "3".
QString voiceOccupancy(int members, const Json &userLimit);

} // namespace plimor
