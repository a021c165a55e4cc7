/*
 * Builds the state areas over one set of services, connects the services' callbacks to them and
 * shuts the whole set down in dispose(). Changes inside the areas go through the shared batcher,
 * whose `changed` signal is passed on as this object's own. Just before listeners run, a hook
 * brings the soundboard policy and the desktop tray up to date. Gateway connectivity is tracked
 * here too, with a delayed offline notice and a reconnect step. The gateway and the api may be
 * null, so each use outside the token provider's own gateway call checks for them.
 */
#include "core/app_state/plimor_state.h"

#include "core/async/async.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

PlimorState::PlimorState(StateServices services, QObject *parent) : QObject(parent), _services(std::move(services))
{
    // Comes first because the next line dereferences the clock, and the areas below are built over
    // these same services.
    _services.fillStandIns();
    Clock &clock = *_services.clock;
    // The order from here on follows the references handed over: the error texts need the texts
    // and the session, the settings also need the batcher, and the guilds need the session and the
    // navigation.
    _batcher = std::make_unique<ChangeBatcher>(clock);
    _texts = std::make_unique<StateTexts>(_services.systemLanguages);
    _session = std::make_unique<SessionState>();
    _errors = std::make_unique<ErrorTexts>(*_texts, *_session, clock);
    _settings = std::make_unique<SettingsState>(_services, *_batcher, *_texts, *_session);
    _navigation = std::make_unique<NavigationState>();
    _guilds = std::make_unique<GuildsState>(*_session, *_navigation);
    _clientVersion = std::make_unique<ClientVersionState>(_services, *_batcher);

    _batcher->beforeListeners = [this] {
        if (_soundboardUsed)
            _services.soundboardPlayer->syncPolicy();
        _syncDesktopTray();
    };
    connect(_batcher.get(), &ChangeBatcher::changed, this, &PlimorState::changed);

    if (SocketGateway *gateway = _services.gateway.get()) {
        connect(gateway, &SocketGateway::events, this, &PlimorState::_gateway);
        connect(gateway, &SocketGateway::online, this, &PlimorState::_onlineChanged);
    }
    _services.callPresentation->addListener([this] { notifyListeners(); });
    if (HttpApi *api = _services.api.get()) {
        // Session renewal comes with the session's own operations; until
        // then an expired session is not renewed.
        api->setOnUnauthorized([]() -> QCoro::Task<bool> { co_return false; });
        api->setOnOutdated([this](JsonMap error) { _clientVersion->_clientOutdated(error); });
    }
    _services.updater->addListener([this] { _clientVersion->_updaterVersionChanged(); });
    if (_services.gateway)
        _services.gateway->setTokenProvider([this] { return _accessToken(); });
}

PlimorState::~PlimorState()
{
    *_alive = false;
    // The callback captures `this`, so it is withdrawn before the members it uses are destroyed.
    if (_services.api)
        _services.api->setOnOutdated({});
}

SoundboardPlayer &PlimorState::soundboardPlayer()
{
    // Handing the player out marks it as used. Until then the batcher hook skips its policy sync
    // and dispose() leaves it alone.
    _soundboardUsed = true;
    return *_services.soundboardPlayer;
}

void PlimorState::_gateway(const JsonMap &)
{
    // Applied by the realtime dispatcher, which is not part of the state yet.
}

