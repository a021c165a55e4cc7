#pragma once

// The media program as a mesh call sees it, in the shape every call test
// shares: each method call is logged in order (but "initialize"), methods
// the test names fail or wait for `release`, connections are "pc-1", ...
// in the order they are made and deliver the far ends' events on their
// streams, and the answers every call needs come ready: a numbered
// microphone, offers and answers, senders that the connections keep, no
// side channel and empty statistics. A test family changes or adds answers
// in `answer`.

#include "core/async/clock.h"
#include "core/json/json.h"
#include "data/http/http_api.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/p2p_call_engine.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace plimor::test {

// A statistics report as the plugin gives it.
inline QVariantMap statsReport(const QString &id, const QString &type, const QVariantMap &values)
{
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("timestamp"), 0.0},
                       {QStringLiteral("values"), values}};
}

class CallProgram {
public:
    // `farKind`: the kind of a far end's track when a test names none.
    explicit CallProgram(QString farKind = QStringLiteral("audio")) : _farKind(std::move(farKind))
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { handle(call, result); });
    }

    virtual ~CallProgram()
    {
        for (const auto &[channel, sink] : sinks)
            EventChannel(engine.programMessenger(), channel).removeStreamHandler();
    }

    CallProgram(const CallProgram &) = delete;
    CallProgram &operator=(const CallProgram &) = delete;

    Messenger &messenger() { return engine.libraryMessenger(); }

    QList<QVariantMap> argumentsOf(const QString &method) const
    {
        QList<QVariantMap> found;
        for (const auto &[name, arguments] : calls)
            if (name == method)
                found.append(arguments);
        return found;
    }
    int count(const QString &method) const { return int(argumentsOf(method).size()); }

    // The tracks a connection sends now.
    QStringList sentTracks(const QString &connection) const { return senders.value(connection); }

    // A far end's track arriving on a connection, in a stream of its own.
    void sendTrack(const QString &connection, const QString &trackId, const QString &kind = QString())
    {
        post(connectionEvents(connection),
             QVariantMap{
                 {QStringLiteral("event"), QStringLiteral("onTrack")},
                 {QStringLiteral("track"), QVariantMap{{QStringLiteral("id"), trackId},
                                                       {QStringLiteral("kind"), kind.isEmpty() ? _farKind : kind}}},
                 {QStringLiteral("streams"),
                  QVariantList{QVariantMap{{QStringLiteral("streamId"), QStringLiteral("stream-of-") + trackId}}}}});
    }

    // Answers the calls held so far, in order.
    void release()
    {
        const QList<std::pair<MethodCall, MethodResult>> held = std::exchange(_held, {});
        for (const auto &[call, result] : held)
            reply(call, result);
    }
    qsizetype heldCount() const { return _held.size(); }

    static QString connectionEvents(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }

    HostEngine engine;
    // Event channel name to its sink, once the call listens.
    std::map<QString, std::optional<EventSink>> sinks;
    QList<std::pair<QString, QVariantMap>> calls;
    // Connection id to the ids of the tracks its senders carry; a sender is
    // "sender-" and its track's id.
    QHash<QString, QStringList> senders;
    // Methods that answer with an error.
    QSet<QString> failing;
    // Methods whose calls wait for `release`.
    QSet<QString> holding;
    // What "getSignalingState" tells; none: an empty answer.
    QString signalingState;

protected:
    // A family's own answer to a call; false leaves it to the common ones.
    virtual bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result)
    {
        Q_UNUSED(call);
        Q_UNUSED(arguments);
        Q_UNUSED(result);
        return false;
    }

    // A track the program makes, remembered with its kind for the senders'
    // list.
    QVariantMap track(const QString &id, const QString &kind)
    {
        _kinds.insert(id, kind);
        return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}};
    }

    // A far end's event on a channel, once the call listens there; with
    // `waitForListeners` the program waits for the call to start listening.
    void post(const QString &channel, const QVariantMap &event)
    {
        if (waitForListeners)
            spinUntil([&] { return sinks[channel].has_value(); });
        if (const std::optional<EventSink> &sink = sinks[channel])
            sink->success(event);
    }

    void listenOn(const QString &channel)
    {
        EventChannel(engine.programMessenger(), channel).setStreamHandler(StreamHandler::keepingSinkIn(sinks[channel]));
    }

    bool waitForListeners = false;

