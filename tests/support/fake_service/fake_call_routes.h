#pragma once

// The private calls of the service double: their records, starting,
// answering, declining and leaving them, which device of an account holds a
// call's media (a second device must ask for the transfer), and the routes
// the call engine uses while a call runs. Signals posted by one participant go
// out as "CALL_SIGNAL" gateway events to the one they are addressed to, so
// that two clients in one test can call each other through the double.
//
// A participant who still rings 45 seconds after the call began has missed
// it ("missed"), as the service counts it; a call left with one person and
// nobody ringing is over ("CALL_END").

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace plimor::test {

class FakeService;

// How long a participant rings before the call counts as missed.
inline constexpr Milliseconds fakeCallRingTime{45000};

// How the double runs the calls it starts from now on, and the people it
// plays in them.
struct FakeCalls {
    // The "mode" of a new call: "p2p", or "sfu" for a call on the relay,
    // whose "sfu-token" carries the SFU double's url and a token.
    QString mode = QStringLiteral("p2p");
    // Users the double plays who answer a call that rings them, this long
    // after it began on the service's clock.
    QHash<QString, Milliseconds> answerers;
    // A user the double plays is now in a running call: the caller of
    // `ringFakeCall` once the call is answered, an answerer once it answered.
    // A demo sends its own peer into the call's room here.
    std::function<void(const QString &callId, const QString &userId)> joined;
    // The call is over for everyone.
    std::function<void(const QString &callId)> ended;
};

// The call settings of one double, kept beside it for as long as it lives.
FakeCalls &fakeCalls(FakeService &service);

// callerId calls userId in their direct conversation (made when they have
// none), as a person on the service would: the caller is in the call, the
// user rings and hears "CALL_CREATE". Gives the record as it was sent.
JsonMap ringFakeCall(FakeService &service, const QString &callerId, const QString &userId, bool video = false);

// Creates (or replaces) a call between these users, each "joined", and
// gives its record as the service sends it.
JsonMap addFakeCall(FakeService &service, const QString &callId, const QStringList &userIds, bool videoAllowed = false);
// The stored record of a call; an empty map when there is none.
JsonMap fakeCall(FakeService &service, const QString &callId);

} // namespace plimor::test
