// What the demo offers a person who tries the client: two-factor that the
// secret it prints turns off, and, for each update flag, a download area
// holding the release the service names.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/version/client_version.h"
#include "data/http/api_error.h"
#include "support/async_test.h"
#include "support/demo_service/demo_seed.h"
#include "support/failure.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The body of a plain GET of `url`, empty when none came.
QByteArray fetched(const QString &url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        qWarning("No answer from the demo service for %s", qPrintable(url));
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

} // namespace

class DemoSeedTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    // The account's two-factor is on, and a code of the secret the demo
    // prints turns it off; another code does not.
    void twoFactorTurnsOffWithThePrintedSecret_data()
    {
        QTest::addColumn<bool>("rightCode");
        QTest::newRow("a code of the secret") << true;
        QTest::newRow("another code") << false;
    }
    void twoFactorTurnsOffWithThePrintedSecret()
    {
        QFETCH(bool, rightCode);
        FakeService &service = _fixture.service();
        const DemoSeed seed = seedDemo(service, u"demo-password-1"_s);
        const QString userId = seed.account.userId;
        QVERIFY(object(service.records().users.value(userId)[u"flags"])[u"mfa_enabled"].isTrue());
        QVERIFY(!seed.twoFactorSecret.isEmpty());
        QCOMPARE(settingsRecords(service).totpSecrets.value(userId), seed.twoFactorSecret);

        _fixture.useSession(service.signIn(userId));
        const QString code = rightCode ? totpCode(seed.twoFactorSecret, service.clock().nowMs() / 1000) : u"000000"_s;
        const auto error =
            failureOf<ApiError>(_fixture.call(u"POST"_s, u"/auth/mfa/disable"_s, Json(JsonMap{{u"code"_s, code}})));
        QCOMPARE(!error, rightCode);
        if (error)
            QCOMPARE(error->code, u"invalid_code"_s);
        QCOMPARE(object(service.records().users.value(userId)[u"flags"])[u"mfa_enabled"].isTrue(), !rightCode);
    }

    // Started with an update flag, the demo's download area holds the
    // release the service names as the latest (and, held below it, as the
    // minimum); without one, the client's own.
    void updateFlagsPublishTheReleaseTheServiceNames_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("none") << QString();
        QTest::newRow("offer update") << u"--offer-update"_s;
        QTest::newRow("unsupported") << u"--unsupported"_s;
    }
    void updateFlagsPublishTheReleaseTheServiceNames()
    {
        QFETCH(QString, flag);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString originFile = folder.filePath(u"origin"_s);
        QStringList arguments{u"--origin-file"_s, originFile};
        if (!flag.isEmpty())
            arguments.append(flag);
        QProcess demo;
        demo.start(QStringLiteral(PLIMOR_DEMO_SERVICE), arguments);
        QVERIFY(demo.waitForStarted());
        const auto stop = qScopeGuard([&demo] {
            demo.terminate();
            demo.waitForFinished(10000);
        });
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(originFile).size() > 0; }, 20000));
        QFile file(originFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString origin = QString::fromUtf8(file.readLine()).trimmed();

        const JsonMap named = object(decodeJson(fetched(origin + u"/api/v1/client/version"_s)));
        const JsonMap manifest = object(decodeJson(fetched(origin + QString::fromLatin1(fakeManifestPath))));
        const std::optional<ClientRelease> published =
            ClientRelease::parse(string(manifest[u"version"]) + u'+' + string(manifest[u"build"]));
        QVERIFY2(published, qPrintable(QString::fromUtf8(encodeJson(manifest))));
        if (flag.isEmpty()) {
            QCOMPARE(published->label(), builtInRelease().label());
            return;
        }
        QCOMPARE(published->label(), string(named[u"latest"]));
        if (flag == u"--unsupported")
            QCOMPARE(published->label(), string(named[u"minimum"]));
    }
};

PLIMOR_TEST_GUILESS_MAIN(DemoSeedTest)
#include "tst_demo_seed.moc"
