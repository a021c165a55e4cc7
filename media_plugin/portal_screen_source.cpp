#include "media_plugin/portal_screen_source.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/screen_capture_pipeline.h"
#include "media_plugin/video_processing_adapter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace plimor {

namespace {

QString portalText(const char *text)
{
    return QString::fromLatin1(text);
}

const QString portalService = portalText("org.freedesktop.portal.Desktop");
const QString portalPath = portalText("/org/freedesktop/portal/desktop");
const QString screenCastInterface = portalText("org.freedesktop.portal.ScreenCast");
const QString requestInterface = portalText("org.freedesktop.portal.Request");
const QString sessionInterface = portalText("org.freedesktop.portal.Session");

const QString portalScreenId = portalText("portal:screen");
const QString portalWindowId = portalText("portal:window");

constexpr uint monitorSource = 1;
constexpr uint windowSource = 2;
constexpr uint embeddedCursor = 2;
// Restore tokens and persist modes came with version 4. Mode 1 keeps the
// choice while this program runs; mode 2 (until revoked) would outlive what
// the user agreed to.
constexpr uint restoreTokenVersion = 4;
constexpr uint persistWhileRunning = 1;

// The portal's Response codes.
constexpr uint responseSuccess = 0;
constexpr uint responseCancelled = 1;

// pipewiresrc says nothing when the stream's producer goes away (the
// compositor's stream ends without the session closing): it just stops.
// Its keepalive resends the last frame of a still screen at least once a
// second, so this long without a frame means the stream is over.
constexpr qint64 silentStreamMs = 5000;
constexpr int silenceCheckMs = 1000;

// The two ways a screen cast cannot begin, in this system's words.
QString portalUnavailable()
{
    return portalText("The desktop portal does not offer screen casting");
}

QString nothingToCapture()
{
    return portalText("The desktop portal gave no screen or window to capture");
}

// A token the portal puts into the path of the request or session it makes
// for us; only letters, digits and underscores are allowed.
QString handleToken()
{
    return portalText("plimor_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Where the portal will publish a request: our unique name without its ':'
// and with '_' for each '.', then the token.
QString predictedRequestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalText("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString pathText(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The node of the first stream in Start's results, or none.
std::optional<uint> firstStreamNode(const QVariantMap &results)
{
    const QVariant streams = results.value(portalText("streams"));
    if (streams.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    std::optional<uint> node;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node)
            node = id;
    }
    argument.endArray();
    return node;
}

QString dbusFailure(const QDBusMessage &reply)
{
    // The error's name only: its message may carry a path of the user's.
    return portalText("The desktop portal refused the screen cast (%1)").arg(reply.errorName());
}

} // namespace

PortalScreenCapturer::PortalScreenCapturer(QDBusConnection bus, PortalScreenCast portal, PortalCaptureRequest request,
                                           std::shared_ptr<VideoProcessingAdapter> adapter,
                                           ScreenCaptureCallbacks callbacks, PortalPipelineFactory pipelines,
                                           std::function<void(const QString &)> restoreTokenGiven)
    : _bus(std::move(bus)),
      _portal(std::move(portal)),
      _request(std::move(request)),
      _adapter(std::move(adapter)),
      _callbacks(std::move(callbacks)),
      _pipelines(std::move(pipelines)),
      _restoreTokenGiven(std::move(restoreTokenGiven))
{}

PortalScreenCapturer::~PortalScreenCapturer()
{
    _callbacks = {};
    release();
}

void PortalScreenCapturer::start()
{
    QMetaObject::invokeMethod(this, &PortalScreenCapturer::begin, Qt::QueuedConnection);
}

void PortalScreenCapturer::begin()
{
    if (_step != Step::Idle)
        return;
    if (!_bus.isConnected() || _portal.owner.isEmpty() || !(_portal.sourceTypes & _request.sourceType)) {
        fail(portalUnavailable());
        return;
    }
    sendRequest(Step::CreateSession, portalText("CreateSession"), {},
                QVariantMap{{portalText("session_handle_token"), handleToken()}});
}

QDBusMessage PortalScreenCapturer::portalCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
}

void PortalScreenCapturer::sendRequest(Step step, const QString &method, QVariantList arguments, QVariantMap options)
{
    const QString token = handleToken();
    options.insert(portalText("handle_token"), token);
    _step = step;
    watchRequest(predictedRequestPath(_bus, token));
    QDBusMessage call = portalCall(method);
    arguments.append(options);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        requestSent(step, finished->reply());
    });
}

void PortalScreenCapturer::requestSent(Step step, const QDBusMessage &reply)
{
    // The Response may have come first; then this step is over already.
    if (_step != step)
        return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail(dbusFailure(reply));
        return;
    }
    // Portals before version 0.9 made up their own path: follow it.
    const QString path = pathText(reply.arguments().constFirst());
    if (!path.isEmpty() && path != _requestPath)
        watchRequest(path);
}

