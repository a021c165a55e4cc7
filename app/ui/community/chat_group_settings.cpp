/*
 * Drives the settings button of a group conversation from the press to the request. Pressing it
 * runs one coroutine, which works out the allowed actions from the group's record, lets the user
 * choose one in a menu or a sheet, and then branches on the chosen key to a dialog, a file picker
 * or a direct request. The user, the sign-in and the group are captured before the first wait and
 * compared again after later ones, since each may have changed while a dialog or a request was
 * pending. Dialog helpers hand back an empty text or false when nothing was chosen, which ends the
 * flow without sending.
 */
#include "ui/community/chat_group_settings.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/media_compression.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/key_choice.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int groupMenuWidth = 300;
constexpr int groupPickerWidth = 330;
constexpr qreal groupPickerAvatar = 28;
constexpr qreal groupSheetSize = 0.5;
// A fixed text, so its width gives no hint of the length of the link it replaces.
const QString groupStreamerMask = u"••••••"_s;

struct GroupAction {
    QString key;
    char32_t glyph;
};

// Row order is menu order. Each key serves as menu entry, as label key and as the value `_show`
// branches on, so a new row also needs a branch there; a key without one ends the flow with
// nothing sent.
const QList<GroupAction> &groupActionTable()
{
    static const QList<GroupAction> table{
        {u"chatGroupAdd"_s, 59733},    {u"chatGroupInviteLink"_s, 59694}, {u"chatGroupAdmin"_s, 59722},
        {u"chatGroupRename"_s, 59709}, {u"chatGroupPhoto"_s, 59658},      {u"chatGroupRemovePhoto"_s, 59687},
        {u"chatGroupLeave"_s, 59695},
    };
    return table;
}

// Gives 0 for a key outside the table. Keys that come from `chatGroupActions` are taken from the
// same table, so they always find their glyph.
char32_t groupActionGlyph(const QString &key)
{
    for (const GroupAction &action : groupActionTable())
        if (action.key == key)
            return action.glyph;
    return 0;
}

QString groupPath(const QString &groupId)
{
    return apiPathOf(u"dms"_s, u"groups"_s, groupId);
}

// What a flow started under: the user, the sign-in and the open group.
struct GroupFlowScope {
    QString userId;
    // Compared along with the user id, so signing in again as the same user under another family
    // also ends a running flow.
    std::optional<QString> family;
    QString groupId;
};

// Asked after a wait, before the flow goes on. A destroyed button makes `state` null without
// touching `plimor`, and no open channel counts as a changed group. The state is fetched anew on
// each call instead of being kept from the start of the flow.
bool groupFlowCurrent(const QPointer<ChatGroupSettings> &button, PlimorContext *plimor, const GroupFlowScope &scope)
{
    PlimorState *state = button ? plimor->app() : nullptr;
    if (!state)
        return false;
    const std::optional<Channel> &open = state->navigation().channel();
    return state->session().userId() == scope.userId && state->session().sessionFamily() == scope.family && open &&
           open->id() == scope.groupId;
}

// Both presentations answer with the key of the chosen action. An invalid answer converts to an
// empty text, which the caller takes as nothing chosen.
QCoro::Task<QString> chooseGroupAction(QPointer<ChatGroupSettings> button, PlimorContext *plimor, QStringList actions)
{
    if (!button)
        co_return QString();
    QList<KeyChoiceItem> items;
    // Only leaving sets the last flag of its item.
    for (const QString &key : actions)
        items.append(KeyChoiceItem{key, key, PGlyph::line(groupActionGlyph(key)), key == u"chatGroupLeave"});
    if (desktopPopovers(button)) {
        // The items are captured by value, so the builder does not depend on this coroutine's
        // locals.
        const MenuBuilder builder = [plimor, items]() -> QWidget * {
            return keyChoiceMenu(*plimor, items, u"group-menu-"_s, groupMenuWidth);
        };
        AnchoredMenuOptions options;
        options.alignEnd = true;
        const QRectF anchor = anchorRectOf(button);
        const QPointer<QWidget> owner(button.data());
        const QVariant result = co_await showAnchoredMenu(anchor, builder, owner, plimor, options);
        co_return result.toString();
    }
    const MobileSheetBuilder builder = [items](PlimorContext &sheetContext, QScrollArea *controller) -> QWidget * {
        return keyChoiceSheet(sheetContext, controller, items, u"group-settings-sheet"_s, u"group-sheet-"_s);
    };
    const QString title = plimor->t(u"chatGroupSettings"_s);
    const QPointer<QWidget> owner(button.data());
    const QVariant result = co_await showMobileSheet(owner, plimor, builder, title, groupSheetSize);
    co_return result.toString();
}

