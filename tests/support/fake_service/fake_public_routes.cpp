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

void installPublicRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.routeRaw("GET", u"/app/info.json"_s,
                     [&records](const FakeRequest &) { return publicFile(records.appInformation); });
    service.routeRaw("GET", u"/app/lojas.json"_s,
                     [&records](const FakeRequest &) { return publicFile(records.storeMetadata); });
    service.routeRaw("GET", u"/download/{platform}/manifest.json"_s, [&records](const FakeRequest &request) {
        return publicFile(records.downloadManifests.value(request.param(u"platform"_s)));
    });
}

} // namespace plimor::test
