#pragma once

#include "core/async/async.h"
#include "core/json/json.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// The kind of a failure, for the debug lines of voice work ("ApiError",
// "PlatformError", …): the kind tells what broke without writing what a
// service answered.
QString failureTypeName(std::exception_ptr failure);

// What the voice room and the private call share: this device holds at most
// one media session, which the service names by a media ownership id. Media
// steps (join, accept, start, hang-up, takeover), realtime call and voice
// events, and voice requests each run one at a time on a queue of their own.
class MediaSessions {
public:
    using Step = std::function<QCoro::Task<>()>;

    explicit MediaSessions(PlimorState &hub);
    ~MediaSessions();

    const std::optional<QString> &mediaOwnershipId() const { return _mediaOwnershipId; }
    void setMediaOwnershipId(std::optional<QString> id) { _mediaOwnershipId = std::move(id); }
    // Raised by every voice join, call answer and call start: a queued step
    // that finds another value when its turn comes does nothing.
    qint64 mediaAttempt() const { return _mediaAttempt; }
    qint64 bumpMediaAttempt() { return ++_mediaAttempt; }
    // Media steps queued or running.
    int mediaStepsRunning() const { return _mediaStepsRunning; }

    // Runs `step` after every media step queued before it; the caller sees
    // the step's own outcome, the queue goes on whatever it is.
    QCoro::Task<> _serializeMedia(Step step);
    // Runs a realtime call or voice event after the previous one. A failure
    // becomes the notice, never the next event's.
    void _callEvent(Step action);
    // Lets voice work run on; a failure is only logged.
    void _voiceBackground(QCoro::Task<> task);
    // Voice requests (join, own state, rejoin, leave) reach the service in
    // the order they were queued; each caller gets its own result.
    QCoro::Task<Json> _voiceRequest(std::function<QCoro::Task<Json>()> request);

    // POSTs `body` to `path`. The service's "transfer_required" refusal
    // becomes MediaTransferRequired, carrying the takeover of the session it
    // names, else `retry`.
    QCoro::Task<Json> _admitMedia(QString path, JsonMap body, Step retry);
    // Takes over the voice room or call that another device of the account
    // holds ("active_call" of the refusal).
    QCoro::Task<> _transferExistingMedia(JsonMap active);
    // Releases an ownership at the service; never fails.
    QCoro::Task<> _leaveVoiceOwnership(std::optional<QString> ownershipId, qint64 generation);

    // "<user>:call:<id>:<ownership>" or "<user>:voice:<channel>:<ownership>";
    // none outside a call and a voice room.
    std::optional<QString> mobileCallSession() const;
    // Stored screen-stream volumes, then voice volumes, to the engine of the
    // session; stops when the session changes meanwhile.
    QCoro::Task<> _applyParticipantVolumes();
    // The settings' "voice", the noise options, the participant volumes.
    JsonMap _voiceOptions() const;
    // Nothing runs voice in the background on this platform.
    QCoro::Task<> stopMobileVoiceService() { co_return; }

    void clearSignedOut();

private:
    PlimorState &_hub;
    std::optional<QString> _mediaOwnershipId;
    qint64 _mediaAttempt = 0;
    int _mediaStepsRunning = 0;
    SerialQueue _mediaChain;
    SerialQueue _callEventChain;
    SerialQueue _voiceRequestChain;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
