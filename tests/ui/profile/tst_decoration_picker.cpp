// The decoration picker against the service double: what it lists and in
// which order, equipping (optimistic, the slot alone rolled back on a
// refusal), previews of locked items, the search and pager, replies for
// another account, and the page that keeps it across its rebuilds.

#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_profile_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/cosmetic_search.h"
#include "ui/profile/cosmetic_selection_grid.h"
#include "ui/profile/decoration_picker.h"
#include "ui/profile/profile_page.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// An item made here carries no owned flag, so it counts as locked unless the entitlements name it
// or the caller adds the flag.
JsonMap pickerCatalogItem(const QString &id, const QString &kind)
{
    return JsonMap{{u"id"_s, id}, {u"kind"_s, kind}};
}

// Recovers the ids from the object names, in the grid's order: "decor-choice-frame_leaf" loses its
// 13 character prefix and gives "frame_leaf". The tile that clears a slot is spelled with a
// hyphen, "frame-none", unlike the catalogue ids with their underscore.
QStringList pickerTileIds(const CosmeticSelectionGrid *grid)
{
    QStringList ids;
    for (const QWidget *tile : grid->tiles())
        ids.append(tile->objectName().mid(QStringLiteral("decor-choice-").size()));
    return ids;
}

} // namespace

// Each test drives a real picker through its own methods or through key and mouse events, and then
// looks in three places: the widget, the session's user record and the requests the service double
// has logged. Stalled replies are used to hold an equip or a load half way, so that the state in
// between can be checked before releaseHeld lets it finish.
class DecorationPickerTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built over the fixture's state, so cleanup resets it before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Reads the session's record and not the picker, so it shows the optimistic change and its
    // rollback as the rest of the app would see them.
    QString equipped(const QString &slot) { return equippedDecoration(state().session().user()->record(), slot); }

    // Gives back a picker that has finished loading and has its grid, or null if either wait times
    // out. QVERIFY can't be used in a function that returns a value, so each caller checks the
    // result itself.
    std::unique_ptr<DecorationPicker> picker(DecorationPicker::Options options = {})
    {
        auto view = std::make_unique<DecorationPicker>(*_context, std::move(options));
        // Wide enough for toasts rather than the narrow window's snack bar.
        view->resize(1000, 800);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()) || !spinUntil([&] { return view->loaded() && view->grid(); }))
            return nullptr;
        return view;
    }

    // The frames: two built-ins owned by entitlement, one by its own flag,
    // one locked; a theme; a picture avatar.
    void seedCatalogue(int extraFrames = 0)
    {
        // The catalogue has leaf before gold while the entitlements below name gold before leaf,
        // so a list that followed the entitlements would show up as a wrong order. No effect item
        // is seeded, which leaves that slot empty for the tests that need one.
        JsonList decorations{
            pickerCatalogItem(u"frame_leaf"_s, u"frame"_s), pickerCatalogItem(u"frame_gold"_s, u"frame"_s),
            pickerCatalogItem(u"frame_pixel"_s, u"frame"_s), pickerCatalogItem(u"theme_sakura"_s, u"theme"_s),
            pickerCatalogItem(u"theme_ocean"_s, u"theme"_s)};
        JsonMap owned = pickerCatalogItem(u"frame_web"_s, u"frame"_s);
        owned.insert(u"owned"_s, true);
        decorations.append(owned);
        // The extra frames have neither the flag nor an entitlement, so they are locked. They are
        // the only items with a name, which the search test relies on.
        for (int index = 0; index < extraFrames; ++index)
            decorations.append(JsonMap{{u"id"_s, u"frame_extra_"_s + QString::number(index)},
                                       {u"kind"_s, u"frame"_s},
                                       {u"name"_s, u"Extra "_s + QString::number(index)}});
        setFakeStoreCatalog(service(), JsonMap{{u"decorations"_s, decorations}});
        setFakeEntitlements(service(), _account.userId,
                            JsonMap{{u"decorations"_s, JsonList{u"frame_gold"_s, u"frame_leaf"_s, u"theme_ocean"_s}}});
    }

