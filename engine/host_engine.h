#pragma once

#include "engine/messenger.h"
#include "engine/plugin_registry.h"
#include "engine/texture_registry.h"

namespace plimor {

// The services the program hosts for itself and the library: the two ends of
// the channel router, the texture registry and the plugins. The program
// creates one on the main thread before its window; plugins get the
// program's messenger through their registrar, and the library's entry gets
// libraryMessenger() and textures().
class HostEngine {
public:
    HostEngine();
    ~HostEngine();
    HostEngine(const HostEngine &) = delete;
    HostEngine &operator=(const HostEngine &) = delete;

    Messenger &programMessenger() { return _program; }
    Messenger &libraryMessenger() { return _library; }
    TextureRegistry &textures() { return _textures; }
    PluginRegistry &plugins() { return _plugins; }

private:
    Messenger _program;
    Messenger _library;
    TextureRegistry _textures;
    PluginRegistry _plugins;
};

} // namespace plimor