void PortalScreenCapturer::watchRequest(const QString &path)
{
    unwatchRequest();
    _requestPath = path;
    _bus.connect(_portal.owner, _requestPath, requestInterface, portalText("Response"), this,
                 SLOT(requestAnswered(uint, QVariantMap)));
}

void PortalScreenCapturer::unwatchRequest()
{
    if (_requestPath.isEmpty())
        return;
    _bus.disconnect(_portal.owner, _requestPath, requestInterface, portalText("Response"), this,
                    SLOT(requestAnswered(uint, QVariantMap)));
    _requestPath.clear();
}

void PortalScreenCapturer::requestAnswered(uint response, const QVariantMap &results)
{
    const Step step = _step;
    if (step != Step::CreateSession && step != Step::SelectSources && step != Step::Start)
        return;
    // The portal closes a request once it has answered.
    unwatchRequest();
    if (response == responseCancelled) {
        report(ScreenCaptureStart{ScreenCaptureStart::Outcome::Declined, {}, {}});
        return;
    }
    if (response != responseSuccess) {
        fail(portalText("The desktop portal could not start the screen cast"));
        return;
    }
    switch (step) {
    case Step::CreateSession:
        _session = pathText(results.value(portalText("session_handle")));
        if (_session.isEmpty()) {
            fail(portalText("The desktop portal made no screen-cast session"));
            return;
        }
        _sessionWatched = _bus.connect(_portal.owner, _session, sessionInterface, portalText("Closed"), this,
                                       SLOT(sessionClosed(QVariantMap)));
        selectSources();
        return;
    case Step::SelectSources:
        startSession();
        return;
    case Step::Start: {
        const std::optional<uint> node = firstStreamNode(results);
        if (!node) {
            fail(nothingToCapture());
            return;
        }
        const QString token = results.value(portalText("restore_token")).toString();
        if (!token.isEmpty() && _restoreTokenGiven)
            _restoreTokenGiven(token);
        _streamNode = *node;
        openRemote();
        return;
    }
    default:
        return;
    }
}

void PortalScreenCapturer::selectSources()
{
    QVariantMap options{{portalText("types"), _request.sourceType}, {portalText("multiple"), false}};
    if (_portal.cursorModes & embeddedCursor)
        options.insert(portalText("cursor_mode"), embeddedCursor);
    if (_portal.version >= restoreTokenVersion) {
        options.insert(portalText("persist_mode"), persistWhileRunning);
        if (!_request.restoreToken.isEmpty())
            options.insert(portalText("restore_token"), _request.restoreToken);
    }
    sendRequest(Step::SelectSources, portalText("SelectSources"), {QVariant::fromValue(QDBusObjectPath(_session))},
                options);
}

void PortalScreenCapturer::startSession()
{
    // No parent window: the program's windows have no handle the portal reads.
    sendRequest(Step::Start, portalText("Start"), {QVariant::fromValue(QDBusObjectPath(_session)), QString()}, {});
}

void PortalScreenCapturer::openRemote()
{
    _step = Step::OpenRemote;
    QDBusMessage call = portalCall(portalText("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(_session)), QVariantMap()});
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (_step == Step::OpenRemote)
            remoteOpened(finished->reply());
    });
}

void PortalScreenCapturer::remoteOpened(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail(dbusFailure(reply));
        return;
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The message's copy closes with it; the pipeline owns one of its own.
    const int fd = descriptor.isValid() ? fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) {
        fail(portalText("The desktop portal gave no PipeWire connection"));
        return;
    }
    _step = Step::Streaming;
    const int fps = _request.fps < 2 ? 1 : _request.fps;
    // A still screen makes PipeWire send nothing; resending the last frame
    // at the frame interval keeps the track and its far end alive.
    const int keepaliveMs = 1000 / fps;
    // The stream names its media so that the session manager links it to
    // the portal's node; without them WirePlumber finds no target for it.
    const QString description =
        portalText("pipewiresrc fd=%1 path=%2 keepalive-time=%3 do-timestamp=true"
                   " stream-properties=\"props,media.type=Video,media.category=Capture,media.role=Screen\"")
            .arg(fd)
            .arg(_streamNode)
            .arg(keepaliveMs);
    // The pipeline reports from its own code; hand each report to the event
    // loop so that a caller may destroy this capture inside its callback.
    ScreenCaptureCallbacks relay;
    relay.started = [this](const ScreenCaptureStart &start) {
        QMetaObject::invokeMethod(
            this,
            [this, start] {
                if (start.outcome != ScreenCaptureStart::Outcome::Started) {
                    fail(start.reason);
                    return;
                }
                watchForSilence();
                report(start);
            },
            Qt::QueuedConnection);
    };
    relay.ended = [this] { QMetaObject::invokeMethod(this, &PortalScreenCapturer::endOnItsOwn, Qt::QueuedConnection); };
    _pipeline = _pipelines(description, fd, fps, _adapter, std::move(relay));
    if (!_pipeline)
        fail(portalText("The PipeWire stream could not be opened"));
}

