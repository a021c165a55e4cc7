#pragma once

#include "core/json/json.h"

namespace plimor::test {

class FakeService;

// What the double's moderation answers to the next uploads of an avatar or
// a banner: the keys laid over the reply ("moderation", "reason"). By
// default every picture is approved at once; a map without "moderation"
// makes the reply leave the key out.
void setFakeProfileModeration(FakeService &service, JsonMap answer);

// The reply of GET "/store/entitlements" for the user; by default no
// Pyrels are available.
void setFakeEntitlements(FakeService &service, const QString &userId, JsonMap entitlements);
// What the user's GET "/store/entitlements" answers now (empty when unset).
JsonMap fakeEntitlements(const FakeService &service, const QString &userId);

} // namespace plimor::test
