#pragma once

#include "core/models/message.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTime>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// One preset of the reminder chooser: its label key and how many minutes
// from the moment of the choice it reminds.
struct ReminderPreset {
    QString key;
    int minutes;
};

// "remind20", "remind60", "remind180" and "tomorrow", in the chooser's order.
// "tomorrow" is a fixed 1440 minutes, not the same clock time on the next
// calendar day: across a daylight-saving change the two differ.
const QList<ReminderPreset> &reminderPresets();
// What the desktop chooser closes with for "custom".
inline constexpr int customReminderChoice = -1;

// `minutes` after `now`.
QDateTime reminderAfter(const QDateTime &now, int minutes);
// The local moment of a chosen day and time of day, seconds 0. A moment
// already past is kept: the service decides what to do with it.
QDateTime customReminderTime(QDate date, QTime time);

// The reminder entries of the desktop submenu: the four presets, then
// "custom". `from` is the view the follow-ups report to.
QList<MenuAction> reminderMenuActions(PlimorContext &context, QPointer<QWidget> from, const Message &message);

// Sends a reminder of `message` at `at` through perform.
QCoro::Task<> sendReminder(QPointer<QWidget> from, PlimorContext *context, Message message, QDateTime at);

// Asks when to be reminded (a menu below `from` on the desktop, the standard
// dialog elsewhere) and sends the reminder. A choice that arrives after
// `from` went is dropped.
QCoro::Task<> reminderDialog(QPointer<QWidget> from, PlimorContext *context, Message message);

// A day (from today to a year ahead), then a time of day, then the reminder
// at that local moment.
QCoro::Task<> customReminder(QPointer<QWidget> from, PlimorContext *context, Message message);

} // namespace plimor
