#include "data/http/file_rules.h"
#include "data/http/http_api.h"
#include "support/test_main/test_main.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<bool> renewThroughService(HttpApi *api, Json body)
{
    const Json reply = co_await api->request(HttpMethod::Post, u"/auth/refresh"_s, body);
    api->setAccessToken(string(reply.toMap()[u"session"].toMap()[u"access"]));
    co_return true;
}

QCoro::Task<bool> answer(bool renewed)
{
    co_return renewed;
}

QCoro::Task<bool> failRenewal()
{
    throw std::runtime_error("vault locked");
    co_return false;
}

QCoro::Task<HttpApi::UploadFile> compressed(HttpApi::UploadFile file)
{
    co_return file;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

class FileTransferTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    std::unique_ptr<QTemporaryDir> _folder;

    RecordingClock &clock() { return _fixture.clock(); }
    FakeService &service() { return _fixture.service(); }
    HttpApi &api() { return _fixture.api(); }
    QString port() { return QString::number(QUrl(_fixture.service().origin()).port()); }
    QString target() const { return _folder->filePath(u"sound.ogg"_s); }
    QString partial() const { return target() + u".plimor-partial"_s; }

private Q_SLOTS:
    void initTestCase() { FakeService::acceptTestCertificates(); }

    void init()
    {
        QVERIFY(_fixture.start());
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
    }

    void cleanup()
    {
        _fixture.stop();
        _folder.reset();
    }

    // ---- pure rules

    void mimeForFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("png") << u"photo.png"_s << u"image/png"_s;
        QTest::newRow("case ignored") << u"PHOTO.JPEG"_s << u"image/jpeg"_s;
        QTest::newRow("jpg") << u"a.b.jpg"_s << u"image/jpeg"_s;
        QTest::newRow("last dot only") << u"archive.tar.gz"_s << u"application/octet-stream"_s;
        QTest::newRow("no dot, unknown") << u"README"_s << u"application/octet-stream"_s;
        QTest::newRow("no dot, whole name") << u"png"_s << u"image/png"_s;
        QTest::newRow("trailing dot") << u"photo."_s << u"application/octet-stream"_s;
        QTest::newRow("sheet") << u"report.xlsx"_s
                               << u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
        QTest::newRow("model") << u"chair.glb"_s << u"model/gltf-binary"_s;
        QTest::newRow("voice note") << u"note.ogg"_s << u"audio/ogg"_s;
        QTest::newRow("mp3") << u"song.mp3"_s << u"audio/mpeg"_s;
        QTest::newRow("webm") << u"clip.webm"_s << u"video/webm"_s;
        QTest::newRow("text") << u"notes.txt"_s << u"text/plain"_s;
    }

    void mimeForFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(plimor::mimeForFilename(name), type);
    }

    void houseMediaTarget_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        // {host} is the product's web host, {alternate} its alternate host.
        const QString local = u"http://127.0.0.1:8080/api/v1"_s;
        QTest::newRow("service file") << local << u"https://{host}/api/v1/attachments/1.png?s=2#top"_s
                                      << u"http://127.0.0.1:8080/api/v1/attachments/1.png?s=2#top"_s;
        QTest::newRow("content asset") << local << u"https://{alternate}/assets/conteudo/a.webp"_s
                                       << u"http://127.0.0.1:8080/assets/conteudo/a.webp"_s;
        QTest::newRow("base without port") << u"https://api.example.test/api/v1"_s << u"https://{host}/api/v1/a"_s
                                           << u"https://api.example.test/api/v1/a"_s;
        QTest::newRow("foreign host") << local << u"https://cdn.example.com/api/v1/a"_s
                                      << u"https://cdn.example.com/api/v1/a"_s;
        QTest::newRow("other path") << local << u"https://{host}/blog/post"_s << u"https://{host}/blog/post"_s;
        QTest::newRow("plain http") << local << u"http://{host}/api/v1/a"_s << u"http://{host}/api/v1/a"_s;
        QTest::newRow("other port") << local << u"https://{host}:8443/api/v1/a"_s << u"https://{host}:8443/api/v1/a"_s;
    }

    void houseMediaTarget()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        const auto hosts = [](QString text) {
            return text.replace(u"{host}"_s, build::webHost).replace(u"{alternate}"_s, build::webAlternateHost);
        };
        QCOMPARE(plimor::houseMediaTarget(QUrl(base), QUrl(hosts(target))).toString(), hosts(expected));
    }

    void picturesLoadOnlyFromTheServicesMediaPaths_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("loaded");
        // {host} is the product's web host.
        QTest::newRow("a service file") << u"http://127.0.0.1:8080/api/v1/files/a.png?thumbnail=true"_s
                                        << u"http://127.0.0.1:8080/api/v1/files/a.png?thumbnail=true"_s;
        QTest::newRow("a bare path") << u"/api/v1/files/a.png"_s << u"http://127.0.0.1:8080/api/v1/files/a.png"_s;
        QTest::newRow("a content asset") << u"http://127.0.0.1:8080/assets/conteudo/a.webp"_s
                                         << u"http://127.0.0.1:8080/assets/conteudo/a.webp"_s;
        QTest::newRow("the product's host, moved")
            << u"https://{host}/api/v1/files/a.png"_s << u"http://127.0.0.1:8080/api/v1/files/a.png"_s;
        QTest::newRow("another host") << u"https://127.0.0.2:8080/api/v1/files/a.png"_s << QString();
        QTest::newRow("another port") << u"http://127.0.0.1:8081/api/v1/files/a.png"_s << QString();
        QTest::newRow("another scheme") << u"https://127.0.0.1:8080/api/v1/files/a.png"_s << QString();
        QTest::newRow("user information") << u"http://me@127.0.0.1:8080/api/v1/files/a.png"_s << QString();
        QTest::newRow("outside the media paths") << u"http://127.0.0.1:8080/admin/a.png"_s << QString();
        QTest::newRow("a climb out") << u"http://127.0.0.1:8080/api/v1/%2E%2E/admin"_s << QString();
        QTest::newRow("a climb behind parameters")
            << u"http://127.0.0.1:8080/api/v1/files/..;/..;/users/@me"_s << QString();
        QTest::newRow("not UTF-8") << u"http://127.0.0.1:8080/api/v1/files/%FF.png"_s << QString();
        QTest::newRow("the product's other paths") << u"https://{host}/blog/a.png"_s << QString();
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void picturesLoadOnlyFromTheServicesMediaPaths()
    {
        QFETCH(QString, url);
        QFETCH(QString, loaded);
        url.replace(u"{host}"_s, build::webHost);
        QCOMPARE(plimor::serviceMediaUrl(QUrl(u"http://127.0.0.1:8080/api/v1"_s), url), loaded);
    }

    // ---- uploads

    void uploadSendsFieldsAndOneFilePart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("partName");
        QTest::newRow("chat attachment") << u"/channels/5/attachments"_s << QByteArray("file");
        QTest::newRow("help ticket") << u"/help/tickets"_s << QByteArray("screenshot");
    }

    void uploadSendsFieldsAndOneFilePart()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, partName);
        api().setAccessToken(u"tok"_s);
        QStringList purposes;
        api().setCompressMedia([&](HttpApi::UploadFile file, QString purpose) {
            purposes.append(purpose);
            return compressed(std::move(file));
        });
        service().seed("POST", path, FakeReply::json(JsonMap{{u"id"_s, u"a1"_s}}, 201));

        const JsonMap reply = await(
            api().upload(path, u"Shot \"1\".PNG"_s, "png-bytes", JsonMap{{u"kind"_s, u"bug"_s}, {u"count"_s, 3}}));

        QCOMPARE(string(reply[u"id"]), u"a1"_s);
        // The hook sees every file; chat attachments are sized already and
        // help tickets have no purpose, so neither is to be sized.
        QCOMPARE(purposes, QStringList{QString()});
        const FakeRequest request = service().requests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(request.header("X-Plimor-Platform"), build::platform.toUtf8());
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data"));
        const QList<FakeFormPart> parts = request.formParts();
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0).name, QByteArray("kind"));
        QCOMPARE(parts.at(0).body, QByteArray("bug"));
        QVERIFY(!parts.at(0).fileName);
        QCOMPARE(parts.at(1).name, QByteArray("count"));
        QCOMPARE(parts.at(1).body, QByteArray("3"));
        QCOMPARE(parts.at(2).name, partName);
        // A quote in the name cannot end the parameter early.
        QCOMPARE(parts.at(2).fileName.value_or("<none>"), QByteArray("Shot %221%22.PNG"));
        QCOMPARE(parts.at(2).contentType, QByteArray("image/png"));
        QCOMPARE(parts.at(2).body, QByteArray("png-bytes"));
    }

    void profileImagesAreCompressedFirst()
    {
        QStringList purposes;
        api().setCompressMedia([&](HttpApi::UploadFile, QString purpose) {
            purposes.append(purpose);
            return compressed({"smaller", u"avatar.jpg"_s});
        });
        service().seed("POST", u"/users/@me/avatar"_s, FakeReply::json(JsonList()));

        const JsonMap reply = await(api().upload(u"/users/@me/avatar"_s, u"me.png"_s, QByteArray(5000, 'p')));
        // A reply that is not an object reads as an empty map.
        QVERIFY(reply.isEmpty());
        await(api().upload(u"/users/@me/avatar"_s, u"me.gif"_s, "gif-bytes"));

        // A GIF too: the hook tells a picture by its content, not its name.
        QCOMPARE(purposes, (QStringList{u"avatar"_s, u"avatar"_s}));
        const QList<FakeFormPart> first = service().requests().at(0).formParts();
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.at(0).fileName.value_or("<none>"), QByteArray("avatar.jpg"));
        QCOMPARE(first.at(0).contentType, QByteArray("image/jpeg"));
        QCOMPARE(first.at(0).body, QByteArray("smaller"));
        QCOMPARE(service().requests().at(1).formParts().at(0).body, QByteArray("smaller"));
    }

    void uploadRefusals()
    {
        api().setAccessToken(u"old"_s);
        api().setCompressMedia([&](HttpApi::UploadFile file, QString) {
            api().setAccessToken(u"someone else"_s);
            return compressed(std::move(file));
        });
        const std::optional<ApiError> changed =
            failureOf<ApiError>(api().upload(u"/guilds/3/icon"_s, u"icon.webp"_s, "webp"));
        QVERIFY(changed);
        QCOMPARE(changed->code, u"unauthorized"_s);
        QCOMPARE(changed->message, u"Upload session changed"_s);
        QCOMPARE(changed->status, 401);

        api().setStandingOnly(true);
        const std::optional<ApiError> limited =
            failureOf<ApiError>(api().upload(u"/channels/1/attachments"_s, u"a.txt"_s, "text"));
        QVERIFY(limited);
        QCOMPARE(limited->code, u"standing_only"_s);
        QCOMPARE(limited->message, u"Account standing and appeals only."_s);
        QCOMPARE(limited->status, 403);
        QVERIFY(service().requests().isEmpty());
    }

    void uploadErrorsFollowTheDecodeRule()
    {
        int reports = 0;
        api().setOnOutdated([&](JsonMap) { ++reports; });
        service().seed("POST", u"/channels/1/attachments"_s, FakeReply::error(413, u"too_large"_s, u"Too big"_s));
        service().seed("POST", u"/help/tickets"_s, FakeReply::error(426, u"client_outdated"_s, u"Update"_s));

        const std::optional<ApiError> large =
            failureOf<ApiError>(api().upload(u"/channels/1/attachments"_s, u"a.bin"_s, "bytes"));
        QVERIFY(large);
        QCOMPARE(large->code, u"too_large"_s);
        QCOMPARE(large->status, 413);
        QVERIFY(failureOf<ApiError>(api().upload(u"/help/tickets"_s, u"s.png"_s, "png")));
        QCOMPARE(reports, 1);
    }

    // ---- which URLs may be fetched, and with what

    void unsafeUrlsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("httpsBase");
        // {port} is the double's port.
        QTest::newRow("user info") << u"http://user:secret@127.0.0.1:{port}/api/v1/files/a"_s << false;
        QTest::newRow("user info over https") << u"https://user@localhost:{port}/files/a"_s << false;
        QTest::newRow("http on a foreign host") << u"http://example.com/files/a"_s << false;
        QTest::newRow("http outside the base path") << u"http://127.0.0.1:{port}/files/a"_s << false;
        QTest::newRow("http under an https base") << u"http://127.0.0.1:{port}/api/v1/files/a"_s << true;
        QTest::newRow("another scheme") << u"ftp://127.0.0.1:{port}/api/v1/files/a"_s << false;
        QTest::newRow("local file") << u"file:///etc/hostname"_s << false;
    }

    void unsafeUrlsAreRefusedBeforeSending()
    {
        QFETCH(QString, url);
        QFETCH(bool, httpsBase);
        if (httpsBase)
            api().setBaseUrl(u"https://127.0.0.1:%1/api/v1"_s.arg(port()));

        const std::optional<FormatError> refused =
            failureOf<FormatError>(api().download(url.replace(u"{port}"_s, port())));

        QVERIFY(refused);
        QCOMPARE(QByteArray(refused->what()), QByteArray("Unsafe file URL"));
        QVERIFY(service().requests().isEmpty());
    }

    void serviceFilesCarryTheToken()
    {
        api().setAccessToken(u"tok"_s);
        api().setLanguage(u"ja"_s);
        service().seed("GET", u"/files/a.png"_s, FakeReply::bytes("PNG-DATA", "image/png"));

        // A bare path lands on the service host.
        QCOMPARE(await(api().download(u"/api/v1/files/a.png"_s)), QByteArray("PNG-DATA"));

        const FakeRequest request = service().requests().first();
        QCOMPARE(request.path, u"/api/v1/files/a.png"_s);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("ja"));
    }

    // A local service's content pictures ("/assets/conteudo/", the
    // cosmetics feed's) load over plain http on the loopback as its API
    // files do, without the token, which only the API's paths hear.
    void aLocalServicesContentLoadsWithoutTheToken()
    {
        api().setAccessToken(u"tok"_s);
        service().routeRaw("GET", u"/assets/conteudo/cosmeticos/a.webp"_s,
                           [](const FakeRequest &) { return FakeReply::bytes("WEBP", "image/webp"); });
        QCOMPARE(await(api().downloadMedia(u"/assets/conteudo/cosmeticos/a.webp"_s)), QByteArray("WEBP"));
        QVERIFY(service().requests().first().header("Authorization").isEmpty());
    }

    // A file a record names comes only from the service's media paths: a
    // foreign host hears nothing, while the service's own file still loads.
    void aRecordsFileComesOnlyFromTheService()
    {
        const QString foreign = service().secureOrigin();
        QVERIFY(!foreign.isEmpty());
        service().routeRaw("GET", u"/media/b.png"_s, [](const FakeRequest &) { return FakeReply::bytes("B"); });
        service().seed("GET", u"/files/a.png"_s, FakeReply::bytes("PNG-DATA", "image/png"));

        const std::optional<ApiError> refused = failureOf<ApiError>(api().downloadMedia(foreign + u"/media/b.png"_s));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"unsafe_url"_s);
        QTemporaryDir folder;
        const QString target = folder.filePath(u"b.png"_s);
        QVERIFY(failureOf<ApiError>(api().downloadMediaTo(foreign + u"/media/b.png"_s, target)));
        QVERIFY(!QFile::exists(target));
        QVERIFY(service().requests().isEmpty());

        QCOMPARE(await(api().downloadMedia(u"/api/v1/files/a.png"_s)), QByteArray("PNG-DATA"));
    }

    void foreignHostsNeverSeeTheToken()
    {
        api().setAccessToken(u"tok"_s);
        int renewals = 0;
        api().setOnUnauthorized([&] {
            ++renewals;
            return answer(true);
        });
        const QString foreign = service().secureOrigin();
        QVERIFY(!foreign.isEmpty());
        service().routeRaw("GET", u"/media/b.png"_s, [](const FakeRequest &) { return FakeReply::bytes("B"); });
        service().routeRaw("GET", u"/media/private.png"_s,
                           [](const FakeRequest &) { return FakeReply::error(401, u"denied"_s, u"No"_s); });

        QCOMPARE(await(api().download(foreign + u"/media/b.png"_s)), QByteArray("B"));
        const std::optional<ApiError> denied = failureOf<ApiError>(api().download(foreign + u"/media/private.png"_s));

        QVERIFY(denied);
        QCOMPARE(denied->code, u"file_unavailable"_s);
        QCOMPARE(denied->message, u"HTTP 401"_s);
        QCOMPARE(denied->status, 401);
        QCOMPARE(renewals, 0);
        QCOMPARE(service().requests().size(), 2);
        for (const FakeRequest &request : service().requests()) {
            QVERIFY(request.secure);
            QVERIFY(!request.hasHeader("Authorization"));
        }
    }

    void expiredTokenIsRenewedForServiceFiles()
    {
        const FakeSession session = service().signIn(u"4"_s);
        api().setAccessToken(session.access);
        service().expireAccessTokens();
        service().route("GET", u"/files/c"_s,
                        service().authenticated([](const FakeRequest &) { return FakeReply::bytes("C"); }));
        api().setOnUnauthorized([&] { return renewThroughService(&api(), JsonMap{{u"refresh"_s, session.refresh}}); });

        QCOMPARE(await(api().download(u"/api/v1/files/c"_s)), QByteArray("C"));
        QCOMPARE(service().count("POST", u"/auth/refresh"_s), 1);
        QCOMPARE(service().count("GET", u"/files/c"_s), 2);

        service().expireAccessTokens();
        api().setOnUnauthorized([] { return answer(false); });
        const std::optional<ApiError> expired = failureOf<ApiError>(api().download(u"/api/v1/files/c"_s));
        QVERIFY(expired);
        QCOMPARE(expired->code, u"session_expired"_s);
        QCOMPARE(expired->message, u"HTTP 401"_s);
        QCOMPARE(expired->status, 401);
    }

    // A renewal that breaks brought no new token: the file is as unreachable
    // as after a renewal that answered false, whichever way it is fetched.
    void brokenRenewalEndsAsAnExpiredSession_data()
    {
        QTest::addColumn<bool>("intoFile");
        QTest::newRow("into memory") << false;
        QTest::newRow("into a file") << true;
    }

    void brokenRenewalEndsAsAnExpiredSession()
    {
        QFETCH(bool, intoFile);
        writeFile(target(), "old sound");
        int renewals = 0;
        api().setOnUnauthorized([&] {
            ++renewals;
            return failRenewal();
        });
        service().seed("GET", u"/files/c"_s, FakeReply::error(401, u"token_expired"_s, u"Expired"_s));

        const std::optional<ApiError> expired =
            intoFile ? failureOf<ApiError>(api().downloadTo(u"/api/v1/files/c"_s, target()))
                     : failureOf<ApiError>(api().download(u"/api/v1/files/c"_s));

        QVERIFY(expired);
        QCOMPARE(expired->code, u"session_expired"_s);
        QCOMPARE(expired->message, u"HTTP 401"_s);
        QCOMPARE(expired->status, 401);
        QCOMPARE(renewals, 1);
        QCOMPARE(service().count("GET", u"/files/c"_s), 1);
        QCOMPARE(contentsOf(target()), QByteArray("old sound"));
        QVERIFY(!QFile::exists(partial()));

        // The broken renewal is not kept: the next file that meets a 401
        // asks for a renewal of its own.
        QVERIFY(failureOf<ApiError>(api().download(u"/api/v1/files/c"_s)));
        QCOMPARE(renewals, 2);
    }

    void onlyAWholeOkReplyIsTaken_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("redirect not followed") << 0 << 302;
        QTest::newRow("missing") << 1 << 404;
        QTest::newRow("announced over the limit") << 2 << 200;
    }

    void onlyAWholeOkReplyIsTaken()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        FakeReply reply = FakeReply::bytes("small");
        if (kind == 0) {
            reply = FakeReply::redirect(service().baseUrl() + u"/files/elsewhere"_s);
            service().seed("GET", u"/files/elsewhere"_s, FakeReply::bytes("moved"));
        } else if (kind == 1) {
            reply = FakeReply::error(404, u"gone"_s, u"Gone"_s);
        } else {
            reply.announcedLength = 30'000'000;
        }
        service().seed("GET", u"/files/x"_s, reply);

        const std::optional<ApiError> refused = failureOf<ApiError>(api().download(u"/api/v1/files/x"_s));

        QVERIFY(refused);
        QCOMPARE(refused->code, u"file_unavailable"_s);
        QCOMPARE(refused->message, u"HTTP %1"_s.arg(status));
        QCOMPARE(refused->status, status);
        QCOMPARE(service().requests().size(), 1);
    }

    void bodyOverTheLimitIsCutOff()
    {
        // Without a length the size shows only as the bytes arrive.
        FakeReply endless = FakeReply::bytes(QByteArray(5000, 'x'));
        endless.omitLength = true;
        service().seed("GET", u"/files/big"_s, endless);

        const std::optional<FormatError> tooLarge =
            failureOf<FormatError>(api().download(u"/api/v1/files/big"_s, 4999));
        QVERIFY(tooLarge);
        QCOMPARE(QByteArray(tooLarge->what()), QByteArray("File too large"));
        QCOMPARE(await(api().download(u"/api/v1/files/big"_s, 5000)).size(), 5000);
    }

    void stalledDownloadTimesOut()
    {
        service().seed("GET", u"/files/slow"_s, FakeReply::bytes(QByteArray(10'000, 'y')).stalledAfter(100));

        Completion<QByteArray> pending = share(api().download(u"/api/v1/files/slow"_s));
        // The head is in: a wait for body bytes has begun.
        QVERIFY(clock().waitForScheduled(20s, 2));
        clock().advance(19s);
        QVERIFY(!pending.isDone());
        clock().advance(1s);

        QVERIFY(pending.isDone());
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
    }

    void standingOnlyRefusesDownloads()
    {
        api().setStandingOnly(true);
        const std::optional<ApiError> refused = failureOf<ApiError>(api().download(u"/api/v1/files/a"_s));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"standing_only"_s);
        QCOMPARE(refused->message, u"Account standing and appeals only."_s);
        QCOMPARE(refused->status, 403);
        QVERIFY(service().requests().isEmpty());
    }

    // ---- downloads into a file

    void downloadReplacesTheTargetWhole()
    {
        writeFile(target(), "old sound");
        writeFile(partial(), "left over from an earlier attempt, longer than the new body");
        service().seed("GET", u"/files/sound"_s, FakeReply::bytes("new sound", "audio/ogg"));

        await(api().downloadTo(u"/api/v1/files/sound"_s, target()));

        QCOMPARE(contentsOf(target()), QByteArray("new sound"));
        QVERIFY(!QFile::exists(partial()));
    }

    void failedDownloadLeavesTheOldFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("cut off inside the body") << 0;
        QTest::newRow("missing") << 1;
        QTest::newRow("announced over 500 MiB") << 2;
    }

    void failedDownloadLeavesTheOldFile()
    {
        QFETCH(int, kind);
        writeFile(target(), "old sound");
        FakeReply reply = FakeReply::bytes(QByteArray(2000, 'n'));
        if (kind == 0)
            reply.dropAfter = 1000;
        else if (kind == 1)
            reply = FakeReply::error(404, u"gone"_s, u"Gone"_s);
        else
            reply.announcedLength = 600'000'000;
        service().seed("GET", u"/files/sound"_s, reply);

        QVERIFY_THROWS_EXCEPTION(std::exception, await(api().downloadTo(u"/api/v1/files/sound"_s, target())));

        QCOMPARE(contentsOf(target()), QByteArray("old sound"));
        QVERIFY(!QFile::exists(partial()));
    }

    void stalledFileDownloadWaitsThirtySeconds()
    {
        writeFile(target(), "old sound");
        service().seed("GET", u"/files/sound"_s, FakeReply::bytes(QByteArray(10'000, 'n')).stalledAfter(100));

        Completion<void> pending = share(api().downloadTo(u"/api/v1/files/sound"_s, target()));
        // The first bytes are on disk, so the wait for the next ones has begun.
        QVERIFY(spinUntil([&] { return QFileInfo(partial()).size() == 100; }));
        clock().advance(29s);
        QVERIFY(!pending.isDone());
        clock().advance(1s);

        QVERIFY(pending.isDone());
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
        QCOMPARE(contentsOf(target()), QByteArray("old sound"));
        QVERIFY(!QFile::exists(partial()));
    }
};

PLIMOR_TEST_GUILESS_MAIN(FileTransferTest)
#include "tst_file_transfer.moc"
