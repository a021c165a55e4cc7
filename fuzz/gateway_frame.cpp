// The reading of one incoming gateway text frame: what the gateway acts on
// must agree with the frame it passes on.

#include "fuzz_support.h"

#include "data/gateway/socket_gateway.h"

#include <cmath>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

// Feeds one text to GatewayFrame::read and to the plain JSON decoder, then holds the two results
// against each other. The decoded value serves as the reference: first whether there is a frame at
// all, then its map, then the fields derived from that map.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString message = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<GatewayFrame> read = GatewayFrame::read(message);
    // Decodes the converted QString, not the raw bytes: fromUtf8 puts U+FFFD in place of invalid
    // UTF-8, so both readers have to start from the same text.
    const Json decoded = decodedOrAbsent(message.toUtf8());
    check(read.has_value() == !decoded.isAbsent(), "a frame is read exactly when it is JSON");
    if (!read)
        return 0;

    const JsonMap &frame = read->frame;
    // JSON that is no object, such as [1], still counts as read but must carry an empty map.
    check(decoded.isMap() ? sameJson(Json(frame), decoded) : frame.isEmpty(),
          "the frame passed on is the decoded object, or empty");
    check(read->op == frame[u"op"].toText(), "the operation is the frame's op text");
    check(read->hasType == !frame[u"t"].isMissing(), "a frame is an event exactly when it names a type");
    check(read->ready == (frame[u"t"].isText() && frame[u"t"].toText() == u"READY"), "READY is named by t");

    const Json &s = frame[u"s"];
    if (s.isInteger())
        check(read->sequence == s.toInteger(), "an integer sequence is read as it is");
    else if (s.isFractional())
        check(read->sequence && std::fabs(double(*read->sequence)) <= std::fabs(s.toNumber()) &&
                  (s.toNumber() >= 0 ? *read->sequence >= 0 : *read->sequence <= 0),
              "a fractional sequence is cut toward zero");
    else
        check(!read->sequence, "only numbers are sequences");

    // A hello must yield a period even if it names no usable one.
    check(read->heartbeatPeriod.has_value() == (read->op == u"hello"), "only hello sets the heartbeat");
    if (read->heartbeatPeriod)
        check(*read->heartbeatPeriod >= 100 && *read->heartbeatPeriod <= 30000, "the heartbeat stays within range",
              QString::number(*read->heartbeatPeriod));

    if (read->sessionId) {
        check(!read->sessionId->isEmpty(), "a session id is never empty");
        check(read->op == u"resumed" || read->ready, "only resumed and READY name a session");
    }
    return 0;
}
