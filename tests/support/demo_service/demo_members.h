#pragma once

// The workshop's crowd: enough members to page past one page of the member
// list, under coloured roles shown apart, with a bot and every presence.

#include "support/fake_service/fake_records.h"

namespace plimor::test {

void seedWorkshopMembers(FakeRecords &records, const FakeSeededAccount &account);

} // namespace plimor::test
