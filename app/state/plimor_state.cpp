/*
 * Builds and owns the areas of a chat and voice client's state, such as session, chat, calls and
 * settings, and joins them through hooks that look up the target area when they are called.
 * Gateway frames go to the dispatcher, while changes pass through one batcher that refreshes
 * sounds and tray before the `changed` signal reaches the views. The code expects `initialize`
 * once after construction and `shutDown` at the end; `logout` may come in between. Coroutines keep
 * a copy of `_alive` and test it after waiting, because the state can be destroyed while they are
 * suspended.
 */
#include "state/plimor_state.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "cosmetics/cosmetico_catalogo.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "data/repositories/media_library.h"
#include "services/decor_art_map.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/threads_state.h"
#include "state/chat/unread_state.h"
#include "state/error_texts.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/server_rail.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/client_version_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"

#include <QDebug>

#include <vector>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A notification's picture is small; anything bigger is not downloaded.
constexpr qint64 notificationImageLimit = 2 * 1024 * 1024;

// What the client keeps on this device about one user's messages.
QString messagePreferencePrefix(const QString &userId)
{
    // The closing dot is part of the match: user "4" gives "messages.4.", which does not cover the
    // entries of user "42" under "messages.42.".
    return u"messages."_s + userId + u"."_s;
}

// Everything else this device stores for one account: its choices here,
// its server rail, the channel it last had open and its learning flags.
// The next account to sign in on the device finds none of them.
QStringList accountPreferenceKeys(const QString &userId)
{
    // These are whole keys, removed one at a time, unlike the message prefix above. User "42"
    // gives "device-settings:42", "lastChannel.42" and so on. A new per-account preference has to
    // be added here, or it stays on the device after sign-out.
    QStringList keys;
    for (const QString &prefix : {u"device-settings:"_s, u"microphone-gain:"_s, u"participant-audio:"_s,
                                  u"notification-scopes:"_s, u"guild-rail:"_s, u"rail-open-folders:"_s,
                                  u"lastChannel."_s, u"mission:message:"_s, u"mission:call:"_s, u"mission:mfa:"_s})
        keys.append(prefix + userId);
    return keys;
}

} // namespace

