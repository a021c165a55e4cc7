#include "ui/settings/notification_settings.h"

#include "core/json/readers.h"
#include "services/desktop_alerts.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/date_time_pickers.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_writes.h"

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
// Where the context keeps the kind rows' last opacity between builds.
constexpr char shownKindsOpacity[] = "plimor-notify-kinds-opacity";
const QString defaultStart = u"22:00"_s;
const QString defaultEnd = u"08:00"_s;
const QString defaultZone = u"America/Sao_Paulo"_s;

const QStringList &kindEntries()
{
    static const QStringList entries{u"dm"_s,     u"mention"_s, u"message"_s, u"friend_request"_s,
                                     u"invite"_s, u"calls"_s,   u"events"_s,  u"reminder"_s};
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
    PlimorState *state = context.app();
    return state ? state->settings().settings() : JsonMap{};
}

QString textOf(const Json &value, const QString &fallback)
{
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
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QChar(u'0')).arg(time.minute(), 2, 10, QChar(u'0'));
}

NotificationSettings::NotificationSettings(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"NotificationSettings"_s);
    PlimorState *state = context.app();
    const JsonMap settings = settingsRecord(context);
    const JsonMap kinds = object(settings[u"notifications"]);
    const bool master = kinds[u"all"] != Json(false);
    const PlimorTheme &theme = context.theme();
    auto *body = new QWidget;
    QVBoxLayout *column = notificationColumn(body);
    QPointer<QWidget> guard(this);
    PlimorContext *plimor = &context;
    const auto writeKinds = [guard, plimor, kinds](QString entry, bool on) {
        JsonMap copy = kinds.copy();
        copy.insert(entry, on);
        if (guard)
            writeSettings(guard, *plimor, onePatch(u"notifications"_s, Json(copy)));
    };
    auto *all = new ToggleRow(
        context, u"notify_all"_s, master, state != nullptr, [writeKinds](bool on) { writeKinds(u"all"_s, on); },
        u"notify_all_hint"_s);
    all->setObjectName(u"notify-all"_s);
    column->addWidget(all);

    // The kind rows stay in sight while the master is off, faded and inert.
    auto *kindRows = new QWidget;
    kindRows->setObjectName(u"notify-kinds"_s);
    QVBoxLayout *kindColumn = notificationColumn(kindRows);
    kindColumn->setContentsMargins(16, 0, 0, 0);
    for (const QString &entry : kindEntries()) {
        auto *row = new ToggleRow(context, u"notify_"_s + entry, kinds[entry] != Json(false), master && state,
                                  [writeKinds, entry](bool on) { writeKinds(entry, on); });
        row->setObjectName(u"notify-"_s + entry);
        kindColumn->addWidget(row);
    }
    ToggleRow *golive = settingsSwitch(context, u"notifyGolive"_s, u"notify_golive"_s,
                                       settings[u"notify_golive"] != Json(false), {}, master);
    golive->setObjectName(u"notify-golive"_s);
    kindColumn->addWidget(golive);
    kindRows->setEnabled(master);
    auto *fade = new QGraphicsOpacityEffect(kindRows);
    const qreal shown = master ? 1.0 : inertOpacity;
    fade->setOpacity(shown);
    kindRows->setGraphicsEffect(fade);
    kindRows->setProperty("shownOpacity", shown);
    // The page is built again for every settings change, so the fade runs
    // from what the rows showed before to what they show now.
    const QVariant before = context.property(shownKindsOpacity);
    context.setProperty(shownKindsOpacity, shown);
    if (before.isValid() && before.toDouble() != shown) {
        const qreal from = before.toDouble();
        fade->setOpacity(from);
        QPointer<QGraphicsOpacityEffect> faded(fade);
        auto *tween = new ClockTween(
            PMotion::of(context, inertFade), QEasingCurve::OutCubic,
            [faded, from, shown](qreal progress) {
                if (faded)
                    faded->setOpacity(from + (shown - from) * progress);
            },
            {}, kindRows);
        if (state)
            tween->setClock(*state->services().clock);
        tween->followTickers(context);
        tween->start();
    }
    column->addWidget(kindRows);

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
            if (app->services().alerts)
                for (auto it = app->services().alerts->sounds.begin(); it != app->services().alerts->sounds.end(); ++it)
                    copy.insert(it.key(), it.value());
            copy.insert(name, value);
            writeSettings(guard, *plimor, onePatch(u"sounds"_s, Json(copy)));
        });
        row->setObjectName(u"sound-"_s + name);
        column->addWidget(row);
    }
    column->addSpacing(8);
    column->addWidget(new QuietHoursSettings(context));
    auto *outer = notificationColumn(this);
    outer->addWidget(new Panel(context, body));
}

