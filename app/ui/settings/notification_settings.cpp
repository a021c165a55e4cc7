/*
 * Builds the notification part of the settings: a master switch, a row per kind, the event sounds
 * and the quiet hours. A press sends a patch through writeSettings, and the followSettings
 * callbacks then bring the rows in line with the record, wherever the change came from. The kinds,
 * the sounds and the quiet hours are sent as whole maps, made from the values held at the moment
 * of the press. Widgets reached from callbacks are held by QPointer, since the page can close
 * while a callback or a picker is still pending.
 */
#include "ui/settings/notification_settings.h"

#include "core/json/readers.h"
#include "services/desktop_alerts.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_time_pickers.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_writes.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qreal inertOpacity = 0.45;
constexpr std::chrono::milliseconds inertFade{120};
// These three stand in for a bound or zone the record lacks. They are not only shown:
// quietHoursRecord writes them too, so switching on quiet hours that were never stored saves them.
const QString defaultStart = u"22:00"_s;
const QString defaultEnd = u"08:00"_s;
const QString defaultZone = u"America/Sao_Paulo"_s;

// Each kind of the record's "kinds" with the key of its row's label. The
// label names the kind: "notify_friend_request" is the notice's own body
// ("sent you a friend request."), so the row has a key of its own.
const QList<std::pair<QString, QStringView>> &kindEntries()
{
    // Row order is list order. Each first value serves twice, as the key in the record's map and,
    // behind "notify-", as the row's object name, from which the follower cuts it back out. A kind
    // called "golive" would therefore clash with the go-live row, which reads another field.
    static const QList<std::pair<QString, QStringView>> entries{
        {u"dm"_s, textKey(u"notify_dm")},           {u"mention"_s, textKey(u"notify_mention")},
        {u"message"_s, textKey(u"notify_message")}, {u"friend_request"_s, textKey(u"notify_friend_requests")},
        {u"invite"_s, textKey(u"notify_invite")},   {u"calls"_s, textKey(u"notify_calls")},
        {u"events"_s, textKey(u"notify_events")},   {u"reminder"_s, textKey(u"notify_reminder")},
    };
    return entries;
}

const QList<std::pair<QString, QString>> &soundRows()
{
    static const QList<std::pair<QString, QString>> rows{
        {u"message"_s, u"soundMessage"_s}, {u"mention"_s, u"soundMention"_s}, {u"call"_s, u"soundCall"_s},
        {u"join"_s, u"soundJoin"_s},       {u"leave"_s, u"soundLeave"_s},     {u"disconnect"_s, u"soundDisconnect"_s}};
    return rows;
}

JsonMap settingsRecord(PlimorContext &context)
{
    // Without an app state the map is empty, so a lookup finds nothing and the rows fall back to
    // their defaults.
    PlimorState *state = context.app();
    return state ? state->settings().settings() : JsonMap{};
}

QString textOf(const Json &value, const QString &fallback)
{
    // Values of another kind are turned into text where that is possible: a stored number 22 gives
    // "22", which the row shows but quietHoursTime refuses for want of a colon. Whatever is
    // neither text, boolean nor number gives the fallback.
    if (value.isMissing())
        return fallback;
    if (value.isText())
        return value.toText();
    if (value.isBool())
        return value.isTrue() ? u"true"_s : u"false"_s;
    if (value.isNumber())
        return QString::number(value.toNumber());
    return fallback;
}

// The stored quiet hours made whole, with `patch` laid over them: the record
// is always written with all four keys.
JsonMap quietHoursRecord(const JsonMap &stored, const JsonMap &patch)
{
    JsonMap record{{u"enabled"_s, Json(stored[u"enabled"].isTrue())},
                   {u"start"_s, Json(textOf(stored[u"start"], defaultStart))},
                   {u"end"_s, Json(textOf(stored[u"end"], defaultEnd))},
                   {u"tz"_s, Json(textOf(stored[u"tz"], defaultZone))}};
    // The patch goes in last so that it wins. With only start "23:00" stored and a patch of
    // enabled true, the result is true, "23:00", "08:00" and "America/Sao_Paulo". Stored keys
    // outside these four are not carried over.
    for (const JsonEntry &entry : patch)
        record.insert(entry.key, entry.value);
    return record;
}

