// The rail's server search: the order of its rows, the five pins, the sort,
// and a pin the service refuses, which must not stay on screen.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/library/library_parts.h"
#include "ui/community/server_search.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLineEdit>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A server with one text channel whose last message id says how recent it is.
Guild server(const QString &id, const QString &name, qint64 lastMessage = 0)
{
    // The channel id is the server id with a 0 added, so server 1 gets channel 10 and the ids stay
    // distinct within the list.
    JsonMap channel{{u"id"_s, id + u"0"_s}, {u"type"_s, u"text"_s}, {u"guild_id"_s, id}};
    // Zero means no activity at all: the key is left out rather than written as "0", which is how
    // server 4 comes to have no last message.
    if (lastMessage)
        channel.insert(u"last_message_id"_s, QString::number(lastMessage));
    return Guild(JsonMap{{u"id"_s, id}, {u"name"_s, name}, {u"channels"_s, JsonList{channel}}});
}

// Turns the ids into the JSON array that the pinned_guilds setting holds, keeping their order,
// since that order is also the order of the pins on screen.
JsonList idList(const QStringList &ids)
{
    JsonList list;
    for (const QString &id : ids)
        list.append(id);
    return list;
}

} // namespace

// Each test runs against its own started fixture with user 100 signed in. Settings and servers are
// put straight into the state, while clicks on the panel go through the fake service, which can be
// told beforehand to refuse a save.
class ServerSearchTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // The panels and rail buttons are built from a reference to this object, so it has to outlive
    // the window that holds them.
    std::unique_ptr<PlimorContext> _context;
    // Parent of every panel and button the tests create; deleting it is what frees them.
    QWidget *_window = nullptr;
    // Counts the calls of the panel's close callback, so a test can tell one closing from none or
    // two.
    int _closed = 0;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Servers 1 to 7; "Beta" twice (ids 3 and 6), and server 2 the most
    // recently active.
    void addServers()
    {
        // The names mix upper and lower case on purpose: a case-sensitive sort would put "beta",
        // "delta" and "epsilon" after "Zeta". By name the order is 2, 3, 6, 1, 5, 4, 7; by last
        // message it is 2, 5, 1, 6, 7, 3, with 4 having none.
        state().guilds().setGuilds({server(u"1"_s, u"delta"_s, 500), server(u"2"_s, u"Alpha"_s, 900),
                                    server(u"3"_s, u"Beta"_s, 100), server(u"4"_s, u"Gamma"_s),
                                    server(u"5"_s, u"epsilon"_s, 700), server(u"6"_s, u"beta"_s, 300),
                                    server(u"7"_s, u"Zeta"_s, 200)});
    }
    // Sets the starting point of a test without a request to the service. The tests that count
    // saves or queue a refusal rely on that: the first PATCH they see comes from a click.
    void setSettings(const QStringList &pins, const QString &sort)
    {
        // Starting from the current settings keeps the other keys, so that only the pins and the
        // sort differ.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"pinned_guilds"_s, idList(pins));
        // An empty sort leaves guild_sort as it is, which lets a test run with the default order.
        if (!sort.isEmpty())
            settings.insert(u"guild_sort"_s, sort);
        state().settings().setSettings(settings);
        state().notifyListeners();
    }
    // Call this after the settings and the theme are in place. It returns null when the window is
    // not exposed in time, because QVERIFY cannot be used in a function that returns a value; the
    // caller has to check the result.
    ServerSearchPanel *showPanel()
    {
        auto *panel = new ServerSearchPanel(
            *_context, [this] { ++_closed; }, nullptr, nullptr, _window);
        panel->setGeometry(0, 0, 300, 600);
        _window->show();
        return QTest::qWaitForWindowExposed(_window) ? panel : nullptr;
    }
    // Finds the row by the server's id and then the pin inside it. The result is null when that
    // server has no row, for instance because the query hides it. Tests look the pin up again
    // after a change instead of keeping the old pointer.
    static PIcon *pinOf(ServerSearchPanel *panel, const QString &id)
    {
        QWidget *row = panel->findChild<QWidget *>(u"server-search-"_s + id);
        return row ? row->findChild<PIcon *>(u"server-search-pin"_s) : nullptr;
    }
    // A missing label gives an empty string, so a wait on the caption's ending simply goes on
    // instead of reading through null.
    QString pinCaption(ServerSearchPanel *panel)
    {
        auto *label = panel->findChild<QLabel *>(u"server-pin-count"_s);
        return label ? label->text() : QString();
    }

