// Accounts: the signed-in user's own record.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void FakeService::installUserRoutes()
{
    route("GET", u"/users/@me"_s, authenticated([this](const FakeRequest &request) {
              return FakeReply::json(_records.users.value(authenticatedUser(request)).copy());
          }));
}

} // namespace plimor::test