// The order of creation is fixed by the arguments: each area is built from references to areas
// made before it. `_services` refers to the struct held by `_ownedServices`, so it stays valid as
// long as that member does.
PlimorState::PlimorState(StateServices services, QObject *parent)
    : QObject(parent),
      _ownedServices(std::make_unique<StateServices>(std::move(services))),
      _services(*_ownedServices)
{
    // Has to run before the first service is used, and the next line already dereferences the
    // clock. The gateway and the API may still be null afterwards, hence the checks on them
    // throughout.
    _services.fillStandIns();
    Clock &clock = *_services.clock;
    _batcher = std::make_unique<ChangeBatcher>(clock);
    _decorArt = std::make_unique<DecorArtMap>();
    _texts = std::make_unique<StateTexts>(_services.systemLanguages);
    _session = std::make_unique<SessionState>(_services, *_texts);
    _errors = std::make_unique<ErrorTexts>(*_texts, *_session, clock);
    _settings = std::make_unique<SettingsState>(_services, *_batcher, *_texts, *_session);
    _navigation = std::make_unique<NavigationState>(*_session, *_batcher);
    _guilds = std::make_unique<GuildsState>(*_session, *_navigation);
    _clientVersion = std::make_unique<ClientVersionState>(_services, *_batcher);
    _signIn = std::make_unique<SignInSteps>(_services, *_texts, *_errors, *_session, *_settings, *_batcher);
    // From here on, areas receive the whole state while it is still being built. A constructor may
    // use only the areas created above it, because the accessors of later ones would dereference
    // an empty pointer.
    _badges = std::make_unique<GameMasterBadges>(*this);
    _directMessages = std::make_unique<DirectMessagesState>(*this);
    _chat = std::make_unique<ChatState>(*this);
    _messageActions = std::make_unique<MessageActions>(*this);
    _unread = std::make_unique<UnreadState>(*this);
    _typing = std::make_unique<TypingState>(*this);
    _socialInvitations = std::make_unique<SocialInvitationsState>(*this);
    _voiceStates = std::make_unique<VoiceStatesState>(*this);
    _dispatcher = std::make_unique<RealtimeDispatcher>(*this);
    _threads = std::make_unique<ThreadsState>(*this);
    _voicePreview = std::make_unique<VoicePreview>(*this);
    // The hooks capture `this` and read the member at the moment of the call. That allows areas to
    // refer to each other in a circle, and an area may be created after the hook that names it,
    // provided nobody calls the hook before then.
    _messageActions->hooks.activeThreadRoot = [this]() -> std::optional<Message> {
        if (const std::shared_ptr<ThreadConversation> thread = _threads->activeThread())
            return thread->root;
        return std::nullopt;
    };
    _messageActions->hooks.upsertThreadReply = [this](const Message &reply) { _chat->_upsert(reply); };
    _messageActions->hooks.closeThread = [this] { _threads->setActiveThread(nullptr); };
    _messageActions->hooks.removeThreadReply = [this](const QString &id) {
        if (const std::shared_ptr<ThreadConversation> thread = _threads->activeThread())
            thread->removeReply(id);
    };
    _navigation->hooks.closeThread = [this] { _threads->setActiveThread(nullptr); };
    _navigation->hooks.clearMessageContext = [this] { _chat->_clearMessageContext(); };
    _navigation->hooks.invitationOpened = [this] { return _socialInvitations->openedInvitationId().has_value(); };
    _navigation->hooks.openSocialInvitations = [this] { _socialInvitations->openSocialInvitations(); };
    _chatAttention = std::make_unique<ChatAttentionState>(*this);
    _communityLive = std::make_unique<CommunityLiveState>(*this);
    _links = std::make_unique<DeepLinks>(*this);
    _guildEntry = std::make_unique<GuildEntryState>(*this);
    _rail = std::make_unique<ServerRail>(*this);
    _invites = std::make_unique<InvitesState>(*this);
    _notifications = std::make_unique<NotificationsState>(*this);
    _media = std::make_unique<MediaSessions>(*this);
    _voice = std::make_unique<VoiceRoom>(*this);
    _calls = std::make_unique<CallsState>(*this);
    _soundboard = std::make_unique<SoundboardState>(*this);
    _dispatcher->hooks.callEvent = [this](const QString &type, const JsonMap &data) { _calls->callEvent(type, data); };
    _notifications->hooks.incomingCall = [this] { return _calls->incomingCall(); };
    _notifications->hooks.call = [this] { return _calls->activeCall(); };
    _notifications->hooks.acceptCall = [this]() { return _calls->acceptCall(); };
    _notifications->hooks.declineCall = [this]() { return _calls->declineCall(); };
    _notifications->hooks.clearIncoming = [this]() { return _calls->_clearIncoming(); };
    // A cancelled call notification means the call is over at the service.
    _notifications->hooks.hangUp = [this]() { return _calls->_hangUp(false); };
    _notifications->hooks.handleCallLaunch = [this](JsonMap launch) {
        return _calls->handleCallLaunch(std::move(launch));
    };
    // No active call yields no id, which callers read as "not in a private call"; the client
    // version check below relies on this.
    _settings->hooks.activeCallId = [this]() -> std::optional<QString> {
        if (const std::optional<JsonMap> &call = _calls->activeCall())
            return string((*call)[u"id"]);
        return std::nullopt;
    };
    _voiceStates->hooks.voiceChannelId = [this]() -> std::optional<QString> {
        if (const std::optional<Channel> &channel = _voice->voiceChannel())
            return channel->id();
        return std::nullopt;
    };
    _voiceStates->hooks.voiceConnected = [this] { return _services.voice->connected(); };
    _voiceStates->hooks.presence = [this](const JsonList &states) { _services.voice->presence(states); };
    _voiceStates->hooks.voiceSound = [this](const QString &sound, const QString &userId) {
        runInBackground(_soundboard->_voiceSound(sound, userId), u"voice sound"_s);
    };
    // The voice room's work is passed as a function, so its task is created when the media
    // sessions run it and not at the moment the state change arrives.
    _voiceStates->hooks.ownStateChanged = [this] {
        _media->_callEvent([this]() { return _voice->_applyOwnVoiceState(); });
    };
    // This copies the hook as it is now, so the line has to stay below the assignment to
    // `_voiceStates->hooks.voiceChannelId`; placed earlier it would copy an empty one.
    _settings->hooks.voiceChannelId = _voiceStates->hooks.voiceChannelId;
    _settings->hooks.voiceChanged = [this] { _voice->_voiceChanged(); };
    _settings->hooks.configurePushToTalk = [this] { _voice->_configurePtt(); };
    _notifications->hooks.joinVoice = [this](Channel channel) {
        // A stream opened from its notification is watched, not talked in.
        _voice->setSelfMute(true);
        return _voice->joinVoice(std::move(channel));
    };
    // A private call takes precedence over a voice room. With both present, `inCall` is true but
    // `voiceChannelName` stays empty, and the tray then shows the general voice call text instead
    // of the room's name.
    callSummary = [this] {
        CallSummary summary;
        const std::optional<Channel> &room = _voice->voiceChannel();
        summary.privateCall = _calls->activeCall().has_value();
        summary.inCall = summary.privateCall || room.has_value();
        if (room && !summary.privateCall)
            summary.voiceChannelName = room->name();
        summary.muted = _voice->selfMute();
        summary.deafened = _voice->selfDeaf();
        return summary;
    };
    mediaOwnershipId = [this] { return _media->mediaOwnershipId(); };
    _chat->hooks.openGuildPreview = [this](QString guildId) { return _links->openGuildPreview(std::move(guildId)); };
    _dispatcher->hooks.deliverNotification = [this](const JsonMap &data, bool reminder) {
        runInBackground(_notifications->deliverNotification(data, reminder), u"notification delivery"_s);
    };
    _dispatcher->hooks.receiveVoiceSound = [this](const JsonMap &data) { _soundboard->_receiveVoiceSound(data); };
    _dispatcher->hooks.openMessageContext = [this](const JsonMap &message) {
        runInBackground(_notifications->openMessageContext(message), u"message context"_s);
    };
    _settings->hooks.refreshUnreadSummary = [this]() { return _unread->refreshUnreadSummary(); };
    _navigation->hooks.findDirectChannel = [this](const QString &channelId) -> std::optional<Channel> {
        for (const Channel &channel : _directMessages->dms()) {
            if (channel.id() == channelId)
                return channel;
        }
        return std::nullopt;
    };
    _signIn->hooks.bootstrap = [this]() { return bootstrap(); };
    _signIn->hooks.openPage = [this](const QString &page) { _navigation->open(page); };
    _guardian = std::make_unique<GuardianState>(_services, *_session, *_batcher);
    _guardian->hooks.refreshProfile = [this]() { return refreshProfile(); };
    _dispatcher->hooks.receiveGuardianRequest = [this](const JsonMap &request) {
        runInBackground(_guardian->receiveGuardianRequest(request), u"guardian request"_s);
    };
    // Either kind of conversation counts. Both answers come from the settings hooks, so there is
    // one definition of being in a call or a room.
    _clientVersion->hooks.inCallOrVoice = [this] {
        return _settings->hooks.activeCallId().has_value() || _settings->hooks.voiceChannelId().has_value();
    };
    _noiseListener = _services.noiseSuppression->addListener([this] { _settings->_noiseChanged(); });

    // Written once now, so the alert audio exists before the first batch; after that the batcher
    // hook below repeats it.
    _soundboard->_writeAlertAudio();
    // One place brings everything outside the views up to date with the state. The soundboard
    // player is left out until `soundboardPlayer()` has been called, because it has no policy
    // before that.
    _batcher->beforeListeners = [this] {
        _soundboard->_writeAlertAudio();
        if (_soundboardUsed)
            _services.soundboardPlayer->syncPolicy();
        _syncDesktopTray();
    };
    connect(_batcher.get(), &ChangeBatcher::changed, this, &PlimorState::changed);

    // Without a gateway the state still works, but receives no live frames and never learns of
    // going on- or offline.
    if (SocketGateway *gateway = _services.gateway.get()) {
        connect(gateway, &SocketGateway::events, this, &PlimorState::_gatewayFrame);
        connect(gateway, &SocketGateway::online, this, &PlimorState::_onlineChanged);
    }
    _presentationListener = _services.callPresentation->addListener([this] { notifyListeners(); });
    // The unauthorized handler hands back the session's own renewal task, so the API can wait for
    // its result. Both handlers capture `this`; the outdated one is taken off again when the state
    // closes.
    if (HttpApi *api = _services.api.get()) {
        api->setOnUnauthorized([this]() { return _session->refresh(); });
        api->setOnOutdated([this](JsonMap error) { _clientVersion->_clientOutdated(error); });
    }
    _navigation->hooks.findGuild = [this](const QString &guildId) { return _guilds->guild(guildId); };
    // The old members go first, so the new guild never appears with the previous guild's list.
    // Leaving for no guild ends there, with an empty list and no request.
    _navigation->hooks.guildChanged = [this](const std::optional<Guild> &guild) {
        _guilds->setMembers({});
        if (guild && _services.api)
            runInBackground(_reloadMembers(guild->id()), u"members reload"_s);
    };
    // Clears less than `_clearAreas`: guilds, settings, voice and calls are left alone here, and
    // only what must not pass from one session to the next is dropped.
    _session->hooks.sessionChanged = [this] {
        // The styles belong to the session that ended: a later use makes a
        // controller of the new one.
        _typing->_disposeTypingStyle();
        _chat->_clearMessageContext();
        _threads->clearSignedOut();
        _communityLive->_resetCommunityLive();
        _socialInvitations->_clearSocialInvitations();
        _badges->_clearGameMasterBadges();
        _links->_clearPendingQr();
        _chat->textDrafts().clear();
    };
    _session->hooks.changed = [this] { notifyListeners(); };
    // The id is taken by value because the coroutine needs it after this call has returned. Voice
    // and areas are dealt with before the first `co_await`, so the views lose the old data without
    // waiting for the preference store.
    _session->hooks.endedByService = [this](QString userId) -> QCoro::Task<> {
        // The service ended the session, so there is nobody to tell.
        _media->_voiceBackground(_voice->leaveVoice(false));
        _clearAreas();
        if (_services.gateway)
            runInBackground(_services.gateway->disconnect(), u"gateway disconnect"_s);
        // Copied before suspending: afterwards `_alive` itself may be gone with the state, while
        // the shared flag can still be read.
        const std::shared_ptr<bool> alive = _alive;
        try {
            co_await _services.preferences->removeStartingWith(messagePreferencePrefix(userId));
        } catch (...) {
            logBackgroundFailure(u"message preferences removal"_s, std::current_exception());
        }
        if (*alive)
            notifyListeners();
    };
    _updaterListener = _services.updater->addListener([this] { _clientVersion->_updaterVersionChanged(); });
    // The gateway gets a function and not a token, so each time it asks, `_accessToken` can renew
    // a token that is about to expire.
    if (_services.gateway)
        _services.gateway->setTokenProvider([this] { return _accessToken(); });
}

