#pragma once

// What one peer of a call asks to receive of this side's screens: the ids
// it watches and whether it saves data. A peer that never said so speaks
// no watch protocol and gets every screen.

#include "core/json/json.h"

#include <QSet>
#include <QString>

#include <optional>

namespace plimor {

struct ScreenDemand {
    bool known = false;
    bool saveData = false;
    QSet<QString> screens;

    // Takes the demand of a media sources message; true when it changed.
    // A message of another protocol or with an unusable list changes
    // nothing.
    bool accept(const JsonMap &message);
    // Whether media of that screen should go to the peer.
    bool sends(const std::optional<QString> &screenId) const;
};

} // namespace plimor
