// The composer's media library: pages cached with entity tags, at most
// sixteen of them, and bound to the account it was opened for.

#include "data/repositories/media_library.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each test gets a freshly started fixture with user 1001 signed in, and opens the library itself.
// What the library may do depends on signedIn, so a test changes accounts by assigning that field
// and needs no call on the library.
class MediaLibraryTest : public QObject {
    Q_OBJECT

    ServiceFixture fixture;
    FakeSession session;
    // Who the state says is signed in; tests change it as sign-in would.
    MediaLibrary::Account signedIn;

    FakeService &service() { return fixture.service(); }

    std::unique_ptr<MediaLibrary> openLibrary()
    {
        // The library gets a callback instead of an account value, so an assignment to signedIn
        // after opening is seen by its later checks. The callback captures this, which outlives
        // every library opened in a test.
        return std::make_unique<MediaLibrary>(fixture.api(), [this] { return signedIn; });
    }

    // Counts only requests under the media library path, so a sign-in made between two counts
    // cannot disturb the comparison.
    int libraryRequests()
    {
        int count = 0;
        for (const FakeRequest &request : fixture.service().requests())
            count += request.apiPath().startsWith(u"/media-lib/"_s) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        session = service().signIn(u"1001"_s);
        fixture.useSession(session);
        // Both the user id and the session family are taken over, because the library tells
        // accounts apart by the pair.
        signedIn = MediaLibrary::Account{session.userId, session.family};
        QList<JsonMap> gifs;
        // The titles fix the expected counts below: "cat" matches two, "dog" and "happy" one each,
        // and an empty search gives all three.
        for (const QString &title : {u"Happy cat"_s, u"Sad cat"_s, u"Dancing dog"_s})
            gifs.append(JsonMap{{u"id"_s, service().records().nextId()}, {u"title"_s, title}});
        service().records().libraryItems.insert(u"gifs"_s, gifs);
        // Stickers exist as a kind but hold no items. An empty page is still cached, which the
        // eviction test relies on.
        service().records().libraryItems.insert(u"stickers"_s, {});
    }
    void cleanup() { fixture.stop(); }

    void aSecondCallSendsTheTagAndKeepsTheCachedPage()
    {
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        const JsonMap first = await(library->catalog(u"gifs"_s, std::nullopt, u"cat"_s, u"recent"_s));
        QCOMPARE(objects(first[u"items"]).size(), 2);
        const JsonMap second = await(library->catalog(u"gifs"_s, std::nullopt, u"cat"_s, u"recent"_s));
        const FakeRequest sent = service().requests().last();
        // The tag of the first reply travels as a query item of the second request, which shows
        // that the service was asked again and the cache did not answer alone.
        QCOMPARE(sent.query.queryItemValue(u"etag"_s), string(first[u"etag"]));
        // Whatever the service replies to a tag it recognises, the caller must still get the
        // complete page.
        QCOMPARE(second, first);
        // Equal arguments share one key, so the repeated call does not add a second entry.
        QCOMPARE(library->cachedKeys().size(), 1);
    }

    void trendingGifSearchPostsAndFallsBackToTheList()
    {
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        JsonMap page = await(library->catalog(u"gifs"_s, std::nullopt, u"dog"_s, u"trending"_s));
        QCOMPARE(service().requests().last().method, QByteArray("POST"));
        QCOMPARE(objects(page[u"items"]).size(), 1);

        // The search route now refuses with 405. The library must take that as a cue to repeat the
        // search as a plain list request, not as a failure for the caller.
        service().route("POST", u"/media-lib/gifs/search"_s,
                        [](const FakeRequest &) { return FakeReply::error(405, u"method_not_allowed"_s, u"No"_s); });
        // Forgets the earlier POST so that the count of two covers this call alone: the refused
        // POST, then the GET.
        service().clearRequests();
        page = await(library->catalog(u"gifs"_s, std::nullopt, u"happy"_s, u"trending"_s));
        QCOMPARE(service().requests().size(), 2);
        QCOMPARE(service().requests().last().method, QByteArray("GET"));
        QCOMPARE(objects(page[u"items"]).size(), 1);
    }

    void theSeventeenthPageDropsTheOldest()
    {
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        // The search text is part of the key, so q0 to q16 make seventeen different pages. With
        // room for sixteen, storing q16 pushes out q0 and leaves q1 as the oldest.
        for (int index = 0; index < 17; ++index)
            await(library->catalog(u"stickers"_s, std::nullopt, u"q%1"_s.arg(index), u"recent"_s));
        const QList<QString> keys = library->cachedKeys();
        QCOMPARE(keys.size(), 16);
        // The quotation marks belong to the pattern: a bare q1 would also match q10 to q16.
        QVERIFY(!keys.first().contains(u"\"q0\""_s));
        QVERIFY(keys.first().contains(u"\"q1\""_s));
        QVERIFY(keys.last().contains(u"\"q16\""_s));
    }

