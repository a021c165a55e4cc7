/*
 * Shows the open server's events as a month, a week or a list, under a toolbar that moves the
 * period, creates events and offers the calendar feed. A change of server or language, a gateway
 * frame or a return from the background leads to fetch(), and only the latest fetch has its reply
 * applied. From that state rebuild() makes the whole page again and rebuildView() only its body,
 * both through fillBody(). Keys and toolbar buttons meet in command(), which changes the view or
 * the focused day without another request. The month grid is measured once laid out, and the body
 * is built again when its room changed.
 */
#include "ui/events/events_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/events/event_dialog.h"
#include "ui/events/event_texts.h"
#include "ui/events/feed_options.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_segmented.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// A single bit, 1 << 15. canCreate() tests it, and the constructor's watch includes it so that a
// granted or withdrawn right reaches the create controls.
constexpr std::int64_t serverSettingsBit = 32768;
constexpr char32_t pagePreviousGlyph = 59650;
constexpr char32_t pageNextGlyph = 59651;
constexpr char32_t pageFeedGlyph = 59657;
constexpr char32_t pageCreateGlyph = 59715;

// The order is part of the contract with CalendarView: command() casts an index in this list to
// the enum, and controls() uses the enum's number as the selected segment. A name moved here
// without moving the enum value would open the wrong view.
const QList<QString> &viewNames()
{
    static const QList<QString> names{u"month"_s, u"week"_s, u"list"_s};
    return names;
}

// The command a key stands for, when it stands for one.
QString shortcutCommand(const QKeyEvent *event)
{
    // Only these four modifiers are looked at. The keypad modifier is left out on purpose of the
    // mask, so an arrow key that carries it, as on macOS, still counts as a plain key.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    // Ctrl+T or Shift+Left therefore stays free for others, and a key held down moves one period,
    // not one for each repeat.
    if (held != Qt::NoModifier || event->isAutoRepeat())
        return {};
    switch (event->key()) {
    case Qt::Key_Left:
        return u"previous"_s;
    case Qt::Key_Right:
        return u"next"_s;
    case Qt::Key_Home:
    case Qt::Key_T:
        return u"today"_s;
    case Qt::Key_M:
        return u"month"_s;
    case Qt::Key_S:
        return u"week"_s;
    case Qt::Key_L:
        return u"list"_s;
    default:
        return {};
    }
}

} // namespace

// The order matters: the form exists before titled() asks it, and the signals are connected before
// the first load. appChanged() near the end either starts that load or just rebuilds, so the
// page's state has to be ready by then.
EventsPage::EventsPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"EventsPage"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(u"events-calendar"_s);
    _focusedDay = today();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(0);
    // A change of form rebuilds only when the title would appear or go, judged against
    // _titleShown, which rebuild() records.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] {
        if (titled() != _titleShown)
            rebuild();
    });

    PlimorState *state = context.app();
    if (state && state->services().gateway)
        connect(state->services().gateway.get(), &SocketGateway::events, this,
                [this](const JsonMap &frame) { gatewayEvent(frame); });
    // Only a return from the background reloads, not a window gaining focus.
    _wasActive = AppLifecycle::application().active();
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState now) {
        const bool active = AppLifecycle::active(now);
        if (active && !_wasActive)
            runLoad();
        _wasActive = active;
    });
    // The tuple holds what the page takes from the app: the server's id, whether one is open, the
    // language revision and the right to create. The id alone would not do, since an absent server
    // is written as an empty string. appChanged() then sorts out which part moved.
    context.watch(
        this,
        [this] {
            PlimorState *app = _context.app();
            const std::optional<Guild> &guild = app ? app->navigation().guild() : std::nullopt;
            return std::tuple(guild ? guild->id() : QString(), bool(guild),
                              app ? app->texts().languageRevision() : qint64(0),
                              app && app->guilds().can(serverSettingsBit));
        },
        [this] { appChanged(); });
    // Colours and text styles are handed to the widgets when they are made, so a new appearance
    // needs new widgets.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
    // The ring shows while the focus is on the page or on anything inside it. Moving between two
    // controls of the page leaves the flag alone and costs no repaint.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const bool ring = now && (now == this || isAncestorOf(now));
        if (ring != _focusRing) {
            _focusRing = ring;
            update();
        }
    });
    // Chosen before appChanged(), which may already build the page for this view.
    _view = context.mobile() ? CalendarView::list : CalendarView::month;
    appChanged();
    if (!_content)
        rebuild();
    // Put off to the event loop, because the page is not on screen while it is being constructed.
    // By then it may be gone or hidden, and a hidden page must not take the focus.
    if (!context.mobile())
        QTimer::singleShot(0, this, [self = QPointer<EventsPage>(this)] {
            if (self && self->isVisible())
                self->setFocus(Qt::OtherFocusReason);
        });
}

