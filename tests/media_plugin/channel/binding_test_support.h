#pragma once

#include "media_plugin/peer_connection.h"
#include "media_test_support.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>

namespace plimor::test {

// Everything one event stream delivered, in order.
struct EventLog : QObject {
    explicit EventLog(EventStream *source) : stream(source)
    {
        stream->setParent(this);
        connect(stream, &EventStream::received, this, [this](const QVariant &event) { events.append(event.toMap()); });
    }

    bool has(const QString &name, const QString &key = {}, const QVariant &value = {}) const
    {
        return find(name, key, value).has_value();
    }
    std::optional<QVariantMap> find(const QString &name, const QString &key = {}, const QVariant &value = {}) const
    {
        for (const QVariantMap &event : events)
            if (event.value(QStringLiteral("event")) == name && (key.isEmpty() || event.value(key) == value))
                return event;
        return std::nullopt;
    }

    EventStream *stream;
    QList<QVariantMap> events;
};

constexpr int negotiationTimeoutMs = 60000;

// The video track `peerConnectionId` received other than `except`, once
// it is announced; null when none came in time.
inline std::shared_ptr<MediaTrack> waitForRemoteVideo(MediaHost &host, const QString &peerConnectionId,
                                                      const std::shared_ptr<MediaTrack> &except = {})
{
    std::shared_ptr<MediaTrack> found;
    const bool announced = QTest::qWaitFor(
        [&] {
            for (const auto &track : host.plugin().peerConnection(peerConnectionId)->remoteTracks)
                if (track->kind == QLatin1String("video") && track != except)
                    found = track;
            return found != nullptr;
        },
        negotiationTimeoutMs);
    return announced ? found : nullptr;
}

// Whether a far end's frame count grows by more than five.
inline bool framesGrow(const std::atomic<int> &frames)
{
    const int before = frames.load();
    return QTest::qWaitFor([&] { return frames.load() > before + 5; }, negotiationTimeoutMs);
}

// A far end's frame count once it has not grown for two seconds; -1 when
// it never stalls.
inline int stalledFrames(const std::atomic<int> &frames)
{
    int last = -1;
    QElapsedTimer still;
    const bool stalled = QTest::qWaitFor(
        [&] {
            const int now = frames.load();
            if (now != last) {
                last = now;
                still.start();
            }
            return still.elapsed() >= 2000;
        },
        negotiationTimeoutMs);
    return stalled ? last : -1;
}

// A binding call run to its end; a loaded machine gets a generous limit.
template <typename T>
T settle(QCoro::Task<T> task)
{
    return test::await(std::move(task), negotiationTimeoutMs);
}

// A peer as the call engine holds one: its connection id and its events,
// with its candidates trickled to the other peer as they come.
struct LoopbackPeer {
    LoopbackPeer(WebRtcBinding &binding, const QString &connectionId)
        : id(connectionId),
          log(new EventLog(binding.peerConnectionEvents(connectionId, nullptr)))
    {}
    ~LoopbackPeer() { delete log; }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    void trickleTo(MediaHost &host, LoopbackPeer &other)
    {
        QObject::connect(log->stream, &EventStream::received, log, [&host, &other, this](const QVariant &value) {
            const QVariantMap event = value.toMap();
            if (event.value(QStringLiteral("event")) != QLatin1String("onCandidate"))
                return;
            const IceCandidate candidate = WebRtcBinding::candidateFromEvent(event);
            if (!candidate.candidate.contains(QLatin1String("127.0.0.1")))
                foreignCandidates.append(candidate.candidate);
            ++trickled;
            const QVariantMap sent{{QStringLiteral("candidate"), candidate.candidate},
                                   {QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex},
                                   {QStringLiteral("sdpMid"), candidate.sdpMid}};
            host.channel.invokeMethod(
                QStringLiteral("addCandidate"),
                QVariantMap{{QStringLiteral("peerConnectionId"), other.id}, {QStringLiteral("candidate"), sent}},
                [this](const MethodReply &reply) {
                    if (!reply.isSuccess())
                        failedCandidates.append(reply.error().message);
                });
        });
    }

    QString id;
    EventLog *log;
    int trickled = 0;
    // Candidates off the loopback, which the tests' options never allow.
    QStringList foreignCandidates;
    QStringList failedCandidates;
};

// One offer and its answer between two connections of a binding.
inline QCoro::Task<> negotiate(WebRtcBinding &binding, QString offerer, QString answerer,
                               SessionDescription *offerSeen = nullptr, SessionDescription *answerSeen = nullptr)
{
    const SessionDescription offer = co_await binding.createOffer(offerer);
    if (offerSeen)
        *offerSeen = offer;
    co_await binding.setLocalDescription(offerer, offer);
    co_await binding.setRemoteDescription(answerer, offer);
    const SessionDescription answer = co_await binding.createAnswer(answerer);
    if (answerSeen)
        *answerSeen = answer;
    co_await binding.setLocalDescription(answerer, answer);
    co_await binding.setRemoteDescription(offerer, answer);
}

} // namespace plimor::test
