#pragma once

namespace plimor::test {

class FakeService;
struct FakeSeededAccount;

// The soundboard of the demo: a popular section of five, the user's server
// with its own sounds (two for the plan only, one for adults), a second
// server whose sounds are locked, and a submission waiting for the owner's
// verdict. Every sound is a short tone served under "/files/".
void seedDemoSounds(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