private Q_SLOTS:
    // The order matters: the account must be seeded before its record can be read, and
    // seedCatalogue needs its user id for the entitlements. Pickers are made later, inside the
    // tests, so their first load finds the catalogue in place.
    void init()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        JsonMap record = service().records().user(_account.userId).copy();
        // The avatar is worn beside the frame so that tests can tell whether an equip in one slot
        // leaves the other alone.
        record.insert(u"decorations"_s, JsonMap{{u"frame"_s, u"frame_leaf"_s}, {u"avatar"_s, u"a1"_s}});
        _fixture.signIn(_account.userId, record);
        seedCatalogue();
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    // Owned entries first (entitled, flagged), in catalogue order; the
    // "none" tile leads; the equipped one is selected.
    void listsOwnedFirstWithNone()
    {
        const auto view = picker();
        QVERIFY(view);
        // frame_pixel stands before frame_web in the catalogue but comes last here, because it is
        // locked and frame_web is owned through its flag.
        QCOMPARE(pickerTileIds(view->grid()),
                 (QStringList{u"frame-none"_s, u"frame_leaf"_s, u"frame_gold"_s, u"frame_web"_s, u"frame_pixel"_s}));
        QCOMPARE(view->grid()->selectedId(), std::optional<QString>(u"frame_leaf"_s));
        QVERIFY(!view->findChild<QWidget *>(u"decor-none-owned"_s)->isVisible());
    }

    // Equipping flips the record at once; the service's refusal flips the
    // slot back and toasts, and an avatar changed meanwhile stays.
    void refusedEquipFlipsBackOnlyItsSlot()
    {
        const auto view = picker();
        QVERIFY(view);
        const FakeHandler edit = service().routeHandler("PATCH", u"/users/@me"_s);
        QString seenDuring;
        // The handler runs while the picker waits for its answer, so seenDuring records what the
        // session held at that moment. It captures locals by reference, which holds because the
        // test waits for the equip to end before it returns.
        service().route("PATCH", u"/users/@me"_s, [&](const FakeRequest &) {
            seenDuring = equipped(u"frame"_s);
            // Another editor changes the avatar while the request is out.
            JsonMap record = state().session().user()->record().copy();
            // The map copied here already has the optimistic frame_gold in it, and only the avatar
            // is changed. When the refusal arrives the session therefore holds frame_gold and a2.
            JsonMap decorations = object(record[u"decorations"]).copy();
            decorations.insert(u"avatar"_s, u"a2"_s);
            record.insert(u"decorations"_s, decorations);
            state().session().setUser(User(record));
            return FakeReply::error(500, u"internal"_s, u"down"_s);
        });
        view->chooseTile(u"frame_gold"_s);
        // These checks follow the tap without a wait, so the record, the applying id and the
        // disabled tiles must change within chooseTile itself.
        QCOMPARE(view->applying(), std::optional<QString>(u"frame_gold"_s));
        QCOMPARE(equipped(u"frame"_s), u"frame_gold"_s);
        QVERIFY(!view->grid()->tilesEnabled());
        QVERIFY(spinUntil([&] { return !view->applying(); }));
        QCOMPARE(seenDuring, u"frame_gold"_s);
        // The rollback has to end at frame_leaf with a2. Putting back the whole map from before
        // the tap would also return the avatar to a1 and lose the other change.
        QCOMPARE(equipped(u"frame"_s), u"frame_leaf"_s);
        QCOMPARE(equipped(u"avatar"_s), u"a2"_s);
        QVERIFY(view->grid()->tilesEnabled());
        PToasts *toasts = PToasts::of(view->window(), *_context);
        QVERIFY(spinUntil([&] { return !toasts->toasts().isEmpty(); }));
        QVERIFY(toasts->toasts().first()->error);
        Q_UNUSED(edit);
    }

    void equipSendsTheWholeMap_data()
    {
        QTest::addColumn<bool>("replyHasDecorations");
        QTest::newRow("reply with decorations") << true;
        QTest::newRow("reply without decorations keeps the map sent") << false;
    }
    void equipSendsTheWholeMap()
    {
        QFETCH(bool, replyHasDecorations);
        const auto view = picker();
        QVERIFY(view);
        // This reply has a bio and no decorations. The picker must not read the gap as an empty
        // map, which would take off both the new frame and the avatar.
        if (!replyHasDecorations)
            service().seed("PATCH", u"/users/@me"_s, FakeReply::json(JsonMap{{u"bio"_s, u"new bio"_s}}));
        view->chooseTile(u"frame_web"_s);
        QVERIFY(spinUntil([&] { return !view->applying(); }));
        const QList<FakeRequest> sent = service().requestsTo("PATCH", u"/users/@me"_s);
        QCOMPARE(sent.size(), 1);
        // The body has to carry the untouched avatar as well as the new frame, so a request with
        // only the changed slot fails here.
        const JsonMap body = object(object(sent.first().json())[u"decorations"]);
        QCOMPARE(string(body[u"frame"]), u"frame_web"_s);
        QCOMPARE(string(body[u"avatar"]), u"a1"_s);
        QCOMPARE(equipped(u"frame"_s), u"frame_web"_s);
        QCOMPARE(equipped(u"avatar"_s), u"a1"_s);
        QCOMPARE(view->grid()->selectedId(), std::optional<QString>(u"frame_web"_s));
    }

    // What is worn already, "none" on an empty slot, and anything while an
    // equip runs send nothing.
    void tapsThatSendNothing()
    {
        const auto view = picker();
        QVERIFY(view);
        view->chooseTile(u"frame_leaf"_s);
        view->chooseSlot(u"effect"_s);
        view->chooseTile(u"effect-none"_s);
        // Nothing is expected to arrive, so there is no condition to wait for; the pause gives a
        // wrongly sent request time to show up before the count.
        QTest::qWait(50);
        QCOMPARE(service().requestsTo("PATCH", u"/users/@me"_s).size(), 0);
        view->chooseSlot(u"frame"_s);
        // The stalled reply keeps the first equip running, so the second tap and the change of
        // slot both fall in the time when the picker must ignore them.
        service().armFault("PATCH", u"/users/@me"_s, FakeFault::Stall);
        view->chooseTile(u"frame_gold"_s);
        view->chooseTile(u"frame_web"_s);
        view->chooseSlot(u"theme"_s);
        QCOMPARE(view->slot(), u"frame"_s);
        // The request has to reach the service before releaseHeld is called, since a release made
        // earlier would find nothing held. In the end there is one request, and the frame is the
        // first one tapped.
        QVERIFY(spinUntil([&] { return service().requestsTo("PATCH", u"/users/@me"_s).size() == 1; }));
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return !view->applying(); }));
        QCOMPARE(service().requestsTo("PATCH", u"/users/@me"_s).size(), 1);
        QCOMPARE(equipped(u"frame"_s), u"frame_gold"_s);
    }

    // A locked tile previews without a request; another slot, the same
    // slot or "reset" ends it and tells the host.
    void lockedTilePreviews_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("another slot") << u"slot"_s;
        QTest::newRow("the same slot") << u"same"_s;
        QTest::newRow("reset") << u"reset"_s;
    }
    void lockedTilePreviews()
    {
        QFETCH(QString, end);
        QList<std::optional<JsonMap>> told;
        DecorationPicker::Options options;
        options.livePreview = true;
        // The host gets a full decorations map when a preview starts and an empty optional when it
        // ends. The list keeps each call, so the test can check both the number of calls and the
        // last value.
        options.onPreview = [&told](std::optional<JsonMap> decorations) { told.append(decorations); };
        const auto view = picker(options);
        QVERIFY(view);
        view->chooseTile(u"frame_pixel"_s);
        QCOMPARE(told.size(), 1);
        QVERIFY(told.last());
        QCOMPARE(string((*told.last())[u"frame"]), u"frame_pixel"_s);
        // The preview is the worn map with one slot replaced: frame_pixel goes in and a1 stays.
        // The session's own record still says frame_leaf, so nothing has been equipped.
        QCOMPARE(string((*told.last())[u"avatar"]), u"a1"_s);
        QCOMPARE(equipped(u"frame"_s), u"frame_leaf"_s);
        QVERIFY(view->findChild<QWidget *>(u"decor-preview-only"_s)->isVisible());
        QCOMPARE(view->grid()->selectedId(), std::optional<QString>(u"frame_pixel"_s));
        QCOMPARE(equippedDecoration(view->liveCard()->shownUser().record(), u"frame"_s), u"frame_pixel"_s);
        // Asks for another page while the preview is on, so that the visibleCount check below
        // covers choosing a slot after paging.
        view->showMore();
        if (end == u"slot")
            view->chooseSlot(u"theme"_s);
        else if (end == u"same")
            view->chooseSlot(u"frame"_s);
        else
            view->resetPreview();
        QVERIFY(!told.last());
        QVERIFY(!view->previewDecorations());
        QVERIFY(!view->findChild<QWidget *>(u"decor-preview-only"_s)->isVisible());
        QCOMPARE(equippedDecoration(view->liveCard()->shownUser().record(), u"frame"_s), u"frame_leaf"_s);
        // Choosing a slot, even the one already open, goes back to the first page. resetPreview is
        // left out because the test asks nothing of the count in that case.
        if (end != u"reset")
            QCOMPARE(view->visibleCount(), DecorationPicker::pageSize);
        QCOMPARE(service().requestsTo("PATCH", u"/users/@me"_s).size(), 0);
    }

    // No owned item and no search: the none tile, the locked ones and the
    // notice; a search that finds nothing says so instead.
    void emptyTexts()
    {
        const auto view = picker();
        QVERIFY(view);
        view->chooseSlot(u"effect"_s);
        QCOMPARE(pickerTileIds(view->grid()), QStringList{u"effect-none"_s});
        QVERIFY(view->findChild<QWidget *>(u"decor-none-owned"_s)->isVisible());
        // theme_ocean is entitled, so this slot has an owned item and the notice must go. The
        // search for "zebra" then matches nothing, and only the message about results may show.
        view->chooseSlot(u"theme"_s);
        QVERIFY(!view->findChild<QWidget *>(u"decor-none-owned"_s)->isVisible());
        view->setQuery(u"zebra"_s);
        QVERIFY(view->findChild<QWidget *>(u"decor-no-results"_s)->isVisible());
        QVERIFY(!view->findChild<QWidget *>(u"decor-none-owned"_s)->isVisible());
    }

    // "More" appends tiles and keeps the ones shown; a selection change or
    // an equip state builds none; typing resets the count, and the clear
    // button empties the search and gives the field the focus.
    void pagerAndSearchKeepTiles()
    {
        // Seeds again before the picker exists, so its first load sees the larger catalogue: 4
        // frames and 40 extras make 44. The "none" tile stands outside the page count, hence the 1
        // added in the checks below.
        seedCatalogue(40);
        const auto view = picker();
        QVERIFY(view);
        QCOMPARE(view->grid()->tiles().size(), 1 + DecorationPicker::pageSize);
        const QList<QWidget *> before = view->grid()->tiles();
        // Taken before "More" is pressed, so the later comparison covers the appended page as well
        // as the preview and its reset.
        const int builds = view->gridBuilds();
        QWidget *more = view->findChild<QWidget *>(u"decor-load-more"_s);
        QVERIFY(more->isVisible());
        QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(view->grid()->tiles().size(), 1 + 44);
        // Compares the widgets' addresses, not their ids, so tiles rebuilt with the same content
        // would fail.
        QCOMPARE(view->grid()->tiles().mid(0, before.size()), before);
        QVERIFY(!more->isVisible());
        view->chooseTile(u"frame_pixel"_s);
        view->resetPreview();
        QCOMPARE(view->gridBuilds(), builds);
        auto *search = view->findChild<CosmeticSearch *>();
        QVERIFY(search && search->isVisible());
        // The words are matched apart and without regard to case. "Extra 21" holds both "extra"
        // and "1" but not "extra 1" in one piece, so it counts; matching the whole phrase would
        // find 11 names instead of 13.
        QTest::keyClicks(search->editor(), u"extra 1"_s);
        QCOMPARE(view->query(), u"extra 1"_s);
        QCOMPARE(view->visibleCount(), DecorationPicker::pageSize);
        // "Extra 1", "Extra 10" to "Extra 19", "Extra 21" and "Extra 31".
        QCOMPARE(pickerTileIds(view->grid()).size(), 1 + 13);
        QVERIFY(search->clearButton()->isVisible());
        QTest::mouseClick(search->clearButton(), Qt::LeftButton);
        QCOMPARE(view->query(), QString());
        QCOMPARE(search->text(), QString());
        QVERIFY(search->editor()->hasFocus());
        QCOMPARE(view->grid()->tiles().size(), 1 + DecorationPicker::pageSize);
    }

    // Replies that land after another account signed in change nothing.
    void anotherAccountDropsEveryReply()
    {
        // The picker is made directly here because the helper waits for a finished load, which the
        // stalled catalogue prevents.
        service().armFault("GET", u"/store/catalog"_s, FakeFault::Stall);
        auto view = std::make_unique<DecorationPicker>(*_context);
        view->show();
        // The first account's request must be on its way before the account changes, or there
        // would be no late reply to drop.
        QVERIFY(spinUntil([&] { return service().requestsTo("GET", u"/store/catalog"_s).size() == 1; }));
        const QString other = _account.friendId;
        _fixture.signIn(other, service().records().user(other).copy());
        // Signing in alters the session, and this call tells the listeners about it. Only then are
        // the held replies released, so they reach a picker that already belongs to the other
        // account.
        state().notifyListeners();
        service().releaseHeld();
        QTest::qWait(100);
        // The new account's own load is the only one applied.
        QVERIFY(spinUntil([&] { return view->loaded(); }));
        // The entitlements were seeded for the first account alone, so frame_gold among the owned
        // ids would mean that a reply meant for that account had been applied.
        QVERIFY(!view->ownedIds().contains(u"frame_gold"_s));
    }

    void failedLoadOffersRetry()
    {
        // One failed request of the load is enough to put the whole picker in its error state,
        // without a grid or a search field. The fault is not disarmed before the retry, so the
        // test counts on it answering a single request.
        service().armFault("GET", u"/store/entitlements"_s, FakeFault::Status500);
        auto view = std::make_unique<DecorationPicker>(*_context);
        view->show();
        QVERIFY(spinUntil([&] { return view->error().has_value(); }));
        QVERIFY(!view->grid());
        QVERIFY(!view->findChild<CosmeticSearch *>()->isVisible());
        QWidget *retry = view->findChild<QWidget *>(u"decor-retry"_s);
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return view->loaded() && view->grid(); }));
        QVERIFY(!view->error());
    }

    // Tab reaches the chips and tiles, Space presses them.
    void keysReachChipsAndTiles()
    {
        const auto view = picker();
        QVERIFY(view);
        QWidget *chip = view->findChild<QWidget *>(u"decor-slot-theme"_s);
        chip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip, Qt::Key_Space);
        QCOMPARE(view->slot(), u"theme"_s);
        // Looked up only after the slot has changed, because the grid showed the frames until then
        // and had no theme tiles to find.
        QWidget *tile = view->grid()->findChild<QWidget *>(u"decor-choice-theme_ocean"_s);
        QVERIFY(tile);
        tile->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile, Qt::Key_Space);
        // Both conditions are needed. The record changes as soon as the key is pressed, so waiting
        // for it alone would let the click below land while the equip still runs and the tiles are
        // disabled.
        QVERIFY(spinUntil([&] { return equipped(u"theme"_s) == u"theme_ocean" && !view->applying(); }));
        QTest::mouseClick(view->grid()->findChild<QWidget *>(u"decor-choice-theme-none"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return equipped(u"theme"_s).isEmpty() && !view->applying(); }));
        // Clearing a slot must leave no value under its key, so the entry has to read as null and
        // not as an empty text or the id "theme-none".
        QVERIFY(object(state().session().user()->record()[u"decorations"])[u"theme"].isNull());
    }

    // The page's rebuilds (a status change here) keep the picker, its
    // slot, its search and an equip on its way.
    void pageRebuildKeepsThePicker()
    {
        ProfilePage page(*_context, *state().session().user(), false, false);
        page.resize(1000, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.startEditing();
        QVERIFY(spinUntil([&] { return page.decorationPicker() && page.decorationPicker()->loaded(); }));
        // A QPointer turns null when its widget is deleted, so a picker replaced during the
        // rebuild shows up as a mismatch and not as a dangling pointer.
        QPointer<DecorationPicker> kept = page.decorationPicker();
        kept->chooseSlot(u"theme"_s);
        kept->setQuery(u"ocean"_s);
        // Holds the equip open across the rebuild, so the page is rebuilt while the picker has a
        // request out and its tiles are disabled.
        service().armFault("PATCH", u"/users/@me"_s, FakeFault::Stall);
        kept->chooseTile(u"theme_ocean"_s);
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"status"_s, u"idle"_s);
        state().settings().setSettings(settings);
        state().notifyListeners();
        // Lets a rebuild posted by the notification run before the picker is compared.
        QCoreApplication::processEvents();
        QCOMPARE(page.decorationPicker(), kept.data());
        // Asks whether the picker would be seen with the page on screen, so a picker that was kept
        // but left hidden or out of the page also fails.
        QVERIFY(kept->isVisibleTo(&page));
        QCOMPARE(kept->slot(), u"theme"_s);
        QCOMPARE(kept->query(), u"ocean"_s);
        QCOMPARE(kept->applying(), std::optional<QString>(u"theme_ocean"_s));
        QVERIFY(spinUntil([&] { return service().requestsTo("PATCH", u"/users/@me"_s).size() == 1; }));
        service().releaseHeld();
        // The reply arrives after the rebuild and must still finish the equip that was begun
        // before it, in the same picker.
        QVERIFY(spinUntil([&] { return !kept->applying(); }));
        QCOMPARE(equipped(u"theme"_s), u"theme_ocean"_s);
    }
};

PLIMOR_TEST_MAIN(DecorationPickerTest)

#include "tst_decoration_picker.moc"
