// The media plugin as a module of its own. The program loads it once its
// window is up, so that GStreamer and everything it pulls in stay out of the
// libraries the first frame waits for.

#include "media_plugin/media_plugin.h"

extern "C" __attribute__((visibility("default"))) void plimor_media_plugin_register(plimor::PluginRegistrar &registrar);

namespace {

// A machine with no camera (the demo on a server, a virtual machine) may
// name a still picture as its camera, so camera effects can be tried.
std::optional<QList<plimor::TestCamera>> stillCamera()
{
    const std::optional<plimor::TestCamera> still =
        plimor::stillTestCamera(qEnvironmentVariable("PLIMOR_STILL_CAMERA"));
    if (!still || !plimor::captureDevices(plimor::MediaPluginOptions{}).isEmpty())
        return std::nullopt;
    return QList<plimor::TestCamera>{*still};
}

} // namespace

void plimor_media_plugin_register(plimor::PluginRegistrar &registrar)
{
    plimor::MediaPluginOptions options;
    options.cameras = stillCamera();
    plimor::MediaPlugin::registerWith(registrar, std::move(options));
}