// The people to pick from; the chosen one's id, or nothing when dismissed.
QCoro::Task<QString> chooseGroupPerson(QPointer<ChatGroupSettings> button, PlimorContext *plimor, QString titleKey,
                                       QList<User> candidates)
{
    // Each row closes the dialog with its user's id, so no buttons are passed to the dialog. With
    // no candidates it still opens and shows a text in place of rows.
    const DialogBuilder builder = [plimor, titleKey, candidates](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        auto *list = new QWidget;
        list->setObjectName(u"group-candidates"_s);
        list->setFixedWidth(groupPickerWidth);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (candidates.isEmpty()) {
            QLabel *empty = plainLabel(*plimor, plimor->t(u"chatPreviewEmpty"_s), plimor->theme().text.bodyMedium,
                                       plimor->colors().onSurfaceVariant);
            empty->setObjectName(u"group-candidates-empty"_s);
            empty->setWordWrap(true);
            column->addWidget(empty);
        }
        for (const User &user : candidates) {
            const QString id = user.id();
            PlimorTile::Options options;
            // The tap handler may outlive the route; the guarded pointer turns a late tap into
            // nothing.
            options.onTap = [target, id] {
                if (target)
                    target->close(id);
            };
            // The avatar is decoration inside the row: clicks pass through it to the tile, it
            // takes no keyboard focus, and its accessible name is cleared so that the person is
            // not announced twice.
            auto *face = new UserAvatar(*plimor, user, groupPickerAvatar);
            face->setAccessibleName({});
            face->setFocusPolicy(Qt::NoFocus);
            face->setAttribute(Qt::WA_TransparentForMouseEvents);
            options.leading = face;
            options.dense = true;
            auto *row = new PlimorTile(*plimor, user.name(), options);
            row->setObjectName(u"group-candidate-"_s + id);
            column->addWidget(row);
        }
        return alertDialog(*plimor, plimor->t(titleKey), list, {});
    };
    const QPointer<QWidget> owner(button.data());
    const QVariant chosen = co_await plimorDialog(owner, plimor, builder);
    co_return chosen.isValid() ? chosen.toString() : QString();
}

// True only for an explicit confirmation. Cancelling gives false, and so does a dialog that ends
// without a valid answer.
QCoro::Task<bool> confirmGroupLeave(QPointer<ChatGroupSettings> button, PlimorContext *plimor)
{
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        QLabel *body = plainLabel(*plimor, plimor->t(u"chatGroupLeaveConfirm"_s), plimor->theme().text.bodyMedium,
                                  plimor->colors().onSurface);
        body->setObjectName(u"group-leave-text"_s);
        body->setWordWrap(true);
        body->setMaximumWidth(420);
        auto *cancel = new PButton(
            *plimor, u"cancel"_s, [target] { target ? target->close(false) : void(); }, std::nullopt, true);
        cancel->setObjectName(u"group-leave-cancel"_s);
        auto *confirm = new PButton(*plimor, u"chatGroupLeave"_s, [target] { target ? target->close(true) : void(); });
        confirm->setObjectName(u"group-leave-confirm"_s);
        return alertDialog(*plimor, plimor->t(u"chatGroupLeave"_s), body, {cancel, confirm});
    };
    const QPointer<QWidget> owner(button.data());
    const QVariant answer = co_await plimorDialog(owner, plimor, builder);
    co_return answer.isValid() && answer.toBool();
}

