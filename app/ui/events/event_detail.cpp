/*
 * Shows one calendar occurrence as a panel or short menu and carries out what is pressed there.
 * The body is drawn from `_event`, and a press goes through run(), which marks the panel busy,
 * draws it again without actions, awaits the operation and then draws the outcome. Operations
 * change `_event` after the service has answered, then call the opener's reload callback. A panel
 * can vanish during any wait, so the coroutines hold a QPointer to it and test that before
 * touching members again. The free functions for links, recurrence text, focus and questions do
 * not depend on the panel.
 */
#include "ui/events/event_detail.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/rules/event_recurrence.h"
#include "core/rules/labels.h"
#include "core/rules/links.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/events/event_dialog.h"
#include "ui/events/event_texts.h"
#include "ui/events/feed_options.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Minutes before the start; 0 stands for no reminder and 1440 is 24 × 60, one day. The list is
// built on the first call and returned by reference, so callers may keep iterating over it.
const QList<int> &reminderChoices()
{
    static const QList<int> choices{0, 5, 15, 30, 60, 1440};
    return choices;
}

// The two special values have wording of their own; the rest put the number into a shared text, so
// 30 gives "calMinutesBefore" filled with 30.
QString reminderText(const PlimorContext &context, int minutes)
{
    if (minutes == 0)
        return context.t(u"calNoReminder"_s);
    if (minutes == 1440)
        return context.t(u"calDayBefore"_s);
    return context.t(u"calMinutesBefore"_s, minutes);
}

// Outside the coroutines: g++ 12 cannot keep a braced list in their frames.
JsonMap reminderBody(int minutes)
{
    return JsonMap{{u"remind_minutes"_s, minutes}};
}

// Empty when there is no app state or no open guild. calendar() falls back on this when the event
// does not name its guild.
QString openGuildId(const PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().guild())
        return {};
    return state->navigation().guild()->id();
}

