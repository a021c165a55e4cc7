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

// Placeholders until the calls area lands; the voice room calls them.
namespace plimor {

QCoro::Task<> CallsState::_hangUp(bool)
{
    co_return;
}

QCoro::Task<> CallsState::hangUp()
{
    co_return;
}

QCoro::Task<> CallsState::toggleCallMute()
{
    co_return;
}

QCoro::Task<> CallsState::toggleCallDeaf()
{
    co_return;
}

QCoro::Task<> CallsState::toggleCallCamera(std::optional<bool>)
{
    co_return;
}

} // namespace plimor
