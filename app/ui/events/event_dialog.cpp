/*
 * Presents the form that creates or changes an event and sends the result to the service. The
 * constructor loads a record, or defaults, into members and six lasting text fields; rebuild()
 * arranges these in a fresh body after each change of choice. rule() turns them into a recurrence
 * rule, on which the preview, the pruning of exceptions and the payload all rest. Dates are edited
 * in the local zone and sent in UTC. save() checks, locks the form and sends; success closes the
 * surrounding dialog or sheet, and most failures are written on the form instead.
 */
#include "ui/events/event_dialog.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/events/event_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/date_time_pickers.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_check_box.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t editorCalendarGlyph = 59657;
constexpr char32_t editorDeleteGlyph = 59729;

// Empty without app state or an open guild. It is needed for the path of a new event; an existing
// one is addressed by its own id.
QString openGuildId(const PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().guild())
        return {};
    return state->navigation().guild()->id();
}

// The service's instant form: UTC with milliseconds.
QString instantText(const QDateTime &time)
{
    // 14:30 at UTC+2 ends in "T12:30:00.000Z". The Z is added by hand after the conversion, so the
    // time has to be in UTC by then.
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

// The default start and the preview window both take their time here, so they follow the app's
// clock service whenever there is one.
QDateTime now(const PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->services().clock->now() : QDateTime::currentDateTime();
}

QString weekdayCode(const QDateTime &time)
{
    // Qt numbers the days from Monday as 1 to Sunday as 7, so Sunday reads index 6.
    return RRule::weekdayCodes().at(time.date().dayOfWeek() - 1);
}

} // namespace

