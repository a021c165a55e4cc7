#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/user.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor {

class PlimorState;

// Notifications in both directions: which payloads become desktop
// notifications and with what, marking channels read, and where a tapped
// notification (or one kept from before sign-in) leads. Also the targets it
// opens directly: profile links, a message in its context, the live viewer.
class NotificationsState {
public:
    static constexpr int deliveredLimit = 200;
    static constexpr int endedCallsLimit = 200;

    // What the call area answers once it exists; nothing rings and nothing
    // is joined until then.
    struct Hooks {
        std::function<std::optional<JsonMap>()> incomingCall = [] { return std::nullopt; };
        std::function<std::optional<JsonMap>()> call = [] { return std::nullopt; };
        std::function<QCoro::Task<>()> acceptCall;
        std::function<QCoro::Task<>()> declineCall;
        std::function<QCoro::Task<>()> clearIncoming;
        std::function<QCoro::Task<>()> hangUp;
        std::function<QCoro::Task<>(JsonMap launch)> handleCallLaunch;
        std::function<QCoro::Task<>(Channel channel)> joinVoice;
    };

    explicit NotificationsState(PlimorState &hub);
    ~NotificationsState();

    Hooks hooks;

    QCoro::Task<> deliverNotification(JsonMap payload, bool reminder = false);
    QCoro::Task<> cancelCallNotification(JsonMap payload);
    // Never fails; the local read position only ever moves forward.
    QCoro::Task<> acknowledge(std::optional<Channel> target = std::nullopt, bool fetchLatest = false);
    // The open channel was shown at its newest end in an active window: it
    // is read up to its newest message. Nothing is sent while the records
    // read that far, and one request at a time for each newest id.
    QCoro::Task<> acknowledgeShown();

    QCoro::Task<> routeNotification(JsonMap map);
    QCoro::Task<> openProfileLink(QString username);
    QCoro::Task<> openMessageContext(JsonMap message);
    void openLive(QString username, std::optional<QString> clipSlug = std::nullopt);
    void closeLive();

    const QList<QString> &deliveredNotifications() const { return _delivered; }
    const QList<QString> &endedCalls() const { return _endedCalls; }
    // A call that ended never rings or starts here again; the oldest of
    // more than `endedCallsLimit` is forgotten.
    void _recordEndedCall(const QString &callId);
    void clearEndedCalls() { _endedCalls.clear(); }
    const std::optional<JsonMap> &pendingRoute() const { return _pendingRoute; }
    const std::optional<User> &profileLinkUser() const { return _profileLinkUser; }
    const std::optional<QString> &pendingProfile() const { return _pendingProfile; }
    const std::optional<QString> &liveSlug() const { return _liveSlug; }
    const std::optional<QString> &liveClipSlug() const { return _liveClipSlug; }
    const QString &liveReturnPage() const { return _liveReturnPage; }
    bool showPendingFriends() const { return _showPendingFriends; }
    // The friends page opens once on its pending tab (the invitations page
    // asks for it when it shows friend requests instead).
    void askPendingFriends() { _showPendingFriends = true; }
    bool showAllFriends() const { return _showAllFriends; }
    // The friends page's tab on a wide window, shared by its header and the
    // page. The one-shot flags above win over it until a tab is picked.
    const QString &friendsTab() const { return _friendsTab; }
    // Picking a tab ends what a notification asked for.
    void pickFriendsTab(QString tab)
    {
        _showPendingFriends = false;
        _showAllFriends = false;
        _friendsTab = std::move(tab);
    }
    // The phone layout takes each flag once.
    bool takePendingFriends() { return std::exchange(_showPendingFriends, false); }
    bool takeAllFriends() { return std::exchange(_showAllFriends, false); }
    bool openReportsOnHelp() const { return _openReportsOnHelp; }
    // The help page took the request: it opens the report panel once.
    void clearOpenReportsOnHelp() { _openReportsOnHelp = false; }
    const std::optional<QString> &missedCallChannel() const { return _missedCallChannel; }
    // The missed-call bar was dismissed: it goes from every channel.
    void clearMissedCallChannel() { _missedCallChannel.reset(); }
    void _setMissedCallChannel(QString channelId) { _missedCallChannel = std::move(channelId); }
    bool selfMute() const { return _selfMute; }

    // The bootstrap's steps for what waited for sign-in.
    QCoro::Task<> _routePendingRoute();
    QCoro::Task<> _openPendingProfile();
    void clearSignedOut();

private:
    std::optional<Channel> findChannel(const QString &channelId) const;
    // The newest message of the channel's cache that the service holds.
    QString newestAcknowledgeable(const QString &channelId) const;
    QCoro::Task<> notificationAction(JsonMap payload, QString kind, QString channelId, QString messageId,
                                     std::optional<Channel> channel, QString action, QString text);
    QCoro::Task<QString> latestMessageId(QString channelId);
    QCoro::Task<> openInviteCode(JsonMap map);
    QCoro::Task<> openMessageTarget(JsonMap map, QString kind);
    void keepPendingProfile(const QString &username);

    PlimorState &_hub;
    QList<QString> _delivered;
    // Per channel, the newest id `acknowledgeShown` is acknowledging.
    QHash<QString, QString> _shownAcknowledging;
    QList<QString> _endedCalls;
    std::optional<JsonMap> _pendingRoute;
    std::optional<User> _profileLinkUser;
    std::optional<QString> _pendingProfile;
    qint64 _profileLinkGeneration = 0;
    std::optional<QString> _liveSlug;
    std::optional<QString> _liveClipSlug;
    QString _liveReturnPage = QStringLiteral("explore");
    bool _showPendingFriends = false;
    bool _showAllFriends = false;
    QString _friendsTab = QStringLiteral("online");
    bool _openReportsOnHelp = false;
    std::optional<QString> _missedCallChannel;
    bool _selfMute = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
