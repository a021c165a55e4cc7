/*
 * Builds the actions offered for a chat message and shows them. messageTileActions makes a flat
 * list from the message and the user's rights; showMessageActions presents it either as a desktop
 * menu, rearranged and given submenus by desktopMessageActions, or as a sheet that hands back the
 * position of the chosen entry. Entries hold the message by value, the widget as a QPointer and
 * the context as a raw pointer, so the context must outlive them. Work that goes on after a dialog
 * or picker checks widget and state again before it sends anything.
 */
#include "ui/chat/message_menu.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "state/chat/message_actions.h"
#include "state/chat/threads_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "ui/chat/emoji_picker.h"
#include "ui/chat/open_thread.h"
#include "ui/chat/reminder_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/report_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

namespace messageGlyph {
constexpr char32_t thread = 59655;
constexpr char32_t reply = 59669;
constexpr char32_t reaction = 59726;
constexpr char32_t moreReactions = 59716;
constexpr char32_t edit = 59709;
constexpr char32_t remove = 59729;
constexpr char32_t pin = 59712;
constexpr char32_t copy = 59668;
constexpr char32_t favorite = 59753;
constexpr char32_t remind = 59649;
constexpr char32_t report = 59673;
} // namespace messageGlyph

constexpr int messageSheetPadding = 16;
constexpr qreal quickReactionSize = 18;

// The id is more than a name: desktopMessageActions finds and orders entries by it, and the sheet
// translates it into the row's title and builds the object name from it.
MenuAction messageEntry(QString id, char32_t icon, std::function<void()> onSelected)
{
    MenuAction action;
    action.id = std::move(id);
    action.icon = PGlyph::line(icon);
    action.onSelected = std::move(onSelected);
    return action;
}

// A state operation on the message as the user's action: a failure becomes
// the error toast of `from`.
void performOnMessage(QPointer<QWidget> from, PlimorContext *context, Message message, QString kind,
                      MessageActions::ActionValue value, QString what)
{
    // The captures live in the lambda object and not in the coroutine's frame, so the factory must
    // stay alive until the task it made has finished.
    const ActionFactory action = [context, message, kind, value]() -> QCoro::Task<> {
        // The state is fetched when the action runs, not when the menu is built; without one the
        // action ends quietly.
        if (PlimorState *state = context->app())
            co_await state->messageActions().messageAction(message, kind, value);
    };
    runInBackground(perform(std::move(from), context, action), what);
}

// Picks an emoji (anchored at `anchor` on the desktop) and reacts with it;
// the whole of it through perform, so a failing picker is a toast too.
void reactWithPicker(QPointer<QWidget> from, PlimorContext *context, Message message, std::optional<QRect> anchor)
{
    const ActionFactory action = [from, context, message, anchor]() -> QCoro::Task<> {
        const std::optional<QString> emoji = co_await emojiPicker(from, context, anchor);
        PlimorState *state = context->app();
        // Checked after the await, since the row or the state can go away while the picker is
        // open. Without an emoji nothing is sent.
        if (!emoji || !from || !state)
            co_return;
        co_await state->messageActions().messageAction(message, u"reaction"_s, *emoji);
    };
    runInBackground(perform(from, context, action), u"reaction"_s);
}

QCoro::Task<bool> confirmMessageDelete(QPointer<QWidget> from, PlimorContext *context, QString content)
{
    const DialogBuilder builder = [context, content](DialogRoute &route) {
        // The buttons hold the route weakly, so a click that comes after the route is gone does
        // nothing.
        QPointer<DialogRoute> target(&route);
        auto *body = plainLabel(*context, content, context->theme().text.bodyMedium, context->colors().onSurface);
        body->setObjectName(u"message-delete-body"_s);
        body->setMaximumWidth(420);
        auto *cancel = new PButton(
            *context, u"cancel"_s, [target] { target ? target->close(false) : void(); }, std::nullopt, true);
        cancel->setObjectName(u"plimor-dialog-cancel"_s);
        auto *confirm = new PButton(*context, u"confirm"_s, [target] { target ? target->close(true) : void(); });
        confirm->setObjectName(u"plimor-dialog-confirm"_s);
        return alertDialog(*context, context->t(u"delete"_s), body, {cancel, confirm});
    };
    const QVariant answer = co_await plimorDialog(from, context, builder);
    // An invalid answer counts as a refusal, so only a true from the confirm button lets the
    // deletion go on.
    co_return answer.isValid() && answer.toBool();
}

