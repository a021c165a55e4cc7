#pragma once

// The application state: a hub that owns the services, the publication and
// the areas, and runs the sequences that cross them. Screens reach an area
// through its accessor and call its operations by their own names.
//
// | area                 | holds                                                                 |
// |----------------------|-----------------------------------------------------------------------|
// | hub (this class)     | publication (notify, coalesced flush, frequent counters), `t`, tray   |
// |                      | menu, gateway online state and token provider, dispose                |
// | `texts()`            | built-in tables, translation packs, language, locale                  |
// | `errors()`           | error texts: `errorMessage`, `failureMessage`, `mfaLockMessage`       |
// | `session()`          | signed-in user, session family, restrictions, presences, accepting a  |
// |                      | session, the shared renewal; sign-out and revocation (hub)            |
// | `settings()`         | settings record and its update chain, voice and device preferences,   |
// |                      | presence status, notification scopes, games, link previews, external  |
// |                      | links, text size, community welcome                                   |
// | `navigation()`       | page and its gates, settings section, open server and channel,        |
// |                      | back and forward history                                              |
// | `guilds()`           | servers, members of the open one, permission mask and checks         |
// | `clientVersion()`    | version check, outdated client, updater's newer release              |
// | `signIn()`           | sign-in steps, session setup and its retry, social and browser sign-in|
// | `guardian()`         | guardian controls' allowances, the link request the teen confirms     |
// | hub (this class)     | window focus and exit notice, profile reload, age entry, countries,   |
// |                      | the interface language, `changedInPlace`                              |
// | `chat()`             | open channel's history, message cache and stored copies              |
// | `messageActions()`   | sending, a message's menu actions, older and newer pages, scopes     |
// | `directMessages()`   | conversations, relationships, recipients, send state                  |
// | `unread()`           | unread summary and dock badge, server rail                            |
// | `typing()`           | who is typing, typing-style switches                                  |
// | `socialInvitations()`| contact and community invitations                                     |
// | `voiceStates()`      | who is in which voice channel, who is live                            |
// | `badges()`           | game-master badges                                                    |
// | `dispatcher()`       | realtime events                                                       |
// | `threads()`          | the open thread pane, its paging and live replies, thread channels,  |
// |                      | thread summaries on cached messages                                   |
// | `voicePreview()`     | the voice channel shown before joining, the connection warm-up        |
// | `chatAttention()`    | attention records per channel, announcements, what the composer offers|
// | `communityLive()`    | message polls, onboarding questionnaires, a message's cached copies  |
// | `links()`            | deep links, links kept until sign-in, the server preview page         |
// | `guildEntry()`       | opening a server: entry channel, settings, discovery, live; emojis   |
// | `rail()`             | pins, sort, folders and moves of the rail; unread totals per server   |
// | `invites()`          | server and group invites, free library packs                          |
// | `notifications()`    | delivery, read acknowledgement, routing and the targets it opens      |
// | `decorArt()`         | decoration id to art reference (built-in art first)                   |
// | `media()`            | what the voice room and the call share: the media, call-event and     |
// |                      | voice-request queues, admission and takeover, the ownership id        |
// | `voice()`            | the voice room: join, leave, own state and its report, speaking,      |
// |                      | push-to-talk, people, moderation, stage, sources, screen sharing      |
// | `calls()`            | private calls: ring, answer, start, hang up, call events, controls    |
// | `soundboard()`       | alert cues, the soundboard and its shortcuts, a server's live         |

#include "core/async/clock.h"
#include "state/change_batcher.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

template <typename T>
class Completion;

// Each file includes the areas it uses, so that a change to one area
// rebuilds only what reaches it.
class ChatAttentionState;
class ChatState;
class ClientVersionState;
class CommunityLiveState;
class DecorArtMap;
class DeepLinks;
class DesktopTraySync;
class DirectMessagesState;
class ErrorTexts;
class GameMasterBadges;
class GuardianState;
class GuildEntryState;
class GuildsState;
class InvitesState;
class JsonMap;
class MediaLibrary;
class MediaSessions;
class CallsState;
class MessageActions;
class NavigationState;
class NotificationsState;
class RealtimeDispatcher;
class ServerRail;
class SessionState;
class SettingsState;
class SignInSteps;
class SocialInvitationsState;
class SoundboardPlayer;
class SoundboardState;
struct StateServices;
class StateTexts;
class ThreadsState;
class TypingState;
class UnreadState;
class VoicePreview;
class VoiceRoom;
class VoiceStatesState;

