#include "data/public/app_releases.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/links.h"
#include "data/public/public_files.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

const QString googlePlayHost = u"play.google.com"_s;
const QString appStoreHost = u"apps.apple.com"_s;

QCoro::Task<JsonMap> loadReleaseFile(QNetworkAccessManager *client, QUrl url, Clock *clock)
{
    const std::optional<JsonMap> file = co_await detail::loadPublicObject(client, std::move(url), clock);
    co_return file.value_or(JsonMap());
}

} // namespace

QString PublicAppRelease::versionLabel() const
{
    if (version.isEmpty() || build.isEmpty())
        return version;
    return version + u'+' + build;
}

PublicAppRelease PublicAppRelease::fromManifest(const QString &platform, const JsonMap &manifest,
                                                const QString &channel)
{
    const bool ios = platform == u"ios";
    // Outside the site channel Android comes from Google Play only.
    const bool androidStoreBuild = platform == u"android" && channel != u"site";
    const Json &storeMember = manifest[ios ? u"appstore_url" : u"play_url"];
    const QString storeText = string(storeMember.isMissing() ? manifest[u"store_url"] : storeMember);
    const QString officialUrl = officialStoreUrl(platform, storeText);

    const QString version = string(manifest[u"version"]);
    const Json &download = manifest[u"url"];
    const bool released =
        !version.isEmpty() &&
        ((androidStoreBuild || ios) ? !officialUrl.isEmpty() : download.isText() && !download.toText().isEmpty());
    const QString status = string(manifest[u"status"]);
    const bool internal = manifest[u"test"].isTrue() || status == u"internal" || status == u"internal_test";

    PublicAppRelease release;
    release.platform = platform;
    release.state = !released  ? PublicReleaseState::comingSoon
                    : internal ? PublicReleaseState::internalTest
                               : PublicReleaseState::available;
    if (released) {
        release.version = version;
        release.build = string(manifest[u"build"]);
    }
    release.url = officialUrl;
    return release;
}

PublicAppRelease PublicAppRelease::fromStoreMetadata(const QString &platform, const JsonMap &store)
{
    const bool ios = platform == u"ios";
    const QString url = officialStoreUrl(platform, store[ios ? u"app_store_url" : u"play_url"]);
    // The App Store page is public unless the file says otherwise; the Google
    // Play one only once the file says so.
    const bool isPublic =
        ios ? !store[u"app_store_publico"].isFalse() : platform == u"android" && store[u"play_publico"].isTrue();

    PublicAppRelease release;
    release.platform = platform;
    release.state = isPublic && !url.isEmpty() ? PublicReleaseState::available : PublicReleaseState::comingSoon;
    release.url = isPublic ? url : QString();
    return release;
}

QString officialStoreUrl(const QString &platform, const Json &value)
{
    const QString text = string(value).trimmed();
    const std::optional<LinkUrl> url = LinkUrl::read(text);
    if (!url || url->scheme() != u"https" || url->hasUserInfo() || url->port().value_or(443) != 443)
        return {};
    bool official = false;
    if (platform == u"android") {
        // One "id" only: with two, store and reader may disagree on which
        // app the page is.
        official = url->host() == googlePlayHost && url->path() == u"/store/apps/details" &&
                   url->queryValues(u"id") == QStringList{build::androidPackage};
    } else if (platform == u"ios") {
        const QString ending = u"/id"_s + build::appStoreNumber;
        official = url->host() == appStoreHost && (url->path().endsWith(ending) || url->path().endsWith(ending + u'/'));
    }
    return official ? text : QString();
}

QCoro::Task<QList<PublicAppRelease>> AppReleasesRepository::load()
{
    const detail::PublicFilesClient client = detail::makePublicFilesClient();
    const QString site = origin;
    const QString distributionChannel = channel;
    const bool androidFromManifest = distributionChannel == u"site";
    auto file = [&](const QString &path) { return share(loadReleaseFile(client.get(), QUrl(site + path), &_clock)); };

    // All files load at once; the store metadata once, for Android and iOS.
    Completion<JsonMap> store = file(u"/app/lojas.json"_s);
    Completion<JsonMap> windowsManifest = file(u"/download/windows/manifest.json"_s);
    std::optional<Completion<JsonMap>> androidManifest;
    if (androidFromManifest)
        androidManifest = file(u"/download/android/manifest.json"_s);

    const JsonMap windows = co_await windowsManifest;
    // A plain statement: g++ 12 mishandles co_await inside a conditional.
    JsonMap android;
    if (androidManifest)
        android = co_await *androidManifest;
    else
        android = co_await store;
    const JsonMap ios = co_await store;
    QList<PublicAppRelease> releases;
    releases.append(PublicAppRelease::fromManifest(u"windows"_s, windows, distributionChannel));
    releases.append(androidManifest ? PublicAppRelease::fromManifest(u"android"_s, android, distributionChannel)
                                    : PublicAppRelease::fromStoreMetadata(u"android"_s, android));
    releases.append(PublicAppRelease::fromStoreMetadata(u"ios"_s, ios));
    co_return releases;
}

} // namespace plimor
