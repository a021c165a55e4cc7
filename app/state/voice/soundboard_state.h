#pragma once

#include "core/async/async.h"
#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QKeyEvent;

namespace plimor {

class PlimorState;

// The short sounds around voice rooms and calls: the alert service's cues
// (join, leave, mute, deafen…), rate-limited per user, and the soundboard:
// preferences, playing a clip, the Ctrl+Alt+1…9 favourites, and sounds other
// people played. Also the lazily made live publisher and a server's live.
class SoundboardState {
public:
    static constexpr int favoritesLimit = 100;

    explicit SoundboardState(PlimorState &hub);
    ~SoundboardState();

    // Alert cues.
    QCoro::Task<> _voiceSound(QString name, std::optional<QString> userId = std::nullopt);
    void _configureAlertAudio();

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

    // Live.
    std::optional<JsonMap> liveForGuild(const QString &guildId) const;

    void clearSignedOut();

private:
    PlimorState &_hub;
    QHash<QString, QDateTime> _voiceSoundTimes;
    QHash<QString, QDateTime> _recentOwnSounds;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
