// The media plugin as a module of its own. The program loads it once its
// window is up, so that GStreamer and everything it pulls in stay out of the
// libraries the first frame waits for.

#include "media_plugin/media_plugin.h"

#include <QFileInfo>

extern "C" __attribute__((visibility("default"))) void plimor_media_plugin_register(plimor::PluginRegistrar &registrar);

namespace {

// A machine with no camera (the demo on a server, a virtual machine) may
// name a still picture as its camera, so camera effects can be tried: a PNG
// shown as a 1280 x 720 live camera. The path goes into a pipeline
// description, so one that would need quoting there is not taken.
std::optional<QList<plimor::TestCamera>> stillCamera()
{
    const QString path = qEnvironmentVariable("PLIMOR_STILL_CAMERA");
    if (path.isEmpty() || !QFileInfo(path).isFile() || path.contains(QLatin1Char('"')) ||
        path.contains(QLatin1Char('\\')))
        return std::nullopt;
    if (!plimor::captureDevices(plimor::MediaPluginOptions{}).isEmpty())
        return std::nullopt;
    return QList<plimor::TestCamera>{plimor::TestCamera{
        QStringLiteral("still-camera"), QStringLiteral("Still test camera"),
        QStringLiteral("video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1"),
        QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze is-live=true ! videoconvert ! "
                       "videoscale add-borders=true ! videorate")
            .arg(path)}};
}

} // namespace

void plimor_media_plugin_register(plimor::PluginRegistrar &registrar)
{
    plimor::MediaPluginOptions options;
    options.cameras = stillCamera();
    plimor::MediaPlugin::registerWith(registrar, std::move(options));
}
