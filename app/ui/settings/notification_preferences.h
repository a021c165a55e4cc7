#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// What one opening of the preferences works on, until it closes.
struct NotificationChoices {
    QString id;
    bool server = false;
    // As stored: a level outside the three options is sent back unchanged.
    QString level = QStringLiteral("all");
    QString mute = QStringLiteral("keep");
    bool suppressEveryone = false;
    bool goLive = true;
    // Neither the service nor the cache gave anything: what is shown are
    // the defaults, and saving writes them over values never seen.
    bool unloaded = false;

    static NotificationChoices from(QString id, bool server, const JsonMap &stored);
    // The PATCH body: "mute_for" only for a new mute choice, the server's
    // two switches only for a server.
    JsonMap body() const;
};

// The level and mute choices, in menu order (value, label key).
const QList<std::pair<QString, QString>> &notificationLevelOptions();
const QList<std::pair<QString, QString>> &notificationMuteOptions();

// The notification settings of a channel or, with `guildScope`, a server:
// an anchored menu at `anchor` in a wide window (the control's rectangle
// when none is given), a dialog otherwise. Completes when it has closed;
// nothing shows when `control` is gone before the current values arrive.
QCoro::Task<> notificationPreferences(QPointer<QWidget> control, PlimorContext *context, QString id, bool guildScope,
                                      std::optional<QRectF> anchor = std::nullopt);

} // namespace plimor
