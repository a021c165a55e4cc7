#include "state/voice/soundboard_state.h"

#include "state/plimor_state.h"

namespace plimor {

SoundboardState::SoundboardState(PlimorState &hub) : _hub(hub) {}

SoundboardState::~SoundboardState()
{
    *_alive = false;
}

} // namespace plimor

// A placeholder until the soundboard area lands; the voice room calls it.
namespace plimor {

QCoro::Task<> SoundboardState::_voiceSound(QString, std::optional<QString>)
{
    co_return;
}

} // namespace plimor