// A quiet-hours bound: its name and the stored time; a press opens the
// picker.
class TimeRow : public PControl {
public:
    TimeRow(PlimorContext &context, QString label, QString value, Action action)
        : PControl(context, std::move(action), nullptr),
          _label(std::move(label)),
          _value(std::move(value))
    {
        setAccessibleName(context.t(_label));
        setCursor(Qt::PointingHandCursor);
    }
    QString value() const { return _value; }
    QSize sizeHint() const override { return {240, std::max(40, fontMetrics().height() + 20)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        PlimorContext &plimor = context();
        const PlimorTheme &theme = plimor.theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.colors.surfaceContainerHigh);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        // Label and value share one box and are drawn from its two ends. The label is a key to
        // translate, while the value is shown as stored, even if it is no readable time.
        const QRectF box = QRectF(rect()).adjusted(10, 0, -10, 0);
        painter.setFont(plimor.font(theme.text.bodyMedium));
        painter.setPen(theme.colors.onSurface);
        painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, plimor.t(_label));
        painter.setFont(plimor.font(theme.text.titleMedium));
        painter.setPen(theme.colors.primary);
        painter.drawText(box, Qt::AlignVCenter | Qt::AlignRight, _value);
    }

private:
    QString _label;
    QString _value;
};

QVBoxLayout *notificationColumn(QWidget *body)
{
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    return column;
}

} // namespace

std::optional<QTime> quietHoursTime(const QString &text)
{
    const QStringList parts = text.split(u':');
    // "7:5" and " 07 : 05 " both give 07:05, since each part is trimmed and leading zeros are
    // optional. "22" and "22:00:00" fail on the number of parts, "24:00" on the range check below.
    if (parts.size() != 2)
        return std::nullopt;
    bool hourRead = false;
    bool minuteRead = false;
    const int hour = parts[0].trimmed().toInt(&hourRead);
    const int minute = parts[1].trimmed().toInt(&minuteRead);
    if (!hourRead || !minuteRead || !QTime::isValid(hour, minute, 0))
        return std::nullopt;
    return QTime(hour, minute);
}

QString quietHoursText(QTime time)
{
    // Pads both numbers to two digits, so 7:05 becomes "07:05", and quietHoursTime reads back the
    // same hour and minute.
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QChar(u'0')).arg(time.minute(), 2, 10, QChar(u'0'));
}

