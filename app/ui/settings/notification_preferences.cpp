/*
 * Lets a person choose the notification level, the mute and, for a server, two extra switches for
 * one server or channel. The entry coroutine merges the service's stored values over the cached
 * ones, then opens an anchored menu or a dialog depending on where the control sits. Both views
 * edit one shared set of choices in memory, and nothing is sent until Save. Saving turns the
 * choices into a request body and closes the view only after the call succeeds. Because the
 * control, the session and the open view can all change during a wait, guarded pointers and
 * session checks stand between each wait and what follows it.
 */
#include "ui/settings/notification_preferences.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/desktop_alerts.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int preferencesMenuWidth = 320;
constexpr int preferencesMuteMenuWidth = 220;
constexpr int preferencesDialogWidth = 420;
constexpr char32_t preferencesCloseGlyph = 59737;

// Returns a translation key, not finished text: with the mute options "1h" gives "oneHour". An
// unlisted value such as "2h" gives the first entry's key, so the list must not be empty.
QString preferenceLabel(const QList<std::pair<QString, QString>> &options, const QString &value)
{
    for (const auto &[option, label] : options)
        if (option == value)
            return label;
    return options.constFirst().second;
}

// One opening's choices and the rows that show them, so that a change
// redraws the rows in place while the menu stays open.
struct PreferenceRows {
    // The single copy of the edits. Handlers write here first, and Save reads from here, so
    // widgets are never asked for their values.
    NotificationChoices choices;
    // Filled by the menu only; the dialog's controls show their own changes. Guarded pointers are
    // used because the shared struct can outlive the rows.
    QList<std::pair<QString, QPointer<PMenuItem>>> levels;
    QList<std::pair<QString, QPointer<PMenuItem>>> mutes;
    QPointer<PMenuItem> mute;
    QPointer<PMenuItem> goLive;
    QPointer<PMenuItem> suppressEveryone;
    // Set while the menu's save is under way, so that further presses on its Save row are ignored.
    bool saving = false;

    // Brings every row in line with the choices, which makes a level tap untick the old row as
    // well as tick the new one. Rows that are gone or were not built, such as the server switches
    // for a channel, are null and skipped.
    void redraw(PlimorContext &context)
    {
        for (const auto &[value, row] : levels)
            if (row)
                row->setTicked(value == choices.level);
        for (const auto &[value, row] : mutes)
            if (row)
                row->setTicked(value == choices.mute);
        if (mute)
            mute->setCaption(context.t(preferenceLabel(notificationMuteOptions(), choices.mute)));
        if (goLive)
            goLive->setTicked(choices.goLive);
        if (suppressEveryone)
            suppressEveryone->setTicked(choices.suppressEveryone);
    }
};

QLabel *preferencesUnloadedLine(PlimorContext &context)
{
    QLabel *line = plainLabel(context, context.t(u"notificationPreferencesUnloaded"_s), context.theme().text.bodySmall,
                              context.colors().onSurfaceVariant);
    line->setWordWrap(true);
    line->setObjectName(u"notification-preferences-unloaded"_s);
    return line;
}

// Saves and, when that worked, closes what is open; a failure leaves it open
// with the choices as they are, and `perform` shows the toast.
QCoro::Task<> savePreferences(QPointer<QWidget> asking, PlimorContext *context, NotificationChoices choices,
                              std::function<void()> closeAfter)
{
    // Everything is captured by value because the action runs on after the press. The close
    // callback comes after the request, so an exception from the request skips it.
    const ActionFactory action = [context, choices, closeAfter]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state)
            co_return;
        co_await state->settings().setNotificationScope(choices.id, choices.body(), choices.server);
        closeAfter();
    };
    co_await perform(asking, context, action);
}

