// The actions on one message: which entries each viewer gets on which
// message, in the plain and the desktop order; what each entry sends to the
// service double; and the two ways the list is shown (the anchored desktop
// menu and the phone sheet, whose choice runs only while its row exists).
#include "core/json/readers.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/message_menu.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps the list's order, so comparing the result checks the order of entries as well as their
// presence.
QStringList idsOf(const QList<MenuAction> &actions)
{
    QStringList ids;
    for (const MenuAction &action : actions)
        ids.append(action.id);
    return ids;
}

// Skipping empty parts makes an empty text an empty list instead of a list with one empty string.
QStringList split(const QString &text)
{
    return text.split(u',', Qt::SkipEmptyParts);
}

// The result points into the list passed in and is null when no entry has the id. With a temporary
// list, as in find(actionsFor(message), id)->onSelected(), it is valid only until the end of that
// statement; to keep the pointer longer, keep the list in a variable.
const MenuAction *find(const QList<MenuAction> &actions, const QString &id)
{
    for (const MenuAction &action : actions)
        if (action.id == id)
            return &action;
    return nullptr;
}

} // namespace

// Each test enters a server or a direct conversation, makes a message with messageBy(), turns it
// into entries with actionsFor() and calls an entry's onSelected. The outcome is then read from
// the fake service's requests, the dialogs, the toasts or the state. Most effects arrive later
// through the event loop, so tests poll with spinUntil() for what must happen and wait a fixed
// time before checking what must not.
class MessageMenuTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Owned by the test and deleted in cleanup(); the row is its child and goes with it.
    QWidget *_window = nullptr;
    // A QPointer because one test deletes the row itself: it then turns null instead of dangling.
    QPointer<QWidget> _row;
    FakeSeededAccount _account;
    QString _guildId;
    QString _channelId;

    // This and the accessors below dereference what the fixture holds, so they may be used only
    // between its start() in init() and its stop() in cleanup().
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString me() const { return _account.userId; }

    // The user in the friend's server, as a member (moderator: with a role
    // that may manage messages), its general channel open.
    void enterServer(bool moderator)
    {
        _account = service().seedAccount();
        _guildId = _account.guildIds.last();
        _channelId = _account.channelIds.value(_guildId).first();
        // The changed map is not written back, so this relies on it sharing its content with the
        // stored record, and on the insert coming before the guilds are loaded and handed to the
        // navigation below.
        JsonMap guild = records().guild(_guildId);
        // The permissions are bit sets written as decimal strings: 3 is binary 011 and 4 is 100,
        // so the mods role adds a bit that @everyone does not have. The @everyone role carries the
        // guild's own id.
        guild.insert(u"roles"_s,
                     JsonList{JsonMap{{u"id"_s, _guildId}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, u"3"_s}},
                              JsonMap{{u"id"_s, u"mods"_s}, {u"name"_s, u"Mods"_s}, {u"permissions"_s, u"4"_s}}});
        _fixture.signIn(me());
        _fixture.loadGuildsOf(me());
        state().navigation().setGuild(state().guilds().guild(_guildId));
        state().navigation().setChannel(Channel(records().channelFor(me(), records().channel(_channelId))));
        // An empty list leaves the member with no role beyond @everyone.
        const JsonList roles = moderator ? JsonList{u"mods"_s} : JsonList();
        state().guilds().setMembers(JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, me()}}}, {u"roles"_s, roles}}});
    }

    // The counterpart of enterServer() with no current guild, and so no roles. The channel is
    // built with the user's id as well, which the server case does not pass.
    void enterDm()
    {
        _account = service().seedAccount();
        _channelId = _account.dmId;
        _fixture.signIn(me());
        state().navigation().setGuild(std::nullopt);
        state().navigation().setChannel(Channel(records().channelFor(me(), records().channel(_channelId)), me()));
    }

    // Adds a message to the service's records, so that requests naming its id find it, and returns
    // it as the client would see it. Entries in extra replace fields of the same name.
    Message messageBy(const QString &authorId, JsonMap extra = JsonMap())
    {
        JsonMap record = records().addMessage(_channelId, authorId, u"Hello there"_s);
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        // The author map goes on a copy, which keeps it out of the record that the service holds.
        JsonMap copy = record.copy();
        copy.insert(u"author"_s, JsonMap{{u"id"_s, authorId}, {u"username"_s, u"someone"_s}});
        return Message(copy);
    }

    // Builds the plain list. Whether onReply is set decides if there is a reply entry, so an empty
    // function is enough; threadControls does the same for the thread entries, within what the
    // channel and the message allow.
    QList<MenuAction> actionsFor(const Message &message, bool reply = true, bool threadControls = true)
    {
        MessageActionSubject subject;
        subject.message = message;
        subject.threadControls = threadControls;
        if (reply)
            subject.onReply = [] {};
        return messageTileActions(*_context, _row, subject);
    }

    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    // Null both when no menu is open and when the current host is of another class, so it can be
    // polled until the menu appears.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

