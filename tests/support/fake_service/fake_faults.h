#pragma once

// The ways the double can fail a client, on its REST routes and on its
// gateway connections, and the seeded random source that picks them, so that
// a run that found a fault can be repeated from its seed.

#include "core/async/clock.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>
#include <random>

namespace plimor::test {

enum class FakeFault {
    // ---- REST: armed on a route, taken by the next request it answers.
    // The connection closes before the route runs: nothing was applied.
    DropBeforeReply,
    // The route runs; the head and half the body go out, then the
    // connection closes: applied, but the client cannot know.
    DropMidReply,
    // The route runs, the whole reply goes out, then the connection closes.
    DropAfterReply,
    // The route runs; its reply waits for the stall time on the clock.
    Stall,
    // Refused before the route runs, with the service's error envelope; 429
    // carries "retry_after" (seconds) in the body, in "error" and as a
    // Retry-After header.
    Status500,
    Status502,
    Status503,
    Status429,
    // 401 once, on a token the service still honours.
    UnauthorizedOnce,
    // The request's token ends now, before its "exp": the route refuses it
    // as it refuses any expired token, and so does every later use.
    ExpireToken,

    // ---- Gateway: armed on a connection.
    // Closed before the next frame goes out; the session keeps the event.
    GatewayDropBeforeFrame,
    // Closed with the next frame cut in two on the wire.
    GatewayDropMidFrame,
    // Closed right after the next frame.
    GatewayDropAfterFrame,
    // Frames wait for the stall time, then go out in order.
    GatewayStall,
    // The next resume gets its missed events at once and "resumed" after the
    // stall time.
    DelayResumed,
    // The next resume is refused: the session ends, the client hears
    // {"op": "invalid_session"} and the connection closes with
    // `invalidSessionCloseCode`, so that its next attempt starts a new
    // session.
    RefuseResume,
};

inline constexpr int invalidSessionCloseCode = 4009;
inline constexpr int retryAfterSeconds = 2;

// The name tests and reports print ("drop_mid_reply", "refuse_resume", ...).
QString fakeFaultName(FakeFault fault);
bool isGatewayFault(FakeFault fault);
QList<FakeFault> allRestFaults();
QList<FakeFault> allGatewayFaults();

// The one random source of a run. Every draw of the double and of a driver
// that schedules faults goes through it, so a seed repeats the run as far as
// the event loop's own order allows.
class FakeFaultRandom {
public:
    explicit FakeFaultRandom(quint64 seed = 1) : _seed(seed), _engine(seed) {}

    quint64 seed() const { return _seed; }
    // A whole number from 0 up to but not including `bound` (0 for 0).
    quint32 below(quint32 bound)
    {
        if (bound == 0)
            return 0;
        return std::uniform_int_distribution<quint32>(0, bound - 1)(_engine);
    }
    bool chance(double probability) { return std::uniform_real_distribution<double>(0, 1)(_engine) < probability; }
    template <typename T>
    const T &pick(const QList<T> &from)
    {
        return from.at(below(quint32(from.size())));
    }

private:
    quint64 _seed;
    std::mt19937_64 _engine;
};

// How many faults of each kind went out.
using FakeFaultCounts = QHash<FakeFault, int>;

} // namespace plimor::test

Q_DECLARE_METATYPE(plimor::test::FakeFault)
Q_DECLARE_METATYPE(std::optional<plimor::test::FakeFault>)
