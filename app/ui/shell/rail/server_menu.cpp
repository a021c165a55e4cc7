/*
 * Builds the context menu of one server in the rail, and carries out leaving that server. What the
 * menu offers is decided while it is built, from membership, pins, onboarding and the right to
 * edit. The callbacks run later, so they copy what they need and hold the view in a guarded
 * pointer. State changes go through one helper that reports failures, while dialogs are started
 * directly in the background. Leaving asks first, deletes the membership at the service, and only
 * then takes the server out of the state.
 */
#include "ui/shell/rail/server_menu.h"

#include "core/async/async.h"
#include "core/models/guild_onboarding.h"
#include "core/rules/guild_order.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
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

constexpr char32_t serverMenuReadGlyph = 59660;
constexpr char32_t serverMenuMuteGlyph = 59654;
constexpr char32_t serverMenuBellGlyph = 59653;
constexpr char32_t serverMenuOnboardingGlyph = 59733;
constexpr char32_t serverMenuPinGlyph = 59712;
constexpr char32_t serverMenuUpGlyph = 59746;
constexpr char32_t serverMenuDownGlyph = 59662;
constexpr char32_t serverMenuInviteGlyph = 59733;
constexpr char32_t serverMenuSettingsGlyph = 59721;
constexpr char32_t serverMenuCopyGlyph = 59668;
constexpr char32_t serverMenuLeaveGlyph = 59695;

MenuAction serverMenuEntry(QString id, char32_t glyph, std::function<void()> onSelected)
{
    MenuAction action;
    action.id = std::move(id);
    action.icon = PGlyph::line(glyph);
    action.onSelected = std::move(onSelected);
    return action;
}

// Runs a state operation through `perform`, so a failure shows its toast.
// The entry may go with the change (a pin moves it to another section), so
// the toast belongs to its window.
void serverMenuPerform(PlimorContext *context, QWidget *from, ActionFactory action)
{
    // A null `from`, such as a view that went while the menu was open, gives a null window here
    // instead of being dereferenced.
    QPointer<QWidget> window(from ? from->window() : nullptr);
    runInBackground(perform(window, context, std::move(action)), u"server menu"_s);
}

} // namespace

// The pins are read once, to decide which entries to offer. The entries carry the server's id, not
// its place, so the change is made against the pins as they are when the entry is chosen.
QList<MenuAction> pinActions(PlimorContext &context, QWidget *from, const Guild &guild)
{
    PlimorState *state = context.app();
    if (!state)
        return {};
    PlimorContext *plimor = &context;
    QPointer<QWidget> view(from);
    const QString id = guild.id();
    const QList<QString> pins = state->rail().pinnedGuilds();
    const qsizetype p = pins.indexOf(id);
    QList<MenuAction> actions;
    if (p < 0) {
        MenuAction pin = serverMenuEntry(u"pinServer"_s, serverMenuPinGlyph, [state, plimor, view, id] {
            const ActionFactory action = [state, plimor, view, id]() -> QCoro::Task<> {
                // The wait may outlast the view and the state, so both are checked again before
                // the message is written.
                const bool pinned = co_await state->rail().toggleGuildPin(id);
                // The limit was reached meanwhile: the state's message line
                // says so wherever it is shown, instead of a toast.
                if (!pinned && view && !state->disposed()) {
                    state->setErrorText(plimor->t(u"pinLimit"_s));
                    state->notifyListeners();
                }
            };
            serverMenuPerform(plimor, view, action);
        });
        // At the limit the entry is still listed but cannot be chosen.
        pin.enabled = pins.size() < guildPinLimit;
        actions << pin;
        return actions;
    }
    const auto move = [state, plimor, view, id](qsizetype offset) {
        const ActionFactory action = [state, id, offset]() -> QCoro::Task<> {
            co_await state->rail().moveGuildPin(id, offset);
        };
        serverMenuPerform(plimor, view, action);
    };
    actions << serverMenuEntry(u"unpinServer"_s, serverMenuPinGlyph, [state, plimor, view, id] {
        const ActionFactory action = [state, id]() -> QCoro::Task<> { co_await state->rail().toggleGuildPin(id); };
        serverMenuPerform(plimor, view, action);
    });
    // The first pin cannot go up and the last cannot go down. Of three pins, p = 0 gets only down,
    // p = 1 both and p = 2 only up; a single pin gets neither.
    if (p >= 1)
        actions << serverMenuEntry(u"moveUp"_s, serverMenuUpGlyph, [move] { move(-1); });
    if (p < pins.size() - 1)
        actions << serverMenuEntry(u"moveDown"_s, serverMenuDownGlyph, [move] { move(1); });
    return actions;
}