EventDialog::EventDialog(PlimorContext &context, std::optional<JsonMap> event, Outcome outcome, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _event(std::move(event)),
      _outcome(std::move(outcome))
{
    setObjectName(u"event-editor"_s);
    // A new event is treated as an empty record, so each field below falls to its default and
    // creating and editing share one path. Whether `_event` holds a value later decides between
    // the two requests.
    const JsonMap map = _event.value_or(JsonMap());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The base text is preferred over the plain one, for the description too, and whichever was
    // loaded goes back under the plain key when saved.
    QString name = string(map.value(u"name_base"));
    if (name.isEmpty())
        name = string(map.value(u"name"));
    QString description = string(map.value(u"description_base"));
    if (description.isEmpty())
        description = string(map.value(u"description"));
    const std::optional<QDateTime> startsAt = parseIsoDate(string(map.value(u"starts_at")));
    // A new event starts one day from now, 86400 seconds, and lasts an hour.
    start = startsAt ? startsAt->toTimeZone(zone) : now(context).addSecs(86400).toTimeZone(zone);
    const std::optional<QDateTime> endsAt = parseIsoDate(string(map.value(u"ends_at")));
    end = endsAt ? endsAt->toTimeZone(zone) : start.addSecs(3600);
    // 7776000 seconds are 90 days. It is set even if the rule has no end date, so that choosing
    // one later starts from a usable value.
    until = start.addSecs(7776000);
    kind = eventKind(map);
    const QString channel = string(map.value(u"channel_id"));
    if (!channel.isEmpty())
        channelId = channel;
    ageRestricted = map.value(u"age_restricted").isTrue();
    QString monthDay = QString::number(start.date().day());
    // Weekday and day of the month begin with those of the start, so switching to a weekly or
    // monthly rule gives a complete rule at once.
    weekdays = {weekdayCode(start)};
    // Entries that are not dates are passed over. The rest are held in UTC, the form in which the
    // preview rows are compared and removed.
    if (const JsonList *exdates = map.value(u"exdates").asList()) {
        for (const Json &value : *exdates) {
            if (const std::optional<QDateTime> skipped = parseIsoDate(string(value)))
                exceptions.append(skipped->toUTC());
        }
    }
    QString interval = u"1"_s;
    QString count = u"10"_s;
    const QString rrule = string(map.value(u"rrule"));
    if (!rrule.isEmpty()) {
        try {
            // Turns the stored rule into local days, so its weekdays match the local start on the
            // form; rule() makes the opposite turn before sending.
            const RRule parsed = RRule::parse(rrule).inLocalTime(start, zone);
            frequency = parsed.freq();
            interval = QString::number(parsed.interval());
            if (parsed.byDay())
                weekdays = *parsed.byDay();
            monthDay = QString::number(parsed.byMonthDay().value_or(start.date().day()));
            if (parsed.count()) {
                ending = u"count"_s;
                count = QString::number(*parsed.count());
            }
            if (parsed.until()) {
                ending = u"until"_s;
                until = parsed.until()->toTimeZone(zone);
            }
        } catch (const FormatError &) {
            // A stored rule this client cannot read is offered as no
            // repetition, with the reason on the form.
            error = context.t(u"calInvalidRule"_s);
        }
    }
    // The rebuild takes the field that is reporting its change out of its parent, so it waits for
    // the next turn of the loop. Binding it to `this` drops the call if the editor is destroyed
    // first.
    auto rebuildOnChange = [this](const QString &) {
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    };
    // These six fields are made once and moved from body to body, which is how their text outlasts
    // a rebuild.
    _name = new PField(context, u"name"_s, name);
    _name->setObjectName(u"event-name-field"_s);
    PField::Options multi;
    multi.lines = 3;
    _description = new PField(context, u"description"_s, description, multi);
    _description->setObjectName(u"event-description-field"_s);
    _location = new PField(context, u"calLocation"_s, string(map.value(u"location")));
    _location->setObjectName(u"event-location-field"_s);
    PField::Options numeric;
    // The three numbers shape the rule and so the preview, which is why typing in them rebuilds
    // the form. Name, description and location affect nothing else on it.
    numeric.onChanged = rebuildOnChange;
    _interval = new PField(context, u"calInterval"_s, interval, numeric);
    _interval->setObjectName(u"event-interval-field"_s);
    _count = new PField(context, u"calCount"_s, count, numeric);
    _count->setObjectName(u"event-count-field"_s);
    _monthDay = new PField(context, u"calMonthDayField"_s, monthDay, numeric);
    _monthDay->setObjectName(u"event-month-day-field"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Wrapped text needs more height as it gets narrower, so the minimum height is taken at the
// present width, or at the least width if that is larger. At 480 wide with a least width of 300,
// it is the height for 480.
QSize EventDialog::minimumSizeHint() const
{
    const QSize least = QWidget::minimumSizeHint();
    if (!layout() || !layout()->hasHeightForWidth())
        return least;
    return {least.width(), heightForWidth(std::max(width(), least.width()))};
}

// Nothing means no repetition. Every two weeks on Monday and Wednesday, ten times, is put together
// as FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10 and then converted to UTC. The numbers are raw
// field text, so callers must expect a FormatError.
std::optional<QString> EventDialog::rule() const
{
    if (frequency == u"none")
        return std::nullopt;
    QStringList parts{u"FREQ="_s + frequency, u"INTERVAL="_s + _interval->text()};
    if (frequency == u"WEEKLY") {
        QStringList codes;
        // Taking the codes in their fixed order gives the same text for the same days, whatever
        // order they were pressed in. pruneExceptions() compares that text to see whether the rule
        // changed.
        for (const QString &code : RRule::weekdayCodes()) {
            if (weekdays.contains(code))
                codes.append(code);
        }
        parts.append(u"BYDAY="_s + codes.join(u','));
    }
    if (frequency == u"MONTHLY")
        parts.append(u"BYMONTHDAY="_s + _monthDay->text());
    if (ending == u"count")
        parts.append(u"COUNT="_s + _count->text());
    if (ending == u"until")
        parts.append(u"UNTIL="_s + utcRRuleStamp(until));
    // Parsing the joined text is also the check of what was typed. The start is needed for the
    // conversion, as the UTC day can differ from the local one.
    return RRule::parse(parts.join(u';')).inUtcTime(start, QTimeZone::systemTimeZone()).format();
}

// A rule that cannot be read gives an empty list and no message, since a number may be half typed
// while this runs; save() reports it.
QList<EventOccurrence> EventDialog::preview() const
{
    try {
        const std::optional<QString> text = rule();
        // Occurrences already past are left out: the window opens at the start or now, whichever
        // is later.
        const QDateTime windowStart = std::max(now(_context).toUTC(), start.toUTC());
        // Ends on the first of January twenty years on, which bounds the search for a rule that
        // seldom or never matches, while the limit of eight ends it early for ordinary ones.
        const QDateTime windowEnd(QDate(windowStart.date().year() + 20, 1, 1), QTime(0, 0), QTimeZone::utc());
        OccurrenceOptions options;
        options.endUtc = end.toUTC();
        options.limit = 8;
        return expandOccurrences(windowStart, text, start.toUTC(), windowEnd, options);
    } catch (const FormatError &) {
        return {};
    } catch (const std::invalid_argument &) {
        return {};
    }
}

// Drops exceptions that no longer fall on an occurrence after the start or the rule has changed,
// and removes duplicates. If the rule cannot be read, list and key stay as they were, so a
// half-typed number loses nothing and the next readable rule is checked.
void EventDialog::pruneExceptions()
{
    try {
        const std::optional<QString> text = rule();
        // Start and rule together decide which exceptions match, so an unchanged key means there
        // is nothing to do. The rebuilds caused by other fields stop here.
        const QString key = instantText(start) + u'|' + text.value_or(u"null"_s);
        if (_pruneKey == key)
            return;
        const QList<QDateTime> matching = matchingEventExceptions(exceptions, text, start.toUTC());
        QList<QDateTime> kept;
        for (const QDateTime &exception : exceptions) {
            if (matching.contains(exception) && !kept.contains(exception))
                kept.append(exception);
        }
        // Both are stored after the matching has succeeded; setting the key sooner would skip the
        // check on the next try.
        exceptions = kept;
        _pruneKey = key;
    } catch (const FormatError &) {
    } catch (const std::invalid_argument &) {}
}

// Each value doubles as the end of its text key, so "daily" with the prefix "calKind_" is labelled
// by "calKind_daily". While saving, the row is disabled.
QWidget *EventDialog::select(const QString &labelKey, const QString &value, const QList<QString> &values,
                             std::function<void(const QString &)> onChange, const QString &itemKeyPrefix)
{
    ChoiceRow::Options options;
    for (const QString &item : values)
        options.append({item, itemKeyPrefix + item});
    QPointer<EventDialog> self(this);
    auto *row = new ChoiceRow(
        _context, labelKey, value, options,
        [self, onChange](const QString &chosen) {
            // The onChange callbacks use their editor pointer unchecked and rely on this test.
            if (!self)
                return;
            onChange(chosen);
            // Queued because the rebuild retires the row whose handler is still running.
            QMetaObject::invokeMethod(
                self, [self] { self ? self->rebuild() : void(); }, Qt::QueuedConnection);
        },
        !saving);
    row->setObjectName(u"event-choice-"_s + labelKey);
    return row;
}

// `field` is "start", "end" or "until" and tells pick() which date to replace. While saving, the
// tile gets no tap action.
QWidget *EventDialog::dateField(const QString &labelKey, const QDateTime &value, const QString &field)
{
    QPointer<EventDialog> self(this);
    PlimorTile::Options options;
    options.subtitle = dateTimeText(_context, value);
    options.trailing = new GlyphView(PGlyph::line(editorCalendarGlyph), 18, _context.colors().onSurfaceVariant);
    if (!saving)
        options.onTap = [self, field] {
            if (self)
                runInBackground(self->pick(field), u"event date"_s);
        };
    auto *tile = new PlimorTile(_context, _context.t(labelKey), options);
    tile->setObjectName(u"event-date-"_s + field);
    return tile;
}

void EventDialog::rebuild()
{
    // Comes first, so that the preview ticks and the exception list below are drawn from what is
    // left.
    pruneExceptions();
    QWidget *focused = focusWidget();
    // Just the six lasting fields can take the focus back; a control of the old body is about to
    // be deleted.
    const bool keepFocus =
        focused && focused != this && isAncestorOf(focused) &&
        (_name->isAncestorOf(focused) || _description->isAncestorOf(focused) || _location->isAncestorOf(focused) ||
         _interval->isAncestorOf(focused) || _count->isAncestorOf(focused) || _monthDay->isAncestorOf(focused));
    // The fields must leave the old body before it goes, since a Qt parent deletes its children.
    // Those this form does not use, such as the count without a count ending, stay hidden under
    // the editor and keep their text.
    for (PField *field : {_name, _description, _location, _interval, _count, _monthDay}) {
        field->setParent(this);
        field->hide();
        field->setEnabled(!saving);
    }
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const TextTheme &text = _context.theme().text;
    const ColorScheme &colors = _context.colors();
    QPointer<EventDialog> self(this);
    // The fields were hidden explicitly above, and a layout does not undo that, so they have to be
    // shown again.
    auto show = [column](QWidget *widget) {
        column->addWidget(widget);
        widget->show();
    };
    show(_name);
    show(_description);
    show(_location);
    // "update" is offered just when the event is of that kind already: such an event can keep it,
    // but leaving it and rebuilding takes the choice away.
    column->addWidget(select(
        u"calKind"_s, kind,
        kind == u"update"
            ? QList<QString>{u"daily"_s, u"weekly"_s, u"monthly"_s, u"season"_s, u"community"_s, u"update"_s}
            : QList<QString>{u"daily"_s, u"weekly"_s, u"monthly"_s, u"season"_s, u"community"_s},
        [self](const QString &value) { self->kind = value; }, u"calKind_"_s));
    column->addWidget(dateField(u"startsAt"_s, start, u"start"_s));
    column->addWidget(dateField(u"calEndsAt"_s, end, u"end"_s));
    const QString abbreviation = start.timeSpec() == Qt::UTC ? u"UTC"_s : start.timeZoneAbbreviation();
    QLabel *zone = plainLabel(_context, abbreviation + u" · "_s + _context.t(u"calUtcHint"_s), text.bodySmall,
                              colors.onSurfaceVariant);
    zone->setWordWrap(true);
    zone->setObjectName(u"event-zone"_s);
    column->addWidget(zone);
    column->addWidget(select(
        u"calRecurrence"_s, frequency, {u"none"_s, u"DAILY"_s, u"WEEKLY"_s, u"MONTHLY"_s},
        [self](const QString &value) { self->frequency = value; }, u"calFrequency_"_s));
    if (frequency != u"none") {
        show(_interval);
        if (frequency == u"WEEKLY") {
            auto *chips = new QWidget;
            auto *row = new QHBoxLayout(chips);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            // The index is shared by the code list and weekdayName(), both counted from Monday as
            // 0.
            for (int index = 0; index < 7; ++index) {
                const QString code = RRule::weekdayCodes().at(index);
                auto *chip =
                    new ChoiceChip(_context, weekdayName(_context, index), weekdays.contains(code),
                                   saving ? PControl::Action() : PControl::Action([self, code] {
                                       if (!self)
                                           return;
                                       if (self->weekdays.contains(code))
                                           self->weekdays.removeAll(code);
                                       else
                                           self->weekdays.append(code);
                                       QMetaObject::invokeMethod(
                                           self, [self] { self ? self->rebuild() : void(); }, Qt::QueuedConnection);
                                   }));
                chip->setObjectName(u"event-weekday-"_s + code);
                row->addWidget(chip);
            }
            row->addStretch(1);
            column->addWidget(chips);
        }
        if (frequency == u"MONTHLY")
            show(_monthDay);
        column->addWidget(select(
            u"calEnding"_s, ending, {u"never"_s, u"until"_s, u"count"_s},
            [self](const QString &value) { self->ending = value; }, u"calEnding_"_s));
        if (ending == u"count")
            show(_count);
        if (ending == u"until")
            column->addWidget(dateField(u"calEndDate"_s, until, u"until"_s));
        column->addWidget(plainLabel(_context, _context.t(u"calPreview"_s), text.titleMedium, colors.onSurface));
        QLabel *hint =
            plainLabel(_context, _context.t(u"calExceptionsHint"_s), text.bodySmall, colors.onSurfaceVariant);
        hint->setWordWrap(true);
        column->addWidget(hint);
        // A ticked row is an occurrence to be skipped: ticking adds its UTC start to the
        // exceptions and clearing takes it out.
        for (const EventOccurrence &occurrence : preview()) {
            const QDateTime at = occurrence.start.toUTC();
            auto *box = new PCheckBox(_context, dateTimeText(_context, occurrence.start.toLocalTime()));
            box->setObjectName(u"event-preview-row"_s);
            // Set before the signal is connected, or drawing a ticked row would itself report a
            // change and queue another rebuild.
            box->setChecked(exceptions.contains(at));
            box->setEnabled(!saving);
            connect(box, &QCheckBox::toggled, this, [self, at](bool on) {
                if (!self)
                    return;
                if (on && !self->exceptions.contains(at))
                    self->exceptions.append(at);
                if (!on)
                    self->exceptions.removeAll(at);
                QMetaObject::invokeMethod(
                    self, [self] { self ? self->rebuild() : void(); }, Qt::QueuedConnection);
            });
            column->addWidget(box);
        }
        // Lists all exceptions, including those outside the eight preview rows, so that each can
        // still be removed.
        if (!exceptions.isEmpty()) {
            column->addWidget(plainLabel(_context, _context.t(u"calExceptions"_s), text.titleMedium, colors.onSurface));
            // A sorted copy gives the rows in time order and leaves the stored order alone.
            QList<QDateTime> sorted = exceptions;
            std::sort(sorted.begin(), sorted.end());
            for (const QDateTime &exception : sorted) {
                auto *line = new QWidget;
                line->setObjectName(u"event-exception-row"_s);
                auto *row = new QHBoxLayout(line);
                row->setContentsMargins(0, 0, 0, 0);
                row->addWidget(plainLabel(_context, dateTimeText(_context, exception.toLocalTime()), text.bodyMedium,
                                          colors.onSurface),
                               1);
                row->addWidget(new PIcon(_context, PGlyph::line(editorDeleteGlyph), u"delete"_s,
                                         saving ? PControl::Action() : PControl::Action([self, exception] {
                                             if (!self)
                                                 return;
                                             self->exceptions.removeAll(exception);
                                             QMetaObject::invokeMethod(
                                                 self, [self] { self ? self->rebuild() : void(); },
                                                 Qt::QueuedConnection);
                                         })));
                column->addWidget(line);
            }
        }
    }
    auto *channels = new ChoiceBox(_context);
    channels->setObjectName(u"event-channel"_s);
    channels->setAccessibleName(_context.t(u"calChannel"_s));
    // The first entry has an empty id, which stands for no channel and makes index 0 the fallback
    // below.
    channels->addItem(_context.t(u"calNoChannel"_s), QString());
    PlimorState *state = _context.app();
    if (state && state->navigation().guild()) {
        for (const Channel &channel : state->navigation().guild()->channels()) {
            // Just voice channels can be chosen.
            if (channel.voice())
                channels->addItem(channel.name(), channel.id());
        }
    }
    const int current = channelId ? channels->findData(*channelId) : 0;
    // An id that is not in the list is found at -1 and shown as no channel. `channelId` keeps its
    // value, because `activated` fires on a choice by the user and not on an index set here.
    channels->setCurrentIndex(std::max(0, current));
    channels->setEnabled(!saving);
    connect(channels, &QComboBox::activated, this, [self, channels](int index) {
        if (!self)
            return;
        const QString id = channels->itemData(index).toString();
        self->channelId = id.isEmpty() ? std::nullopt : std::optional(id);
    });
    // Laid out as the other choices stand when the editor is narrow: the
    // label over a box of the kit's width.
    channels->setMaximumWidth(ChoiceRow::boxMaxWidth);
    column->addWidget(plainLabel(_context, _context.t(u"calChannel"_s), text.bodyMedium, colors.onSurface));
    column->addWidget(channels);
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    // Members who do not see this switch still send the value that was loaded, so their edits keep
    // an existing restriction.
    if (user && user->verifiedAdult() && !user->teen()) {
        auto *adult = new ToggleRow(_context, u"calAdult"_s, ageRestricted, !saving, [self](bool on) {
            if (self)
                self->ageRestricted = on;
        });
        adult->setObjectName(u"event-adult"_s);
        column->addWidget(adult);
    }
    if (error) {
        QLabel *message = plainLabel(_context, *error, text.bodyMedium, colors.error);
        message->setObjectName(u"event-error"_s);
        message->setWordWrap(true);
        column->addWidget(message);
    }
    if (saving) {
        auto *progress = new QProgressBar;
        // An equal minimum and maximum make the bar show activity without a measure of progress.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        progress->setAccessibleName(_context.t(u"loading"_s));
        column->addWidget(progress);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new PButton(
        _context, u"cancel"_s,
        saving ? PControl::Action() : PControl::Action([self] { self ? self->finish() : void(); }), std::nullopt, true);
    cancel->setObjectName(u"event-cancel"_s);
    auto *saveButton = new PButton(_context, _event ? u"save"_s : u"createEvent"_s,
                                   saving ? PControl::Action() : PControl::Action([self] {
                                       if (self)
                                           runInBackground(self->save(), u"event save"_s);
                                   }));
    saveButton->setObjectName(u"event-save"_s);
    for (PButton *button : {cancel, saveButton})
        button->setMinimumHeight(_context.mobile() ? 48 : 32);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);
    _column->addWidget(_body);
    // Done once the field stands in the new body; the pointer is still good because these fields
    // are not deleted by a rebuild.
    if (keepFocus && focused)
        focused->setFocus();
}

// Asks for the day and then the time. Dismissing either picker, or losing the editor meanwhile,
// leaves the dates as they were.
QCoro::Task<> EventDialog::pick(QString field)
{
    QPointer<EventDialog> self(this);
    const QDateTime current = field == u"start" ? start : field == u"end" ? end : until;
    const QString title = field == u"start" ? u"startsAt"_s : field == u"end" ? u"calEndsAt"_s : u"calEndDate"_s;
    DatePickerOptions options;
    options.first = QDate(2000, 1, 1);
    options.last = QDate(2200, 1, 1);
    options.start = current.date();
    options.titleKey = title;
    const std::optional<QDate> day = co_await pickDate(self.data(), &_context, options);
    if (!day || !self)
        co_return;
    const std::optional<QTime> time = co_await pickTime(self.data(), &self->_context, title, current.time());
    if (!time || !self)
        co_return;
    // Built from hour and minute alone, so seconds are dropped, and read as local time like the
    // other dates on the form.
    const QDateTime chosen(*day, QTime(time->hour(), time->minute()), QTimeZone::systemTimeZone());
    if (field == u"end") {
        self->end = chosen;
    } else if (field == u"until") {
        self->until = chosen;
    } else {
        // Measured before the start is replaced, so the event keeps its length: 10:00 to 11:30
        // moved to 14:00 ends at 15:30.
        const qint64 length = self->start.msecsTo(self->end);
        // A single weekday equal to that of the old start moves with it. Several days, or a
        // different one, count as a choice of the user and stay.
        if (self->weekdays.size() == 1 && self->weekdays.first() == weekdayCode(self->start))
            self->weekdays = {weekdayCode(chosen)};
        // The same for the day of the month: with a start on the 14th, a field reading 14 becomes
        // 20 when the start moves to the 20th, while any other number is kept.
        if (self->_monthDay->text() == QString::number(self->start.date().day()))
            self->_monthDay->setText(QString::number(chosen.date().day()));
        self->start = chosen;
        self->end = chosen.addMSecs(length);
    }
    self->rebuild();
}

// Collects the payload shared by creating and editing. It passes on the FormatError of an
// unreadable rule, which save() catches.
JsonMap EventDialog::body() const
{
    const std::optional<QString> text = rule();
    JsonList exdates;
    // Without repetition the list is sent empty, though the form still holds its exceptions in
    // case a frequency is chosen again.
    if (frequency != u"none") {
        for (const QDateTime &exception : exceptions)
            exdates.append(instantText(exception));
    }
    // A missing rule or channel is sent as an explicit null instead of being left out, so an edit
    // states that it is to be empty.
    return JsonMap{
        {u"name"_s, _name->text().trimmed()},
        {u"description"_s, _description->text()},
        {u"location"_s, _location->text().trimmed()},
        {u"kind"_s, kind},
        {u"starts_at"_s, instantText(start)},
        {u"ends_at"_s, instantText(end)},
        {u"rrule"_s, text ? Json(*text) : Json(nullptr)},
        {u"exdates"_s, exdates},
        {u"channel_id"_s, channelId ? Json(*channelId) : Json(nullptr)},
        {u"age_restricted"_s, ageRestricted},
    };
}

// Takes everything by value, so the request does not depend on the editor being alive; `self` is
// tested before the form is touched.
QCoro::Task<> EventDialog::sendEvent(QPointer<EventDialog> self, std::shared_ptr<HttpApi> api, QString path,
                                     bool editing, JsonMap payload)
{
    try {
        // A named value: g++ 12 destroys a converted temporary in a
        // co_await operand twice.
        const Json body(payload);
        co_await api->request(editing ? HttpMethod::Patch : HttpMethod::Post, path, body);
    } catch (const ApiError &failure) {
        if (!self)
            co_return;
        // A refusal for lack of permission is handed to the opener through `_outcome` and closes
        // the form, as correcting the fields would not help. Other service errors keep the form
        // open with its contents.
        if (failure.code == u"forbidden") {
            *self->_outcome = failure;
            self->finish();
            co_return;
        }
        PlimorState *app = self->_context.app();
        // Just stored here; the rebuild at the end of save() puts it on the form.
        self->error = app ? app->errors().errorMessage(failure) : failure.message;
        co_return;
    }
    if (self)
        self->finish();
}

QCoro::Task<> EventDialog::save()
{
    // The flag turns away a second save while one is under way, on top of the buttons losing their
    // actions.
    if (saving)
        co_return;
    QPointer<EventDialog> self(this);
    JsonMap payload;
    try {
        // Building the payload also parses the rule, so an unreadable one is reported before the
        // field checks and before anything is sent.
        payload = body();
    } catch (const FormatError &) {
        error = _context.t(u"calInvalidRule"_s);
        rebuild();
        co_return;
    }
    const QString name = _name->text();
    // Lengths are counted on the untrimmed text in UTF-16 units, so many emoji count as two. The
    // end must lie after the start; an end date equal to the start passes, and it is checked just
    // while that ending is in use.
    const bool valid = !name.trimmed().isEmpty() && name.size() <= 100 && _description->text().size() <= 1000 &&
                       _location->text().size() <= 200 && end > start &&
                       !(frequency != u"none" && ending == u"until" && until < start);
    if (!valid) {
        error = _context.t(u"calInvalidFields"_s);
        rebuild();
        co_return;
    }
    PlimorState *state = _context.app();
    if (!state || !state->services().api)
        co_return;
    // Set before the rebuild, which reads it to disable the fields, remove the actions and show
    // the bar.
    saving = true;
    error.reset();
    rebuild();
    const std::shared_ptr<HttpApi> api = state->services().api;
    const bool editing = _event.has_value();
    const QString path = editing ? apiPathOf(u"events"_s, string(_event->value(u"id")))
                                 : apiPathOf(u"guilds"_s, openGuildId(_context), u"events"_s);
    // The request runs in a coroutine of its own with its arguments by
    // value: a capturing coroutine lambda loses its captures once perform
    // lets the lambda go.
    // Named before the co_await: g++ 12 destroys a converted temporary in a
    // co_await operand twice.
    const ActionFactory request = [self, api, path, editing, payload] {
        return sendEvent(self, api, path, editing, payload);
    };
    co_await perform(self.data(), &_context, request);
    if (!self)
        co_return;
    // Reached after success as well, since finish() merely schedules the close. After a failure
    // this unlocks the form and shows the message.
    self->saving = false;
    self->rebuild();
}

void EventDialog::finish()
{
    // Closed on the next turn of the loop: the opener's waiter then runs
    // outside the reply that asked for the close.
    QPointer<QWidget> route;
    // Looks upwards for an enclosing dialog and, if there is none, for a phone sheet.
    for (QWidget *widget = parentWidget(); widget && !route; widget = widget->parentWidget()) {
        if (qobject_cast<DialogRoute *>(widget))
            route = widget;
    }
    if (!route)
        route = MobileSheetRoute::of(this);
    // The guarded route may have gone by the time this runs, and both casts then give null and
    // nothing is closed. Destroying the editor cancels the call altogether.
    QTimer::singleShot(0, this, [route] {
        if (auto *dialog = qobject_cast<DialogRoute *>(route.data()))
            dialog->close();
        else if (auto *sheet = qobject_cast<MobileSheetRoute *>(route.data()))
            sheet->close();
    });
}

QCoro::Task<> createEventDialog(QPointer<QWidget> anchor, PlimorContext *context)
{
    // No record is passed, so the editor opens with defaults. The captures are read once, to start
    // the editor, and not again after the wait.
    const ActionFactory open = [anchor, context]() -> QCoro::Task<> {
        co_await openEventEditor(anchor, context, std::nullopt);
    };
    co_await perform(anchor, context, open);
}

} // namespace plimor
