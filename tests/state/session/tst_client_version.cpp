// The client-version status: the service's check, its "outdated" reply and
// a newer release found by the updater, through the hub over the double.

#include "core/version/client_version.h"
#include "state/session/client_version_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// The built-in release with its build number moved by `builds`.
ClientRelease releaseAfter(int builds)
{
    // The changes are made to a local release, not to the built-in one. Working from offsets keeps
    // the rows true when the built-in release moves: -1 is one build older, 2 is two builds newer.
    ClientRelease release = builtInRelease();
    release.build += builds;
    return release;
}

// The service double speaks in labels, while the updater's manifest below gives the version and
// the build apart. Both start from the same release, so they can be compared.
QString labelAfter(int builds)
{
    return releaseAfter(builds).label();
}

JsonMap manifestAfter(int builds)
{
    const ClientRelease release = releaseAfter(builds);
    return JsonMap{{u"version"_s, release.version()}, {u"build"_s, release.build}};
}

} // namespace

class ClientVersionTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    ClientVersionState &version() { return fixture.state->clientVersion(); }

private Q_SLOTS:
    void init() { QVERIFY(fixture.start()); }
    void cleanup() { fixture.stop(); }

    void theCheckFoldsTheReplyAndTheUpdatersRelease_data()
    {
        QTest::addColumn<FakeReply>("reply");
        // An empty map: the updater knows no release.
        QTest::addColumn<JsonMap>("manifest");
        QTest::addColumn<ClientVersionStatus>("status");
        QTest::addColumn<QString>("latest");
        // Takes offsets from the built-in release: reply(-1, 1) says that one build back is still
        // supported and one build ahead is out.
        const auto reply = [](int minimum, int latest) {
            return FakeReply::json(JsonMap{{u"minimum"_s, labelAfter(minimum)}, {u"latest"_s, labelAfter(latest)}});
        };
        QTest::newRow("current") << reply(0, 0) << JsonMap() << ClientVersionStatus::current << labelAfter(0);
        // The built-in build 0 lies between the minimum -1 and the latest 1: still usable, but no
        // longer the newest.
        QTest::newRow("outdated") << reply(-1, 1) << JsonMap() << ClientVersionStatus::outdated << labelAfter(1);
        // Here the minimum 1 is above the built-in 0, which makes the release unsupported rather
        // than merely outdated.
        QTest::newRow("unsupported") << reply(1, 1) << JsonMap() << ClientVersionStatus::unsupported << labelAfter(1);
        // The service calls this release the latest, but the updater knows one two builds on. The
        // newer of the two wins and turns the status to outdated.
        QTest::newRow("updater knows a newer release")
            << reply(0, 0) << manifestAfter(2) << ClientVersionStatus::outdated << labelAfter(2);
        QTest::newRow("updater's release is this one")
            << reply(0, 0) << manifestAfter(0) << ClientVersionStatus::current << labelAfter(0);
        // The same comparison the other way round: 3 from the service beats 2 from the updater.
        QTest::newRow("updater's release older than the service's")
            << reply(0, 3) << manifestAfter(2) << ClientVersionStatus::outdated << labelAfter(3);
        // With an unsupported release the updater's 5 is left out of account, and the latest stays
        // the service's 1.
        QTest::newRow("unsupported stays unsupported")
            << reply(1, 1) << manifestAfter(5) << ClientVersionStatus::unsupported << labelAfter(1);
        // The updater has a newer release ready, but a failed check folds nothing in, so the
        // status stays unknown and no release is named.
        QTest::newRow("failed check keeps the status") << FakeReply::error(503, u"unavailable"_s, u"Down"_s)
                                                       << manifestAfter(2) << ClientVersionStatus::unknown << QString();
    }
    void theCheckFoldsTheReplyAndTheUpdatersRelease()
    {
        QFETCH(FakeReply, reply);
        QFETCH(JsonMap, manifest);
        QFETCH(ClientVersionStatus, status);
        QFETCH(QString, latest);
        fixture.service->seed("GET", u"/client/version"_s, reply);
        // The updater is changed without telling its listeners, so the manifest can only come in
        // through the check itself.
        if (!manifest.isEmpty())
            fixture.updater->latest = manifest;
        const qint64 revision = version().clientVersionRevision();
        await(version().checkClientVersion());
        QVERIFY(!version().clientVersionBusy());
        QCOMPARE(version().clientVersion().status, status);
        QCOMPARE(version().clientVersion().latest ? version().clientVersion().latest->label() : QString(), latest);
        // An answered check publishes once, even where the updater's release is folded in as well.
        // A failed one publishes nothing.
        QCOMPARE(version().clientVersionRevision(), revision + (reply.status == 200 ? 1 : 0));
        // The check must be the last request sent. The label is compared in decoded form, since
        // characters in it may be escaped in the query.
        const FakeRequest sent = fixture.service->requests().last();
        QCOMPARE(sent.query.queryItemValue(u"version"_s, QUrl::FullyDecoded), builtInRelease().label());
    }

    // A 426 that arrives while a check waits for its reply wins: the check's
    // reply is dropped.
    void anOutdatedReplyWinsOverARunningCheck()
    {
        fixture.signIn(u"1"_s);
        fixture.service->seed(
            "GET", u"/client/version"_s,
            FakeReply::json(JsonMap{{u"minimum"_s, labelAfter(0)}, {u"latest"_s, labelAfter(0)}}).held());
        // Any request can be told that the client is outdated, not only the version check. The
        // spaces around the text are there to show that the reason is trimmed.
        fixture.service->seed("GET", u"/users/@me"_s,
                              FakeReply::error(426, u"client_outdated"_s, u"  Update to keep chatting. "_s));
        Completion<void> check = share(version().checkClientVersion());
        // The check must have reached the service first; otherwise the 426 would come before it
        // instead of during it.
        QVERIFY(spinUntil([&] { return fixture.service->heldCount() == 1; }));
        QVERIFY(version().clientVersionBusy());
        QVERIFY_THROWS_EXCEPTION(ApiError,
                                 await(fixture.state->services().api->request(HttpMethod::Get, u"/users/@me"_s)));
        QCOMPARE(version().clientVersion().status, ClientVersionStatus::unsupported);
        QCOMPARE(version().clientVersion().reason, u"Update to keep chatting."_s);
        // Taken after the 426 has been published, so an unchanged number later means that the
        // check's own reply published nothing.
        const qint64 revision = version().clientVersionRevision();
        fixture.service->releaseHeld();
        QVERIFY(spinUntil([&] { return check.isDone(); }));
        // Dropping the reply must still end the check, or the state would stay busy.
        QVERIFY(!version().clientVersionBusy());
        QCOMPARE(version().clientVersion().status, ClientVersionStatus::unsupported);
        QCOMPARE(version().clientVersionRevision(), revision);
    }

    // The updater's listener publishes only a change of status or release.
    void theUpdaterListenerPublishesOnlyAChange_data()
    {
        QTest::addColumn<QList<int>>("manifests");
        QTest::addColumn<int>("changes");
        QTest::newRow("one newer release") << QList<int>{1} << 1;
        QTest::newRow("the same release twice") << QList<int>{1, 1} << 1;
        QTest::newRow("a newer one after") << QList<int>{1, 2} << 2;
        // Release 2 is known already, so hearing of 1 afterwards neither lowers it nor counts as a
        // change.
        QTest::newRow("an older one after") << QList<int>{2, 1} << 1;
        // Offset 0 is the running release itself, which gives no reason to publish.
        QTest::newRow("this release") << QList<int>{0} << 0;
    }
    void theUpdaterListenerPublishesOnlyAChange()
    {
        QFETCH(QList<int>, manifests);
        QFETCH(int, changes);
        const qint64 revision = version().clientVersionRevision();
        // Each manifest is put in place before the listeners are told, because the notification
        // carries no release of its own.
        for (const int builds : manifests) {
            fixture.updater->latest = manifestAfter(builds);
            fixture.updater->notifyListeners();
        }
        QCOMPARE(version().clientVersionRevision(), revision + changes);
        // Without a change the status never left its starting value, so only the other rows have
        // one to compare.
        if (changes > 0)
            QCOMPARE(version().clientVersion().status, ClientVersionStatus::outdated);
    }
};

PLIMOR_TEST_MAIN(ClientVersionTest)
#include "tst_client_version.moc"
