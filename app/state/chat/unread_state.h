#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/rules/guild_rail.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class Channel;
class PlimorState;
class PreferenceStore;

// How far the viewer has read a channel.
struct ReadState {
    // Empty when the service names no message read.
    QString lastReadId;
    // As the service sent it (a number, or nothing): each view counts and
    // shows it its own way.
    Json mentionCount;
    bool unread = false;
    // A read state from READY says nothing of unread: it is the channel's
    // last message differing from `lastReadId`, worked out when asked, so
    // that READY needs no walk over the channels.
    bool unreadFromLastMessage = false;
};

// One of READY's read-state records ({"channel_id", "last_read_id",
// "mention_count"}).
ReadState recordReadState(const JsonMap &record);
// What a channel record says of itself ("last_read_id", "mention_count",
// "unread"), for a channel no read state is held for.
ReadState channelRecordReadState(const JsonMap &record);

// The account's unread summary with the dock badge, the read state of each
// channel, and the server rail as the service keeps it.
class UnreadState {
public:
    explicit UnreadState(PlimorState &hub);
    ~UnreadState();

    const std::optional<JsonMap> &unreadSummary() const { return _unreadSummary; }
    void setUnreadSummary(std::optional<JsonMap> summary) { _unreadSummary = std::move(summary); }
    qint64 unreadSummaryGeneration() const { return _unreadSummaryGeneration; }
    bool unreadSummaryBusy() const { return _unreadSummaryBusy; }
    // One request in flight; callers meanwhile coalesce into one more.
    QCoro::Task<> refreshUnreadSummary();
    // The same in the background, for the events that ask on every arrival:
    // most find the summary not wanted or already on its way, and start no
    // coroutine for that.
    void requestUnreadSummary();
    qint64 unreadBadgeCount() const;
    void updateBadge();

    // The one way to ask whether a channel is unread, its mentions and its
    // read position: the state held for its id, else what its record says.
    // Held apart from the channel records, so a replaced record keeps it.
    ReadState readState(const Channel &channel) const;
    bool holdsReadState(const QString &channelId) const { return _readStates.contains(channelId); }
    // READY's list, in one pass; a channel listed twice takes its last.
    void replaceReadStates(const Json &readStates);
    void setReadState(const QString &channelId, ReadState state);
    // The state held for a channel, to be changed in place by an event;
    // taken from `record` (one of the channel's records) when none is held.
    ReadState &changeReadState(const QString &channelId, const JsonMap &record);

    const Rail &railItems() const { return _railItems; }
    qint64 railRevision() const { return _railRevision; }
    const QSet<QString> &openRailFolders() const { return _openRailFolders; }
    // The rail as shown: reconciled with the joined servers, the cleaned pin
    // list ("pinned_guilds") and the sort order ("guild_sort").
    Rail shownRail() const;
    QCoro::Task<> loadGuildRail();
    void _applyRail(const JsonMap &reply);
    void _railChanged();
    void _receiveRail(const JsonMap &reply);
    void _setRailItems(Rail rail) { _railItems = std::move(rail); }
    void _setOpenRailFolder(const QString &folderId, bool open);
    // This device's copies, per user: the next start shows the rail and the
    // open folders before the service answers.
    static QCoro::Task<> _storeRail(PreferenceStore &store, const QString &userId, const JsonList &items);
    QCoro::Task<> _storeOpenRailFolders(PreferenceStore &store, const QString &userId) const;

    // The next account starts without this one's summary, read states and
    // rail.
    void clearSignedOut();

private:
    QCoro::Task<> summaryLoop();
    bool summaryAllowed() const;

    PlimorState &_hub;
    std::optional<JsonMap> _unreadSummary;
    // What the dock shows now, so that the many identical updates the
    // events ask for are not sent again.
    bool _badgeSent = false;
    qint64 _sentCount = 0;
    std::optional<JsonMap> _sentSummary;
    qint64 _unreadSummaryGeneration = 0;
    bool _unreadSummaryBusy = false;
    Rail _railItems;
    qint64 _railRevision = 0;
    QSet<QString> _openRailFolders;
    QHash<QString, ReadState> _readStates;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
