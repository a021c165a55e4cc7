/*
 * Builds a guardian's card for one linked teen and writes the changed controls back over HTTP.
 * FamilyTeen sets up two loaders, one for the week's activity and one for the controls, and each
 * turns its JSON reply into widgets. FamilyControls keeps two copies of the controls record:
 * _edited takes the person's changes, _accepted holds what the service last took, and the save
 * button follows the difference between them. Both ways of saving meet in put(), which sends a
 * whole record through the card's one queue and moves _accepted on afterwards. Callbacks and tasks
 * hold the card by QPointer, since it may be deleted while a dialog or a request is open.
 */
#include "ui/safety/family_teen.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/spending_limits.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t teenContactGlyph = 59731;

// Throws when no state or no api is there, so a caller never gets null. Its callers are
// coroutines, where the throw ends the task instead of passing through the widget code that
// started it. The returned shared_ptr keeps the api alive across the caller's wait, even if the
// services let go of it meanwhile.
std::shared_ptr<HttpApi> teenApi(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state || !state->services().api)
        throw std::runtime_error("signed out");
    return state->services().api;
}

// `labelKey` serves twice, as the key of the translated label and as the end of the object name:
// "today" gives "family-stat-today". Renaming a key therefore renames the widget too.
QWidget *stat(PlimorContext &context, const QString &value, const QString &labelKey)
{
    QLabel *number = plainLabel(context, value, context.theme().text.headlineSmall, context.colors().onSurface);
    QLabel *label =
        plainLabel(context, context.t(labelKey), context.theme().text.bodySmall, context.colors().onSurfaceVariant);
    QWidget *column = layout::Column{number, label}.spacing(2).emerge();
    column->setObjectName(u"family-stat-"_s + labelKey);
    return column;
}

QWidget *activityView(PlimorContext &context, const JsonMap &activity)
{
    auto *host = new QWidget;
    host->setObjectName(u"family-activity"_s);
    auto *wrap = new WrapLayout(28, 15, WrapLayout::Lines::packed, host);
    wrap->setContentsMargins(0, 0, 0, 0);
    const JsonMap usage = object(activity[u"usage"]);
    // Friends and servers arrive as lists and only their length is shown; a missing or differently
    // typed value counts as 0.
    const auto count = [](const Json &value) { return value.isList() ? value.asList()->size() : qsizetype(0); };
    wrap->addWidget(stat(context, QString::number(count(activity[u"new_friends"])), u"newFriends"_s));
    wrap->addWidget(stat(context, QString::number(count(activity[u"guilds_joined"])), u"servers"_s));
    wrap->addWidget(stat(context, familyStatText(activity[u"voice_minutes"]), u"voiceMinutes"_s));
    wrap->addWidget(stat(context, familyStatText(usage[u"today_min"]), u"today"_s));
    wrap->addWidget(stat(context, familyStatText(usage[u"week_min"]), u"lastSevenDays"_s));
    // Contacts join the same wrapping layout as the figures, so they flow on after the last
    // figure.
    for (const Json &contact : objects(activity[u"dm_contacts"])) {
        const JsonMap user = object(object(contact)[u"user"]);
        // The display name comes first; the username stands in only when that one is empty.
        QString name = string(user[u"display_name"]);
        if (name.isEmpty())
            name = string(user[u"username"]);
        auto *glyph = new GlyphView(PGlyph::line(teenContactGlyph), 14, context.colors().onSurfaceVariant);
        QLabel *text = plainLabel(context, name, context.theme().text.bodyMedium, context.colors().onSurface);
        QWidget *chip = layout::Row{glyph, text}.spacing(6).emerge();
        chip->setObjectName(u"family-contact"_s);
        wrap->addWidget(chip);
    }
    return host;
}

} // namespace

