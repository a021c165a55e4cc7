// Pictures of the cosmetic collection: the section on each type, a page
// further on, the feed unavailable and a narrow window; and the item's
// dialog offering a claim, a use, showing the item in use, and the preview
// alone when the ownership check failed. Both themes, three languages, two
// text sizes; saved as PNGs when PLIMOR_SNAPSHOT_DIR is set.

#include "collection_feed.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/cosmetics/cosmetic_actions.h"
#include "ui/cosmetics/cosmetic_collection.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/page/page_frame.h"

#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Names in the three languages, a long one among them.
JsonMap namedItem(const QString &id, const QString &tipo, const QString &raridade, int number)
{
    // The double's complete item is the starting point; the author and the three names are set on
    // top of it, so every other field is whatever the double gives an item of this type and
    // rarity.
    JsonMap item = fakeCosmeticItem(id, tipo, raridade, u"pulso"_s);
    item.insert(u"licenca"_s, JsonMap{{u"autor"_s, u"Studio Ipê · Bruno Costa"_s}});
    const QStringList english{u"Golden dawn"_s, u"Deep ocean ring with coral lights"_s, u"Ember"_s, u"Sakura"_s};
    const QStringList portuguese{u"Aurora dourada"_s, u"Anel do oceano profundo com luzes de coral"_s, u"Brasa"_s,
                                 u"Sakura"_s};
    const QStringList japanese{u"黄金の夜明け"_s, u"珊瑚の光が灯る深海のリング"_s, u"残り火"_s, u"桜"_s};
    // The index wraps at four: number 1 takes index 1, the long name, number 2 takes "Ember", and
    // number 4 comes back to "Golden dawn". It is bounded by the English list alone, so the other
    // two lists must keep the same length and order.
    const int at = number % english.size();
    item.insert(u"nomes"_s,
                JsonMap{{u"en"_s, english.at(at)}, {u"pt"_s, portuguese.at(at)}, {u"ja"_s, japanese.at(at)}});
    return item;
}

// The surroundings of one row's pictures. The order of use is start(), then the feed or a failing
// route, then collectionPage() and settled(), and stop() at the end. The members are declared in
// order of dependence, so when a failed check returns early and skips stop(), destruction still
// takes the window first, then the context, then the fixture.
struct GalleryWorld {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;

    FakeService &service() { return *fixture.service; }

    bool start(bool dark, const QString &language, bool large)
    {
        // The service and the state exist only once the fixture has started, so signing in and
        // building the context have to follow it.
        if (!fixture.start())
            return false;
        // shootDialog() dereferences the session's user to change its record, which needs somebody
        // signed in.
        fixture.signIn(u"100"_s);
        context = galleryContext(dark, language, large, fixture.state.get());
        return context != nullptr;
    }

    // Two pages of frames, a page of each other type; names in the three
    // languages, a long one among them.
    void serveFeed()
    {
        // The rarity follows the number modulo four, so neighbouring cards differ: number 1 is
        // "rara", number 3 "lendaria", number 4 "comum".
        const QStringList rarities{u"comum"_s, u"rara"_s, u"epica"_s, u"lendaria"_s};
        JsonList items;
        const QList<std::pair<QString, int>> types{
            {u"moldura"_s, 30}, {u"avatar"_s, 6}, {u"fundo"_s, 6}, {u"efeito"_s, 6}};
        // Ids are the type followed by a number from 1, as in moldura1 to moldura30. shootDialog()
        // finds its card and answers its ownership check by the id moldura2, so a change to this
        // scheme has to be made there too.
        for (const auto &[tipo, count] : types)
            for (int number = 1; number <= count; ++number)
                items.append(Json(
                    namedItem(tipo + QString::number(number), tipo, rarities.at(number % rarities.size()), number)));
        publishCollection(service(), items);
    }