// This and the accessors below return references to objects the state owns; they are valid only
// while the state exists and must not be kept beyond it.
StateTexts &PlimorState::texts()
{
    return *_texts;
}

const ErrorTexts &PlimorState::errors() const
{
    return *_errors;
}

SessionState &PlimorState::session()
{
    return *_session;
}

NavigationState &PlimorState::navigation()
{
    return *_navigation;
}

SignInSteps &PlimorState::signIn()
{
    return *_signIn;
}

SettingsState &PlimorState::settings()
{
    return *_settings;
}

GuildsState &PlimorState::guilds()
{
    return *_guilds;
}

ClientVersionState &PlimorState::clientVersion()
{
    return *_clientVersion;
}

GuardianState &PlimorState::guardian()
{
    return *_guardian;
}

ChatState &PlimorState::chat()
{
    return *_chat;
}

MessageActions &PlimorState::messageActions()
{
    return *_messageActions;
}

DirectMessagesState &PlimorState::directMessages()
{
    return *_directMessages;
}

UnreadState &PlimorState::unread()
{
    return *_unread;
}

TypingState &PlimorState::typing()
{
    return *_typing;
}

SocialInvitationsState &PlimorState::socialInvitations()
{
    return *_socialInvitations;
}

VoiceStatesState &PlimorState::voiceStates()
{
    return *_voiceStates;
}