// Turns a loosely typed JSON value into text without failing. Text passes through unchanged, and
// whatever is no text, number or bool (null, a list, a map) reads "0", so a figure missing from
// the reply shows as zero.
QString familyStatText(const Json &value)
{
    if (value.isText())
        return value.toText();
    if (value.isInteger())
        return QString::number(value.toInteger());
    // Fifteen significant digits hide binary rounding and add no trailing zeros: 12.5 stays
    // "12.5", and 0.1 + 0.2 reads "0.3".
    if (value.isFractional())
        return QString::number(value.toNumber(), 'g', 15);
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    return u"0"_s;
}

// Nothing is fetched in this body itself: it hands each AsyncContent a function that loads and one
// that builds the view. Those functions run on their own time, so they capture the context as a
// pointer and the teen or its id by value, never the constructor's parameters by reference.
FamilyTeen::FamilyTeen(PlimorContext &context, User teen, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"family-teen-"_s + teen.id());
    PlimorContext *plimor = &context;
    auto *avatar = new Avatar(context, Avatar::Options{.name = teen.name(), .size = 36, .hue = 2});
    auto *tile = new PlimorTile(context, teen.name(),
                                PlimorTile::Options{.subtitle = context.t(u"weeklyActivity"_s),
                                                    .leading = avatar,
                                                    .contentPadding = QMargins()});
    const QString id = teen.id();
    auto loadActivity = [plimor, id]() -> QCoro::Task<JsonMap> {
        const std::shared_ptr<HttpApi> api = teenApi(plimor);
        JsonMap query{{u"days"_s, 7}};
        const Json reply =
            co_await api->request(HttpMethod::Get, apiPathOf(u"family"_s, id, u"activity"_s), Json(), query);
        co_return object(reply);
    };
    auto *activity = AsyncContent::create(context, loadActivity,
                                          [plimor](const JsonMap &record) { return activityView(*plimor, record); });
    activity->setObjectName(u"family-activity-loader"_s);
    auto loadControls = [plimor, id]() -> QCoro::Task<JsonMap> {
        const std::shared_ptr<HttpApi> api = teenApi(plimor);
        const Json reply = co_await api->request(HttpMethod::Get, apiPathOf(u"family"_s, id, u"controls"_s));
        co_return object(reply);
    };
    auto *controls = AsyncContent::create(context, loadControls, [plimor, teen](const JsonMap &record) -> QWidget * {
        return new FamilyControls(*plimor, teen, record);
    });
    controls->setObjectName(u"family-controls-loader"_s);
    auto *divider = new QFrame;
    // The line is drawn at mid-height, so the fixed height below also makes the space above and
    // under it.
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(26);
    divider->setStyleSheet(u"color: %1;"_s.arg(context.colors().outlineVariant.name(QColor::HexArgb)));
    QWidget *inner = layout::Column{tile, layout::Space{8}, activity, divider, controls}.emerge();
    layout::Column{new Panel(context, inner, 18)}.attachTo(this);
}

