#pragma once

namespace plimor {
class PluginRegistry;

// Registers every native plugin of the program, in a fixed order.
void registerGeneratedPlugins(PluginRegistry &registry);

} // namespace plimor
