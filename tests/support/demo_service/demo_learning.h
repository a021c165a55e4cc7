#pragma once

// What the demo account learns from: an account a few days old that has not
// started the tour, three of its five missions done (two-factor with a
// known secret among them), and the wiki's guides,
// videos and the four profiles' track articles in every built-in language.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

// The Base32 secret of the account's two-factor, which the demo prints so
// that an authenticator can give the codes that turn it off.
inline const QString demoTwoFactorSecret = QStringLiteral("PLIMORDEMOSECRET");

void seedDemoLearning(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