FamilyControls::FamilyControls(PlimorContext &context, User teen, JsonMap record, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _teen(std::move(teen)),
      _edited(record.copy()),
      _accepted(record.copy()),
      _puts(std::make_shared<SerialQueue>())
{
    setObjectName(u"family-controls"_s);
    // Never shorter than its rows: the page's scroll column would squeeze
    // the choices and switches to nothing rather than scroll.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Only the rows made by rebuild() live in _body. The spending limits and the save button stand
    // outside it and survive each rebuild.
    _body = new QWidget;
    new QVBoxLayout(_body);
    _body->layout()->setContentsMargins(0, 0, 0, 0);
    QPointer<FamilyControls> self(this);
    // Without a map of caps in the record, the limits start from an empty one.
    const Json caps = _edited[u"spend_limit_monthly"];
    _limits = new SpendingLimits(
        _context, caps.isMap() ? *caps.asMap() : JsonMap(),
        [self](JsonMap newCaps) -> QCoro::Task<> {
            if (self)
                co_await self->saveCaps(std::move(newCaps));
        },
        SpendingLimits::Options{.saveLabel = u"saveLimits"_s});
    PlimorContext *plimor = &_context;
    _save = new PButton(_context, u"save"_s, [self, plimor] {
        if (!self)
            return;
        runInBackground(perform(
                            self.data(), plimor,
                            [self]() -> QCoro::Task<> {
                                if (self)
                                    co_await self->save();
                            },
                            true),
                        u"family controls"_s);
    });
    _save->setObjectName(u"family-controls-save"_s);
    // The card's own save, apart from the caps' save above it.
    QWidget *actions = layout::Row{_save, layout::Stretch{}}.emerge();
    actions->setObjectName(u"family-controls-actions"_s);
    layout::Column{_body, layout::Space{12}, _limits, layout::Space{12}, actions}.attachTo(this);
    // Must come last: rebuild() fills _body and ends in refreshSave(), which uses _save.
    rebuild();
}

FamilyControls::~FamilyControls() = default;

// Makes the rows anew from _edited, not from _accepted, so choices not yet saved survive a
// rebuild.
void FamilyControls::rebuild()
{
    retireChildren(_body);
    QPointer<FamilyControls> self(this);
    // The fallback is only handed to the row, not written to _edited. A record without "purchases"
    // shows "approval", yet the key stays out of what is sent until the row reports a choice.
    const auto chooser = [this, self](const QString &key, const QString &label, const QString &fallback,
                                      ChoiceRow::Options options) {
        const Json value = _edited[key];
        auto *row = new ChoiceRow(_context, label, value.isText() ? value.toText() : fallback, std::move(options),
                                  [self, key](const QString &chosen) {
                                      if (!self)
                                          return;
                                      self->_edited.insert(key, chosen);
                                      self->refreshSave();
                                  });
        row->setObjectName(u"family-choice-"_s + key);
        _body->layout()->addWidget(row);
    };
    chooser(u"purchases"_s, u"purchases"_s, u"approval"_s,
            {{u"allowed"_s, u"allowed"_s}, {u"approval"_s, u"approval"_s}, {u"blocked"_s, u"familyBlocked"_s}});
    chooser(u"dm_policy"_s, u"dmPolicy"_s, u"friends"_s, {{u"friends"_s, u"friendsOnly"_s}});
    chooser(u"friend_requests"_s, u"friendRequests"_s, u"server_members"_s,
            {{u"friends_of_friends"_s, u"friendsOfFriends"_s},
             {u"server_members"_s, u"serverMembers"_s},
             {u"none"_s, u"none"_s}});

    // A stored 0 is a number and shows as "0"; "off" appears only when the value is no number, as
    // when it is null or missing.
    const Json limit = _edited[u"daily_limit_min"];
    const QString shown = limit.isNumber() ? familyStatText(limit) : _context.t(u"off"_s);
    QLabel *limitText = plainLabel(_context, _context.t(u"dailyReminder"_s) + u": "_s + shown,
                                   _context.theme().text.bodyMedium, _context.colors().onSurface);
    limitText->setObjectName(u"family-daily-limit"_s);
    PlimorContext *plimor = &_context;
    auto *edit = new PButton(
        _context, u"edit"_s,
        [self, plimor] {
            if (!self)
                return;
            // The task holds the card and not the button, because editDailyLimit() ends in a
            // rebuild that retires this very button.
            runInBackground(perform(self.data(), plimor,
                                    [self]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->editDailyLimit();
                                    }),
                            u"daily limit"_s);
        },
        std::nullopt, true);
    edit->setObjectName(u"family-daily-limit-edit"_s);
    _body->layout()->addWidget(
        layout::Row{limitText, layout::Stretch{}, edit}.padding(QMargins(0, 10, 0, 10)).emerge());

    // Only a stored true shows as on; a missing key shows as off and, as with the choices, is not
    // written until the switch is used.
    const auto toggle = [this, self](const QString &key, const QString &label) {
        auto *row = new ToggleRow(_context, label, _edited[key].isTrue(), true, [self, key](bool on) {
            if (!self)
                return;
            self->_edited.insert(key, on);
            self->refreshSave();
        });
        row->setObjectName(u"family-toggle-"_s + key);
        _body->layout()->addWidget(row);
    };
    toggle(u"live_allowed"_s, u"familyLiveAllowed"_s);
    toggle(u"notifications_allowed"_s, u"familyNotificationsAllowed"_s);
    refreshSave();
}

