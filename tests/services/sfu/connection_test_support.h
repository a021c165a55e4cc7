#pragma once

// The SFU's side for the connection tests, in the test's own process: a
// WebSocket server on 127.0.0.1 speaking the signalling protocol, and two
// peer connections of the same media plugin on the loopback interface, one
// answering the client's publisher and one offering to its subscriber.

#include "channel/binding_test_support.h"
#include "core/async/async.h"
#include "services/webrtc_binding.h"
#include "sfu_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace plimor::test {

class LoopbackSfu : public QObject {
public:
    explicit LoopbackSfu(MediaHost &host)
        : binding(host.engine.libraryMessenger()),
          _server(QStringLiteral("sfu"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] { accept(); });
    }
    ~LoopbackSfu() override
    {
        // Steps under way finish first: they wait on the plugin, and would
        // resume into a destroyed object.
        _closing = true;
        _server.close();
        spinUntil([this] { return _running == 0; }, 60000);
        closeSides();
    }

    bool start() { return _server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(_server.serverPort())); }

    // What the SFU does.
    bool stallJoins = false;
    bool refuseSockets = false;
    bool answerOffers = true;
    bool confirmTracks = true;
    // A resume is answered as a new join, as by a server that no longer
    // holds the session.
    bool forgetSessions = false;
    bool subscriberPrimary = false;
    QString participantSid = QStringLiteral("PA_me");

    // What it saw.
    QList<QUrl> requested;
    QList<livekit::SignalRequest> requests;
    QPointer<QWebSocket> socket;
    QString publisherSide;
    QString subscriberSide;
    // The track ids of the msid lines in the client's media sections.
    QStringList incomingTracks;
    QList<livekit::DataPacket> packets;
    std::optional<DataChannelHandle> subscriberReliable;
    bool subscriberReliableOpen = false;
    int publishedCount = 0;
    qsizetype answersSent = 0;
    bool overlappingOffers = false;

    WebRtcBinding binding;

    QList<livekit::SignalRequest> requestsOf(livekit::SignalRequest::MessageCase kind) const
    {
        QList<livekit::SignalRequest> found;
        for (const livekit::SignalRequest &request : requests)
            if (request.message_case() == kind)
                found.append(request);
        return found;
    }

    // To the socket of the session the SFU is working for: a step of an
    // earlier join may still be under way when the next socket opens.
    void send(const livekit::SignalResponse &response)
    {
        if (_target)
            _target->sendBinaryMessage(bytesOf(response));
    }

    void sendLeave(livekit::LeaveRequest::Action action, livekit::DisconnectReason reason)
    {
        livekit::SignalResponse leave;
        leave.mutable_leave()->set_action(action);
        leave.mutable_leave()->set_reason(reason);
        leave.mutable_leave()->set_can_reconnect(action != livekit::LeaveRequest::DISCONNECT);
        send(leave);
    }

    // Closes the socket without a leave; the session stays.
    void cutSignal()
    {
        if (socket)
            socket->abort();
    }

    // A track the SFU forwards to the client's subscriber from the join on,
    // named by its stream id ("<participant sid>|<track sid>").
    void forwardFromTheStart(const QString &trackId, const QString &streamId)
    {
        _forwardedTrack = trackId;
        _forwardedStream = streamId;
    }

    // A user packet on the subscriber's reliable channel.
    void sendData(const livekit::DataPacket &packet)
    {
        const DataChannelHandle channel = *subscriberReliable;
        runInBackground(binding.sendBinary(channel, bytesOf(packet)), QStringLiteral("fake SFU data"));
    }