EventsPage::~EventsPage()
{
    // A load still under way applies nothing once the page is gone.
    ++_generation;
}

QTimeZone EventsPage::zone() const
{
    return QTimeZone::systemTimeZone();
}

// The date depends on the zone: 23:30 UTC on the 4th is already the 5th at UTC+2. The service
// clock is preferred so that the page agrees with the rest of the app on what now is.
QDate EventsPage::today() const
{
    PlimorState *state = _context.app();
    const QDateTime now = state ? state->services().clock->now() : QDateTime::currentDateTime();
    return now.toTimeZone(zone()).date();
}

bool EventsPage::titled() const
{
    // The narrow shell and the phone theme name the page in their header.
    return !_context.mobile() && !_form->narrow();
}

// Measures the window, not the page, so a side panel that narrows the page does not switch the
// toolbar. A page that is its own window uses its own width. At 599 the page is small, at 600 it
// is not.
bool EventsPage::small() const
{
    const QWidget *top = window();
    return (top && top != this ? top->width() : width()) < 600;
}

int EventsPage::firstWeekday() const
{
    return plimor::firstWeekday(_context.language());
}

CalendarRange EventsPage::range() const
{
    return calendarRange(view(), _focusedDay, firstWeekday());
}

// Worked out from _events at each call, so there is no second list to keep in step after a load or
// a change of period.
QList<CalendarEntry> EventsPage::entries() const
{
    const CalendarRange shown = range();
    return calendarEntries(_events, shown.from, shown.to, zone());
}

// Needs no load: fetch() asks for the server's events without naming a period, so the events of
// another month are already in _events.
void EventsPage::setFocusedDay(QDate day)
{
    _focusedDay = day;
    rebuild();
}

// Handed to code that may outlive the page, hence the guarded pointer, tested when the function is
// called. Nothing captured is read after the co_await: a coroutine lambda's captures live in the
// lambda object, which may be gone by then.
EventsChanged EventsPage::reloader()
{
    QPointer<EventsPage> self(this);
    return [self]() -> QCoro::Task<> {
        if (self)
            co_await self->load();
    };
}

void EventsPage::runLoad()
{
    runInBackground(load(), u"events load"_s);
}

void EventsPage::appChanged()
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    const QString id = guild ? guild->id() : QString();
    const qint64 revision = state ? state->texts().languageRevision() : 0;
    // Same server and same language: the loaded events still hold, and a rebuild is enough.
    if (id == _guildId && bool(guild) == _hasGuild && revision == _languageSeen) {
        // The permission may have changed: the create controls follow it.
        rebuild();
        return;
    }
    // The three values are stored before the load, because fetch() builds its path from _guildId
    // and tests _hasGuild.
    _guildId = id;
    _hasGuild = bool(guild);
    _languageSeen = revision;
    // A refusal recorded by edit() belongs to the server it came from and must not hide the create
    // controls of the next one.
    _createForbidden = false;
    runLoad();
}

// A frame only signals that something changed. Its event is not merged into _events; the whole
// list is fetched again, so a missed or reordered frame cannot leave the list half updated.
void EventsPage::gatewayEvent(const JsonMap &frame)
{
    const QString type = string(frame.value(u"t"));
    if (type != u"GUILD_EVENT_CREATE" && type != u"GUILD_EVENT_UPDATE" && type != u"GUILD_EVENT_DELETE")
        return;
    // Frames arrive for other servers too. Without the comparison of ids each of their changes
    // would cost this page a request.
    const JsonMap *payload = frame.value(u"d").asMap();
    if (!payload || !_hasGuild || string(payload->value(u"guild_id")) != _guildId)
        return;
    // The toolbar and the focus stay as they are: only the view follows.
    runInBackground(fetch(true), u"events reload"_s);
}

QCoro::Task<> EventsPage::load()
{
    co_await fetch(false);
}

