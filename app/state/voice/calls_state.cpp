#include "state/voice/calls_state.h"

#include "state/plimor_state.h"

namespace plimor {

CallsState::CallsState(PlimorState &hub) : _hub(hub) {}

CallsState::~CallsState()
{
    *_alive = false;
}

QCoro::Task<> CallsState::_transferCall(JsonMap)
{
    co_return;
}

} // namespace plimor
