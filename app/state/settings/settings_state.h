#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "services/audio_ducking.h"
#include "services/game_library.h"
#include "services/noise_policy.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class ChangeBatcher;
class SessionState;
class StateTexts;
struct StateServices;

// The settings record (the server's record merged with choices that never
// leave this device), the voice and device preferences, the presence status
// and notification scopes, and the small preferences of the settings pages.
class SettingsState {
public:
    // What the settings need to know of the voice and call areas above them;
    // neutral until those areas install their answers.
    struct MediaHooks {
        // The id of the private call in progress, none without one.
        std::function<std::optional<QString>()> activeCallId = [] { return std::nullopt; };
        std::function<std::optional<QString>()> voiceChannelId = [] { return std::nullopt; };
        std::function<void()> voiceChanged = [] {};
        std::function<void()> configurePushToTalk = [] {};
        std::function<QCoro::Task<>()> refreshUnreadSummary;
    };

    // Kept on this device, per user, never sent.
    static const QStringList &deviceLocalKeys();
    // The sub-keys of "voice" kept on this device.
    static const QStringList &deviceVoiceKeys();
    // The sound switches that travel with the server record.
    static const QStringList &serverSoundKeys();
    static const QStringList &textSizes();

    SettingsState(StateServices &services, ChangeBatcher &batcher, const StateTexts &texts, SessionState &session);
    ~SettingsState();

    MediaHooks hooks;

    const JsonMap &settings() const { return _settings; }
    // Replaces the map and raises the revision.
    void setSettings(JsonMap settings);
    qint64 settingsRevision() const { return _settingsRevision; }
    void setSettingsRevision(qint64 revision) { _settingsRevision = revision; }
    bool streamer() const;

    // Applies a patch of top-level keys locally at once, sends the server's
    // part, and keeps or rolls back; patches run one after another in call
    // order. Completes when this patch is applied, or fails with its error.
    QCoro::Task<> updateSettings(JsonMap patch);
    // Whether no patch is queued or running.
    bool updatesIdle() const { return !_chain || _chain->isDone(); }
    // (server sounds, device sounds), non-switch values dropped.
    static std::pair<JsonMap, JsonMap> splitSounds(const JsonMap &sounds);
    void _mergeSettingsFromServer(const JsonMap &record);
    void _applyNotificationCatalog();
    void _applySavedSounds();
    // The options handed to the voice engines.
    JsonMap _voiceOptions() const;

    // Writes the device-local keys present in the settings as `userId`'s
    // record on this device ("device-settings:" + id).
    QCoro::Task<> saveDeviceSettings(QString userId);

    // Voice and device preferences.
    QCoro::Task<> setNoiseMode(NoiseMode mode);
    QCoro::Task<> updateDucking(JsonMap patch);
    void _configureDucking();
    // The noise service's listener: a change of the neural model reaches
    // the engine in use.
    void _noiseChanged();
    // Start-up: the text size, the device's settings record and its window
    // preference, from the preference store.
    QCoro::Task<> loadLocal();
    double microphoneGain() const;
    QCoro::Task<> setMicrophoneGain(double gain);
    QCoro::Task<> setStreamDataSaver(bool on);
    QCoro::Task<> setCallOutputVolume(double volume);
    QCoro::Task<> _setLocalCallOption(QString key, Json value);

    // Presence status and notification scopes.
    QCoro::Task<> setStatus(QString status, std::optional<qint64> durationSeconds = std::nullopt);
    void _restoreStatusDuration();
    QCoro::Task<> setNotificationScope(QString id, JsonMap patch, bool guildScope = false);

