#include "runner/generated_plugins.h"

#include "engine/plugin_registry.h"
#include "media_plugin/media_plugin.h"

namespace plimor {

void registerGeneratedPlugins(PluginRegistry &registry)
{
    // The media plugin first: the library's voice and call engines reach it
    // over its channel as soon as they start. The desktop channel is not a
    // plugin: the application delegate attaches it to the messenger itself.
    registry.registerPlugin(MediaPlugin::pluginKey,
                            [](PluginRegistrar &registrar) { MediaPlugin::registerWith(registrar); });
}

} // namespace plimor