QCoro::Task<> showGroupInviteLink(QPointer<ChatGroupSettings> button, PlimorContext *plimor, QString link)
{
    PlimorState *state = plimor->app();
    // In streamer mode the link stays off the screen; the clipboard has it.
    const QString shown = state && state->settings().streamer() ? groupStreamerMask : link;
    const DialogBuilder builder = [plimor, shown](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        QLabel *text = plainLabel(*plimor, shown, plimor->theme().text.bodyMedium, plimor->colors().onSurface);
        text->setObjectName(u"group-invite-link"_s);
        text->setWordWrap(true);
        // An address has nowhere to break: the line may be as wide as it.
        text->setMaximumWidth(std::max(420, text->fontMetrics().horizontalAdvance(shown) + 1));
        // Allows copying by hand what is displayed; in streamer mode that is just the mask.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto *close = new PButton(*plimor, u"close"_s, [target] { target ? target->close(true) : void(); });
        close->setObjectName(u"group-invite-close"_s);
        return alertDialog(*plimor, plimor->t(u"chatGroupInviteLink"_s), text, {close});
    };
    const QPointer<QWidget> owner(button.data());
    co_await plimorDialog(owner, plimor, builder);
}

// A cancelled picker gives an empty list, and `value(0)` turns that into an empty path instead of
// reading out of range.
QCoro::Task<QString> pickGroupPhoto(QPointer<ChatGroupSettings> button)
{
    if (!button)
        co_return QString();
    FileChoice choice;
    choice.objectName = u"group-photo-picker"_s;
    choice.nameFilter = u"Image (*.jpg *.jpeg *.png *.gif *.webp)"_s;
    const QStringList chosen = co_await chooseFilesToOpen(button.data(), choice);
    co_return chosen.value(0);
}

// Runs on a worker thread, so it works only on the path and its own objects and touches no widget
// or state. The result has either a refusal key or the cleaned bytes; a refused photo leaves
// `bytes` empty.
ChatGroupPhoto readAndCleanGroupPhoto(const QString &path)
{
    ChatGroupPhoto photo;
    photo.fileName = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        photo.refusal = u"error"_s;
        return photo;
    }
    // The extra byte tells a full file from an oversized one: 8,388,608 bytes on disk read as
    // exactly that and pass, while anything larger reads as 8,388,609 and is refused without
    // loading the rest.
    const QByteArray bytes = file.read(chatGroupPhotoLimit + 1);
    if (bytes.size() > chatGroupPhotoLimit) {
        photo.refusal = u"attach"_s;
        return photo;
    }
    // A picture that cannot be cleaned is refused; the original bytes are never used as a
    // fallback.
    const std::optional<CompressedMedia> clean = pictureWithoutMetadata(bytes, photo.fileName);
    if (!clean) {
        photo.refusal = u"chatGroupPhotoUnsafe"_s;
        return photo;
    }
    // Bytes and name are both taken from the cleaned result, so the upload sends a matching pair.
    photo.bytes = clean->bytes;
    photo.fileName = clean->filename;
    return photo;
}

// The size is written out here, not computed: 8 × 1024 × 1024 = 8,388,608. A change of
// `chatGroupPhotoLimit` needs the same change in this text.
QString oversizedPhotoText(PlimorContext *plimor)
{
    return plimor->t(u"attach"_s) + u" · 8 MB"_s;
}

} // namespace

// For example, an admin of a group without a photo gets six of the seven keys, all but removing
// the photo; with a photo all seven.
QStringList chatGroupActions(const JsonMap &group)
{
    QStringList actions;
    const bool admin = group[u"group_admin"].isTrue();
    for (const GroupAction &action : groupActionTable()) {
        if (action.key == u"chatGroupLeave")
            actions.append(action.key);
        else if (admin && (action.key != u"chatGroupRemovePhoto" || !string(group[u"icon_url"]).isEmpty()))
            actions.append(action.key);
    }
    return actions;
}

QList<User> chatGroupAddCandidates(const JsonList &relationships, const JsonMap &group)
{
    // Starts with the current participants and then also collects the friends already taken, so
    // one filter covers both: a friend listed twice in the relationships is offered once.
    QSet<QString> present;
    for (const Json &recipient : objects(group[u"recipients"]))
        present.insert(string(object(recipient)[u"id"]));
    QList<User> candidates;
    for (const Json &entry : relationships) {
        const JsonMap relationship = object(entry);
        if (string(relationship[u"type"]) != u"friend")
            continue;
        const JsonMap user = object(relationship[u"user"]);
        const QString id = string(user[u"id"]);
        if (id.isEmpty() || present.contains(id))
            continue;
        present.insert(id);
        candidates.append(User(user));
    }
    return candidates;
}

