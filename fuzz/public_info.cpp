// The public app information and the release manifests of the product's web
// site, as decoded files: every URL offered passes the vetting, and the
// vetted URL reads the same to Qt's URL parser, which the screens open it
// with, as to ours.

#include "fuzz_support.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "data/public/app_releases.h"
#include "data/public/public_app_info.h"

#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The vetted text names one of `hosts` over plain https to Qt as well.
void checkOpened(const QString &vetted, const QStringList &hosts, const QString &input)
{
    // An empty text is how the vetting refuses, so a refused value passes here; this check never
    // demands that a URL be accepted.
    if (vetted.isEmpty())
        return;
    const QUrl url(vetted);
    // port(443) gives 443 when the URL names no port, so both an implicit port and an explicit
    // ":443" pass, while ":8443" fails.
    check(url.isValid() && url.scheme() == u"https" && url.userInfo().isEmpty() && url.port(443) == 443 &&
              hosts.contains(url.host()),
          "a vetted URL opens on one of the allowed hosts", input + u" -> "_s + url.toString());
    check(vetted == vetted.trimmed(), "a vetted URL is trimmed", input);
}

void checkValue(const Json &value)
{
    const QString text = string(value);
    // QUrl reports hosts in lower case and the list lookup is case-sensitive, so the build's hosts
    // are lowered first.
    checkOpened(publicInformationUrl(value), {build::webHost.toLower(), build::helpHost.toLower()}, text);
    checkOpened(officialStoreUrl(u"android"_s, value), {u"play.google.com"_s}, text);
    checkOpened(officialStoreUrl(u"ios"_s, value), {u"apps.apple.com"_s}, text);
}

void checkRelease(const PublicAppRelease &release, const QString &platform)
{
    check(release.platform == platform, "a release names its platform");
    if (release.state == PublicReleaseState::comingSoon)
        check(release.version.isEmpty() && release.build.isEmpty(), "a coming release shows no version");
    // Vetting an offered URL again must return it unchanged, which also ties it to the store of
    // this platform.
    if (!release.url.isEmpty())
        check(release.url == officialStoreUrl(platform, Json(release.url)), "a release offers only its store page");
    check(release.versionLabel().startsWith(release.version), "the label starts with the version");
}

// The same map is read as a site manifest, as store metadata and as app information, since any of
// the three readers may meet a file of another shape.
void checkFile(const JsonMap &file)
{
    for (const QString &platform : {u"windows"_s, u"android"_s, u"ios"_s}) {
        for (const QString &channel : {u"site"_s, u"play"_s})
            checkRelease(PublicAppRelease::fromManifest(platform, file, channel), platform);
        const PublicAppRelease store = PublicAppRelease::fromStoreMetadata(platform, file);
        checkRelease(store, platform);
        check(store.state != PublicReleaseState::available || !store.url.isEmpty(), "a store release has its page");
    }

    const PublicAppInformation information{file, false};
    // "fr" is outside the three written languages, so it must be mapped to one of them.
    for (const QString &language : {u"pt"_s, u"en"_s, u"ja"_s, u"fr"_s}) {
        check(QStringList{u"pt"_s, u"en"_s, u"ja"_s}.contains(informationLanguage(language)),
              "information is read in a language it is written in");
        (void)information.site(language);
        // Links are vetted again on the way out, which catches one that was passed through
        // unfiltered.
        for (const QList<JsonMap> &links : {information.links(language), information.legal(language)})
            for (const JsonMap &link : links)
                check(!publicInformationUrl(link[u"url"]).isEmpty(), "only vetted links are offered");
    }
    for (const JsonEntry &entry : file)
        checkValue(entry.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Json value = decodedOrAbsent(bytes);
    // Bytes that do not decode are tried as one plain text, so a bare URL without JSON quotes
    // still reaches the vetting.
    checkValue(value.isAbsent() ? Json(QString::fromUtf8(bytes)) : value);
    if (const JsonMap *file = value.asMap()) {
        checkFile(*file);
        for (const JsonEntry &entry : *file)
            if (const JsonMap *nested = entry.value.asMap())
                checkFile(*nested);
    }
    return 0;
}
