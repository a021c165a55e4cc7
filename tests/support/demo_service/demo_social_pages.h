#pragma once

// What the account's pages find in the demo: an inbox with mentions, unread
// messages, a favourite and a reminder; messages a search finds; a teen the
// demo user supervises, with a week of activity and a purchase waiting for
// approval; and two support tickets, one answered with a picture.

#include "support/fake_service/fake_records.h"

namespace plimor::test {

class FakeService;

void seedDemoSocialPages(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
