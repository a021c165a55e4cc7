/*
 * Runs the administration actions on one guild member and the auto-moderation form. memberActions
 * shows either an anchored menu or a chain of two dialogs, and both ways end in toggleRole or
 * moderate, which start their work in the background and send the request through GuildAdminApi.
 * Copies of a member's JsonMap share one record, so a role change written after the request is
 * what the next menu or toggle reads. AutoMod instead edits a private copy of its settings, which
 * leaves the form only when save sends it. Widgets are held through QPointer because they can be
 * destroyed while a coroutine waits.
 */
#include "ui/servers/member_actions.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/repositories/guild_admin_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/server_records.h"

#include <QTimeZone>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int memberMenuWidth = 220;

// Reads the ids from the record on each call and keeps nothing, so a caller sees the roles as the
// last finished toggle left them.
QStringList heldRoles(const JsonMap &member)
{
    QStringList ids;
    for (const Json &id : member[u"roles"].toList())
        ids << string(id);
    return ids;
}

// The roles the guild defines, as opposed to those the member holds. They come from the app state
// at the moment of the call, and without a state the list is empty, which leaves the role menu or
// dialog without rows.
JsonList guildRoles(PlimorContext *plimor, const QString &guildId)
{
    PlimorState *state = plimor->app();
    return state ? objects(currentGuildRecord(*state, guildId)[u"roles"]) : JsonList();
}

// Gives the role if the member lacks it and takes it away if the member holds it; the caller does
// not say which. The new list is built by leaving the role out and appending it again only when
// giving: with roles a and b held, toggling b writes a, and toggling c writes a, b, c.
void toggleRole(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, JsonMap member, QString roleId)
{
    const QString userId = string(object(member[u"user"])[u"id"]);
    const ActionFactory action = [plimor, guildId, member, userId, roleId]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        // Decided from the record as it is now, which the last toggle wrote.
        const QStringList held = heldRoles(member);
        const bool give = !held.contains(roleId);
        co_await GuildAdminApi::setMemberRole(state->services().rest(), guildId, userId, roleId, give);
        // Everything from here on runs after the request has finished. If the request throws, the
        // record keeps its old roles and the menu goes on showing them.
        JsonList roles;
        for (const QString &id : held)
            if (id != roleId)
                roles.append(id);
        if (give)
            roles.append(roleId);
        // The captured map is const inside this lambda, so the insert goes through a second
        // handle. That handle shares its data with the member the menus hold; a deep copy here
        // would leave their check marks stale.
        JsonMap record = member;
        record.insert(u"roles"_s, roles);
    };
    runInBackground(perform(from ? from->window() : nullptr, plimor, action, true), u"member role"_s);
}

// Asks for the reason, then performs the action named by kind. The parameters are taken by value
// because the coroutine is suspended while the prompt is open, by which time the caller's own
// variables may be gone.
QCoro::Task<> moderation(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, QString userId, QString kind)
{
    // The reason is asked first: a cancelled prompt is no action, not a
    // saved one.
    const std::optional<QString> reason = co_await prompt(from, plimor, u"reportDetails"_s);
    // Only a missing reason counts as cancelled; a reason that is present but empty still goes on.
    // The widget is checked again because its row may have been removed while the prompt was open,
    // and its window is needed below.
    if (!reason || !from)
        co_return;
    const ActionFactory action = [plimor, guildId, userId, kind, reason]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        HttpApi &api = state->services().rest();
        // Any kind other than kick or ban falls through to the time-out, so a new kind needs its
        // own branch before the last else.
        if (kind == u"kick")
            co_await GuildAdminApi::kickMember(api, guildId, userId);
        else if (kind == u"ban")
            co_await GuildAdminApi::banMember(api, guildId, userId, *reason);
        else
            co_await GuildAdminApi::timeOutMember(api, guildId, userId, timeoutEnd(state->services().clock->now()));
    };
    co_await perform(from->window(), plimor, action, true);
}

// Menu taps are plain callbacks and cannot await, so this takes the user's id from the record and
// leaves the coroutine to run in the background.
void moderate(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, JsonMap member, QString kind)
{
    const QString userId = string(object(member[u"user"])[u"id"]);
    runInBackground(moderation(from, plimor, guildId, userId, kind), u"member moderation"_s);
}

