#pragma once

// A mesh call as its screen share sees the world: a media program that
// records every call and gives made-up microphones, screens, connections,
// senders, statistics and frames, and plays the far ends (their tracks,
// their side channel and what they say on it); the service double takes
// the call's signals. Timers run on the service's virtual clock.

#include "core/json/json.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/p2p_call_engine.h"
#include "services/voice/live_kit_voice.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/service_fixture.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace plimor::test {

class ScreenProgram {
public:
    ScreenProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    ~ScreenProgram()
    {
        for (const auto &[channel, sink] : sinks)
            EventChannel(engine.programMessenger(), channel).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    QList<QVariantMap> argumentsOf(const QString &method) const
    {
        QList<QVariantMap> found;
        for (const MethodCall &call : calls)
            if (call.method == method)
                found.append(call.arguments.toMap());
        return found;
    }
    int count(const QString &method) const { return int(argumentsOf(method).size()); }
    // What the call sent on a connection's side channel, of one type.
    QList<QVariant> sentOn(const QString &connection, const QString &type) const
    {
        QList<QVariant> sent;
        for (const QVariantMap &arguments : argumentsOf(QStringLiteral("dataChannelSend")))
            if (arguments.value(QStringLiteral("peerConnectionId")).toString() == connection &&
                arguments.value(QStringLiteral("type")).toString() == type)
                sent.append(arguments.value(QStringLiteral("data")));
        return sent;
    }

    // ---- the far ends

    // A far end's track arriving on a connection, in a stream of its own.
    void sendTrack(const QString &connection, const QString &trackId, const QString &kind = QStringLiteral("video"))
    {
        post(connectionEvents(connection),
             QVariantMap{{QStringLiteral("event"), QStringLiteral("onTrack")},
                         {QStringLiteral("track"),
                          QVariantMap{{QStringLiteral("id"), trackId}, {QStringLiteral("kind"), kind}}},
                         {QStringLiteral("streams"),
                          QVariantList{QVariantMap{{QStringLiteral("streamId"), QStringLiteral("of-") + trackId}}}}});
    }
    // The side channel the call opened on a connection is open now.
    void openData(const QString &connection)
    {
        post(dataEvents(connection), QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelStateChanged")},
                                                 {QStringLiteral("state"), QStringLiteral("open")}});
    }
    void sendText(const QString &connection, const QByteArray &json)
    {
        post(dataEvents(connection), QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelReceiveMessage")},
                                                 {QStringLiteral("type"), QStringLiteral("text")},
                                                 {QStringLiteral("data"), QString::fromUtf8(json)}});
    }
    void sendBinary(const QString &connection, const QByteArray &bytes)
    {
        post(dataEvents(connection), QVariantMap{{QStringLiteral("event"), QStringLiteral("dataChannelReceiveMessage")},
                                                 {QStringLiteral("type"), QStringLiteral("binary")},
                                                 {QStringLiteral("data"), bytes}});
    }

    // Answers the frame captures held so far.
    void releaseFrames()
    {
        const QList<MethodResult> held = std::exchange(_heldFrames, {});
        for (MethodResult result : held)
            result.success(frame);
    }
    qsizetype heldFrames() const { return _heldFrames.size(); }

    HostEngine engine;
    QList<MethodCall> calls;
    // Methods that answer with an error.
    QSet<QString> failing;
    // Event channel name to its sink, once the call listens.
    std::map<QString, std::optional<EventSink>> sinks;

    // The display capture: the source's size, whether it gives the
    // system's sound when asked, or the reason it gives instead.
    QVariantMap displaySettings{{QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080}};
    bool displaySound = true;
    std::optional<QString> displayRefusal;
    QVariantList desktopSources{QVariantMap{{QStringLiteral("id"), QStringLiteral("screen:1")},
                                            {QStringLiteral("type"), QStringLiteral("screen")}},
                                QVariantMap{{QStringLiteral("id"), QStringLiteral("window:7")},
                                            {QStringLiteral("type"), QStringLiteral("window")}}};
    // What "captureFrameMemory" gives, at once or when released.
    QVariant frame;
    bool holdFrames = false;

    static QString connectionEvents(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("peerConnectionEvent") + connection;
    }
    static QString dataEvents(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("dataChannelEvent") + connection +
               QStringLiteral("dc-") + connection;
    }

