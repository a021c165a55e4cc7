/*
 * Checks what the app shows without a session: help and legal links, links read from a public
 * file, and the state of each platform's release. Rules for links, manifests and store metadata
 * are driven by tables, whose rows write their input as readable text that is expanded, decoded
 * and compared with a one-line result. Loading runs the repositories against a fake service and a
 * clock moved by hand. There, a reply that cannot be used leads to fallback information or a
 * release that is still to come, not to an error.
 */
#include "data/public/app_releases.h"
#include "data/public/public_app_info.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Fixture texts name the hosts and store pages by placeholder: {web} and
// {help} are the product's hosts, {play} and {appstore} the app's official
// store pages.
QString expand(QString text)
{
    // The parameter is a copy, so the replacements do not touch the caller's text, and a text
    // without placeholders comes back unchanged. Matching is case-sensitive: {WEB} is left alone
    // and has to be replaced by the test that uses it.
    return text.replace(u"{web}"_s, build::webHost)
        .replace(u"{help}"_s, build::helpHost)
        .replace(u"{play}"_s, u"https://play.google.com/store/apps/details?id="_s + build::androidPackage)
        .replace(u"{appstore}"_s, u"https://apps.apple.com/br/app/plimor/id"_s + build::appStoreNumber);
}

// Fixtures write JSON with single quotes, which keeps the tables readable.
Json json(const QString &text)
{
    // Every apostrophe becomes a double quote, so a fixture value cannot contain one.
    return decodeJson(expand(text).replace(u'\'', u'"').toUtf8());
}

JsonMap fixture(const QString &text)
{
    return json(text).toMap();
}

QString stateName(PublicReleaseState state)
{
    // There is no default branch, so a compiler can warn when a state is added and not handled
    // here.
    switch (state) {
    case PublicReleaseState::available:
        return u"available"_s;
    case PublicReleaseState::comingSoon:
        return u"comingSoon"_s;
    case PublicReleaseState::internalTest:
        return u"internalTest"_s;
    }
    return {};
}

// One line per release, so a table row reads as what the screen shows.
QString describe(const PublicAppRelease &release)
{
    // A Windows release 1.4.0 with build 12 and no store page reads "windows available [1.4.0+12]
    // []"; the brackets keep an empty label or address visible. Passing all four values to one
    // arg() call fills them in together, so a percent sign in an address is not taken for a
    // placeholder.
    return u"%1 %2 [%3] [%4]"_s.arg(release.platform, stateName(release.state), release.versionLabel(), release.url);
}

QStringList urlsOf(const QList<JsonMap> &links)
{
    QStringList urls;
    for (const JsonMap &link : links)
        urls << string(link[u"url"]);
    return urls;
}

} // namespace

// Tests of the link and release rules call them directly, while those that load files go through
// the two repository helpers. The fixture is restarted for every test and table row, so request
// counts start from zero.
class PublicAppInfoTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

    RecordingClock &clock() { return _fixture.clock(); }
    FakeService &service() { return _fixture.service(); }

    // Points the repository at the fake service; a test that needs the encrypted address replaces
    // the origin afterwards.
    PublicAppInformationRepository informationRepository()
    {
        PublicAppInformationRepository repository(_fixture.clock());
        repository.origin = _fixture.service().origin();
        return repository;
    }

    // The channel is "site" or "play" in these tests and decides where the Android release is read
    // from: the download manifest for the first, the store metadata for the second.
    std::unique_ptr<AppReleasesRepository> releasesRepository(const QString &channel)
    {
        auto repository = std::make_unique<AppReleasesRepository>(channel, _fixture.clock());
        repository->origin = _fixture.service().origin();
        return repository;
    }