// A simple dialog: a title over one row per option; it closes with the
// chosen key.
QCoro::Task<QString> chooseOption(QPointer<QWidget> from, PlimorContext *plimor, QString title,
                                  QList<std::pair<QString, QString>> options, QString itemPrefix)
{
    // The builder captures everything by value, since the dialog calls it from a coroutine of its
    // own. Each row copies its key and reaches the route through a guarded pointer, so a tap that
    // comes after the route is destroyed does nothing.
    const auto build = [plimor, title, options, itemPrefix](DialogRoute &route) -> QWidget * {
        QPointer<DialogRoute> target(&route);
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        for (const auto &[key, label] : options) {
            PMenuItem::Options item;
            item.onTap = [target, key = key] { target ? target->close(key) : void(); };
            auto *row = new PMenuItem(*plimor, label, item);
            row->setObjectName(itemPrefix + key);
            column->addWidget(row);
        }
        list->setMinimumWidth(280);
        return alertDialog(*plimor, title, list, {});
    };
    const QVariant chosen = co_await plimorDialog(from, plimor, build);
    // A dialog closed without a choice yields an empty string. Callers read that as cancelled, so
    // an option must not use an empty key.
    co_return chosen.isValid() ? chosen.toString() : QString();
}

// The narrow counterpart of the anchored menu. The first dialog picks the action; only "roles"
// leads to a second one, which lists the guild's roles, while the other keys go to moderate
// unchanged and must therefore match the kinds it knows.
QCoro::Task<> narrowActions(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, JsonMap member)
{
    const User user(object(member[u"user"]));
    QList<std::pair<QString, QString>> actions;
    for (const QString &key : {u"roles"_s, u"kick"_s, u"ban"_s, u"timeout"_s})
        actions << std::pair(key, plimor->t(key));
    const QString chosen = co_await chooseOption(from, plimor, user.name(), actions, u"member-action-"_s);
    // The widget can disappear during either dialog, so it is checked after each wait and not only
    // at the start.
    if (chosen.isEmpty() || !from)
        co_return;
    if (chosen != u"roles") {
        moderate(from, plimor, guildId, member, chosen);
        co_return;
    }
    QList<std::pair<QString, QString>> roles;
    for (const Json &role : guildRoles(plimor, guildId))
        roles << std::pair(string(role.toMap()[u"id"]), string(role.toMap()[u"name"]));
    const QString roleId = co_await chooseOption(from, plimor, plimor->t(u"roles"_s), roles, u"member-role-"_s);
    if (!roleId.isEmpty() && from)
        toggleRole(from, plimor, guildId, member, roleId);
}

} // namespace

// The shift to UTC has to come before formatting, because the closing Z is literal text and
// converts nothing. With a clock two hours ahead of UTC, 23:30 becomes 00:30 local time and is
// written as 22:30:00.000Z.
QString timeoutEnd(const QDateTime &now)
{
    return now.addSecs(3600).toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'"_s);
}