private:
    // Once the call listens: it starts to when it learns of the channel.
    void post(const QString &channel, const QVariantMap &event)
    {
        spinUntil([&] { return sinks[channel].has_value(); });
        if (const std::optional<EventSink> &sink = sinks[channel])
            sink->success(event);
    }

    void listenOn(const QString &channel)
    {
        EventChannel(engine.programMessenger(), channel).setStreamHandler(StreamHandler::keepingSinkIn(sinks[channel]));
    }

    QVariantMap stream(const QString &prefix, bool sound, const QVariantMap &settings)
    {
        const int n = ++_streams;
        QVariantList audio;
        if (sound)
            audio.append(QVariantMap{{QStringLiteral("id"), prefix + QStringLiteral("-sound-%1").arg(n)},
                                     {QStringLiteral("kind"), QStringLiteral("audio")}});
        QVariantList video;
        if (!settings.isEmpty())
            video.append(QVariantMap{{QStringLiteral("id"), prefix + QStringLiteral("-%1").arg(n)},
                                     {QStringLiteral("kind"), QStringLiteral("video")},
                                     {QStringLiteral("settings"), settings}});
        return QVariantMap{{QStringLiteral("streamId"), prefix + QStringLiteral("-stream-%1").arg(n)},
                           {QStringLiteral("audioTracks"), audio},
                           {QStringLiteral("videoTracks"), video}};
    }

    void answer(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        calls.append(call);
        const QVariantMap arguments = call.arguments.toMap();
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (failing.contains(call.method))
            return result.error(call.method + QStringLiteral("Failed"), QStringLiteral("Error "));
        if (call.method == u"getUserMedia")
            return result.success(stream(QStringLiteral("microphone"), true, {}));
        if (call.method == u"getDisplayMedia") {
            // The program refuses a capture it cannot make as a channel error.
            if (displayRefusal)
                return result.error(*displayRefusal, QStringLiteral("Screen capture is not available yet"));
            const QVariantMap constraints = arguments.value(QStringLiteral("constraints")).toMap();
            const bool sound = displaySound && constraints.value(QStringLiteral("audio")).toBool();
            return result.success(stream(QStringLiteral("screen"), sound, displaySettings));
        }
        if (call.method == u"getDesktopSources")
            return result.success(QVariantMap{{QStringLiteral("sources"), desktopSources}});
        if (call.method == u"createPeerConnection") {
            const QString made = QStringLiteral("pc-%1").arg(++_connections);
            listenOn(connectionEvents(made));
            return result.success(QVariantMap{{QStringLiteral("peerConnectionId"), made}});
        }
        if (call.method == u"createDataChannel") {
            listenOn(dataEvents(connection));
            return result.success(QVariantMap{{QStringLiteral("pluginId"), QStringLiteral("dc-") + connection},
                                              {QStringLiteral("label"), QStringLiteral("plimor")},
                                              {QStringLiteral("id"), 1}});
        }
        if (call.method == u"createOffer" || call.method == u"createAnswer")
            return result.success(
                QVariantMap{{QStringLiteral("sdp"), QStringLiteral("v=0\r\n")},
                            {QStringLiteral("type"),
                             call.method == u"createOffer" ? QStringLiteral("offer") : QStringLiteral("answer")}});
        if (call.method == u"addTrack") {
            const QString track = arguments.value(QStringLiteral("trackId")).toString();
            const QString sender = QStringLiteral("sender-") + track;
            _senders[connection].append(
                QVariantMap{{QStringLiteral("senderId"), sender},
                            {QStringLiteral("track"), QVariantMap{{QStringLiteral("id"), track}}}});
            return result.success(QVariantMap{{QStringLiteral("senderId"), sender}});
        }
        if (call.method == u"getSenders")
            return result.success(QVariantMap{{QStringLiteral("senders"), _senders.value(connection)}});
        if (call.method == u"removeTrack") {
            const QString sender = arguments.value(QStringLiteral("senderId")).toString();
            _senders[connection].removeIf(
                [&](const QVariant &entry) { return entry.toMap().value(QStringLiteral("senderId")) == sender; });
            return result.success(QVariantMap{{QStringLiteral("result"), true}});
        }
        if (call.method == u"captureFrameMemory") {
            if (holdFrames)
                return _heldFrames.append(result);
            return result.success(frame);
        }
        result.success();
    }

    QHash<QString, QVariantList> _senders;
    QList<MethodResult> _heldFrames;
    int _streams = 0;
    int _connections = 0;
};

