// Calls and voice rooms, as far as the client's exit needs them: leaving.
// Joining, signals and voice states come with the voice and call engines.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

void installMediaRoutes(FakeService &service)
{
    const auto left =
        service.authenticated([](const FakeRequest &, const QString &) { return FakeReply::noContent(); });
    service.route("POST", u"/calls/{id}/leave"_s, left);
    service.route("POST", u"/voice/leave"_s, left);
}

} // namespace plimor::test
