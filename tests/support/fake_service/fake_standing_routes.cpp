// An account's moderation record, which even a standing-only session reads.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installStandingRoutes(FakeService &service)
{
    FakeRecords &records = service.records();
    service.route("GET", u"/users/@me/standing"_s,
                  service.authenticated([&records](const FakeRequest &, const QString &userId) {
                      // An account without an entry in `standings` reads as level "good" with an
                      // empty list of cases, so only accounts with something to show need a
                      // record, and the handler never answers "not found".
                      const JsonMap standing =
                          records.standings.value(userId, JsonMap{{u"level"_s, u"good"_s}, {u"cases"_s, JsonList()}});
                      return FakeReply::json(standing);
                  }));
}

} // namespace plimor::test
