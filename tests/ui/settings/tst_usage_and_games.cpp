// The usage page and its reminder, the BRL price choice, and the registered
// games with their covers, tiles and menus.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/registered_games.h"
#include "ui/settings/usage_settings.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Both the usage minutes and the settings are seeded under this id, and init() signs in as it, so
// the page's "@me" requests meet the seeded records.
const QString usageUserId = u"1001"_s;

// Ids count up from zero: manualGames(3) gives "manual:0", "manual:1" and "manual:2". The tests
// find tiles by these ids, as in "game-tile-manual:0", so the form must stay in step with them.
JsonList manualGames(int count)
{
    JsonList list;
    for (int i = 0; i < count; ++i)
        list.append(
            JsonMap{{u"id"_s, u"manual:"_s + QString::number(i)}, {u"name"_s, u"Game "_s + QString::number(i)}});
    return list;
}

} // namespace

// Window, context, fixture, service and state come from the base class. A test seeds the service
// or the state first and then shows one page, because the page reads those values as it opens.
class UsageAndGamesTest : public test::StateWindowTest {
    Q_OBJECT

    template <typename View>
    View *show(View *view, int width = 1100)
    {
        // The layout is installed on the window itself, and a widget takes one layout, so show()
        // is good for one call in a test. Adding the view also hands it to the window, which is
        // why callers pass a bare new.
        auto *column = new QVBoxLayout(_window);
        column->addWidget(view);
        _window->resize(width, 900);
        _window->show();
        // Lets the pending show and layout events run, so that the view has its size before a test
        // clicks in it.
        QCoreApplication::processEvents();
        return view;
    }

