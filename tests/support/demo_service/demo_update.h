#pragma once

// The demo's download area: a signed manifest for the build after the
// client's, and a small package that comes slowly enough (about 20 s) for a
// person to watch its progress, pause it and resume it.

#include <QString>

namespace plimor::test {

class FakeService;
class FakeUpdateSigner;

// Publishes the release; the client checks it with the signer's public key.
void publishDemoUpdate(FakeService &service, const FakeUpdateSigner &signer);

} // namespace plimor::test