// Loads the events and draws the result. A loud call shows progress and clears an old error first;
// a quiet one leaves the page untouched until the reply is in. Either kind ends in an error panel
// when the request fails.
QCoro::Task<> EventsPage::fetch(bool quiet)
{
    QPointer<EventsPage> self(this);
    // Each call takes a new number and makes the earlier ones stale. If call 5 is waiting when
    // call 6 starts, the reply to 5 is dropped whether it comes before or after the reply to 6.
    const qint64 generation = ++_generation;
    PlimorState *state = _context.app();
    // With no server or no connection the list is emptied at once. The number was already raised,
    // so a reply still on its way for the previous server cannot fill it again.
    if (!_hasGuild || !state || !state->services().api) {
        _events = JsonList();
        _loading = false;
        rebuild();
        co_return;
    }
    if (!quiet) {
        _loading = true;
        _errorText.reset();
        rebuild();
    }
    // The shared pointer keeps the connection object alive over the wait, even if the services let
    // go of it. The path is likewise built now, from the server that is open at the start.
    const std::shared_ptr<HttpApi> api = state->services().api;
    const QString path = apiPathOf(u"guilds"_s, _guildId, u"events"_s);
    Json reply;
    std::optional<QString> failure;
    try {
        reply = co_await api->request(HttpMethod::Get, path);
    } catch (const ApiError &error) {
        // The page may have closed during the wait, so its context is reached only through the
        // guarded pointer. Otherwise the error's own message stands in; it is then discarded
        // below.
        failure = self && self->_context.app() ? self->_context.app()->errors().errorMessage(error) : error.message;
    } catch (...) {
        failure = self ? self->_context.t(u"calLoadError"_s) : QString();
    }
    // From here on members are reached through self only. Both tests come before the first write,
    // so a closed page is not touched and a stale reply changes nothing.
    if (!self || self->_generation != generation)
        co_return;
    if (failure) {
        // The previous events stay in _events, but fillBody() shows no view while an error text is
        // set.
        self->_errorText = failure;
    } else {
        self->_events = objects(reply);
        self->_errorText.reset();
    }
    // A quiet fetch that overtook a loud one clears the progress the loud one started. The bar is
    // in the body, so rebuildView() is enough to remove it.
    self->_loading = false;
    if (quiet)
        self->rebuildView();
    else
        self->rebuild();
}

// The single entry for keys, arrows and the view selector. A view's name switches the view and
// keeps the focused day; other names are turned into a new day by calendarCommand(), which works
// by the current view.
void EventsPage::command(const QString &name)
{
    if (name == u"month" || name == u"week" || name == u"list") {
        _view = CalendarView(viewNames().indexOf(name));
        // A height measured before the switch must not count as current, or measureMonth() could
        // take the new grid for already fitted.
        _measuredMonth.reset();
        rebuild();
        return;
    }
    const QDate next = calendarCommand(view(), _focusedDay, today(), name);
    // A command that leads nowhere costs no rebuild. "today" is the exception: with the day
    // already focused it still draws the page again from the current clock.
    if (next == _focusedDay && name != u"today")
        return;
    _focusedDay = next;
    rebuild();
}

// Decides whether the create controls exist at all, in the toolbar and in the empty notice. A
// "forbidden" answer from the service outweighs the locally known right until appChanged() clears
// the flag.
bool EventsPage::canCreate() const
{
    PlimorState *state = _context.app();
    if (!_hasGuild || _createForbidden || !state)
        return false;
    return state->guilds().can(serverSettingsBit);
}

