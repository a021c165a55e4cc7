/*
 * Finds how large a captured screen is and by what factor it has to shrink to fit a preset.
 * screenSourceSize asks the statistics first, then the track's settings, then the caller's hash of
 * earlier sizes, so a reading that fails falls back to the last size found. screenScale turns such
 * a size into one factor for both sides.
 */
#include "services/screen_source_scale.h"

#include "services/connection_stats.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A width and a height that are both finite numbers above 0.
std::optional<QSizeF> usableSourceSize(const QVariantMap &values)
{
    const std::optional<double> width = finiteNumber(values.value(u"width"_s));
    const std::optional<double> height = finiteNumber(values.value(u"height"_s));
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return QSizeF(*width, *height);
}

std::optional<QSizeF> reportedSourceSize(const QVariantList &reports, const QString &trackId)
{
    // A report that names no track belongs to the sender when its
    // outbound stream points at it.
    QSet<QString> sourceIds;
    // A first pass of its own, because a media-source report may stand in the list ahead of the
    // outbound stream that points at it.
    for (const QVariant &entry : reports) {
        const QVariantMap report = entry.toMap();
        if (report.value(u"type"_s).toString() != u"outbound-rtp")
            continue;
        const QVariant source = report.value(u"values"_s).toMap().value(u"mediaSourceId"_s);
        if (source.typeId() == QMetaType::QString)
            sourceIds.insert(source.toString());
    }
    std::optional<QSizeF> found;
    int candidates = 0;
    for (const QVariant &entry : reports) {
        const QVariantMap report = entry.toMap();
        if (report.value(u"type"_s).toString() != u"media-source")
            continue;
        const QVariantMap values = report.value(u"values"_s).toMap();
        const std::optional<QSizeF> size = usableSourceSize(values);
        if (!size)
            continue;
        // A track identifier alone decides when there is one; the match by report id is for
        // reports without it.
        const QVariant named = values.value(u"trackIdentifier"_s);
        const bool ours =
            named.isValid() ? named.toString() == trackId : sourceIds.contains(report.value(u"id"_s).toString());
        if (!ours)
            continue;
        found = size;
        ++candidates;
    }
    return candidates == 1 ? found : std::nullopt;
}

} // namespace

std::optional<QSizeF> screenSourceSize(QHash<QString, QSizeF> &remembered, const QString &trackId,
                                       const std::optional<QVariantList> &reports,
                                       const std::optional<QVariantMap> &settings)
{
    std::optional<QSizeF> size;
    if (reports)
        size = reportedSourceSize(*reports, trackId);
    if (!size && settings)
        size = usableSourceSize(*settings);
    if (size) {
        remembered.insert(trackId, *size);
        return size;
    }
    if (remembered.contains(trackId))
        return remembered.value(trackId);
    return std::nullopt;
}

double screenScale(QSizeF source, const ScreenPreset &preset)
{
    // The tighter side decides: 1920 by 1200 into 1280 by 720 gives 1.5 and 1.67, so 1.67. A 640
    // by 480 source gives 1 and is not enlarged.
    return std::max({1.0, source.width() / preset.width, source.height() / preset.height});
}

} // namespace plimor
