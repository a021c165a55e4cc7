// The emoji picker: the fixed emoji in order, the open server's own emoji
// after them, what a choice returns in either form, and closing without one.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/emoji_picker.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs the picker against a fake service and a real window. Tests of the grid build an EmojiGrid
// and read its buttons; tests of the whole picker go through pick(), which starts the coroutine in
// the background and returns a shared slot they poll until it is filled. Server emoji appear after
// openServer() has put a record in the service, loaded the guilds and pointed navigation at one,
// so it has to run before the grid or picker is made. The window's width settles whether the
// choice is offered in a menu or a dialog.
class EmojiPickerTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // Clears itself when the window deletes the row, so nothing here is left with a dangling
    // pointer.
    QPointer<QWidget> _row;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // Null both when no menu is open and when the current host is of another type, so tests can
    // poll it for the menu's arrival.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

    void openServer()
    {
        const QString guildId = _account.guildIds.first();
        // Id 77 and this name come back in three forms: the object name emoji-custom-77, the label
        // :plimor_wave: and the chosen text <:plimor_wave:77>.
        service().records().emojis[guildId] = {JsonMap{{u"id"_s, u"77"_s}, {u"name"_s, u"plimor_wave"_s}}};
        _fixture.loadGuildsOf(_account.userId);
        // Has to come last: the guild is looked up in the state, which the load above fills.
        state().navigation().setGuild(state().guilds().guild(guildId));
    }

    // Starts the picker and records what it completes with.
    std::shared_ptr<std::optional<std::optional<QString>>> pick(std::optional<QRect> anchor = std::nullopt)
    {
        // The outer optional is empty until the picker finishes; the inner one is empty when it
        // finished without a choice. The coroutine shares ownership, so the slot survives a test
        // that returns early.
        auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
        // Captures nothing on purpose of lifetime: coroutine parameters are copied into its frame,
        // while captures would sit in a lambda that is gone once pick() returns.
        const auto run = [](QPointer<QWidget> from, PlimorContext *context, std::optional<QRect> at,
                            std::shared_ptr<std::optional<std::optional<QString>>> into) -> QCoro::Task<> {
            *into = co_await emojiPicker(from, context, at);
        };
        runInBackground(run(_row, _context.get(), anchor, outcome), u"picker"_s);
        return outcome;
    }

    static QStringList texts(QWidget *grid)
    {
        QStringList result;
        // The result follows the order of the child objects, which lets tests check the order of
        // the emoji as well as their presence.
        for (auto *button : grid->findChildren<EmojiButton *>())
            result.append(button->text());
        return result;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _window = new QWidget;
        // At this width the picker opens in a menu host; theNarrowPickerIsADialogTitledReaction
        // shrinks the window to get the dialog.
        _window->resize(1000, 700);
        _row = new QWidget(_window);
        _row->setGeometry(600, 400, 200, 40);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Widgets go first because they were built on the context, and the context on the state
        // that the fixture stops last.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void theFixedSetComesFirstInOrder()
    {
        QCOMPARE(fixedEmoji().size(), 20);
        QCOMPARE(fixedEmoji().first(), u"✨"_s);
        // Written as escapes because the variation selector U+FE0F is invisible in source, and a
        // plain U+2600 would not compare equal.
        QCOMPARE(fixedEmoji().at(18), u"\u2600\uFE0F"_s);
        QCOMPARE(fixedEmoji().last(), u"🍀"_s);
        // Without a server nothing is loaded: the fixed emoji alone.
        QStringList chosen;
        EmojiGrid grid(*_context, [&chosen](const QString &text) { chosen.append(text); });
        grid.show();
        QCOMPARE(texts(&grid), fixedEmoji());
        // No open server means no loader at all, not merely one that stays empty.
        QVERIFY(!grid.findChild<AsyncContent *>());
        grid.findChildren<EmojiButton *>().at(9)->click();
        QCOMPARE(chosen, QStringList{u"👍"_s});
        QVERIFY(service().requests().isEmpty());
    }

    void theOpenServersEmojiFollow()
    {
        openServer();
        QStringList chosen;
        // The window is the parent, so cleanup() also frees the grid when a check returns early.
        auto *grid = new EmojiGrid(
            *_context, [&chosen](const QString &text) { chosen.append(text); }, _window);
        grid->show();
        // Twenty fixed emoji plus the one from openServer(); the last arrives through a request,
        // hence the wait.
        QVERIFY(spinUntil([&] { return texts(grid).size() == 21; }));
        QCOMPARE(texts(grid).last(), u":plimor_wave:"_s);
        grid->findChild<EmojiButton *>(u"emoji-custom-77"_s)->click();
        QCOMPARE(chosen, QStringList{u"<:plimor_wave:77>"_s});
    }

    void aFailedServerListShowsRetryUnderTheFixedSet()
    {
        openServer();
        // Queued before the grid is shown so that its first request meets the error. One reply is
        // queued, so the retry below is answered from the record instead.
        service().enqueue("GET", u"/guilds/%1/emojis"_s.arg(_account.guildIds.first()),
                          FakeReply::error(500, u"server_error"_s, u"Broken"_s));
        auto *grid = new EmojiGrid(
            *_context, [](const QString &) {}, _window);
        grid->show();
        auto *loader = grid->findChild<AsyncContent *>();
        QVERIFY(loader);
        QVERIFY(spinUntil([&] { return loader->phase() == AsyncContent::Phase::failed; }));
        // The failure leaves the fixed buttons in place.
        QCOMPARE(texts(grid), fixedEmoji());
        loader->retry();
        QVERIFY(spinUntil([&] { return texts(grid).size() == 21; }));
    }

    void theDesktopPickerSitsAboveItsAnchor()
    {
        openServer();
        // The anchor is in global coordinates. It ends at x 730, so a panel 360 wide that shares
        // its right edge starts at x 370.
        const auto outcome = pick(QRect(700, 500, 30, 30));
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        QWidget *panel = host()->levelContent(0);
        QCOMPARE(panel->objectName(), u"emoji-popover"_s);
        QCOMPARE(panel->width(), 360);
        // QRectF puts the right edge at x + width, whereas QRect::right() is one less; using
        // QRectF for both sides keeps the edges comparable.
        const QRectF placed(panel->mapToGlobal(QPointF(0, 0)), QSizeF(panel->size()));
        const QRectF anchor(700, 500, 30, 30);
        QVERIFY(placed.bottom() <= anchor.top());
        QCOMPARE(qRound(placed.right()), qRound(anchor.right()));
        // The panel opens before the server's emoji have loaded, so this needs a wait of its own.
        QVERIFY(spinUntil([&] { return panel->findChild<EmojiButton *>(u"emoji-custom-77"_s) != nullptr; }));
        panel->findChild<EmojiButton *>(u"emoji-custom-77"_s)->click();
        QVERIFY(spinUntil([&] { return outcome->has_value(); }));
        // The first star opens the shared pointer and the second the outer optional, leaving the
        // choice itself to compare.
        QCOMPARE(**outcome, std::optional<QString>(u"<:plimor_wave:77>"_s));
    }

    void theNarrowPickerIsADialogTitledReaction()
    {
        // Width alone makes the difference: the same pick() without an anchor opens a menu at 1000
        // wide in closingWithoutAChoiceGivesNone.
        _window->resize(600, 800);
        const auto outcome = pick();
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        DialogRoute *dialog = DialogRoute::current(_window);
        QCOMPARE(dialog->findChild<QLabel *>(u"plimor-dialog-title"_s)->text(), _context->t(u"reaction"_s));
        auto *grid = dialog->findChild<EmojiGrid *>();
        QCOMPARE(grid->width(), 330);
        grid->findChildren<EmojiButton *>().first()->click();
        QVERIFY(spinUntil([&] { return outcome->has_value(); }));
        QCOMPARE(**outcome, std::optional<QString>(u"✨"_s));
    }

    void closingWithoutAChoiceGivesNone()
    {
        const auto outcome = pick();
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        host()->dismiss();
        QVERIFY(spinUntil([&] { return outcome->has_value(); }));
        // The outer optional is filled, so the picker did finish; the empty inner one says that
        // nothing was chosen.
        QVERIFY(!outcome->value());
    }
};

PLIMOR_UI_TEST_MAIN(EmojiPickerTest)
#include "tst_emoji_picker.moc"
