#pragma once

#include "core/async/async.h"
#include "core/json/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;
struct ReadState;

// Applies the gateway's events to the state, one at a time in arrival order:
// the access-change guard that makes message work in flight drop its reply,
// the rule of each event family, and the common tail that asks for one
// coalesced notification per frame. An event whose handling fails is
// logged and the next one runs.
class RealtimeDispatcher {
public:
    // Operations of areas built after this one or not built yet
    // (notification delivery, guardian requests, calls, voice sounds); left
    // empty they are skipped.
    struct Hooks {
        std::function<void(const QString &type, const JsonMap &data)> callEvent;
        std::function<void(const JsonMap &data, bool reminder)> deliverNotification;
        std::function<void(const JsonMap &data)> receiveGuardianRequest;
        std::function<void(const JsonMap &message)> openMessageContext;
        std::function<void(const JsonMap &data)> receiveVoiceSound;
    };

    explicit RealtimeDispatcher(PlimorState &hub);
    ~RealtimeDispatcher();

    Hooks hooks;

    // Whether the event's payload is copied before its records are kept:
    // a payload its sender may still write is; a frame decoded for this
    // delivery is kept as it is, which spares every event a copy.
    enum class Payload { copied, kept };
    void dispatch(const JsonMap &event, Payload payload = Payload::copied);
    // The READY payload: caches replaced, settings merged, read states set.
    void _ready(const JsonMap &data);
    QCoro::Task<> _gatewayRevoked();
    void _connectGateway(const QString &token);
    QCoro::Task<> _receiveSettings(JsonMap data);

    const std::optional<QString> &breakReminder() const { return _breakReminder; }
    void setBreakReminder(std::optional<QString> text) { _breakReminder = std::move(text); }
    // Events whose handling failed, since start.
    int failedEvents() const { return _failedEvents; }

private:
    // True when the event returns early, without the common tail.
    bool apply(const QString &type, const JsonMap &data);
    bool applyMessage(const QString &type, const JsonMap &data);
    void applyReadyEvent(const JsonMap &data);
    void applyGuild(const QString &type, const JsonMap &data);
    void applyChannel(const QString &type, const JsonMap &data);
    // The read state of a channel whose record an update replaces.
    void keepReadState(const QString &channelId, const JsonMap &replaced, const JsonMap &update,
                       const JsonMap &updated);
    void applyRecipientRemove(const JsonMap &data);
    void applyMember(const QString &type, const JsonMap &data);
    void indexMembers(const JsonList &members, qint64 revision);
    void applyRole(const QString &type, const JsonMap &data);
    void applyRelationship(const QString &type, const JsonMap &data);
    void applyUser(const JsonMap &data);
    void applyStanding(const JsonMap &data);
    void applyFamily(const JsonMap &data);
    void applyNotification(const QString &type, const JsonMap &data);
    void applyReadState(const JsonMap &data);
    // A deleted message that mentioned the user after the channel's read
    // position no longer waits to be read.
    void forgetDeletedMention(const QString &channelId, const QString &messageId);
    void sortGuilds(QList<class Guild> &guilds) const;
    void updateWelcome(bool anyOfficial);
    void commonTail(const QString &type, bool accessChanging, bool targetsOpen,
                    const std::optional<QString> &reopenTarget);
    // Hands `visit` the channel records of the servers, then of the
    // conversations, with this id; an index refreshed whenever either list
    // changed.
    template <typename Visit>
    void forEachChannelRecord(const QString &channelId, Visit &&visit);
    // The read state of the channel's first record, made from it when the
    // state has none yet; null when no list holds the channel.
    ReadState *channelReadState(const QString &channelId);
    void refreshChannelIndex();
    void scheduleReconnect();
    // Reloads what the composer offers in the channel, in the background.
    void reloadChatAttention(const QString &channelId);
    // The same once the events of this turn are handled: a burst of member
    // or role changes asks the service once, not once an event.
    void reloadChatAttentionOnce(const QString &channelId);

    PlimorState &_hub;
    std::optional<QString> _breakReminder;
    int _failedEvents = 0;
    struct IndexedChannel {
        JsonMap record;
        // The refresh that last saw the channel; older ones are gone.
        quint64 seen = 0;
    };
    QHash<QString, IndexedChannel> _channelIndex;
    QMultiHash<QString, JsonMap> _channelIndexExtra;
    quint64 _indexRefresh = 0;
    qint64 _indexedGuilds = -1;
    qint64 _indexedDms = -1;
    TimerHandle _reconnectTimer;
    // Each user's record in the open server's member list, so that a member
    // event finds its entry without reading every record: trusted while the
    // list is the one indexed and no one else changed it (its revision and
    // size), else built again.
    struct MemberIndex {
        JsonList list;
        qint64 revision = -1;
        qsizetype size = 0;
        bool unique = true;
        QHash<QString, JsonMap> byUser;
    };
    MemberIndex _memberIndex;
    QSet<QString> _attentionReloads;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
