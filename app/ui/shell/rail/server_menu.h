#pragma once

#include "core/models/guild.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace plimor {

class PlimorContext;

// The server's menu entries, in the order of a narrow menu (a desktop menu
// sorts leaving and the id to its end). A server known only from a preview
// gets the invite, its settings where allowed and the id. `from` is the view
// the menu was opened for; results that arrive after it went are dropped.
QList<MenuAction> serverMenu(PlimorContext &context, QWidget *from, const Guild &guild);

// Pin, or unpin and move within the pins.
QList<MenuAction> pinActions(PlimorContext &context, QWidget *from, const Guild &guild);

// Asks, then leaves the server at the service. A server the service no
// longer lists for the user is left here all the same.
QCoro::Task<> leaveServer(QPointer<QWidget> from, PlimorContext *context, Guild guild);

} // namespace plimor
