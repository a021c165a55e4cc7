/*
 * Answers the recorder's method calls by driving two pipelines, one that records to a file and one
 * that streams chunks to a listener. Most calls are answered at once, but a stop keeps its result
 * in _stopping while a timer polls the recording for its end; checkStop, answerStop and cancel
 * share that state. A second timer moves captured audio from the stream pipeline to the event
 * sink. A pipeline becomes a member only after it has started, so a set pointer means one that
 * started.
 */
#include "media_plugin/recorder_channel.h"

#include "media_plugin/audio_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

namespace plimor {

namespace {

// A WAV header alone: the recording holds no sound.
constexpr qint64 recorderHeaderOnly = 44;
// Against the limit of 5000 ms this allows about 500 checks before a stop is given up.
constexpr int recorderStopPollMs = 10;

} // namespace

RecorderChannel::RecorderChannel(Messenger &messenger, RecorderSource source, QObject *parent)
    : QObject(parent),
      _channel(messenger, channelName),
      _source(source),
      _messenger(messenger)
{
    // The handler keeps the listener's sink in _streamSink, which stays empty while nobody
    // listens; sendChunks therefore tests it before each use.
    _messenger.setStreamHandler(streamChannelName, StreamHandler::keepingSinkIn(_streamSink), this);
    _streamPoll.setInterval(streamPollMs);
    connect(&_streamPoll, &QTimer::timeout, this, &RecorderChannel::sendChunks);
    _channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) { handle(call, result); },
                                  this);
    _stopPoll.setInterval(recorderStopPollMs);
    connect(&_stopPoll, &QTimer::timeout, this, &RecorderChannel::checkStop);
}

RecorderChannel::~RecorderChannel()
{
    // The handlers go first, so that no new call or listener arrives while the pipelines are taken
    // down. The cancel that follows still answers a waiting stop.
    _channel.removeMethodCallHandler();
    _messenger.removeStreamHandler(streamChannelName);
    cancel();
    stopStream();
}

void RecorderChannel::cancel()
{
    if (!_recording)
        return;
    // Copied before the reset, because the path is asked of the pipeline that the next line
    // destroys.
    const QString path = _recording->path();
    _recording.reset();
    QFile::remove(path);
    // A stop still waiting learns that nothing was kept.
    _stopPoll.stop();
    // The exchange empties _stopping before the answer goes out, so the same stop cannot be
    // answered twice.
    if (std::optional<MethodResult> stopping = std::exchange(_stopping, std::nullopt))
        stopping->success(QVariantMap{{QStringLiteral("path"), QVariant()}});
}

// Here ended() has three outcomes: no value while the recording is still finishing, true for a
// clean end and false for a failed one. Running past stopWaitMs counts as a failed end. With
// nothing left to wait for, the poll turns itself off.
void RecorderChannel::checkStop()
{
    if (!_recording || !_stopping) {
        _stopPoll.stop();
        return;
    }
    if (const std::optional<bool> ended = _recording->ended())
        answerStop(*ended);
    else if (_stopWait.hasExpired(stopWaitMs))
        answerStop(false);
}

// Needs both _recording and _stopping to be set, as checkStop makes sure, since both are
// dereferenced untested. Both are cleared before the answer, so the recorder is already free for a
// new start when the caller hears of it.
void RecorderChannel::answerStop(bool ended)
{
    _stopPoll.stop();
    const MethodResult result = *std::exchange(_stopping, std::nullopt);
    const QString path = _recording->path();
    _recording.reset();
    if (!ended) {
        // A file without its header's sizes is no note: it goes.
        QFile::remove(path);
        result.error(QStringLiteral("stopFailed"), QStringLiteral("the recording did not end cleanly"));
        return;
    }
    // A missing file has size 0 and lands here too. A file of 44 bytes is removed and answered
    // with a null path, while one of 46 bytes is kept.
    if (QFileInfo(path).size() <= recorderHeaderOnly) {
        QFile::remove(path);
        result.success(QVariantMap{{QStringLiteral("path"), QVariant()}});
        return;
    }
    result.success(QVariantMap{{QStringLiteral("path"), path}});
}

