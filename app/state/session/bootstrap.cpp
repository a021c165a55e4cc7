// The hub's bootstrap after a session was accepted: the account's servers,
// conversations, relationships and settings, the per-device choices of that
// account, and the realtime connection.

#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The JSON object stored as text under a preference key; empty when missing
// or unreadable.
JsonMap storedObject(PreferenceStore *store, const QString &key)
{
    if (!store)
        return {};
    try {
        const std::optional<QString> text = store->text(key);
        return text ? object(decodeJson(text->toUtf8())) : JsonMap();
    } catch (...) {
        // A damaged entry or a failing store costs only the saved choices; the bootstrap goes on
        // with none.
        return {};
    }
}

} // namespace

// Runs in a fixed order: account data, then this device's choices laid over the settings, then the
// guardian's controls, then the alert policy, and only after that the realtime connection and
// pending links. Each step reads what the earlier ones left, so moving one changes what the later
// ones see.
QCoro::Task<> PlimorState::bootstrap()
{
    if (!_session->signedIn())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // A standing-only session loads nothing: the realtime connection is closed, listeners are
    // told, and the bootstrap ends here.
    if (_session->standingOnly()) {
        if (_services.gateway)
            runInBackground(_services.gateway->disconnect(), u"gateway disconnect"_s);
        notifyListeners();
        co_return;
    }
    const QString userId = _session->userId();
    // Every wait below may outlast the session: a sign-out, or another
    // account, must find nothing of this one written after it.
    const qint64 generation = _session->sessionGeneration();
    // The flag is captured by value and tested first, because the hub behind this may be gone once
    // a wait returns.
    const auto stillCurrent = [this, alive, generation] {
        return *alive && !_disposed && _session->sessionGeneration() == generation && _session->signedIn();
    };
    PreferenceStore *store = _services.preferences.get();

    // A locked account is sent to the family page and skips the account requests, but still goes
    // through the device choices, guardian checks and connection below.
    if (_session->guardianLocked()) {
        _navigation->setPage(u"family"_s);
    } else {
        // The loading stage is set only before the first initialisation, so a later bootstrap does
        // not bring it back.
        if (!_initialized)
            _setStage(u"learnLoadingCommunities"_s);
        HttpApi &api = _services.rest();
        // The replies are read by position below, so the order of the requests matters: 0 servers,
        // 1 conversations, 2 relationships, 3 settings.
        std::vector<QCoro::Task<Json>> requests;
        requests.push_back(api.request(HttpMethod::Get, u"/guilds"_s));
        requests.push_back(api.request(HttpMethod::Get, u"/dms"_s));
        requests.push_back(api.request(HttpMethod::Get, u"/relationships"_s));
        requests.push_back(api.request(HttpMethod::Get, u"/users/@me/settings"_s));
        const std::vector<Json> replies = co_await whenAll(std::move(requests));
        if (!stillCurrent())
            co_return;

        QList<Guild> guilds;
        for (const Json &record : objects(replies[0]))
            guilds.append(Guild(record.toMap()));
        _guilds->setGuilds(guilds);
        QList<Channel> dms;
        for (const Json &record : objects(replies[1]))
            dms.append(Channel(record.toMap()));
        _directMessages->setDms(dms);
        _directMessages->replaceRelationships(objects(replies[2]));
        _directMessages->bumpRelationshipsRevision();
        runInBackground(_directMessages->refreshDmSendState(), u"send state refresh"_s);
        runInBackground(_socialInvitations->refreshSocialInvitations(), u"social invitations refresh"_s);

        const JsonMap server = object(replies[3]);
        _settings->_mergeSettingsFromServer(server);
        _settings->setSettingsRevision(_settings->settingsRevision() + 1);
        JsonMap settings = _settings->settings();
        // The first value present wins: presence_status, then status, then online. With
        // presence_status missing and status dnd the result is dnd.
        const Json status = !settings[u"presence_status"].isMissing() ? settings[u"presence_status"]
                            : !settings[u"status"].isMissing()        ? settings[u"status"]
                                                                      : Json(u"online"_s);
        settings.insert(u"status"_s, status);
        _settings->_restoreStatusDuration();
        // Read from the service's reply, not from the merged settings. Anything but a boolean
        // there falls back to the account's age group: off for a teen, on otherwise.
        const Json &activity = server[u"activity_enabled"];
        settings.insert(u"activity_enabled"_s, activity.isBool() ? activity : Json(!_session->user()->teen()));
    }

    JsonMap settings = _settings->settings();
    // Device-local keys are removed before this account's stored ones go in, so a key with nothing
    // stored here does not keep a value from elsewhere.
    for (const QString &key : SettingsState::deviceLocalKeys())
        settings.remove(key);
    for (const JsonEntry &entry : storedObject(store, u"device-settings:"_s + userId))
        settings.insert(entry.key, entry.value);

    double gain = 1;
    if (store) {
        const std::optional<double> stored = store->number(u"microphone-gain:"_s + userId);
        // Only a finite gain from 0 to 2 is taken: a stored 1.5 is used, while 2.5 or NaN leaves
        // the default of 1.
        if (stored && std::isfinite(*stored) && *stored >= 0 && *stored <= 2)
            gain = *stored;
    }
    // Only the gain is replaced; the other voice entries are carried over.
    JsonMap voice = object(settings[u"voice"]);
    voice.insert(u"microphone_gain"_s, gain);
    settings.insert(u"voice"_s, voice);

    _services.participantAudio->load(JsonMap());
    _services.participantAudio->load(storedObject(store, u"participant-audio:"_s + userId));
    DesktopAlerts &alerts = *_services.alerts;
    // Tested against false, so a missing setting leaves the sounds on.
    alerts.microphoneSounds = !settings[u"microphone_sounds"].isFalse();

    co_await _guardian->refreshGuardianControls();
    // Repeated after each wait, because the alerts and the connection set up below must not be
    // given to a session that has ended.
    if (!stillCurrent())
        co_return;
    co_await _guardian->loadGuardianRequest();
    if (!stillCurrent())
        co_return;

    alerts.policy().goLive = !settings[u"notify_golive"].isFalse();
    alerts.policy().quietHours = object(settings[u"quiet_hours"]);
    // The opposite default to goLive above: streamer mode must be explicitly true, while goLive is
    // on unless explicitly false.
    alerts.privateMode = settings[u"streamer_mode"].isTrue();
    _settings->hooks.voiceChanged();
    alerts.doNotDisturb = string(settings[u"status"]) == u"dnd";
    _settings->_applyNotificationCatalog();
    _settings->_applySavedSounds();
    JsonMap scopes;
    for (const JsonEntry &entry : storedObject(store, u"notification-scopes:"_s + userId))
        scopes.insert(entry.key, object(entry.value));
    alerts.policy().scopes = scopes;

    // Connecting comes after the alert policy and its scopes are set, so events that arrive are
    // met by this account's choices. Without an access token the step is skipped.
    if (_services.gateway && _services.api && _services.api->accessToken())
        _dispatcher->_connectGateway(*_services.api->accessToken());
    if (_session->fullSession())
        runInBackground(_services.mobilePush->synchronize(userId), u"push synchronisation"_s);

    // Links that were waiting are opened only now, with the servers and conversations of an
    // unlocked account already in place.
    co_await _links->_openPendingLinks();
    if (!stillCurrent())
        co_return;

    // Neither load is waited for, so listeners are told of the finished bootstrap before the rail
    // and unread totals arrive.
    runInBackground(_unread->loadGuildRail(), u"rail load"_s);
    runInBackground(_unread->refreshUnreadSummary(), u"unread summary"_s);
    notifyListeners();
}

} // namespace plimor