QCoro::Task<> memberActions(QPointer<QWidget> from, PlimorContext *plimor, QString guildId, JsonMap member)
{
    if (!from)
        co_return;
    if (!desktopPopovers(from)) {
        co_await narrowActions(from, plimor, guildId, member);
        co_return;
    }
    const MenuBuilder build = [from, plimor, guildId, member]() -> QWidget * {
        PMenuItem::Options roles;
        // The submenu has its own builder, which reads the held roles whenever it runs, so the
        // check marks follow earlier toggles instead of being fixed when the outer menu was built.
        roles.submenu = [from, plimor, guildId, member]() -> QWidget * {
            QList<QWidget *> items;
            const QStringList held = heldRoles(member);
            for (const Json &entry : guildRoles(plimor, guildId)) {
                const JsonMap role = entry.toMap();
                const QString roleId = string(role[u"id"]);
                PMenuItem::Options item;
                item.checked = held.contains(roleId);
                item.onTap = [from, plimor, guildId, member, roleId] {
                    toggleRole(from, plimor, guildId, member, roleId);
                };
                auto *row = new PMenuItem(*plimor, string(role[u"name"]), item);
                row->setObjectName(u"member-role-"_s + roleId);
                items << row;
            }
            return new PMenuPanel(*plimor, items, memberMenuWidth);
        };
        auto *rolesItem = new PMenuItem(*plimor, plimor->t(u"roles"_s), roles);
        rolesItem->setObjectName(u"member-action-roles"_s);
        QList<QWidget *> items{rolesItem, new PMenuDivider(*plimor)};
        for (const QString &kind : {u"kick"_s, u"ban"_s, u"timeout"_s}) {
            PMenuItem::Options item;
            // Kick and ban are marked as destructive; the time-out, which ends by itself, is not.
            item.destructive = kind != u"timeout";
            item.onTap = [from, plimor, guildId, member, kind] { moderate(from, plimor, guildId, member, kind); };
            auto *row = new PMenuItem(*plimor, plimor->t(kind), item);
            row->setObjectName(u"member-action-"_s + kind);
            items << row;
        }
        return new PMenuPanel(*plimor, items, memberMenuWidth);
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::right;
    co_await showAnchoredMenu(anchorRectOf(from), build, from, plimor, options);
}

// Fills the controls from the settings and has the toggles and choices write straight into _value.
// The words are the exception: they stay in their field until saveBody reads them. The deep copy
// keeps unsaved edits out of the map the caller passed in.
AutoMod::AutoMod(PlimorContext &context, QString guildId, JsonMap settings, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guildId(std::move(guildId)),
      _value(settings.copy())
{
    setObjectName(u"AutoMod"_s);
    QStringList words;
    // A value that is missing or not a list leaves the field empty. Otherwise each word takes a
    // line of its own, the form saveBody splits again.
    if (_value[u"block_words"].isList())
        for (const Json &word : _value[u"block_words"].toList())
            words << string(word);
    QPointer<AutoMod> self(this);
    PFieldOptions wordOptions;
    wordOptions.lines = 5;
    _words = new PField(context, u"blockedWords"_s, words.join(u'\n'), wordOptions);
    _words->setObjectName(u"automod-words"_s);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_words);
    for (const auto &[key, label] :
         {std::pair(u"block_links"_s, u"blockLinks"_s), std::pair(u"block_invites"_s, u"blockInvites"_s)}) {
        auto *row = new ToggleRow(context, label, _value[key].isTrue(), true, [self, key = key](bool value) {
            if (self)
                self->_value.insert(key, value);
        });
        row->setObjectName(u"automod-"_s + key);
        column->addWidget(row);
    }
    const Json limit = _value[u"mention_limit"];
    // The limit may arrive as a number or as text, and the choice row compares text: 10 and "10"
    // both select "10", and a missing limit shows "5". A limit outside the four choices, such as
    // 7, stays in _value until the user picks another.
    const QString limitText = limit.isNumber() ? QString::number(_whole(limit)) : string(limit, u"5"_s);
    const ChoiceRow::Options limits{{u"3"_s, u"3"_s}, {u"5"_s, u"5"_s}, {u"10"_s, u"10"_s}, {u"20"_s, u"20"_s}};
    auto *mentions = new ChoiceRow(context, u"mentionLimit"_s, limitText, limits, [self](const QString &value) {
        // The chosen text is turned back into an integer, so the setting is sent as a number and
        // not as a string.
        if (self)
            self->_value.insert(u"mention_limit"_s, qint64(value.toLongLong()));
    });
    mentions->setObjectName(u"automod-mention-limit"_s);
    column->addWidget(mentions);
    const ChoiceRow::Options actions{{u"block"_s, u"block"_s}, {u"timeout"_s, u"timeout"_s}};
    auto *action = new ChoiceRow(context, u"action"_s, string(_value[u"action"], u"block"_s), actions,
                                 [self](const QString &value) {
                                     if (self)
                                         self->_value.insert(u"action"_s, value);
                                 });
    action->setObjectName(u"automod-action"_s);
    column->addWidget(action);
    auto *save = new PButton(context, u"save"_s, [self] {
        if (self)
            self->save();
    });
    save->setObjectName(u"automod-save"_s);
    column->addWidget(save, 0, Qt::AlignLeft);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(context, body));
}

// Lines holding only white space are dropped, but the kept lines are not trimmed: "spam", a blank
// line and " bad" give "spam" and " bad". The key is written even when no words remain, so
// clearing the field sends an empty list and not the old words.
JsonMap AutoMod::saveBody() const
{
    JsonMap body = _value.copy();
    JsonList words;
    const QString text = _words ? _words->text() : QString();
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            words.append(line);
    body.insert(u"block_words"_s, words);
    return body;
}

void AutoMod::save()
{
    PlimorContext *plimor = &_context;
    const QString guildId = _guildId;
    // The body is fixed before the request starts, so later edits do not change what is being
    // sent. The action captures no pointer to the form and can finish its request after the form
    // is gone.
    const JsonMap body = saveBody();
    const ActionFactory action = [plimor, guildId, body]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        co_await GuildAdminApi::saveAutomod(state->services().rest(), guildId, body);
    };
    runInBackground(perform(this, plimor, action, true), u"automod save"_s);
}

QWidget *automodSection(PlimorContext &context, const QString &guildId)
{
    PlimorContext *plimor = &context;
    const auto load = [plimor, guildId]() -> QCoro::Task<JsonMap> {
        PlimorState *state = plimor->app();
        // Without an app state the form is built over an empty map and shows its defaults.
        if (!state)
            co_return JsonMap();
        co_return co_await GuildAdminApi::automod(state->services().rest(), guildId);
    };
    const auto build = [plimor, guildId](const JsonMap &settings) -> QWidget * {
        return new AutoMod(*plimor, guildId, settings);
    };
    auto *loader = AsyncContent::create(context, load, build);
    loader->setObjectName(u"automod-loader"_s);
    return loader;
}

} // namespace plimor

#include "moc_member_actions.cpp"
