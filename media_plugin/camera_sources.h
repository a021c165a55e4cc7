#pragma once

#include <QVariantList>

namespace plimor {

struct MediaPluginOptions;

// The cameras as "getSources" lists them, ahead of the microphones and
// speakers: one map each with "deviceId", "label", "kind" "videoinput" and
// "facing". Asked afresh on every call.
QVariantList cameraSourceMaps(const MediaPluginOptions &options);

} // namespace plimor
