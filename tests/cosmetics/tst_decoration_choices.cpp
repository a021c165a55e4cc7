// The decoration picker's list rules: the search form and the search, the
// merge by id with owned entries first, the replies' readings, and the
// owned collection's walk and the load against the service double.

#include "core/format_error.h"
#include "core/json/readers.h"
#include "cosmetics/cosmetic_browsing.h"
#include "cosmetics/decoration_choices.h"
#include "data/http/api_error.h"
#include "support/failure.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/fake_service/fake_faults.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

JsonMap item(const QString &id, const QString &kind, const QString &name = {}, std::optional<bool> owned = {})
{
    JsonMap map{{u"id"_s, id}, {u"kind"_s, kind}, {u"name"_s, name.isEmpty() ? id : name}};
    if (owned)
        map.insert(u"owned"_s, *owned);
    return map;
}

QStringList idsOf(const QList<JsonMap> &items)
{
    QStringList ids;
    for (const JsonMap &entry : items)
        ids.append(decorationIdText(entry[u"id"]));
    return ids;
}

QString nameOf(const JsonMap &entry)
{
    return string(entry[u"name"]);
}

} // namespace

class DecorationChoicesTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    FakeSeededAccount _account;

    FakeService &service() { return _fixture.service(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.useSession(service().signIn(_account.userId));
    }
    void cleanup() { _fixture.stop(); }

    void searchForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("form");
        QTest::newRow("accents and case") << u"Óculos Café"_s << u"oculos cafe"_s;
        QTest::newRow("plain already") << u"oculos cafe"_s << u"oculos cafe"_s;
        QTest::newRow("combining accent") << u"Cafe\u0301"_s << u"cafe"_s;
        QTest::newRow("cedilla and tilde") << u"  AÇÃO Ñandú "_s << u"acao nandu"_s;
        QTest::newRow("other scripts stay") << u"星空 Ωmega"_s << u"星空 ωmega"_s;
    }
    void searchForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, form);
        QCOMPARE(cosmeticSearchForm(text), form);
    }

    void browse_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("ownedOnly");
        QTest::addColumn<QStringList>("kept");
        const QStringList all{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        QTest::newRow("blank keeps all") << u"   "_s << false << all;
        QTest::newRow("every word, any order") << u"  AVE  mar "_s << false << QStringList{u"a"_s, u"c"_s};
        QTest::newRow("accented query") << u"MÁR"_s << false << QStringList{u"a"_s, u"c"_s, u"d"_s};
        QTest::newRow("owned only drops anything but true") << QString() << true << QStringList{u"a"_s};
        QTest::newRow("nothing matches") << u"zebra"_s << false << QStringList();
    }
    void browse()
    {
        QFETCH(QString, query);
        QFETCH(bool, ownedOnly);
        QFETCH(QStringList, kept);
        const QList<JsonMap> items{item(u"a"_s, u"frame"_s, u"Ave Maria"_s, true),
                                   item(u"b"_s, u"frame"_s, u"Gilded"_s),
                                   JsonMap{{u"id"_s, u"c"_s}, {u"name"_s, u"Mar e ave"_s}, {u"owned"_s, u"true"_s}},
                                   item(u"d"_s, u"frame"_s, u"Marte"_s, false)};
        const QList<JsonMap> result = browseCosmetics(
            items, nameOf, [](const JsonMap &entry) { return entry[u"owned"].isTrue(); }, query, ownedOnly);
        QCOMPARE(idsOf(result), kept);
    }

    // The listing comes first; an id met again keeps its first place and
    // takes the later map; owned entries (by flag or entitlement) go first.
    void mergeAndOrder_data()
    {
        QTest::addColumn<bool>("listingLoaded");
        QTest::addColumn<QStringList>("entitled");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("listing first, duplicate once") << true << QStringList() << QStringList{u"x"_s, u"a"_s, u"b"_s};
        QTest::newRow("entitled last one first") << true << QStringList{u"b"_s} << QStringList{u"b"_s, u"x"_s, u"a"_s};
        QTest::newRow("listing not loaded") << false << QStringList() << QStringList{u"a"_s, u"x"_s, u"b"_s};
    }
    void mergeAndOrder()
    {
        QFETCH(bool, listingLoaded);
        QFETCH(QStringList, entitled);
        QFETCH(QStringList, order);
        const QList<JsonMap> listing{item(u"x"_s, u"frame"_s, u"from the listing"_s),
                                     item(u"a"_s, u"frame"_s, u"listing's a"_s)};
        const QList<JsonMap> items{item(u"a"_s, u"frame"_s, u"catalogue's a"_s), item(u"t"_s, u"theme"_s),
                                   item(u"x"_s, u"frame"_s, u"catalogue's x"_s), item(u"b"_s, u"frame"_s)};
        const QSet<QString> owned(entitled.begin(), entitled.end());
        const QList<JsonMap> list =
            decorationList(listingLoaded ? std::optional(listing) : std::nullopt, items, u"frame"_s, owned);
        QCOMPARE(idsOf(list), order);
        QCOMPARE(string(list[order.indexOf(u"x"_s)][u"name"]), u"catalogue's x"_s);
        QCOMPARE(string(list[order.indexOf(u"a"_s)][u"name"]), u"catalogue's a"_s);
    }

    void ids_data()
    {
        QTest::addColumn<Json>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << Json(u"frame_gold"_s) << u"frame_gold"_s;
        QTest::newRow("number") << Json(17) << u"17"_s;
        QTest::newRow("missing") << Json() << QString();
        QTest::newRow("null") << Json(nullptr) << QString();
    }
    void ids()
    {
        QFETCH(Json, id);
        QFETCH(QString, text);
        QCOMPARE(decorationIdText(id), text);
        const JsonMap owned{{u"id"_s, id}};
        QVERIFY(ownsDecoration(owned, {text}));
    }

    void entitlements()
    {
        QCOMPARE(entitledDecorationIds(Json(JsonMap())), QSet<QString>());
        QCOMPARE(entitledDecorationIds(Json(JsonMap{{u"decorations"_s, JsonList{u"a"_s, 7}}})),
                 (QSet<QString>{u"a"_s, u"7"_s}));
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 entitledDecorationIds(Json(JsonMap{{u"decorations"_s, u"frame_gold"_s}})));
    }

    void collectionPage_data()
    {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<int>("items");
        QTest::addColumn<std::optional<QString>>("cursor");
        QTest::newRow("not an object") << Json(JsonList{JsonMap()}) << 0 << std::optional<QString>();
        QTest::newRow("items not a list") << Json(JsonMap{{u"items"_s, JsonMap()}}) << 0 << std::optional<QString>();
        QTest::newRow("null cursor") << Json(JsonMap{{u"items"_s, JsonList{JsonMap(), 3}}, {u"next_cursor"_s, nullptr}})
                                     << 2 << std::optional<QString>();
        QTest::newRow("number cursor") << Json(JsonMap{{u"items"_s, JsonList()}, {u"next_cursor"_s, 120}}) << 0
                                       << std::optional<QString>(u"120"_s);
    }
    void collectionPage()
    {
        QFETCH(Json, reply);
        QFETCH(int, items);
        QFETCH(std::optional<QString>, cursor);
        const DecorationCollectionPage page = decorationCollectionPage(reply);
        QCOMPARE(page.items.size(), items);
        QCOMPARE(page.nextCursor, cursor);
    }

    // A service that always names a next page is read ten times; a null
    // cursor ends at once; a failing page keeps what came before it.
    void ownedWalk_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("items");
        QTest::newRow("always a cursor") << u"endless"_s << 10 << 10;
        QTest::newRow("null cursor") << u"null"_s << 1 << 1;
        QTest::newRow("second page fails") << u"fails"_s << 2 << 1;
    }
    void ownedWalk()
    {
        QFETCH(QString, shape);
        QFETCH(int, requests);
        QFETCH(int, items);
        int asked = 0;
        QStringList cursors;
        QStringList shapes;
        service().route("GET", u"/store/cosmetics"_s, [&](const FakeRequest &request) {
            ++asked;
            cursors.append(request.query.queryItemValue(u"cursor"_s));
            shapes.append(request.query.queryItemValue(u"owned"_s) + u'/' + request.query.queryItemValue(u"limit"_s));
            if (shape == u"fails" && asked == 2)
                return FakeReply::error(500, u"internal"_s, u"down"_s);
            const JsonList page{item(u"i"_s + QString::number(asked), u"frame"_s), item(u"b"_s, u"banner"_s)};
            return FakeReply::json(
                JsonMap{{u"items"_s, page},
                        {u"next_cursor"_s, shape == u"null" ? Json(nullptr) : Json(u"c"_s + QString::number(asked))}});
        });
        int seen = 0;
        const QList<JsonMap> owned =
            await(ownedDecorationCollection(_fixture.api(), [&seen](const JsonMap &) { ++seen; }));
        QCOMPARE(asked, requests);
        QCOMPARE(owned.size(), items);
        QCOMPARE(seen, shape == u"fails" ? 2 : 2 * requests);
        QCOMPARE(shapes, QStringList(requests, u"1/120"_s));
        QCOMPARE(cursors.first(), QString());
        if (requests > 1)
            QCOMPARE(cursors[1], u"c1"_s);
    }

    // The catalogue's decorations of the four slots, then the collection's;
    // every collection item counts as owned.
    void loadMergesCatalogueAndCollection()
    {
        setFakeStoreCatalog(service(), JsonMap{{u"decorations"_s, JsonList{item(u"frame_gold"_s, u"frame"_s),
                                                                           item(u"banner_x"_s, u"banner"_s),
                                                                           item(u"theme_ocean"_s, u"theme"_s), 5}}});
        addFakeCosmetic(service(), _account.userId, item(u"acervo:m"_s, u"frame"_s, u"M"_s, true));
        addFakeCosmetic(service(), _account.userId, item(u"acervo:n"_s, u"frame"_s, u"N"_s, false));
        const JsonMap entitlements{{u"decorations"_s, JsonList{u"theme_ocean"_s}}};
        service().seed("GET", u"/store/entitlements"_s, FakeReply::json(entitlements));
        const DecorationChoices choices = await(loadDecorationChoices(_fixture.api()));
        QCOMPARE(idsOf(choices.items), (QStringList{u"frame_gold"_s, u"theme_ocean"_s, u"acervo:m"_s}));
        QCOMPARE(choices.ownedIds, (QSet<QString>{u"theme_ocean"_s, u"acervo:m"_s}));
    }

    void loadFailsWithEitherFirstRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("catalogue") << u"/store/catalog"_s;
        QTest::newRow("entitlements") << u"/store/entitlements"_s;
    }
    void loadFailsWithEitherFirstRequest()
    {
        QFETCH(QString, path);
        service().armFault("GET", path, FakeFault::Status500);
        const auto error = failureOf<ApiError>(loadDecorationChoices(_fixture.api()));
        QVERIFY(error);
        QCOMPARE(error->status, 500);
    }
};

PLIMOR_TEST_GUILESS_MAIN(DecorationChoicesTest)

#include "tst_decoration_choices.moc"
