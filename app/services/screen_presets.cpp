/*
 * Ranks screen qualities by their position in one fixed list, so that lookup and capping come down
 * to comparing indexes.
 */
#include "services/screen_presets.h"

#include <QList>

#include <algorithm>

namespace plimor {

namespace {

const QList<ScreenPreset> &presets()
{
    // Built once and never changed, so the references screenPreset() hands out stay valid.
    static const QList<ScreenPreset> list{
        {QStringLiteral("480p30"), 854, 480, 30},
        {QStringLiteral("720p30"), 1280, 720, 30},
        {QStringLiteral("1080p30"), 1920, 1080, 30},
        {QStringLiteral("1080p60"), 1920, 1080, 60},
    };
    return list;
}

constexpr int defaultRank = 1;

} // namespace

int screenPresetRank(const QString &name)
{
    const QList<ScreenPreset> &list = presets();
    for (int rank = 0; rank < list.size(); ++rank)
        if (list[rank].name == name)
            return rank;
    return defaultRank;
}

const ScreenPreset &screenPreset(const QString &name)
{
    return presets()[screenPresetRank(name)];
}

// The smaller rank wins: "1080p60" (3) under the limit "720p30" (1) gives "720p30". An unknown
// limit caps at rank 1 too.
QString cappedScreenQuality(const QString &requested, const QString &limit)
{
    return presets()[std::min(screenPresetRank(requested), screenPresetRank(limit))].name;
}

} // namespace plimor
