#include "data/repositories/media_library.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

namespace plimor {

std::unique_ptr<MediaLibrary> PlimorState::openMediaLibrary()
{
    const std::shared_ptr<bool> alive = _alive;
    // The account, not the access token: a renewal every few minutes must
    // not break an open panel.
    auto account = [this, alive] {
        if (!*alive || _disposed)
            return MediaLibrary::Account();
        return MediaLibrary::Account{_session->userId(), _session->sessionFamily()};
    };
    return std::make_unique<MediaLibrary>(_services.rest(), std::move(account));
}

} // namespace plimor
