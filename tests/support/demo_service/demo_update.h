#pragma once

// The demo's download area: a signed manifest for the build after the
// client's, and a small package that comes slowly enough (about 20 s) for a
// person to watch its progress, pause it and resume it; or, when it offers
// nothing, the manifest of the client's own build, as the product's area
// always holds one.

#include <QString>

namespace plimor::test {

class FakeService;
class FakeUpdateSigner;

// Publishes the next release; the client checks it with the signer's
// public key.
void publishDemoUpdate(FakeService &service, const FakeUpdateSigner &signer);
// Publishes the client's own release, so that a check finds nothing newer.
void publishDemoCurrentRelease(FakeService &service, const FakeUpdateSigner &signer);

} // namespace plimor::test