GameMasterBadges &PlimorState::badges()
{
    return *_badges;
}

RealtimeDispatcher &PlimorState::dispatcher()
{
    return *_dispatcher;
}

ThreadsState &PlimorState::threads()
{
    return *_threads;
}

MediaSessions &PlimorState::media()
{
    return *_media;
}

VoiceRoom &PlimorState::voice()
{
    return *_voice;
}

CallsState &PlimorState::calls()
{
    return *_calls;
}

SoundboardState &PlimorState::soundboard()
{
    return *_soundboard;
}

VoicePreview &PlimorState::voicePreview()
{
    return *_voicePreview;
}

ChatAttentionState &PlimorState::chatAttention()
{
    return *_chatAttention;
}

CommunityLiveState &PlimorState::communityLive()
{
    return *_communityLive;
}

DeepLinks &PlimorState::links()
{
    return *_links;
}

GuildEntryState &PlimorState::guildEntry()
{
    return *_guildEntry;
}

ServerRail &PlimorState::rail()
{
    return *_rail;
}

InvitesState &PlimorState::invites()
{
    return *_invites;
}

NotificationsState &PlimorState::notifications()
{
    return *_notifications;
}

QString PlimorState::t(QStringView key) const
{
    return _texts->t(key);
}

QString PlimorState::t(QStringView key, qint64 count) const
{
    return _texts->t(key, count);
}

// Both conditions are needed: streamer mode alone hides nothing while capture masking is off, and
// masking alone hides nothing outside streamer mode.
bool PlimorState::hidePrivateContent() const
{
    return _captureMasking && _settings->streamer();
}

const std::optional<QString> &PlimorState::errorText() const
{
    return _session->errorText();
}

// The text lives in the session, so there is a single copy of it. Nothing is announced here; a
// caller that wants views to show it at once calls `notifyListeners` afterwards, as
// `sessionRevoked` does.
void PlimorState::setErrorText(std::optional<QString> text)
{
    _session->errorText() = std::move(text);
}

JsonMap PlimorState::countries() const
{
    return _texts->countries();
}

// The flag is cleared before anything else, so that coroutines woken by `endCalls` below find it
// false and return without touching the areas.
PlimorState::~PlimorState()
{
    *_alive = false;
    if (_services.api) {
        _services.api->setOnOutdated({});
        // The calls still out wake now, while every area is whole: woken by
        // the services' own end, after the areas, a caller that goes on
        // after its await would reach areas already gone.
        _services.api->endCalls();
    }
    // The services may outlive the state: none may call into it afterwards.
    _services.noiseSuppression->removeListener(_noiseListener);
    _services.updater->removeListener(_updaterListener);
    _services.callPresentation->removeListener(_presentationListener);
    // The packs exist only once `initialize` has reached the language stage, so a state destroyed
    // earlier has none to detach from.
    if (I18nCentral *packs = _texts->languagePacks())
        packs->removeListener(_packsListener);
}

DecorArtMap &PlimorState::decorArt()
{
    return *_decorArt;
}

const DecorArtMap &PlimorState::decorArt() const
{
    return *_decorArt;
}

// The first request gives the player its policy and marks it as used. Until then the batcher skips
// its policy updates and `dispose` leaves it alone, so callers should come through here and not go
// to the service directly.
SoundboardPlayer &PlimorState::soundboardPlayer()
{
    if (!_soundboardUsed) {
        _soundboardUsed = true;
        _services.soundboardPlayer->setPolicy(_soundboard->playerPolicy());
    }
    return *_services.soundboardPlayer;
}

// Differs from `_gatewayFrame` only in marking the payload as copied instead of kept. The
// gateway's `events` signal is wired to the other one.
void PlimorState::_gateway(const JsonMap &event)
{
    _dispatcher->dispatch(event, RealtimeDispatcher::Payload::copied);
}

void PlimorState::_gatewayFrame(const JsonMap &frame)
{
    _dispatcher->dispatch(frame, RealtimeDispatcher::Payload::kept);
}