// Opens the editor, for a new event when none is given, and reloads afterwards however it ended, a
// cancel included. An error reaches the caller only after that reload.
QCoro::Task<> EventsPage::edit(std::optional<JsonMap> event)
{
    QPointer<EventsPage> self(this);
    // Kept aside because C++ allows no co_await inside a catch block, and the reload has to come
    // before the error is passed on.
    std::exception_ptr failure;
    try {
        const QPointer<QWidget> owner(self.data());
        co_await openEventEditor(owner, &_context, std::move(event));
    } catch (const ApiError &error) {
        // The service knows better than the local permission: the create controls go at once,
        // before the reload.
        if (self && error.code == u"forbidden") {
            self->_createForbidden = true;
            self->rebuild();
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        co_await self->load();
    if (failure)
        std::rethrow_exception(failure);
}

// Asks the service for the feed, then opens its options at the place the button had. A failed
// request is not caught here and goes to the caller.
QCoro::Task<> EventsPage::subscribe(QRectF anchor)
{
    QPointer<EventsPage> self(this);
    PlimorState *state = _context.app();
    if (!_hasGuild || !state || !state->services().api)
        co_return;
    // A copy, since _guildId may name another server when the reply arrives; the test after the
    // wait compares the two.
    const QString guildId = _guildId;
    const Json reply =
        co_await state->services().api->request(HttpMethod::Post, apiPathOf(u"guilds"_s, guildId, u"calendar-feed"_s));
    // A reply for a page that closed or moved on opens nothing.
    if (!self || !self->_hasGuild || self->_guildId != guildId)
        co_return;
    // Started on its own, so that subscribe() ends here and does not wait for the feed's sheet or
    // menu.
    runInBackground(showFeed(self.data(), &self->_context, guildId, anchor, object(reply)), u"calendar feed"_s);
}

bool EventsPage::event(QEvent *event)
{
    // The page's own keys win over the window's shortcuts while the page
    // itself has the focus.
    if (event->type() == QEvent::ShortcutOverride && QApplication::focusWidget() == this &&
        !shortcutCommand(static_cast<QKeyEvent *>(event)).isEmpty()) {
        // Accepting the override makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent() then turns into the command. Left unaccepted, a window shortcut on the
        // same key could take it.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void EventsPage::keyPressEvent(QKeyEvent *event)
{
    // A key that a child control leaves unused travels up to the page. The focus test keeps such a
    // key from moving the calendar while the user is in a button or a list.
    const QString name = QApplication::focusWidget() == this ? shortcutCommand(event) : QString();
    if (name.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    command(name);
}

void EventsPage::paintEvent(QPaintEvent *)
{
    if (!_focusRing)
        return;
    QPainter painter(this);
    painter.setPen(QPen(_context.colors().primary, 2));
    // A pen 2 wide on a rectangle moved in by 1 covers exactly the outer 2 pixels. Those are the
    // margins the constructor gives the layout, so the children do not paint over the ring.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void EventsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (small() != _shownSmall || view() == CalendarView::month) {
        QPointer<EventsPage> self(this);
        // The work waits for the event loop, as a rebuild replaces the very widgets being laid
        // out. Several resizes may queue several calls; after the first has rebuilt, the others
        // find small() unchanged and only ask for a measurement, which scheduleMeasure() merges.
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            if (self->small() != self->_shownSmall)
                self->rebuild();
            else
                self->scheduleMeasure();
        });
    }
}

// Merges requests: however many come before the event loop turns, the grid is measured once, after
// the layout has settled.
void EventsPage::scheduleMeasure()
{
    if (_measureQueued)
        return;
    _measureQueued = true;
    QPointer<EventsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Cleared before measuring, because measureMonth() may rebuild the view, which schedules
        // the next measurement. With the flag still set that one would be lost.
        self->_measureQueued = false;
        self->measureMonth();
    });
}

// Finds the height left for the month grid below whatever stands above it, and rebuilds the body
// when that height changed. A grid that is hidden, or a page in another view or a small window, is
// left alone.
void EventsPage::measureMonth()
{
    if (!isVisible() || !_monthGrid || !_scroll || !_monthGrid->isVisible() || view() != CalendarView::month || small())
        return;
    const int viewport = _scroll->viewport()->height();
    if (viewport <= 0 || !_scroll->widget())
        return;
    // Taken in the coordinates of the scrolled content, so the result is the same however far the
    // page is scrolled. With a viewport of 900 and the grid starting at 180, 900 - 180 - 40 leaves
    // 680.
    const int top = _monthGrid->mapTo(_scroll->widget(), QPoint(0, 0)).y();
    const int available = viewport - top - 40;
    // This ends the cycle of measuring and rebuilding: the rebuilt view is measured again, and a
    // result within one pixel of the last stops there. An exact comparison could go back and forth
    // over a rounding.
    if (_measuredMonth && std::abs(*_measuredMonth - available) <= 1)
        return;
    _measuredMonth = available;
    rebuildView();
}

// The key serves both as the button's text key and in its object name, as in
// "calendar-button-calToday"; callers may set another name afterwards. An empty action is allowed
// and gives a button whose handler is attached later, as the feed button's is.
QWidget *EventsPage::eventButton(const QString &key, std::function<void()> action, std::optional<char32_t> glyph,
                                 bool secondary)
{
    std::optional<PGlyph> icon;
    if (glyph)
        icon = PGlyph::line(*glyph);
    auto *button = new PButton(_context, key, action ? PControl::Action(action) : PControl::Action(), icon, secondary);
    button->setMinimumHeight(_context.mobile() ? 48 : 32);
    button->setObjectName(u"calendar-button-"_s + key);
    return button;
}

