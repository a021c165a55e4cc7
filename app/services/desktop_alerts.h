#pragma once

#include "core/json/json.h"
#include "core/rules/notification_policy.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

namespace plimor {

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
    std::function<void(JsonMap payload)> route;
    std::function<QString(QString key)> translate;
    // Fetches a notification's picture (at most 2 MiB).
    std::function<QCoro::Task<QByteArray>(QString url)> downloadImage;

    // Kind or category to switch; one absent here is on.
    QHash<QString, bool> catalog;
    // Sound name to switch, one entry for each of `soundNames`.
    QHash<QString, bool> sounds = [] {
        QHash<QString, bool> all;
        for (const QString &name : soundNames())
            all.insert(name, true);
        return all;
    }();
    bool doNotDisturb = false;
    // Streamer mode: no sender, text or picture leaves the client.
    bool privateMode = false;
    bool microphoneSounds = true;
    bool deafened = false;
    // The alert volume, 0 to 0.5: half the voice settings' app volume.
    double volume = 0.5;
    QSet<QString> mutedChannels;

    // Shows and focuses the main window, with the desktop's activation
    // token when one came with the click; set by the program's entry.
    std::function<void(QString activationToken)> raiseWindow;

    NotificationPolicy &policy() { return _policy; }
    const NotificationPolicy &policy() const { return _policy; }

    virtual QCoro::Task<> init() = 0;
    // Completes once the notification is handed to the desktop; fails when
    // it cannot be shown.
    virtual QCoro::Task<> notify(AlertRequest request) = 0;
    virtual QCoro::Task<> sound(QString name, bool force = false) = 0;
    virtual QCoro::Task<> startRinging() = 0;
    virtual void stopRinging() = 0;
    virtual void silence() = 0;
    virtual QCoro::Task<> badge(qint64 count, QString description, JsonList channels) = 0;
    // Throws when the cached pictures cannot be removed, after the rest is
    // done.
    virtual void clearPrivateCache() = 0;
    virtual void dispose() = 0;

private:
    NotificationPolicy _policy;
};

} // namespace plimor