// A quick reaction's row: the emoji itself, larger than a label, in an
// ordinary menu row (hover, keys and closing stay the menu's).
class QuickReactionRow : public PMenuItem {
public:
    QuickReactionRow(PlimorContext &context, QString emoji, Options options)
        : PMenuItem(context, QString(), std::move(options)),
          _context(context),
          _emoji(std::move(emoji))
    {
        // The base row gets an empty label, because the emoji is painted here; without this name
        // the row would have no text for a screen reader.
        setAccessibleName(_emoji);
    }

    // The row's own size reads its height from here.
    int heightForWidth(int width) const override
    {
        // The ordinary row height is the minimum. The emoji asks for its font height rounded up
        // plus 8, so a font 21.2 high needs 22 + 8 = 30.
        return std::max(PMenuItem::heightForWidth(width), qCeil(QFontMetricsF(emojiFont()).height()) + 8);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base paints first, so the emoji lies on top of the row's background.
        PMenuItem::paintEvent(event);
        QPainter painter(this);
        painter.setFont(emojiFont());
        painter.setPen(textColour());
        painter.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeading, _emoji);
    }

private:
    QFont emojiFont() const { return _context.font(_context.theme().text.bodyMedium.withSize(quickReactionSize)); }

    PlimorContext &_context;
    QString _emoji;
};

// Makes an entry whose id is the name between colons, such as ":joy:", and whose row shows the
// emoji itself.
MenuAction quickReactionEntry(QPointer<QWidget> from, PlimorContext *context, const Message &message,
                              const QuickReaction &reaction)
{
    // Shared by the entry and by the tap on its custom row, so both ways of choosing send the same
    // reaction.
    const auto react = [from, context, message, emoji = reaction.emoji] {
        performOnMessage(from, context, message, u"reaction"_s, emoji, u"reaction"_s);
    };
    MenuAction action = messageEntry(u":"_s + reaction.name + u":"_s, messageGlyph::reaction, react);
    action.rowBuilder = [react, emoji = reaction.emoji, id = action.id](PlimorContext &menu) -> QWidget * {
        PMenuItem::Options options;
        options.onTap = react;
        auto *row = new QuickReactionRow(menu, emoji, options);
        row->setObjectName(u"menu-"_s + id);
        return row;
    };
    return action;
}

// The sheet of the narrow layout: one row per entry in the list's order;
// a tap closes the sheet with the entry's position.
QWidget *messageSheetBody(PlimorContext &context, QScrollArea *controller, const QList<MenuAction> &entries)
{
    auto *padded = new QWidget;
    padded->setObjectName(u"message-actions-sheet"_s);
    auto *column = new QVBoxLayout(padded);
    column->setContentsMargins(messageSheetPadding, messageSheetPadding, messageSheetPadding, messageSheetPadding);
    QList<QWidget *> rows;
    // A tap can reach the row after its scroll area is gone; the weak pointer turns that into
    // nothing.
    const QPointer<QScrollArea> sheetScroll(controller);
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const MenuAction &entry = entries[index];
        if (entry.isDivider())
            continue;
        MobileGroupRow::Options options;
        options.icon = entry.icon;
        options.titleSize = 16;
        // The index counts dividers although they get no row: in [reply, divider, copy] the second
        // row closes the sheet with 2. showMessageActions reads the same list at that position, so
        // counting the visible rows instead would run the wrong entry.
        options.onTap = [sheetScroll, index] {
            if (sheetScroll)
                if (MobileSheetRoute *route = MobileSheetRoute::of(sheetScroll))
                    route->close(int(index));
        };
        auto *row = new MobileGroupRow(context, context.t(entry.id), options);
        row->setObjectName(u"sheet-"_s + entry.id);
        rows.append(row);
    }
    column->addWidget(new MobileGroup(context, rows));
    column->addStretch(1);
    return padded;
}

} // namespace

const QList<QuickReaction> &quickReactions()
{
    static const QList<QuickReaction> reactions{{u"👍"_s, u"thumbsup"_s}, {u"💛"_s, u"yellow_heart"_s},
                                                {u"😂"_s, u"joy"_s},      {u"🔥"_s, u"fire"_s},
                                                {u"🎉"_s, u"tada"_s},     {u"👀"_s, u"eyes"_s}};
    return reactions;
}

bool canOpenThread(PlimorContext &context, const Message &message, bool threadControls)
{
    PlimorState *state = context.app();
    // A message that has a thread root already belongs to a thread and opens none of its own. The
    // state is tested before its threads are asked.
    return threadControls && !message.threadRootId() && state && state->threads().threadsAvailable();
}