    // Games, learning, link previews, external links and small preferences.
    QList<InstalledGame> registeredGames() const;
    QList<InstalledGame> &installedGames() { return _installedGames; }
    bool gamesLoading() const { return _gamesLoading; }
    qint64 gamesGeneration() const { return _gamesGeneration; }
    QCoro::Task<> addManualGame(QString name);
    QCoro::Task<> removeManualGame(QString id);
    void shareGameActivity(const InstalledGame &game);
    // The signed-in user's progress; empty for anyone else.
    LearningProgress learning() const;
    QCoro::Task<> saveLearning(LearningProgress progress);
    bool learningSaving() const { return _learningSaving; }
    bool learningSaveFailed() const { return _learningSaveFailed; }
    // Bumped by the step card's "retry", so that the page observer repeats
    // a save that failed.
    int learningRetries() const { return _learningRetries; }
    void setLearningRetries(int retries) { _learningRetries = retries; }
    bool learningAdvanced() const { return _learningAdvanced; }
    void setLearningAdvanced(bool shown) { _learningAdvanced = shown; }
    QCoro::Task<std::optional<JsonMap>> linkPreview(QString url);
    void clearLinkPreviews();
    // What the signed-out device keeps of no account: the device-local
    // choices, the guardian link code, the games found and the status expiry.
    void clearSignedOut();
    // Back to the neutral gain; a gain change still on its way is dropped.
    void resetMicrophoneGain();
    QString legalUrl(const QString &document) const;
    // Opens a web link in the browser, exactly as it is encoded. A link that
    // is not https, has no host or carries a user name is refused with
    // "link_unavailable"; one no browser took fails with
    // "browser_unavailable". Both are ApiErrors with their text.
    QCoro::Task<> openExternal(QUrl link);
    // The same for a link as the service writes it: encoded text, read
    // strictly, so a decoded one (a space, say) is no link.
    QCoro::Task<> openExternal(QString url);
    // A "webcal" link, in the desktop's calendar, under the same rules.
    QCoro::Task<> openCalendar(QUrl link);
    const QString &textSize() const { return _textSize; }
    QCoro::Task<> setTextSize(QString size);
    bool welcomeCommunity() const { return _welcomeCommunity; }
    void setWelcomeCommunity(bool shown) { _welcomeCommunity = shown; }
    QCoro::Task<> dismissCommunityWelcome();

    void dispose();

private:
    struct PendingNotifications {
        int token;
        std::optional<QString> account;
        JsonMap preferences;
    };

    QCoro::Task<> queuedPatch(Completion<void> previous, JsonMap patch);
    QCoro::Task<> finishPatch(Completion<void> patch, int token);
    static QCoro::Task<> swallow(Completion<void> patch);
    QCoro::Task<> _updateSettings(JsonMap patch);
    QCoro::Task<> reconfigureVoice();
    QCoro::Task<> configureEngineInUse();
    QCoro::Task<> configureEngineNow();
    QCoro::Task<> applyGainToEngine(double gain);
    QCoro::Task<> _applyMicrophoneGain(Completion<void> previous, double gain, QString userId, qint64 generation);
    QCoro::Task<> saveLocalSettings();
    QCoro::Task<> fetchLinkPreview(QString url, QString userId, Completion<std::optional<JsonMap>> result);
    QCoro::Task<> openLink(QUrl link, QString scheme);
    bool disposed() const;
    JsonMap voiceMap() const;

    StateServices &_services;
    ChangeBatcher &_batcher;
    const StateTexts &_texts;
    SessionState &_session;

    JsonMap _settings;
    qint64 _settingsRevision = 0;
    std::optional<Completion<void>> _chain;
    QList<PendingNotifications> _pendingNotifications;
    int _lastToken = 0;

    std::optional<QString> _learningAccount;
    bool _learningSaving = false;
    bool _learningSaveFailed = false;
    int _learningRetries = 0;
    bool _learningAdvanced = false;

    TimerHandle _statusTimer;
    qint64 _gainGeneration = 0;
    Completion<void> _gainChain;

    QList<InstalledGame> _installedGames;
    bool _gamesLoading = false;
    qint64 _gamesGeneration = 0;

    QList<QString> _linkPreviewOrder;
    QHash<QString, Completion<std::optional<JsonMap>>> _linkPreviews;

    QString _textSize = QStringLiteral("normal");
    bool _lastNoiseNeural = false;
    bool _welcomeCommunity = false;
    // Reconfigurations of the engine in use, one at a time.
    SerialQueue _engineConfigurations;
    quint64 _configurationsAsked = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
