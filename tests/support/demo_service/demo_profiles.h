#pragma once

namespace plimor::test {

class FakeService;
struct FakeSeededAccount;

// The demo's profile and friends: the account's bio, pronouns, colour,
// banner and linked accounts; a friend at play, one away with a status
// line; a request each way and a blocked person.
void seedDemoProfiles(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