private:
    void handle(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        calls.append({call.method, call.arguments.toMap()});
        if (failing.contains(call.method))
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        if (holding.contains(call.method))
            return _held.append({call, result});
        reply(call, result);
    }

    void reply(const MethodCall &call, MethodResult result)
    {
        const QVariantMap arguments = call.arguments.toMap();
        if (answer(call, arguments, result))
            return;
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (call.method == u"getUserMedia") {
            const int n = ++_streams;
            return result.success(
                QVariantMap{{QStringLiteral("streamId"), QStringLiteral("stream-%1").arg(n)},
                            {QStringLiteral("audioTracks"),
                             QVariantList{track(QStringLiteral("microphone-%1").arg(n), QStringLiteral("audio"))}},
                            {QStringLiteral("videoTracks"), QVariantList()}});
        }
        if (call.method == u"createPeerConnection") {
            const QString made = QStringLiteral("pc-%1").arg(++_connections);
            listenOn(connectionEvents(made));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), made}});
        }
        if (call.method == u"getSignalingState" && !signalingState.isEmpty())
            return result.success(QVariantMap{{QStringLiteral("state"), signalingState}});
        if (call.method == u"createDataChannel")
            return result.error(QStringLiteral("createDataChannelFailed"), QStringLiteral("Error "));
        if (call.method == u"createOffer" || call.method == u"createAnswer")
            return result.success(
                QVariantMap{{QStringLiteral("sdp"), QStringLiteral("v=0\r\n")},
                            {QStringLiteral("type"),
                             call.method == u"createOffer" ? QStringLiteral("offer") : QStringLiteral("answer")}});
        if (call.method == u"addTrack") {
            const QString added = arguments.value(QStringLiteral("trackId")).toString();
            senders[connection].append(added);
            return result.success(QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender-") + added}});
        }
        if (call.method == u"getSenders") {
            QVariantList list;
            for (const QString &sent : senders.value(connection))
                list.append(
                    QVariantMap{{QStringLiteral("senderId"), QStringLiteral("sender-") + sent},
                                {QStringLiteral("track"),
                                 QVariantMap{{QStringLiteral("id"), sent},
                                             {QStringLiteral("kind"), _kinds.value(sent, QStringLiteral("audio"))}}}});
            return result.success(QVariantMap{{QStringLiteral("senders"), list}});
        }
        if (call.method == u"removeTrack") {
            const QString sender = arguments.value(QStringLiteral("senderId")).toString();
            senders[connection].removeAll(sender.mid(QStringLiteral("sender-").size()));
            return result.success(QVariantMap{{QStringLiteral("result"), true}});
        }
        if (call.method == u"getStats")
            return result.success(QVariantMap{{QStringLiteral("stats"), QVariantList()}});
        if (call.method == u"plimorCameraConfigure") {
            // A program without a person segmenter: any effect is refused,
            // the clearing configuration is taken.
            const QVariantMap configuration = arguments.value(QStringLiteral("configuration")).toMap();
            if (configuration.value(QStringLiteral("effect")) != QStringLiteral("none") ||
                configuration.value(QStringLiteral("autoFrame")).toBool())
                return result.error(QStringLiteral("camera_processing_unavailable"),
                                    QStringLiteral("Local camera processing is unavailable"));
        }
        result.success();
    }

    QString _farKind;
    QList<std::pair<MethodCall, MethodResult>> _held;
    QHash<QString, QString> _kinds;
    int _streams = 0;
    int _connections = 0;
};

// A mesh call over a program: with no service, its requests go nowhere (a
// dead local port); over the service double's API, with the relay engine
// `sfu` gives when the service moves the call.
struct CallWorld {
    static constexpr Milliseconds never{24 * 3600 * 1000};

    CallWorld() = default;
    CallWorld(CallProgram &program, Clock &clock, const QString &prefix) { open(program, clock, prefix); }
    virtual ~CallWorld() = default;

    CallWorld(const CallWorld &) = delete;
    CallWorld &operator=(const CallWorld &) = delete;

    void open(CallProgram &program, Clock &clock, const QString &prefix)
    {
        ownApi = std::make_unique<HttpApi>(clock);
        // No request should leave the process; one that does finds nobody.
        ownApi->setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        api = ownApi.get();
        call = std::make_unique<P2PCallEngine>(*api, program.messenger(), prefix, clock);
    }

    void open(CallProgram &program, Clock &clock, HttpApi &service, const QString &prefix, VoiceEngineProvider sfu = {})
    {
        api = &service;
        call = std::make_unique<P2PCallEngine>(service, program.messenger(), prefix, clock, std::move(sfu));
    }

    // Begins the call of `record` as "1001".
    void beginAs(const JsonMap &record, bool muted = false, const JsonMap &settings = JsonMap())
    {
        test::await(call->begin(record, JsonMap(), muted, settings, QStringLiteral("1001"), false));
    }

    // Dials the peers in order; with `offersRefused`, each dial stops at its
    // offer, which the program refuses, and the call keeps the peer.
    void dial(const QStringList &peers, bool offersRefused = false)
    {
        for (const QString &peer : peers) {
            if (!offersRefused) {
                test::await(call->joined({peer}));
                continue;
            }
            try {
                test::await(call->joined({peer}));
            } catch (...) {}
        }
    }

    // Closes an active call and lets it go.
    void end()
    {
        if (call && call->active())
            test::await(call->close());
        call.reset();
    }

    std::unique_ptr<HttpApi> ownApi;
    HttpApi *api = nullptr;
    std::unique_ptr<P2PCallEngine> call;
};

} // namespace plimor::test