QString threadActionKey(const Message &message)
{
    const std::optional<ThreadSummary> thread = message.thread();
    // A summary with a count of 0 reads like no thread at all; from 1 on the key is threadOpen.
    return !thread || thread->count < 1 ? u"threadRespond"_s : u"threadOpen"_s;
}

// The order of the appends is the order of the sheet's rows. Conditions are checked once, while
// the list is built, so a list kept for later does not follow a change of rights or state.
QList<MenuAction> messageTileActions(PlimorContext &context, QPointer<QWidget> row, const MessageActionSubject &subject)
{
    PlimorContext *plimor = &context;
    PlimorState *state = context.app();
    const Message message = subject.message;
    const std::optional<User> me = state ? state->session().user() : std::nullopt;
    // The test for an empty id keeps a user without an id from matching an author without one.
    const bool own = me && !me->id().isEmpty() && message.author().id() == me->id();
    // Outside servers the granted set never holds this bit, so a direct
    // conversation offers neither pins nor deleting another's message.
    const bool moderator = state && state->guilds().can(Permissions::manageMessages);
    const Json &library = message.record()[u"library"];
    QList<MenuAction> actions;
    if (canOpenThread(context, message, subject.threadControls))
        actions.append(messageEntry(threadActionKey(message), messageGlyph::thread, [row, plimor, message] {
            runInBackground(openMessageThread(row, plimor, message), u"open thread"_s);
        }));
    if (subject.onReply)
        actions.append(messageEntry(u"reply"_s, messageGlyph::reply, subject.onReply));
    // No anchor is given here; the desktop menu adds an entry of its own that passes the position
    // of its row.
    actions.append(messageEntry(u"reaction"_s, messageGlyph::reaction,
                                [row, plimor, message] { reactWithPicker(row, plimor, message, std::nullopt); }));
    // Moderators get no edit entry for other people's messages. A message with a library field or
    // a poll cannot be edited even by its author.
    if (own && library.isMissing() && !message.poll()) {
        actions.append(messageEntry(u"edit"_s, messageGlyph::edit, [row, plimor, message] {
            const ActionFactory edit = [row, plimor, message]() -> QCoro::Task<> {
                const std::optional<QString> text =
                    co_await prompt(row, plimor, u"edit"_s, message.content(), nullptr, 4);
                // The prompt may stay open for long, so the state is read afterwards. A missing
                // text, row or state ends the edit with nothing sent.
                PlimorState *app = plimor->app();
                if (!text || !row || !app)
                    co_return;
                co_await app->messageActions().messageAction(message, u"edit"_s, *text);
            };
            runInBackground(perform(row, plimor, edit), u"edit message"_s);
        }));
    }
    if (own || moderator) {
        actions.append(messageEntry(u"delete"_s, messageGlyph::remove, [row, plimor, message] {
            const ActionFactory remove = [row, plimor, message]() -> QCoro::Task<> {
                // The dialog shows the text the message had when the list was built, and nothing
                // is deleted before the answer is in.
                const bool confirmed = co_await confirmMessageDelete(row, plimor, message.content());
                PlimorState *app = plimor->app();
                if (!confirmed || !row || !app)
                    co_return;
                co_await app->messageActions().messageAction(message, u"delete"_s);
            };
            runInBackground(perform(row, plimor, remove), u"delete message"_s);
        }));
    }
    // Pinning needs the permission even for one's own message, and replies inside a thread never
    // offer it.
    if (!message.threadRootId() && moderator)
        actions.append(messageEntry(u"pin"_s, messageGlyph::pin, [row, plimor, message] {
            performOnMessage(row, plimor, message, u"pin"_s, {}, u"pin message"_s);
        }));
    // Only the text is captured, so copying works without the row, the context or the state.
    actions.append(messageEntry(u"copy"_s, messageGlyph::copy, [content = message.content()] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(content);
    }));
    actions.append(messageEntry(u"favorite"_s, messageGlyph::favorite, [row, plimor, message] {
        performOnMessage(row, plimor, message, u"favorite"_s, {}, u"favorite message"_s);
    }));
    actions.append(messageEntry(u"remind"_s, messageGlyph::remind, [row, plimor, message] {
        runInBackground(reminderDialog(row, plimor, message), u"reminder"_s);
    }));
    actions.append(messageEntry(u"report"_s, messageGlyph::report, [row, plimor, id = message.id()] {
        runInBackground(reportDialog(row, plimor, u"message"_s, id), u"report message"_s);
    }));
    return actions;
}

