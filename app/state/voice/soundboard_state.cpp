#include "state/voice/soundboard_state.h"

#include "state/plimor_state.h"

namespace plimor {

SoundboardState::SoundboardState(PlimorState &hub) : _hub(hub) {}

SoundboardState::~SoundboardState()
{
    *_alive = false;
}

} // namespace plimor
