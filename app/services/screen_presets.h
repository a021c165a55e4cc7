#pragma once

// The four screen-share qualities a call offers, smallest first. Their order
// is the cap: a call's "max_screen" limit names the largest one allowed.

#include <QString>

namespace plimor {

struct ScreenPreset {
    QString name;
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
};

// The preset of that name; any other text counts as "720p30".
const ScreenPreset &screenPreset(const QString &name);
// The position of a preset in the list; an unknown name counts as "720p30".
int screenPresetRank(const QString &name);
// The requested preset, capped by the limit's preset.
QString cappedScreenQuality(const QString &requested, const QString &limit);

} // namespace plimor
