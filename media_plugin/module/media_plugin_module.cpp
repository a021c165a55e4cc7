// The media plugin as a module of its own. The program loads it once its
// window is up, so that GStreamer and everything it pulls in stay out of the
// libraries the first frame waits for.

#include "media_plugin/media_plugin.h"

extern "C" __attribute__((visibility("default"))) void plimor_media_plugin_register(plimor::PluginRegistrar &registrar);

void plimor_media_plugin_register(plimor::PluginRegistrar &registrar)
{
    plimor::MediaPlugin::registerWith(registrar);
}
