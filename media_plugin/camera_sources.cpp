/*
 * Turns the capture devices into the maps of a source listing, in the order captureDevices gives
 * them; with no cameras the list is empty.
 */
#include "media_plugin/camera_sources.h"

#include "media_plugin/camera_devices.h"
#include "media_plugin/media_plugin.h"

namespace plimor {

QVariantList cameraSourceMaps(const MediaPluginOptions &options)
{
    QVariantList sources;
    for (const CameraDevice &camera : captureDevices(options)) {
        // The facing is one constant for every camera, not read from the device.
        sources.append(QVariantMap{{QStringLiteral("facing"), QString::fromLatin1(unspecifiedFacing)},
                                   {QStringLiteral("deviceId"), camera.uniqueId},
                                   {QStringLiteral("label"), camera.label},
                                   {QStringLiteral("kind"), QStringLiteral("videoinput")}});
    }
    return sources;
}

} // namespace plimor
