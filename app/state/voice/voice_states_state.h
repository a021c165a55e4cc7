#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/guild.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Who is in which voice channel, and which users are live now. Both are kept
// from events without any media engine; the engines only read them.
class VoiceStatesState {
public:
    explicit VoiceStatesState(PlimorState &hub);
    ~VoiceStatesState();

    // What the voice area answers once it exists; neutral until then.
    struct Hooks {
        std::function<std::optional<QString>()> voiceChannelId = [] { return std::nullopt; };
        std::function<bool()> voiceConnected = [] { return false; };
        std::function<void(const JsonList &states)> presence = [](const JsonList &) {};
        std::function<void(const QString &sound, const QString &userId)> voiceSound = [](const QString &,
                                                                                         const QString &) {};
        std::function<void()> ownStateChanged = [] {};
    };
    Hooks hooks;

    const QHash<QString, JsonList> &voiceStates() const { return _voiceStates; }
    qint64 voiceStatesRevision() const { return _voiceStatesRevision; }
    void bumpVoiceStatesRevision() { ++_voiceStatesRevision; }
    // The states of one channel as a channel's own request gave them.
    void setChannelStates(const QString &channelId, JsonList states);
    // The states of a server's voice channels, four requests at a time.
    QCoro::Task<> _loadVoiceStates(Guild guild);
    // "VOICE_STATE_UPDATE", "GOLIVE_UPDATE", "VOICE_ACTIVITY_UPDATE".
    void applyVoiceState(const QString &type, const JsonMap &data);
    QSet<QString> participants(const QString &channelId) const;

    const QHash<QString, JsonMap> &livesByUser() const { return _livesByUser; }
    // The users of `livesByUser` in the order their records arrived; an
    // update keeps a record's place, an end and a new start move it last.
    const QList<QString> &liveOrder() const { return _liveOrder; }
    qint64 liveRevision() const { return _liveRevision; }
    void applyLiveState(const JsonMap &data);
    QCoro::Task<> refreshLiveNow(std::optional<Milliseconds> stale = std::nullopt);

    void clearSignedOut();

private:
    static QString userOf(const JsonMap &state);
    void putLive(const QString &user, JsonMap record);
    void removeLive(const QString &user);
    void clearLives();

    PlimorState &_hub;
    QHash<QString, JsonList> _voiceStates;
    qint64 _voiceStatesRevision = 0;
    QHash<QString, JsonMap> _livesByUser;
    QList<QString> _liveOrder;
    qint64 _liveRevision = 0;
    bool _liveRefreshing = false;
    std::optional<qint64> _liveRefreshedAt;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
