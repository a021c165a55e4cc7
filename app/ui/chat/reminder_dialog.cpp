/*
 * Offers reminder times for a message and sends the chosen one as a message action.
 * reminderChoices() feeds the desktop menu, the narrow dialog and the ready-made menu actions, so
 * the three offer the same list. A preset goes through remindIn(), a custom choice through the
 * date and time pickers of customReminder(), and both end in sendReminder(). The originating
 * widget is held as a QPointer and checked again after the waits here, because it can vanish while
 * a chooser is open.
 */
#include "ui/chat/reminder_dialog.h"

#include "core/async/async.h"
#include "state/chat/message_actions.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_time_pickers.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t reminderPresetGlyph = 59665;
constexpr char32_t reminderCustomGlyph = 59657;
// The furthest a custom reminder may lie ahead.
constexpr qint64 reminderHorizonSeconds = 31536000;

// Prefers the clock of the app's services and falls back to the global one without a context or
// state. Local time is needed because the pickers work with the user's own date and hour.
QDateTime reminderNow(PlimorContext *context)
{
    PlimorState *state = context ? context->app() : nullptr;
    return (state ? state->services().clock->now() : Clock::instance().now()).toLocalTime();
}

// The chooser's choices in its order: the presets' minutes, then custom.
QList<std::pair<QString, int>> reminderChoices()
{
    QList<std::pair<QString, int>> choices;
    for (const ReminderPreset &preset : reminderPresets())
        choices.append({preset.key, preset.minutes});
    // This marker travels in the same int as the presets' minutes, so it must differ from each of
    // them.
    choices.append({u"custom"_s, customReminderChoice});
    return choices;
}

PGlyph reminderGlyph(int minutes)
{
    return PGlyph::line(minutes == customReminderChoice ? reminderCustomGlyph : reminderPresetGlyph);
}

// The desktop chooser: the title over one row per choice, each closing the
// menu with its minutes.
QWidget *reminderMenuPanel(PlimorContext &context)
{
    QList<QWidget *> rows;
    auto *title =
        plainLabel(context, context.t(u"remind"_s), context.theme().text.titleMedium, context.colors().onSurface);
    title->setObjectName(u"reminder-menu-title"_s);
    title->setContentsMargins(10, 6, 10, 6);
    rows.append(title);
    for (const auto &[key, minutes] : reminderChoices()) {
        // The tap handler is passed to the item's constructor and so exists before the item does.
        // This shared holder is filled in afterwards, and its QPointer turns null if the item is
        // destroyed.
        auto row = std::make_shared<QPointer<PMenuItem>>();
        PMenuItem::Options options;
        options.icon = reminderGlyph(minutes);
        // The handler closes the route itself, since the close has to carry the chosen minutes
        // back to reminderDialog().
        options.closeOnTap = false;
        options.onTap = [row, choice = minutes] {
            if (*row)
                if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(*row))
                    route->close(choice);
        };
        auto *item = new PMenuItem(context, context.t(key), std::move(options));
        item->setObjectName(u"reminder-"_s + key);
        *row = item;
        rows.append(item);
    }
    auto *panel = new PMenuPanel(context, rows);
    panel->setObjectName(u"reminder-menu"_s);
    return panel;
}

// The narrow chooser: the standard dialog with one row per choice.
QWidget *reminderDialogPage(PlimorContext &context, DialogRoute &route)
{
    // Guards the row handlers: a tap that arrives after the route is gone does nothing.
    QPointer<DialogRoute> target(&route);
    QList<QWidget *> rows;
    for (const auto &[key, minutes] : reminderChoices()) {
        MobileGroupRow::Options options;
        options.icon = reminderGlyph(minutes);
        options.onTap = [target, choice = minutes] { target ? target->close(choice) : void(); };
        auto *row = new MobileGroupRow(context, context.t(key), options);
        row->setObjectName(u"reminder-"_s + key);
        rows.append(row);
    }
    auto *group = new MobileGroup(context, rows);
    group->setMinimumWidth(280);
    return alertDialog(context, context.t(u"remind"_s), group, {});
}

QCoro::Task<> remindIn(QPointer<QWidget> from, PlimorContext *context, Message message, int minutes)
{
    // The time counts from the choice, not from when the chooser opened.
    co_await sendReminder(from, context, message, reminderAfter(reminderNow(context), minutes));
}

} // namespace