NotificationSettings::NotificationSettings(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"NotificationSettings"_s);
    // Every row below shows the record where it stands: a change made
    // elsewhere leaves the focus and the scroll where they were.
    markFollowsSettings(this);
    PlimorState *state = context.app();
    const JsonMap settings = settingsRecord(context);
    const JsonMap kinds = object(settings[u"notifications"]);
    // Compared with false and not tested for true: a missing entry counts as on, here and in the
    // kind rows, so an empty record shows them switched on.
    const bool master = kinds[u"all"] != Json(false);
    const PlimorTheme &theme = context.theme();
    auto *body = new QWidget;
    QVBoxLayout *column = notificationColumn(body);
    QPointer<QWidget> guard(this);
    PlimorContext *plimor = &context;
    // The map as the record holds it when the switch is pressed, not as it
    // was when the page was built.
    const auto writeKinds = [guard, plimor](QString entry, bool on) {
        // The insert goes into a copy, not into the map handed out by the state. The other kinds
        // travel along with the values they have now.
        JsonMap copy = object(settingsRecord(*plimor)[u"notifications"]).copy();
        copy.insert(entry, on);
        if (guard)
            writeSettings(guard, *plimor, onePatch(u"notifications"_s, Json(copy)));
    };
    auto *all = new ToggleRow(
        context, u"notify_all"_s, master, state != nullptr, [writeKinds](bool on) { writeKinds(u"all"_s, on); },
        u"notify_all_hint"_s);
    all->setObjectName(u"notify-all"_s);
    column->addWidget(all);
    QPointer<ToggleRow> shownAll(all);
    followSettings(context, all, [shownAll](const JsonMap &now) {
        if (shownAll)
            shownAll->setValue(object(now[u"notifications"])[u"all"] != Json(false));
    });

    // The kind rows stay in sight while the master is off, faded and inert.
    auto *kindRows = new QWidget;
    kindRows->setObjectName(u"notify-kinds"_s);
    QVBoxLayout *kindColumn = notificationColumn(kindRows);
    kindColumn->setContentsMargins(16, 0, 0, 0);
    QList<QPointer<ToggleRow>> kindSwitches;
    for (const auto &[entry, label] : kindEntries()) {
        // Named: a lambda may not capture a structured binding under clang 14.
        const auto key = entry;
        auto *row = new ToggleRow(context, label.toString(), kinds[key] != Json(false), state != nullptr,
                                  [writeKinds, key](bool on) { writeKinds(key, on); });
        row->setObjectName(u"notify-"_s + entry);
        kindColumn->addWidget(row);
        kindSwitches.append(row);
    }
    // Go-live has its own field in the record and no entry in the kinds map. It sits among the
    // kind rows so that the master fades and disables it with them.
    ToggleRow *golive =
        settingsSwitch(context, u"notifyGolive"_s, u"notify_golive"_s, settings[u"notify_golive"] != Json(false));
    golive->setObjectName(u"notify-golive"_s);
    kindColumn->addWidget(golive);
    kindSwitches.append(golive);
    kindRows->setEnabled(master);
    auto *fade = new QGraphicsOpacityEffect(kindRows);
    const qreal shown = master ? 1.0 : inertOpacity;
    fade->setOpacity(shown);
    kindRows->setGraphicsEffect(fade);
    // Holds the opacity the rows are heading for, while the effect holds the one they have. The
    // follower needs the first to tell a real change of the master from another settings change in
    // the middle of a fade.
    kindRows->setProperty("shownOpacity", shown);
    column->addWidget(kindRows);
    QPointer<QWidget> shownKinds(kindRows);
    QPointer<QGraphicsOpacityEffect> faded(fade);
    // Shared so that each run of the follower sees the tween an earlier one started; the QPointer
    // inside turns null once that tween is deleted.
    auto tween = std::make_shared<QPointer<ClockTween>>();
    followSettings(context, kindRows, [shownKinds, faded, kindSwitches, tween, plimor](const JsonMap &now) {
        if (!shownKinds || !faded)
            return;
        const JsonMap stored = object(now[u"notifications"]);
        for (const QPointer<ToggleRow> &row : kindSwitches) {
            if (!row)
                continue;
            // The object name tells which value belongs to the row: "notify-friend_request"
            // without its first 7 characters, the length of "notify-", is the key
            // "friend_request".
            const QString name = row->objectName();
            if (name == u"notify-golive")
                row->setValue(now[u"notify_golive"] != Json(false));
            else
                row->setValue(stored[name.mid(7)] != Json(false));
        }
        const bool on = stored[u"all"] != Json(false);
        const qreal target = on ? 1.0 : inertOpacity;
        // Enabling happens at once and before the early return, so the rows react to the master
        // without waiting for the fade.
        shownKinds->setEnabled(on);
        if (shownKinds->property("shownOpacity").toDouble() == target)
            return;
        shownKinds->setProperty("shownOpacity", target);
        // The rows fade from what they show now to what the master says.
        if (*tween)
            delete tween->data();
        // The old tween is gone by here, or two of them would write the opacity in turn. Starting
        // from the present value avoids a jump: turned back on at 0.7, the rows go from 0.7 to 1.0
        // and stand at 0.85 at half progress.
        const qreal from = faded->opacity();
        auto *running = new ClockTween(
            PMotion::of(*plimor, inertFade), QEasingCurve::OutCubic,
            [faded, from, target](qreal progress) {
                if (faded)
                    faded->setOpacity(from + (target - from) * progress);
            },
            {}, shownKinds.data());
        if (PlimorState *app = plimor->app())
            running->setClock(*app->services().clock);
        running->followTickers(*plimor);
        *tween = running;
        running->start();
    });

    QLabel *sounds = plainLabel(context, context.t(u"notifySounds"_s), theme.text.titleMedium.withWeight(QFont::Bold),
                                theme.colors.onSurface);
    column->addSpacing(8);
    column->addWidget(sounds);
    const std::shared_ptr<DesktopAlerts> alerts = state ? state->services().alerts : nullptr;
    for (const auto &[name, label] : soundRows()) {
        const bool on = alerts && alerts->sounds.value(name, false);
        auto *row = new ToggleRow(context, label, on, state != nullptr, [guard, plimor, name = name](bool value) {
            PlimorState *app = plimor->app();
            if (!app || !guard)
                return;
            // The whole switch map: the state keeps the names it does not
            // send on this device.
            JsonMap copy;
            // With join switched off, the names the alerts hold are sent as they stand and join as
            // false. Without alerts the map holds just the pressed name.
            if (app->services().alerts)
                for (auto it = app->services().alerts->sounds.begin(); it != app->services().alerts->sounds.end(); ++it)
                    copy.insert(it.key(), it.value());
            copy.insert(name, value);
            writeSettings(guard, *plimor, onePatch(u"sounds"_s, Json(copy)));
        });
        row->setObjectName(u"sound-"_s + name);
        column->addWidget(row);
        QPointer<ToggleRow> shownSound(row);
        // The alerts hold the switches the record's sounds were applied to.
        followSettings(context, row, [shownSound, plimor, name = name](const JsonMap &) {
            PlimorState *app = plimor->app();
            if (shownSound && app && app->services().alerts)
                shownSound->setValue(app->services().alerts->sounds.value(name, false));
        });
    }
    column->addSpacing(8);
    column->addWidget(new QuietHoursSettings(context));
    auto *outer = notificationColumn(this);
    outer->addWidget(new Panel(context, body));
}

