#pragma once

#include "core/models/channel.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorState;

// The menus of the server sidebar's channel rows and category headers.
// `view` is the row that opened the menu: dialogs open over its window and
// failures show there.

// Mark read, mute, notifications, invite, and rename for those who may
// manage channels.
QList<MenuAction> channelMenu(PlimorContext &plimor, QWidget *view, const Channel &channel);
// Mark every channel read, mute them all for an hour, new channel and
// rename for managers, and copy the id.
QList<MenuAction> categoryMenu(PlimorContext &plimor, QWidget *view, const Channel &category);

// The channels of the open server that sit in `categoryId`, in list order;
// none when no server is open.
QList<Channel> categoryChildren(PlimorState &state, const QString &categoryId);

// One channel's notification level and mute, without an anchor.
QCoro::Task<> notificationDialog(QPointer<QWidget> view, PlimorContext *plimor, Channel channel);
// Each child in turn, through one action: the first failure ends the walk
// and shows, the channels before it keep their new state.
QCoro::Task<> markCategoryRead(QPointer<QWidget> view, PlimorContext *plimor, QList<Channel> children);
QCoro::Task<> muteCategoryForAnHour(QPointer<QWidget> view, PlimorContext *plimor, QList<Channel> children);

} // namespace plimor