private Q_SLOTS:
    // Must come before the first encrypted request, since the fake service presents certificates
    // made for tests.
    void initTestCase() { FakeService::acceptTestCertificates(); }

    void init() { QVERIFY(_fixture.start()); }

    void cleanup() { _fixture.stop(); }

    // ---- fixed links

    void informationLinks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("news");
        QTest::newRow("en") << u"en"_s << u"https://{help}/en/"_s << u"https://{web}/novidades/"_s;
        QTest::newRow("pt") << u"pt"_s << u"https://{help}/pt/"_s << u"https://{web}/pt/novidades/"_s;
        QTest::newRow("ja") << u"ja"_s << u"https://{help}/ja/"_s << u"https://{web}/ja/novidades/"_s;
        // The help link follows any of these languages, but the news link does not: Portuguese and
        // Japanese have a path of their own, while Spanish shares the page without a language that
        // English uses.
        QTest::newRow("es") << u"es"_s << u"https://{help}/es/"_s << u"https://{web}/novidades/"_s;
    }

    void informationLinks()
    {
        QFETCH(QString, language);
        QFETCH(QString, help);
        QFETCH(QString, news);
        const QMap<QString, QString> links = PublicAppLinks::information(language);
        // QMap answers its keys sorted, so the expected list is alphabetical and not in the order
        // of the screen.
        QCOMPARE(links.keys(), (QStringList{u"guidelines"_s, u"help"_s, u"news"_s, u"privacy"_s, u"terms"_s}));
        QCOMPARE(links.value(u"help"_s), expand(help));
        QCOMPARE(links.value(u"news"_s), expand(news));
        // Spelled out in full to pin the form of a legal address; the two below are compared with
        // legal(), which has to agree with the map.
        QCOMPARE(links.value(u"terms"_s), expand(u"https://{help}/"_s + language + u"/legal/terms"_s));
        QCOMPARE(links.value(u"privacy"_s), PublicAppLinks::legal(language, u"privacy"_s));
        QCOMPARE(links.value(u"guidelines"_s), PublicAppLinks::legal(language, u"guidelines"_s));
    }

    // ---- vetting of the file's links

    void publicInformationUrl_data()
    {
        QTest::addColumn<QString>("url");  // the "url" member as JSON
        QTest::addColumn<QString>("kept"); // empty when refused
        QTest::newRow("web host") << u"'https://{web}/sobre'"_s << u"https://{web}/sobre"_s;
        QTest::newRow("help host") << u"'https://{help}/en/legal/terms'"_s << u"https://{help}/en/legal/terms"_s;
        // Only the surrounding blanks go; the query and the fragment are kept.
        QTest::newRow("trimmed") << u"'  https://{web}/a?b=1#c '"_s << u"https://{web}/a?b=1#c"_s;
        // 443 is the default port of https, so naming it changes nothing about the destination.
        // The address is kept as written, port included.
        QTest::newRow("port 443 named") << u"'https://{web}:443/a'"_s << u"https://{web}:443/a"_s;
        // Host names do not depend on case, so the host is accepted, and its spelling is not
        // normalised.
        QTest::newRow("upper-case host") << u"'https://{WEB}/a'"_s << u"https://{WEB}/a"_s;
        QTest::newRow("http") << u"'http://{web}/a'"_s << QString();
        QTest::newRow("port 8443") << u"'https://{web}:8443/a'"_s << QString();
        QTest::newRow("user info") << u"'https://user@{web}/a'"_s << QString();
        // The user name is empty but the "@" is there, so looking for a non-empty name would not
        // be enough to refuse it.
        QTest::newRow("empty user info") << u"'https://@{web}/a'"_s << QString();
        QTest::newRow("foreign host") << u"'https://example.com/a'"_s << QString();
        QTest::newRow("host as prefix") << u"'https://{web}.example.com/a'"_s << QString();
        QTest::newRow("host in fragment") << u"'https://example.com/#{web}'"_s << QString();
        QTest::newRow("alternate host") << u"'https://www.{web}/a'"_s << QString();
        QTest::newRow("javascript") << u"'javascript:alert(1)'"_s << QString();
        // A value that is not text, null included, answers an empty string instead of throwing.
        QTest::newRow("not text") << u"42"_s << QString();
        QTest::newRow("missing") << u"null"_s << QString();
    }

    void publicInformationUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, kept);
        const auto hosts = [](QString text) { return text.replace(u"{WEB}"_s, build::webHost.toUpper()); };
        // The slot has the same name as the function it calls and would hide it, hence the
        // plimor:: qualification.
        QCOMPARE(plimor::publicInformationUrl(::json(hosts(url))), expand(hosts(kept)));
    }

    void sectionsReadTheInformationLanguage()
    {
        // The data is set directly, without a repository, so only the reading of the sections is
        // at work.
        PublicAppInformation information;
        information.data = fixture(u"{"
                                   "'site': {'en': {'title': 'Plimor'}, 'pt': {'title': 'Plimor BR'}},"
                                   "'links': {"
                                   "  'en': [{'url': 'https://{web}/blog', 'label': 'Blog'},"
                                   "         {'url': 'http://{web}/plain'},"
                                   "         {'label': 'no url'},"
                                   "         'https://{web}/not-an-object',"
                                   "         {'url': 'https://{help}/en/'}],"
                                   "  'ja': [{'url': 'https://evil.example/ja'}]},"
                                   "'legal': {"
                                   "  'en': {'url': 'https://{web}/x'},"
                                   "  'pt': [{'url': 'https://{help}:8443/pt/legal/terms'},"
                                   "         {'url': 'https://{help}/pt/legal/terms'}]}"
                                   "}"_s);

        QCOMPARE(string(information.site(u"pt"_s)[u"title"]), u"Plimor BR"_s);
        // Languages the file is not written in read English.
        QCOMPARE(string(information.site(u"fr"_s)[u"title"]), u"Plimor"_s);
        // Japanese is not replaced by English the way French is: a language the information knows
        // but has no section for reads as empty.
        QVERIFY(information.site(u"ja"_s).isEmpty());
        // Of the five English entries only the first and the last remain. The plain http link, the
        // entry without an address and the bare string are dropped one by one and do not spoil the
        // list.
        QCOMPARE(urlsOf(information.links(u"fr"_s)), expand(u"https://{web}/blog|https://{help}/en/"_s).split(u'|'));
        QCOMPARE(string(information.links(u"en"_s).first()[u"label"]), u"Blog"_s);
        // The only Japanese link has a foreign host. The list is then empty and does not fall back
        // to the English links.
        QVERIFY(information.links(u"ja"_s).isEmpty());
        QVERIFY(information.links(u"pt"_s).isEmpty());
        // The entry on port 8443 is dropped, the one on the default port stays.
        QCOMPARE(urlsOf(information.legal(u"pt"_s)), QStringList{expand(u"https://{help}/pt/legal/terms"_s)});
        // A section that is not a list of links has none.
        QVERIFY(information.legal(u"en"_s).isEmpty());
        QVERIFY(PublicAppInformation::fallbackInformation().links(u"en"_s).isEmpty());
    }

    // ---- releases from their files

    void officialStoreUrl_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("official");
        const QString package = build::androidPackage;
        const QString number = build::appStoreNumber;
        QTest::newRow("play") << u"android"_s << u"{play}"_s << true;
        // Further parameters are harmless as long as the id itself is right.
        QTest::newRow("play, more parameters") << u"android"_s << u"{play}&hl=pt_BR"_s << true;
        QTest::newRow("play, port 443") << u"android"_s
                                        << u"https://play.google.com:443/store/apps/details?id="_s + package << true;
        // The suffix becomes part of the id, so it names a different package; comparing only the
        // beginning would accept it.
        QTest::newRow("play, other app") << u"android"_s << u"{play}.beta"_s << false;
        // The first id is right, but a second makes it unclear which app the page would open, so
        // the address is refused.
        QTest::newRow("play, id twice") << u"android"_s << u"{play}&id=com.other.app"_s << false;
        QTest::newRow("play, no id") << u"android"_s << u"https://play.google.com/store/apps/details"_s << false;
        QTest::newRow("play, other path")
            << u"android"_s << u"https://play.google.com/store/apps/dev?id="_s + package << false;
        QTest::newRow("play, http") << u"android"_s << u"http://play.google.com/store/apps/details?id="_s + package
                                    << false;
        QTest::newRow("play, port 8443") << u"android"_s
                                         << u"https://play.google.com:8443/store/apps/details?id="_s + package << false;
        QTest::newRow("play, user info") << u"android"_s
                                         << u"https://a@play.google.com/store/apps/details?id="_s + package << false;
        QTest::newRow("play, look-alike host")
            << u"android"_s << u"https://play.google.com.example/store/apps/details?id="_s + package << false;
        QTest::newRow("play page for ios") << u"ios"_s << u"{play}"_s << false;
        QTest::newRow("app store") << u"ios"_s << u"{appstore}"_s << true;
        QTest::newRow("app store, trailing slash") << u"ios"_s << u"{appstore}/"_s << true;
        // The name and country in the path are optional; what counts is the final "id" segment
        // with the app's number.
        QTest::newRow("app store, short path") << u"ios"_s << u"https://apps.apple.com/id"_s + number << true;
        // The added 9 makes a longer number, that of another app, so the number has to end where
        // the expected one does.
        QTest::newRow("app store, other app") << u"ios"_s << u"{appstore}9"_s << false;
        QTest::newRow("app store, two slashes") << u"ios"_s << u"{appstore}//"_s << false;
        // The number is searched for in the path, and finding it in the query is not enough.
        QTest::newRow("app store, number in query")
            << u"ios"_s << u"https://apps.apple.com/app?x=/id"_s + number << false;
        QTest::newRow("app store, other host") << u"ios"_s << u"https://itunes.example/app/id"_s + number << false;
        QTest::newRow("app store page for android") << u"android"_s << u"{appstore}"_s << false;
        QTest::newRow("windows has no store") << u"windows"_s << u"{play}"_s << false;
    }

    void officialStoreUrl()
    {
        QFETCH(QString, platform);
        QFETCH(QString, url);
        QFETCH(bool, official);
        const QString text = expand(url);
        // Every row is wrapped in blanks and a newline, so each accepted address also shows that
        // the result is trimmed. A refused one answers an empty string.
        QCOMPARE(plimor::officialStoreUrl(platform, u"  "_s + text + u"\n"_s), official ? text : QString());
    }

    void fromManifest_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("manifest"); // $url: a download link
        QTest::addColumn<QString>("release");  // as `describe` writes it
        // Lets a row be written with plain literals and puts a complete 'url' member in place of
        // $url. Rows without $url therefore have no download unless they spell one out.
        const auto row = [](const char *name, const char16_t *platform, const char16_t *channel, QString manifest,
                            const char16_t *release) {
            manifest.replace(u"$url"_s, u"'url': 'https://{web}/download/P-1.4.0.bin'"_s);
            QTest::newRow(name) << QString::fromUtf16(platform) << QString::fromUtf16(channel) << manifest
                                << QString::fromUtf16(release);
        };
        // The download makes the release available, but the last bracket stays empty because it
        // shows only a store page.
        row("released", u"windows", u"site", u"{'version': '1.4.0', 'build': 12, $url}"_s,
            u"windows available [1.4.0+12] []");
        row("without build", u"windows", u"site", u"{'version': '1.4.0', $url}"_s, u"windows available [1.4.0] []");
        // A version given as a number is read as its text, 2 as "2".
        row("numeric version", u"windows", u"site", u"{'version': 2, $url}"_s, u"windows available [2] []");
        row("no version", u"windows", u"site", u"{'build': 12, $url}"_s, u"windows comingSoon [] []");
        row("empty version", u"windows", u"site", u"{'version': '', 'build': 3, $url}"_s, u"windows comingSoon [] []");
        // Version and download are both needed on Windows. Without either one the release is still
        // to come, and its version is not shown.
        row("no download", u"windows", u"site", u"{'version': '1.4.0', 'build': 12}"_s, u"windows comingSoon [] []");
        row("empty download", u"windows", u"site", u"{'version': '1.4.0', 'url': ''}"_s, u"windows comingSoon [] []");
        row("download not text", u"windows", u"site", u"{'version': '1.4.0', 'url': 1}"_s, u"windows comingSoon [] []");
        row("test build", u"windows", u"site", u"{'version': '1.5.0', 'test': true, $url}"_s,
            u"windows internalTest [1.5.0] []");
        // Only the boolean true marks a test build; the text 'true' is ignored, and the release
        // counts as an ordinary one.
        row("test flag as text", u"windows", u"site", u"{'version': '1.5.0', 'test': 'true', $url}"_s,
            u"windows available [1.5.0] []");
        row("status internal", u"windows", u"site", u"{'version': '1.5.0', 'status': 'internal', $url}"_s,
            u"windows internalTest [1.5.0] []");
        row("status internal_test", u"windows", u"site", u"{'version': '1.5.0', 'status': 'internal_test', $url}"_s,
            u"windows internalTest [1.5.0] []");
        // The version is asked for first, so a test build without one is not shown as a test.
        row("test without version", u"windows", u"site", u"{'test': true, $url}"_s, u"windows comingSoon [] []");

        // On the site channel a download is enough for Android, and a store page is added to the
        // release when there is one.
        row("android on site, download only", u"android", u"site", u"{'version': '1.4.0', 'build': 9, $url}"_s,
            u"android available [1.4.0+9] []");
        row("android on site, store page", u"android", u"site", u"{'version': '1.4.0', 'play_url': '{play}', $url}"_s,
            u"android available [1.4.0] [{play}]");
        // A build from the store needs a store page, so the download that was enough on the site
        // channel does not count here.
        row("android store build, no store page", u"android", u"play", u"{'version': '1.4.0', $url}"_s,
            u"android comingSoon [] []");
        row("android store build", u"android", u"play", u"{'version': '1.4.0', 'play_url': ' {play} '}"_s,
            u"android available [1.4.0] [{play}]");
        row("android store build, general link", u"android", u"play", u"{'version': '1.4.0', 'store_url': '{play}'}"_s,
            u"android available [1.4.0] [{play}]");
        // A null play link counts as absent, which lets the general store link take its place.
        row("android store build, null play link", u"android", u"play",
            u"{'version': '1.4.0', 'play_url': null, 'store_url': '{play}'}"_s, u"android available [1.4.0] [{play}]");
        // A play link that is there but not official is not replaced by the
        // general one.
        row("android store build, foreign play link", u"android", u"play",
            u"{'version': '1.4.0', 'play_url': 'https://apk.example/x', 'store_url': '{play}'}"_s,
            u"android comingSoon [] []");
        // The store page is kept even though the release is not available yet, as it was valid and
        // only the version is absent.
        row("android store page, no version", u"android", u"play", u"{'play_url': '{play}'}"_s,
            u"android comingSoon [] [{play}]");

        // The build may be text as well as a number: '7' gives the label 1.4.0+7.
        row("ios", u"ios", u"site", u"{'version': '1.4.0', 'build': '7', 'appstore_url': '{appstore}'}"_s,
            u"ios available [1.4.0+7] [{appstore}]");
        row("ios with a download only", u"ios", u"site", u"{'version': '1.4.0', $url}"_s, u"ios comingSoon [] []");
        // The address is the official App Store page, but it stands under the Android member,
        // which is not read for iOS.
        row("ios reads its own store link", u"ios", u"site", u"{'version': '1.4.0', 'play_url': '{appstore}'}"_s,
            u"ios comingSoon [] []");
    }

    void fromManifest()
    {
        QFETCH(QString, platform);
        QFETCH(QString, channel);
        QFETCH(QString, manifest);
        QFETCH(QString, release);
        QCOMPARE(describe(PublicAppRelease::fromManifest(platform, fixture(manifest), channel)), expand(release));
    }

    void fromStoreMetadata_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("release");
        // Store metadata carries no version, so the label is empty even when the release is
        // available; a manifest without a version would give comingSoon.
        QTest::newRow("ios, public by default")
            << u"ios"_s << u"{'app_store_url': '{appstore}'}"_s << u"ios available [] [{appstore}]"_s;
        // For iOS an explicit false is needed to hide the page, which is otherwise public.
        QTest::newRow("ios, not public") << u"ios"_s << u"{'app_store_url': '{appstore}', 'app_store_publico': false}"_s
                                         << u"ios comingSoon [] []"_s;
        QTest::newRow("ios, foreign page")
            << u"ios"_s << u"{'app_store_url': 'https://{web}/ios'}"_s << u"ios comingSoon [] []"_s;
        QTest::newRow("ios, no page") << u"ios"_s << u"{}"_s << u"ios comingSoon [] []"_s;
        QTest::newRow("android, public") << u"android"_s << u"{'play_url': '{play}', 'play_publico': true}"_s
                                         << u"android available [] [{play}]"_s;
        // Android is the other way round: without play_publico the page counts as not yet public.
        QTest::newRow("android, not yet public")
            << u"android"_s << u"{'play_url': '{play}'}"_s << u"android comingSoon [] []"_s;
        // Only the boolean true publishes it; text does not.
        QTest::newRow("android, public as text")
            << u"android"_s << u"{'play_url': '{play}', 'play_publico': 'true'}"_s << u"android comingSoon [] []"_s;
        QTest::newRow("android, foreign page")
            << u"android"_s << u"{'play_url': 'https://apk.example/x', 'play_publico': true}"_s
            << u"android comingSoon [] []"_s;
    }

    void fromStoreMetadata()
    {
        QFETCH(QString, platform);
        QFETCH(QString, store);
        QFETCH(QString, release);
        QCOMPARE(describe(PublicAppRelease::fromStoreMetadata(platform, fixture(store))), expand(release));
    }

    void versionLabel_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("label");
        QTest::newRow("with build") << u"1.4.0"_s << u"12"_s << u"1.4.0+12"_s;
        QTest::newRow("bare") << u"1.4.0"_s << QString() << u"1.4.0"_s;
        // A build number alone gives no label, so "+12" is never shown without a version in front.
        QTest::newRow("not released") << QString() << u"12"_s << QString();
    }

    void versionLabel()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, label);
        PublicAppRelease release;
        release.version = version;
        release.build = build;
        QCOMPARE(release.versionLabel(), label);
    }

    // ---- loading the files

    void informationLoadsWithoutTheSession()
    {
        const JsonMap file = fixture(u"{'site': {'en': {'title': 'Plimor'}}}"_s);
        service().records().appInformation = file;
        PublicAppInformationRepository repository = informationRepository();
        // Replaces the plain address of the helper, so that the check of request.secure below
        // means something.
        repository.origin = service().secureOrigin();

        const PublicAppInformation information = await(repository.load());

        QVERIFY(!information.fallback);
        QCOMPARE(information.data, file);
        QCOMPARE(service().requests().size(), 1);
        const FakeRequest request = service().requests().first();
        QVERIFY(request.secure);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, u"/app/info.json"_s);
        QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache, no-store"));
        QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
        // The file is public, so the request must carry nothing that tells who is signed in. The
        // names are compared in lower case.
        for (const QByteArray &name : request.headerNames()) {
            QVERIFY2(!name.startsWith("x-plimor-") && name != "authorization" && name != "cookie", name.constData());
        }
    }

    void informationFallsBack_data()
    {
        QTest::addColumn<FakeReply>("reply");
        const JsonMap site = fixture(u"{'site': {}}"_s);
        // A 304 has no body, so there is nothing to read even though it is not an error status.
        QTest::newRow("not modified") << FakeReply{304, {}, {}};
        QTest::newRow("server error") << FakeReply::json(site, 500);
        QTest::newRow("no content") << FakeReply::noContent();
        // Valid JSON with a usable object inside, but the file itself has to be an object.
        QTest::newRow("a list") << FakeReply::json(JsonList{site});
        QTest::newRow("not json") << FakeReply::text(200, "<html>maintenance</html>");
        // The byte 0xff never occurs in UTF-8, so the text is refused although its JSON structure
        // is complete.
        QTest::newRow("broken utf-8") << FakeReply::bytes("{\"a\": \"\xff\"}", "application/json");
        QTest::newRow("connection lost") << FakeReply::dropped();
        QTest::newRow("redirected away") << FakeReply::redirect(u"https://example.com/info.json"_s);
    }

    void informationFallsBack()
    {
        QFETCH(FakeReply, reply);
        // A usable file lies behind the queued reply. A second attempt would therefore succeed and
        // show up as information that is not a fallback, and as a second request.
        service().records().appInformation = fixture(u"{'site': {}}"_s);
        service().enqueueRaw("GET", u"/app/info.json"_s, reply);

        const PublicAppInformation information = await(informationRepository().load());

        QVERIFY(information.fallback);
        QVERIFY(information.data.isEmpty());
        QCOMPARE(service().requests().size(), 1);
    }

    void informationFallsBackWhenMissing()
    {
        // Nothing was published for this test, so the service has no file to answer with.
        const PublicAppInformation information = await(informationRepository().load());
        QVERIFY(information.fallback);
    }

    void wholeReplyHasSixSeconds_data()
    {
        QTest::addColumn<bool>("headSent");
        QTest::newRow("no head") << false;
        QTest::newRow("body stalled") << true;
    }

    void wholeReplyHasSixSeconds()
    {
        QFETCH(bool, headSent);
        // The two rows stop the reply at different points: held() sends nothing at all,
        // stalledAfter() sends the head and then goes silent in the body.
        FakeReply slow = FakeReply::json(fixture(u"{'site': {'en': {'title': 'late'}}}"_s));
        if (headSent)
            slow.stalledAfter(4);
        else
            slow.held();
        service().enqueueRaw("GET", u"/app/info.json"_s, slow);

        // Kept in a variable because the load is still running while the clock is moved, and the
        // repository has to live as long as that.
        PublicAppInformationRepository repository = informationRepository();
        Completion<PublicAppInformation> pending = share(repository.load());
        QVERIFY(service().waitForRequests(1));
        if (headSent)
            QVERIFY(spinUntil([&] { return service().stalledCount() == 1; }));
        // The clock may move only once the limit is scheduled, or the time would pass before the
        // timer started.
        QVERIFY(clock().waitForScheduled(6s));
        // 5999 ms must not end the load, and the one millisecond after it, 6000 in all, must.
        clock().advance(5999ms);
        QVERIFY(!pending.isDone());
        clock().advance(1ms);

        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QVERIFY(test::result(pending).fallback);
        // One limit for the whole exchange, not one per phase.
        QCOMPARE(clock().scheduledCount(6s), 1);
    }

    void releasesOnTheSiteChannel()
    {
        FakeRecords &records = service().records();
        records.downloadManifests.insert(
            u"windows"_s,
            fixture(u"{'version': '1.4.0', 'build': 12, 'url': 'https://{web}/download/windows/P.exe'}"_s));
        records.downloadManifests.insert(
            u"android"_s, fixture(u"{'version': '1.3.0', 'url': 'https://{web}/download/android/P.apk'}"_s));
        // Without play_publico the Android page is not public, which does not matter here: on the
        // site channel Android comes from its manifest. The iOS page is public by default.
        records.storeMetadata = fixture(u"{'play_url': '{play}', 'app_store_url': '{appstore}'}"_s);

        const QList<PublicAppRelease> releases = await(releasesRepository(u"site"_s)->load());

        QStringList described;
        for (const PublicAppRelease &release : releases)
            described << describe(release);
        // The order is always Windows, Android, iOS. Android's second bracket is empty because its
        // manifest names a download and no store page.
        QCOMPARE(described, (QStringList{u"windows available [1.4.0+12] []"_s, u"android available [1.3.0] []"_s,
                                         expand(u"ios available [] [{appstore}]"_s)}));
        QCOMPARE(service().count("GET", u"/app/lojas.json"_s), 1);
        QCOMPARE(service().count("GET", u"/download/android/manifest.json"_s), 1);
        // Two manifests and one metadata file; iOS has no request of its own beyond the metadata.
        QCOMPARE(service().requests().size(), 3);
    }

    void releasesOnAStoreChannel()
    {
        FakeRecords &records = service().records();
        // Published although a store build must not use it: reading it by mistake would show
        // version 1.3.0 and raise the count checked at the end.
        records.downloadManifests.insert(
            u"android"_s, fixture(u"{'version': '1.3.0', 'url': 'https://{web}/download/android/P.apk'}"_s));
        records.storeMetadata = fixture(u"{'play_url': '{play}', 'play_publico': true, "
                                        "'app_store_url': '{appstore}', 'app_store_publico': false}"_s);

        const QList<PublicAppRelease> releases = await(releasesRepository(u"play"_s)->load());

        QCOMPARE(releases.size(), 3);
        // No Windows manifest was published, which affects only that platform and leaves the other
        // two as they are.
        QCOMPARE(describe(releases.at(0)), u"windows comingSoon [] []"_s);
        QCOMPARE(describe(releases.at(1)), expand(u"android available [] [{play}]"_s));
        QCOMPARE(describe(releases.at(2)), u"ios comingSoon [] []"_s);
        // The store metadata serves Android and iOS from one request.
        QCOMPARE(service().count("GET", u"/app/lojas.json"_s), 1);
        QCOMPARE(service().count("GET", u"/download/android/manifest.json"_s), 0);
    }

    void releasesWaitForEveryFileAtOnce()
    {
        service().enqueueRaw("GET", u"/download/windows/manifest.json"_s,
                             FakeReply::json(fixture(u"{'version': '1.4.0', 'url': 'https://{web}/P.exe'}"_s)).held());
        service().enqueueRaw("GET", u"/download/android/manifest.json"_s,
                             FakeReply::json(fixture(u"{'version': '1.3.0', 'url': 'https://{web}/P.apk'}"_s)).held());
        // This file is answered at once but is a list instead of an object, so iOS fails by its
        // content while the other two fail by time.
        service().enqueueRaw("GET", u"/app/lojas.json"_s, FakeReply::json(JsonList{fixture(u"{}"_s)}));

        const std::unique_ptr<AppReleasesRepository> repository = releasesRepository(u"site"_s);
        Completion<QList<PublicAppRelease>> pending = share(repository->load());
        // Two of the replies are held, so three requests can arrive only if the files are asked
        // for side by side; one after the other, loading would stop at the first.
        QVERIFY(service().waitForRequests(3));
        // Each request has a limit of its own. All three must be scheduled before the clock moves,
        // so that a single step of six seconds ends both held ones.
        QVERIFY(clock().waitForScheduled(6s, 3));
        clock().advance(6s);

        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        const QList<PublicAppRelease> releases = test::result(pending);
        // A file that cannot be read costs only its own platform's details: the list keeps three
        // entries in their usual order, each still to come.
        QCOMPARE(releases.size(), 3);
        QCOMPARE(describe(releases.at(0)), u"windows comingSoon [] []"_s);
        QCOMPARE(describe(releases.at(1)), u"android comingSoon [] []"_s);
        QCOMPARE(describe(releases.at(2)), u"ios comingSoon [] []"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(PublicAppInfoTest)
#include "tst_public_app_info.moc"