private Q_SLOTS:
    // The order matters: the context is made from the fixture's state, so the fixture must have
    // started first, and the servers are added before any test builds a panel.
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        _window->resize(1000, 700);
        _closed = 0;
        addServers();
    }
    // Takes things down in the reverse order of their use: the window with its panels, then the
    // context they refer to, then the fixture whose state the context was made from.
    void cleanup()
    {
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // Each row gives the stored sort and pins, the text typed into the search, and then the ids
    // expected from top to bottom and the sort chip expected to be selected.
    void rowsFollowTheRail_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("selectedChip");
        // Alpha, Beta, beta, delta, epsilon, Gamma, Zeta. Servers 3 and 6 have the same name once
        // case is ignored, so the id decides and 3 comes first.
        const QStringList byName{u"2"_s, u"3"_s, u"6"_s, u"1"_s, u"5"_s, u"4"_s, u"7"_s};
        QTest::newRow("by name, equal names by id")
            << u"alphabetical"_s << QStringList() << QString() << byName << u"alphabetical"_s;
        QTest::newRow("an unknown sort reads as by name")
            << u"newest"_s << QStringList() << QString() << byName << u"alphabetical"_s;
        // Pins keep the order in which they are stored, 7 before 1, although delta sorts before
        // Zeta; the remaining five follow by name.
        QTest::newRow("pins first, in pin order")
            << u"alphabetical"_s << QStringList{u"7"_s, u"1"_s} << QString()
            << QStringList{u"7"_s, u"1"_s, u"2"_s, u"3"_s, u"6"_s, u"5"_s, u"4"_s} << u"alphabetical"_s;
        // Server 4 has no activity but leads because it is pinned. The others follow by last
        // message: 900, 700, 500, 300, 200, 100.
        QTest::newRow("recent: newest activity first, none last")
            << u"recent"_s << QStringList{u"4"_s} << QString()
            << QStringList{u"4"_s, u"2"_s, u"5"_s, u"1"_s, u"6"_s, u"7"_s, u"3"_s} << u"recent"_s;
        QTest::newRow("spaces keep every server")
            << u"alphabetical"_s << QStringList() << u"   "_s << byName << u"alphabetical"_s;
        // The query is trimmed and compared without case, so " BET " finds "Beta" and "beta" but
        // neither "delta" nor "Zeta". The pinned 6 stays ahead of 3, which shows that filtering
        // keeps the pin order.
        QTest::newRow("the name contains the query, any case") << u"alphabetical"_s << QStringList{u"6"_s} << u" BET "_s
                                                               << QStringList{u"6"_s, u"3"_s} << u"alphabetical"_s;
        QTest::newRow("nothing matches") << u"alphabetical"_s << QStringList() << u"omega"_s << QStringList()
                                         << u"alphabetical"_s;
    }
    void rowsFollowTheRail()
    {
        QFETCH(QString, sort);
        QFETCH(QStringList, pins);
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(QString, selectedChip);
        setSettings(pins, sort);
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        panel->setText(query);
        QCOMPARE(panel->shownIds(), rows);
        // The empty notice must exist exactly when there are no rows, so both its absence and its
        // presence are tested.
        QCOMPARE(bool(panel->findChild<QWidget *>(u"server-search-empty"_s)), rows.isEmpty());
        // Looking at both chips proves that one is selected and the other is not, also for the
        // unknown sort, which selects the alphabetical chip.
        for (const QString &value : {u"alphabetical"_s, u"recent"_s}) {
            auto *chip = panel->findChild<LibraryChip *>(u"server-sort-"_s + value);
            QVERIFY(chip);
            QCOMPARE(chip->selected(), value == selectedChip);
        }
        // The caption counts all stored pins, not the rows left by the query. The number is filled
        // into the literal before the two strings are joined, so the translated text is never
        // treated as a pattern.
        QCOMPARE(pinCaption(panel), state().t(u"pinnedServer"_s) + u": %1/5"_s.arg(pins.size()));
    }

    // At five pins the others cannot be pinned; the pinned can still go.
    void fivePinsAreTheLimit()
    {
        // Four pins leave exactly one place, so a single click reaches the limit.
        setSettings({u"1"_s, u"2"_s, u"3"_s, u"4"_s}, QString());
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        PIcon *pin = pinOf(panel, u"5"_s);
        QVERIFY(pin && pin->isEnabled());
        QCOMPARE(pin->accessibleName(), state().t(u"pinServer"_s));
        QTest::mouseClick(pin, Qt::LeftButton);
        // Waiting for the caption and for the save to finish keeps the next click from overlapping
        // this one; the count of two saves below depends on it.
        QVERIFY(spinUntil([&] { return state().settings().updatesIdle() && pinCaption(panel).endsWith(u"5/5"_s); }));
        QCOMPARE(state().rail().pinnedGuilds(), (QList<QString>{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s}));
        // A new pin goes to the end of the pins, and the rows on screen agree with the state.
        QCOMPARE(panel->shownIds().mid(0, 5), (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s}));
        for (const QString &id : {u"6"_s, u"7"_s}) {
            pin = pinOf(panel, id);
            QVERIFY(pin);
            QVERIFY(!pin->isEnabled());
            QCOMPARE(pin->accessibleName(), state().t(u"pinLimit"_s));
        }
        // The limit blocks only adding: a pinned server keeps an enabled control, now named for
        // unpinning.
        pin = pinOf(panel, u"2"_s);
        QVERIFY(pin->isEnabled());
        QCOMPARE(pin->accessibleName(), state().t(u"unpinServer"_s));
        QTest::mouseClick(pin, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return state().settings().updatesIdle() && pinCaption(panel).endsWith(u"4/5"_s); }));
        QVERIFY(pinOf(panel, u"6"_s)->isEnabled());
        // One save for each click, and each carries the whole list rather than the change: taking
        // 2 out of 1, 2, 3, 4, 5 sends 1, 3, 4, 5.
        const QList<FakeRequest> saves = service().requestsTo("PATCH", u"/users/@me/settings"_s);
        QCOMPARE(saves.size(), 2);
        QCOMPARE(encodeJson(object(saves.last().json())[u"pinned_guilds"]), QByteArray(R"(["1","3","4","5"])"));
    }

    // The phone draws the adaptive outline icons filled; a pin outline must
    // stay an outline there, or every server reads as pinned.
    void thePhoneFillsOnlyThePinned_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("filled");
        // The first two cases share one pin and differ only in the server looked at. The third
        // adds the disabled pin at the limit, which must be an outline too.
        QTest::newRow("pinned") << QStringList{u"1"_s} << u"1"_s << true;
        QTest::newRow("not pinned") << QStringList{u"1"_s} << u"2"_s << false;
        QTest::newRow("not pinned, at the limit")
            << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s} << u"6"_s << false;
    }
    void thePhoneFillsOnlyThePinned()
    {
        QFETCH(QStringList, pins);
        QFETCH(QString, id);
        QFETCH(bool, filled);
        // The theme is set before the panel is built, so its rows are made for the phone from the
        // start.
        _context->setTheme(plimorTheme(Brightness::dark, u"en"_s, true));
        _window->resize(420, 800);
        setSettings(pins, QString());
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        PIcon *pin = pinOf(panel, id);
        QVERIFY(pin);
        // Resolves the glyph for the pin's own surroundings, since the icon given to the control
        // and the one drawn on a phone can differ. The font of the result tells filled from
        // outline.
        const PGlyph drawn = PAdaptiveIcon::resolve(pin->icon(), _context->mobile(), desktopPopovers(pin));
        QCOMPARE(drawn.font == PGlyph::Font::fill, filled);
    }

    // The service turns the pin down: the toast says so and the panel shows
    // the servers as they were, whatever the status.
    void aRefusedPinDoesNotStay_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("rejected") << 400;
        QTest::newRow("broken") << 500;
    }
    void aRefusedPinDoesNotStay()
    {
        QFETCH(int, status);
        setSettings({u"1"_s}, QString());
        // The reply waits in the queue for the next PATCH to this path, so it must be queued
        // before the click.
        service().enqueue("PATCH", u"/users/@me/settings"_s, FakeReply::error(status, u"refused"_s, u"No"_s));
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        const QStringList before = panel->shownIds();
        QTest::mouseClick(pinOf(panel, u"7"_s), Qt::LeftButton);
        QList<ToastPointer> toasts;
        // The toast marks the point where the refusal has been handled; checking the pins earlier
        // could catch the panel before it has gone back.
        QVERIFY(spinUntil([&] {
            toasts = PToasts::of(_window, *_context)->toasts();
            return !toasts.isEmpty();
        }));
        QVERIFY(toasts.first()->error);
        // The state, the rows, the caption and the pin's name are checked one by one, because each
        // could keep the refused pin by itself.
        QCOMPARE(state().rail().pinnedGuilds(), QList<QString>{u"1"_s});
        QCOMPARE(panel->shownIds(), before);
        QVERIFY(pinCaption(panel).endsWith(u"1/5"_s));
        QCOMPARE(pinOf(panel, u"7"_s)->accessibleName(), state().t(u"pinServer"_s));
    }

    // No sort is stored here, so the default alphabetical order is what the refused choice has to
    // fall back to, in the state, the rows and the chips.
    void aRefusedSortDoesNotStay()
    {
        service().enqueue("PATCH", u"/users/@me/settings"_s, FakeReply::error(400, u"refused"_s, u"No"_s));
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        const QStringList before = panel->shownIds();
        QTest::mouseClick(panel->findChild<LibraryChip *>(u"server-sort-recent"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !PToasts::of(_window, *_context)->toasts().isEmpty(); }));
        QCOMPARE(state().rail().guildSort(), u"alphabetical"_s);
        QCOMPARE(panel->shownIds(), before);
        QVERIFY(panel->findChild<LibraryChip *>(u"server-sort-alphabetical"_s)->selected());
    }

    void aChosenSortIsSavedAndOrdersTheRows()
    {
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        QTest::mouseClick(panel->findChild<LibraryChip *>(u"server-sort-recent"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return state().settings().updatesIdle() && panel->shownIds().first() == u"2"; }));
        // Reads what the fake service has stored for user 100, not the client's state, so it
        // proves that the choice was really sent and accepted.
        QCOMPARE(service().records().settings.value(u"100"_s)[u"guild_sort"], Json(u"recent"));
        QVERIFY(panel->findChild<LibraryChip *>(u"server-sort-recent"_s)->selected());
    }

    // Pressing a row closes the panel first, then opens the server.
    void choosingAServerClosesAndOpensIt()
    {
        // Opening a server asks the service about it, so this one is created in the service's
        // records. Loading user 100's servers then replaces the seven from the setup, which leaves
        // a single row.
        const QString id = string(service().records().addGuild(u"Omega"_s, u"100"_s)[u"id"]);
        service().records().addChannel(id, u"general"_s);
        _fixture.loadGuildsOf(u"100"_s);
        ServerSearchPanel *panel = showPanel();
        QVERIFY(panel);
        QCOMPARE(panel->shownIds(), QStringList{id});
        QTest::mouseClick(panel->findChild<QWidget *>(u"server-search-"_s + id), Qt::LeftButton);
        // The close callback has run by the time the click returns, while the navigation may
        // finish later and has to be waited for.
        QCOMPARE(_closed, 1);
        QVERIFY(spinUntil([&] {
            const std::optional<Guild> &open = state().navigation().guild();
            return open && open->id() == id;
        }));
        // What the opening asks for afterwards is answered before the end.
        QTest::qWait(200);
    }

    // The rail's button opens the panel beside it on the desktop.
    void theRailButtonOpensThePanel()
    {
        auto *button = new RailServerSearch(*_context, _window);
        button->move(16, 200);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QCOMPARE(button->size(), QSize(32, 32));
        QCOMPARE(button->accessibleName(), state().t(u"searchServers"_s));
        QTest::mouseClick(button, Qt::LeftButton);
        ServerSearchPanel *panel = nullptr;
        // The assignment inside the condition keeps the panel that was found; until it exists the
        // pointer is null and the wait goes on.
        QVERIFY(spinUntil([&] { return (panel = _window->findChild<ServerSearchPanel *>()); }));
        QCOMPARE(panel->shownIds().size(), 7);
        QVERIFY(AnchoredMenuRoute::of(panel));
        // Both points are mapped to the screen, as the panel and the button need not share a
        // parent. The panel's left edge must lie beyond the button's right edge.
        QVERIFY(panel->mapToGlobal(QPoint(0, 0)).x() > button->mapToGlobal(QPoint(button->width(), 0)).x());
        // The route may be deleted while it closes. The guarded pointer then turns null, and the
        // wait accepts that as closed too.
        QPointer<AnchoredMenuRoute> route(AnchoredMenuRoute::of(panel));
        QTest::keyClick(panel->field(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return !route || route->closing(); }));
    }

    // On a narrow phone window the panel opens in a sheet, which the chosen
    // server closes.
    void aPhoneOpensTheSearchInASheet()
    {
        // Set before the button is made: with this theme it measures 40 by 40 instead of 32 by 32,
        // and its click opens a sheet.
        _context->setTheme(plimorTheme(Brightness::light, u"en"_s, true));
        _window->resize(400, 760);
        auto *button = new RailServerSearch(*_context, _window);
        button->move(12, 200);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QCOMPARE(button->size(), QSize(40, 40));
        QTest::mouseClick(button, Qt::LeftButton);
        MobileSheetRoute *sheet = nullptr;
        QVERIFY(spinUntil([&] { return (sheet = MobileSheetRoute::current(_window)); }));
        auto *panel = sheet->findChild<ServerSearchPanel *>();
        QVERIFY(panel);
        // The same panel must not also sit in an anchored menu, which is where the desktop button
        // puts it.
        QVERIFY(!AnchoredMenuRoute::of(panel));
        QCOMPARE(panel->shownIds().size(), 7);
        QPointer<MobileSheetRoute> route(sheet);
        QTest::keyClick(panel->field(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return !route || route->closing(); }));
    }
};

// The moc include after this is needed because the class with Q_OBJECT is declared in this source
// file and not in a header.
PLIMOR_UI_TEST_MAIN(ServerSearchTest)
#include "tst_server_search.moc"
