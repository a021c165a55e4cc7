#pragma once

// Bruno's Workshop asks its new members three questions the first time they
// open it: what they make (required, several choices, each granting a
// role), how long they have been at it (one choice) and whether they want
// news of the workshop evenings (may be left out).

#include "support/fake_service/fake_records.h"

namespace plimor::test {

void seedWorkshopOnboarding(FakeRecords &records, const FakeSeededAccount &account);

} // namespace plimor::test
