#pragma once

// The home's curated feed as the double answers it while no test has set
// `FakeRecords::homeFeed`: made from the user's servers and the discovery
// catalogue when asked for. A test that wants the same feed with a field
// of its own takes this one, changes it and stores it there.

#include "core/json/json.h"

#include <QString>

namespace plimor::test {

struct FakeRecords;

JsonMap fakeHomeFeed(const FakeRecords &records, const QString &userId, const QString &locale);

} // namespace plimor::test