QuietHoursSettings::QuietHoursSettings(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"QuietHoursSettings"_s);
    PlimorState *state = context.app();
    const JsonMap stored = object(settingsRecord(context)[u"quiet_hours"]);
    const bool enabled = stored[u"enabled"].isTrue();
    QVBoxLayout *column = notificationColumn(this);
    QPointer<QWidget> guard(this);
    PlimorContext *plimor = &context;
    const auto save = [guard, plimor, stored](JsonMap patch) {
        if (guard)
            writeSettings(guard, *plimor, onePatch(u"quiet_hours"_s, Json(quietHoursRecord(stored, patch))));
    };
    auto *toggle = new ToggleRow(context, u"quietHours"_s, enabled, state != nullptr,
                                 [save](bool on) { save(onePatch(u"enabled"_s, Json(on))); });
    toggle->setObjectName(u"quiet-hours"_s);
    column->addWidget(toggle);
    if (!enabled)
        return;
    for (const auto &[bound, label, fallback] :
         {std::tuple(u"start"_s, u"quietStart"_s, defaultStart), std::tuple(u"end"_s, u"quietEnd"_s, defaultEnd)}) {
        const QString value = textOf(stored[bound], fallback);
        auto *row = new TimeRow(context, label, value, {});
        QPointer<TimeRow> rowGuard(row);
        row->setOnPressed([rowGuard, plimor, save, bound = bound, label = label, value] {
            auto pick = [](QPointer<TimeRow> from, PlimorContext *where, decltype(save) write, QString key,
                           QString title, QString shown) -> QCoro::Task<> {
                const ActionFactory action = [from, where, write, key, title, shown]() -> QCoro::Task<> {
                    const std::optional<QTime> start = quietHoursTime(shown);
                    if (!start)
                        throw ApiErrorDisplay(where->t(u"error"_s));
                    const std::optional<QTime> chosen = co_await pickTime(from.get(), where, title, *start);
                    if (chosen)
                        write(onePatch(key, Json(quietHoursText(*chosen))));
                };
                co_await perform(from.get(), where, action);
            };
            pick(rowGuard, plimor, save, bound, label, value);
        });
        row->setObjectName(u"quiet-"_s + bound);
        column->addWidget(row);
    }
    const QString zone = textOf(stored[u"tz"], defaultZone);
    ChoiceRow::Options zones;
    for (const QString &known : {u"America/Sao_Paulo"_s, u"Asia/Tokyo"_s, u"UTC"_s})
        zones.append({known, known});
    if (std::none_of(zones.begin(), zones.end(), [&zone](const auto &option) { return option.first == zone; }))
        zones.append({zone, zone});
    auto *zoneRow = new ChoiceRow(context, u"timeZone"_s, zone, zones,
                                  [save](const QString &tz) { save(onePatch(u"tz"_s, Json(tz))); });
    zoneRow->setObjectName(u"quiet-zone"_s);
    column->addWidget(zoneRow);
}

QWidget *notificationSettingsView(PlimorContext &context)
{
    return new NotificationSettings(context);
}

} // namespace plimor