void PortalScreenCapturer::watchForSilence()
{
    if (!_adapter || !_adapter->source() || _frameSink)
        return;
    auto lastFrame = std::make_shared<std::atomic<qint64>>(0);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    _frameSink = _adapter->source()->attach(
        [lastFrame, clock](const VideoFrame &) { lastFrame->store(clock->elapsed(), std::memory_order_relaxed); });
    auto *check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this, lastFrame, clock] {
        if (_running && clock->elapsed() - lastFrame->load(std::memory_order_relaxed) > silentStreamMs) {
            qCWarning(mediaLog) << "portal screen cast: the PipeWire stream went silent";
            endOnItsOwn();
        }
    });
    lastFrame->store(clock->elapsed());
    check->start(silenceCheckMs);
    _silenceCheck = check;
}

void PortalScreenCapturer::sessionClosed(const QVariantMap &)
{
    // The portal's session is gone: it will not answer or stream again.
    _sessionGone = true;
    if (_running)
        endOnItsOwn();
    else
        fail(portalText("The desktop portal closed the screen-cast session"));
}

void PortalScreenCapturer::fail(const QString &reason)
{
    // A stream that failed after its capture was over changes nothing.
    if (_startReported && !_running)
        return;
    qCWarning(mediaLog).noquote() << "portal screen cast failed:" << reason;
    report(ScreenCaptureStart{ScreenCaptureStart::Outcome::Failed, {}, reason});
}

void PortalScreenCapturer::report(const ScreenCaptureStart &start)
{
    if (_startReported) {
        // A failure after the start is the capture's end.
        if (start.outcome != ScreenCaptureStart::Outcome::Started)
            endOnItsOwn();
        return;
    }
    _startReported = true;
    _running = start.outcome == ScreenCaptureStart::Outcome::Started;
    if (!_running)
        release();
    auto started = std::move(_callbacks.started);
    _callbacks.started = nullptr;
    if (!_running)
        _callbacks.ended = nullptr;
    if (started)
        deliver([started = std::move(started), start] { started(start); });
}

void PortalScreenCapturer::endOnItsOwn()
{
    if (!_running)
        return;
    _running = false;
    release();
    auto ended = std::move(_callbacks.ended);
    _callbacks.ended = nullptr;
    if (ended)
        deliver(std::move(ended));
}

void PortalScreenCapturer::deliver(std::function<void()> callback)
{
    // From the application's own event, never from inside a D-Bus slot,
    // a timer or the pipeline's report: the owner may destroy this capture
    // in the callback. A capture destroyed before then reports nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [capture = QPointer<PortalScreenCapturer>(this), callback = std::move(callback)] {
            if (capture)
                callback();
        },
        Qt::QueuedConnection);
}

void PortalScreenCapturer::release()
{
    if (_step == Step::Over)
        return;
    _step = Step::Over;
    if (!_requestPath.isEmpty()) {
        // Closing an open request takes the portal's dialog away.
        _bus.send(QDBusMessage::createMethodCall(portalService, _requestPath, requestInterface, portalText("Close")));
        unwatchRequest();
    }
    if (_sessionWatched) {
        _bus.disconnect(_portal.owner, _session, sessionInterface, portalText("Closed"), this,
                        SLOT(sessionClosed(QVariantMap)));
        _sessionWatched = false;
    }
    if (!_session.isEmpty() && !_sessionGone)
        _bus.send(QDBusMessage::createMethodCall(portalService, _session, sessionInterface, portalText("Close")));
    if (_silenceCheck)
        _silenceCheck->stop();
    if (_frameSink) {
        _adapter->source()->detach(_frameSink);
        _frameSink = 0;
    }
    // Stops the stream and closes the PipeWire connection it owns.
    _pipeline.reset();
}

