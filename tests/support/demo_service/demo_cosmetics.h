#pragma once

namespace plimor::test {

class FakeService;
struct FakeSeededAccount;

// The demo's cosmetics: a store catalogue of every built-in decoration with
// six picture avatars and two picture frames, eight built-ins the account
// owns (the Gilded frame and the Deep Ocean theme among them, not the Cherry
// Blossom theme), and a collection of three feed items, two owned and one
// offered to claim.
void seedDemoCosmetics(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