// A small frame as an encoded image, the way a capture may give it.
inline QByteArray screenTestFrame(QSize size = QSize(320, 180))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A call of "1001" over the program, its signals taken by the service
// double, with a relay engine that lists the desktop's sources.
struct ScreenCall {
    ScreenCall()
    {
        started = service.start();
        for (const char *name : {"signal", "heartbeat", "stats"})
            service.service().seed("POST", path(QString::fromLatin1(name)), FakeReply::noContent());
        relay = std::make_shared<LiveKitVoice>(program.messenger(), []() -> QCoro::Task<> { co_return; });
        call = std::make_unique<P2PCallEngine>(service.api(), program.messenger(), QStringLiteral("/screen-calls"),
                                               service.clock(),
                                               [this]() -> std::shared_ptr<VoiceEngine> { return relay; });
        call->addListener([this] { ++notified; });
        // The far ends never connect: no watchdog or heartbeat cuts in while
        // a test moves the clock on.
        P2PCallEngine::Delays delays;
        delays.heartbeat = delays.watchdog = delays.restartEscalation = Milliseconds(24 * 3600 * 1000);
        call->setDelays(delays);
    }

    ~ScreenCall()
    {
        if (call && call->active())
            test::await(call->close());
        call.reset();
        relay.reset();
        service.stop();
    }

    static QString path(const QString &name) { return QStringLiteral("/screen-calls/call-1/") + name; }

    // Begins with the limits and dials the peers ("pc-1" ... in order).
    bool begin(const QStringList &peers, JsonMap limits = JsonMap(), bool videoAllowed = true)
    {
        JsonMap record;
        record.insert(QStringLiteral("id"), QStringLiteral("call-1"));
        record.insert(QStringLiteral("video_allowed"), videoAllowed);
        record.insert(QStringLiteral("limits"), limits);
        test::await(call->begin(record, JsonMap(), false, JsonMap(), QStringLiteral("1001"), false));
        for (const QString &peer : peers)
            test::await(call->joined({peer}));
        return started && call->peerIds() == peers;
    }

    // A far end announces what it sends and, unless `watchProtocol` is
    // false, which of this side's screens it watches.
    void announce(const QString &connection, const JsonMap &sources, bool watchProtocol = true,
                  const QStringList &watching = {})
    {
        JsonMap message;
        message.insert(QStringLiteral("media_sources"), sources);
        if (watchProtocol) {
            JsonList watched;
            for (const QString &screen : watching)
                watched.append(screen);
            message.insert(QStringLiteral("screen_watch_protocol"), 1);
            message.insert(QStringLiteral("screen_watch"), watched);
        }
        program.sendText(connection, encodeJson(message));
    }

    int offers() const { return program.count(QStringLiteral("createOffer")); }

    ServiceFixture service;
    bool started = false;
    ScreenProgram program;
    std::shared_ptr<LiveKitVoice> relay;
    std::unique_ptr<P2PCallEngine> call;
    int notified = 0;
};

} // namespace plimor::test
