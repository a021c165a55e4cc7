#include "services/sender_tuning.h"

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "services/connection_stats.h"
#include "services/screen_presets.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int cameraDefaultBitrate = 1500000;
constexpr int screenDefaultBitrate = 2500000;
constexpr int saveDataScreenBitrate = 350000;
constexpr double saveDataScreenScale = 4;
constexpr double levelScales[] = {1, 2, 4};
// What a screen nobody watches sends until its first packets are out: the
// preset's smallest layer, once a second, at the lowest rate a call sends.
constexpr double unsentScreenScale = 4;
constexpr int unsentScreenBitrate = 32000;
constexpr int unsentScreenFrameRate = 1;

// Active, one temporal layer, full size, low priority: what a sender
// without encodings sends as.
QVariantMap defaultEncoding()
{
    return QVariantMap{
        {u"active"_s, true}, {u"numTemporalLayers"_s, 1}, {u"scaleResolutionDownBy"_s, 1.0}, {u"priority"_s, u"low"_s}};
}

QVariantList encodingsOf(const QVariantMap &parameters)
{
    QVariantList encodings = parameters.value(u"encodings"_s).toList();
    if (encodings.isEmpty())
        encodings.append(defaultEncoding());
    return encodings;
}

// The limits' cap, or the sender's own default. A cap of another kind is a
// broken record that must not send at a made-up rate.
int unadaptedMaximum(const JsonMap &limits, bool screen)
{
    const Json &value = limits[u"max_bitrate"];
    if (value.isMissing())
        return screen ? screenDefaultBitrate : cameraDefaultBitrate;
    if (!value.isNumber() || !std::isfinite(value.toNumber()))
        throw ArgumentError(u"max_bitrate"_s, u"Expected a number"_s);
    return int(std::clamp(std::trunc(value.toNumber()), 0.0, double(std::numeric_limits<int>::max())));
}

} // namespace

QVariantMap tunedVideoParameters(QVariantMap parameters, const VideoSenderTuning &tuning)
{
    int max = unadaptedMaximum(tuning.limits, tuning.screen);
    if (tuning.voiceRoom)
        max /= std::max(tuning.peers, 1);
    std::optional<double> share;
    if (tuning.available)
        share = *tuning.available / std::max(tuning.videoCount, 1);
    const bool saveData = tuning.screen && tuning.demand.saveData;
    double scale = std::max({levelScales[std::clamp(tuning.adaptation.level, 0, 2)], tuning.sourceScale,
                             saveData ? saveDataScreenScale : 1.0});
    int bitrate = tuning.adaptation.bitrate(max, share);
    if (saveData)
        bitrate = std::min(bitrate, saveDataScreenBitrate);
    // A screen never runs above the plan's preset, whatever was chosen.
    int framesPerSecond =
        screenPreset(cappedScreenQuality(tuning.screenQuality, string(tuning.limits[u"max_screen"]))).framesPerSecond;
    const bool watched = tuning.demand.sends(tuning.trackId);
    if (tuning.screen && !watched && tuning.unsent) {
        scale = std::max(scale, tuning.sourceScale * unsentScreenScale);
        bitrate = std::min(bitrate, unsentScreenBitrate);
        framesPerSecond = unsentScreenFrameRate;
    }

    QVariantList encodings = encodingsOf(parameters);
    for (QVariant &item : encodings) {
        QVariantMap encoding = item.toMap();
        if (tuning.screen) {
            encoding.insert(u"active"_s, watched || tuning.unsent);
            encoding.insert(u"maxFramerate"_s, framesPerSecond);
        }
        encoding.insert(u"maxBitrate"_s, bitrate);
        encoding.insert(u"scaleResolutionDownBy"_s, scale);
        item = encoding;
    }
    parameters.insert(u"encodings"_s, encodings);
    // A shared screen stays legible; a camera stays fluid.
    parameters.insert(u"degradationPreference"_s, tuning.screen ? u"maintain-resolution"_s : u"maintain-framerate"_s);
    return parameters;
}

std::optional<QVariantMap> tunedAudioParameters(QVariantMap parameters, int bitrate, bool active)
{
    QVariantList encodings = encodingsOf(parameters);
    const bool matching = std::all_of(encodings.cbegin(), encodings.cend(), [&](const QVariant &item) {
        const QVariantMap encoding = item.toMap();
        const QVariant on = encoding.value(u"active"_s);
        return usableNumber(encoding.value(u"maxBitrate"_s)) == double(bitrate) && on.typeId() == QMetaType::Bool &&
               on.toBool() == active;
    });
    if (matching)
        return std::nullopt;
    for (QVariant &item : encodings) {
        QVariantMap encoding = item.toMap();
        encoding.insert(u"maxBitrate"_s, bitrate);
        encoding.insert(u"active"_s, active);
        item = encoding;
    }
    parameters.insert(u"encodings"_s, encodings);
    return parameters;
}

} // namespace plimor
