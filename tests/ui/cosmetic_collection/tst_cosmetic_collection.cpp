// The cosmetic collection over the service double: the feed's pages behind
// the chips, the rarity filter and the pager, replies that arrive for a page
// already left, and the item's actions from the ownership check to "in use".

#include "collection_feed.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/cosmetics/cosmetic_actions.h"
#include "ui/cosmetics/cosmetic_collection.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/cosmetics/free_cosmetics.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A facet is the part of a page's path between the version and the page number: page 1 of this one
// ends in "tipo/moldura/1.json".
const QString framesFacet = u"tipo/moldura"_s;
const QString avatarsFacet = u"tipo/avatar"_s;

} // namespace

// Each test first shapes the service double (feed, ownership, replies), then puts one view into
// _window with place() and works it through its named widgets. The grid tests use a whole
// CosmeticCollection; the action tests build CosmeticActions, or call claimCosmetic() and
// useCosmetic(), without any feed.
class CosmeticCollectionTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Created in init() and deleted in cleanup(). It owns the view that place() puts into it, so
    // tests do not delete their views.
    QWidget *_window = nullptr;

    // Usable from init() until cleanup() stops the fixture, as is service().
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Puts the view into the window and shows it, so that isVisible() is meaningful in the checks.
    // Call it once per test: a widget holds one layout, and a second one would not be installed.
    template <typename View>
    View *place(View *view)
    {
        auto *column = new QVBoxLayout(_window);
        column->addWidget(view);
        // The stretch takes up the height left over, so the view stays at the top.
        column->addStretch();
        _window->show();
        return view;
    }

    // Finds the first widget of that name, hidden ones included, and gives null when there is
    // none. Use shown() where it matters that the user can see it.
    template <typename T = QWidget>
    T *named(const QString &name) const
    {
        return _window->findChild<T *>(name);
    }

    // A visible widget of that name, wherever the window shows it (the
    // dialog stands on the window's overlay).
    QWidget *shown(const QString &name) const
    {
        // Goes through all widgets of that name, because a hidden one may come before the visible
        // one in the tree.
        for (QWidget *widget : _window->findChildren<QWidget *>(name)) {
            if (widget->isVisibleTo(_window))
                return widget;
        }
        return nullptr;
    }

    // Waits until the page is no longer pending. Both ready and failed end the wait, so tests that
    // care which one it was check pageState() afterwards. After a click it relies on the page
    // having become pending within that click.
    bool settled(CosmeticCollection *collection)
    {
        return spinUntil([collection] { return collection->pageState() != CosmeticCollection::PageState::pending; });
    }

    // Lists the object names of the cards in grid order, "cosmetic-" and the feed id, so one
    // comparison covers both which items are shown and their order.
    QStringList cardNames(CosmeticCollection *collection) const
    {
        QStringList names;
        for (QWidget *card : collection->cards())
            names.append(card->objectName());
        return names;
    }

    // Two pages of frames (24 and 6, and `rare` more on the second), one
    // page of avatars.
    void serveFeed(int rare = 0)
    {
        // Call this before building the collection, which asks for its first page without further
        // prompting. The rare frames follow the common ones, so in the unfiltered facet they land
        // on page two.
        JsonList items = collectionItems(u"frame"_s, u"moldura"_s, 30);
        for (const Json &item : collectionItems(u"rare"_s, u"moldura"_s, rare, 1, u"rara"_s))
            items.append(item);
        for (const Json &item : collectionItems(u"avatar"_s, u"avatar"_s, 3))
            items.append(item);
        publishCollection(service(), items);
    }

    // One epic frame with a credit of its own.
    void serveGold()
    {
        JsonMap gold = fakeCosmeticItem(u"gold"_s, u"moldura"_s, u"epica"_s, u"rotacao"_s, u"Golden dawn"_s);
        // The author in the item's licence is what the dialog must show as its credit.
        gold.insert(u"licenca"_s, JsonMap{{u"autor"_s, u"Bruno Costa"_s}});
        publishCollection(service(), JsonList{Json(gold)});
    }

    void serveOwnership(bool owned, const QString &id)
    {
        // Answers whatever the query asks, so tests that care about the query read it from the
        // recorded request. The item is owned when the list holds its id and not owned when the
        // list is empty.
        service().route("GET", u"/store/cosmetics"_s, [owned, id](const FakeRequest &) {
            JsonList items;
            if (owned)
                items.append(Json(JsonMap{{u"id"_s, id}}));
            return FakeReply::json(JsonMap{{u"items"_s, items}});
        });
    }

    // Makes an item directly, without publishing an edition, for tests of the actions alone. The
    // media address follows the feed's own layout, below the edition's version.
    CosmeticoItem item(const QString &id, const QString &tipo, const QString &author = {})
    {
        const QUrl media(service().origin() + collectionFeedRoot + collectionFeedVersion + u"/midia/"_s);
        JsonMap made = fakeCosmeticItem(id, tipo, u"rara"_s);
        if (!author.isEmpty())
            made.insert(u"licenca"_s, JsonMap{{u"autor"_s, author}});
        return CosmeticoItem::deJson(made, media);
    }

    void wear(const QString &slot, const QString &id)
    {
        // Works on a copy, so the record of the current user is not changed in place before
        // setUser() hands over the new one.
        JsonMap record = state().session().user()->record().copy();
        // Replaces the whole decorations map: after this call the given slot is the only one
        // filled.
        record.insert(u"decorations"_s, Json(JsonMap{{slot, id}}));
        state().session().setUser(User(record));
        state().notifyListeners();
    }

