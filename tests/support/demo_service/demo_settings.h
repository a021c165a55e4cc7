#pragma once

namespace plimor::test {

class FakeService;
struct FakeSeededAccount;

// The account's security pages for the demo: a phone and a browser signed in
// beside this device, and one notification kind switched off.
void seedDemoSettings(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
