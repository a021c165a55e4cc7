#include "state/voice/voice_room.h"

#include "state/plimor_state.h"

namespace plimor {

VoiceRoom::VoiceRoom(PlimorState &hub) : _hub(hub) {}

VoiceRoom::~VoiceRoom()
{
    *_alive = false;
}

QCoro::Task<> VoiceRoom::joinVoice(Channel, bool)
{
    co_return;
}

} // namespace plimor