    // Takes the toasts as they are at the moment of the call. A test that expects one from an
    // unfinished action has to spin until the list is no longer empty.
    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    // Waits for the dialog, since it may open some turns after the click that asks for it. A
    // failed QVERIFY returns from this helper and not from its caller, which runs on in a test
    // already marked as failed.
    void answerPrompt(const QString &text)
    {
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        auto *field = DialogRoute::current(_window)->findChild<QLineEdit *>();
        QVERIFY(field);
        // Replaces whatever the prompt was filled with, so an empty text clears the field; Return
        // then confirms it.
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // A label that does not turn up in time gives an empty string, so the caller's comparison
    // fails with a readable difference instead of a null pointer.
    QString shown(const QString &name)
    {
        QLabel *label = nullptr;
        test::spinUntil([&] { return (label = _window->findChild<QLabel *>(name)) != nullptr; });
        return label ? label->text() : QString();
    }

    // Counts how often the page has fetched its figures: 1 after opening, 2 once a saved reminder
    // has made it load again.
    int usageLoads() { return service().count("GET", u"/users/@me/usage"_s); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _fixture.signIn(usageUserId);
    }
    void cleanup() { closeWindow(); }

    void usageShowsTheFiguresAndTheReminder()
    {
        // The pair is today's minutes and then the week's: 47 has to appear in "usage-today" and
        // 312 in "usage-week".
        test::settingsRecords(service()).usageMinutes.insert(usageUserId, {47, 312});
        service().records().settings[usageUserId].insert(u"daily_limit_min"_s, 60);
        show(new UsageSettings(*_context));
        QCOMPARE(shown(u"usage-today"_s), u"47 "_s + _context->t(u"minutes"_s));
        QCOMPARE(shown(u"usage-week"_s), u"312 "_s + _context->t(u"minutes"_s));
        QCOMPARE(shown(u"usage-reminder"_s), u"60 "_s + _context->t(u"minutes"_s));
    }

    // A teen at 60 may come down or stay, not go up nor switch it off.
    void theReminderIsSavedAndLoadedAgain_data()
    {
        QTest::addColumn<bool>("teen");
        QTest::addColumn<QString>("typed");
        // The translation key of the toast that refuses the input. Empty means that the value is
        // accepted and saved.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("lowered") << true << u"45"_s << QString();
        QTest::newRow("kept") << true << u"60"_s << QString();
        QTest::newRow("raised by a teen") << true << u"90"_s << u"limit_can_only_decrease"_s;
        QTest::newRow("cleared by a teen") << true << QString() << u"limit_can_only_decrease"_s;
        QTest::newRow("cleared") << false << QString() << QString();
        // No teen here, so the refusal comes from reading the number and not from the rule that a
        // teen may only lower the limit.
        QTest::newRow("not a number") << false << u"abc"_s << u"validMinutes"_s;
        // A day has 24 * 60 = 1440 minutes, so 1441 is the first value over it.
        QTest::newRow("past a day") << false << u"1441"_s << u"validMinutes"_s;
    }
    void theReminderIsSavedAndLoadedAgain()
    {
        QFETCH(bool, teen);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        if (teen)
            _fixture.signIn(usageUserId, JsonMap{{u"age_group"_s, u"teen"_s}});
        service().records().settings[usageUserId].insert(u"daily_limit_min"_s, 60);
        show(new UsageSettings(*_context));
        QVERIFY(test::spinUntil([&] { return _window->findChild<PButton *>(u"usage-reminder-edit"_s); }));
        QTest::mouseClick(_window->findChild<PButton *>(u"usage-reminder-edit"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        // The prompt opens with the stored limit, not with an empty field.
        QCOMPARE(DialogRoute::current(_window)->findChild<QLineEdit *>()->text(), u"60"_s);
        answerPrompt(typed);
        // A refusal is decided before anything is sent: the toast appears, no PATCH goes out, and
        // the count of loads stays at the one from opening.
        if (!refusal.isEmpty()) {
            QVERIFY(test::spinUntil([&] { return !toastMessages().isEmpty(); }));
            QCOMPARE(toastMessages(), QStringList{_context->t(refusal)});
            QCOMPARE(service().count("PATCH", u"/users/@me/settings"_s), 0);
            QCOMPARE(usageLoads(), 1);
            return;
        }
        // The second load follows the save, so waiting for it means that the stored record can be
        // read, and that the figures are being fetched anew.
        QVERIFY(test::spinUntil([&] { return usageLoads() == 2; }));
        const Json saved = service().records().settings.value(usageUserId)[u"daily_limit_min"];
        // Clearing the field stores null rather than 0, and the label then reads as off. A typed
        // "45" is stored as the number 45.
        if (typed.isEmpty())
            QVERIFY(saved.isNull());
        else
            QCOMPARE(saved.toInteger(), typed.toInt());
        QCOMPARE(shown(u"usage-reminder"_s),
                 typed.isEmpty() ? _context->t(u"off"_s) : typed + u' ' + _context->t(u"minutes"_s));
    }

    void brlPriceTicksTheOneSet_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<int>("ticked");
        QTest::newRow("19.9") << 19.9 << 1990;
        // 19.899 is 1989.9 centavos. It has to round to 1990; cutting it off at 1989 would tick
        // nothing.
        QTest::newRow("19.899") << 19.899 << 1990;
        // 20 comes to 2000 centavos, which is not among the offered prices. The -1 equals no
        // entry, so the loop below expects every one unticked.
        QTest::newRow("20") << 20.0 << -1;
        QTest::newRow("149") << 149.0 << 14900;
    }
    void brlPriceTicksTheOneSet()
    {
        QFETCH(double, price);
        QFETCH(int, ticked);
        auto *asking = show(new QWidget);
        asking->setMinimumSize(80, 30);
        // The value -2 stands for "no answer yet". An empty optional also differs from it, so the
        // wait below ends whether the menu gives a price or none.
        std::optional<int> chosen = -2;
        // The coroutine reads its captures through the lambda object, so the lambda is kept in a
        // named local. A temporary would be gone once the coroutine first suspends.
        auto choose = [&]() -> QCoro::Task<> { chosen = co_await chooseBrlPrice(asking, _context.get(), price); };
        // The call does not finish until the menu is answered, so it runs in the background while
        // the test works the menu.
        runInBackground(choose(), u"test"_s);
        QVERIFY(test::spinUntil([&] { return _window->findChild<PMenuItem *>(u"brl-price-490"_s) != nullptr; }));
        for (const int centavos : brlPrices())
            QCOMPARE(_window->findChild<PMenuItem *>(u"brl-price-"_s + QString::number(centavos))->isChecked(),
                     centavos == ticked);
        // None of the data rows has 2490 ticked, so this result can come from the choice alone and
        // not from the price passed in.
        _window->findChild<PMenuItem *>(u"brl-price-2490"_s)->activate();
        QVERIFY(test::spinUntil([&] { return chosen != -2; }));
        QCOMPARE(chosen, std::optional<int>(2490));
    }

    void brlPricesAreWrittenAsTheLanguageWritesMoney_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("amount");
        QTest::newRow("pt") << u"pt"_s << u"19,90"_s;
        QTest::newRow("en") << u"en"_s << u"19.90"_s;
        QTest::newRow("ja") << u"ja"_s << u"19.90"_s;
    }
    void brlPricesAreWrittenAsTheLanguageWritesMoney()
    {
        QFETCH(QString, language);
        QFETCH(QString, amount);
        // Start and end are compared apart, which leaves open what a language puts between the
        // currency sign and the number.
        const QString text = brlPriceText(1990, language);
        QVERIFY2(text.startsWith(u"R$"_s) && text.endsWith(amount), qPrintable(text));
        // For a whole amount just the 149 is asked for, so the test does not settle whether
        // decimals follow it.
        QVERIFY2(brlPriceText(14900, language).contains(u"149"_s), qPrintable(brlPriceText(14900, language)));
    }

    void coversDrawTheCompactFormUpTo32()
    {
        auto *holder = show(new QWidget);
        auto *small = new GameCover(*_context, u"orbit"_s, holder);
        // 28 pixels lie under the limit of 32 and the 40 of the other cover over it.
        small->setGeometry(0, 0, 28, 28);
        auto *large = new GameCover(*_context, u"orbit"_s, holder);
        large->setGeometry(40, 0, 40, 40);
        QVERIFY(small->compact());
        QVERIFY(!large->compact());
        QVERIFY(large->accessibleName().isEmpty());
    }

    // Sharing is offered only to someone who is no teen and has activity
    // sharing on; removing always.
    void theTileMenuOffers_data()
    {
        QTest::addColumn<bool>("teen");
        QTest::addColumn<bool>("activity");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("sharing on") << false << true << QStringList{u"share"_s, u"remove"_s};
        QTest::newRow("sharing off") << false << false << QStringList{u"remove"_s};
        // Activity sharing is on here and the entry is still missing: being a teen outweighs the
        // setting.
        QTest::newRow("a teen") << true << true << QStringList{u"remove"_s};
    }
    void theTileMenuOffers()
    {
        QFETCH(bool, teen);
        QFETCH(bool, activity);
        QFETCH(QStringList, entries);
        if (teen)
            _fixture.signIn(usageUserId, JsonMap{{u"age_group"_s, u"teen"_s}});
        state().settings().setSettings(JsonMap{{u"activity_enabled"_s, activity}, {u"manual_games"_s, manualGames(1)}});
        show(new RegisteredGames(*_context));
        // A teen gets no activity switch at all, whereas with sharing merely off the switch is
        // still there.
        QCOMPARE(_window->findChild<ToggleRow *>(u"games-activity"_s) != nullptr, !teen);
        GameTile *tile = _window->findChild<GameTile *>(u"game-tile-manual:0"_s);
        QVERIFY(tile);
        // The list of entries is compared before the menu opens; the opened menu is then checked
        // against the same list.
        QCOMPARE(tile->menuEntries(), entries);
        tile->openMenu();
        QVERIFY(test::spinUntil([&] { return _window->findChild<QWidget *>(u"game-menu"_s) != nullptr; }));
        QCOMPARE(_window->findChild<PMenuItem *>(u"game-menu-share"_s) != nullptr, entries.contains(u"share"_s));
        _window->findChild<PMenuItem *>(u"game-menu-remove"_s)->activate();
        // The one game was the whole list, so removing it must both empty the state and bring up
        // the empty notice.
        QVERIFY(test::spinUntil([&] { return state().settings().registeredGames().isEmpty(); }));
        QVERIFY(test::spinUntil([&] { return _window->findChild<QWidget *>(u"games-empty"_s)->isVisible(); }));
    }

    void aHundredAndFirstGameIsNotAdded()
    {
        state().settings().setSettings(JsonMap{{u"manual_games"_s, manualGames(100)}});
        show(new RegisteredGames(*_context));
        QTest::mouseClick(_window->findChild<PButton *>(u"games-add"_s), Qt::LeftButton);
        answerPrompt(u"One too many"_s);
        // Something that must not happen cannot be waited for, so a fixed pause gives a wrongly
        // added game or a toast time to appear.
        QTest::qWait(200);
        QCOMPARE(state().settings().registeredGames().size(), 100);
        QVERIFY(toastMessages().isEmpty());
        QCOMPARE(_window->findChildren<GameTile *>().size(), 100);
    }

    void theViewFollowsThePreference_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("view");
        QTest::newRow("list") << u"list"_s << u"list"_s;
        QTest::newRow("cards") << u"cards"_s << u"cards"_s;
        // Any stored value but "list" is read as cards, and so is a missing one.
        QTest::newRow("anything else") << u"grid"_s << u"cards"_s;
        QTest::newRow("none") << QString() << u"cards"_s;
    }
    void theViewFollowsThePreference()
    {
        QFETCH(QString, stored);
        QFETCH(QString, view);
        // The empty row writes nothing, so the preference is really absent. The other rows wait
        // for the write to end before the page is built and reads it.
        if (!stored.isEmpty())
            test::await(_fixture.preferences->setText(u"registered-games-view"_s, stored));
        state().settings().setSettings(JsonMap{{u"manual_games"_s, manualGames(3)}});
        auto *page = show(new RegisteredGames(*_context));
        QCOMPARE(page->view(), view);
        QCOMPARE(page->tile(u"manual:0"_s)->card(), view == u"cards");
        // A choice here is kept for the next opening.
        QTest::mouseClick(
            _window->findChild<QWidget *>(view == u"cards" ? u"games-view-list"_s : u"games-view-cards"_s),
            Qt::LeftButton);
        const QString other = view == u"cards" ? u"list"_s : u"cards"_s;
        QCOMPARE(page->view(), other);
        // The page changes its view at once, but the preference is written in its own time and has
        // to be waited for.
        QVERIFY(test::spinUntil(
            [&] { return _fixture.preferences->text(u"registered-games-view"_s) == std::optional<QString>(other); }));
        QCOMPARE(page->tile(u"manual:0"_s)->card(), other == u"cards");
    }
};

// The test class has Q_OBJECT and lives in a .cpp, so its moc file is included right after the
// generated main.
PLIMOR_UI_TEST_MAIN(UsageAndGamesTest)
#include "tst_usage_and_games.moc"