QWidget *EventsPage::controls()
{
    const bool narrow = small();
    const QString language = _context.language();
    const TextTheme &text = _context.theme().text;
    QPointer<EventsPage> self(this);
    auto *bar = new QWidget;
    bar->setObjectName(u"calendar-controls"_s);
    QString period;
    // The end of the range is exclusive, so the last day shown is one before it: a week from the
    // 3rd to the 10th reads 3 to 9. The month's title uses the focused day, because a month grid
    // may begin in the month before.
    if (view() == CalendarView::month)
        period = formatDate(_focusedDay, u"yMMMM", language);
    else
        period = formatDate(from(), u"MMMd", language) + u" – "_s + formatDate(to().addDays(-1), u"yMMMd", language);
    QLabel *title = plainLabel(_context, period, text.titleMedium, _context.colors().onSurface);
    title->setObjectName(u"calendar-period"_s);
    // As tall as its lines need: a cap counted in the label's own font cuts
    // a Japanese range, drawn in a taller fallback font, on the narrow bar.
    title->setWordWrap(true);
    PlimorState *state = _context.app();
    // The zone line gives the offset in force now, not the one on the focused day; the two can
    // differ across a daylight saving change.
    const QDateTime nowTime =
        (state ? state->services().clock->now() : QDateTime::currentDateTime()).toTimeZone(zone());
    QLabel *zoneLine =
        plainLabel(_context, zoneLabel(nowTime), text.bodySmall.withSize(12), _context.colors().onSurfaceVariant);
    zoneLine->setObjectName(u"calendar-zone"_s);
    zoneLine->setWordWrap(true);
    auto *titleBlock = new QWidget;
    auto *titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(2);
    titleColumn->addWidget(title);
    titleColumn->addWidget(zoneLine);

    const int iconSide = narrow ? 48 : 32;
    auto *previous = new PIcon(_context, PGlyph::line(pagePreviousGlyph), u"calPrevious"_s, [self] {
        if (self)
            self->command(u"previous"_s);
    });
    previous->setObjectName(u"calendar-previous"_s);
    previous->setFixedSize(iconSide, iconSide);
    QWidget *todayButton = eventButton(
        u"calToday"_s,
        [self] {
            if (self)
                self->command(u"today"_s);
        },
        std::nullopt, true);
    auto *next = new PIcon(_context, PGlyph::line(pageNextGlyph), u"calNext"_s, [self] {
        if (self)
            self->command(u"next"_s);
    });
    next->setObjectName(u"calendar-next"_s);
    next->setFixedSize(iconSide, iconSide);
    QList<QString> segmentKeys;
    for (const QString &name : viewNames())
        segmentKeys.append(u"calView_"_s + name);
    // The enum's number is the index of the selected segment, which holds as long as viewNames()
    // keeps the enum's order.
    auto *selector = new PSegmented(
        _context, segmentKeys, int(view()),
        [self](int index) {
            // The command rebuilds the page and discards this selector, so it runs after the
            // selector's own handler has returned. The page is tested again because it may close
            // in between.
            if (self)
                QTimer::singleShot(0, self, [self, index] { self ? self->command(viewNames().at(index)) : void(); });
        },
        narrow ? 48 : 32, 8);
    selector->setObjectName(u"calendar-view"_s);

    QList<QWidget *> actions;
    // Without an open server there is no feed to ask for, so the button is not made. Unlike
    // creating, subscribing needs no permission here.
    if (_hasGuild) {
        QWidget *feed;
        if (narrow) {
            auto *icon = new PIcon(_context, PGlyph::line(pageFeedGlyph), u"calSubscribe"_s);
            icon->setMinimumSize(48, 48);
            feed = icon;
        } else {
            feed = eventButton(u"calSubscribe"_s, {}, std::nullopt, true);
        }
        feed->setObjectName(u"calendar-subscribe"_s);
        QPointer<QWidget> control(feed);
        // The cast is unchecked: both branches above have to make a PControl.
        static_cast<PControl *>(feed)->setOnPressed([self, control] {
            if (!self)
                return;
            // The button's place at the press: the page may be built again
            // while the feed is asked for.
            const QRectF anchor = anchorRectOf(control ? control.data() : self.data());
            runInBackground(perform(self.data(), &self->_context,
                                    [self, anchor]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->subscribe(anchor);
                                    }),
                            u"calendar subscribe"_s);
        });
        actions.append(feed);
    }
    if (canCreate()) {
        auto create = [self] {
            if (self)
                runInBackground(perform(self.data(), &self->_context,
                                        [self]() -> QCoro::Task<> {
                                            if (self)
                                                co_await self->edit();
                                        }),
                                u"create event"_s);
        };
        QWidget *button;
        if (narrow) {
            auto *icon = new PIcon(_context, PGlyph::line(pageCreateGlyph), u"createEvent"_s, create);
            icon->setMinimumSize(48, 48);
            button = icon;
        } else {
            button = eventButton(u"createEvent"_s, create, pageCreateGlyph, false);
        }
        button->setObjectName(u"calendar-create"_s);
        actions.append(button);
    }

    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    first->addWidget(previous);
    first->addWidget(todayButton);
    first->addWidget(next);
    // The small form takes two rows: the arrows and the title first, then the view selector and
    // the actions. The wide form puts the same widgets in one row. Only the arrangement differs,
    // so a new action belongs in the list above.
    if (narrow) {
        first->addSpacing(8);
        first->addWidget(titleBlock, 1);
        column->addLayout(first);
        auto *second = new QHBoxLayout;
        second->setSpacing(8);
        second->addWidget(selector, 1);
        for (QWidget *action : actions)
            second->addWidget(action);
        column->addLayout(second);
    } else {
        first->addSpacing(12);
        first->addWidget(titleBlock, 1);
        first->addWidget(selector);
        first->addSpacing(12);
        for (QWidget *action : actions)
            first->addWidget(action);
        column->addLayout(first);
    }
    return bar;
}