class PlimorState : public QObject {
    Q_OBJECT
public:
    // What the tray menu shows of a voice room or call, from the areas that
    // hold them; outside of both by default.
    struct CallSummary {
        bool inCall = false;
        bool privateCall = false;
        QString voiceChannelName;
        bool muted = false;
        bool deafened = false;
    };

    explicit PlimorState(StateServices services, QObject *parent = nullptr);
    ~PlimorState() override;

    StateServices &services() { return _services; }
    ChangeBatcher &batcher() { return *_batcher; }
    StateTexts &texts();
    const ErrorTexts &errors() const;
    SessionState &session();
    NavigationState &navigation();
    SignInSteps &signIn();
    SettingsState &settings();
    GuildsState &guilds();
    ClientVersionState &clientVersion();
    GuardianState &guardian();
    ChatState &chat();
    MessageActions &messageActions();
    DirectMessagesState &directMessages();
    UnreadState &unread();
    TypingState &typing();
    SocialInvitationsState &socialInvitations();
    VoiceStatesState &voiceStates();
    GameMasterBadges &badges();
    RealtimeDispatcher &dispatcher();
    ThreadsState &threads();
    VoicePreview &voicePreview();
    ChatAttentionState &chatAttention();
    CommunityLiveState &communityLive();
    DeepLinks &links();
    GuildEntryState &guildEntry();
    ServerRail &rail();
    InvitesState &invites();
    NotificationsState &notifications();
    // Decoration id to art reference, for the life of the state.
    DecorArtMap &decorArt();
    const DecorArtMap &decorArt() const;
    MediaSessions &media();
    VoiceRoom &voice();
    CallsState &calls();
    SoundboardState &soundboard();

    QString t(QStringView key) const;
    // The text of a key whose message counts `count`, in its plural form.
    QString t(QStringView key, qint64 count) const;
    void notifyListeners() { _batcher->notifyListeners(); }
    void _scheduleGateway(std::optional<ChangeBatcher::Signal> signal = std::nullopt)
    {
        _batcher->scheduleGateway(signal);
    }

    bool initialized() const { return _initialized; }
    void setInitialized(bool initialized) { _initialized = initialized; }
    bool disposed() const { return _disposed; }
    bool gatewayOnline() const { return _gatewayOnline; }
    bool offlineNotice() const { return _offlineNotice; }
    bool windowActive() const { return _windowActive; }
    void setWindowActive(bool active) { _windowActive = active; }
    // Set while the window is captured for a feedback report; in streamer
    // mode the capture then leaves out private content.
    bool captureMasking() const { return _captureMasking; }
    void setCaptureMasking(bool masking) { _captureMasking = masking; }
    bool hidePrivateContent() const;
    const std::optional<QString> &errorText() const;
    void setErrorText(std::optional<QString> text);
    const QString &startupStage() const { return _startupStage; }

    std::function<CallSummary()> callSummary = [] { return CallSummary(); };
    // The soundboard player; its policy is re-checked on every notification
    // once it has been used.
    SoundboardPlayer &soundboardPlayer();
    // A media library for the composer's library panel, bound to the account
    // signed in now: it keeps working across token renewals and refuses once
    // another account (or none) is signed in.
    std::unique_ptr<MediaLibrary> openMediaLibrary();

    // Start-up: preferences and tables, the stored session renewed through
    // the vault, the version check every six hours. The stage text names
    // the step under way.
    QCoro::Task<> initialize();
    // Loads the signed-in user's servers, conversations and realtime
    // connection, with the per-device choices of that account.
    QCoro::Task<> bootstrap();
    static constexpr Milliseconds versionCheckInterval{6 * 60 * 60 * 1000};

    // Realtime events, applied by the dispatcher. The state keeps a copy of
    // the payload: the caller may go on writing the map it handed over.
    void _gateway(const JsonMap &event);
    // A frame the gateway decoded for this delivery alone: no one writes its
    // payload afterwards, so the state keeps its records as they are.
    void _gatewayFrame(const JsonMap &frame);
    // Ends the session here and, with `server`, at the service; every area
    // is cleared even when the service cannot be reached, and that failure
    // is raised afterwards.
    QCoro::Task<> logout(bool server = true);
    // The service revoked the session (a ban, a suspension, a closed
    // family): signed out, keeping the sanction to show.
    QCoro::Task<> sessionRevoked();
    // The gateway's token provider: renews a token about to expire first.
    QCoro::Task<std::optional<QString>> _accessToken();
    // Closes every service at once; the call and voice engines leave and the
    // gateway closes in the background, without holding up the caller.
    void dispose();
    // Disposes, then waits until those background closes have ended (a
    // failure among them is logged), so that the servers hear the leave and
    // no capture stays open when the program ends. The caller bounds it.
    QCoro::Task<> shutDown();

