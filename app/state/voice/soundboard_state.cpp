#include "state/voice/soundboard_state.h"

#include "services/desktop_alerts.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

namespace plimor {

SoundboardState::SoundboardState(PlimorState &hub) : _hub(hub) {}

SoundboardState::~SoundboardState()
{
    *_alive = false;
}

QCoro::Task<> SoundboardState::_voiceSound(QString name, std::optional<QString>)
{
    if (_hub.settings().settings()[u"voice_sounds"].isFalse())
        co_return;
    co_await _hub.services().alerts->sound(name);
}

} // namespace plimor
