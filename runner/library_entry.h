#pragma once

namespace plimor {
class HostEngine;
}

// The library's entry, exported by plimor_app under this unmangled name.
extern "C" void plimor_app_start(plimor::HostEngine *engine);
