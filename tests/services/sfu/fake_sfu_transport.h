/*
 * Stands in for the two outside parties of an SFU room, the signalling link and the media plugin,
 * so that a room can run without a network or devices. What the room calls is appended to public
 * lists, and public fields set by the test decide how those calls end. The other direction is
 * driven by the test: helpers on the transport change its state and then emit the signals of
 * SfuTransport, and the media channel pushes an event through the sink that its stream handler
 * keeps. Ids are made from counters, so a test can predict them.
 */
#pragma once

// The room's fakes: a link to the SFU that records what the room asks and
// lets a test deliver what the SFU would send, and a media channel that
// answers the plugin's capture calls with made-up tracks.

#include "core/async/async.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/sfu/sfu_signal_client.h"
#include "services/sfu/sfu_transport.h"
#include "services/webrtc_binding.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>

#include <optional>

namespace plimor::test {

class FakeSfuTransport : public SfuTransport {
public:
    using SfuTransport::SfuTransport;

    struct ConnectCall {
        QUrl url;
        QString token;
        SfuConnectOptions options;
    };
    struct DataCall {
        QByteArray payload;
        QString topic;
        QStringList destinations;
        bool reliable = true;
    };

    // What the test sets.
    livekit::JoinResponse joinResponse;
    // The connect fails with this text.
    std::optional<QString> refusal;
    // Publishes wait until `releasePublishes`.
    bool holdPublishes = false;
    // The answer of sendData. The packet is recorded in `data` even when this is false.
    bool dataAccepted = true;
    // Runs inside the connect, before the join is given.
    std::function<void()> whileJoining;
    // Track sids whose unpublish fails, as a sender that will not go.
    QSet<QString> unpublishRefused;

    // What the room did.
    QList<ConnectCall> connects;
    // Filled on entry, before the hold and the state check, so a publish that fails later is
    // listed too.
    QList<SfuPublishRequest> published;
    // Holds attempts, not successes: a sid in `unpublishRefused` is listed as well.
    QStringList unpublished;
    QList<DataCall> data;
    // Holds only what was sent while connected; a request that sendSignal turned down leaves no
    // trace here.
    QList<livekit::SignalRequest> requests;
    int disconnects = 0;

    // The state changes here without stateChanged being emitted; listeners hear of changes only
    // from the helpers further down.
    QCoro::Task<livekit::JoinResponse> connect(QUrl url, QString token, SfuConnectOptions options) override
    {
        ConnectCall call;
        call.url = url;
        call.token = token;
        call.options = options;
        connects.append(call);
        _state = State::Connecting;
        if (refusal) {
            // The state falls back before the throw, otherwise a caller that catches the error
            // would find the link still connecting.
            _state = State::Disconnected;
            throw SfuSignalError(*refusal);
        }
        _state = State::Connected;
        _join = joinResponse;
        // State and join are already set, so the callback can use the link as connected while the
        // caller still waits. `joinResponse` is read again afterwards: a change the callback makes
        // to it reaches the caller, but not join().
        if (whileJoining)
            whileJoining();
        co_return joinResponse;
    }

    // Counts repeated calls too, and emits neither stateChanged nor disconnected. A session that
    // the SFU ends is played with `end`.
    QCoro::Task<> disconnect() override
    {
        ++disconnects;
        _state = State::Disconnected;
        co_return;
    }

    State state() const override { return _state; }
    const livekit::JoinResponse &join() const override { return _join; }

    QCoro::Task<livekit::TrackInfo> publish(SfuPublishRequest request) override
    {
        published.append(request);
        if (holdPublishes) {
            // The wait is on a copy, because releasePublishes puts a new gate in the member. Both
            // sides rely on copies of a Completion sharing one outcome.
            Completion<void> gate = _publishGate;
            co_await gate;
        }
        // Checked after the gate, so a test can hold a publish, drop the link and then see the
        // publish fail on release. Without an earlier connect it fails as well, since the state
        // starts as Disconnected.
        if (_state != State::Connected)
            throw SfuSignalError(QStringLiteral("not connected"));
        livekit::TrackInfo info;
        // The first track is TR_1, the next TR_2. A publish that threw above uses up no number,
        // and a new connect does not start the count again.
        info.set_sid("TR_" + std::to_string(++_tracks));
        info.set_type(request.request.type());
        info.set_name(request.request.name());
        info.set_source(request.request.source());
        info.set_muted(request.request.muted());
        info.set_stream(request.request.stream());
        co_return info;
    }

    void releasePublishes()
    {
        holdPublishes = false;
        Completion<void> gate = _publishGate;
        // The new gate goes in before the old one is completed. Completing may resume the waiting
        // publishes at once, and a later hold must not find a gate that is already done.
        _publishGate = Completion<void>();
        gate.setDone();
    }