// Has to follow every change to _edited or _accepted, since the button does not watch them itself.
void FamilyControls::refreshSave()
{
    // Offered only while something differs from what the service last
    // took: the caps' own save leaves the choices unsaved, and this button
    // says so by staying on.
    _save->setEnabled(!(_edited == _accepted));
}

// Changes only _edited; the new limit reaches the service with the next save().
QCoro::Task<> FamilyControls::editDailyLimit()
{
    QPointer<FamilyControls> self(this);
    PlimorContext *context = &_context;
    const Json current = _edited[u"daily_limit_min"];
    // Named before the wait: g++ 12 drops a temporary of a co_await's
    // arguments too early.
    const QString initial = current.isNumber() ? familyStatText(current) : QString();
    const QString title = u"dailyReminder"_s;
    const std::optional<QString> answer = co_await prompt(self.data(), context, title, initial);
    // A dismissed prompt changes nothing, and a card deleted during the wait must not be touched.
    if (!answer || !self)
        co_return;
    bool ok = false;
    const int minutes = answer->trimmed().toInt(&ok);
    // Whole minutes from 0 to 1440, which is 24 × 60, both ends included. " 90 " passes once
    // trimmed; an empty answer, "1.5" or "1441" throws before _edited is touched.
    if (!ok || minutes < 0 || minutes > 1440)
        throw ApiErrorDisplay(context->t(u"validMinutes"_s));
    self->_edited.insert(u"daily_limit_min"_s, minutes);
    // The limit's text is made in rebuild(), so a refreshSave() alone would leave the old number
    // standing.
    self->rebuild();
}

// Sends `record` whole and, once the request is through, makes it the new _accepted. What the
// request needs is copied into locals first, so it can finish without the card. If the wait ends
// in an exception, _accepted stays as it was and the save button still shows the difference.
QCoro::Task<> FamilyControls::put(JsonMap record)
{
    PlimorContext *context = &_context;
    const QString id = _teen.id();
    QPointer<FamilyControls> self(this);
    std::shared_ptr<SerialQueue> puts = _puts;
    // Named: a temporary of a co_await expression goes too early with g++ 12.
    const std::function<QCoro::Task<>()> step = [context, id, record]() -> QCoro::Task<> {
        // Looked up when the step runs, not when it is queued, so a sign-out in between makes it
        // throw here.
        const std::shared_ptr<HttpApi> api = teenApi(context);
        const QString path = apiPathOf(u"family"_s, id, u"controls"_s);
        co_await api->request(HttpMethod::Put, path, Json(record));
    };
    co_await puts->run(step);
    if (!self)
        co_return;
    self->_accepted = record;
    self->refreshSave();
}

QCoro::Task<> FamilyControls::save()
{
    // A copy, so that an edit made during the wait does not slip into the record. A switch flipped
    // meanwhile differs from the _accepted set afterwards, and the button stays on for it.
    co_await put(_edited.copy());
}

// Saves the caps without the other pending edits, by putting them on top of _accepted. With
// "approval" accepted and "blocked" chosen but unsaved, the service gets "approval" and the new
// caps; afterwards _edited still differs by "blocked", so the save button stays on.
QCoro::Task<> FamilyControls::saveCaps(JsonMap caps)
{
    // _edited needs the caps too, or the next save() would send the old ones back.
    _edited.insert(u"spend_limit_monthly"_s, caps);
    refreshSave();
    JsonMap record = _accepted.copy();
    record.insert(u"spend_limit_monthly"_s, caps);
    co_await put(record);
}

} // namespace plimor

#include "moc_family_teen.cpp"
