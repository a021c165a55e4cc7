/*
 * Builds the two menus for the user's own status and account, and runs what is chosen in them.
 * statusMenu() gives online a row that acts at once, and idle, dnd and invisible a submenu from
 * durationMenu(); both paths end in runStatus(), which starts the settings change in the
 * background. accountsMenu() shows the current account above a row that logs out. The callbacks of
 * one menu share a holder that is empty while the rows are made and receives the panel just before
 * it is returned, so that a tap can find the window to report to.
 */
#include "ui/people/status_menu.h"

#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPointer>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int statusMenuWidth = 300;
constexpr int statusDurationMenuWidth = 180;
constexpr int accountsMenuWidth = 240;
constexpr char32_t accountsSignOutGlyph = 59695;

// A menu's rows close it before they act, so an action reports to the
// window the menu stood in, which stays.
using MenuWindow = std::shared_ptr<QPointer<QWidget>>;

// Gives an empty pointer before the panel is set and after it is destroyed, so it has to be called
// at the tap, not while the rows are being built.
QPointer<QWidget> windowOf(const MenuWindow &menu)
{
    return *menu ? QPointer<QWidget>((*menu)->window()) : QPointer<QWidget>();
}

void runStatus(PlimorContext *plimor, const MenuWindow &menu, const QString &status, std::optional<qint64> seconds)
{
    PlimorState *state = plimor->app();
    if (!state)
        return;
    // Read before the change starts: the menu may be gone by the time the service answers.
    const QPointer<QWidget> window = windowOf(menu);
    const ActionFactory action = [state, status, seconds]() -> QCoro::Task<> {
        co_await state->settings().setStatus(status, seconds);
    };
    runInBackground(perform(window, plimor, action), u"status change"_s);
}

// `options` brings what differs between rows, an onTap or a submenu; leading and closeOnTap are
// overwritten here whatever the caller set.
PMenuItem *statusRow(PlimorContext &context, const QString &status, PMenuItem::Options options)
{
    options.leading = new PresenceSymbol(context, status, 12);
    options.closeOnTap = true;
    auto *row = new PMenuItem(context, PresenceSymbol::label(context, status), std::move(options));
    row->setObjectName(u"status-"_s + status);
    return row;
}

// `menu` is the holder of the outer status menu, not of this submenu, so a chosen duration reports
// to the window the outer menu stood in.
QWidget *durationMenu(PlimorContext &context, const MenuWindow &menu, const QString &status)
{
    QList<QWidget *> rows;
    PlimorContext *plimor = &context;
    for (const StatusDuration &duration : statusDurations()) {
        PMenuItem::Options options;
        // Zero means no end and is passed on as no value: 3600 stays 3600, while 0 becomes
        // nullopt, which is also what the online row passes.
        const std::optional<qint64> seconds =
            duration.seconds > 0 ? std::optional<qint64>(duration.seconds) : std::nullopt;
        options.onTap = [plimor, menu, status, seconds] { runStatus(plimor, menu, status, seconds); };
        auto *row = new PMenuItem(context, context.t(duration.key), std::move(options));
        row->setObjectName(u"status-"_s + status + u'-' + QString::number(duration.seconds));
        rows.append(row);
    }
    return new PMenuPanel(context, rows, statusDurationMenuWidth);
}

} // namespace

// The list is made on the first call and kept, so the returned reference stays valid. Its order is
// the order of the submenu's rows.
const QList<StatusDuration> &statusDurations()
{
    static const QList<StatusDuration> durations{
        {900, u"forFifteenMinutes"_s}, {3600, u"forOneHour"_s},     {28800, u"forEightHours"_s},
        {86400, u"forOneDay"_s},       {259200, u"forThreeDays"_s}, {0, u"forever"_s},
    };
    return durations;
}

QWidget *statusMenu(PlimorContext &context)
{
    // Shared rather than a plain QPointer copied into each callback: the panel needs its rows
    // first, so copies taken now would stay empty. The holder does not own the panel.
    const auto menu = std::make_shared<QPointer<QWidget>>();
    PlimorContext *plimor = &context;
    QList<QWidget *> rows;
    PMenuItem::Options online;
    online.onTap = [plimor, menu] { runStatus(plimor, menu, u"online"_s, std::nullopt); };
    rows.append(statusRow(context, u"online"_s, std::move(online)));
    rows.append(new PMenuDivider(context));
    const QList<std::pair<QString, QString>> timed{
        {u"idle"_s, QString()}, {u"dnd"_s, u"dndDesktopHint"_s}, {u"invisible"_s, u"invisibleDesktopHint"_s}};
    for (const auto &[status, caption] : timed) {
        PMenuItem::Options options;
        if (!caption.isEmpty())
            options.caption = context.t(caption);
        // The submenu builder runs after this loop and `timed` are gone, so it needs a copy of its
        // own.
        const QString chosen = status;
        options.submenu = [plimor, menu, chosen]() -> QWidget * { return durationMenu(*plimor, menu, chosen); };
        rows.append(statusRow(context, status, std::move(options)));
    }
    auto *panel = new PMenuPanel(context, rows, statusMenuWidth);
    panel->setObjectName(u"status-menu"_s);
    *menu = panel;
    return panel;
}

// The sign-out row keeps pointers to both arguments, so they must outlive the menu. With no
// signed-in user, that row is the only one.
QWidget *accountsMenu(PlimorContext &context, PlimorState &state)
{
    const auto menu = std::make_shared<QPointer<QWidget>>();
    PlimorContext *plimor = &context;
    QList<QWidget *> rows;
    if (const std::optional<User> &user = state.session().user()) {
        PMenuItem::Options current;
        current.caption = u'@' + user->username();
        current.leading =
            new Avatar(context, Avatar::Options{.name = user->name(), .imageUrl = user->avatar(), .size = 20});
        current.checked = true;
        current.closeOnTap = true;
        // The account in use: choosing it only closes the menu.
        current.onTap = [] {};
        auto *row = new PMenuItem(context, user->name(), std::move(current));
        row->setObjectName(u"accounts-current"_s);
        rows.append(row);
        rows.append(new PMenuDivider(context));
    }
    PMenuItem::Options signOut;
    signOut.trailingIcon = PGlyph::line(accountsSignOutGlyph);
    signOut.closeOnTap = true;
    PlimorState *target = &state;
    signOut.onTap = [plimor, menu, target] {
        const ActionFactory action = [target]() -> QCoro::Task<> { co_await target->logout(); };
        runInBackground(perform(windowOf(menu), plimor, action), u"sign-out"_s);
    };
    auto *row = new PMenuItem(context, context.t(u"switchAccount"_s), std::move(signOut));
    row->setObjectName(u"accounts-switch"_s);
    rows.append(row);
    auto *panel = new PMenuPanel(context, rows, accountsMenuWidth);
    panel->setObjectName(u"accounts-menu"_s);
    *menu = panel;
    return panel;
}

} // namespace plimor