void PlimorState::_syncDesktopTray()
{
    // During start-up the texts and settings are still loading, so the tray is left untouched
    // until `initialize` has finished.
    if (!_initialized)
        return;
    const CallSummary call = callSummary();
    // In a room called "Lobby" the description ends in "· Lobby". In a private call the name is
    // empty and the voice call text takes its place; outside calls the description is just
    // "Plimor".
    const QString place = call.voiceChannelName.isEmpty() ? t(u"voiceCall") : call.voiceChannelName;
    const QString description = call.inCall ? t(u"voiceConnected") + u" · "_s + place : u"Plimor"_s;
    // The stored status doubles as a translation key for the label below; without a stored one,
    // "online" is used.
    const QString status = string(_settings->settings()[u"status"], u"online"_s);
    // The labels carry no names, so the receiver can tell them apart only by position. Changing
    // the order here means changing it on the receiving side too.
    const JsonList labels{t(u"open"),
                          t(u"status") + u" · "_s + t(status),
                          call.muted ? t(u"unmute") : t(u"mute"),
                          call.deafened ? t(u"undeafen") : t(u"deafen"),
                          t(u"leaveCall"),
                          t(u"logoutApp")};
    if (!_desktopTray)
        _desktopTray = std::make_unique<DesktopTraySync>(_services.traySender);
    _desktopTray->update(JsonMap{{u"inCall"_s, call.inCall}, {u"description"_s, description}, {u"labels"_s, labels}});
}

void PlimorState::_onlineChanged(bool online)
{
    // Has to be worked out before `_gatewayOnline` is overwritten, since afterwards the comparison
    // could never be true. Offline to online while signed in counts as a reconnect; a repeated
    // online signal does not.
    const bool reconnect = online && !_gatewayOnline && _session->signedIn();
    _gatewayOnline = online;
    if (online) {
        _offlineTimer.cancel();
        _offlineNotice = false;
    } else if (!_offlineTimer.isActive()) {
        // A short drop shows nothing: offline at 0 s and back at 3 s cancels the timer before it
        // fires. Repeated offline signals do not restart the wait, because a running timer is
        // kept. The callback checks again, as the user may have signed out in the meantime.
        _offlineTimer = _services.clock->schedule(Milliseconds(5000), [this] {
            _offlineTimer = TimerHandle();
            if (!_gatewayOnline && _session->signedIn()) {
                _offlineNotice = true;
                notifyListeners();
            }
        });
    }
    notifyListeners();
    if (!reconnect)
        return;
    try {
        // Goes out before any call or voice work, with the window's present state, so that the
        // renewed connection knows whether the user is looking.
        _services.gateway->send(u"focus"_s, JsonMap{{u"active"_s, _windowActive}});
        // After the signalling queued before them, so that a restart offer
        // never overtakes an answer still on its way.
        const auto logged = [](QCoro::Task<> task) -> QCoro::Task<> {
            // The lambda captures nothing, and its task is a parameter stored in the coroutine's
            // own frame. It can therefore run on after this function has returned. The outer `try`
            // covers only failures raised before a task is handed over.
            try {
                co_await std::move(task);
            } catch (...) {
                qDebug().noquote() << u"Plimor reconnect hook failed: "_s + describeException(std::current_exception());
            }
        };
        if (_calls->activeCall()) {
            // The queued function holds its own share of the engine, so the engine still exists
            // whenever its turn comes.
            const std::shared_ptr<P2PCall> callEngine = _services.callEngine;
            _media->_callEvent([callEngine, logged]() { return logged(callEngine->reconnect()); });
        }
        const std::shared_ptr<AdaptiveVoice> voice = _services.voice;
        _media->_callEvent([voice, logged]() { return logged(voice->reconnect()); });
    } catch (...) {
        qDebug().noquote() << u"Plimor reconnect hook failed: "_s + describeException(std::current_exception());
    }
}

// Gives the gateway a token, or nothing when it should not connect now. When the session can no
// longer supply one at all, the gateway is also disconnected, which stops it from asking again.
QCoro::Task<std::optional<QString>> PlimorState::_accessToken()
{
    const auto usable = [this] {
        return _session->signedIn() && !_session->standingOnly() && _services.api && _services.api->accessToken();
    };
    const std::optional<QDateTime> &expiresAt = _session->accessExpiresAt();
    // Renews half a minute early: a token that expires at 12:00:00 is still handed out at 11:59:30
    // and renewed from just after that. With no known expiry the renewal is skipped.
    if (expiresAt && _services.clock->now() > expiresAt->addSecs(-30)) {
        // The gateway asks about once a second while it reconnects; after a
        // failed renewal it waits out the back-off instead of asking the
        // service again each time.
        Backoff &backoff = _session->renewalBackoff();
        bool renewed = false;
        if (backoff.ready()) {
            const std::shared_ptr<bool> alive = _alive;
            renewed = co_await _session->refresh();
            if (!*alive)
                co_return std::nullopt;
            if (renewed)
                backoff.succeeded();
            else
                backoff.failed();
        }
        // Also reached while the back-off is still running, with no request made. The old token is
        // not handed out in its last seconds. A session that is otherwise usable keeps its
        // gateway, which will ask again later; one that is signed out or standing-only loses it.
        if (!renewed) {
            if (!usable() && _services.gateway)
                runInBackground(_services.gateway->disconnect(), u"gateway disconnect"_s);
            co_return std::nullopt;
        }
    }
    if (usable())
        co_return _services.api->accessToken();
    if (_services.gateway)
        runInBackground(_services.gateway->disconnect(), u"gateway disconnect"_s);
    co_return std::nullopt;
}