QList<MenuAction> serverMenu(PlimorContext &context, QWidget *from, const Guild &guild)
{
    PlimorState *state = context.app();
    if (!state)
        return {};
    PlimorContext *plimor = &context;
    QPointer<QWidget> view(from);
    const QString id = guild.id();
    // A server known only from a preview is not in the state's list, and its menu then skips the
    // block below and the leave entry.
    const bool member = state->guilds().guild(id).has_value();
    QList<MenuAction> actions;
    if (member) {
        actions << serverMenuEntry(u"markRead"_s, serverMenuReadGlyph, [state, plimor, view, guild] {
            const ActionFactory action = [state, guild]() -> QCoro::Task<> {
                co_await state->rail().markGuildRead(guild);
            };
            serverMenuPerform(plimor, view, action);
        });
        for (const auto &[key, glyph] :
             {std::pair(u"muteDuration"_s, serverMenuMuteGlyph), std::pair(u"notifications"_s, serverMenuBellGlyph)}) {
            MenuAction entry = serverMenuEntry(key, glyph, [plimor, view, id] {
                runInBackground(notificationPreferences(view, plimor, id, true), u"notifications"_s);
            });
            // This variant also passes on the rectangle of the chosen row, which the plain
            // callback has no way to know.
            entry.onSelectedAt = [plimor, view, id](QRectF row) {
                runInBackground(notificationPreferences(view, plimor, id, true, row), u"notifications"_s);
            };
            actions << entry;
        }
        // Both layers of the optional must hold a value before enabled() can be read; an absent
        // one at either layer leaves the entry out.
        const std::optional<std::optional<GuildOnboarding>> onboarding = state->communityLive().onboarding(id);
        if (onboarding && *onboarding && (*onboarding)->enabled())
            actions << serverMenuEntry(u"onboarding"_s, serverMenuOnboardingGlyph, [plimor, view, guild] {
                runInBackground(showGuildOnboarding(view, plimor, guild), u"onboarding"_s);
            });
        actions << pinActions(context, from, guild);
    }
    // This server's own channel: the rule of the open one would pick another
    // server's.
    MenuAction invite = serverMenuEntry(u"invite"_s, serverMenuInviteGlyph, [plimor, view, guild] {
        runInBackground(guildInviteDialog(view, plimor, guild), u"inviteDialog"_s);
    });
    actions << invite;
    if (state->guilds().canEditGuild(guild))
        actions << serverMenuEntry(u"serverSettings"_s, serverMenuSettingsGlyph, [state, plimor, view, guild] {
            const ActionFactory action = [state, guild]() -> QCoro::Task<> {
                co_await state->guildEntry().openGuildSettings(guild);
            };
            serverMenuPerform(plimor, view, action);
        });
    actions << serverMenuEntry(u"copyId"_s, serverMenuCopyGlyph, [id] { QGuiApplication::clipboard()->setText(id); });
    if (member && !guild.mandatoryMembership())
        actions << serverMenuEntry(u"leaveServer"_s, serverMenuLeaveGlyph, [plimor, view, guild] {
            runInBackground(leaveServer(view, plimor, guild), u"leave server"_s);
        });
    return actions;
}

// The guild is taken by value and the view as a guarded pointer: the coroutine goes on after its
// caller has returned, and the dialog and the request may outlast the menu's entry.
QCoro::Task<> leaveServer(QPointer<QWidget> from, PlimorContext *context, Guild guild)
{
    PlimorState *state = context->app();
    if (!state)
        co_return;
    const ActionFactory action = [from, context, state, guild]() -> QCoro::Task<> {
        const bool confirmed = co_await confirmAction(from, context, u"leaveServer"_s);
        if (!confirmed)
            co_return;
        // Read before the request and compared after it: if another account signed in during the
        // wait, that account's servers must stay untouched.
        const QString userId = state->session().userId();
        // "@me" is the service's own word, sent as it is; only the id is
        // escaped.
        const QString path = apiPathOf(u"guilds"_s, guild.id(), u"members"_s) + u"/@me"_s;
        co_await IdempotentApi::deleteIfExists(state->services().rest(), path);
        // The service has let the user go: the server leaves the state even
        // when the view that asked is gone, or it would stay in the rail
        // until the next start.
        if (state->disposed() || state->session().userId() != userId)
            co_return;
        // setGuilds() takes a whole list, so a copy without this id replaces the old one.
        QList<Guild> kept = state->guilds().guilds();
        kept.removeIf([&guild](const Guild &each) { return each.id() == guild.id(); });
        state->guilds().setGuilds(kept);
        NavigationState &navigation = state->navigation();
        // Guild and channel are cleared only when the server just left is the open one; otherwise
        // that selection is kept.
        if (navigation.guild() && navigation.guild()->id() == guild.id()) {
            navigation.setGuild(std::nullopt);
            navigation.setChannel(std::nullopt);
        }
        // Unlike the list above, the page moves only while the asking view still exists.
        if (from)
            navigation.open(u"home"_s);
        state->notifyListeners();
    };
    co_await perform(from, context, action);
}

} // namespace plimor
