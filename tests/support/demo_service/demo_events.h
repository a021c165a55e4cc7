#pragma once

namespace plimor::test {

class FakeService;
struct FakeSeededAccount;

// The demo's calendar: repeating clubs with a skipped week, a weekday
// check-in, a weekend band, something on now, a monthly swap, a service
// update, a placed event with a voice channel and an adults-only one in
// Ana's Corner, and two events of Bruno's Workshop she may not edit.
void seedDemoEvents(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
