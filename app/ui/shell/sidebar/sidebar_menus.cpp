/*
 * Builds the menus for channel rows and category headers and runs the longer actions behind them.
 * Building a menu only collects entries; the work starts when one is chosen, as a background task.
 * By then the row may have been replaced, so the handlers hold it through a QPointer and keep
 * their own copies of the channel or its id. Category actions look up their channels at that
 * moment through categoryChildren() and then walk them one after another inside a single perform()
 * call.
 */
#include "ui/shell/sidebar/sidebar_menus.h"

#include "core/async/async.h"
#include "core/models/guild.h"
#include "core/models/permissions.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/community/channel_rename.h"
#include "ui/invites/invite_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/server_dialogs.h"
#include "ui/settings/notification_preferences.h"

#include <QClipboard>
#include <QGuiApplication>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t menuMarkReadGlyph = 59660;
constexpr char32_t menuMuteGlyph = 59654;
constexpr char32_t menuNotificationsGlyph = 59653;
constexpr char32_t menuInviteGlyph = 59733;
constexpr char32_t menuEditGlyph = 59709;
constexpr char32_t menuNewChannelGlyph = 59715;
constexpr char32_t menuCopyIdGlyph = 59668;

// Asked while a menu is being built, so a permission that changes while it is open does not alter
// its entries. Without an app state the answer is no.
bool menuCanManageChannels(PlimorContext &plimor)
{
    PlimorState *state = plimor.app();
    return state && state->guilds().can(Permissions::manageChannels);
}

// The window stays when a rebuild replaces the row, so a failure at the end
// of a long walk still shows.
QPointer<QWidget> menuReportTarget(QWidget *view)
{
    return view ? view->window() : nullptr;
}

} // namespace

// The match is on the parent id in each channel's raw record. An empty id returns early, so it can
// never collect channels by matching an empty parent.
QList<Channel> categoryChildren(PlimorState &state, const QString &categoryId)
{
    QList<Channel> children;
    const std::optional<Guild> &guild = state.navigation().guild();
    if (!guild || categoryId.isEmpty())
        return children;
    for (const Channel &channel : guild->channels()) {
        const Json &parent = channel.record()[u"parent_id"];
        // A channel without a parent field is skipped before the text comparison, and one that
        // names itself as parent is not counted as its own child.
        if (!parent.isMissing() && string(parent) == categoryId && channel.id() != categoryId)
            children.append(channel);
    }
    return children;
}

// The entries for managers are decided now, the app state for marking read is fetched only on
// selection. Handlers capture the context as a plain pointer, so the context has to outlive the
// menu.
QList<MenuAction> channelMenu(PlimorContext &plimor, QWidget *view, const Channel &channel)
{
    PlimorContext *context = &plimor;
    // The view can be deleted while the menu or a dialog is open; the guarded pointer then turns
    // null instead of dangling.
    QPointer<QWidget> target(view);
    QList<MenuAction> actions;

    MenuAction markRead{u"markRead"_s, PGlyph::line(menuMarkReadGlyph), [context, target, channel] {
                            PlimorState *state = context->app();
                            if (!state)
                                return;
                            // Captures by value, since the task can still be running after this
                            // handler has returned and its locals are gone.
                            const ActionFactory action = [state, channel]() -> QCoro::Task<> {
                                co_await state->notifications().acknowledge(channel);
                            };
                            runInBackground(perform(target, context, action), u"channel read"_s);
                        }};
    actions.append(markRead);

    // Muting and notifications share these two handlers, so both entries lead to the same
    // preferences. This one opens them without an anchor, the next one at the rectangle it is
    // given.
    const auto preferences = [context, target, channel] {
        runInBackground(notificationDialog(target, context, channel), u"notificationPreferences"_s);
    };
    const auto anchoredPreferences = [context, target, channel](QRectF anchor) {
        runInBackground(notificationPreferences(target, context, channel.id(), false, anchor),
                        u"notificationPreferences"_s);
    };
    MenuAction mute{u"muteDuration"_s, PGlyph::line(menuMuteGlyph), preferences};
    mute.onSelectedAt = anchoredPreferences;
    actions.append(mute);
    MenuAction notifications{u"notifications"_s, PGlyph::line(menuNotificationsGlyph), preferences};
    notifications.onSelectedAt = anchoredPreferences;
    actions.append(notifications);

    MenuAction invite{u"invite"_s, PGlyph::line(menuInviteGlyph), [context, target, channel] {
                          runInBackground(inviteDialog(target, context, std::nullopt, channel), u"inviteDialog"_s);
                      }};
    actions.append(invite);

    if (menuCanManageChannels(plimor)) {
        actions.append(MenuAction{u"edit"_s, PGlyph::line(menuEditGlyph), [context, target, channel] {
                                      runInBackground(renameChannel(target, context, channel, true),
                                                      u"channel rename"_s);
                                  }});
    }
    return actions;
}