    void aTokenRenewalKeepsTheLibraryWorking()
    {
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s));
        // The session renews its access token; the account stays the same.
        fixture.useToken(service().issueAccessToken(session.userId, 900, session.family));
        // The new token was issued for the same user and family, so the library must not treat the
        // renewal as a change of account.
        QVERIFY(library->current());
        const JsonMap page = await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s));
        QCOMPARE(objects(page[u"items"]).size(), 3);
        await(library->favorite(string(objects(page[u"items"]).at(0).toMap()[u"id"]), true));
        QCOMPARE(service().records().libraryFavorites.value(session.userId).size(), 1);
        // Changing a favourite empties the cache, since pages fetched before it may no longer be
        // right.
        QVERIFY(library->cachedKeys().isEmpty());
    }

    void anotherAccountIsRefusedWithoutARequest_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("family");
        QTest::newRow("signed out") << QString() << QString();
        QTest::newRow("another user") << u"2002"_s << u"other"_s;
        // The user id alone is not enough: a new session of the same user also ends the library's
        // validity.
        QTest::newRow("same user, new session") << u"1001"_s << u"other"_s;
    }

    void anotherAccountIsRefusedWithoutARequest()
    {
        QFETCH(QString, userId);
        QFETCH(QString, family);
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s));
        // Taken after one successful call, so the comparison at the end shows that the two refused
        // calls sent nothing.
        const int before = libraryRequests();
        signedIn = MediaLibrary::Account{userId, family.isEmpty() ? std::nullopt : std::optional(family)};
        // The signed-out row has no user to sign in and keeps the fixture's earlier session, so
        // there the refusal rests on signedIn alone.
        if (!userId.isEmpty())
            fixture.useSession(service().signIn(userId));
        QVERIFY(!library->current());
        QVERIFY_THROWS_EXCEPTION(LibrarySessionChanged,
                                 await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s)));
        QVERIFY_THROWS_EXCEPTION(LibrarySessionChanged, await(library->favorite(u"1"_s, true)));
        QCOMPARE(libraryRequests(), before);
    }

    void anAccountChangeDuringARequestDropsTheReply()
    {
        const std::unique_ptr<MediaLibrary> library = openLibrary();
        // The handler runs once the request has passed the library's first check, so only a second
        // check after the reply can notice the new account.
        service().route("GET", u"/media-lib/{kind}"_s, [this](const FakeRequest &) {
            signedIn = MediaLibrary::Account{u"2002"_s, u"other"_s};
            return FakeReply::json(JsonMap{{u"items"_s, JsonList()}, {u"etag"_s, u"a"_s}});
        });
        QVERIFY_THROWS_EXCEPTION(LibrarySessionChanged,
                                 await(library->catalog(u"stickers"_s, std::nullopt, QString(), u"recent"_s)));
        // The reply has a valid shape and a tag, yet it must not be stored for an account that is
        // gone.
        QVERIFY(library->cachedKeys().isEmpty());
    }

    void closingTheLibraryDuringARequestEndsTheCall_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("view");
        QTest::newRow("list") << QByteArray("GET") << u"/media-lib/{kind}"_s << u"recent"_s;
        QTest::newRow("search") << QByteArray("POST") << u"/media-lib/gifs/search"_s << u"trending"_s;
        QTest::newRow("favorite") << QByteArray("PUT") << u"/media-lib/items/{id}/favorite"_s << QString();
    }

    void closingTheLibraryDuringARequestEndsTheCall()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QString, view);
        // Not const, unlike in the other tests, because the route handler resets it.
        std::unique_ptr<MediaLibrary> library = openLibrary();
        // The composer's panel closes while the reply is on its way.
        service().route(method, route, [&library](const FakeRequest &) {
            // Destroys the library while its own call is suspended. The rest of that call must
            // then finish without touching the library's members.
            library.reset();
            return FakeReply::json(JsonMap{{u"items"_s, JsonList()}, {u"etag"_s, u"a"_s}});
        });
        // The two kinds of call end differently: favorite completes normally, while catalog has no
        // page it may return and throws.
        if (method == "PUT")
            await(library->favorite(u"1"_s, true));
        else
            QVERIFY_THROWS_EXCEPTION(LibrarySessionChanged,
                                     await(library->catalog(u"gifs"_s, std::nullopt, u"cat"_s, view)));
        // Confirms that the handler ran and the library was gone before the call ended.
        QVERIFY(!library);
    }
};

PLIMOR_TEST_GUILESS_MAIN(MediaLibraryTest)
#include "tst_media_library.moc"
