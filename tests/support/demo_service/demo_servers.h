#pragma once

// The demo's own server dressed to be run from its settings: pictures,
// categories, roles worn by its members, emojis, invites, audit entries and
// blocked words.

#include "support/fake_service/fake_records.h"

namespace plimor::test {

class FakeService;

void seedServerSettings(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