// Only the id is kept for the walks, not the list of children. A channel added while the menu is
// open is therefore included, and if another server has been opened meanwhile no channel matches
// and the walk ends without doing anything.
QList<MenuAction> categoryMenu(PlimorContext &plimor, QWidget *view, const Channel &category)
{
    PlimorContext *context = &plimor;
    QPointer<QWidget> target(view);
    const QString id = category.id();
    QList<MenuAction> actions;
    actions.append(MenuAction{u"markRead"_s, PGlyph::line(menuMarkReadGlyph), [context, target, id] {
                                  if (PlimorState *state = context->app())
                                      runInBackground(markCategoryRead(target, context, categoryChildren(*state, id)),
                                                      u"category read"_s);
                              }});
    actions.append(MenuAction{u"muteOneHour"_s, PGlyph::line(menuMuteGlyph), [context, target, id] {
                                  if (PlimorState *state = context->app())
                                      runInBackground(
                                          muteCategoryForAnHour(target, context, categoryChildren(*state, id)),
                                          u"category mute"_s);
                              }});
    // Creating and renaming sit between muting and copying, so the id entry stays last whether or
    // not these two are there.
    if (menuCanManageChannels(plimor)) {
        actions.append(MenuAction{u"newChannel"_s, PGlyph::line(menuNewChannelGlyph), [context, target, id] {
                                      runInBackground(createChannelDialog(target, context, id),
                                                      u"createChannelDialog"_s);
                                  }});
        actions.append(MenuAction{u"edit"_s, PGlyph::line(menuEditGlyph), [context, target, category] {
                                      runInBackground(renameChannel(target, context, category, false),
                                                      u"category rename"_s);
                                  }});
    }
    // Needs neither the context nor the row, so it works even after both the row and the app state
    // are gone.
    actions.append(MenuAction{u"copyId"_s, PGlyph::line(menuCopyIdGlyph), [id] {
                                  if (QClipboard *clipboard = QGuiApplication::clipboard())
                                      clipboard->setText(id);
                              }});
    return actions;
}

// The parameters are taken by value on purpose: they live in the coroutine's frame, whereas a
// reference to a caller's temporary would dangle after the first suspension.
QCoro::Task<> notificationDialog(QPointer<QWidget> view, PlimorContext *plimor, Channel channel)
{
    co_await notificationPreferences(view, plimor, channel.id(), false);
}

// An empty category returns before perform(), so no action is started for it.
QCoro::Task<> markCategoryRead(QPointer<QWidget> view, PlimorContext *plimor, QList<Channel> children)
{
    PlimorState *state = plimor->app();
    if (!state || children.isEmpty())
        co_return;
    // The closure owns a copy of the list and does not depend on this function's parameter.
    const ActionFactory action = [state, children]() -> QCoro::Task<> {
        for (const Channel &child : children)
            co_await state->notifications().acknowledge(child);
    };
    // The window is looked up here, before the walk starts, while the row is still likely to
    // exist. If the row is already gone the target is null.
    co_await perform(menuReportTarget(view), plimor, action);
}

// Works like markCategoryRead(), with one settings call per channel. If the second of three
// channels fails, the first stays muted and the third is not attempted.
QCoro::Task<> muteCategoryForAnHour(QPointer<QWidget> view, PlimorContext *plimor, QList<Channel> children)
{
    PlimorState *state = plimor->app();
    if (!state || children.isEmpty())
        co_return;
    const ActionFactory action = [state, children]() -> QCoro::Task<> {
        for (const Channel &child : children) {
            // Holds the mute duration alone; the channel's notification level is not part of the
            // patch.
            JsonMap patch;
            patch.insert(u"mute_for"_s, u"1h"_s);
            co_await state->settings().setNotificationScope(child.id(), patch);
        }
    };
    co_await perform(menuReportTarget(view), plimor, action);
}

} // namespace plimor
