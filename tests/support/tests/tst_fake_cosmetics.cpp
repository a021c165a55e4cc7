// The store's cosmetics in the double: the catalogue, the collection's
// pages and claims, the art a worn collection item names, and the demo's.

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "support/demo_service/demo_seed.h"
#include "support/failure.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Calls the store routes of a FakeService through the fixture's client and checks the JSON that
// comes back. init() gives each test a started service, a signed-in account and three cosmetics,
// one of them owned; tests add to that or, for the demo, start again without it. Successful calls
// are awaited for their value, and refused ones are turned into an ApiError by failureOf. Lists
// are reduced to their ids in reply order, so one comparison covers both content and order.
QStringList cosmeticIds(const Json &list)
{
    QStringList ids;
    for (const Json &entry : objects(list))
        ids.append(string(entry.toMap()[u"id"]));
    return ids;
}

// The id must begin with "acervo:", whose seven characters mid(7) cuts off to name the picture:
// "acervo:moldura-a" gives "moldura-a.webp". wearingACollectionItemWritesItsArt expects that same
// address.
JsonMap cosmeticItem(const QString &id, const QString &kind, const QString &name, bool owned)
{
    return JsonMap{{u"id"_s, id},
                   {u"kind"_s, kind},
                   {u"name"_s, name},
                   {u"owned"_s, owned},
                   {u"preview_url"_s, fakeCosmeticMediaUrl(id.mid(7) + u".webp"_s)}};
}

} // namespace

class FakeCosmeticsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // Set again by each init(), since the account belongs to the service started there.
    FakeSeededAccount _account;

    FakeService &service() { return _fixture.service(); }
    Json get(const QString &path, std::optional<JsonMap> query = std::nullopt)
    {
        return await(_fixture.call(u"GET"_s, path, Json(), std::move(query)));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.useSession(service().signIn(_account.userId));
        // The order of these three calls is the order the collection tests expect back, and the
        // number of frames, two with one owned, is what the counts are compared with.
        addFakeCosmetic(service(), _account.userId, cosmeticItem(u"acervo:moldura-a"_s, u"frame"_s, u"Aurora"_s, true));
        addFakeCosmetic(service(), _account.userId, cosmeticItem(u"acervo:avatar-b"_s, u"avatar"_s, u"Fox"_s, false));
        addFakeCosmetic(service(), _account.userId,
                        cosmeticItem(u"acervo:moldura-c"_s, u"frame"_s, u"Ocean Ring"_s, false));
    }
    void cleanup() { _fixture.stop(); }

    void collectionPagesAndFilters_data()
    {
        QTest::addColumn<JsonMap>("query");
        QTest::addColumn<QStringList>("ids");
        // Whether a further page is expected, that is, a next_cursor that is not null.
        QTest::addColumn<bool>("more");
        QTest::newRow("all") << JsonMap()
                             << QStringList{u"acervo:moldura-a"_s, u"acervo:avatar-b"_s, u"acervo:moldura-c"_s}
                             << false;
        QTest::newRow("kind") << JsonMap{{u"kind"_s, u"frame"_s}}
                              << QStringList{u"acervo:moldura-a"_s, u"acervo:moldura-c"_s} << false;
        QTest::newRow("owned") << JsonMap{{u"owned"_s, u"1"_s}} << QStringList{u"acervo:moldura-a"_s} << false;
        // The spaces and the odd case must both be ignored, and part of a name is enough: "  oCEAN
        // " finds "Ocean Ring". The item's id does not contain the word, so the match comes from
        // the name.
        QTest::newRow("search in any case")
            << JsonMap{{u"q"_s, u"  oCEAN "_s}} << QStringList{u"acervo:moldura-c"_s} << false;
        QTest::newRow("first page") << JsonMap{{u"limit"_s, u"2"_s}}
                                    << QStringList{u"acervo:moldura-a"_s, u"acervo:avatar-b"_s} << true;
        // Cursor 2 begins at the third item. Only one is left, fewer than the limit, so no further
        // page is named.
        QTest::newRow("last page") << JsonMap{{u"limit"_s, u"2"_s}, {u"cursor"_s, u"2"_s}}
                                   << QStringList{u"acervo:moldura-c"_s} << false;
    }
    void collectionPagesAndFilters()
    {
        QFETCH(JsonMap, query);
        QFETCH(QStringList, ids);
        QFETCH(bool, more);
        const JsonMap reply = get(u"/store/cosmetics"_s, query).toMap();
        QCOMPARE(cosmeticIds(reply[u"items"]), ids);
        QCOMPARE(!reply[u"next_cursor"].isNull(), more);
        // The same numbers hold for every row, because the counts cover the whole collection and
        // not the filtered page: the "owned" row lists one item but still counts two frames.
        QCOMPARE(object(reply[u"counts"])[u"frame"].toInteger(), 2);
        QCOMPARE(object(reply[u"owned_counts"])[u"frame"].toInteger(), 1);
    }

    void claimOwnsTheItemAndRefusesAnUnknownOne()
    {
        const JsonMap empty;
        await(_fixture.call(u"POST"_s, u"/store/cosmetics/acervo:avatar-b/claim"_s, Json(empty)));
        // Only moldura-a was owned after init(), so the second id here is the work of the claim.
        QCOMPARE(cosmeticIds(get(u"/store/cosmetics"_s, JsonMap{{u"owned"_s, u"1"_s}}).toMap()[u"items"]),
                 (QStringList{u"acervo:moldura-a"_s, u"acervo:avatar-b"_s}));
        const auto error =
            failureOf<ApiError>(_fixture.call(u"POST"_s, u"/store/cosmetics/acervo:nothing/claim"_s, Json(empty)));
        // Ends the test when the call was not refused; the next line reads through the optional
        // and needs a value in it.
        QVERIFY(error);
        QCOMPARE(error->status, 404);
    }

    // Any piece of the feed's current edition can be claimed, and joins the
    // collection with its picture; a feed id the edition lacks cannot.
    void aFeedPieceOutsideTheCollectionCanBeClaimed()
    {
        addFakeCosmeticsEdition(service(), u"2026.02.01.2"_s,
                                JsonList{fakeCosmeticItem(u"fundo-mar"_s, u"fundo"_s, u"rara"_s, {}, u"Deep sea"_s)});
        const JsonMap empty;
        await(_fixture.call(u"POST"_s, u"/store/cosmetics/acervo:fundo-mar/claim"_s, Json(empty)));
        // The piece was published under the kind "fundo" and is found in the collection as a
        // "theme". The items of init() are frames and an avatar, so this filter leaves the claimed
        // piece alone.
        const JsonList owned = objects(
            get(u"/store/cosmetics"_s, JsonMap{{u"owned"_s, u"1"_s}, {u"kind"_s, u"theme"_s}}).toMap()[u"items"]);
        QCOMPARE(owned.size(), 1);
        const JsonMap piece = owned.at(0).toMap();
        QCOMPARE(string(piece[u"id"]), u"acervo:fundo-mar"_s);
        QCOMPARE(string(piece[u"name"]), u"Deep sea"_s);
        // The path holds the edition's name, and the piece's id with its hyphen turned into an
        // underscore: "fundo-mar" becomes "fundo_mar". The check stops at the dot and leaves the
        // file type open.
        QVERIFY(string(piece[u"preview_url"]).contains(u"/assets/conteudo/cosmeticos/2026.02.01.2/midia/fundo_mar."_s));
        const auto error =
            failureOf<ApiError>(_fixture.call(u"POST"_s, u"/store/cosmetics/acervo:fundo-sol/claim"_s, Json(empty)));
        QVERIFY(error);
        QCOMPARE(error->status, 404);
    }

    // A worn collection item names its picture in the record; a built-in
    // one adds nothing.
    void wearingACollectionItemWritesItsArt()
    {
        // One item of each sort, so a single reply shows both cases.
        const JsonMap decorations{{u"frame"_s, u"acervo:moldura-a"_s}, {u"theme"_s, u"theme_ocean"_s}};
        const JsonMap body{{u"decorations"_s, decorations}};
        const JsonMap reply = await(_fixture.call(u"PATCH"_s, u"/users/@me"_s, Json(body))).toMap();
        const JsonMap art = object(reply[u"decoration_art"]);
        // Comparing the full key list also proves that theme_ocean got no entry.
        QCOMPARE(art.keys(), QList<QString>{u"acervo:moldura-a"_s});
        QCOMPARE(string(art[u"acervo:moldura-a"]), fakeCosmeticMediaUrl(u"moldura-a.webp"_s));
        QVERIFY(string(art[u"acervo:moldura-a"]).startsWith(u"https://"_s));
        // The decoration itself still holds the item's id; the picture's address stands only in
        // decoration_art.
        QCOMPARE(string(object(reply[u"decorations"])[u"frame"]), u"acervo:moldura-a"_s);
    }

    void demoOwnsEightBuiltInsOfTheCatalogue()
    {
        // init() has already added an account and three cosmetics. Starting again drops them, so
        // the numbers below come from seedDemo alone.
        _fixture.stop();
        QVERIFY(_fixture.start());
        const DemoSeed seed = seedDemo(service(), u"demo-password-1"_s);
        ServiceFixture &client = _fixture;
        client.useSession(service().signIn(seed.account.userId));
        const JsonList decorations = objects(await(client.call(u"GET"_s, u"/store/catalog"_s)).toMap()[u"decorations"]);
        // 42 entries without a picture and 8 with one, 50 in all; the loop below counts the second
        // group.
        QCOMPARE(decorations.size(), 42 + 8);
        qsizetype pictures = 0;
        for (const Json &entry : decorations)
            pictures += string(entry.toMap()[u"preview_url"]).isEmpty() ? 0 : 1;
        QCOMPARE(pictures, 8);
        QStringList owned;
        for (const Json &id : await(client.call(u"GET"_s, u"/store/entitlements"_s)).toMap()[u"decorations"].toList())
            owned.append(string(id));
        QCOMPARE(owned.size(), 8);
        // The size alone would accept any eight ids, so two that must be owned and one that must
        // not are checked by name.
        QVERIFY(owned.contains(u"frame_gold"_s));
        QVERIFY(owned.contains(u"theme_ocean"_s));
        QVERIFY(!owned.contains(u"theme_sakura"_s));
        const JsonMap collection = await(client.call(u"GET"_s, u"/store/cosmetics"_s)).toMap();
        // An exact list: an item left over from init(), such as "acervo:moldura-a", would fail it.
        QCOMPARE(cosmeticIds(collection[u"items"]),
                 (QStringList{u"acervo:moldura-aurora"_s, u"acervo:avatar-raposa"_s, u"acervo:moldura-tide"_s}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeCosmeticsTest)

#include "tst_fake_cosmetics.moc"
