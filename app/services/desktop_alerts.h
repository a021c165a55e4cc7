#pragma once

#include "core/json/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

namespace plimor {

// What decides, per channel or server, whether a notification may sound or
// show. The state fills it from the settings and the notification scopes.
class NotificationPolicy {
public:
    virtual ~NotificationPolicy() = default;

    // Channel or server id to its scope map ("level", "suppress_everyone",
    // "notify_golive", "muted_until", "muted_forever").
    JsonMap scopes;
    bool notifyGolive = true;
    JsonMap quietHours;

    // Whether a notification of `kind` may reach the user now.
    virtual bool allows(const QString &channelId, bool doNotDisturb, const QString &kind) const = 0;
};

// One desktop notification as the state asks for it.
struct AlertRequest {
    QString body;
    std::function<void()> onTap;
    QString title;
    QString type;
    QString channel;
    QString guild;
    QString image;
    QString serverImage;
    bool mention = false;
    bool canReply = true;
    bool everyone = false;
    JsonMap routing;
    // Runs a button of the notification (a quick reply, mark read, answer);
    // a failure of the task is the failure of that action, for the alert
    // service to report.
    std::function<QCoro::Task<>(QString action, QString text)> onAction;
};

// Desktop notifications, alert sounds, ringing and the dock badge.
class DesktopAlerts {
public:
    virtual ~DesktopAlerts() = default;

    // The sound switches the alert service knows; only these are ever set.
    static QStringList soundNames()
    {
        return {QStringLiteral("join"),    QStringLiteral("leave"),  QStringLiteral("message"),
                QStringLiteral("mention"), QStringLiteral("call"),   QStringLiteral("disconnect"),
                QStringLiteral("mute"),    QStringLiteral("unmute"), QStringLiteral("deafen"),
                QStringLiteral("undeafen")};
    }

    // Set by the state before `init`.
    std::function<void(JsonMap payload)> router;
    std::function<QString(QString key)> translate;
    // Fetches a notification's picture (at most 2 MiB).
    std::function<QCoro::Task<QByteArray>(QString url)> downloadImage;

    // Category to switch; a category absent here is on.
    QHash<QString, bool> catalogue;
    // Sound name to switch, one entry for each of `soundNames`.
    QHash<QString, bool> sounds = [] {
        QHash<QString, bool> all;
        for (const QString &name : soundNames())
            all.insert(name, true);
        return all;
    }();
    bool doNotDisturb = false;
    bool streamer = false;
    bool microphoneSounds = true;
    bool deafened = false;
    double volume = 1;
    QSet<QString> mutedChannels;

    virtual NotificationPolicy &policy() = 0;

    virtual QCoro::Task<> init() = 0;
    // Completes once the notification is handed to the desktop; fails when
    // it cannot be shown.
    virtual QCoro::Task<> notify(AlertRequest request) = 0;
    virtual QCoro::Task<> sound(QString name, bool force = false) = 0;
    virtual QCoro::Task<> startRinging() = 0;
    virtual void stopRinging() = 0;
    virtual void silence() = 0;
    virtual QCoro::Task<> badge(qint64 count, QString description, JsonList channels) = 0;
    virtual void clearPrivateCache() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
