#pragma once

// The demo's own server dressed to be run from its settings: pictures,
// categories, roles worn by its members, emojis, invites, audit entries and
// blocked words.

#include "support/fake_service/fake_records.h"

namespace plimor::test {

class FakeService;

void seedServerSettings(FakeService &service, const FakeSeededAccount &account);
// The overview of the demo's own server: its member count and events (one
// running, two to come, one long over), and onboarding questions its owner
// drafts with onboarding still off.
void seedCornerOverview(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
