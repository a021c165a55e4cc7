// The message actions and what they open, in both brightnesses, three
// languages and two text sizes: the desktop menu with each submenu open, the
// phone sheet, the reminder chooser in both forms, the emoji picker and the
// pinned messages. Saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/emoji_picker.h"
#include "ui/chat/message_menu.h"
#include "ui/chat/pins.h"
#include "ui/chat/reminder_dialog.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/phone/mobile_sheet.h"

#include <QDir>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Seeds one fake account and channel, then walks a single window through each menu, sheet and
// dialog for every gallery row. The signed-in state and the message are shared by all rows, while
// the context and the window are built anew for each. A surface is started as a background task,
// awaited by polling the current host or route, photographed, and closed before the next one
// opens. That order matters because the lookups return whatever is current, so a leftover surface
// would satisfy the next wait.
class MessageMenuGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    QString _channelId;
    Message _message{JsonMap()};

    // Goes through global coordinates, so the level need not be a child of the window. Edges count
    // as inside: in a window 1000 wide, a level 300 wide passes at x 700 and fails at x 701.
    static bool inside(QWidget *window, QWidget *level)
    {
        const QRect placed(window->mapFromGlobal(level->mapToGlobal(QPoint(0, 0))), level->size());
        return window->rect().contains(placed);
    }

    // Takes several turns because handling one event can post others, such as a layout followed by
    // a repaint. Costs about 60 ms.
    static void settle()
    {
        for (int turn = 0; turn < 6; ++turn) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    // Null when the current host is not a PMenuHost or there is none, which is why the waits below
    // poll it.
    static PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

    static void closeAll(QWidget *window)
    {
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        if (DialogRoute *dialog = DialogRoute::current(window))
            dialog->close();
        if (MobileSheetRoute *sheet = MobileSheetRoute::current(window))
            sheet->close();
        QTest::qWait(30);
        // Plain event processing leaves deleteLater() requests pending, so they are delivered here
        // for all objects. Closed widgets are then gone before the next lookup.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        // The user's own server: every entry is offered.
        const QString guildId = _account.guildIds.first();
        _channelId = _account.channelIds.value(guildId).first();
        PlimorState &state = *_fixture.state;
        FakeRecords &records = _fixture.service->records();
        _fixture.showChannel(_account.userId, guildId, _channelId);
        state.threads().addThreadChannel(_channelId);
        // The author is embedded in a copy, which becomes the test's own message.
        JsonMap record =
            records.addMessage(_channelId, _account.userId, u"Who is bringing the cables on Saturday?"_s).copy();
        record.insert(u"author"_s, records.user(_account.userId).copy());
        _message = Message(record);
        // No copy this time: the flag is meant for the service's own record.
        records.addMessage(_channelId, _account.friendId, u"Rules: be kind, no spoilers before Friday."_s)
            .insert(u"pinned"_s, true);
        records.addMessage(_channelId, _account.userId, u"Meeting notes are in the shared folder."_s)
            .insert(u"pinned"_s, true);
        records.emojis[guildId] = {JsonMap{{u"id"_s, u"91"_s}, {u"name"_s, u"plimor_wave"_s}},
                                   JsonMap{{u"id"_s, u"92"_s}, {u"name"_s, u"party_parrot"_s}}};
    }
    void cleanupTestCase() { _fixture.stop(); }

    // The rows must supply the dark, language and large columns that surfaces() fetches by name.
    void surfaces_data() { addGalleryRows(); }
    void surfaces()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the window, so it is destroyed after it and the widgets never outlive
        // their context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window.setPalette(palette);
        window.resize(1000, 720);
        auto *row = new QWidget(&window);
        row->setGeometry(80, 120, 760, 44);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Names end in a dash because the row's suffix follows. A failed check in here returns
        // from the lambda only: the row is marked failed, but the remaining surfaces still run.
        const auto snap = [&](const QString &name) {
            settle();
            QVERIFY(saveGalleryShot(&window, name + gallerySuffix(dark, language, large)));
        };
        MessageActionSubject subject;
        subject.message = _message;
        subject.threadControls = true;
        subject.onReply = [] {};
        const QPointer<QWidget> from(row);
        // Row point (700, 6) is window point (780, 126). The rectangle is global and computed
        // once, so it holds only until the row moves.
        const QRect anchor(row->mapToGlobal(QPoint(700, 6)), QSize(32, 32));

        // The desktop menu, with each of its submenus open.
        for (const QString &submenu : {u"reaction"_s, u"remind"_s}) {
            runInBackground(
                showMessageActions(from, &context, messageTileActions(context, from, subject), _message, anchor),
                u"gallery menu"_s);
            QVERIFY(spinUntil([] { return host() != nullptr; }));
            auto *item = host()->levelContent(0)->findChild<PMenuItem *>(u"menu-"_s + submenu);
            QVERIFY(item);
            // Level 0 is the root menu, so the opened submenu becomes level 1 and the count must
            // be 2.
            host()->openSubmenu(0, item, true);
            settle();
            QCOMPARE(host()->levelCount(), 2);
            for (int level = 0; level < host()->levelCount(); ++level)
                QVERIFY(inside(&window, host()->levelContent(level)));
            snap(u"message-menu-"_s + submenu + u"-"_s);
            closeAll(&window);
        }

        // The reminder chooser below its row, and the emoji picker above it.
        runInBackground(reminderDialog(from, &context, _message), u"gallery reminder"_s);
        QVERIFY(spinUntil([] { return host() != nullptr; }));
        QVERIFY(inside(&window, host()->levelContent(0)));
        snap(u"reminder-menu-"_s);
        closeAll(&window);

        // At y 560 the row leaves 560 pixels above it and only 116 below in the 720 high window,
        // so the picker has its room above. The anchor is recomputed for the new place.
        row->setGeometry(80, 560, 760, 44);
        // Awaits the picker and drops its result, giving a plain task to run. The arguments are
        // taken by value so that they live in the coroutine's own frame.
        const auto pick = [](QPointer<QWidget> at, PlimorContext *plimor, QRect where) -> QCoro::Task<> {
            co_await emojiPicker(at, plimor, where);
        };
        runInBackground(pick(from, &context, QRect(row->mapToGlobal(QPoint(700, 6)), QSize(32, 32))),
                        u"gallery picker"_s);
        QVERIFY(spinUntil([] { return host() != nullptr; }));
        // An open host may still be loading its content, so the shot waits for the loaded phase
        // too.
        QVERIFY(spinUntil([] {
            auto *loader = host()->levelContent(0)->findChild<AsyncContent *>();
            return loader && loader->phase() == AsyncContent::Phase::loaded;
        }));
        QVERIFY(inside(&window, host()->levelContent(0)));
        snap(u"emoji-picker-"_s);
        closeAll(&window);

        // The pinned messages below the header's button.
        auto *button = new QWidget(&window);
        button->setGeometry(940, 12, 32, 32);
        // A child added to a window already on screen stays hidden until shown.
        button->show();
        runInBackground(showPins(button, &context, *_fixture.state->navigation().channel()), u"gallery pins"_s);
        QVERIFY(spinUntil([] { return host() != nullptr; }));
        QVERIFY(spinUntil([] {
            auto *loader = host()->levelContent(0)->findChild<AsyncContent *>();
            return loader && loader->phase() == AsyncContent::Phase::loaded;
        }));
        QVERIFY(inside(&window, host()->levelContent(0)));
        snap(u"pins-popover-"_s);
        closeAll(&window);

        // The narrow forms: the actions sheet and the reminder dialog, from
        // a row that fits the narrow window.
        window.resize(420, 820);
        // The button sits at x 940, outside the narrow window, and its popover is already closed.
        // The row stays, so the guarded pointer to it remains valid.
        delete button;
        row->setGeometry(16, 560, 388, 44);
        settle();
        // No anchor is passed here, unlike the desktop call.
        runInBackground(showMessageActions(from, &context, messageTileActions(context, from, subject), _message),
                        u"gallery sheet"_s);
        QVERIFY(spinUntil([&] { return MobileSheetRoute::current(&window) != nullptr; }));
        // Lets the slide finish, with 60 ms to spare, so the sheet is shot at rest.
        QTest::qWait(MobileSheetRoute::transitionDuration.count() + 60);
        snap(u"message-sheet-"_s);
        closeAll(&window);
        // closeAll() waits only 30 ms, so the sheet gets its full transition to leave before the
        // dialog opens.
        QTest::qWait(MobileSheetRoute::transitionDuration.count() + 60);

        // The same call that gave a menu at width 1000 is awaited as a dialog at 420.
        runInBackground(reminderDialog(from, &context, _message), u"gallery reminder dialog"_s);
        QVERIFY(spinUntil([&] { return DialogRoute::current(&window) != nullptr; }));
        QTest::qWait(250);
        snap(u"reminder-dialog-"_s);
        closeAll(&window);
        QTest::qWait(250);

        // The custom reminder's two pickers.
        runInBackground(customReminder(from, &context, _message), u"gallery pickers"_s);
        QVERIFY(spinUntil([&] { return DialogRoute::current(&window) != nullptr; }));
        QTest::qWait(250);
        snap(u"reminder-date-"_s);
        DialogRoute *dates = DialogRoute::current(&window);
        dates->findChild<QAbstractButton *>(u"picker-confirm"_s)->click();
        // The time picker is recognised as a current route other than the date one. The old
        // pointer is only compared, never followed, since confirming may have destroyed its
        // dialog.
        QVERIFY(spinUntil([&] { return DialogRoute::current(&window) && DialogRoute::current(&window) != dates; }));
        QTest::qWait(250);
        snap(u"reminder-time-"_s);
        closeAll(&window);
    }
};

PLIMOR_UI_TEST_MAIN(MessageMenuGalleryTest)
#include "tst_message_menu_gallery.moc"
