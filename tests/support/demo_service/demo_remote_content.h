#pragma once

// The maker's remote content as the demo publishes it: a what's-new feed of
// three notes (one of them a service message) with their pictures, and a
// brands feed of three brands.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

void seedDemoRemoteContent(FakeService &service);

} // namespace plimor::test