// Builds the menu's rows around the shared choices. Taps change the choices and call redraw, while
// only Cancel and Save ask the menu's route to close.
QWidget *preferencesMenu(PlimorContext &context, const std::shared_ptr<PreferenceRows> &rows)
{
    PlimorContext *plimor = &context;
    const PlimorTheme &theme = context.theme();
    QList<QWidget *> children;
    for (const QString &key : {u"notifications"_s, u"notificationLevel"_s}) {
        QLabel *line =
            plainLabel(context, context.t(key), key == u"notifications" ? theme.text.labelLarge : theme.text.bodySmall,
                       key == u"notifications" ? context.colors().onSurface : context.colors().onSurfaceVariant);
        line->setContentsMargins(10, 4, 10, 2);
        children.append(line);
    }
    // Forgets the rows of an earlier build, so that redraw works only on the ones made here.
    rows->levels.clear();
    for (const auto &[value, label] : notificationLevelOptions()) {
        PMenuItem::Options options;
        options.checked = value == rows->choices.level;
        // Picking a level is only an edit, so the menu has to stay open for the remaining choices
        // and for Save.
        options.closeOnTap = false;
        options.onTap = [plimor, rows, value = value] {
            rows->choices.level = value;
            rows->redraw(*plimor);
        };
        auto *item = new PMenuItem(context, context.t(label), std::move(options));
        item->setObjectName(u"notification-level-"_s + value);
        rows->levels.append({value, item});
        children.append(item);
    }
    children.append(new PMenuDivider(context));

    PMenuItem::Options mute;
    mute.caption = context.t(preferenceLabel(notificationMuteOptions(), rows->choices.mute));
    // Runs when the submenu is asked for, not now, so its ticks start from the mute chosen by
    // then. It clears and refills the list of mute rows each time.
    mute.submenu = [plimor, rows]() -> QWidget * {
        QList<QWidget *> items;
        rows->mutes.clear();
        for (const auto &[value, label] : notificationMuteOptions()) {
            PMenuItem::Options options;
            options.checked = value == rows->choices.mute;
            options.closeOnTap = false;
            options.onTap = [plimor, rows, value = value] {
                rows->choices.mute = value;
                rows->redraw(*plimor);
            };
            auto *item = new PMenuItem(*plimor, plimor->t(label), std::move(options));
            item->setObjectName(u"notification-mute-"_s + value);
            rows->mutes.append({value, item});
            items.append(item);
        }
        auto *panel = new PMenuPanel(*plimor, items, preferencesMuteMenuWidth);
        panel->setObjectName(u"notification-mute-menu"_s);
        return panel;
    };
    auto *muteItem = new PMenuItem(context, context.t(u"muteDuration"_s), std::move(mute));
    muteItem->setObjectName(u"notification-mute"_s);
    rows->mute = muteItem;
    children.append(muteItem);

    if (rows->choices.server) {
        // A tap on a menu row carries no new value, so each switch passes a function that inverts
        // its own field; redraw then shows the result. The helper's by-reference captures are fine
        // because it is called only within this function, while the stored handler captures by
        // value.
        const auto toggle = [&](const QString &key, bool value, std::function<void()> flip) {
            PMenuItem::Options options;
            options.checked = value;
            options.closeOnTap = false;
            options.onTap = [plimor, rows, flip = std::move(flip)] {
                flip();
                rows->redraw(*plimor);
            };
            auto *item = new PMenuItem(context, context.t(key), std::move(options));
            item->setObjectName(u"notification-"_s + key);
            children.append(item);
            return item;
        };
        rows->goLive = toggle(u"serverNotifyGolive"_s, rows->choices.goLive,
                              [rows] { rows->choices.goLive = !rows->choices.goLive; });
        rows->suppressEveryone = toggle(u"suppressEveryone"_s, rows->choices.suppressEveryone,
                                        [rows] { rows->choices.suppressEveryone = !rows->choices.suppressEveryone; });
    }
    if (rows->choices.unloaded) {
        QLabel *line = preferencesUnloadedLine(context);
        line->setContentsMargins(10, 6, 10, 2);
        children.append(line);
    }
    children.append(new PMenuDivider(context));

    // The handler has to be in the options before the item exists, yet needs the item to find its
    // route. The shared holder closes that gap: it is empty at first and filled once the item is
    // built.
    auto cancelGuard = std::make_shared<QPointer<PMenuItem>>();
    PMenuItem::Options cancel;
    cancel.closeOnTap = false;
    cancel.onTap = [cancelGuard] {
        if (AnchoredMenuRoute *route = *cancelGuard ? AnchoredMenuRoute::of(cancelGuard->data()) : nullptr)
            route->close();
    };
    auto *cancelItem = new PMenuItem(context, context.t(u"cancel"_s), std::move(cancel));
    cancelItem->setObjectName(u"notification-cancel"_s);
    *cancelGuard = cancelItem;
    children.append(cancelItem);

    auto saveGuard = std::make_shared<QPointer<PMenuItem>>();
    PMenuItem::Options saveOptions;
    saveOptions.closeOnTap = false;
    saveOptions.onTap = [plimor, rows, saveGuard] {
        // Ignores a press when the row is gone or a save is already running, since a second one
        // would send the same choices twice.
        if (!*saveGuard || rows->saving)
            return;
        rows->saving = true;
        QPointer<PMenuItem> item = *saveGuard;
        // Looks the route up only when the save has worked. If the menu was closed meanwhile, the
        // item is null and there is nothing to close. Passing true sets this apart from Cancel,
        // which closes without it.
        const auto closeAfter = [item] {
            if (AnchoredMenuRoute *route = item ? AnchoredMenuRoute::of(item.data()) : nullptr)
                route->close(true);
        };
        // Takes parameters instead of captures: a coroutine copies its parameters into its own
        // frame, whereas captures live in the lambda object, which is gone when the tap handler
        // returns.
        const auto run = [](QPointer<QWidget> from, PlimorContext *on, std::shared_ptr<PreferenceRows> held,
                            std::function<void()> then) -> QCoro::Task<> {
            co_await savePreferences(from, on, held->choices, std::move(then));
            // The flag falls only after savePreferences has returned, so the Save row answers
            // again from then on if the menu is still open.
            held->saving = false;
        };
        runInBackground(run(QPointer<QWidget>(item.data()), plimor, rows, closeAfter), u"notification preferences"_s);
    };
    auto *saveItem = new PMenuItem(context, context.t(u"save"_s), std::move(saveOptions));
    saveItem->setObjectName(u"notification-save"_s);
    *saveGuard = saveItem;
    children.append(saveItem);

    auto *panel = new PMenuPanel(context, children, preferencesMenuWidth);
    panel->setObjectName(u"notification-preferences-menu"_s);
    return panel;
}