// Loads the members of one guild in the background. The guild id is taken by value because it is
// needed after the reply, when the caller's string may be gone.
QCoro::Task<> PlimorState::_reloadMembers(QString guildId)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _session->userId();
    Json reply;
    try {
        reply = co_await _services.rest().request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"members"_s));
    } catch (...) {
        // A members list that does not load leaves the list empty.
        co_return;
    }
    // `*alive` has to be tested first, since the other conditions read members of the state. A
    // reply is dropped when another user has signed in or the guardian lock has come on while the
    // request was out.
    if (!*alive || _disposed || _session->userId() != userId || _session->guardianLocked())
        co_return;
    // Opening guild A and then B before A's reply arrives would otherwise put A's members under B.
    if (!_navigation->guild() || _navigation->guild()->id() != guildId)
        co_return;
    _guilds->setMembers(objects(reply));
    notifyListeners();
}

// Empties the areas for both ways a session ends, `logout` and an end by the service. It leaves
// the session and the sign-in steps alone and announces nothing, so callers do both as needed. A
// new area that holds account data belongs in this list.
void PlimorState::_clearAreas()
{
    _navigation->clearSignedOut();
    _guilds->setGuilds({});
    _guilds->setMembers({});
    _settings->clearLinkPreviews();
    _settings->clearSignedOut();
    _guardian->clearSignedOut();
    _chat->clearSignedOut();
    _directMessages->clearSignedOut();
    _unread->clearSignedOut();
    _typing->clearSignedOut();
    _socialInvitations->_clearSocialInvitations();
    _voiceStates->clearSignedOut();
    _badges->_clearGameMasterBadges();
    _dispatcher->setBreakReminder(std::nullopt);
    _threads->clearSignedOut();
    _voicePreview->clearSignedOut();
    _communityLive->_resetCommunityLive();
    _links->clearSignedOut();
    _guildEntry->clearSignedOut();
    _notifications->clearSignedOut();
    _calls->clearSignedOut();
    _soundboard->clearSignedOut();
    _voice->clearSignedOut();
    _media->clearSignedOut();
}

// Signs out on this device, and at the service too when `server` is true. Failures along the way
// do not stop the local clean-up; a failed service request or token removal is thrown at the very
// end. It returns early only when the state itself is gone.
QCoro::Task<> PlimorState::logout(bool server)
{
    const std::shared_ptr<bool> alive = _alive;
    _session->bumpMessageAccessGeneration();
    // At once, not when the tokens go: a renewal or bootstrap answering
    // during the steps below belongs to the session that is ending.
    _session->endSessionGeneration();
    _typing->_disposeTypingStyle();
    // Taken now because the user is dropped further down, while the preference removals after that
    // still need the id.
    const QString userId = _session->userId();

    // Each neighbour in turn; one that fails does not keep the others
    // signed in.
    const auto step = [](QCoro::Task<> task, QString what) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            logBackgroundFailure(what, std::current_exception());
        }
    };
    co_await step(_services.preferences->removeStartingWith(u"store_catalog_v1:"_s), u"catalogue cache removal"_s);
    if (!*alive)
        co_return;
    // This call is not a coroutine, so it cannot go through `step` and catches its own failure.
    try {
        _services.alerts->clearPrivateCache();
    } catch (...) {
        logBackgroundFailure(u"notification cache removal"_s, std::current_exception());
    }
    co_await step(_services.mobilePush->detach(server), u"push detach"_s);
    if (_services.gateway)
        co_await step(_services.gateway->disconnect(), u"gateway disconnect"_s);
    co_await step(_voice->leaveVoice(), u"voice leave"_s);
    if (!*alive)
        co_return;
    // While the session can still tell the service that this user left.
    co_await step(_calls->hangUp(), u"call hang-up"_s);
    if (!*alive)
        co_return;

    // Kept instead of thrown: if the service cannot be reached, the tokens and data on this device
    // still have to go.
    std::exception_ptr serverFailure;
    if (server && _services.api && _session->refreshToken()) {
        try {
            // The request needs the refresh token, so it has to come before `forgetTokens`.
            const JsonMap body{{u"refresh"_s, *_session->refreshToken()}};
            co_await _services.rest().request(HttpMethod::Post, u"/auth/logout"_s, body);
        } catch (...) {
            serverFailure = std::current_exception();
        }
        if (!*alive)
            co_return;
    }

    std::exception_ptr vaultFailure;
    try {
        co_await _session->forgetTokens();
    } catch (...) {
        vaultFailure = std::current_exception();
    }
    if (!*alive)
        co_return;
    _services.participantAudio->load(JsonMap());
    // Only now, after voice, call and service have been told, does the session lose its user.
    _session->setUser(std::nullopt);
    _typing->invalidateTypingStyles();
    co_await step(_services.preferences->remove(u"pending_profile"_s), u"pending profile removal"_s);
    co_await step(_services.preferences->remove(u"pending_guild_link"_s), u"pending link removal"_s);
    if (!*alive)
        co_return;
    _clearAreas();
    co_await step(_services.alerts->badge(0, t(u"unread"), JsonList()), u"badge"_s);
    if (!*alive)
        co_return;
    co_await step(_services.preferences->removeStartingWith(messagePreferencePrefix(userId)),
                  u"message preferences removal"_s);
    if (!*alive)
        co_return;
    // With no user id the keys would be bare prefixes such as "lastChannel.", which belong to no
    // account.
    if (!userId.isEmpty()) {
        for (const QString &key : accountPreferenceKeys(userId)) {
            co_await step(_services.preferences->remove(key), u"account preference removal"_s);
            if (!*alive)
                co_return;
        }
    }
    _session->clearSignedOut();
    _signIn->clearSignedOut();
    notifyListeners();
    // Only one exception can leave the function. The service's failure wins and the vault's is
    // logged. Both come after `notifyListeners`, so the views are already signed out when the
    // caller sees the error.
    if (serverFailure) {
        if (vaultFailure)
            logBackgroundFailure(u"session token removal"_s, vaultFailure);
        std::rethrow_exception(serverFailure);
    }
    if (vaultFailure)
        std::rethrow_exception(vaultFailure);
}