const QList<ReminderPreset> &reminderPresets()
{
    // Each key serves both as the translation key and as the id in menu actions and object names,
    // so renaming one changes all of these.
    static const QList<ReminderPreset> presets{
        {u"remind20"_s, 20}, {u"remind60"_s, 60}, {u"remind180"_s, 180}, {u"tomorrow"_s, 1440}};
    return presets;
}

// Counts elapsed time: 180 minutes add 10800 seconds, and 1440 are exactly 24 hours, which is
// another wall-clock time when the clocks change in between. The cast makes the multiplication
// 64-bit, so a large count does not overflow int.
QDateTime reminderAfter(const QDateTime &now, int minutes)
{
    return now.addSecs(qint64(minutes) * 60);
}

// Cuts the time to the full minute, so 14:05:37 becomes 14:05:00, and reads it as local time.
QDateTime customReminderTime(QDate date, QTime time)
{
    return QDateTime(date, QTime(time.hour(), time.minute()));
}

// The handlers keep their own copy of the message, since they run long after this call has
// returned.
QList<MenuAction> reminderMenuActions(PlimorContext &context, QPointer<QWidget> from, const Message &message)
{
    PlimorContext *plimor = &context;
    QList<MenuAction> actions;
    for (const auto &[key, minutes] : reminderChoices()) {
        MenuAction action;
        action.id = key;
        action.icon = reminderGlyph(minutes);
        if (minutes == customReminderChoice)
            action.onSelected = [from, plimor, message] {
                runInBackground(customReminder(from, plimor, message), u"custom reminder"_s);
            };
        else
            action.onSelected = [from, plimor, message, choice = minutes] {
                runInBackground(remindIn(from, plimor, message, choice), u"reminder"_s);
            };
        actions.append(action);
    }
    return actions;
}

QCoro::Task<> sendReminder(QPointer<QWidget> from, PlimorContext *context, Message message, QDateTime at)
{
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame.
    // Holding it as a local across the await keeps them valid until the action ends. Without an
    // app state the action finishes without sending anything.
    const ActionFactory remind = [context, message, at]() -> QCoro::Task<> {
        if (PlimorState *state = context->app())
            co_await state->messageActions().messageAction(message, u"remind"_s, at);
    };
    co_await perform(from, context, remind);
}

QCoro::Task<> reminderDialog(QPointer<QWidget> from, PlimorContext *context, Message message)
{
    if (!from || !context)
        co_return;
    QVariant chosen;
    if (desktopPopovers(from)) {
        const MenuBuilder builder = [context]() -> QWidget * { return reminderMenuPanel(*context); };
        chosen = co_await showAnchoredMenu(anchorRectOf(from), builder, from, context);
    } else {
        const DialogBuilder builder = [context](DialogRoute &route) { return reminderDialogPage(*context, route); };
        chosen = co_await plimorDialog(from, context, builder);
    }
    // An invalid variant means the chooser was closed without a choice.
    if (!chosen.isValid() || !from)
        co_return;
    const int minutes = chosen.toInt();
    if (minutes == customReminderChoice)
        co_await customReminder(from, context, message);
    else
        co_await remindIn(from, context, message, minutes);
}

// Asks for the date first and the time second. Dismissing either picker, or losing the widget
// meanwhile, ends it with nothing sent.
QCoro::Task<> customReminder(QPointer<QWidget> from, PlimorContext *context, Message message)
{
    if (!from || !context)
        co_return;
    // Read once, so that the date range and the time picker's starting value agree even if
    // midnight passes while the date is being picked.
    const QDateTime now = reminderNow(context);
    DatePickerOptions options;
    options.first = now.date();
    options.last = now.addSecs(reminderHorizonSeconds).date();
    options.start = now.date();
    options.titleKey = u"remindDate"_s;
    const std::optional<QDate> date = co_await pickDate(from, context, options);
    if (!date || !from)
        co_return;
    const std::optional<QTime> time = co_await pickTime(from, context, u"remindTime"_s, now.time());
    if (!time || !from)
        co_return;
    co_await sendReminder(from, context, message, customReminderTime(*date, *time));
}

} // namespace plimor