QWidget *EventsPage::legend()
{
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString &kind : eventKinds()) {
        row->addWidget(new GlyphView(PGlyph::line(kindIcon(kind)), 12, kindColor(_context, kind)));
        row->addSpacing(4);
        QLabel *name = plainLabel(_context, _context.t(u"calKind_"_s + kind),
                                  _context.theme().text.bodySmall.withSize(12), _context.colors().onSurface);
        // One line each, the strip scrolling past the page's edge: Japanese
        // names would otherwise break between any two characters and be cut
        // by the strip's one-line height.
        name->setWordWrap(false);
        row->addWidget(name);
        row->addSpacing(12);
    }
    row->addStretch(1);
    auto *area = new QScrollArea;
    area->setObjectName(u"calendar-legend"_s);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);
    area->setWidget(strip);
    // Read after the row is filled, as the strip's height follows from its glyphs and names. With
    // both scroll bars off nothing else needs room.
    area->setFixedHeight(strip->sizeHint().height() + 2);
    return area;
}

// The list has nothing else to show, so it gets a centred block with a title. The month and the
// week keep their grid, which fillBody() adds below, and get a single line that wraps when narrow.
QWidget *EventsPage::emptyNotice()
{
    QPointer<EventsPage> self(this);
    const TextTheme &text = _context.theme().text;
    const QColor muted = _context.colors().onSurfaceVariant;
    auto create = [self] {
        if (self)
            runInBackground(perform(self.data(), &self->_context,
                                    [self]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->edit();
                                    }),
                            u"create event"_s);
    };
    if (view() == CalendarView::list) {
        auto *notice = new QWidget;
        notice->setObjectName(u"calendar-empty-list"_s);
        auto *column = new QVBoxLayout(notice);
        column->setSpacing(4);
        QLabel *title = plainLabel(_context, _context.t(u"calEmptyTitle"_s), text.bodyMedium.withWeight(600),
                                   _context.colors().onSurface);
        title->setAlignment(Qt::AlignCenter);
        QLabel *body = plainLabel(_context, _context.t(u"calEmptyBody"_s), text.bodyMedium, muted);
        body->setAlignment(Qt::AlignCenter);
        body->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(body);
        if (canCreate()) {
            column->addSpacing(8);
            auto *button = new PTextButton(_context, u"createEvent"_s, create);
            button->setObjectName(u"calendar-empty-create"_s);
            column->addWidget(button, 0, Qt::AlignHCenter);
        }
        return notice;
    }
    auto *notice = new QWidget;
    notice->setObjectName(u"calendar-empty-line"_s);
    auto *row = new WrapLayout(8, 8, WrapLayout::Lines::packed, notice);
    row->addWidget(new GlyphView(PGlyph::line(pageFeedGlyph), 16, muted));
    const QString message =
        view() == CalendarView::month
            ? filledText(_context, u"calEmptyMonth"_s, formatDate(_focusedDay, u"yMMMM", _context.language()))
            : _context.t(u"calEmptyWeek"_s);
    row->addWidget(plainLabel(_context, message, text.bodyMedium, muted));
    if (canCreate()) {
        auto *button = new PTextButton(_context, u"createEvent"_s, create);
        button->setObjectName(u"calendar-empty-create"_s);
        row->addWidget(button);
    }
    return notice;
}

