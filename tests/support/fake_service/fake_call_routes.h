#pragma once

// The private calls of the service double: their records, starting,
// answering, declining and leaving them, which device of an account holds a
// call's media (a second device must ask for the transfer), and the routes
// the call engine uses while a call runs. Signals posted by one participant go
// out as "CALL_SIGNAL" gateway events to the one they are addressed to, so
// that two clients in one test can call each other through the double.

#include "core/json/json.h"

#include <QString>
#include <QStringList>

namespace plimor::test {

class FakeService;

// Creates (or replaces) a call between these users, each "joined", and
// gives its record as the service sends it.
JsonMap addFakeCall(FakeService &service, const QString &callId, const QStringList &userIds, bool videoAllowed = false);
// The stored record of a call; an empty map when there is none.
JsonMap fakeCall(FakeService &service, const QString &callId);

} // namespace plimor::test