QCoro::Task<> PlimorState::sessionRevoked()
{
    const std::shared_ptr<bool> alive = _alive;
    // A copy, because the sign-out below clears the session; the sanction is put back afterwards
    // so the signed-out view can still show it.
    const std::optional<JsonMap> sanction = _session->sanction();
    if (sanction) {
        // While this is set, `_accessToken` hands out nothing, so the gateway cannot reconnect
        // with the revoked session during the sign-out.
        _session->setStandingOnly(true);
        notifyListeners();
    }
    try {
        // `false` because the session has already ended at the service, so no logout request is
        // sent.
        co_await logout(false);
    } catch (...) {
        logBackgroundFailure(u"sign-out after revocation"_s, std::current_exception());
    }
    if (!*alive)
        co_return;
    _session->setStandingOnly(false);
    if (_services.api)
        _services.api->setStandingOnly(false);
    _services.participantAudio->load(JsonMap());
    _settings->resetMicrophoneGain();
    _session->setUser(std::nullopt);
    _session->setAuthMode(u"login"_s);
    _session->setSanction(sanction);
    // A sanction explains itself; the general notice is for a revocation that came without one.
    if (!sanction)
        setErrorText(t(u"sessionRevoked"));
    notifyListeners();
}

void PlimorState::_setStage(QString stage)
{
    _startupStage = std::move(stage);
    notifyListeners();
}

// Each run arms the next one, so cancelling `_versionTimer` ends the whole chain. The check runs
// in the background, and a slow answer does not delay the next date.
void PlimorState::_scheduleVersionCheck()
{
    _versionTimer = _services.clock->schedule(versionCheckInterval, [this] {
        runInBackground(_clientVersion->checkClientVersion(), u"client version check"_s);
        _scheduleVersionCheck();
    });
}

// The stages depend on one another: the preferences come first because noise suppression, language
// and device settings read them, and the language precedes the session so that a failed sign-in
// can be reported in the user's language.
QCoro::Task<> PlimorState::initialize()
{
    const std::shared_ptr<bool> alive = _alive;
    PreferenceStore &preferences = *_services.preferences;
    _setStage(u"learnLoadingPreferences"_s);
    // Every step below may fail on its own; start-up still reaches its end,
    // so the client never stays on the start-up view.
    const auto step = [](QCoro::Task<> task, QString what) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            logBackgroundFailure(what, std::current_exception());
        }
    };
    if (!preferences.isLoaded())
        co_await step(preferences.load(), u"preference loading"_s);
    if (!*alive)
        co_return;
    co_await step(_services.noiseSuppression->initialize(preferences), u"noise suppression set-up"_s);
    if (!*alive)
        co_return;

    _setStage(u"learnLoadingLanguage"_s);
    _texts->setBuiltIn(StateTexts::loadBuiltIn());
    _texts->setCountryTable(StateTexts::loadCountryTable());
    _texts->setChosenLanguage(preferences.text(I18nCentral::chaveIdioma()));
    I18nCentral &packs = _texts->startLanguagePacks(preferences, _services.languagePackService);
    co_await step(packs.iniciar(), u"translation packs start"_s);
    if (!*alive)
        co_return;
    // Added only after the packs have started, so changes during their start do not run through
    // `_languageChanged`. The API is therefore given the resulting language directly below.
    _packsListener = packs.addListener([this] { _languageChanged(); });
    if (_services.api)
        _services.api->setLanguage(_texts->language());
    runInBackground(_clientVersion->checkClientVersion(), u"client version check"_s);
    // Cancelling first leaves a single chain of checks, even if one had been armed before.
    _versionTimer.cancel();
    _scheduleVersionCheck();
    co_await step(_settings->loadLocal(), u"device settings"_s);
    if (!*alive)
        co_return;

    _setStage(u"learnLoadingSession"_s);
    try {
        _session->setRefreshToken(co_await _services.vault->read());
        if (!*alive)
            co_return;
        // `*alive` is tested last because the state may go during the renewal. A renewal that
        // returns false simply skips the bootstrap, and this code sets no error text for it.
        if (_session->hasRefreshToken() && co_await _session->refresh() && *alive)
            co_await bootstrap();
    } catch (...) {
        // An unreadable vault or a failed bootstrap starts signed out with
        // a notice; the failure's text never carries the token.
        if (!*alive)
            co_return;
        setErrorText(_errors->failureMessage(std::current_exception()));
    }
    if (!*alive)
        co_return;
    // The QA profile's store carries its own prefix; that profile never
    // updates itself.
    if (preferences.keyPrefix() != qaPreferencePrefix)
        _services.updater->start();

    _setStage(u"learnLoadingNotifications"_s);
    DesktopAlerts &alerts = *_services.alerts;
    // The callbacks are set before `init`, so a notification that arrives during it already has a
    // route and its texts.
    alerts.route = [this](JsonMap payload) { routeNotification(payload); };
    alerts.translate = [this](const QString &key) { return t(key); };
    if (const std::shared_ptr<HttpApi> api = _services.api) {
        // Pictures come only from the service's own media paths, as every
        // view's do; anything else gets the sender's initials.
        alerts.downloadImage = [api](QString url) -> QCoro::Task<QByteArray> {
            co_return co_await api->downloadMedia(url, notificationImageLimit);
        };
    }
    try {
        co_await alerts.init();
    } catch (...) {
        // The client runs without desktop notifications.
    }
    if (!*alive)
        co_return;
    runInBackground(packs.atualizar(), u"translation packs refresh"_s);
    // Opens the guard in `_syncDesktopTray`; the tray receives its first content from here on.
    _initialized = true;
    notifyListeners();
}

