#pragma once

#include "core/models/message.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// The message a row offers actions on, and what its place allows.
struct MessageActionSubject {
    Message message{JsonMap()};
    // The row may offer the thread action.
    bool threadControls = false;
    // The reply action; none offers no reply.
    std::function<void()> onReply;
};

// Whether the row may open the message's thread.
bool canOpenThread(PlimorContext &context, const Message &message, bool threadControls);
// "threadRespond" for a message without replies, else "threadOpen".
QString threadActionKey(const Message &message);

// The actions of one row in their plain order; `row` anchors what they open.
QList<MenuAction> messageTileActions(PlimorContext &context, QPointer<QWidget> row,
                                     const MessageActionSubject &subject);
// The desktop arrangement of `actions`, with its submenus: reaction ▸ (the
// quick reactions and "moreReactions"), edit, reply, copy, pin, favorite,
// remind ▸ (the presets and "custom"), then the rest in their order. The
// submenus' requests and pickers report to `from`, the row they act on.
QList<MenuAction> desktopMessageActions(PlimorContext &context, QPointer<QWidget> from, const Message &message,
                                        const QList<MenuAction> &actions);

// The reactions of the desktop submenu, in order: the emoji sent and its
// name (the entry's id is ":" + name + ":").
struct QuickReaction {
    QString emoji;
    QString name;
};
const QList<QuickReaction> &quickReactions();
// Shows the actions as a menu below `anchor` (by default the rectangle of
// `from`) on the desktop, else as a sheet titled "message" whose chosen
// entry runs after the sheet has closed, and only while `from` exists.
// Completes when the menu or sheet is closed.
QCoro::Task<> showMessageActions(QPointer<QWidget> from, PlimorContext *context, QList<MenuAction> actions,
                                 Message message, std::optional<QRect> anchor = std::nullopt);

} // namespace plimor
