/*
 * Lets a person pick a day or a time in a modal dialog and hands the result to a coroutine. Each
 * picker defines a builder that creates the Qt editor, themes it and adds the two buttons, then
 * awaits plimorDialog with it. The confirm button passes the editor's value through
 * DialogRoute::close as a QVariant, and an invalid variant comes back to the caller as nullopt.
 * Editors and routes are held through QPointer, because a button's handler may run after either is
 * gone.
 */
#include "ui/kit/controls/date_time_pickers.h"

#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCalendarWidget>
#include <QTimeEdit>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The cancel and confirm buttons of a picker; confirm closes the dialog with
// what `value` reads at that moment.
QList<QWidget *> datePickerButtons(PlimorContext &plimor, DialogRoute &route, const QString &confirmKey,
                                   std::function<QVariant()> value)
{
    QPointer<DialogRoute> target(&route);
    auto *cancel = new PButton(
        plimor, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
    cancel->setObjectName(u"picker-cancel"_s);
    // The value is read on the click, not when the button is made, so it reflects the last edit.
    auto *confirm = new PButton(plimor, confirmKey, [target, value = std::move(value)] {
        if (target)
            target->close(value());
    });
    confirm->setObjectName(u"picker-confirm"_s);
    return {cancel, confirm};
}

// Qt's own editors in the theme's colours instead of the platform's.
void themeDatePicker(PlimorContext &plimor, QWidget *picker)
{
    const ColorScheme &colors = plimor.colors();
    const PlimorSurfaces &surfaces = plimor.surfaces();
    // Starting from the picker's own palette leaves the roles not named below as they were.
    QPalette palette = picker->palette();
    for (auto role : {QPalette::Base, QPalette::Button})
        palette.setColor(role, surfaces.input);
    for (auto role : {QPalette::Window, QPalette::AlternateBase})
        palette.setColor(role, surfaces.raised);
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, colors.onSurface);
    palette.setColor(QPalette::Highlight, colors.primary);
    palette.setColor(QPalette::HighlightedText, colors.onPrimary);
    // This has to follow the loops: setColor without a group writes all groups, so an earlier
    // disabled colour would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, colors.onSurfaceVariant);
    picker->setPalette(palette);
}

} // namespace

// The pointer and the options are taken by value because the coroutine's frame must still hold
// them after it suspends; plimor is a bare pointer and has to outlive the builder's run.
QCoro::Task<std::optional<QDate>> pickDate(QPointer<QWidget> context, PlimorContext *plimor, DatePickerOptions options)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise.
    const DialogBuilder builder = [plimor, options](DialogRoute &route) {
        auto *calendar = new QCalendarWidget;
        calendar->setObjectName(options.objectName);
        // The range is set before the selection, since the calendar holds a selected date to the
        // range in force at that time.
        calendar->setDateRange(options.first, options.last);
        calendar->setSelectedDate(options.start);
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        themeDatePicker(*plimor, calendar);
        // If the calendar is already destroyed on confirm, the value is an invalid QVariant and
        // the caller gets nullopt.
        QPointer<QCalendarWidget> picker(calendar);
        const QList<QWidget *> buttons = datePickerButtons(*plimor, route, options.confirmKey, [picker] {
            return picker ? QVariant(picker->selectedDate()) : QVariant();
        });
        return alertDialog(*plimor, plimor->t(options.titleKey), calendar, buttons);
    };
    const QVariant chosen = co_await plimorDialog(context, plimor, builder);
    // Checked before the clamp, because an invalid date would otherwise be clamped into a real
    // day. The clamp itself requires that first is not after last.
    if (!chosen.isValid() || !chosen.toDate().isValid())
        co_return std::nullopt;
    // The calendar keeps to its range; the clamp guards a value set from outside it.
    std::optional<QDate> date = std::clamp(chosen.toDate(), options.first, options.last);
    co_return date;
}

QCoro::Task<std::optional<QTime>> pickTime(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                           QTime start)
{
    // A start of 14:05:37 opens as 14:05:00, so that hidden seconds do not travel with the value.
    const QTime opening(start.hour(), start.minute());
    const DialogBuilder builder = [plimor, titleKey, opening](DialogRoute &route) {
        auto *edit = new QTimeEdit(opening);
        edit->setObjectName(u"time-picker-time"_s);
        // Hours and minutes in the 24-hour form every interface language reads.
        edit->setDisplayFormat(u"HH:mm"_s);
        // Stepping up from 23 goes on to 00 instead of stopping.
        edit->setWrapping(true);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFont(plimor->font(plimor->theme().text.headlineSmall));
        edit->setMinimumWidth(160);
        themeDatePicker(*plimor, edit);
        QPointer<QTimeEdit> picker(edit);
        const QList<QWidget *> buttons = datePickerButtons(
            *plimor, route, u"confirm"_s, [picker] { return picker ? QVariant(picker->time()) : QVariant(); });
        return alertDialog(*plimor, plimor->t(titleKey), edit, buttons);
    };
    const QVariant chosen = co_await plimorDialog(context, plimor, builder);
    // Midnight is a valid QTime, so choosing 00:00 is not mistaken for a cancelled dialog.
    if (!chosen.isValid() || !chosen.toTime().isValid())
        co_return std::nullopt;
    const QTime time = chosen.toTime();
    // Rebuilt from hour and minute, so the result has zero seconds whatever the editor held.
    std::optional<QTime> result = QTime(time.hour(), time.minute());
    co_return result;
}

} // namespace plimor