    QCoro::Task<> unpublish(QString trackSid) override
    {
        unpublished.append(trackSid);
        if (unpublishRefused.contains(trackSid))
            throw SfuSignalError(QStringLiteral("the sender would not go"));
        co_return;
    }

    // Does not look at the link's state, unlike sendSignal: a test of sending over a lost link has
    // to clear `dataAccepted` itself.
    QCoro::Task<bool> sendData(QByteArray payload, QString topic, QStringList destinationIdentities,
                               bool reliable) override
    {
        DataCall call;
        call.payload = payload;
        call.topic = topic;
        call.destinations = destinationIdentities;
        call.reliable = reliable;
        data.append(call);
        co_return dataAccepted;
    }

    bool sendSignal(const livekit::SignalRequest &request) override
    {
        // Reconnecting counts as not connected, so requests made between loseSignal and resume are
        // refused.
        if (_state != State::Connected)
            return false;
        requests.append(request);
        return true;
    }

    QString publisherConnectionId() const override { return QStringLiteral("pc-publisher"); }
    QString subscriberConnectionId() const override { return QStringLiteral("pc-subscriber"); }

    // ---- What the SFU sends

    void respond(const livekit::SignalResponse &response) { Q_EMIT signalReceived(response); }

    // Puts the participants into one message. With an empty list the update is not even created,
    // so the response goes out with no message set.
    void update(const QList<livekit::ParticipantInfo> &participants)
    {
        livekit::SignalResponse response;
        for (const livekit::ParticipantInfo &participant : participants)
            *response.mutable_update()->add_participants() = participant;
        respond(response);
    }

    void sendTrack(const QString &participantSid, const QString &trackSid,
                   const QString &kind = QStringLiteral("audio"))
    {
        SfuReceivedTrack track;
        track.participantSid = participantSid;
        track.trackSid = trackSid;
        track.trackId = trackSid;
        // PA_a and TR_b give "PA_a|TR_b", the form that SfuConnection::publicationOf takes apart.
        track.streamId = participantSid + QLatin1Char('|') + trackSid;
        track.kind = kind;
        track.peerConnectionId = subscriberConnectionId();
        Q_EMIT trackReceived(track);
    }

    void deliver(const SfuDataMessage &message) { Q_EMIT dataReceived(message); }

    void loseSignal()
    {
        // Here and in the helpers below the state is set before the signal, so a slot that asks
        // state() or sends a request meets the new state.
        _state = State::Reconnecting;
        Q_EMIT stateChanged(_state);
    }

    // The join stays as it was, since a resume continues the same session; `rejoin` is the one
    // that replaces it.
    void resume()
    {
        _state = State::Connected;
        Q_EMIT stateChanged(_state);
        Q_EMIT resumed();
    }

    void rejoin(const livekit::JoinResponse &join)
    {
        // Replaced before either signal, so a slot on stateChanged already reads the new join.
        // `joinResponse` is left alone and still answers the next connect.
        _join = join;
        _state = State::Connected;
        Q_EMIT stateChanged(_state);
        Q_EMIT rejoined(join);
    }

    void end(livekit::DisconnectReason reason = livekit::SERVER_SHUTDOWN)
    {
        _state = State::Disconnected;
        Q_EMIT stateChanged(_state);
        Q_EMIT disconnected(reason);
    }

    // The subscription requests among the signalling requests.
    QList<livekit::UpdateSubscription> subscriptions() const
    {
        // Kept in the order sent. Requests that give tracks up are included, because the subscribe
        // flag is not looked at.
        QList<livekit::UpdateSubscription> found;
        for (const livekit::SignalRequest &request : requests)
            if (request.has_subscription())
                found.append(request.subscription());
        return found;
    }

private:
    State _state = State::Disconnected;
    livekit::JoinResponse _join;
    Completion<void> _publishGate;
    int _tracks = 0;
};

// The media plugin's channel as the room uses it: captures give made-up
// tracks, desktop capture is not implemented, statistics give one report;
// its event channel tells of captures that ended by themselves.
class FakeMediaChannel {
public:
    FakeMediaChannel()
    {
        // The handler captures `this`, so the object must stay where it is; a copy would still be
        // answered for by the first one.
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
        EventChannel(engine.programMessenger(), WebRtcBinding::eventChannelName)
            .setStreamHandler(StreamHandler::keepingSinkIn(_events));
    }

    // Members are destroyed in reverse order, so `_events` goes before `engine`. The stream
    // handler that was given it is therefore taken off first.
    ~FakeMediaChannel()
    {
        EventChannel(engine.programMessenger(), WebRtcBinding::eventChannelName).removeStreamHandler();
    }

