// Faults on the REST routes: armed per route, each taken by the next request
// the route answers; the gateway keeps its own per connection.

#include "support/fake_service/fake_faults.h"

#include "support/fake_service/fake_service.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

// Gives each fault a stable text name. There is no default case, so a compiler can warn when a new
// fault lacks a name; a value outside the enum gives an empty string.
QString fakeFaultName(FakeFault fault)
{
    switch (fault) {
    case FakeFault::DropBeforeReply:
        return u"drop_before_reply"_s;
    case FakeFault::DropMidReply:
        return u"drop_mid_reply"_s;
    case FakeFault::DropAfterReply:
        return u"drop_after_reply"_s;
    case FakeFault::Stall:
        return u"stall"_s;
    case FakeFault::Status500:
        return u"status_500"_s;
    case FakeFault::Status502:
        return u"status_502"_s;
    case FakeFault::Status503:
        return u"status_503"_s;
    case FakeFault::Status429:
        return u"status_429"_s;
    case FakeFault::UnauthorizedOnce:
        return u"unauthorized_once"_s;
    case FakeFault::ExpireToken:
        return u"expire_token"_s;
    case FakeFault::GatewayDropBeforeFrame:
        return u"gateway_drop_before_frame"_s;
    case FakeFault::GatewayDropMidFrame:
        return u"gateway_drop_mid_frame"_s;
    case FakeFault::GatewayDropAfterFrame:
        return u"gateway_drop_after_frame"_s;
    case FakeFault::GatewayStall:
        return u"gateway_stall"_s;
    case FakeFault::DelayResumed:
        return u"delay_resumed"_s;
    case FakeFault::RefuseResume:
        return u"refuse_resume"_s;
    }
    return {};
}

// Goes by the list below, so a new gateway fault must be added there to be recognised.
bool isGatewayFault(FakeFault fault)
{
    return allGatewayFaults().contains(fault);
}

// Faults that faulted() acts on. A new one needs a case there as well as a place in this list.
QList<FakeFault> allRestFaults()
{
    return {FakeFault::DropBeforeReply,  FakeFault::DropMidReply, FakeFault::DropAfterReply, FakeFault::Stall,
            FakeFault::Status500,        FakeFault::Status502,    FakeFault::Status503,      FakeFault::Status429,
            FakeFault::UnauthorizedOnce, FakeFault::ExpireToken};
}

QList<FakeFault> allGatewayFaults()
{
    return {FakeFault::GatewayDropBeforeFrame, FakeFault::GatewayDropMidFrame, FakeFault::GatewayDropAfterFrame,
            FakeFault::GatewayStall,           FakeFault::DelayResumed,        FakeFault::RefuseResume};
}

// Adds to the route's queue, so arming twice leaves two faults waiting. The path is normalised in
// the same way as in armedFaults, so the two agree on the key.
void FakeService::armFault(const QByteArray &method, const QString &apiPath, FakeFault fault)
{
    _armedFaults[RouteKey{method, fakeWirePath(apiPathOf(apiPath))}].append(fault);
}

// Counts the faults still waiting. A route that was never armed gives 0, and asking does not
// create an entry for it.
int FakeService::armedFaults(const QByteArray &method, const QString &apiPath) const
{
    return int(_armedFaults.value(RouteKey{method, fakeWirePath(apiPathOf(apiPath))}).size());
}

// Forgets the waiting faults and stall timers first and then lets go of the replies being held, so
// clients stuck in a stall get their answers now. The REST counts in _faultCounts are left as they
// are.
void FakeService::clearFaults()
{
    _armedFaults.clear();
    _gateway->clearFaults();
    _stallTimers.clear();
    _gateway->releaseStalls();
    releaseHeld();
}

// Applies to stalls that begin later on the REST side: a timer already scheduled there keeps the
// time it was given.
void FakeService::setStallTime(Milliseconds time)
{
    _stallTime = time;
    _gateway->setStallTime(time);
}

