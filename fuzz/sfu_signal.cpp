// The SFU signalling client reading what its socket delivers, with time
// passing in between: only a readable join connects, every later readable
// message except a pong is handed on exactly once, and the connection is
// decided once (connected or failed, and ended at most once).
//
// Input: a run of steps. A byte with the top bit set lets (its low seven bits
// times 250) ms pass; otherwise it and the next byte give the length of the
// message that follows.

#include "fuzz_support.h"

#include "services/sfu/sfu_signal_client.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

enum class Reading { Unreadable, Join, Pong, Leave, Other };

// Parses the bytes with protobuf directly, so the expected outcome does not come from the client
// under test. An empty message parses without error but sets no case, so it counts as unreadable
// just like bytes that fail to parse.
Reading readingOf(QByteArrayView bytes)
{
    livekit::SignalResponse response;
    if (!response.ParseFromArray(bytes.data(), int(bytes.size())))
        return Reading::Unreadable;
    switch (response.message_case()) {
    case livekit::SignalResponse::MESSAGE_NOT_SET:
        return Reading::Unreadable;
    case livekit::SignalResponse::kJoin:
        return Reading::Join;
    // Both pong cases give one reading, because the checks below expect the same of them: neither
    // is handed on.
    case livekit::SignalResponse::kPong:
    case livekit::SignalResponse::kPongResp:
        return Reading::Pong;
    case livekit::SignalResponse::kLeave:
        return Reading::Leave;
    default:
        return Reading::Other;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using State = SfuSignalClient::State;
    ManualClock clock;
    SfuSignalClient client(clock);
    int received = 0, leaves = 0, ends = 0;
    QObject::connect(&client, &SfuSignalClient::received, [&](const livekit::SignalResponse &) { ++received; });
    QObject::connect(&client, &SfuSignalClient::leaveRequested, [&](const livekit::LeaveRequest &) { ++leaves; });
    QObject::connect(&client, &SfuSignalClient::ended, [&](SfuSignalClient::End) { ++ends; });
    SfuSignalOptions options;
    options.connectTimeout = Milliseconds(1000);
    // The timeout equals four time units of 250 ms, so a single step byte of 0x84, or two of 0x82,
    // is enough to reach it.
    const Completion<livekit::JoinResponse> joined = client.startReading(options);
    bool everConnected = false;

    FuzzInput input(data, size);
    while (!input.empty()) {
        // The state and the counters are taken before the step, so each check below judges what
        // this one step changed.
        const State before = client.state();
        const int receivedBefore = received, leavesBefore = leaves, endsBefore = ends;
        const std::uint8_t step = input.byte();
        if (step & 0x80) {
            // 0x80 lets no time pass, 0x81 lets 250 ms pass, and 0xff lets 127 * 250 = 31750 ms
            // pass.
            const qint64 passed = qint64(step & 0x7f) * 250;
            clock.advance(Milliseconds(passed));
            check(received == receivedBefore && leaves == leavesBefore, "time alone hands on no message");
            // The connect starts before the clock is first advanced, so short steps add up towards
            // the limit.
            if (before == State::Connecting && clock.elapsed() >= 1000)
                check(client.state() == State::Closed, "the connect times out");
        } else {
            // The top bit of the step is clear here, so a length is at most 0x7fff = 32767. The
            // bytes 0x01 0x02 give 258.
            const std::size_t length = std::size_t(step) << 8 | input.byte();
            const QByteArrayView rest = input.rest();
            // A length beyond the end of the input is cut to what is left, so a short input still
            // delivers a message.
            const QByteArray message =
                rest.first(qsizetype(std::min<std::size_t>(length, std::size_t(rest.size())))).toByteArray();
            // Taking the view of the rest does not consume it, so the message's bytes are stepped
            // over here. Without this they would be read again as steps.
            for (qsizetype i = 0; i < message.size(); ++i)
                input.byte();
            const Reading reading = readingOf(message);
            client.receive(message);
            if (before == State::Connecting) {
                // The equality works both ways: a join must connect, and an unreadable message, a
                // pong, a leave or any other message must not.
                check((client.state() == State::Connected) == (reading == Reading::Join),
                      "only a readable join connects");
                check(client.state() != State::Connecting, "the first message decides the connect");
                check(received == receivedBefore && leaves == leavesBefore, "the join is not handed on");
            } else if (before == State::Connected) {
                // Once connected, a second join is an ordinary message and is handed on. A leave
                // is expected through its own signal and must not raise this count.
                check(received - receivedBefore == (reading == Reading::Other || reading == Reading::Join ? 1 : 0),
                      "a readable message other than a pong or leave is handed on once");
                check(leaves - leavesBefore == (reading == Reading::Leave ? 1 : 0), "a leave is reported once");
                check(client.state() == State::Connected, "a message does not end the connection");
            } else {
                check(received == receivedBefore && leaves == leavesBefore, "nothing is handed on once closed");
            }
        }

        const State after = client.state();
        everConnected = everConnected || after == State::Connected;
        check(after != State::Idle, "a started connect never returns to idle");
        check(before != State::Closed || after == State::Closed, "a closed connection stays closed");
        // A connect that fails goes from connecting to closed and must not raise the signal. Only
        // the step from connected to closed counts as an end.
        check(ends - endsBefore == (before == State::Connected && after == State::Closed ? 1 : 0),
              "the end is reported once, when a connection ends");
        // The completion must stay open while connecting and be done in every later state, whether
        // the connect succeeded or failed.
        check(joined.isDone() == (after != State::Connecting), "the connect is settled once decided");
        check(client.isConnected() == (after == State::Connected), "connected means the connected state");
    }
    check(ends <= 1, "a connection ends once");
    check(ends == 0 || everConnected, "only a connection that was made ends");
    return 0;
}