    // The collection as the shell shows it, in its page frame.
    CosmeticCollection *collectionPage(QSize size)
    {
        // The background comes from the context's theme, so start() must have succeeded before
        // this. A window from an earlier call is destroyed here.
        window.reset(galleryWindow(size, context->theme().scaffoldBackground));
        // The caller gets a borrowed pointer. The collection lives in the window's widget tree and
        // must not be used once the window is reset, which stop() does.
        auto *collection = new CosmeticCollection(*context);
        PageFrame::Options options;
        options.showTitle = false;
        options.children = {collection};
        auto *frame = new PageFrame(*context, u"cosmeticCollection"_s, options);
        auto *column = new QVBoxLayout(window.get());
        // Without this the layout would add the style's default margins and leave a border around
        // the page in the picture.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(frame);
        window->show();
        return collection;
    }

    bool settled(CosmeticCollection *collection)
    {
        // Leaving the pending state is the only condition, so a page that failed counts as settled
        // too. A test that cares which of the two happened has to compare pageState() itself, as
        // unavailable() does.
        return spinUntil([collection] { return collection->pageState() != CosmeticCollection::PageState::pending; });
    }

    // Waits for the pictures on screen, so that the shot shows them.
    void settlePictures() { QTest::qWait(300); }

    // Takes things down in the reverse of the order they were built: the widgets were made with
    // the context, and the context was given a raw pointer to the fixture's state, so neither may
    // outlive what it stands on.
    void stop()
    {
        window.reset();
        context.reset();
        fixture.stop();
    }
};

} // namespace

// Each slot has a _data partner that calls addGalleryRows(), and Qt Test runs the slot once per
// row with that row's dark, language and large. A shot is named from its own name plus a suffix
// for those three values, so two shots of the same row need different names.
class CosmeticCollectionGalleryTest : public QObject {
    Q_OBJECT

    static void shoot(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        // A failed QVERIFY returns from this helper only. The test is recorded as failed, but the
        // calling slot carries on with its next step.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Delivers the events already queued, such as layout and repaint requests, before the
        // window is grabbed.
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window, u"cosmetic-"_s + name + u"-"_s + gallerySuffix(dark, language, large)));
    }

    // The item's dialog over the section, its check answered as `owned`
    // (none: refused) and the item worn when `worn`.
    void shootDialog(const QString &name, std::optional<bool> owned, bool worn)
    {
        // QFETCH reads the row of the slot now running, so it works in this shared helper as long
        // as each calling slot has a _data partner with these three columns.
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        world.serveFeed();
        // Set before the card is clicked, so the answer is ready when the dialog asks. No value
        // gives a 503, false an empty list, and true a list holding the item. The store's id
        // carries the "acervo:" prefix, while the feed and the card use plain moldura2.
        world.service().route("GET", u"/store/cosmetics"_s, [owned](const FakeRequest &) {
            if (!owned)
                return FakeReply::error(503, u"unavailable"_s, u"unavailable"_s);
            JsonList items;
            if (*owned)
                items.append(Json(JsonMap{{u"id"_s, u"acervo:moldura2"_s}}));
            return FakeReply::json(JsonMap{{u"items"_s, items}});
        });
        // The item is worn by way of the user's record: a copy gets the frame decoration and goes
        // back through setUser(). This happens before the page is built, so the dialog finds the
        // item already in use.
        if (worn) {
            PlimorState &state = *world.fixture.state;
            JsonMap record = state.session().user()->record().copy();
            record.insert(u"decorations"_s, Json(JsonMap{{u"frame"_s, u"acervo:moldura2"_s}}));
            state.session().setUser(User(record));
        }
        CosmeticCollection *collection = world.collectionPage(QSize(900, 760));
        QVERIFY(world.settled(collection));
        // Cards are found by object name, "cosmetic-" and the item's id. The section opens on
        // frames, and moldura2 is the second of them, so its card is there without changing type
        // or page.
        auto *card = world.window->findChild<PControl *>(u"cosmetic-moldura2"_s);
        QVERIFY(card);
        card->click();
        QVERIFY(spinUntil([&world] { return DialogRoute::current(world.window.get()) != nullptr; }));
        auto *actions = world.window->findChild<CosmeticActions *>();
        QVERIFY(actions);
        // The check ends in one of two ways: an answer in owned(), or previewOnly() when it was
        // refused. Waiting for owned() alone would leave the preview-only picture without an end
        // to its wait.
        QVERIFY(spinUntil([actions] { return actions->owned().has_value() || actions->previewOnly(); }));
        world.settlePictures();
        shoot(world.window.get(), u"dialog-"_s + name, dark, language, large);
        world.stop();
    }

