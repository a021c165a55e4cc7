#include "media_plugin/camera_sources.h"

#include "media_plugin/media_plugin.h"

namespace plimor {

// No camera directory yet: the list has no cameras.
QVariantList cameraSourceMaps(const MediaPluginOptions &)
{
    return {};
}

} // namespace plimor
