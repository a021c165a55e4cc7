#pragma once

// How far a screen sender scales the captured picture down: the capture
// keeps the source's own size, and the sender fits it into the share's
// preset.

#include "services/screen_presets.h"

#include <QHash>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace plimor {

// The size of what a screen track captures: the one "media-source" report
// of the track among its sender's statistics, else the track's settings;
// none when neither says (several candidate reports tell nothing). A size
// found is remembered under the track; without one the remembered size
// stands in. `reports` and `settings` are none when reading them failed.
std::optional<QSizeF> screenSourceSize(QHash<QString, QSizeF> &remembered, const QString &trackId,
                                       const std::optional<QVariantList> &reports,
                                       const std::optional<QVariantMap> &settings);
// The factor that fits a source into a preset, at least 1.
double screenScale(QSizeF source, const ScreenPreset &preset);

} // namespace plimor
