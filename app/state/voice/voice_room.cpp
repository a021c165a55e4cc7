#include "state/voice/voice_room.h"

#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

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

QCoro::Task<> VoiceRoom::leaveVoice(bool)
{
    co_return;
}

bool VoiceRoom::videoAllowed() const
{
    const std::optional<User> &user = _hub.session().user();
    if (user && user->teen() && !_hub.guardian().liveAllowed())
        return false;
    return _hub.services().voice->videoAllowed();
}

} // namespace plimor
