#pragma once

// The product's public files as the demo publishes them (the app
// information in three languages, the store metadata and the download
// manifests), and the demo user's linked accounts.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

void seedDemoAppFiles(FakeService &service);
// Two linked accounts, one of them hidden from the profile, and among the
// providers one the service has not set up yet.
void seedDemoConnections(FakeService &service, const FakeSeededAccount &account);

} // namespace plimor::test
