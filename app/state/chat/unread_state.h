#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/rules/guild_rail.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;
class PreferenceStore;

// The account's unread summary with the dock badge, and the server rail as
// the service keeps it.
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
    qint64 unreadBadgeCount() const;
    void updateBadge();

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

    // The next account starts without this one's summary and rail.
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
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
