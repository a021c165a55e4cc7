#include "services/alerts/alert_audio.h"

#include "services/alerts/alert_mix.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QHash>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int feedIntervalMs = 20;
// What the server holds ahead: the delay before a sound is heard.
constexpr int bufferedMs = 100;
constexpr int quietMsBeforeClosing = 1000;

} // namespace

// The one stream every alert sound plays into, written only here. Qt 6.4's
// own players (QSoundEffect) feed their stream from queued calls that can
// run after a sound's end has closed it, and libpulse then aborts the
// program; a stream written in push mode by its owner alone is never
// written after it was stopped. A stream the server no longer holds (the
// server went, the device was taken away) ends what plays, and the next
// sound opens a new one.
class AlertOutput final : public QObject {
public:
    AlertOutput()
    {
        _timer.setInterval(feedIntervalMs);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { feed(); });
    }
    ~AlertOutput() override
    {
        close();
        // No event loop may turn again (the program is ending) to take
        // what close() handed it: the sink goes now.
        delete _closing.data();
    }

    std::optional<AlertSamples> samples(const QString &asset)
    {
        if (const auto known = _loaded.constFind(asset); known != _loaded.constEnd())
            return *known;
        QFile file(u":/"_s + asset);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<AlertSamples> read = readAlertWav(file.readAll());
        if (read)
            _loaded.insert(asset, *read);
        return read;
    }

    quint64 play(AlertSamples samples, double volume, bool loop, std::function<void()> ended)
    {
        const quint64 id = _mix.add(std::move(samples), volume, loop);
        _ended.insert(id, std::move(ended));
        if (!open()) {
            // No sound server: the sound ends unheard, after the caller
            // has its id.
            _mix.remove(id);
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    if (std::function<void()> done = _ended.take(id))
                        done();
                },
                Qt::QueuedConnection);
            return id;
        }
        _quietSamples = 0;
        feed();
        return id;
    }

    void stop(quint64 id)
    {
        _mix.remove(id);
        _ended.remove(id);
    }

private:
    bool open()
    {
        if (_sink)
            return true;
        QAudioFormat format;
        format.setSampleRate(alertSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        auto *sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format);
        sink->setBufferSize(qsizetype(format.bytesForDuration(bufferedMs * 1000)));
        QIODevice *device = sink->start();
        if (!device) {
            sink->deleteLater();
            return false;
        }
        _sink = sink;
        _device = device;
        _quietSamples = 0;
        _timer.start();
        return true;
    }

    void close()
    {
        _timer.stop();
        // Stopping deletes the device; the sink goes from the event loop,
        // since it runs the loop itself as it goes.
        _device = nullptr;
        if (QAudioSink *sink = std::exchange(_sink, nullptr)) {
            sink->stop();
            sink->deleteLater();
            _closing = sink;
        }
    }

    // Keeps the server's buffer full: the sounds, then silence until a
    // quiet second closes the stream.
    void feed()
    {
        if (!_sink)
            return;
        const qsizetype room = _sink->state() == QAudio::StoppedState ? -1 : _sink->bytesFree();
        if (room < 0) {
            endAll();
            return;
        }
        const qsizetype count = room / qsizetype(sizeof(qint16));
        if (count == 0)
            return;
        QList<qint16> block(count);
        const QList<quint64> ended = _mix.mix(block.data(), count);
        _device->write(reinterpret_cast<const char *>(block.constData()), count * qsizetype(sizeof(qint16)));
        _quietSamples = _mix.playing() ? 0 : _quietSamples + count;
        if (_quietSamples >= qsizetype(alertSampleRate) * quietMsBeforeClosing / 1000)
            close();
        for (const quint64 id : ended)
            if (std::function<void()> done = _ended.take(id))
                done();
    }

    void endAll()
    {
        close();
        _mix.clear();
        const QHash<quint64, std::function<void()>> ended = std::exchange(_ended, {});
        for (const std::function<void()> &done : ended)
            done();
    }

    QAudioSink *_sink = nullptr;
    // The last sink closed, until the event loop takes it.
    QPointer<QAudioSink> _closing;
    QIODevice *_device = nullptr;
    QTimer _timer;
    AlertMix _mix;
    QHash<quint64, std::function<void()>> _ended;
    QHash<QString, AlertSamples> _loaded;
    qsizetype _quietSamples = 0;
};

namespace {

class MixedPlayer final : public AlertPlayer {
public:
    explicit MixedPlayer(std::shared_ptr<AlertOutput> output) : _output(std::move(output)) {}
    ~MixedPlayer() override { stop(); }

    QCoro::Task<bool> load(QString asset) override
    {
        _samples = _output->samples(asset);
        co_return _samples.has_value();
    }

    void play(double volume, bool loop) override
    {
        stop();
        if (!_samples)
            return;
        _playing = _output->play(*_samples, volume, loop, [this] {
            _playing = 0;
            if (finished)
                std::exchange(finished, nullptr)();
        });
    }

    void stop() override
    {
        if (_playing)
            _output->stop(std::exchange(_playing, 0));
    }

private:
    std::shared_ptr<AlertOutput> _output;
    std::optional<AlertSamples> _samples;
    quint64 _playing = 0;
};

} // namespace

MixedAlertAudio::MixedAlertAudio() : _output(std::make_shared<AlertOutput>()) {}

MixedAlertAudio::~MixedAlertAudio() = default;

std::unique_ptr<AlertPlayer> MixedAlertAudio::player()
{
    return std::make_unique<MixedPlayer>(_output);
}

} // namespace plimor
