#pragma once

#include "engine/messenger.h"
#include "engine/platform_view_registry.h"
#include "engine/plugin_registry.h"
#include "engine/texture_registry.h"

namespace plimor {

// The services the program hosts for itself and the library: the two ends of
// the channel router, the texture registry, the platform views and the
// plugins. The program creates one on the main thread before its window;
// plugins get the program's messenger through their registrar, and the
// library's entry gets libraryMessenger(), textures() and platformViews().
class HostEngine {
public:
    HostEngine();
    ~HostEngine();
    HostEngine(const HostEngine &) = delete;
    HostEngine &operator=(const HostEngine &) = delete;

    Messenger &programMessenger() { return _program; }
    Messenger &libraryMessenger() { return _library; }
    TextureRegistry &textures() { return _textures; }
    PlatformViewRegistry &platformViews() { return _platformViews; }
    PluginRegistry &plugins() { return _plugins; }

private:
    Messenger _program;
    Messenger _library;
    TextureRegistry _textures;
    PlatformViewRegistry _platformViews;
    PluginRegistry _plugins;
};

} // namespace plimor