QuietHoursSettings::QuietHoursSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"QuietHoursSettings"_s);
    markFollowsSettings(this);
    PlimorState *state = context.app();
    const JsonMap stored = object(settingsRecord(context)[u"quiet_hours"]);
    QVBoxLayout *column = notificationColumn(this);
    auto *toggle = new ToggleRow(context, u"quietHours"_s, stored[u"enabled"].isTrue(), state != nullptr,
                                 [this](bool on) { save(onePatch(u"enabled"_s, Json(on))); });
    toggle->setObjectName(u"quiet-hours"_s);
    column->addWidget(toggle);
    QPointer<ToggleRow> shownToggle(toggle);
    QPointer<QuietHoursSettings> self(this);
    // The switch shows the record where it is; the bounds and the zone are
    // built again only when the record of the quiet hours changes.
    followSettings(context, this, [self, shownToggle](const JsonMap &now) {
        const JsonMap record = object(now[u"quiet_hours"]);
        if (shownToggle)
            shownToggle->setValue(record[u"enabled"].isTrue());
        if (self && record != self->_shown)
            self->buildBounds(record);
    });
    // Needs the column made above, because buildBounds adds to layout(). It also sets _shown,
    // against which the follower compares.
    buildBounds(stored);
}

void QuietHoursSettings::save(const JsonMap &patch)
{
    // Touches no widget. New values come back through followSettings, which rebuilds the bounds
    // once the record differs from _shown.
    const JsonMap stored = object(settingsRecord(_context)[u"quiet_hours"]);
    writeSettings(this, _context, onePatch(u"quiet_hours"_s, Json(quietHoursRecord(stored, patch))));
}

