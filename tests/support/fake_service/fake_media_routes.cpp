// Calls, as far as the client's exit needs them: leaving. Voice rooms have
// routes of their own (fake_voice_routes.cpp).

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installMediaRoutes(FakeService &service)
{
    const auto left =
        service.authenticated([](const FakeRequest &, const QString &) { return FakeReply::noContent(); });
    service.route("POST", u"/calls/{id}/leave"_s, left);
}

} // namespace plimor::test
