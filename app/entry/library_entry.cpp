#include "engine/host_engine.h"

// The one entry that the program calls once its window and plugins are up.
// It is looked up by this unmangled name, so the program needs none of the
// library's headers.
extern "C" __attribute__((visibility("default"))) void plimor_app_start(plimor::HostEngine *engine);

void plimor_app_start(plimor::HostEngine *engine)
{
    // The root view and the state start here once they are ready to be put
    // together; until then the program shows its own placeholder, and the
    // queued links stay with the program.
    Q_UNUSED(engine);
}