QList<User> chatGroupAdminCandidates(const JsonMap &group, const QString &selfId)
{
    QList<User> candidates;
    for (const Json &entry : objects(group[u"recipients"])) {
        const JsonMap recipient = object(entry);
        const QString id = string(recipient[u"id"]);
        // A recipient without an id is skipped too, since the id becomes part of the request path.
        if (id.isEmpty() || id == selfId || recipient[u"group_admin"].isTrue())
            continue;
        candidates.append(User(recipient));
    }
    return candidates;
}

// The code is percent-encoded so that characters such as "&" or "#" cannot end the parameter
// early: "a&b" becomes "a%26b". The encoded form is plain ASCII, which makes the Latin-1
// conversion exact.
QString chatGroupInviteUrl(const QString &code)
{
    return u"https://"_s + build::webHost + u"/app/?group-invite="_s +
           QString::fromLatin1(QUrl::toPercentEncoding(code));
}

// The worker gets its own copy of the path, and awaiting the future keeps the event loop running
// while the file is read.
QCoro::Task<ChatGroupPhoto> readChatGroupPhoto(QString path)
{
    QFuture<ChatGroupPhoto> work = QtConcurrent::run([path] { return readAndCleanGroupPhoto(path); });
    co_return co_await work;
}

ChatGroupSettings::ChatGroupSettings(PlimorContext &context, Channel group, QWidget *parent)
    : PIcon(context, PGlyph::line(glyph), u"chatGroupSettings"_s, {}, false, std::nullopt, defaultSize, parent),
      _group(std::move(group))
{
    setObjectName(u"ChatGroupSettings"_s);
    QPointer<ChatGroupSettings> self(this);
    PlimorContext *plimor = &context;
    // The context is held as a plain pointer and must outlive the button, whereas the button
    // itself is guarded because the flow can still be waiting when it is destroyed.
    setOnPressed([self, plimor] {
        if (!self)
            return;
        const ActionFactory flow = [self, plimor] { return _show(self, plimor); };
        runInBackground(perform(self.data(), plimor, flow), u"group settings"_s);
    });
}

