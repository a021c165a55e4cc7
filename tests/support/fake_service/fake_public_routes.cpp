// The public files of the product's web site: app information, store
// metadata and download manifests, outside "/api/v1" and without a session.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

FakeReply publicFile(const Json &file)
{
    if (file.isAbsent())
        return FakeReply::text(404, "Not found");
    return FakeReply::json(file);
}

} // namespace

void FakeService::installPublicRoutes()
{
    routeRaw("GET", u"/app/info.json"_s, [this](const FakeRequest &) { return publicFile(_records.appInformation); });
    routeRaw("GET", u"/app/lojas.json"_s, [this](const FakeRequest &) { return publicFile(_records.storeMetadata); });
    for (const QString &platform : {u"windows"_s, u"macos"_s, u"linux"_s, u"android"_s, u"ios"_s}) {
        routeRaw("GET", u"/download/%1/manifest.json"_s.arg(platform), [this, platform](const FakeRequest &) {
            return publicFile(_records.downloadManifests.value(platform));
        });
    }
}

} // namespace plimor::test