namespace {

// What the source knows of the portal, shared with its captures, which may
// outlive it.
struct PortalState {
    bool probed = false;
    PortalScreenCast portal;
    // The portal's restore token of each entry, dropped by a forced listing.
    QHash<QString, QString> restoreTokens;
    quint64 generation = 0;
};

// A capture that fails from the event loop, for what cannot start at all.
class RefusedCapture final : public QObject, public ScreenCapture {
public:
    RefusedCapture(QString reason, ScreenCaptureCallbacks callbacks)
    {
        QTimer::singleShot(0, this, [started = std::move(callbacks.started), reason = std::move(reason)] {
            if (started)
                started(ScreenCaptureStart{ScreenCaptureStart::Outcome::Failed, {}, reason});
        });
    }
};

class PortalScreenSource final : public QObject, public ScreenSource {
public:
    PortalScreenSource(QDBusConnection bus, std::function<void()> probed, PortalPipelineFactory pipelines)
        : _bus(std::move(bus)),
          _pipelines(std::move(pipelines)),
          _state(std::make_shared<PortalState>())
    {
        if (!_pipelines)
            _pipelines = [](const QString &description, int fd, int fps,
                            std::shared_ptr<VideoProcessingAdapter> adapter, ScreenCaptureCallbacks callbacks) {
                ensureGStreamer();
                return std::make_unique<ScreenCapturePipeline>(description, fps, std::move(adapter),
                                                               std::move(callbacks), fd);
            };
        probe(std::move(probed));
    }

    bool capturePermitted() override { return _state->probed && offered() != 0; }

    std::optional<QString> unavailableReason() const override
    {
        if (_state->probed && offered() != 0)
            return std::nullopt;
        return portalUnavailable();
    }

    QList<ScreenSourceInfo> sources(const QStringList &types) override
    {
        QList<ScreenSourceInfo> listed;
        if (!_state->probed)
            return listed;
        if (types.contains(portalText("window")) && (offered() & windowSource))
            listed.append(ScreenSourceInfo{portalWindowId, portalText("sharePortalWindow"), portalText("window")});
        if (types.contains(portalText("screen")) && (offered() & monitorSource))
            listed.append(ScreenSourceInfo{portalScreenId, portalText("sharePortalScreen"), portalText("screen")});
        return listed;
    }

    // The portal shows its own previews in its dialog.
    QImage still(const QString &) override { return {}; }

    std::unique_ptr<ScreenCapture> capture(const ScreenSourceInfo &source, int fps,
                                           std::shared_ptr<VideoProcessingAdapter> adapter,
                                           ScreenCaptureCallbacks callbacks) override
    {
        const uint type = source.id == portalScreenId ? monitorSource : source.id == portalWindowId ? windowSource : 0;
        if (type == 0)
            return std::make_unique<RefusedCapture>(nothingToCapture(), std::move(callbacks));
        if (!capturePermitted() || !(offered() & type))
            return std::make_unique<RefusedCapture>(portalUnavailable(), std::move(callbacks));
        PortalCaptureRequest request{type, fps, _state->restoreTokens.value(source.id)};
        std::weak_ptr<PortalState> state = _state;
        const quint64 generation = _state->generation;
        auto keepToken = [state, generation, id = source.id](const QString &token) {
            // A choice made before a forced listing is not carried past it.
            if (const auto alive = state.lock(); alive && alive->generation == generation)
                alive->restoreTokens.insert(id, token);
        };
        auto capture =
            std::make_unique<PortalScreenCapturer>(_bus, _state->portal, std::move(request), std::move(adapter),
                                                   std::move(callbacks), _pipelines, std::move(keepToken));
        capture->start();
        return capture;
    }

    void forgetChoices() override
    {
        _state->restoreTokens.clear();
        ++_state->generation;
    }

private:
    uint offered() const { return _state->portal.sourceTypes & (monitorSource | windowSource); }

    void probe(std::function<void()> probed)
    {
        auto finish = [state = std::weak_ptr<PortalState>(_state),
                       probed = std::move(probed)](std::optional<PortalScreenCast> portal) {
            if (const auto alive = state.lock(); alive && portal) {
                alive->portal = *portal;
                alive->probed = true;
            }
            if (probed)
                probed();
        };
        if (!_bus.isConnected()) {
            QTimer::singleShot(0, this, [finish] { finish(std::nullopt); });
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            portalService, portalPath, portalText("org.freedesktop.DBus.Properties"), portalText("GetAll"));
        call.setArguments({screenCastInterface});
        auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [finish](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusMessage reply = finished->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                finish(std::nullopt);
                return;
            }
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
            PortalScreenCast portal;
            // The reply's sender is the portal's unique name, which is what
            // its signals come from.
            portal.owner = reply.service();
            portal.version = properties.value(portalText("version")).toUInt();
            portal.sourceTypes = properties.value(portalText("AvailableSourceTypes")).toUInt();
            portal.cursorModes = properties.value(portalText("AvailableCursorModes")).toUInt();
            if (portal.version == 0 || portal.owner.isEmpty())
                finish(std::nullopt);
            else
                finish(portal);
        });
    }

    QDBusConnection _bus;
    PortalPipelineFactory _pipelines;
    std::shared_ptr<PortalState> _state;
};

} // namespace

std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus, std::function<void()> probed,
                                                     PortalPipelineFactory pipelines)
{
    return std::make_unique<PortalScreenSource>(std::move(bus), std::move(probed), std::move(pipelines));
}

} // namespace plimor

#include "moc_portal_screen_source.cpp"
