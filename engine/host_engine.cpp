#include "engine/host_engine.h"

namespace plimor {

HostEngine::HostEngine() : _plugins(_program, _textures, &_platformViews)
{
    Messenger::connectPeers(_program, _library);
}

// Members go in reverse order: the plugins first, while the messengers they
// registered handlers on still exist.
HostEngine::~HostEngine() = default;

} // namespace plimor