// Static with a guarded pointer, because a rebuild may delete the button during any wait and a
// member coroutine would then resume on a dead object. Failures leave as exceptions for `perform`
// to receive. Replies to changes are not applied here: `_group` stays as it was constructed.
QCoro::Task<> ChatGroupSettings::_show(QPointer<ChatGroupSettings> button, PlimorContext *plimor)
{
    PlimorState *state = button ? plimor->app() : nullptr;
    if (!state)
        co_return;
    // Must be taken before the first wait; captured later, it would describe the new situation and
    // the comparisons would pass wrongly.
    const GroupFlowScope scope{state->session().userId(), state->session().sessionFamily(), button->_group.id()};
    // The freshest record of the group: the open channel's when it is this
    // one, as realtime updates land there.
    JsonMap group = button->_group.record();
    if (const std::optional<Channel> &open = state->navigation().channel(); open && open->id() == scope.groupId)
        group = open->record();
    // Menu, candidates and the initial name all come from this one snapshot of the record, even if
    // the group changes while the menu is open.
    const QStringList actions = chatGroupActions(group);
    const QString chosen = co_await chooseGroupAction(button, plimor, actions);
    if (chosen.isEmpty() || !groupFlowCurrent(button, plimor, scope))
        co_return;
    HttpApi &rest = state->services().rest();
    const QString path = groupPath(scope.groupId);

    // Both actions share the person picker, and the action's key doubles as the dialog's title.
    if (chosen == u"chatGroupAdd" || chosen == u"chatGroupAdmin") {
        const bool adding = chosen == u"chatGroupAdd";
        const QList<User> candidates = adding ? chatGroupAddCandidates(state->directMessages().relationships(), group)
                                              : chatGroupAdminCandidates(group, scope.userId);
        const QString userId = co_await chooseGroupPerson(button, plimor, chosen, candidates);
        if (userId.isEmpty() || !groupFlowCurrent(button, plimor, scope))
            co_return;
        if (adding) {
            // Adding sends a list with the single chosen id, such as {"recipients": ["42"]};
            // making an admin instead names the person in the path and sends no body.
            const JsonMap body{{u"recipients"_s, JsonList{Json(userId)}}};
            const QString members = path + u"/members"_s;
            co_await rest.request(HttpMethod::Post, members, body);
        } else {
            const QString admin = apiPathOf(u"dms"_s, u"groups"_s, scope.groupId, u"admins"_s, userId);
            co_await rest.request(HttpMethod::Put, admin);
        }
        co_return;
    }
    if (chosen == u"chatGroupRename") {
        const QString initial = Channel(group).name();
        const QPointer<QWidget> owner(button.data());
        const QString titleKey = u"chatGroupRename"_s;
        const std::optional<QString> name = co_await prompt(owner, plimor, titleKey, initial);
        // A dismissed prompt and a name of spaces alone both send nothing; otherwise " Trip " is
        // sent as "Trip".
        if (!name || name->trimmed().isEmpty() || !groupFlowCurrent(button, plimor, scope))
            co_return;
        const JsonMap body{{u"name"_s, name->trimmed()}};
        co_await rest.request(HttpMethod::Patch, path, body);
        co_return;
    }
    if (chosen == u"chatGroupPhoto") {
        const QString file = co_await pickGroupPhoto(button);
        if (file.isEmpty() || !groupFlowCurrent(button, plimor, scope))
            co_return;
        // Turns away an oversized file before any of it is read. A file that has vanished reports
        // size 0 and passes, then fails to open in the worker and comes back with the "error"
        // refusal.
        if (QFileInfo(file).size() > chatGroupPhotoLimit)
            throw ApiErrorDisplay(oversizedPhotoText(plimor));
        const ChatGroupPhoto photo = co_await readChatGroupPhoto(file);
        // Catches a file that grew after the first check. It stands before the general refusal
        // because this message carries the size as well as the translated key.
        if (photo.refusal == u"attach")
            throw ApiErrorDisplay(oversizedPhotoText(plimor));
        if (!photo.refusal.isEmpty())
            throw ApiErrorDisplay(plimor->t(photo.refusal));
        // Reading may take a while; nothing is uploaded if the user, sign-in or group changed
        // meanwhile.
        if (!groupFlowCurrent(button, plimor, scope))
            co_return;
        // Names the user the flow started under, so the upload states whose it is meant to be.
        const JsonMap fields{{u"expected_user_id"_s, scope.userId}};
        const QString uploadPath = apiPathOf(u"channels"_s, scope.groupId, u"attachments"_s);
        // Setting a photo takes two requests: the upload yields an id, and the patch below makes
        // it the group's icon. If the flow stops between them, the group keeps its present photo.
        const JsonMap uploaded = co_await rest.upload(uploadPath, photo.fileName, photo.bytes, fields);
        if (!groupFlowCurrent(button, plimor, scope))
            co_return;
        const JsonMap body{{u"icon_id"_s, uploaded[u"id"]}};
        co_await rest.request(HttpMethod::Patch, path, body);
        co_return;
    }
    if (chosen == u"chatGroupRemovePhoto") {
        // The key is sent with an explicit null, since leaving it out would give an empty body
        // that names no change.
        const JsonMap body{{u"icon_id"_s, Json(nullptr)}};
        co_await rest.request(HttpMethod::Patch, path, body);
        co_return;
    }
    if (chosen == u"chatGroupInviteLink") {
        const QString invite = path + u"/invite"_s;
        // The request goes out as soon as the action is chosen; a reply without a code ends the
        // flow with the clipboard untouched.
        const Json reply = co_await rest.request(HttpMethod::Post, invite);
        const QString code = string(object(reply)[u"code"]);
        if (code.isEmpty() || !groupFlowCurrent(button, plimor, scope))
            co_return;
        const QString link = chatGroupInviteUrl(code);
        // Copied before the dialog opens, as the dialog may show only the mask.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(link);
        if (button)
            co_await showGroupInviteLink(button, plimor, link);
        co_return;
    }
    if (chosen == u"chatGroupLeave") {
        // The one action that asks for confirmation; the scope is checked again afterwards so that
        // a late "yes" cannot act once another group is open.
        const bool confirmed = co_await confirmGroupLeave(button, plimor);
        if (!confirmed || !groupFlowCurrent(button, plimor, scope))
            co_return;
        const QString leave = path + u"/leave"_s;
        co_await rest.request(HttpMethod::Post, leave);
    }
}

} // namespace plimor

#include "moc_chat_group_settings.cpp"
