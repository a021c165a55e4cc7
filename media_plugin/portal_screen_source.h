#pragma once

#include "media_plugin/screen_source.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace plimor {

// Turns the PipeWire stream a portal handed over into a running capture:
// `description` is a GStreamer source (pipewiresrc fd=… path=…) and `fd` the
// connection to PipeWire that it names, which the capture owns and closes.
using PortalPipelineFactory = std::function<std::unique_ptr<ScreenCapture>(
    const QString &description, int fd, int fps, std::shared_ptr<VideoProcessingAdapter> adapter,
    ScreenCaptureCallbacks callbacks)>;

// What the desktop portal said of its screen casting.
struct PortalScreenCast {
    // The portal's unique bus name: answers to our requests must come from it.
    QString owner;
    uint version = 0;
    // Bit 1 monitors, bit 2 windows.
    uint sourceTypes = 0;
    // Bit 1 hidden, bit 2 embedded, bit 4 as metadata.
    uint cursorModes = 0;
};

struct PortalCaptureRequest {
    // 1 a monitor, 2 a window (the portal's source types).
    uint sourceType = 1;
    int fps = 30;
    // A choice the portal gave for this entry before; empty lets its dialog
    // ask. Kept in memory only: it stands for the user's consent.
    QString restoreToken;
};

// One screen cast through org.freedesktop.portal.ScreenCast on the session
// bus: CreateSession, SelectSources, Start (the portal's own dialog is the
// choice), OpenPipeWireRemote, then the stream through a pipeline. Every
// D-Bus call is asynchronous. Each request's Response is subscribed before
// the request is sent, on the path the portal will give it, because a
// portal may answer before its reply to the call arrives.
class PortalScreenCapturer final : public QObject, public ScreenCapture {
    Q_OBJECT

public:
    PortalScreenCapturer(QDBusConnection bus, PortalScreenCast portal, PortalCaptureRequest request,
                         std::shared_ptr<VideoProcessingAdapter> adapter, ScreenCaptureCallbacks callbacks,
                         PortalPipelineFactory pipelines, std::function<void(const QString &)> restoreTokenGiven);
    // Closes the open request and the session and stops the stream; no
    // callback runs from here on.
    ~PortalScreenCapturer() override;

    // Begins from the event loop, so that no callback runs inside the call
    // that made the capture.
    void start();

private Q_SLOTS:
    void requestAnswered(uint response, const QVariantMap &results);
    void sessionClosed(const QVariantMap &details);

private:
    enum class Step { Idle, CreateSession, SelectSources, Start, OpenRemote, Streaming, Over };

    void begin();
    void sendRequest(Step step, const QString &method, QVariantList arguments, QVariantMap options);
    void requestSent(Step step, const QDBusMessage &reply);
    void watchRequest(const QString &path);
    void unwatchRequest();
    void selectSources();
    void startSession();
    void openRemote();
    void remoteOpened(const QDBusMessage &reply);
    void watchForSilence();
    void fail(const QString &reason);
    void report(const ScreenCaptureStart &start);
    void endOnItsOwn();
    void deliver(std::function<void()> callback);
    void release();
    QDBusMessage portalCall(const QString &method) const;

    QDBusConnection _bus;
    const PortalScreenCast _portal;
    const PortalCaptureRequest _request;
    std::shared_ptr<VideoProcessingAdapter> _adapter;
    ScreenCaptureCallbacks _callbacks;
    PortalPipelineFactory _pipelines;
    std::function<void(const QString &)> _restoreTokenGiven;

    Step _step = Step::Idle;
    QString _requestPath;
    QString _session;
    bool _sessionWatched = false;
    bool _sessionGone = false;
    uint _streamNode = 0;
    bool _startReported = false;
    bool _running = false;
    std::unique_ptr<ScreenCapture> _pipeline;
    std::uint64_t _frameSink = 0;
    QPointer<QTimer> _silenceCheck;
};

// The desktop portal as a screen source. It lists nothing of the desktop:
// one entry per kind the portal offers ("portal:screen", "portal:window",
// named by text keys the share dialog translates), whose capture lets the
// portal's own dialog choose. The portal's presence, version and kinds are
// asked once, asynchronously; until it has answered it counts as not there.
// `probed` runs once on the main thread when that is settled either way (the
// tests await it). `pipelines` replaces the PipeWire pipeline (tests).
std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus, std::function<void()> probed = {},
                                                     PortalPipelineFactory pipelines = {});

} // namespace plimor