void PlimorState::_syncDesktopTray()
{
    if (!_initialized)
        return;
    const CallSummary call = callSummary();
    // An unnamed voice channel falls back to the general call text. In a call in "Lobby" the
    // description ends in " · Lobby"; outside a call it is just "Plimor" and `place` goes unused.
    const QString place = call.voiceChannelName.isEmpty() ? t(u"voiceCall") : call.voiceChannelName;
    const QString description = call.inCall ? t(u"voiceConnected") + u" · "_s + place : u"Plimor"_s;
    const QString status = string(_settings->settings()[u"status"], u"online"_s);
    // The labels carry no keys, so their order is what tells them apart. The mute and deafen
    // entries name the action on offer, which is the opposite of the current state.
    const JsonList labels{t(u"open"),
                          t(u"status") + u" · "_s + t(status),
                          call.muted ? t(u"unmute") : t(u"mute"),
                          call.deafened ? t(u"undeafen") : t(u"deafen"),
                          t(u"leaveCall"),
                          t(u"logoutApp")};
    // Created by the first sync after initialization, which is why dispose() checks for null.
    if (!_desktopTray)
        _desktopTray = std::make_unique<DesktopTraySync>(_services.traySender);
    _desktopTray->update(JsonMap{{u"inCall"_s, call.inCall}, {u"description"_s, description}, {u"labels"_s, labels}});
}

void PlimorState::_onlineChanged(bool online)
{
    // Must be read before `_gatewayOnline` is overwritten: it is true only for a change from
    // offline to online with someone signed in, not for a repeated online report.
    const bool reconnect = online && !_gatewayOnline && _session->signedIn();
    _gatewayOnline = online;
    if (online) {
        _offlineTimer.cancel();
        _offlineNotice = false;
    } else if (!_offlineTimer.isActive()) {
        // The notice waits five seconds, so a short drop stays silent: offline at 0 s and back at
        // 3 s cancels the timer. Further offline reports while it runs do not restart the wait.
        _offlineTimer = _services.clock->schedule(Milliseconds(5000), [this] {
            // Dropping the handle inside its own callback works because TimerState::fire moves the
            // callback out of the state before calling it.
            _offlineTimer = TimerHandle();
            // Checked again because the user may have signed out during the wait.
            if (!_gatewayOnline && _session->signedIn()) {
                _offlineNotice = true;
                notifyListeners();
            }
        });
    }
    notifyListeners();
    if (!reconnect)
        return;
    // The catch covers what is thrown directly by these calls; a failure inside the background
    // task is logged by runInBackground itself.
    try {
        _services.gateway->send(u"focus"_s, JsonMap{{u"active"_s, _windowActive}});
        // Reconnecting the call and voice engines belongs to the call-event
        // chain of the calls area; until it exists they reconnect on their own.
        runInBackground(_services.voice->reconnect(), u"reconnect hook"_s);
    } catch (...) {
        qDebug().noquote() << u"Plimor reconnect hook failed: "_s + describeException(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> PlimorState::_accessToken()
{
    // Renewing a token about to expire comes with the session's renewal.
    const std::optional<QString> token = _services.api ? _services.api->accessToken() : std::nullopt;
    // A standing-only session gets no gateway token even when the api holds one. In that case, as
    // when signed out or without a token, the gateway is told to disconnect and the answer is
    // empty.
    if (_session->signedIn() && !_session->standingOnly() && token)
        co_return token;
    runInBackground(_services.gateway->disconnect(), u"gateway disconnect"_s);
    co_return std::nullopt;
}

void PlimorState::dispose()
{
    if (_desktopTray)
        _desktopTray->close();
    _batcher->dispose();
    // Keeps the offline callback from notifying after disposal.
    _offlineTimer.cancel();
    _settings->dispose();
    if (_services.api)
        _services.api->setOnOutdated({});
    if (_services.gateway)
        runInBackground(_services.gateway->close(), u"gateway close"_s);
    _services.voice->dispose();
    _services.callEngine->dispose();
    _services.updater->dispose();
    _services.alerts->dispose();
    _services.noiseSuppression->dispose();
    _services.callPresentation->dispose();
    _services.gameLibrary->close();
    _services.livePublisher->dispose();
    _services.typingStyles->dispose();
    if (_soundboardUsed)
        _services.soundboardPlayer->dispose();
    _texts->dispose();
    if (_services.api)
        _services.api->dispose();
}

} // namespace plimor