// Adds the gateway's numbers to a copy, so calling this repeatedly does not inflate the stored
// REST counts.
FakeFaultCounts FakeService::faultCounts() const
{
    FakeFaultCounts counts = _faultCounts;
    // Begin and end come from two separate calls, so the gateway must return a reference to one
    // map and not a fresh copy each time.
    for (auto gateway = _gateway->faultCounts().cbegin(); gateway != _gateway->faultCounts().cend(); ++gateway)
        counts[gateway.key()] += gateway.value();
    return counts;
}

// Counts the fault, then plays it out. Whether the handler runs is the point: a drop before the
// reply and the plain error statuses skip it, so the request has no effect, while drops during or
// after the reply and stalls run it, so the change is made even if the client never learns of it.
FakeReply FakeService::faulted(FakeFault fault, const FakeRequest &request, const FakeHandler &handler)
{
    ++_faultCounts[fault];
    switch (fault) {
    case FakeFault::DropBeforeReply: {
        FakeReply reply;
        reply.cutBeforeHead = true;
        return reply;
    }
    case FakeFault::DropMidReply: {
        FakeReply reply = handler(request);
        // Half the body, rounded down: 101 bytes are cut after 50.
        reply.dropAfter = reply.body.size() / 2;
        return reply;
    }
    case FakeFault::DropAfterReply: {
        FakeReply reply = handler(request);
        reply.closeAfter = true;
        return reply;
    }
    case FakeFault::Stall: {
        FakeReply reply = handler(request);
        reply.holdHead = true;
        // Each stall gets its own tag, so its timer releases this reply and not another one that
        // is still held. The tag is copied for the timer because the reply leaves this function
        // first.
        reply.holdTag = ++_holdSerial;
        const quint64 tag = reply.holdTag;
        _stallTimers.push_back(_clock.schedule(_stallTime, [this, tag] {
            // The timer may fire when there is no server any more.
            if (_server)
                _server->releaseTagged(tag);
        }));
        return reply;
    }
    case FakeFault::Status500:
        return FakeReply::error(500, u"internal"_s, u"Internal error"_s);
    case FakeFault::Status502:
        return FakeReply::error(502, u"bad_gateway"_s, u"Bad gateway"_s);
    case FakeFault::Status503:
        return FakeReply::error(503, u"unavailable"_s, u"Service unavailable"_s);
    case FakeFault::Status429: {
        const JsonMap error{{u"code"_s, u"rate_limited"_s},
                            {u"message"_s, u"You are being rate limited."_s},
                            {u"retry_after"_s, retryAfterSeconds}};
        // The wait is given inside the error, at the top of the body and in the header, so a
        // client can be tested whichever one it reads.
        const JsonMap body{{u"error"_s, error}, {u"retry_after"_s, retryAfterSeconds}};
        return FakeReply::json(body, 429).withHeader("Retry-After", QByteArray::number(retryAfterSeconds));
    }
    // Refuses this one request and leaves the token's record alone, unlike ExpireToken.
    case FakeFault::UnauthorizedOnce:
        return FakeReply::error(401, u"unauthorized"_s, u"Invalid or expired token"_s);
    case FakeFault::ExpireToken: {
        // The record is touched only when the request carries a known token, so indexing the map
        // below does not add an entry for an unknown one.
        if (const std::optional<FakeAccessToken> token = accessTokenOf(request)) {
            // Drops the 7 characters of "Bearer " to leave the token itself.
            const QString bearer = QString::fromUtf8(request.header("Authorization").mid(7));
            // The clock counts milliseconds and the expiry is in seconds. It is set before the
            // handler runs, so this request already meets the changed expiry, and later ones with
            // the same token do too.
            _records.accessTokens[bearer].expiresAt = _clock.nowMs() / 1000;
        }
        return handler(request);
    }
    // A gateway fault that ends up here is counted, but the request is then answered normally.
    default:
        break;
    }
    return handler(request);
}

} // namespace plimor::test
