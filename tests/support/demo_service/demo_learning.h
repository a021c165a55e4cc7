#pragma once

// What the demo account learns from: an account a few days old that has not
// started the tour, three of its five missions done, and the wiki's guides,
// videos and the four profiles' track articles in every built-in language.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

void seedDemoLearning(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
