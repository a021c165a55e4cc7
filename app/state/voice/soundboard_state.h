#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "services/soundboard_player.h"

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace plimor {

class LivePublisher;
class PlimorState;

// The short sounds around voice rooms and calls: the alert service's cues
// (join, leave, mute, deafen…), rate-limited per user, and the soundboard:
// preferences, playing a clip, the Ctrl+Alt+1…9 favourites, and sounds other
// people played. Also the lazily made live publisher and a server's live.
class SoundboardState {
public:
    static constexpr int favoritesLimit = 100;
    // Favourites reachable from the keyboard: Ctrl+Alt+1 to Ctrl+Alt+9.
    static constexpr int shortcutCount = 9;
    // A member's join or leave cue sounds at most once in this time.
    static constexpr qint64 voiceSoundSpacingMs = 1500;
    static constexpr qint64 voiceSoundMemorySeconds = 10;
    // The echo of the user's own play is skipped this long.
    static constexpr qint64 ownSoundMemorySeconds = 30;

    explicit SoundboardState(PlimorState &hub);
    ~SoundboardState();

    // The room's id, else the call's "channel_id"; none outside both.
    std::optional<QString> currentChannelId() const;
    bool inCallOrVoice() const;

    // Alert cues.
    QCoro::Task<> _voiceSound(QString name, std::optional<QString> userId = std::nullopt);
    // The alerts' volume, deafen and do-not-disturb from the settings and
    // the room; the state writes them on every change, so notifications
    // follow them before any voice cue plays.
    void _writeAlertAudio();
    // The same, and a clip playing stops when they silence it.
    void _configureAlertAudio();

    // The rules the hub hands the soundboard player when it first uses it.
    SoundboardPlayer::Policy playerPolicy();

    // The soundboard.
    JsonMap soundboardPreferences() const;
    QSet<QString> soundboardMutedUsers() const;
    QStringList soundboardFavorites() const;
    QCoro::Task<> favoriteSound(QString soundId);
    QCoro::Task<> updateSoundboard(JsonMap patch);
    QCoro::Task<> playSoundboard(JsonMap sound);
    QCoro::Task<> playSoundboardShortcut(int index);
    // True when the key event was taken for a favourite.
    bool _soundboardKeyEvent(const QKeyEvent &event);
    // "voice_sound": someone in the room or call played a clip.
    void _receiveVoiceSound(const JsonMap &data);
    const QHash<QString, QDateTime> &voiceSoundTimes() const { return _voiceSoundTimes; }

    // Live.
    // The live publisher; on first use it starts re-checking its guard of
    // the call's audio after every change of the state.
    LivePublisher &livePublisher();
    std::optional<JsonMap> liveForGuild(const QString &guildId) const;

    void clearSignedOut();

private:
    // The digit 1…9 of the number-row key the event pressed, read from its
    // physical position; none for any other key or a press that typed a
    // character of the layout's third level.
    static std::optional<int> numberRowDigit(const QKeyEvent &event);
    void pruneOwnSounds(const QDateTime &now);

    PlimorState &_hub;
    QHash<QString, QDateTime> _voiceSoundTimes;
    QHash<QString, QDateTime> _recentOwnSounds;
    bool _livePublisherUsed = false;
    QMetaObject::Connection _liveListener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