QList<MenuAction> desktopMessageActions(PlimorContext &context, QPointer<QWidget> from, const Message &message,
                                        const QList<MenuAction> &actions)
{
    PlimorContext *plimor = &context;
    // Serves the lookups by id only, as a hash keeps no order; the rest is appended from `actions`
    // below. Of two entries with one id the last would win here.
    QHash<QString, MenuAction> byId;
    for (const MenuAction &action : actions)
        byId.insert(action.id, action);
    // Reaction comes first, then the fixed ids, remind and the rest. For example [threadOpen,
    // reply, reaction, edit, delete, copy, favorite, remind, report] becomes [reaction, edit,
    // reply, copy, favorite, remind, threadOpen, delete, report].
    QList<MenuAction> arranged;
    QSet<QString> placed;

    // This new entry takes the place of the one in the list and does nothing when selected itself;
    // the choices are in its submenu. It is added even if `actions` has no reaction.
    MenuAction reaction = messageEntry(u"reaction"_s, messageGlyph::reaction, [] {});
    const std::function<void()> pickReaction =
        byId.contains(u"reaction"_s) ? byId.value(u"reaction"_s).onSelected : std::function<void()>();
    // Everything is captured by value, because the submenu is built after this function has
    // returned.
    reaction.submenu = [from, plimor, message, pickReaction]() {
        QList<MenuAction> rows;
        for (const QuickReaction &quick : quickReactions())
            rows.append(quickReactionEntry(from, plimor, message, quick));
        rows.append(MenuAction::divider());
        // Selecting without a position uses the list's own handler, which opens the picker
        // unanchored. With a position the handler below is used, and an empty rectangle counts as
        // no anchor.
        MenuAction more = messageEntry(u"moreReactions"_s, messageGlyph::moreReactions, pickReaction);
        more.onSelectedAt = [from, plimor, message](QRectF rect) {
            // The picker opens where the row was: the menu is already closing.
            reactWithPicker(from, plimor, message, rect.isEmpty() ? std::nullopt : std::optional(rect.toRect()));
        };
        rows.append(more);
        return rows;
    };
    arranged.append(reaction);
    placed.insert(u"reaction"_s);

    // Entries the list left out, such as edit on another person's message, are skipped here and
    // leave no gap.
    for (const QString &id : {u"edit"_s, u"reply"_s, u"copy"_s, u"pin"_s, u"favorite"_s}) {
        if (byId.contains(id)) {
            arranged.append(byId.value(id));
            placed.insert(id);
        }
    }
    // The entry keeps its own handler, which opens the reminder dialog, and gains a submenu beside
    // it.
    if (byId.contains(u"remind"_s)) {
        MenuAction remind = byId.value(u"remind"_s);
        remind.submenu = [plimor, from, message] { return reminderMenuActions(*plimor, from, message); };
        arranged.append(remind);
        placed.insert(u"remind"_s);
    }
    // Whatever has no fixed place follows in its original order, so an entry with a new id still
    // shows up in the menu.
    for (const MenuAction &action : actions)
        if (!placed.contains(action.id))
            arranged.append(action);
    return arranged;
}

QCoro::Task<> showMessageActions(QPointer<QWidget> from, PlimorContext *context, QList<MenuAction> actions,
                                 Message message, std::optional<QRect> anchor)
{
    if (!from || !context || actions.isEmpty())
        co_return;
    if (desktopPopovers(from)) {
        // Only this branch uses the new order. The menu runs the handlers of its entries itself,
        // so nothing is left to do once it has closed.
        const QList<MenuAction> arranged = desktopMessageActions(*context, from, message, actions);
        const MenuBuilder builder = [context, arranged]() -> QWidget * {
            auto *panel = new PMenuPanel(*context, desktopMenuRows(*context, arranged));
            panel->setObjectName(u"message-actions-menu"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.alignEnd = true;
        // Without an anchor the menu is placed by the widget's own rectangle.
        const QRectF where = anchor ? QRectF(*anchor) : anchorRectOf(from);
        co_await showAnchoredMenu(where, builder, from, context, options);
        co_return;
    }
    // The sheet is built from `actions` as passed in, not from the desktop order, so the position
    // it returns fits the same list below.
    const MobileSheetBuilder body = [actions](PlimorContext &sheetContext, QScrollArea *controller) -> QWidget * {
        return messageSheetBody(sheetContext, controller, actions);
    };
    const std::optional<int> chosen = co_await showMobileSheetFor<int>(from, context, body, context->t(u"message"_s));
    // The choice runs only once the sheet is gone, and only for a row that
    // is still there to act on.
    if (!chosen || !from || *chosen < 0 || *chosen >= actions.size())
        co_return;
    // Calling an empty std::function throws, so an entry without a handler is passed over.
    if (const std::function<void()> &run = actions[*chosen].onSelected)
        run();
}

} // namespace plimor