    // Records the window focus and tells the service of it.
    void setWindowFocus(bool active);
    // Tells the service that this device leaves its call and voice room;
    // never fails, and does nothing once disposed.
    QCoro::Task<> notifyDesktopExit();
    // Which media session this device owns, from the area that holds it;
    // none by default.
    std::function<std::optional<QString>()> mediaOwnershipId = [] { return std::nullopt; };
    // Reloads the live-now list unless it is younger than `stale`; never
    // fails.
    QCoro::Task<> refreshLiveNow(std::optional<Milliseconds> stale = std::nullopt);
    // Opens a tapped desktop notification's target, in the background.
    void routeNotification(const JsonMap &payload);
    // Re-reads the signed-in profile and the guardian's controls, and runs
    // the bootstrap when the guardian lock has just been lifted.
    QCoro::Task<> refreshProfile();
    // Opens the age-verification section of the settings.
    void verifyAge();
    // Country code to its name in the interface language.
    JsonMap countries() const;
    // Switches the interface language; none follows the device. A pack
    // that cannot be had fails with ApiError "offline" and changes nothing.
    QCoro::Task<> chooseLanguage(std::optional<QString> code);
    // Views that edited state data in place make every view rebuild.
    void changedInPlace();
    // The translation packs' listener.
    void _languageChanged();

Q_SIGNALS:
    // Re-emitted from the publication: every notification.
    void changed();

private:
    friend class RealtimeDispatcher;
    friend class CommunityLiveState;
    friend class NotificationsState;
    void _syncDesktopTray();
    void _onlineChanged(bool online);
    QCoro::Task<> _reloadMembers(QString guildId);
    // What every area forgets when the signed-in user goes.
    void _clearAreas();
    void _setStage(QString stage);
    void _scheduleVersionCheck();

    // Owned apart so that this header needs none of the services' headers.
    std::unique_ptr<StateServices> _ownedServices;
    StateServices &_services;
    std::unique_ptr<ChangeBatcher> _batcher;
    std::unique_ptr<StateTexts> _texts;
    std::unique_ptr<SessionState> _session;
    std::unique_ptr<ErrorTexts> _errors;
    std::unique_ptr<SettingsState> _settings;
    std::unique_ptr<NavigationState> _navigation;
    std::unique_ptr<GuildsState> _guilds;
    std::unique_ptr<ClientVersionState> _clientVersion;
    std::unique_ptr<SignInSteps> _signIn;
    std::unique_ptr<GuardianState> _guardian;
    std::unique_ptr<GameMasterBadges> _badges;
    std::unique_ptr<DirectMessagesState> _directMessages;
    std::unique_ptr<ChatState> _chat;
    std::unique_ptr<MessageActions> _messageActions;
    std::unique_ptr<UnreadState> _unread;
    std::unique_ptr<TypingState> _typing;
    std::unique_ptr<SocialInvitationsState> _socialInvitations;
    std::unique_ptr<VoiceStatesState> _voiceStates;
    std::unique_ptr<RealtimeDispatcher> _dispatcher;
    std::unique_ptr<ThreadsState> _threads;
    std::unique_ptr<VoicePreview> _voicePreview;
    std::unique_ptr<DesktopTraySync> _desktopTray;
    std::unique_ptr<ChatAttentionState> _chatAttention;
    std::unique_ptr<CommunityLiveState> _communityLive;
    std::unique_ptr<DeepLinks> _links;
    std::unique_ptr<GuildEntryState> _guildEntry;
    std::unique_ptr<ServerRail> _rail;
    std::unique_ptr<InvitesState> _invites;
    std::unique_ptr<NotificationsState> _notifications;
    std::unique_ptr<DecorArtMap> _decorArt;
    std::unique_ptr<MediaSessions> _media;
    std::unique_ptr<VoiceRoom> _voice;
    std::unique_ptr<CallsState> _calls;
    std::unique_ptr<SoundboardState> _soundboard;
    // Set by `dispose`: done once the closes it started have ended.
    std::unique_ptr<Completion<void>> _closesStarted;

    bool _initialized = false;
    bool _disposed = false;
    bool _soundboardUsed = false;
    bool _gatewayOnline = true;
    bool _offlineNotice = false;
    bool _windowActive = true;
    bool _captureMasking = false;
    TimerHandle _offlineTimer;
    TimerHandle _versionTimer;
    int _noiseListener = 0;
    int _updaterListener = 0;
    int _presentationListener = 0;
    int _packsListener = 0;
    QString _startupStage = QStringLiteral("learnLoadingPreferences");
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
