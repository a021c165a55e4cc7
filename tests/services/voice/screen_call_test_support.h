#pragma once

// A mesh call as its screen share sees the world: a media program that
// records every call and gives made-up microphones, screens, connections,
// senders, statistics and frames, and plays the far ends (their tracks,
// their side channel and what they say on it); the service double takes
// the call's signals. Timers run on the service's virtual clock.

#include "call_program.h"
#include "services/voice/live_kit_voice.h"
#include "support/service_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QStringList>

#include <optional>

namespace plimor::test {

class ScreenProgram : public CallProgram {
public:
    ScreenProgram() : CallProgram(QStringLiteral("video"))
    {
        waitForListeners = true;
        listenOn(WebRtcBinding::eventChannelName);
    }

    // The capture of a local track ended by itself (its window closed).
    void endCapture(const QString &trackId)
    {
        post(WebRtcBinding::eventChannelName,
             QVariantMap{{QStringLiteral("event"), QStringLiteral("desktopCaptureEnded")},
                         {QStringLiteral("trackId"), trackId}});
    }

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

    static QString dataEvents(const QString &connection)
    {
        return WebRtcBinding::objectChannelPrefix + QStringLiteral("dataChannelEvent") + connection +
               QStringLiteral("dc-") + connection;
    }

protected:
    bool answer(const MethodCall &call, const QVariantMap &arguments, MethodResult &result) override
    {
        const QString connection = arguments.value(QStringLiteral("peerConnectionId")).toString();
        if (call.method == u"getUserMedia") {
            result.success(stream(QStringLiteral("microphone"), true, {}));
            return true;
        }
        if (call.method == u"getDisplayMedia") {
            // The program refuses a capture it cannot make as a channel error.
            if (displayRefusal) {
                result.error(*displayRefusal, QStringLiteral("Screen capture is not available yet"));
                return true;
            }
            const QVariantMap constraints = arguments.value(QStringLiteral("constraints")).toMap();
            const bool sound = displaySound && constraints.value(QStringLiteral("audio")).toBool();
            result.success(stream(QStringLiteral("screen"), sound, displaySettings));
            return true;
        }
        if (call.method == u"getDesktopSources") {
            result.success(QVariantMap{{QStringLiteral("sources"), desktopSources}});
            return true;
        }
        if (call.method == u"createDataChannel") {
            listenOn(dataEvents(connection));
            result.success(QVariantMap{{QStringLiteral("pluginId"), QStringLiteral("dc-") + connection},
                                       {QStringLiteral("label"), QStringLiteral("plimor")},
                                       {QStringLiteral("id"), 1}});
            return true;
        }
        if (call.method == u"captureFrameMemory") {
            if (holdFrames)
                _heldFrames.append(result);
            else
                result.success(frame);
            return true;
        }
        return false;
    }

private:
    QVariantMap stream(const QString &prefix, bool sound, const QVariantMap &settings)
    {
        const int n = ++_streams;
        QVariantList audio;
        if (sound)
            audio.append(track(prefix + QStringLiteral("-sound-%1").arg(n), QStringLiteral("audio")));
        QVariantList video;
        if (!settings.isEmpty()) {
            QVariantMap picture = track(prefix + QStringLiteral("-%1").arg(n), QStringLiteral("video"));
            picture.insert(QStringLiteral("settings"), settings);
            video.append(picture);
        }
        return QVariantMap{{QStringLiteral("streamId"), prefix + QStringLiteral("-stream-%1").arg(n)},
                           {QStringLiteral("audioTracks"), audio},
                           {QStringLiteral("videoTracks"), video}};
    }

    QList<MethodResult> _heldFrames;
    int _streams = 0;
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
struct ScreenCall : CallWorld {
    ScreenCall()
    {
        started = service.start();
        for (const char *name : {"signal", "heartbeat", "stats"})
            service.service().seed("POST", path(QString::fromLatin1(name)), FakeReply::noContent());
        relay = std::make_shared<LiveKitVoice>(program.messenger(), []() -> QCoro::Task<> { co_return; });
        open(program, service.clock(), service.api(), QStringLiteral("/screen-calls"),
             [this]() -> std::shared_ptr<VoiceEngine> { return relay; });
        call->addListener([this] { ++notified; });
        // The far ends never connect: no watchdog or heartbeat cuts in while
        // a test moves the clock on.
        P2PCallEngine::Delays delays;
        delays.heartbeat = delays.watchdog = delays.restartEscalation = never;
        call->setDelays(delays);
    }

    ~ScreenCall() override
    {
        end();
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
        beginAs(record);
        dial(peers);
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
    int notified = 0;
};

} // namespace plimor::test
