#pragma once

// The product's public files as the demo publishes them: the app
// information in three languages, the store metadata and the download
// manifests.

#include "support/fake_service/fake_service.h"

namespace plimor::test {

void seedDemoAppFiles(FakeService &service);

} // namespace plimor::test
