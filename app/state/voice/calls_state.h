#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/channel.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Private calls in direct and group conversations, run by the call engine:
// ringing, answering, declining, starting, hanging up, the takeover of a
// call another device of the account holds, the call's realtime events and
// its own controls.
class CallsState {
public:
    static constexpr int rungCallsLimit = 200;
    static constexpr Milliseconds ringTime{45000};

    explicit CallsState(PlimorState &hub);
    ~CallsState();

    const std::optional<JsonMap> &activeCall() const { return _activeCall; }
    const std::optional<JsonMap> &incomingCall() const { return _incomingCall; }
    const QList<QString> &rungCalls() const { return _rungCalls; }
    const QList<JsonMap> &pendingCallSignals() const { return _pendingCallSignals; }
    const std::optional<QString> &connectedCallId() const { return _connectedCallId; }

    // Ringing and answering.
    QCoro::Task<> receiveCall(JsonMap event);
    QCoro::Task<> acceptCall(bool video = false, bool transfer = false);
    QCoro::Task<> declineCall();
    QCoro::Task<> _clearIncoming();
    // A call notification was tapped or acted on ({"call_id", "action"}).
    QCoro::Task<> handleCallLaunch(JsonMap request);

    // Starting, preparing and ending.
    QCoro::Task<> startCall(Channel channel, bool video = false, bool transfer = false);
    QCoro::Task<> _prepareCall(JsonMap reply, bool video);
    QCoro::Task<> hangUp();
    // The running call's conversation, where the call shows while it has no
    // page of its own.
    QCoro::Task<> openConversation();
    QCoro::Task<> _hangUp(bool server = true);
    // The call half of a takeover ("active_call" of kind other than voice).
    QCoro::Task<> _transferCall(JsonMap active);
    JsonMap _normalizeCall(const JsonMap &call) const;

    // Realtime events of calls, each run on the call-event queue.
    void callEvent(const QString &type, const JsonMap &data);
    QCoro::Task<> _callUpdate(JsonMap data);
    QCoro::Task<> _callSignal(JsonMap data);
    QCoro::Task<> _callEnd(JsonMap data);
    QCoro::Task<> _mediaSessionTransfer(JsonMap data);

    // The call's own controls.
    QCoro::Task<> toggleCallMute();
    QCoro::Task<> toggleCallDeaf();
    QCoro::Task<> toggleCallCamera(std::optional<bool> frontCamera = std::nullopt);
    QCoro::Task<> toggleCallScreen(std::optional<QString> source = std::nullopt, bool audio = false,
                                   QString quality = QStringLiteral("720p30"));

    // Sign-out hangs up, forgets the ring and the calls already rung.
    void clearSignedOut();
    void dispose();

private:
    QCoro::Task<> _acceptCall(qint64 generation, bool video, bool transfer);
    QCoro::Task<> _startCall(Channel channel, bool video, bool transfer, qint64 generation);
    // Hangs up after a failed preparation or dialling; the failure that
    // caused it is the one the caller sees.
    QCoro::Task<> _hangUpAfterFailure();
    bool _isActive(const QString &callId) const;
    bool _isIncoming(const QString &callId) const;

    PlimorState &_hub;
    std::optional<JsonMap> _activeCall;
    std::optional<JsonMap> _incomingCall;
    TimerHandle _ringTimer;
    QList<QString> _rungCalls;
    QList<JsonMap> _pendingCallSignals;
    std::optional<QString> _connectedCallId;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