// Refuses while either pipeline exists. An empty id, or a source other than the microphone, skips
// the device list. The new pipeline stays local until it has started, so a failed start destroys
// it on return and leaves the members untouched.
void RecorderChannel::startStream(const QString &deviceId, const MethodResult &result)
{
    if (_recording || _streaming) {
        result.error(QStringLiteral("busy"), QStringLiteral("a recording is already running"));
        return;
    }
    // Only a microphone the device list holds is opened.
    if (!deviceId.isEmpty() && _source == RecorderSource::microphone && !audioDeviceListed(deviceId, true)) {
        result.error(QStringLiteral("deviceUnavailable"), QStringLiteral("the microphone is not listed"));
        return;
    }
    auto streaming = std::make_unique<AudioStreamPipeline>(_source);
    if (const std::optional<QString> failure = streaming->start(deviceId)) {
        result.error(QStringLiteral("startStreamFailed"), *failure);
        return;
    }
    _streaming = std::move(streaming);
    _streamPoll.start();
    result.success();
}

// Does no harm when nothing streams. The sink is kept, so the same listener also gets the chunks
// of a later stream.
void RecorderChannel::stopStream()
{
    _streamPoll.stop();
    _streaming.reset();
}

void RecorderChannel::sendChunks()
{
    if (!_streaming)
        return;
    // Checked before any audio is taken. The stream is stopped first, so the timer cannot report
    // the same failure again.
    if (_streaming->failed()) {
        stopStream();
        if (_streamSink)
            _streamSink->error(QStringLiteral("streamFailed"), QStringLiteral("the microphone stopped"));
        return;
    }
    // At 48 kHz, 16-bit mono, a tick of 20 ms brings about 960 samples or 1,920 bytes. The audio
    // is taken even without a listener and then dropped, so it does not pile up.
    const QByteArray pcm = _streaming->takeAvailable();
    if (!pcm.isEmpty() && _streamSink)
        _streamSink->success(pcm);
}

void RecorderChannel::handle(const MethodCall &call, const MethodResult &result)
{
    const QString &method = call.method;
    if (method == QLatin1String("hasPermission")) {
        // The microphone already records: asking again would open it twice.
        result.success(_recording ? true : AudioRecorderPipeline::sourceAvailable(_source));
    } else if (method == QLatin1String("start")) {
        // A missing argument becomes an empty path, which recorderPathAllowed then has to judge.
        const QString path = call.arguments.toMap().value(QStringLiteral("path")).toString();
        if (_recording) {
            result.error(QStringLiteral("busy"), QStringLiteral("a recording is already running or stopping"));
            return;
        }
        if (!recorderPathAllowed(path)) {
            result.error(QStringLiteral("invalidPath"), QStringLiteral("the path is not a recording place"));
            return;
        }
        auto recording = std::make_unique<AudioRecorderPipeline>(_source);
        if (const std::optional<QString> failure = recording->start(path)) {
            // The pipeline is destroyed before the file it may have begun is removed.
            recording.reset();
            QFile::remove(path);
            result.error(QStringLiteral("startFailed"), *failure);
            return;
        }
        _recording = std::move(recording);
        result.success();
    } else if (method == QLatin1String("stop")) {
        if (_stopping) {
            result.error(QStringLiteral("busy"), QStringLiteral("the recording is already stopping"));
            return;
        }
        if (!_recording) {
            result.success(QVariantMap{{QStringLiteral("path"), QVariant()}});
            return;
        }
        _stopping = result;
        _stopWait.start();
        _recording->finish();
        // Started before the first check, so that answerStop can turn it off again if the
        // recording has already ended.
        _stopPoll.start();
        checkStop();
    } else if (method == QLatin1String("startStream")) {
        startStream(call.arguments.toMap().value(QStringLiteral("deviceId")).toString(), result);
    } else if (method == QLatin1String("stopStream")) {
        stopStream();
        result.success();
    } else if (method == QLatin1String("cancel")) {
        // A stop still waiting gets its null path first, then the cancel itself is answered.
        cancel();
        result.success();
    } else {
        result.notImplemented();
    }
}

} // namespace plimor

#include "moc_recorder_channel.cpp"
