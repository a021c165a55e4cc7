// The pinned messages of a channel: the list the service holds, the empty
// and failed states, the two forms and the close button.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/pins.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>
#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each test, and each data row, gets a new service, state, account and window from init. Tests put
// their messages or prepared replies into the service first and open the pins afterwards, because
// the list is requested on opening.
class PinsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // Becomes null by itself when the window that owns the button is deleted in cleanup.
    QPointer<QWidget> _button;
    FakeSeededAccount _account;
    QString _channelId;

    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    // Null when no menu is open, which is what the popover test waits on.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }
    // Built anew from the service's records on each call, as the signed-in user sees the channel.
    Channel channel() { return Channel(records().channelFor(_account.userId, records().channel(_channelId))); }

    // Marks the record as pinned right in the service's store, without a request, so it adds
    // nothing to the request counts the tests check.
    void pin(const QString &authorId, const QString &content)
    {
        records().addMessage(_channelId, authorId, content).insert(u"pinned"_s, true);
    }

    // Opens the pins and waits until their loader exists, not until it has loaded; callers wait
    // for the phase they expect. Returns null when the wait runs out, so callers check the result
    // before using it.
    AsyncContent *openLoader()
    {
        runInBackground(showPins(_button, _context.get(), channel()), u"pins"_s);
        AsyncContent *loader = nullptr;
        spinUntil([&] {
            // The popover need not be a child of the test's window, so the search goes through all
            // top-level widgets and stops at the first that holds the loader.
            for (QWidget *top : QApplication::topLevelWidgets())
                if ((loader = top->findChild<AsyncContent *>(u"pins-loader"_s)))
                    return true;
            return false;
        });
        return loader;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        // The account has to be seeded before signing in, since its user id is what signs in, and
        // its first guild supplies the channel.
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _channelId = _account.channelIds.value(_account.guildIds.first()).first();
        _window = new QWidget;
        // Wide enough for the popover; theNarrowFormIsADialog shrinks the window to 700 to get the
        // other form.
        _window->resize(1000, 700);
        _button = new QWidget(_window);
        _button->setGeometry(900, 10, 32, 32);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The widgets go first, then the context, then the state it was made from, so nothing is
        // destroyed while something built on it remains. The raw pointer is left as it is, and
        // init sets it again.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Three messages are added and two are pinned. The list must leave out the third, put the
    // later pin first and keep the tags of "<b>pin</b>" as literal characters.
    void thePinnedMessagesAreListedAsPlainText()
    {
        pin(_account.friendId, u"First <b>pin</b>"_s);
        records().addMessage(_channelId, _account.friendId, u"Not pinned"_s);
        pin(_account.userId, u"Second pin"_s);
        AsyncContent *loader = openLoader();
        QVERIFY(loader);
        QVERIFY(spinUntil([&] { return loader->phase() == AsyncContent::Phase::loaded; }));
        QStringList texts;
        for (auto *row : loader->findChildren<MessageTile *>())
            texts.append(row->message().content());
        QCOMPARE(texts, (QStringList{u"Second pin"_s, u"First <b>pin</b>"_s}));
        // Opening the list costs exactly one request; a second load would be caught here.
        QCOMPARE(service().count("GET", u"/channels/%1/pins"_s.arg(_channelId)), 1);
    }

    // The popover is narrow: its rows take the smaller avatar column.
    void thePinnedRowsAreCompact()
    {
        pin(_account.friendId, u"First pin"_s);
        pin(_account.userId, u"Second pin"_s);
        AsyncContent *loader = openLoader();
        QVERIFY(loader);
        QVERIFY(spinUntil([&] { return loader->phase() == AsyncContent::Phase::loaded; }));
        const QList<MessageTile *> rows = loader->findChildren<MessageTile *>();
        // Checked before the loop, which would pass without testing anything if no rows were
        // found.
        QCOMPARE(rows.size(), 2);
        for (MessageTile *row : rows)
            QVERIFY(row->options().compact);
    }

    // The first row prepares no reply, so the service answers from its own records, where nothing
    // is pinned. An object in place of a list counts as empty, while an error reply counts as
    // failed. The phase travels as an int and is compared as one.
    void theListsStates_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("phase");
        QTest::newRow("no pins") << u"empty"_s << int(AsyncContent::Phase::empty);
        QTest::newRow("not a list") << u"map"_s << int(AsyncContent::Phase::empty);
        QTest::newRow("refused") << u"error"_s << int(AsyncContent::Phase::failed);
    }
    void theListsStates()
    {
        QFETCH(QString, reply);
        QFETCH(int, phase);
        const QString path = u"/channels/%1/pins"_s.arg(_channelId);
        // Replies are queued before the pins are opened, so that the first load meets them.
        if (reply == u"map")
            service().enqueue("GET", path, FakeReply::json(JsonMap{{u"pins"_s, JsonList()}}));
        if (reply == u"error")
            service().enqueue("GET", path, FakeReply::error(500, u"server_error"_s, u"Broken"_s));
        AsyncContent *loader = openLoader();
        QVERIFY(loader);
        QVERIFY(spinUntil([&] { return int(loader->phase()) == phase; }));
        if (reply == u"error") {
            // "retry" loads again, and this time the service answers.
            loader->retry();
            QVERIFY(spinUntil([&] { return loader->phase() == AsyncContent::Phase::empty; }));
        }
    }

    void theDesktopPopoverHangsBelowItsButton()
    {
        runInBackground(showPins(_button, _context.get(), channel()), u"pins"_s);
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        QWidget *panel = host()->levelContent(0);
        QCOMPARE(panel->objectName(), u"pins-popover"_s);
        QCOMPARE(panel->width(), 420);
        QCOMPARE(panel->findChild<PinnedMessagesView *>()->height(), 420);
        // The panel is compared in screen coordinates, because it and the button may sit in
        // different windows. The button is 32 high, so local y 32 is its lower edge, and the panel
        // may start there or further down.
        const QRectF placed(panel->mapToGlobal(QPointF(0, 0)), QSizeF(panel->size()));
        QVERIFY(placed.top() >= _button->mapToGlobal(QPointF(0, 32)).y());
        panel->findChild<QAbstractButton *>(u"pins-close"_s)->click();
        QVERIFY(spinUntil([&] { return currentMenuHost() == nullptr; }));
    }

    void theNarrowFormIsADialog()
    {
        // Resized before opening, so that the form is chosen for a width of 700.
        _window->resize(700, 800);
        runInBackground(showPins(_button, _context.get(), channel()), u"pins"_s);
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        QWidget *page = DialogRoute::current(_window)->findChild<QWidget *>(u"pins-dialog"_s);
        QVERIFY(page);
        QCOMPARE(page->size(), QSize(610, 530));
        page->findChild<QAbstractButton *>(u"pins-close"_s)->click();
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) == nullptr; }));
    }

    // A slash inside an id must travel as %2F; left bare, it would split the id into two path
    // segments and address something else. The raw path is compared because a decoded one would
    // hide the difference.
    void anIdIsEscapedInThePath()
    {
        // A copy, so the seeded record keeps its real id.
        JsonMap odd = records().channel(_channelId).copy();
        odd.insert(u"id"_s, u"a/b"_s);
        service().setStrict(false);
        runInBackground(showPins(_button, _context.get(), Channel(odd)), u"pins"_s);
        QVERIFY(spinUntil([&] { return !service().requests().isEmpty(); }));
        QCOMPARE(service().requests().last().rawPath, u"/api/v1/channels/a%2Fb/pins"_s);
    }
};

PLIMOR_UI_TEST_MAIN(PinsTest)
#include "tst_pins.moc"