// Makes toolbar, legend and body from the current state and swaps the old frame for the new one.
// Scroll position and focus are carried over by hand, because both belong to widgets that go away.
void EventsPage::rebuild()
{
    // Records the form this build is for. resizeEvent() and rebuildView() compare against it to
    // see when the toolbar no longer fits.
    _shownSmall = small();
    const int scrolled = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    auto *body = new QWidget;
    body->setObjectName(u"calendar-body"_s);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(16);
    PageFrame::Options options;
    options.children = {controls(), legend(), body};
    options.maxWidth = 1500;
    _titleShown = titled();
    options.showTitle = _titleShown;
    auto *frame = new PageFrame(_context, u"events"_s, options);
    frame->setObjectName(u"calendar-scroll"_s);
    // A click on the page's free space gives the page itself the focus its
    // keys need; the frame would otherwise take it.
    frame->setFocusPolicy(Qt::NoFocus);
    // Asked before the old frame is hidden, since hiding it moves the focus and the answer would
    // be lost.
    QWidget *focused = QApplication::focusWidget();
    const bool focusInside = focused && focused != this && isAncestorOf(focused);
    if (_scroll) {
        layout()->removeWidget(_scroll);
        _scroll->hide();
        // Deleted later, not now: the call may come from a button inside this frame, such as an
        // arrow or the retry button, whose handler is still running.
        _scroll->deleteLater();
    }
    // These members are set before fillBody(), which writes into _body and not into the local
    // variable.
    _scroll = frame;
    _content = frame->widget();
    _body = body;
    fillBody();
    layout()->addWidget(frame);
    frame->show();
    // A rebuilt control cannot keep the focus: the page's own node takes it.
    if (focusInside)
        setFocus(Qt::OtherFocusReason);
    QPointer<EventsPage> self(this);
    // The new frame has no scroll range until it is laid out, so a value set now would be cut to
    // zero. Set later, it is limited to the new range if the content became shorter.
    QTimer::singleShot(0, this, [self, scrolled] {
        if (self && self->_scroll)
            self->_scroll->verticalScrollBar()->setValue(scrolled);
    });
    if (view() == CalendarView::month && !small())
        scheduleMeasure();
}

// The lighter rebuild, for quiet reloads and the month's measured height. It falls back to
// rebuild() when there is no frame yet or the window crossed the small limit, because then the
// toolbar has to change as well.
void EventsPage::rebuildView()
{
    if (!_body || !_scroll || small() != _shownSmall) {
        rebuild();
        return;
    }
    QWidget *focused = QApplication::focusWidget();
    const bool focusInView = focused && _body->isAncestorOf(focused);
    // The toolbar, the legend and the page's scroll stay; only what shows
    // the events is made again.
    for (QWidget *child : _body->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        _body->layout()->removeWidget(child);
        child->hide();
        child->deleteLater();
    }
    fillBody();
    if (focusInView)
        setFocus(Qt::OtherFocusReason);
    if (view() == CalendarView::month && !small())
        scheduleMeasure();
}