private Q_SLOTS:
    void init()
    {
        // The order matters: the state must be started before someone can sign in, and the context
        // is built on that state. User "100" is also the id that the replies to a profile change
        // carry.
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _context = stateContext(&state());
        _window = new QWidget;
        // The width decides the size of the dialog's picture: 900 is wide enough for the full 300
        // that a later test expects.
        _window->resize(900, 700);
    }
    void cleanup()
    {
        // The window goes first because its widgets use the context, then the context, which was
        // built on the state, and the fixture last.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    void startsOnFramesOfAnyRarityAndPagesThrough()
    {
        serveFeed();
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        QCOMPARE(collection->type(), std::optional(CosmeticoTipo::moldura));
        QVERIFY(!collection->rarity());
        QCOMPARE(collection->pageNumber(), 1);
        QVERIFY(named<ChoiceChip>(u"cosmetics-moldura"_s)->chosen());
        // 30 frames at 24 to a page: the first page is full and six items are left for the second.
        QCOMPARE(collection->cards().size(), 24);
        QVERIFY(!named(u"cosmetic-page-back"_s)->isEnabled());
        QVERIFY(named(u"cosmetic-page-next"_s)->isEnabled());

        named<PIcon>(u"cosmetic-page-next"_s)->click();
        QVERIFY(settled(collection));
        QCOMPARE(collection->pageNumber(), 2);
        // The second page goes on where the first ended, at item 25, and being the last one it has
        // no next page.
        QCOMPARE(cardNames(collection).first(), u"cosmetic-frame25"_s);
        QCOMPARE(named<QLabel>(u"cosmetic-page-label"_s)->text(), state().t(u"cosmeticPage"_s) + u" 2"_s);
        QVERIFY(named(u"cosmetic-page-back"_s)->isEnabled());
        QVERIFY(!named(u"cosmetic-page-next"_s)->isEnabled());

        named<PIcon>(u"cosmetic-page-back"_s)->click();
        QVERIFY(settled(collection));
        QCOMPARE(collection->pageNumber(), 1);
        // The edition is read once for every page.
        QCOMPARE(service().count("GET", collectionEditionPath()), 1);
        // The edition is remembered but pages are not: going back to page one fetches it a second
        // time.
        QCOMPARE(service().count("GET", collectionPagePath(framesFacet, 1)), 2);
    }

    void theChosenChipAgainReloadsItsFirstPage()
    {
        serveFeed();
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        named<PIcon>(u"cosmetic-page-next"_s)->click();
        QVERIFY(settled(collection));
        // The chip is already chosen, so this click changes no filter. It must still go from page
        // two back to page one, and the count of 2 shows that the page was requested again and not
        // just shown.
        named<ChoiceChip>(u"cosmetics-moldura"_s)->click();
        QVERIFY(settled(collection));
        QCOMPARE(collection->pageNumber(), 1);
        QCOMPARE(service().count("GET", collectionPagePath(framesFacet, 1)), 2);
    }

    void aRarityOnALaterPageShowsPageOneOfItsFacet()
    {
        // The two rare frames stand on page two of all frames, but fill page one of their own
        // facet.
        serveFeed(2);
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        named<PIcon>(u"cosmetic-page-next"_s)->click();
        QVERIFY(settled(collection));
        auto *rarity = named<ChoiceBox>(u"cosmetic-rarity-filter"_s);
        rarity->setFocus();
        // Two steps down from "any rarity" reach the rare ones. The filter itself changes at once,
        // before the new page has arrived, so it is checked ahead of the wait.
        QTest::keyClick(rarity, Qt::Key_Down);
        QTest::keyClick(rarity, Qt::Key_Down);
        QCOMPARE(collection->rarity(), std::optional(CosmeticoRaridade::rara));
        QVERIFY(settled(collection));
        // The page number must not be carried over: the rare facet has a single page, so asking
        // for its page two would find nothing.
        QCOMPARE(collection->pageNumber(), 1);
        QCOMPARE(cardNames(collection), (QStringList{u"cosmetic-rare1"_s, u"cosmetic-rare2"_s}));
    }

    void aFacetTheEditionDoesNotListShowsNoResultsWithoutARequest()
    {
        serveFeed();
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        const int before = int(service().requests().size());
        // The feed published no item of this type, so the edition already tells that there is
        // nothing to fetch.
        named<ChoiceChip>(u"cosmetics-efeito"_s)->click();
        QVERIFY(settled(collection));
        // An empty facet is a valid result, ready and not failed, so the user sees "no results"
        // and not the retry button.
        QCOMPARE(collection->pageState(), CosmeticCollection::PageState::ready);
        QVERIFY(named(u"cosmetic-collection-empty"_s)->isVisible());
        QVERIFY(!collection->grid()->isVisible());
        QCOMPARE(int(service().requests().size()), before);
    }

    void retryAfterAFailureReadsTheEditionAgain()
    {
        serveFeed();
        // One queued error for the first read of the edition. The next read is answered from the
        // published feed again, which is what makes the retry succeed.
        service().enqueueRaw("GET", collectionEditionPath(), FakeReply::error(500, u"down"_s, u"down"_s));
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        QCOMPARE(collection->pageState(), CosmeticCollection::PageState::failed);
        QVERIFY(named(u"cosmetic-collection-unavailable"_s)->isVisible());
        // The failure keeps the chosen type, so the retry asks for what the user had picked.
        QVERIFY(named<ChoiceChip>(u"cosmetics-moldura"_s)->chosen());
        named<PButton>(u"cosmetic-collection-retry"_s)->click();
        QVERIFY(settled(collection));
        QCOMPARE(collection->pageState(), CosmeticCollection::PageState::ready);
        // A failed read must not be remembered as the edition; otherwise the retry would have
        // nothing to look pages up in.
        QCOMPARE(service().count("GET", collectionEditionPath()), 2);
        QCOMPARE(collection->cards().size(), 24);
    }

    void aHeldPageReleasedAfterAFilterChangeChangesNothing()
    {
        serveFeed();
        // The true first page of frames, taken in advance. It has to be a valid reply: a broken
        // one would be ignored for the wrong reason.
        FakeReply late = collectionPageReply(service(), framesFacet, 1);
        service().enqueueRaw("GET", collectionPagePath(framesFacet, 1), late.held());
        auto *collection = place(new CosmeticCollection(*_context));
        // Waits until the request is really held at the service. Switching the chip earlier might
        // mean that the page was never asked for.
        QVERIFY(spinUntil([this] { return service().heldCount() == 1; }));
        named<ChoiceChip>(u"cosmetics-avatar"_s)->click();
        QVERIFY(settled(collection));
        const QStringList avatars{u"cosmetic-avatar1"_s, u"cosmetic-avatar2"_s, u"cosmetic-avatar3"_s};
        QCOMPARE(cardNames(collection), avatars);
        service().releaseHeld();
        QVERIFY(spinUntil([this] { return service().heldCount() == 0; }));
        // No signal tells that a reply was ignored, so the test gives the late page some time to
        // do harm.
        QTest::qWait(100);
        QCOMPARE(collection->type(), std::optional(CosmeticoTipo::avatar));
        QCOMPARE(cardNames(collection), avatars);
        // Frames have a second page and avatars do not. An enabled button here would show that the
        // late reply had changed the pager even though the cards stayed.
        QVERIFY(!named(u"cosmetic-page-next"_s)->isEnabled());
    }

    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("columns");
        // The count falls with the width and with the text scale: 500 holds three columns at
        // normal size and two at 1.5. It stays between one, even below the width of a card, and
        // six.
        QTest::newRow("500 at normal size") << 500 << 1.0 << 3;
        QTest::newRow("160") << 160 << 1.0 << 1;
        QTest::newRow("narrower than a card") << 80 << 1.0 << 1;
        QTest::newRow("never more than six") << 3000 << 1.0 << 6;
        QTest::newRow("500 at a large size") << 500 << 1.5 << 2;
    }
    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(qreal, scale);
        QFETCH(int, columns);
        QCOMPARE(CosmeticCollection::gridColumns(width, scale), columns);
    }

    void dialogPictureWidth_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("picture");
        // The rows agree with the window's width less 112, held between 64 and 300: 1200 gives
        // 1088 and is cut to 300, 300 gives 188, and 150 gives 38 and is raised to 64.
        QTest::newRow("wide") << 1200 << 300;
        QTest::newRow("between") << 300 << 188;
        QTest::newRow("narrower than 176") << 150 << 64;
    }
    void dialogPictureWidth()
    {
        QFETCH(int, window);
        QFETCH(int, picture);
        QCOMPARE(CosmeticCollection::dialogPictureWidth(window), picture);
    }

    void aCardOpensTheItemsDialog()
    {
        serveGold();
        // Not owned, so the dialog ends up with an action button once the check has been answered.
        serveOwnership(false, QString());
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        named<PControl>(u"cosmetic-gold"_s)->click();
        QVERIFY(spinUntil([this] { return shown(u"cosmetic-dialog"_s) != nullptr; }));
        QCOMPARE(named<QLabel>(u"plimor-dialog-title"_s)->text(), u"Golden dawn"_s);
        QCOMPARE(named<QLabel>(u"cosmetic-dialog-kind"_s)->text(),
                 state().t(u"storeFrames"_s) + u" · "_s + state().t(u"rarityEpic"_s));
        QCOMPARE(named<QLabel>(u"cosmetic-dialog-author"_s)->text(), u"Bruno Costa"_s);
        // The button's name carries the id with "acervo:" in front, the form in which the store
        // knows the item. It appears only after the ownership reply, hence the wait.
        QVERIFY(spinUntil([this] { return shown(u"cosmetic-dialog-action-acervo:gold"_s) != nullptr; }));
        // The check asks for the slot of the item's type and its feed id.
        const FakeRequest check = service().requestsTo("GET", u"/store/cosmetics"_s).first();
        // The slot and the bare feed id are sent: "frame" and not the feed's "moldura", "gold" and
        // not "acervo:gold".
        QCOMPARE(check.query.queryItemValue(u"kind"_s), u"frame"_s);
        QCOMPARE(check.query.queryItemValue(u"owned"_s), u"1"_s);
        QCOMPARE(check.query.queryItemValue(u"q"_s), u"gold"_s);
        named<PButton>(u"cosmetic-dialog-close"_s)->click();
        QVERIFY(spinUntil([this] { return DialogRoute::current(_window) == nullptr; }));
    }

    void theDialogPictureMovesUnlessMotionIsReduced_data()
    {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("motion on") << false;
        QTest::newRow("reduce_motion") << true;
    }
    void theDialogPictureMovesUnlessMotionIsReduced()
    {
        QFETCH(bool, reduced);
        // Set before the collection is built, so both the card and the dialog start with the
        // setting in place.
        state().settings().setSettings(JsonMap{{u"reduce_motion"_s, reduced}});
        serveGold();
        serveOwnership(false, QString());
        auto *collection = place(new CosmeticCollection(*_context));
        QVERIFY(settled(collection));
        // The card's picture never moves.
        auto *still = named<CosmeticoVisual>(u"cosmetic-picture-gold"_s);
        QVERIFY(still && !still->animar());
        QCOMPARE(still->tamanho(), 104.0);
        named<PControl>(u"cosmetic-gold"_s)->click();
        CosmeticoVisual *shownPicture = nullptr;
        QVERIFY(spinUntil([&] {
            // Picks the picture of that name that is not the card's; until the dialog has made its
            // own, the pointer stays null and the wait goes on.
            for (auto *picture : _window->findChildren<CosmeticoVisual *>(u"cosmetic-picture-gold"_s))
                shownPicture = picture != still ? picture : shownPicture;
            return shownPicture != nullptr;
        }));
        QCOMPARE(shownPicture->animar(), !reduced);
        // The window is 900 wide, so the dialog's picture has its largest width.
        QCOMPARE(shownPicture->tamanho(), 300.0);
    }

    void theSlotOfEachType_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("slot");
        // The feed's types and the account's slots are named differently; a background, for one,
        // is worn in the "theme" slot.
        QTest::newRow("frame") << u"moldura"_s << u"frame"_s;
        QTest::newRow("avatar") << u"avatar"_s << u"avatar"_s;
        QTest::newRow("background") << u"fundo"_s << u"theme"_s;
        QTest::newRow("effect") << u"efeito"_s << u"effect"_s;
    }
    void theSlotOfEachType()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, slot);
        serveOwnership(true, u"acervo:piece"_s);
        // The item is worn before the actions are built, so they must find it in use from the
        // account's record.
        wear(slot, u"acervo:piece"_s);
        auto *actions = place(new CosmeticActions(*_context, item(u"piece"_s, tipo)));
        QCOMPARE(actions->slot(), slot);
        // An empty value means that the check has not been answered yet, which differs from an
        // answer of "not owned".
        QVERIFY(spinUntil([actions] { return actions->owned().has_value(); }));
        QVERIFY(actions->inUse());
        QVERIFY(named(u"cosmetic-dialog-inuse-acervo:piece"_s)->isVisible());
        // The bare feed id in the slot is another item.
        wear(slot, u"piece"_s);
        QVERIFY(!actions->inUse());
        QVERIFY(spinUntil([this] { return shown(u"cosmetic-dialog-action-acervo:piece"_s) != nullptr; }));
    }

    void aFailedCheckOffersThePreviewOnly()
    {
        service().route("GET", u"/store/cosmetics"_s,
                        [](const FakeRequest &) { return FakeReply::error(500, u"down"_s, u"down"_s); });
        auto *actions = place(new CosmeticActions(*_context, item(u"piece"_s, u"moldura"_s)));
        // When ownership is unknown, neither claiming nor using may be offered: no button is
        // visible, and the progress sign must be gone as well.
        QVERIFY(spinUntil([actions] { return actions->previewOnly(); }));
        QVERIFY(named(u"cosmetic-dialog-preview-only"_s)->isVisible());
        for (QWidget *button : _window->findChildren<PButton *>())
            QVERIFY(!button->isVisible());
        QVERIFY(!named(u"cosmetic-dialog-progress"_s)->isVisible());
    }

    void claimThenUseEndsInUse()
    {
        serveOwnership(false, QString());
        service().route("POST", u"/store/cosmetics/{id}/claim"_s,
                        [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
        auto *actions = place(new CosmeticActions(*_context, item(u"bg"_s, u"fundo"_s)));
        auto *claim = qobject_cast<PButton *>(shown(u"cosmetic-dialog-action-acervo:bg"_s));
        // The button appears once the ownership check is answered, so it is looked up again on
        // each turn until it is there.
        QVERIFY(spinUntil([&] {
            claim = qobject_cast<PButton *>(shown(u"cosmetic-dialog-action-acervo:bg"_s));
            return claim != nullptr;
        }));
        // label() gives the text's key, while the QLabel below holds the text itself and is
        // compared through state().t().
        QCOMPARE(claim->label(), u"cosmeticsClaim"_s);
        QCOMPARE(named<QLabel>(u"cosmetic-dialog-caption"_s)->text(), state().t(u"freeLibrary"_s));
        claim->click();
        // The ownership route still answers "not owned", so this value must come from the
        // successful claim and not from asking again.
        QVERIFY(spinUntil([actions] { return actions->owned() == true && !actions->busy(); }));
        // The colon of the id is written as %3A in the path.
        QCOMPARE(service().count("POST", u"/store/cosmetics/acervo%3Abg/claim"_s), 1);
        auto *use = qobject_cast<PButton *>(shown(u"cosmetic-dialog-action-acervo:bg"_s));
        QVERIFY(use);
        QCOMPARE(use->label(), u"cosmeticsUse"_s);
        // The same button name now stands for the next step: after the claim it offers "use", in
        // the secondary style.
        QVERIFY(use->secondary());
        use->click();
        QVERIFY(spinUntil([this] { return shown(u"cosmetic-dialog-inuse-acervo:bg"_s) != nullptr; }));
        QCOMPARE(named<QLabel>(u"cosmetic-dialog-inuse-acervo:bg"_s)->text(), state().t(u"cosmeticsInUse"_s));
        const JsonMap decorations = object(state().session().user()->record().value(u"decorations"_s));
        // A background goes to the "theme" slot, in the session's record and, as checked below, in
        // the request that was sent.
        QCOMPARE(string(decorations.value(u"theme"_s)), u"acervo:bg"_s);
        const FakeRequest patch = service().requestsTo("PATCH", u"/users/@me"_s).first();
        QCOMPARE(string(object(object(patch.json()).value(u"decorations"_s)).value(u"theme"_s)), u"acervo:bg"_s);
    }

    void aRefusedClaimKeepsTheClaim()
    {
        serveOwnership(false, QString());
        service().route("POST", u"/store/cosmetics/{id}/claim"_s,
                        [](const FakeRequest &) { return FakeReply::error(500, u"down"_s, u"down"_s); });
        auto *actions = place(new CosmeticActions(*_context, item(u"bg"_s, u"fundo"_s)));
        QVERIFY(spinUntil([actions] { return actions->owned().has_value(); }));
        qobject_cast<PButton *>(shown(u"cosmetic-dialog-action-acervo:bg"_s))->click();
        // Waits for the request to arrive before waiting for the end of busy, so the test cannot
        // run ahead of a claim that has not gone out.
        QVERIFY(spinUntil([this] { return service().count("POST", u"/store/cosmetics/acervo%3Abg/claim"_s) == 1; }));
        QVERIFY(spinUntil([actions] { return !actions->busy(); }));
        // Still a definite "not owned", not an unknown: the claim button stays in its primary
        // style and the user can try again.
        QCOMPARE(actions->owned(), std::optional(false));
        auto *claim = qobject_cast<PButton *>(shown(u"cosmetic-dialog-action-acervo:bg"_s));
        QVERIFY(claim && !claim->secondary());
        PToasts *toasts = PToasts::of(_window, *_context);
        // The refusal is reported once, as an error, and not by the button alone.
        QCOMPARE(toasts->toasts().size(), 1);
        QVERIFY(toasts->toasts().first()->error);
    }

    void theClaimPathHoldsTheIdAsOneSegment()
    {
        service().route("POST", u"/store/cosmetics/{id}/claim"_s,
                        [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
        auto *host = place(new QWidget);
        QVERIFY(await(claimCosmetic(host, _context.get(), u"acervo:a/b c"_s)));
        // Colon, slash and space become %3A, %2F and %20. A bare slash would split the id into two
        // path segments and miss the route's single {id}.
        QCOMPARE(service().count("POST", u"/store/cosmetics/acervo%3Aa%2Fb%20c/claim"_s), 1);
    }

    void aUseReplyWithoutDecorationsKeepsWhatWasSent_data()
    {
        QTest::addColumn<Json>("answered");
        QTest::addColumn<QString>("frame");
        // An absent value, a null and an empty map count as no answer about decorations, so the
        // frame that was sent is kept. A filled map is the service's word and wins, even with
        // another frame.
        QTest::newRow("missing") << Json() << u"acervo:gold"_s;
        QTest::newRow("null") << Json(nullptr) << u"acervo:gold"_s;
        QTest::newRow("empty") << Json(JsonMap()) << u"acervo:gold"_s;
        QTest::newRow("the service's own") << Json(JsonMap{{u"frame"_s, u"acervo:other"_s}}) << u"acervo:other"_s;
    }
    void aUseReplyWithoutDecorationsKeepsWhatWasSent()
    {
        QFETCH(Json, answered);
        QFETCH(QString, frame);
        // Something worn in another slot, to show that using a frame does not clear it.
        wear(u"theme"_s, u"decor:aurora"_s);
        service().route("PATCH", u"/users/@me"_s, [answered](const FakeRequest &) {
            JsonMap reply{{u"id"_s, u"100"_s}, {u"display_name"_s, u"Ana P."_s}};
            // The key is left out altogether for the absent value; for null it is present and
            // holds null.
            if (!answered.isAbsent())
                reply.insert(u"decorations"_s, answered);
            return FakeReply::json(reply);
        });
        auto *host = place(new QWidget);
        QVERIFY(await(useCosmetic(host, _context.get(), u"frame"_s, u"acervo:gold"_s)));
        const User user = *state().session().user();
        // The rest of the reply is taken over in each case, even when its decorations are not.
        QCOMPARE(user.name(), u"Ana P."_s);
        const JsonMap decorations = object(user.record().value(u"decorations"_s));
        QCOMPARE(string(decorations.value(u"frame"_s)), frame);
        // When the reply has no decorations, the earlier theme must survive beside the new frame.
        // With the service's own map the theme is not checked, as that map decides.
        if (!answered.isMap() || answered.toMap().isEmpty())
            QCOMPARE(string(decorations.value(u"theme"_s)), u"decor:aurora"_s);
    }

    void aUseForAnAccountThatLeftTouchesNothing()
    {
        // The handler runs between the request and its reply, which makes the change of account
        // fall exactly in that gap.
        service().route("PATCH", u"/users/@me"_s, [this](const FakeRequest &) {
            // Another account signs in while the request is out.
            state().session().setUser(User(JsonMap{{u"id"_s, u"200"_s}, {u"username"_s, u"bruno"_s}}));
            return FakeReply::json(JsonMap{{u"id"_s, u"100"_s}, {u"decorations"_s, JsonMap{{u"frame"_s, u"x"_s}}}});
        });
        auto *host = place(new QWidget);
        // The reply is a success, yet the result is false, because it belongs to user "100" while
        // "200" is now signed in.
        QVERIFY(!await(useCosmetic(host, _context.get(), u"frame"_s, u"acervo:gold"_s)));
        QCOMPARE(state().session().user()->id(), u"200"_s);
        // Neither the frame that was sent nor the "x" of the reply may end up on the new account.
        QVERIFY(object(state().session().user()->record().value(u"decorations"_s)).isEmpty());
        // No toast either: the new user did not ask for this change and should not hear about it.
        QCOMPARE(PToasts::of(_window, *_context)->toasts().size(), 0);
    }
};

PLIMOR_UI_TEST_MAIN(CosmeticCollectionTest)
#include "tst_cosmetic_collection.moc"
