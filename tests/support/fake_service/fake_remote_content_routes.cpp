// The maker's remote content on the product's web host: the what's-new feed
// with its pictures and the brands feed, public and without a session.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installRemoteContentRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.routeRaw("GET", u"/novidades.json"_s, [&records](const FakeRequest &) {
        return records.newsFeed.isAbsent() ? FakeReply::text(404, "Not found") : FakeReply::json(records.newsFeed);
    });
    service.routeRaw("GET", u"/assets/novidades/{name}"_s, [&records](const FakeRequest &request) {
        const auto found = records.newsPictures.constFind(request.param(u"name"_s));
        if (found == records.newsPictures.constEnd())
            return FakeReply::text(404, "Not found");
        return FakeReply::bytes(*found, "image/png");
    });
    service.routeRaw("GET", u"/marcas.json"_s, [&records](const FakeRequest &) {
        return records.brandsFeed.isAbsent() ? FakeReply::text(404, "Not found") : FakeReply::json(records.brandsFeed);
    });
}

} // namespace plimor::test