// Shows the same choices as the menu, but each control displays its own change, so the handlers
// just write the new value and no redraw is needed.
QWidget *preferencesDialog(PlimorContext &context, DialogRoute &route, const std::shared_ptr<PreferenceRows> &rows)
{
    PlimorContext *plimor = &context;
    // The buttons may act after the route is gone, above all when a save finishes late, so they
    // reach it through a guarded pointer.
    QPointer<DialogRoute> target(&route);
    auto *content = new QWidget;
    content->setObjectName(u"notification-preferences-dialog"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *level = new ChoiceRow(context, u"notificationLevel"_s, rows->choices.level, notificationLevelOptions(),
                                [rows](const QString &value) { rows->choices.level = value; });
    level->setObjectName(u"notification-level"_s);
    column->addWidget(level);
    auto *mute = new ChoiceRow(context, u"muteDuration"_s, rows->choices.mute, notificationMuteOptions(),
                               [rows](const QString &value) { rows->choices.mute = value; });
    mute->setObjectName(u"notification-mute"_s);
    column->addWidget(mute);
    // The two switches exist for servers only, matching body(), which leaves their fields out for
    // a channel.
    if (rows->choices.server) {
        auto *goLive = new ToggleRow(context, u"serverNotifyGolive"_s, rows->choices.goLive, true,
                                     [rows](bool value) { rows->choices.goLive = value; });
        goLive->setObjectName(u"notification-serverNotifyGolive"_s);
        column->addWidget(goLive);
        auto *everyone = new ToggleRow(context, u"suppressEveryone"_s, rows->choices.suppressEveryone, true,
                                       [rows](bool value) { rows->choices.suppressEveryone = value; });
        everyone->setObjectName(u"notification-suppressEveryone"_s);
        column->addWidget(everyone);
    }
    if (rows->choices.unloaded)
        column->addWidget(preferencesUnloadedLine(context));
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // QScrollArea::setWidget turns on the content's background fill, so this has to come after it;
    // both fills are off to let the dialog's own surface show through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // 420 wide, or what a narrower window leaves beside the dialog's margins.
    const int room = route.width() > 0 ? route.width() - 96 : preferencesDialogWidth;
    // A route 400 wide gives 304, one 1000 wide is held to 420, and one 250 wide would give 154
    // but is raised to 200. A route without a size yet counts as 420.
    const int width = std::clamp(room, 200, preferencesDialogWidth);
    scroll->setFixedWidth(width);
    // As high as the rows at that width, scrolling past what a short window
    // leaves.
    const int wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : content->sizeHint().height();
    // A route 700 high allows 440, one 300 high still gets 160, and one without a height yet gets
    // 480. Rows needing 300 at a limit of 440 take just 300.
    const int tallest = route.height() > 0 ? std::max(160, route.height() - 260) : 480;
    scroll->setMinimumHeight(std::min(wanted, tallest));

    themeScrollBars(scroll, context);

    auto *cancel = new PButton(
        context, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
    cancel->setObjectName(u"notification-cancel"_s);
    auto *saveButton = new PButton(context, u"save"_s);
    saveButton->setObjectName(u"notification-save"_s);
    // The handler is set after the button is built because it needs this pointer to the button as
    // the asking widget.
    QPointer<QWidget> asking(saveButton);
    // Busy until the service answers: a second press would save twice.
    saveButton->setOnPressedAsync([plimor, rows, asking, target]() -> QCoro::Task<> {
        if (!asking)
            co_return;
        const std::function<void()> closeAfter = [target] {
            if (target)
                target->close(true);
        };
        // A snapshot taken at the press: edits made while the request is running do not change
        // what this save sends.
        const NotificationChoices choices = rows->choices;
        co_await savePreferences(asking, plimor, choices, closeAfter);
    });

    QWidget *page = alertDialog(context, context.t(u"notifications"_s), scroll, {cancel, saveButton});
    // The title row also holds the close button, the title centred between
    // it and a gap of its width.
    if (auto *pageColumn = qobject_cast<QVBoxLayout *>(page->layout()))
        if (auto *heading = page->findChild<QLabel *>(u"plimor-dialog-title"_s)) {
            auto *close = new PIcon(context, PGlyph::line(preferencesCloseGlyph), u"close"_s,
                                    [target] { target ? target->close() : void(); });
            close->setObjectName(u"notification-close"_s);
            // Taking the heading out of the layout does not delete it; it stays a child of the
            // page and is placed again in the new row at the top.
            pageColumn->removeWidget(heading);
            auto *title = new QHBoxLayout;
            title->setSpacing(8);
            title->addSpacing(close->sizeHint().width());
            title->addWidget(heading, 1);
            title->addWidget(close);
            pageColumn->insertLayout(0, title);
        }
    return page;
}

// Outside the coroutine: g++ 12 cannot build a list of string literals in
// one.
QString scopePath(bool server, const QString &id)
{
    // For a channel with id 42 the segments are "channels", "42" and "notification-settings"; a
    // server differs only in the first.
    return apiPath({server ? u"guilds" : u"channels", id, u"notification-settings"});
}

} // namespace

// Reads stored values leniently, so a partial or empty map still gives usable choices. The mute is
// not read from the map and keeps its default.
NotificationChoices NotificationChoices::from(QString id, bool server, const JsonMap &stored)
{
    NotificationChoices choices;
    choices.id = std::move(id);
    choices.server = server;
    if (!stored[u"level"].isMissing())
        choices.level = string(stored[u"level"]);
    // The two switches lean opposite ways when a value is missing: suppression needs an explicit
    // true, whereas go-live notices stay on unless the value is an explicit false.
    choices.suppressEveryone = stored[u"suppress_everyone"].isTrue();
    choices.goLive = !stored[u"notify_golive"].isFalse();
    return choices;
}

// Leaves out the mute when it is "keep", so the request does not mention it. A channel set to
// "mentions" and "1h" sends only level "mentions" and mute_for "1h"; a server adds its two
// switches.
JsonMap NotificationChoices::body() const
{
    JsonMap body{{u"level"_s, level}};
    if (mute != u"keep")
        body.insert(u"mute_for"_s, mute);
    if (server) {
        body.insert(u"suppress_everyone"_s, suppressEveryone);
        body.insert(u"notify_golive"_s, goLive);
    }
    return body;
}

// Each pair holds the value that is stored and sent, then the translation key of its label.
const QList<std::pair<QString, QString>> &notificationLevelOptions()
{
    static const QList<std::pair<QString, QString>> options{
        {u"all"_s, u"allMessages"_s}, {u"mentions"_s, u"onlyMentions"_s}, {u"none"_s, u"noNotifications"_s}};
    return options;
}

// "keep" has to stay first, because preferenceLabel falls back to the first entry, and has to keep
// this spelling, because body() compares against it.
const QList<std::pair<QString, QString>> &notificationMuteOptions()
{
    static const QList<std::pair<QString, QString>> options{{u"keep"_s, u"keepCurrentMute"_s}, {u"off"_s, u"unmute"_s},
                                                            {u"15m"_s, u"fifteenMinutes"_s},   {u"1h"_s, u"oneHour"_s},
                                                            {u"8h"_s, u"eightHours"_s},        {u"24h"_s, u"aDay"_s},
                                                            {u"forever"_s, u"untilEnabled"_s}};
    return options;
}

QCoro::Task<> notificationPreferences(QPointer<QWidget> control, PlimorContext *context, QString id, bool guildScope,
                                      std::optional<QRectF> anchor)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state || !control)
        co_return;
    // Taken now: the widget may have moved or gone by the time the values
    // arrive.
    const QRectF rect = anchor.value_or(anchorRectOf(control.data()));
    // Noted before the request so that the answer can be matched with the session that asked for
    // it.
    const QString owner = state->session().userId();
    const std::optional<QString> family = state->session().sessionFamily();
    // The cached scope is the base. Reply entries overwrite it key by key, so a cached key the
    // reply does not mention survives, and a failed request still leaves something to show.
    JsonMap merged = object(state->services().alerts->policy().scopes[id]);
    bool loaded = !merged.isEmpty();
    try {
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, scopePath(guildScope, id));
        if (const JsonMap *values = reply.asMap()) {
            for (const JsonEntry &entry : *values)
                merged.insert(entry.key, entry.value);
            // Any map counts as loaded, even an empty one. A reply that is not a map changes
            // nothing, so the result then depends on whether the cache had values.
            loaded = true;
        }
    } catch (...) {
        // Shown from the cache, or from the defaults with a line saying so.
    }
    if (!control)
        co_return;
    // Fetched again because the state may have changed during the wait. If the user or the session
    // family differs, the values belong to another session and nothing is opened.
    state = context->app();
    if (!state || state->session().userId() != owner || state->session().sessionFamily() != family)
        co_return;

    // Shared by the builder and the handlers, so the choices last as long as any of them,
    // including a save still running after the view has closed.
    auto rows = std::make_shared<PreferenceRows>();
    rows->choices = NotificationChoices::from(id, guildScope, merged);
    rows->choices.unloaded = !loaded;
    if (desktopPopovers(control.data())) {
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::below;
        const MenuBuilder builder = [context, rows]() -> QWidget * { return preferencesMenu(*context, rows); };
        co_await showAnchoredMenu(rect, builder, control, context, options);
    } else {
        const DialogBuilder builder = [context, rows](DialogRoute &route) -> QWidget * {
            return preferencesDialog(*context, route, rows);
        };
        co_await plimorDialog(control, context, builder);
    }
}

} // namespace plimor