void PlimorState::dispose()
{
    // First, so that work finishing while the services go down sees a
    // closed state, publishes nothing and starts nothing new.
    if (_disposed)
        return;
    // Separate from `_alive`, which turns false only in the destructor: after this the object
    // still exists but is closed. Code that resumes in between has to test this flag as well, as
    // `_reloadMembers` does.
    _disposed = true;
    _batcher->dispose();
    _typing->invalidateTypingStyles();
    _services.livePublisher->dispose();
    if (_desktopTray)
        _desktopTray->close();
    // Remembered sign-up data (a password among it) does not outlive the state.
    _signIn->clearSignedOut();
    _services.noiseSuppression->removeListener(_noiseListener);
    _services.noiseSuppression->dispose();
    if (_soundboardUsed)
        _services.soundboardPlayer->dispose();
    _services.gameLibrary->close();
    if (_services.cosmeticsCatalog)
        _services.cosmeticsCatalog->fechar();
    _offlineTimer.cancel();
    _settings->dispose();
    _services.audioDucking->stop();
    // Collects the closes that need waiting. This function does not wait for them itself; it only
    // starts them.
    std::vector<QCoro::Task<>> closes;
    if (SocketGateway *gateway = _services.gateway.get()) {
        // Cut before the close, so that the gateway going offline does not come back through
        // `_onlineChanged` and start the notice timer again.
        disconnect(gateway, nullptr, this, nullptr);
        closes.push_back(detail::runLogged(gateway->close(), u"gateway close"_s));
    }
    _voice->dispose();
    _services.pushToTalk->stop();
    _services.alerts->dispose();
    _services.callPresentation->removeListener(_presentationListener);
    _services.callPresentation->dispose();
    _calls->dispose();
    // The call engine closes before the voice front leaves; both go after
    // this returns, and `shutDown` waits for them.
    closes.push_back(detail::runLogged(
        [](std::shared_ptr<P2PCall> callEngine, std::shared_ptr<AdaptiveVoice> voice) -> QCoro::Task<> {
            // The engine and the voice front are parameters, so the coroutine's frame shares
            // ownership and can finish after the state is gone. Each failure is logged on its own:
            // a call that fails to close still lets the voice front leave.
            try {
                co_await callEngine->close();
            } catch (...) {
                logBackgroundFailure(u"call close"_s, std::current_exception());
            }
            callEngine->dispose();
            try {
                co_await voice->leave();
            } catch (...) {
                logBackgroundFailure(u"voice disconnect"_s, std::current_exception());
            }
            voice->dispose();
        }(_services.callEngine, _services.voice),
        u"voice shut-down"_s));
    // Stored in a form that can be copied and awaited later, so `shutDown` can wait for the closes
    // even when `dispose` ran earlier on its own.
    _closesStarted = std::make_unique<Completion<void>>(share(whenAll(std::move(closes))));
    _typing->_disposeTypingStyle();
    if (I18nCentral *packs = _texts->languagePacks())
        packs->removeListener(_packsListener);
    _texts->dispose();
    _versionTimer.cancel();
    _services.updater->removeListener(_updaterListener);
    _services.updater->dispose();
    if (_services.api) {
        // Taken off before the API closes, so that an answer arriving during the close no longer
        // reaches `_clientVersion`.
        _services.api->setOnOutdated({});
        _services.api->dispose();
    }
}

QCoro::Task<> PlimorState::shutDown()
{
    // Does nothing if the state is already closed; `_closesStarted` then still holds the closes
    // begun by the first call.
    dispose();
    // A copy: the state may go while the closes run on.
    const Completion<void> closes = *_closesStarted;
    co_await closes;
}

} // namespace plimor

#include "moc_plimor_state.cpp"
