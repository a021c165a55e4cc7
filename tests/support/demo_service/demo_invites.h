#pragma once

// Servers the demo account is invited to but has not joined, and the links
// to them that a friend posts.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

// Bruno's server, with its banner, behind the card under his message.
inline const QString demoInviteCode = QStringLiteral("night-owls");
// The same server's invite of last year, expired.
inline const QString demoExpiredInviteCode = QStringLiteral("owls-2025");
// A club whose code a person types into the join card.
inline const QString demoTypedInviteCode = QStringLiteral("board-games");

void seedDemoInvites(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
