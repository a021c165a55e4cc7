#pragma once

// The desktop's notification service as the alerts need it: set up, show,
// launch details, clicks, withdraw one or all.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

struct LocalNotificationAction {
    // What comes back when the action is chosen: the action's payload.
    QString key;
    QString label;
    // The action carries a typed text (a quick reply).
    bool textInput = false;
    QString placeholder;
};

struct LocalNotification {
    qint64 id = 0;
    QString title;
    QString body;
    // A local file shown as the notification's picture; empty for none.
    QString imagePath;
    // What a click on the body returns.
    QString payload;
    QList<LocalNotificationAction> actions;
    // An incoming call: urgent, and it stays until it is withdrawn.
    bool critical = false;
};

// A click or an action the desktop reported.
struct LocalNotificationResponse {
    qint64 id = 0;
    // The chosen action's key; empty for a click on the body.
    QString actionId;
    QString payload;
    std::optional<QString> input;
    // The desktop's token for raising the window, when it gave one.
    QString activationToken;
};

class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;

    // True once the service answers and accepts us.
    virtual QCoro::Task<bool> init() = 0;
    // The notification the process was started from, when the desktop
    // starts programs that way.
    virtual std::optional<LocalNotificationResponse> launchDetails() = 0;
    // Whether the service shows action buttons, and a typed reply.
    virtual bool offersActions() const = 0;
    virtual bool offersInlineReply() const = 0;
    virtual QCoro::Task<> show(LocalNotification notification) = 0;
    virtual QCoro::Task<> cancel(qint64 id) = 0;
    virtual QCoro::Task<> cancelAll() = 0;

    // Every click or action, on the event loop.
    std::function<void(LocalNotificationResponse)> onResponse;
};

} // namespace plimor
