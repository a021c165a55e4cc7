#pragma once

// The desktop's notification server over the session bus
// ("org.freedesktop.Notifications").

#include "services/alerts/local_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>

class QDBusMessage;
class QDBusServiceWatcher;

namespace plimor {

class FreedesktopNotifications final : public QObject, public LocalNotifications {
    Q_OBJECT

public:
    // `desktopEntry` names the program's desktop file, without ".desktop".
    FreedesktopNotifications(QDBusConnection bus, QString appName, QString desktopEntry, QObject *parent = nullptr);
    ~FreedesktopNotifications() override;

    QCoro::Task<bool> init() override;
    // The server starts nobody from a notification: there are none.
    std::optional<LocalNotificationResponse> launchDetails() override { return std::nullopt; }
    bool offersActions() const override { return _capabilities.contains(QStringLiteral("actions")); }
    bool offersInlineReply() const override { return _capabilities.contains(QStringLiteral("inline-reply")); }
    QCoro::Task<> show(LocalNotification notification) override;
    QCoro::Task<> cancel(qint64 id) override;
    QCoro::Task<> cancelAll() override;

    // The bus name that owns the service now; empty when nobody does.
    QString owner() const { return _owner; }

private Q_SLOTS:
    void actionInvoked(const QDBusMessage &message);
    void notificationReplied(const QDBusMessage &message);
    void notificationClosed(const QDBusMessage &message);
    void activationToken(const QDBusMessage &message);

private:
    struct Shown {
        qint64 id = 0;
        QString payload;
        // The keys this notification registered, and the one that carries a
        // typed reply.
        QSet<QString> keys;
        QString replyKey;
        QString token;
    };
    // The shown notification a signal speaks of, when it came from the
    // server's owner; null for anything forged or stale.
    Shown *trusted(const QDBusMessage &message, uint &serverId);
    QCoro::Task<> refreshOwner();

    QDBusConnection _bus;
    QString _appName;
    QString _desktopEntry;
    QString _owner;
    QSet<QString> _capabilities;
    QDBusServiceWatcher *_watcher = nullptr;
    // The server's ids to ours and what each registered.
    QHash<uint, Shown> _shown;
    QHash<qint64, uint> _serverIds;
};

} // namespace plimor