private Q_SLOTS:
    void types_data() { addGalleryRows(); }
    void types()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        world.serveFeed();
        CosmeticCollection *collection = world.collectionPage(QSize(900, 1100));
        QVERIFY(world.settled(collection));
        world.settlePictures();
        // The section opens on frames, so this first shot needs no selectType().
        shoot(world.window.get(), u"frames"_s, dark, language, large);
        // The same window serves the other three types. Each change of type is followed by a fresh
        // wait for the page and its pictures, and the key keeps the file names apart.
        for (const auto &[tipo, key] :
             {std::pair(CosmeticoTipo::avatar, u"avatars"_s), std::pair(CosmeticoTipo::fundo, u"backgrounds"_s),
              std::pair(CosmeticoTipo::efeito, u"effects"_s)}) {
            collection->selectType(tipo);
            QVERIFY(world.settled(collection));
            world.settlePictures();
            shoot(world.window.get(), key, dark, language, large);
        }
        world.stop();
    }

    void pages_data() { addGalleryRows(); }
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        world.serveFeed();
        CosmeticCollection *collection = world.collectionPage(QSize(900, 700));
        QVERIFY(world.settled(collection));
        // Page 2 exists because serveFeed() publishes 30 frames; the six items of another type
        // would not fill a second page.
        collection->goTo(2);
        QVERIFY(world.settled(collection));
        world.settlePictures();
        shoot(world.window.get(), u"page2"_s, dark, language, large);
        world.stop();
    }

    void narrow_data() { addGalleryRows(); }
    void narrow()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        world.serveFeed();
        CosmeticCollection *collection = world.collectionPage(QSize(360, 900));
        QVERIFY(world.settled(collection));
        world.settlePictures();
        shoot(world.window.get(), u"narrow"_s, dark, language, large);
        world.stop();
    }

    void unavailable_data() { addGalleryRows(); }
    void unavailable()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        // The edition is refused and serveFeed() is not called, so the collection has nothing to
        // list.
        world.service().routeRaw("GET", collectionEditionPath(), [](const FakeRequest &) {
            return FakeReply::error(503, u"unavailable"_s, u"unavailable"_s);
        });
        CosmeticCollection *collection = world.collectionPage(QSize(720, 420));
        QVERIFY(world.settled(collection));
        // settled() would also accept a page that loaded, so the failure is checked before the
        // picture is taken.
        QCOMPARE(collection->pageState(), CosmeticCollection::PageState::failed);
        shoot(world.window.get(), u"unavailable"_s, dark, language, large);
        world.stop();
    }

    void dialogClaim_data() { addGalleryRows(); }
    // An empty list of owned items is a valid answer, unlike the refused check of
    // dialogPreviewOnly().
    void dialogClaim() { shootDialog(u"claim"_s, false, false); }
    void dialogUse_data() { addGalleryRows(); }
    void dialogUse() { shootDialog(u"use"_s, true, false); }
    void dialogInUse_data() { addGalleryRows(); }
    // Worn goes together with owned, so the store's answer and the user's record agree on
    // moldura2.
    void dialogInUse() { shootDialog(u"inuse"_s, true, true); }
    void dialogPreviewOnly_data() { addGalleryRows(); }
    // nullopt stands for a check that got no answer; passing false here would produce the claim
    // dialog instead.
    void dialogPreviewOnly() { shootDialog(u"preview-only"_s, std::nullopt, false); }
};

// The test class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be found.
PLIMOR_UI_TEST_MAIN(CosmeticCollectionGalleryTest)
#include "tst_cosmetic_collection_gallery.moc"