void QuietHoursSettings::buildBounds(const JsonMap &stored)
{
    _shown = stored;
    // The row a person just set (a picker's return brings the focus back to
    // it) is built again: the focus goes to its successor, or stays in the
    // section, so that keys still reach the settings page.
    QWidget *focused = QApplication::focusWidget();
    const bool hadFocus = _bounds && focused && _bounds->isAncestorOf(focused);
    const QString focusedName = hadFocus ? focused->objectName() : QString();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    retireWidget(_bounds);
    _bounds = nullptr;
    const auto giveFocusBack = [this, hadFocus, focusedName] {
        if (!hadFocus)
            return;
        QWidget *again = _bounds ? _bounds->findChild<QWidget *>(focusedName) : nullptr;
        if (again)
            again->setFocus(Qt::OtherFocusReason);
    };
    // While off there are no rows, so focus taken from them stays on the section itself.
    if (!stored[u"enabled"].isTrue())
        return;
    _bounds = new QWidget;
    QVBoxLayout *column = notificationColumn(_bounds);
    PlimorContext *plimor = &_context;
    QPointer<QuietHoursSettings> self(this);
    const auto save = [self](JsonMap patch) {
        if (self)
            self->save(patch);
    };
    for (const auto &[bound, label, fallback] :
         {std::tuple(u"start"_s, u"quietStart"_s, defaultStart), std::tuple(u"end"_s, u"quietEnd"_s, defaultEnd)}) {
        const QString value = textOf(stored[bound], fallback);
        auto *row = new TimeRow(_context, label, value, {});
        QPointer<TimeRow> rowGuard(row);
        row->setOnPressed([rowGuard, plimor, save, bound = bound, label = label, value] {
            // Takes what it needs as parameters and captures nothing: a coroutine copies its
            // parameters into its own frame, whereas captures live in the press handler, which
            // goes away with the row if the bounds are rebuilt while the picker is open.
            auto pick = [](QPointer<TimeRow> from, PlimorContext *where, decltype(save) write, QString key,
                           QString title, QString shown) -> QCoro::Task<> {
                const ActionFactory action = [from, where, write, key, title, shown]() -> QCoro::Task<> {
                    // Text that is no time, such as "22h", ends the action with an error before a
                    // picker opens. When no time is chosen, nothing is written.
                    const std::optional<QTime> start = quietHoursTime(shown);
                    if (!start)
                        throw ApiErrorDisplay(where->t(u"error"_s));
                    const std::optional<QTime> chosen = co_await pickTime(from.get(), where, title, *start);
                    if (chosen)
                        write(onePatch(key, Json(quietHoursText(*chosen))));
                };
                co_await perform(from.get(), where, action);
            };
            // The returned task is not awaited: a QCoro coroutine starts at once and runs on after
            // its Task is dropped.
            pick(rowGuard, plimor, save, bound, label, value);
        });
        // giveFocusBack finds the new row by this name, so it has to stay the same from one build
        // to the next.
        row->setObjectName(u"quiet-"_s + bound);
        column->addWidget(row);
    }
    const QString zone = textOf(stored[u"tz"], defaultZone);
    ChoiceRow::Options zones;
    for (const QString &known : {u"America/Sao_Paulo"_s, u"Asia/Tokyo"_s, u"UTC"_s})
        zones.append({known, known});
    // A stored zone outside the list, such as "Europe/Lisbon", becomes a fourth option, so the row
    // can show it as the current choice.
    if (std::none_of(zones.begin(), zones.end(), [&zone](const auto &option) { return option.first == zone; }))
        zones.append({zone, zone});
    auto *zoneRow = new ChoiceRow(_context, u"timeZone"_s, zone, zones,
                                  [save](const QString &tz) { save(onePatch(u"tz"_s, Json(tz))); });
    zoneRow->setObjectName(u"quiet-zone"_s);
    column->addWidget(zoneRow);
    layout()->addWidget(_bounds);
    // Comes last: the rows must be named and inside _bounds for the search to find them.
    giveFocusBack();
}

QWidget *notificationSettingsView(PlimorContext &context)
{
    return new NotificationSettings(context);
}

} // namespace plimor