private Q_SLOTS:
    // Runs before every test function and every data row, so no row sees the records, requests or
    // toasts of another.
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        // Wide enough for the anchored menu; the phone sheet tests narrow the window to 600.
        _window->resize(1000, 700);
        _row = new QWidget(_window);
        _row->setGeometry(100, 100, 600, 40);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The order follows what depends on what: the widgets were built with the context, and the
        // context on the fixture's state, so the state goes last.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Here plain is the order from messageTileActions() and desktop the one after rearranging,
    // where "-" marks the divider. In the first row threadRespond moves from the front to the end
    // of the upper group, while delete and report drop below the divider. The threads column is
    // the threadControls flag, not whether the channel has threads.
    void entriesFollowTheViewerAndTheMessage_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("threads");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("desktop");
        QTest::newRow("author without the bit")
            << u"member"_s << u"own"_s << true << true
            << u"threadRespond,reply,reaction,edit,delete,copy,favorite,remind,report"_s
            << u"reaction,edit,reply,copy,favorite,remind,threadRespond,-,delete,report"_s;
        // The extra role brings delete and pin on someone else's message but not edit, which stays
        // with the author.
        QTest::newRow("moderator on another's message")
            << u"moderator"_s << u"other"_s << true << true
            << u"threadRespond,reply,reaction,delete,pin,copy,favorite,remind,report"_s
            << u"reaction,reply,copy,pin,favorite,remind,threadRespond,-,delete,report"_s;
        QTest::newRow("moderator on their own message")
            << u"moderator"_s << u"own"_s << true << true
            << u"threadRespond,reply,reaction,edit,delete,pin,copy,favorite,remind,report"_s
            << u"reaction,edit,reply,copy,pin,favorite,remind,threadRespond,-,delete,report"_s;
        QTest::newRow("member on another's message, no reply, no threads")
            << u"member"_s << u"other"_s << false << false << u"reaction,copy,favorite,remind,report"_s
            << u"reaction,copy,favorite,remind,-,report"_s;
        // A reply count of 2 turns threadRespond into threadOpen. The missing reply entry comes
        // from the false in the reply column, not from the thread.
        QTest::newRow("thread with replies") << u"member"_s << u"other with replies"_s << false << true
                                             << u"threadOpen,reaction,copy,favorite,remind,report"_s
                                             << u"reaction,copy,favorite,remind,threadOpen,-,report"_s;
        // A message inside a thread has no thread entry of its own and cannot be pinned even by a
        // moderator, though deleting it stays possible.
        QTest::newRow("moderator on a thread reply") << u"moderator"_s << u"thread reply"_s << true << true
                                                     << u"reply,reaction,delete,copy,favorite,remind,report"_s
                                                     << u"reaction,reply,copy,favorite,remind,-,delete,report"_s;
        // A poll can be deleted by its author but not edited; the library item below follows the
        // same rule.
        QTest::newRow("own poll") << u"member"_s << u"own poll"_s << false << false
                                  << u"reaction,delete,copy,favorite,remind,report"_s
                                  << u"reaction,copy,favorite,remind,-,delete,report"_s;
        QTest::newRow("own library item")
            << u"member"_s << u"own library"_s << false << false << u"reaction,delete,copy,favorite,remind,report"_s
            << u"reaction,copy,favorite,remind,-,delete,report"_s;
        // Without a server there is no thread entry and no pin, although both flags are true.
        QTest::newRow("direct conversation, own")
            << u"dm"_s << u"own"_s << true << true << u"reply,reaction,edit,delete,copy,favorite,remind,report"_s
            << u"reaction,edit,reply,copy,favorite,remind,-,delete,report"_s;
        QTest::newRow("direct conversation, the other's")
            << u"dm"_s << u"other"_s << true << true << u"reply,reaction,copy,favorite,remind,report"_s
            << u"reaction,reply,copy,favorite,remind,-,report"_s;
    }
    void entriesFollowTheViewerAndTheMessage()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, message);
        QFETCH(bool, reply);
        QFETCH(bool, threads);
        QFETCH(QString, plain);
        QFETCH(QString, desktop);
        if (viewer == u"dm")
            enterDm();
        else
            enterServer(viewer == u"moderator");
        // Threads are on for every server channel here; the row decides.
        if (viewer != u"dm")
            state().threads().addThreadChannel(_channelId);
        // The prefix covers "own", "own poll" and "own library"; the remaining kinds, "thread
        // reply" included, are written by the friend.
        const QString author = message.startsWith(u"own") ? me() : _account.friendId;
        JsonMap extra;
        if (message == u"other with replies")
            extra.insert(u"thread"_s, JsonMap{{u"count"_s, 2}});
        if (message == u"thread reply")
            extra.insert(u"thread_root_id"_s, u"42"_s);
        if (message == u"own poll") {
            extra.insert(u"type"_s, u"poll"_s);
            extra.insert(u"poll"_s, JsonMap{{u"question"_s, u"Lunch?"_s}});
        }
        if (message == u"own library")
            extra.insert(u"library"_s, JsonMap{{u"id"_s, u"7"_s}});
        const Message subject = messageBy(author, extra);
        // The desktop list below is made from this same list, so a wrong entry here shows up in
        // the first comparison and a wrong arrangement only in the second.
        const QList<MenuAction> actions = actionsFor(subject, reply, threads);
        QCOMPARE(idsOf(actions), split(plain));
        QCOMPARE(idsOf(desktopMenuEntries(desktopMessageActions(*_context, _row, subject, actions))), split(desktop));
    }

    void theDesktopSubmenusHoldReactionsAndPresets()
    {
        enterServer(false);
        const Message message = messageBy(me());
        const QList<MenuAction> arranged = desktopMessageActions(*_context, _row, message, actionsFor(message));
        const MenuAction *reaction = find(arranged, u"reaction"_s);
        const MenuAction *remind = find(arranged, u"remind"_s);
        // Both submenus are checked for presence first because they are functions, called below to
        // build their entries.
        QVERIFY(reaction && reaction->submenu && remind && remind->submenu);
        QCOMPARE(idsOf(reaction->submenu()),
                 split(u":thumbsup:,:yellow_heart:,:joy:,:fire:,:tada:,:eyes:,-,moreReactions"_s));
        QCOMPARE(idsOf(remind->submenu()), split(u"remind20,remind60,remind180,tomorrow,custom"_s));
        // Picking "reaction" itself does nothing: the submenu is the choice.
        reaction->onSelected();
        // Gives a dialog or menu that opens late the time to appear, since the next check is that
        // there is none.
        QTest::qWait(20);
        QVERIFY(!DialogRoute::current(_window) && !currentMenuHost());
    }

    // The {c} and {m} in the paths stand for the channel and message ids, which exist only once
    // the row runs.
    void eachEntryReachesTheService_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("pin") << u"pin"_s << QByteArray("PUT") << u"/channels/{c}/pins/{m}"_s;
        QTest::newRow("favorite") << u"favorite"_s << QByteArray("PUT") << u"/inbox/favorites/{m}"_s;
        // This entry sits in the reaction submenu and is looked up by its shortcode, while the
        // path carries the percent-encoded form.
        QTest::newRow("quick reaction") << u":fire:"_s << QByteArray("PUT")
                                        << u"/channels/{c}/messages/{m}/reactions/%F0%9F%94%A5/@me"_s;
    }
    void eachEntryReachesTheService()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        enterServer(true);
        const Message message = messageBy(_account.friendId);
        const QList<MenuAction> arranged = desktopMessageActions(*_context, _row, message, actionsFor(message));
        // Kept in a variable because chosen may point into it until onSelected has been called.
        const QList<MenuAction> reactions = find(arranged, u"reaction"_s)->submenu();
        const MenuAction *chosen = find(arranged, entry);
        if (!chosen)
            chosen = find(reactions, entry);
        QVERIFY(chosen);
        // Drops whatever was sent while entering the server, so the count of 1 below is due to the
        // chosen entry alone.
        service().clearRequests();
        chosen->onSelected();
        path.replace(u"{c}"_s, _channelId).replace(u"{m}"_s, message.id());
        QVERIFY(spinUntil([&] { return service().count(method, path) == 1; }));
        // A failure toast would come only after the answer, so the check for none waits a little
        // past the request.
        QTest::qWait(20);
        QVERIFY(toasts().isEmpty());
    }

    void aFailedActionIsAnErrorToastAndLeavesTheMessage()
    {
        enterServer(true);
        // A message the service does not hold: pinning it is refused.
        const Message ghost(JsonMap{{u"id"_s, u"999999"_s},
                                    {u"channel_id"_s, _channelId},
                                    {u"author"_s, JsonMap{{u"id"_s, _account.friendId}}}});
        // The user must be a moderator here: without that role the list would have no pin entry to
        // find.
        find(actionsFor(ghost), u"pin"_s)->onSelected();
        QVERIFY(spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(toasts().first()->error);
        QVERIFY(!ghost.record()[u"pinned"].isTrue());
    }

    void copyPutsThePlainTextOnTheClipboard()
    {
        enterServer(false);
        const Message message = messageBy(me());
        // Emptied first so that text left by something else cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        find(actionsFor(message), u"copy"_s)->onSelected();
        // Read without polling: the text has to be there as soon as onSelected returns.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Hello there"_s);
        QVERIFY(service().requests().isEmpty() || service().count("PUT", u"/inbox/favorites/"_s + message.id()) == 0);
    }

    // The answer is the object name of the button to click; an empty one closes the dialog without
    // a button, which must count as a refusal.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("deletes");
        QTest::newRow("confirmed") << u"plimor-dialog-confirm"_s << 1;
        QTest::newRow("cancelled") << u"plimor-dialog-cancel"_s << 0;
        QTest::newRow("dismissed") << QString() << 0;
    }
    void deleteAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(int, deletes);
        enterServer(false);
        const Message message = messageBy(me());
        find(actionsFor(message), u"delete"_s)->onSelected();
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        DialogRoute *dialog = DialogRoute::current(_window);
        auto *body = dialog->findChild<QLabel *>(u"message-delete-body"_s);
        QVERIFY(body);
        QCOMPARE(body->text(), u"Hello there"_s);
        // A QLabel left on its default format guesses whether its text is rich text, so a message
        // containing tags could be shown as markup instead of as written.
        QCOMPARE(body->textFormat(), Qt::PlainText);
        if (answer.isEmpty())
            dialog->close();
        else
            dialog->findChild<QAbstractButton *>(answer)->click();
        const QString path = u"/channels/%1/messages/%2"_s.arg(_channelId, message.id());
        // Only the confirmed row has a request to wait for. The pause and exact count after it
        // serve all three rows: they catch a request sent despite a refusal, or a second one after
        // the first.
        if (deletes)
            QVERIFY(spinUntil([&] { return service().count("DELETE", path) == 1; }));
        QTest::qWait(30);
        QCOMPARE(service().count("DELETE", path), deletes);
    }

    void editSendsThePromptedText()
    {
        enterServer(false);
        const Message message = messageBy(me());
        find(actionsFor(message), u"edit"_s)->onSelected();
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        DialogRoute *dialog = DialogRoute::current(_window);
        auto *editor = dialog->findChild<QPlainTextEdit *>();
        QVERIFY(editor);
        // The editor must open with the current text, so that the user changes the message and
        // does not retype it.
        QCOMPARE(editor->toPlainText(), u"Hello there"_s);
        editor->setPlainText(u"Hello again"_s);
        dialog->findChild<QAbstractButton *>(u"plimor-dialog-confirm"_s)->click();
        const QString path = u"/channels/%1/messages/%2"_s.arg(_channelId, message.id());
        QVERIFY(spinUntil([&] { return service().count("PATCH", path) == 1; }));
        // The path alone would not show which text was sent, so the request's body is read too.
        QCOMPARE(string(service().requestsTo("PATCH", path).first().json().toMap()[u"content"]), u"Hello again"_s);
    }

    void theDesktopMenuOpensBelowTheAnchor()
    {
        enterServer(true);
        const Message message = messageBy(me());
        // Run in the background so that the test can go on to inspect the menu while it is open.
        // The anchor is in global coordinates, as the panel's position is mapped to global before
        // the comparison.
        runInBackground(showMessageActions(_row, _context.get(), actionsFor(message), message, QRect(500, 200, 40, 30)),
                        u"menu"_s);
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        QWidget *panel = host()->levelContent(0);
        QVERIFY(panel);
        QCOMPARE(panel->objectName(), u"message-actions-menu"_s);
        QCOMPARE(panel->width(), 220);
        QStringList rows;
        for (auto *item : panel->findChildren<PMenuItem *>())
            rows.append(item->objectName());
        // Nine rows: the divider is not a PMenuItem, and there is no thread entry because this
        // test never adds the channel to the thread channels.
        QCOMPARE(rows, split(u"menu-reaction,menu-edit,menu-reply,menu-copy,menu-pin,menu-favorite,menu-remind,"
                             u"menu-delete,menu-report"_s));
        // Below the anchor, its right edge on the anchor's.
        const QRectF placed(panel->mapToGlobal(QPointF(0, 0)), QSizeF(panel->size()));
        // The anchor ends at 200 + 30 = 230 below and 500 + 40 = 540 on the right, so a panel 220
        // wide starts at 320. QRectF::right() is x plus width, without the one pixel less that
        // QRect gives.
        QVERIFY(placed.top() >= 230);
        QCOMPARE(qRound(placed.right()), 540);
        host()->dismiss();
    }

    void thePhoneSheetRunsTheChoiceAfterClosing()
    {
        enterServer(true);
        // The narrower window is what makes showMessageActions() open the sheet; the call also
        // passes no anchor.
        _window->resize(600, 800);
        const Message message = messageBy(me());
        QStringList ran;
        QList<MenuAction> actions = actionsFor(message);
        // Each action is replaced by one that only notes its id, so nothing is sent and the test
        // sees exactly which entry ran. The id is captured by value because the loop variable does
        // not outlive its turn.
        for (MenuAction &action : actions)
            action.onSelected = [&ran, id = action.id] { ran.append(id); };
        runInBackground(showMessageActions(_row, _context.get(), actions, message), u"sheet"_s);
        QVERIFY(spinUntil([&] { return MobileSheetRoute::current(_window) != nullptr; }));
        MobileSheetRoute *sheet = MobileSheetRoute::current(_window);
        QStringList rows;
        for (auto *row : sheet->findChildren<MobileGroupRow *>())
            rows.append(row->objectName().mid(6));
        // The sheet keeps the plain order; only the desktop menu is rearranged.
        QCOMPARE(rows, idsOf(actions));
        sheet->findChild<MobileGroupRow *>(u"sheet-favorite"_s)->click();
        QVERIFY(spinUntil([&] { return !ran.isEmpty(); }));
        // Comparing the whole list also rules out a second run or another entry running along with
        // it.
        QCOMPARE(ran, QStringList{u"favorite"_s});
        QVERIFY(spinUntil([&] { return MobileSheetRoute::current(_window) == nullptr; }));
    }

    void aSheetChoiceIsDroppedOnceItsRowIsGone()
    {
        enterServer(true);
        _window->resize(600, 800);
        const Message message = messageBy(me());
        bool ran = false;
        QList<MenuAction> actions = actionsFor(message);
        for (MenuAction &action : actions)
            action.onSelected = [&ran] { ran = true; };
        runInBackground(showMessageActions(_row, _context.get(), actions, message), u"sheet"_s);
        QVERIFY(spinUntil([&] { return MobileSheetRoute::current(_window) != nullptr; }));
        // The sheet is looked up through the window and stays open without the row. Deleting the
        // row removes it from its parent and clears _row, so cleanup() does not delete it twice.
        delete _row.data();
        MobileSheetRoute::current(_window)->findChild<MobileGroupRow *>(u"sheet-copy"_s)->click();
        // There is no event to wait for when a choice is dropped, so the test allows a fixed time
        // in which it could still have run.
        QTest::qWait(300);
        QVERIFY(!ran);
    }

    void theThreadEntryOpensTheMessagesThread()
    {
        enterServer(false);
        // Needed before the list is built: without it the channel offers no threadRespond entry.
        state().threads().addThreadChannel(_channelId);
        const Message message = messageBy(_account.friendId);
        find(actionsFor(message), u"threadRespond"_s)->onSelected();
        QVERIFY(spinUntil([&] {
            // There may be no active thread yet while polling, so it is tested before its root is
            // read. The message itself must be the root of the thread that opens.
            const auto thread = state().threads().activeThread();
            return thread && thread->rootId() == message.id();
        }));
    }
};

PLIMOR_UI_TEST_MAIN(MessageMenuTest)
#include "tst_message_menu.moc"
