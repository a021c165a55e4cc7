#include "runner/generated_plugins.h"

#include "engine/plugin_registry.h"

namespace plimor {

void registerGeneratedPlugins(PluginRegistry &registry)
{
    Q_UNUSED(registry);
    // MEDIA PLUGIN REGISTRATION POINT: the media plugin (media_plugin/)
    // registers here, first of the native plugins, once it exports its
    // registration entry:
    //     registry.registerPlugin(QStringLiteral("plimor_media"), registerMediaPlugin);
    // The desktop channel is not a plugin: the application delegate attaches
    // it to the program's messenger itself.
}

} // namespace plimor