private:
    void enqueue(std::function<QCoro::Task<>()> step)
    {
        ++_running;
        runInBackground(
            [](LoopbackSfu *sfu, std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
                std::exception_ptr failure;
                try {
                    QCoro::Task<> queued = sfu->_queue.run([sfu, action]() -> QCoro::Task<> {
                        if (sfu->_closing)
                            return []() -> QCoro::Task<> { co_return; }();
                        return action();
                    });
                    co_await std::move(queued);
                } catch (...) {
                    failure = std::current_exception();
                }
                --sfu->_running;
                if (failure)
                    std::rethrow_exception(failure);
            }(this, std::move(step)),
            QStringLiteral("fake SFU step"));
    }

    void accept()
    {
        QWebSocket *peer = _server.nextPendingConnection();
        peer->setParent(this);
        requested.append(peer->requestUrl());
        if (refuseSockets) {
            peer->close();
            return;
        }
        socket = peer;
        QObject::connect(peer, &QWebSocket::binaryMessageReceived, this, [this, peer](const QByteArray &message) {
            livekit::SignalRequest request;
            if (peer != socket || !request.ParseFromArray(message.constData(), int(message.size())))
                return;
            // The client's offers take turns: each waits for the answer to
            // the one before.
            if (request.has_offer() && answersSent < requestsOf(livekit::SignalRequest::kOffer).size())
                overlappingOffers = true;
            requests.append(request);
            enqueue([this, request]() { return handle(request); });
        });
        const QUrlQuery query(peer->requestUrl());
        if (query.queryItemValue(QStringLiteral("reconnect")) == QLatin1String("1") && !forgetSessions) {
            _target = peer;
            livekit::SignalResponse reconnect;
            reconnect.mutable_reconnect();
            send(reconnect);
            return;
        }
        if (stallJoins)
            return;
        QPointer<QWebSocket> joining = peer;
        enqueue([this, joining]() -> QCoro::Task<> {
            // A new join of the identity replaces its old connections.
            _target = joining;
            co_await closeSidesNow();
            livekit::SignalResponse join;
            join.mutable_join()->mutable_room()->set_sid("RM_test");
            join.mutable_join()->mutable_room()->set_name("voice-9");
            join.mutable_join()->mutable_participant()->set_sid(participantSid.toStdString());
            join.mutable_join()->mutable_participant()->set_identity("42");
            join.mutable_join()->set_server_version("1.5.0");
            join.mutable_join()->set_subscriber_primary(subscriberPrimary);
            send(join);
            co_await openSubscriberSide();
        });
    }

    QCoro::Task<> handle(livekit::SignalRequest request)
    {
        if (request.has_offer()) {
            if (answerOffers)
                co_await answerPublisher(QString::fromStdString(request.offer().sdp()));
        } else if (request.has_answer()) {
            SessionDescription answer;
            answer.type = QStringLiteral("answer");
            answer.sdp = QString::fromStdString(request.answer().sdp());
            co_await binding.setRemoteDescription(subscriberSide, answer);
        } else if (request.has_trickle()) {
            const QJsonObject init =
                QJsonDocument::fromJson(QByteArray::fromStdString(request.trickle().candidateinit())).object();
            IceCandidate candidate;
            candidate.candidate = init.value(QStringLiteral("candidate")).toString();
            candidate.sdpMid = init.value(QStringLiteral("sdpMid")).toString();
            candidate.sdpMLineIndex = init.value(QStringLiteral("sdpMLineIndex")).toInt();
            const QString side = request.trickle().target() == livekit::SUBSCRIBER ? subscriberSide : publisherSide;
            if (!side.isEmpty())
                co_await binding.addCandidate(side, candidate);
        } else if (request.has_add_track() && confirmTracks) {
            livekit::SignalResponse published;
            published.mutable_track_published()->set_cid(request.add_track().cid());
            livekit::TrackInfo *track = published.mutable_track_published()->mutable_track();
            track->set_sid("TR_" + std::to_string(++publishedCount));
            track->set_name(request.add_track().name());
            track->set_type(request.add_track().type());
            track->set_source(request.add_track().source());
            track->set_stream(request.add_track().stream());
            send(published);
        }
    }

    void watch(const QString &id, livekit::SignalTarget target)
    {
        auto *log = new EventLog(binding.peerConnectionEvents(id, nullptr));
        log->setParent(this);
        // A side's candidates go to the socket of the join that made it.
        const QPointer<QWebSocket> owner = _target;
        QObject::connect(log->stream, &EventStream::received, this, [this, target, owner](const QVariant &value) {
            const QVariantMap event = value.toMap();
            const QString name = event.value(QStringLiteral("event")).toString();
            if (name == QLatin1String("onCandidate")) {
                if (owner != _target)
                    return;
                const IceCandidate candidate = WebRtcBinding::candidateFromEvent(event);
                QJsonObject init{{QStringLiteral("candidate"), candidate.candidate},
                                 {QStringLiteral("sdpMid"), candidate.sdpMid},
                                 {QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex}};
                livekit::SignalResponse trickle;
                trickle.mutable_trickle()->set_candidateinit(
                    QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
                trickle.mutable_trickle()->set_target(target);
                send(trickle);
            } else if (name == QLatin1String("didOpenDataChannel") && target == livekit::PUBLISHER) {
                listenToData(WebRtcBinding::dataChannelFromEvent(publisherSide, event));
            }
        });
    }

    void listenToData(const DataChannelHandle &channel)
    {
        auto *log = new EventLog(binding.dataChannelEvents(channel, nullptr));
        log->setParent(this);
        QObject::connect(log->stream, &EventStream::received, this, [this](const QVariant &value) {
            const QVariantMap event = value.toMap();
            if (event.value(QStringLiteral("event")) != QLatin1String("dataChannelReceiveMessage"))
                return;
            const QByteArray bytes = event.value(QStringLiteral("data")).toByteArray();
            livekit::DataPacket packet;
            if (packet.ParseFromArray(bytes.constData(), int(bytes.size())))
                packets.append(packet);
        });
    }

    QCoro::Task<> openSubscriberSide()
    {
        subscriberSide = co_await binding.createPeerConnection(QVariantMap());
        watch(subscriberSide, livekit::SUBSCRIBER);
        // webrtcbin finds the section of a stream it receives without
        // "a=ssrc" lines (which webrtcbin does not write) by the bundle's
        // first section: that must be media, not the data channel's. A real
        // SFU names its sources, so its section order does not matter.
        if (!_forwardedTrack.isEmpty()) {
            QStringList streams;
            streams.append(_forwardedStream);
            co_await binding.addTrack(subscriberSide, _forwardedTrack, streams);
        }
        QVariantMap reliable;
        reliable.insert(QStringLiteral("ordered"), true);
        const DataChannelHandle channel =
            co_await binding.createDataChannel(subscriberSide, QStringLiteral("_reliable"), reliable);
        subscriberReliable = channel;
        auto *log = new EventLog(binding.dataChannelEvents(channel, nullptr));
        log->setParent(this);
        QObject::connect(log->stream, &EventStream::received, this, [this](const QVariant &value) {
            if (value.toMap().value(QStringLiteral("state")) == QLatin1String("open"))
                subscriberReliableOpen = true;
        });
        QVariantMap lossy;
        lossy.insert(QStringLiteral("ordered"), true);
        lossy.insert(QStringLiteral("maxRetransmits"), 0);
        co_await binding.createDataChannel(subscriberSide, QStringLiteral("_lossy"), lossy);
        co_await offerToSubscriber();
    }

    QCoro::Task<> offerToSubscriber()
    {
        const SessionDescription offer = co_await binding.createOffer(subscriberSide);
        co_await binding.setLocalDescription(subscriberSide, offer);
        livekit::SignalResponse response;
        response.mutable_offer()->set_type("offer");
        response.mutable_offer()->set_sdp(offer.sdp.toStdString());
        send(response);
    }

    QCoro::Task<> answerPublisher(QString sdp)
    {
        if (publisherSide.isEmpty()) {
            publisherSide = co_await binding.createPeerConnection(QVariantMap());
            watch(publisherSide, livekit::PUBLISHER);
        }
        SessionDescription offer;
        offer.type = QStringLiteral("offer");
        offer.sdp = sdp;
        co_await binding.setRemoteDescription(publisherSide, offer);
        const SessionDescription answer = co_await binding.createAnswer(publisherSide);
        co_await binding.setLocalDescription(publisherSide, answer);
        // The tracks as an SFU finds them: by the msid of their sections.
        QString kind;
        for (const QString &line : sdp.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QStringLiteral("m=")))
                kind = line.section(QLatin1Char(' '), 0, 0).mid(2);
            else if (line.startsWith(QStringLiteral("a=msid:")) && kind != QLatin1String("application"))
                incomingTracks.append(line.section(QLatin1Char(' '), 1, 1));
        }
        incomingTracks.removeDuplicates();
        // The client's offer starts with its data channel: webrtcbin here
        // could not place a stream it received (see openSubscriberSide), so
        // the media is declined and only its description is read.
        QString declined = answer.sdp;
        declined.replace(QStringLiteral("a=recvonly"), QStringLiteral("a=inactive"));
        declined.replace(QStringLiteral("a=sendrecv"), QStringLiteral("a=inactive"));
        livekit::SignalResponse response;
        response.mutable_answer()->set_type("answer");
        response.mutable_answer()->set_sdp(declined.toStdString());
        send(response);
        ++answersSent;
    }

    QCoro::Task<> closeSidesNow()
    {
        QStringList sides;
        sides.append(publisherSide);
        sides.append(subscriberSide);
        publisherSide.clear();
        subscriberSide.clear();
        subscriberReliable.reset();
        subscriberReliableOpen = false;
        for (const QString &side : sides)
            if (!side.isEmpty())
                co_await binding.disposePeerConnection(side);
    }

    void closeSides()
    {
        for (const QString &side : {publisherSide, subscriberSide})
            if (!side.isEmpty())
                settle(binding.disposePeerConnection(side));
        publisherSide.clear();
        subscriberSide.clear();
    }

    QString _forwardedTrack;
    QString _forwardedStream;
    bool _closing = false;
    int _running = 0;
    QPointer<QWebSocket> _target;
    SerialQueue _queue;
    QWebSocketServer _server;
};

} // namespace plimor::test
