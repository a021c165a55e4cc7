// The hub's side of the desktop window: focus, the exit notice, and the
// listeners through which owned services report back.

#include "state/chat/direct_messages_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_states_state.h"

#include "core/async/async.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Built outside the coroutines: g++ 12 cannot keep a braced list in a
// coroutine frame.
QString callLeavePath(const QString &callId)
{
    return apiPath({u"calls", callId, u"leave"});
}

QCoro::Task<> leaveNotice(std::shared_ptr<HttpApi> api, QString path, Json body)
{
    try {
        co_await api->request(HttpMethod::Post, std::move(path), std::move(body));
    } catch (...) {
        // The service ends the session's media on its own when it hears
        // nothing more.
    }
}

} // namespace

void PlimorState::setWindowFocus(bool active)
{
    const bool changedFocus = _windowActive != active;
    _windowActive = active;
    // The typing indicator reads the focus: it must rebuild while it shows
    // someone.
    if (changedFocus && !_typing->typingUsers().isEmpty())
        _batcher->raise(ChangeBatcher::Signal::typing);
    if (active && !_gatewayOnline && _services.gateway)
        _services.gateway->reconnectNow();
    if (active)
        runInBackground(refreshLiveNow(Milliseconds(30000)), u"live refresh"_s);
    if (_session->signedIn() && !_session->standingOnly() && !_session->sanction() && _services.gateway)
        _services.gateway->send(u"focus"_s, JsonMap{{u"active"_s, active}});
}

QCoro::Task<> PlimorState::notifyDesktopExit()
{
    if (_disposed || !_services.api)
        co_return;
    const QString callId = _settings->hooks.activeCallId().value_or(QString());
    const bool inVoiceChannel = _settings->hooks.voiceChannelId().has_value();
    const std::optional<QString> ownership = mediaOwnershipId();
    Json body;
    if (ownership)
        body = JsonMap{{u"media_ownership_id"_s, *ownership}};
    std::vector<QCoro::Task<>> notices;
    if (!callId.isEmpty())
        notices.push_back(leaveNotice(_services.api, callLeavePath(callId), body));
    if (inVoiceChannel)
        notices.push_back(leaveNotice(_services.api, u"/voice/leave"_s, body));
    co_await whenAll(std::move(notices));
}

QCoro::Task<> PlimorState::refreshLiveNow(std::optional<Milliseconds> stale)
{
    return _voiceStates->refreshLiveNow(stale);
}

void PlimorState::routeNotification(const JsonMap &payload)
{
    runInBackground(_notifications->routeNotification(payload.copy()), u"notification route"_s);
}

void PlimorState::changedInPlace()
{
    // Every revision a view selects on over records it may have edited.
    _settings->setSettingsRevision(_settings->settingsRevision() + 1);
    _guilds->setMembersRevision(_guilds->membersRevision() + 1);
    _guildEntry->bumpContentRevision();
    _guilds->bumpGuildsRevision();
    _directMessages->bumpDmsRevision();
    _voiceStates->bumpVoiceStatesRevision();
    _directMessages->bumpRelationshipsRevision();
    notifyListeners();
}

void PlimorState::_languageChanged()
{
    _texts->bumpLanguageRevision();
    if (_services.api)
        _services.api->setLanguage(_texts->language());
    notifyListeners();
}

} // namespace plimor