    FakeMediaChannel(const FakeMediaChannel &) = delete;
    FakeMediaChannel &operator=(const FakeMediaChannel &) = delete;

    // The capture of a local track ended by itself; false when the library
    // was not listening.
    bool endCapture(const QString &trackId)
    {
        if (!_events)
            return false;
        _events->success(QVariantMap{{QStringLiteral("event"), QStringLiteral("desktopCaptureEnded")},
                                     {QStringLiteral("trackId"), trackId}});
        return true;
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    // In the order of the calls, with repeats. `initialize` is missing because it is answered
    // before anything is recorded.
    QStringList methods() const
    {
        QStringList names;
        for (const MethodCall &call : calls)
            names.append(call.method);
        return names;
    }

    // One entry for each call of the method; arguments that are not a map appear as an empty map.
    QList<QVariantMap> argumentsOf(const QString &method) const
    {
        QList<QVariantMap> found;
        for (const MethodCall &call : calls)
            if (call.method == method)
                found.append(call.arguments.toMap());
        return found;
    }

    HostEngine engine;
    QList<MethodCall> calls;
    // Methods that answer with an error.
    QSet<QString> failing;
    // Methods that answer with the value given.
    QHash<QString, QVariant> answers;
    // Methods that answer with the error code given.
    QHash<QString, QString> refusals;

private:
    // The order of the checks is the precedence: `failing` beats `refusals`, that beats `answers`,
    // and a value in `answers` replaces the built-in reply, for example the stream of
    // getUserMedia.
    void answer(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        calls.append(call);
        // The code is made from the name: getUserMedia fails with "getUserMediaFailed".
        if (failing.contains(call.method))
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        if (refusals.contains(call.method))
            return result.error(refusals.value(call.method), QStringLiteral("Refused"));
        if (answers.contains(call.method))
            return result.success(answers.value(call.method));
        if (call.method == u"getUserMedia")
            return result.success(stream(call.arguments.toMap().value(QStringLiteral("constraints")).toMap()));
        if (call.method == u"getDisplayMedia")
            return result.notImplemented();
        if (call.method == u"plimorCameraConfigure") {
            // A program without a person segmenter: any effect is refused,
            // the clearing configuration is taken.
            const QVariantMap configuration = call.arguments.toMap().value(QStringLiteral("configuration")).toMap();
            // A configuration without an effect is refused too, since a missing value does not
            // equal "none". One that passes falls through to the plain success at the end.
            if (configuration.value(QStringLiteral("effect")) != QStringLiteral("none") ||
                configuration.value(QStringLiteral("autoFrame")).toBool())
                return result.error(QStringLiteral("camera_processing_unavailable"),
                                    QStringLiteral("Local camera processing is unavailable"));
        }
        if (call.method == u"getStats") {
            const QVariantMap report{{QStringLiteral("id"), QStringLiteral("RTCOutboundRTP1")},
                                     {QStringLiteral("type"), QStringLiteral("outbound-rtp")},
                                     {QStringLiteral("timestamp"), 1.5},
                                     {QStringLiteral("values"), QVariantMap{{QStringLiteral("bytesSent"), 1200}}}};
            return result.success(QVariantMap{{QStringLiteral("stats"), QVariantList{report}}});
        }
        // A method not named above succeeds without a value, so a misspelt one shows up only in
        // `calls`.
        result.success();
    }

    QVariantMap stream(const QVariantMap &constraints)
    {
        // One number serves the whole stream: the second call gives stream-2 with audio-2 and
        // video-2. It advances even when neither kind is wanted.
        const int n = ++_streams;
        // A constraint is either true or a map of details. An empty map, false and a missing key
        // all mean that the kind is not wanted.
        const auto wanted = [](const QVariant &value) { return value.toBool() || !value.toMap().isEmpty(); };
        QVariantList audio;
        QVariantList video;
        if (wanted(constraints.value(QStringLiteral("audio"))))
            audio.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("audio-%1").arg(n)},
                                     {QStringLiteral("kind"), QStringLiteral("audio")}});
        if (wanted(constraints.value(QStringLiteral("video"))))
            video.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("video-%1").arg(n)},
                                     {QStringLiteral("kind"), QStringLiteral("video")},
                                     {QStringLiteral("settings"),
                                      QVariantMap{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720}}}});
        return QVariantMap{{QStringLiteral("streamId"), QStringLiteral("stream-%1").arg(n)},
                           {QStringLiteral("audioTracks"), audio},
                           {QStringLiteral("videoTracks"), video}};
    }

    int _streams = 0;
    // Empty until the library listens on the event channel, which is what endCapture checks.
    std::optional<EventSink> _events;
};

} // namespace plimor::test