QLabel *detailText(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Outer spaces go first, because strict parsing does not forgive them. Malformed text gives an
// invalid QUrl instead of a repaired one, and callers have to expect that.
QUrl eventLink(const QString &text)
{
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

QCoro::Task<> launchEventLink(PlimorContext *plimor, QUrl link)
{
    PlimorState *state = plimor->app();
    // The result also picks the opener below: a webcal link fails this first test, passes the
    // second and goes to openCalendar(). A missing app state ends in the same error as a refused
    // link.
    const bool web = externalLinkAllowed(link);
    if (!state || !(web || externalLinkAllowed(link, u"webcal")))
        throw ApiErrorDisplay(plimor->t(u"calLinkUnavailable"_s));
    if (web)
        co_await state->settings().openExternal(link);
    else
        co_await state->settings().openCalendar(link);
}

// Joins the parts with a middle dot: the interval first, then weekdays or day of the month, then
// the count or end date. An event without a rule is answered before its start is read, so a bad
// start matters just for repeating ones.
QString recurrenceText(const PlimorContext &context, const JsonMap &event)
{
    const QString rule = string(event.value(u"rrule"));
    if (rule.isEmpty())
        return context.t(u"calOnce"_s);
    const std::optional<QDateTime> parsed = parseIsoDate(string(event.value(u"starts_at")));
    if (!parsed)
        return context.t(u"calInvalidRule"_s);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime start = parsed->toTimeZone(zone);
    try {
        // The editor sends its rules through inUtcTime(), so they are turned back here with the
        // same start and zone. Near midnight the weekday can differ between the two: Monday 23:00
        // UTC is already Tuesday at UTC+2.
        const RRule parsedRule = RRule::parse(rule).inLocalTime(start, zone);
        QString text = context.t(u"calEvery"_s + parsedRule.freq(), parsedRule.interval());
        if (parsedRule.freq() == u"WEEKLY") {
            QStringList names;
            // A weekly rule without days repeats on the weekday of its start. Qt counts Monday as
            // 1, so a Wednesday start, 3, reads index 2.
            const QList<QString> codes =
                parsedRule.byDay().value_or(QList<QString>{RRule::weekdayCodes().at(start.date().dayOfWeek() - 1)});
            // Walking the fixed code list instead of the rule's own puts the names in week order,
            // however the rule lists its days.
            for (const QString &code : RRule::weekdayCodes()) {
                if (codes.contains(code))
                    names.append(weekdayName(context, int(RRule::weekdayCodes().indexOf(code))));
            }
            text += u" · "_s + names.join(u", "_s);
        }
        // As with the weekday, a rule that names no day of the month takes the local day of the
        // start: a start on the 14th gives 14.
        if (parsedRule.freq() == u"MONTHLY")
            text +=
                u" · "_s + filledText(context, u"calMonthDay"_s, parsedRule.byMonthDay().value_or(start.date().day()));
        if (parsedRule.count())
            text += u" · "_s + context.t(u"calTimes"_s, *parsedRule.count());
        // The end is moved to the local zone before its date is taken, or an end near midnight
        // could show the neighbouring day.
        if (parsedRule.until())
            text +=
                u" · "_s + filledText(context, u"calUntil"_s,
                                      formatDate(parsedRule.until()->toTimeZone(zone), u"yMMMd", context.language()));
        return text;
    } catch (const FormatError &) {
        return context.t(u"calInvalidRule"_s);
    }
}

QCoro::Task<bool> askEventQuestion(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey, QString bodyKey,
                                   QString yesKey)
{
    const DialogBuilder builder = [plimor, titleKey, bodyKey, yesKey](DialogRoute &route) {
        // The buttons keep a guarded pointer to the route, so a press that arrives after the
        // dialog is gone does nothing.
        QPointer<DialogRoute> target(&route);
        QLabel *body =
            detailText(*plimor, plimor->t(bodyKey), plimor->theme().text.bodyMedium, plimor->colors().onSurface);
        body->setMaximumWidth(420);
        auto *no = new PButton(
            *plimor, u"cancel"_s, [target] { target ? target->close(false) : void(); }, std::nullopt, true);
        no->setObjectName(u"event-question-no"_s);
        auto *yes = new PButton(*plimor, yesKey, [target] { target ? target->close(true) : void(); });
        yes->setObjectName(u"event-question-yes"_s);
        return alertDialog(*plimor, plimor->t(titleKey), body, {no, yes});
    };
    const QVariant answer = co_await plimorDialog(context, plimor, builder);
    // A dialog that ends without a value counts as a no, so a caller that deletes on yes needs an
    // explicit press.
    co_return answer.isValid() && answer.toBool();
}

// Gives nothing when there is no body or the focus lies outside it, and then the focus is left
// where it is. A control without a name gives an empty string, which returnBodyFocus() ignores.
std::optional<QString> holdBodyFocus(QWidget *owner, QWidget *body)
{
    QWidget *focused = QApplication::focusWidget();
    if (!body || !focused || !body->isAncestorOf(focused))
        return std::nullopt;
    const QString name = focused->objectName();
    owner->setFocus(Qt::OtherFocusReason);
    return name;
}

void returnBodyFocus(QWidget *body, const std::optional<QString> &name)
{
    if (!name || name->isEmpty())
        return;
    // Takes the first enabled, focusable control of that name at any depth. If none qualifies, the
    // focus stays with the owner.
    for (QWidget *control : body->findChildren<QWidget *>(*name)) {
        if (control->isEnabled() && control->focusPolicy() != Qt::NoFocus) {
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// `_event` is copied from `_entry`, not from the parameter, which has been moved from by then;
// this depends on `_entry` being declared first. Later changes go into `_event`, while `_entry`
// keeps the times of this occurrence.
EventDetail::EventDetail(PlimorContext &context, CalendarEntry entry, EventsChanged changed, bool menu,
                         std::optional<QRectF> anchor, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _entry(std::move(entry)),
      _event(_entry.event.copy()),
      _changed(std::move(changed)),
      _menu(menu),
      _anchor(anchor)
{
    setObjectName(menu ? u"event-context-menu"_s : u"event-detail"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Draws everything again from `_event`, `_busy` and `_menu`. The constructor calls it once and
// run() twice, before and after an operation, so a change to those members shows at the next call.
void EventDetail::rebuild()
{
    // Has to come before the old body is hidden, while its control still has the focus.
    const std::optional<QString> focused = holdBodyFocus(this, _body);
    if (_body) {
        // A press inside this very body may have led here, so the body is deleted later, when its
        // control's handler has returned. Hiding it keeps the old and new bodies from showing
        // together until then.
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(_menu ? 0 : 8);
    const TextTheme &text = _context.theme().text;
    const ColorScheme &colors = _context.colors();
    const QString language = _context.language();
    const QString kind = eventKind(_event);
    if (!_menu) {
        const QString image = string(_event.value(u"image_url"));
        if (!image.isEmpty()) {
            PlimorImage::Options options;
            options.url = image;
            options.height = 160;
            auto *picture = new PlimorImage(_context, options);
            picture->setObjectName(u"event-image"_s);
            picture->setFixedHeight(160);
            column->addWidget(picture);
        }
        QLabel *name = detailText(_context, eventName(language, _event), text.titleLarge, colors.onSurface);
        name->setObjectName(u"event-name"_s);
        column->addWidget(name);
        auto *kindRow = new QHBoxLayout;
        kindRow->setSpacing(6);
        kindRow->addWidget(new GlyphView(PGlyph::line(kindIcon(kind)), 18, kindColor(_context, kind)));
        kindRow->addWidget(detailText(_context, _context.t(u"calKind_"_s + kind), text.bodyMedium, colors.onSurface),
                           1);
        column->addLayout(kindRow);
        // The game name comes from the open guild's record and falls back to the guild's name.
        // With no guild open it stays empty and the line is still shown.
        if (string(_event.value(u"source")) == u"liveops") {
            PlimorState *state = _context.app();
            QString game;
            if (state && state->navigation().guild()) {
                const JsonMap &guild = state->navigation().guild()->record();
                game = string(guild.value(u"game"));
                if (game.isEmpty())
                    game = string(guild.value(u"name"));
            }
            column->addWidget(detailText(
                _context, _context.t(u"calOfficial"_s) + u" · "_s + game + u'\n' + _context.t(u"calSynced"_s),
                text.bodySmall, colors.onSurfaceVariant));
        }
        // The times come from `_entry`, so a repeating event shows the occurrence that was opened
        // and not the first of its series.
        QLabel *period = detailText(_context, entryPeriod(_context, _entry) + u" · "_s + zoneLabel(_entry.start),
                                    text.bodyMedium, colors.onSurface);
        period->setObjectName(u"event-period"_s);
        column->addWidget(period);
        QLabel *recurrence =
            detailText(_context, recurrenceText(_context, _event), text.bodySmall, colors.onSurfaceVariant);
        recurrence->setObjectName(u"event-recurrence"_s);
        column->addWidget(recurrence);
        if (_event.value(u"age_restricted").isTrue())
            column->addWidget(detailText(_context, _context.t(u"calAdult"_s), text.bodySmall, colors.error));
        const QString description = eventText(language, _event).description;
        if (!description.isEmpty())
            column->addWidget(detailText(_context, description, text.bodyMedium, colors.onSurface));
        const QString location = string(_event.value(u"location"));
        if (!location.isEmpty())
            column->addWidget(detailText(_context, _context.t(u"calLocation"_s) + u": "_s + location, text.bodyMedium,
                                         colors.onSurface));
        // The id itself is shown unless the open guild has a channel with that id, so an unknown
        // channel still leaves a trace.
        const QString channelId = string(_event.value(u"channel_id"));
        if (!channelId.isEmpty()) {
            QString channelName = channelId;
            PlimorState *state = _context.app();
            if (state && state->navigation().guild()) {
                for (const Channel &channel : state->navigation().guild()->channels()) {
                    if (channel.id() == channelId)
                        channelName = channel.name();
                }
            }
            column->addWidget(detailText(_context, _context.t(u"calChannel"_s) + u": #"_s + channelName,
                                         text.bodyMedium, colors.onSurface));
        }
        QLabel *count =
            detailText(_context, _context.t(u"calInterestCount"_s, _event.value(u"interest_count").toInteger(0)),
                       text.bodySmall, colors.onSurfaceVariant);
        count->setObjectName(u"event-interest-count"_s);
        column->addWidget(count);
    }

    // The closures below outlive this call and may run after the panel has gone, so they hold this
    // guarded pointer instead of `this`.
    QPointer<EventDetail> self(this);
    if (_menu) {
        column->addWidget(action(u"calDetails"_s, [self](QRectF) -> QCoro::Task<> {
            if (!self)
                co_return;
            // Everything the full form needs is copied before close(), which can take this widget
            // away. The entry receives the current `_event`, so interest changed in the menu is
            // already right in the detail.
            CalendarEntry entry = self->_entry;
            entry.event = self->_event;
            const QRectF anchor = self->_anchor.value_or(anchorRectOf(self));
            PlimorContext *context = &self->_context;
            QPointer<QWidget> window = self->window();
            const EventsChanged changed = self->_changed;
            self->close();
            // Started in the background because the task completes when the detail closes;
            // awaiting it would keep the menu's own operation open as long.
            runInBackground(showEventDetail(window, context, entry, anchor, changed, false), u"event detail"_s);
        }));
    }
    const bool interested = _event.value(u"interested").isTrue();
    // Passing no reminder asks interest() to toggle, so the same control serves both directions
    // and just its label changes.
    QWidget *interestButton = action(
        interested ? u"calUninterest"_s : u"interested"_s,
        [self](QRectF) -> QCoro::Task<> {
            if (self)
                co_await self->interest(std::nullopt);
        },
        !interested);
    interestButton->setObjectName(u"event-interest"_s);
    column->addWidget(interestButton);

    // The stored minutes are shown if the member is interested and the value is one of the
    // choices; otherwise the row stands at 15. With interest, a stored 0 shows no reminder and a
    // stored 10 shows 15.
    const qint64 stored = _event.value(u"remind_minutes").toInteger(0);
    const int shown = interested && reminderChoices().contains(int(stored)) ? int(stored) : 15;
    ChoiceRow::Options reminders;
    for (int minutes : reminderChoices())
        reminders.append({QString::number(minutes), reminderText(_context, minutes)});
    auto *reminder = new ChoiceRow(
        _context, u"calReminder"_s, QString::number(shown), reminders,
        [self](const QString &value) {
            // Choosing a reminder also marks interest when there was none, because interest()
            // treats a given number as a wish to attend. Going through run() gives it the same
            // busy guard as the buttons.
            if (self)
                self->run([self, minutes = value.toInt()](QRectF) -> QCoro::Task<> {
                    if (self)
                        co_await self->interest(minutes);
                });
        },
        !_busy);
    // The name carries the count of finished operations and the stored minutes, such as
    // "reminder-0-15" and then "reminder-1-30" after a change.
    reminder->setObjectName(u"reminder-"_s + QString::number(_revision) + u'-' + QString::number(stored));
    column->addWidget(reminder);

    const QString google = string(_event.value(u"links").toMap().value(u"google"));
    if (!google.isEmpty())
        column->addWidget(action(u"calGoogle"_s, [self, google](QRectF) -> QCoro::Task<> {
            if (self)
                co_await launchEventLink(&self->_context, eventLink(google));
        }));
    // The download opens no panel, so it passes an empty rectangle in place of an anchor.
    column->addWidget(action(u"calDownload"_s, [self](QRectF) -> QCoro::Task<> {
        if (self)
            co_await self->calendar(QRectF(), true);
    }));
    // The feed options open beside this control, at its place when pressed:
    // by the time the feed is read the body has been built again.
    column->addWidget(action(u"calSubscribe"_s, [self](QRectF pressed) -> QCoro::Task<> {
        if (self)
            co_await self->calendar(pressed);
    }));
    const QString url = string(_event.value(u"url"));
    if (!url.isEmpty())
        column->addWidget(action(u"calOpenLink"_s, [self, url](QRectF) -> QCoro::Task<> {
            if (self)
                co_await launchEventLink(&self->_context, eventLink(url));
        }));
    // A missing or false flag leaves out both editing and deleting.
    if (_event.value(u"can_edit").isTrue()) {
        column->addWidget(action(u"edit"_s, [self](QRectF) -> QCoro::Task<> {
            if (self)
                co_await self->edit();
        }));
        column->addWidget(action(u"delete"_s, [self](QRectF) -> QCoro::Task<> {
            if (self)
                co_await self->remove();
        }));
    }
    _column->addWidget(_body);
    // Comes last, since the search needs the new controls to exist.
    returnBodyFocus(_body, focused);
}

// Makes one control in the form's style, a menu item or a button, named after its text key. While
// an operation runs the control gets no action, so it is drawn but does nothing.
QWidget *EventDetail::action(const QString &key, Operation operation, bool secondary)
{
    QPointer<EventDetail> self(this);
    // The press handler is written before its control exists, so it shares this pointer, which is
    // filled in at the end. Sharing lets the copies of the handler see the control; the guard
    // covers its later deletion.
    auto made = std::make_shared<QPointer<QWidget>>();
    // The control's place is taken at the press: running rebuilds the body
    // and retires the control before the operation can read it.
    auto press = [self, operation, made] {
        // If the control has gone already, the panel's own rectangle stands in as the anchor.
        if (self && operation)
            self->run(operation, anchorRectOf(*made ? made->data() : self.data()));
    };
    QWidget *control;
    if (_menu) {
        PMenuItem::Options options;
        // The panel must stay open while the operation runs and then shows its result. An entry
        // that should close the menu calls close() itself.
        options.closeOnTap = false;
        if (!_busy)
            options.onTap = press;
        control = new PMenuItem(_context, _context.t(key), options);
    } else {
        auto *button =
            new PButton(_context, key, _busy ? PControl::Action() : PControl::Action(press), std::nullopt, secondary);
        button->setMinimumHeight(_context.mobile() ? 48 : 32);
        control = button;
    }
    control->setObjectName(u"event-action-"_s + key);
    *made = control;
    return control;
}

// Lets one operation run at a time; a second request during it is dropped, not queued.
void EventDetail::run(Operation operation, QRectF pressed)
{
    if (_busy)
        return;
    // Set before rebuild(), which reads it to leave the new controls without actions.
    _busy = true;
    rebuild();
    QPointer<EventDetail> self(this);
    // The lambda captures nothing and takes its values as parameters, which the coroutine copies
    // into its frame. Captures would live in the lambda, which is gone once run() returns while
    // the task is still waiting.
    auto task = [](QPointer<EventDetail> detail, Operation step, QRectF at) -> QCoro::Task<> {
        const ActionFactory action = [step, at] { return step(at); };
        co_await perform(detail.data(), &detail->_context, action);
        if (!detail)
            co_return;
        // The flag is cleared before the rebuild so that the controls get their actions back, and
        // the revision rises first because the reminder's name uses it.
        detail->_busy = false;
        ++detail->_revision;
        detail->rebuild();
    };
    runInBackground(task(self, std::move(operation), pressed), u"event action"_s);
}

// The panel may stand in an anchored menu or in a phone sheet; whichever encloses it is closed,
// and outside both nothing happens.
void EventDetail::close()
{
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(this))
        route->close();
    else if (MobileSheetRoute *sheet = MobileSheetRoute::of(this))
        sheet->close();
}

// Without a number this toggles interest; with one it sets interest and stores that reminder, even
// if the member was interested already. A failed request throws before `_event` changes, so the
// panel keeps its earlier state.
QCoro::Task<> EventDetail::interest(std::optional<int> reminder)
{
    QPointer<EventDetail> self(this);
    PlimorState *state = _context.app();
    if (!state || !state->services().api)
        co_return;
    // A shared reference of its own keeps the service object alive through the wait, even if the
    // panel goes.
    const std::shared_ptr<HttpApi> api = state->services().api;
    const bool was = _event.value(u"interested").isTrue();
    const bool wanted = reminder ? true : !was;
    const QString path = apiPathOf(u"events"_s, string(_event.value(u"id")), u"interest"_s);
    // A named value: g++ 12 destroys a converted temporary in a co_await
    // operand twice.
    const Json body(reminderBody(reminder.value_or(15)));
    if (wanted)
        co_await api->request(HttpMethod::Put, path, body);
    else
        co_await IdempotentApi::deleteIfExists(*api, path);
    if (!self)
        co_return;
    self->_event.insert(u"interested"_s, wanted);
    // The count moves just when interest really flips. From 4, joining gives 5, while changing the
    // reminder from 15 to 30 afterwards leaves it at 5.
    if (wanted != was)
        self->_event.insert(u"interest_count"_s,
                            self->_event.value(u"interest_count").toInteger(0) + (wanted ? 1 : -1));
    self->_event.insert(u"remind_minutes"_s, wanted ? reminder.value_or(15) : 0);
    // Copied out because the reload may close the panel while the callback is still running, and
    // the member would go with it.
    const EventsChanged changed = self->_changed;
    if (changed)
        co_await changed();
}

QCoro::Task<> EventDetail::calendar(QRectF anchor, bool download)
{
    QPointer<EventDetail> self(this);
    PlimorState *state = _context.app();
    if (!state || !state->services().api)
        co_return;
    // The event's own guild comes first; the open guild is used when the event names none.
    QString guildId = string(_event.value(u"guild_id"));
    if (guildId.isEmpty())
        guildId = openGuildId(_context);
    const Json reply =
        co_await state->services().api->request(HttpMethod::Post, apiPathOf(u"guilds"_s, guildId, u"calendar-feed"_s));
    if (!self)
        co_return;
    const JsonMap feed = object(reply);
    if (download) {
        QUrl url = eventLink(string(feed.value(u"url")));
        // Encoded, as it is set again: a decoded path read back strictly
        // loses every escaped character.
        const QString path = url.path(QUrl::FullyEncoded);
        // The ending is tested before four characters are cut off below, so the cut removes
        // exactly ".ics".
        if (!url.isValid() || !path.endsWith(u".ics"))
            throw ApiErrorDisplay(self->_context.t(u"calLinkUnavailable"_s));
        // Encoding the id keeps it a single path segment, even if it holds a slash.
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding(string(self->_event.value(u"id"))));
        // The event's file lies under the feed's name: "/feed/abc.ics" with the id 42 becomes
        // "/feed/abc/42.ics".
        url.setPath(path.left(path.size() - 4) + u'/' + id + u".ics"_s, QUrl::StrictMode);
        co_await launchEventLink(&self->_context, url);
        co_return;
    }
    // Over the detail, which stays open beneath the feed options.
    runInBackground(showFeed(self->window(), &self->_context, guildId, anchor, feed, true), u"calendar feed"_s);
}

// The reload runs once the editor has closed, whether or not it saved. The panel then closes
// instead of redrawing, since its `_event` is still the record from before the edit.
QCoro::Task<> EventDetail::edit()
{
    QPointer<EventDetail> self(this);
    const QPointer<QWidget> owner(self.data());
    co_await openEventEditor(owner, &_context, _event);
    if (!self)
        co_return;
    const EventsChanged changed = self->_changed;
    if (changed)
        co_await changed();
    if (self)
        self->close();
}

// Asks first, then deletes, reloads and closes, in that order. A failed request throws before the
// reload, so the panel stays open with the event still shown.
QCoro::Task<> EventDetail::remove()
{
    QPointer<EventDetail> self(this);
    const bool yes =
        co_await askEventQuestion(self.data(), &_context, u"calDeleteTitle"_s, u"calDeleteBody"_s, u"delete"_s);
    if (!yes || !self)
        co_return;
    PlimorState *state = self->_context.app();
    if (!state || !state->services().api)
        co_return;
    co_await IdempotentApi::deleteIfExists(*state->services().api,
                                           apiPathOf(u"events"_s, string(self->_event.value(u"id"))));
    if (!self)
        co_return;
    const EventsChanged changed = self->_changed;
    if (changed)
        co_await changed();
    if (self)
        self->close();
}

} // namespace plimor
