#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace plimor {

class PlimorContext;
class PlimorState;

// How long a chosen status lasts; 0 seconds means until changed.
struct StatusDuration {
    qint64 seconds;
    QString key;
};
const QList<StatusDuration> &statusDurations();

// The presence status menu: "online" at once, the other statuses through a
// submenu of durations. The shown status changes once the service accepted
// the choice; a refusal is reported as a toast.
QWidget *statusMenu(PlimorContext &context);

// The signed-in account and the way to another one, which is signing out.
QWidget *accountsMenu(PlimorContext &context, PlimorState &state);

} // namespace plimor