// Fills the empty body from the state, top to bottom: progress, error, empty notice, view. While
// loading, the events already known stay visible under the bar; an error replaces the view
// altogether. It expects _body to carry the column layout that rebuild() gave it.
void EventsPage::fillBody()
{
    auto *column = static_cast<QVBoxLayout *>(_body->layout());
    const QList<CalendarEntry> shown = entries();
    if (_loading) {
        auto *progress = new QProgressBar;
        progress->setObjectName(u"calendar-progress"_s);
        // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage, as the
        // length of a load is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        progress->setAccessibleName(_context.t(u"loading"_s));
        column->addWidget(progress);
    }
    if (_errorText) {
        auto *inner = new QWidget;
        auto *errorColumn = new QVBoxLayout(inner);
        errorColumn->setContentsMargins(0, 0, 0, 0);
        QLabel *message =
            plainLabel(_context, *_errorText, _context.theme().text.bodyMedium, _context.colors().onSurface);
        message->setWordWrap(true);
        errorColumn->addWidget(message);
        QPointer<EventsPage> self(this);
        errorColumn->addWidget(eventButton(
                                   u"retry"_s,
                                   [self] {
                                       if (self)
                                           self->runLoad();
                                   },
                                   std::nullopt, false),
                               0, Qt::AlignLeft);
        auto *panel = new Panel(_context, inner, 18);
        panel->setObjectName(u"calendar-error"_s);
        column->addWidget(panel);
    }
    // "No events" is claimed only after a load has succeeded, not while one runs or after a
    // failure.
    if (!_loading && !_errorText && shown.isEmpty())
        column->addWidget(emptyNotice());
    // The old grid is on its way out; clearing the pointer keeps measureMonth() from using it when
    // the new body has none.
    _monthGrid = nullptr;
    if (!_errorText) {
        switch (view()) {
        case CalendarView::month:
            column->addWidget(month(shown));
            break;
        case CalendarView::week:
            column->addWidget(week(shown));
            break;
        case CalendarView::list:
            column->addWidget(agenda(shown));
            break;
        }
    }
    for (QWidget *child : _body->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->show();
}

QCoro::Task<> openEventEditor(QPointer<QWidget> context, PlimorContext *plimor, std::optional<JsonMap> event)
{
    // Shared between this coroutine and the form, which is gone by the time the result is read. It
    // stays empty after a save or a cancel and holds the error after a "forbidden" refusal.
    auto outcome = std::make_shared<std::optional<ApiError>>();
    const QString title = plimor->t(event ? u"calEdit"_s : u"createEvent"_s);
    if (plimor->mobile()) {
        const MobileSheetBuilder sheet = [event, outcome](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 8, 16, 16);
            column->addWidget(new EventDialog(sheetContext, event, outcome));
            return holder;
        };
        co_await showMobileSheet(context, plimor, sheet, title);
    } else {
        // Named before the co_await: g++ 12 destroys a converted
        // temporary in a co_await operand twice.
        const DialogBuilder builder = [plimor, event, outcome, title](DialogRoute &) {
            auto *scroll = new QScrollArea;
            scroll->setObjectName(u"event-editor-scroll"_s);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->viewport()->setAutoFillBackground(false);
            auto *editor = new EventDialog(*plimor, event, outcome);
            editor->setAutoFillBackground(false);
            scroll->setWidget(editor);
            scroll->setFixedWidth(560);
            scroll->setMinimumHeight(420);
            // No buttons are given to the dialog: the form closes itself after a save or on
            // cancel.
            return alertDialog(*plimor, title, scroll, {});
        };
        co_await plimorDialog(context, plimor, builder);
    }
    // Turns the refusal the form left behind into an exception, now that the dialog is closed.
    // EventsPage::edit() relies on this to withdraw its create controls.
    if (*outcome)
        throw **outcome;
}

// Shows the feed options in a sheet on phones, where the anchor plays no part, and in a menu at
// the anchor otherwise. The arguments are taken by value because a coroutine may run on after its
// caller's variables are gone.
QCoro::Task<> showFeed(QPointer<QWidget> context, PlimorContext *plimor, QString guildId, QRectF anchor, JsonMap feed,
                       bool overMenu)
{
    if (!context)
        co_return;
    if (plimor->mobile()) {
        const MobileSheetBuilder sheet = [guildId, feed](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 16, 16, 16);
            column->addWidget(new FeedOptions(sheetContext, guildId, feed));
            return holder;
        };
        co_await showMobileSheet(context, plimor, sheet, plimor->t(u"calSubscribe"_s));
        co_return;
    }
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::right;
    options.gap = 8;
    // Opened from within a menu, the feed leaves that menu standing; opened from the page, it
    // replaces whatever menu is current.
    options.dismissCurrent = !overMenu;
    const MenuBuilder menuBuilder = [plimor, guildId, feed]() -> QWidget * {
        return new PMenuPanel(*plimor, {new FeedOptions(*plimor, guildId, feed)}, 380, QMargins(8, 8, 8, 8));
    };
    co_await showAnchoredMenu(anchor, menuBuilder, context, plimor, options);
}

} // namespace plimor
