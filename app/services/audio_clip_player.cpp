#include "services/audio_clip_player.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace detail {

// One clip's player, output and bytes. Made anew for every clip and let go
// with deleteLater: a stop often comes from inside one of the player's own
// signals, where deleting it at once would pull the floor from under it.
// Children go in the order they were made, so the player lets go of the
// buffer before the buffer goes.
struct MediaClipPlayerParts : QObject {
    QMediaPlayer *player = new QMediaPlayer(this);
    QAudioOutput *output = new QAudioOutput(this);
    QBuffer *buffer = new QBuffer(this);
};

} // namespace detail

namespace {

// What a load waits on: the player may go while the wait is on.
class ClipLoadRelay : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void settled(QString error);
};

bool clipLoaded(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
}

} // namespace

QString audioClipFileName(const QString &mimeType)
{
    const QString type = mimeType.section(u';', 0, 0).trimmed().toLower();
    if (type == u"audio/ogg" || type == u"audio/opus" || type == u"audio/vorbis")
        return u"clip.ogg"_s;
    if (type == u"audio/wav" || type == u"audio/x-wav" || type == u"audio/wave" || type == u"audio/vnd.wave")
        return u"clip.wav"_s;
    if (type == u"audio/mpeg" || type == u"audio/mp3")
        return u"clip.mp3"_s;
    if (type == u"audio/mp4" || type == u"audio/aac" || type == u"audio/x-m4a")
        return u"clip.m4a"_s;
    if (type == u"audio/webm")
        return u"clip.webm"_s;
    if (type == u"audio/flac" || type == u"audio/x-flac")
        return u"clip.flac"_s;
    return u"clip"_s;
}

MediaClipPlayer::MediaClipPlayer(Clock &clock, QObject *parent) : AudioClipPlayer(parent), _clock(clock) {}

MediaClipPlayer::~MediaClipPlayer()
{
    release();
}

void MediaClipPlayer::release()
{
    if (!_parts)
        return;
    detail::MediaClipPlayerParts *parts = _parts.release();
    parts->player->disconnect(this);
    parts->player->stop();
    parts->deleteLater();
}

QCoro::Task<> MediaClipPlayer::play(QByteArray bytes, QString mimeType)
{
    const quint64 generation = ++_generation;
    release();
    if (bytes.isEmpty())
        throw std::runtime_error("The clip is empty");
    _parts = std::make_unique<detail::MediaClipPlayerParts>();
    QMediaPlayer *player = _parts->player;
    _parts->buffer->setData(bytes);
    _parts->buffer->open(QIODevice::ReadOnly);
    _parts->output->setVolume(float(_volume));
    player->setAudioOutput(_parts->output);
    connect(player, &QMediaPlayer::positionChanged, this, &AudioClipPlayer::positionChanged);
    connect(player, &QMediaPlayer::durationChanged, this, &AudioClipPlayer::durationChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            Q_EMIT completed();
    });
    // The name only hints at the format; the decoder still reads the bytes.
    player->setSourceDevice(_parts->buffer, QUrl(audioClipFileName(mimeType)));

    if (player->error() != QMediaPlayer::NoError)
        throw std::runtime_error(player->errorString().toStdString());
    if (!clipLoaded(player->mediaStatus())) {
        auto relay = std::make_unique<ClipLoadRelay>();
        ClipLoadRelay *waiter = relay.get();
        connect(player, &QMediaPlayer::mediaStatusChanged, waiter, [waiter](QMediaPlayer::MediaStatus status) {
            if (clipLoaded(status))
                Q_EMIT waiter->settled(QString());
            else if (status == QMediaPlayer::InvalidMedia)
                Q_EMIT waiter->settled(u"The clip cannot be decoded"_s);
        });
        connect(player, &QMediaPlayer::errorOccurred, waiter, [waiter](QMediaPlayer::Error, const QString &text) {
            Q_EMIT waiter->settled(text.isEmpty() ? u"The clip cannot be played"_s : text);
        });
        connect(player, &QObject::destroyed, waiter, [waiter] { Q_EMIT waiter->settled(u"stopped"_s); });
        TimerHandle timer =
            _clock.schedule(loadTimeout, [waiter] { Q_EMIT waiter->settled(u"The clip did not load in time"_s); });
        QPointer<MediaClipPlayer> self(this);
        const QString error = co_await qCoro(waiter, &ClipLoadRelay::settled);
        timer.cancel();
        // Overtaken by a stop or another clip: that one speaks for the player.
        if (!self || _generation != generation)
            co_return;
        if (!error.isEmpty()) {
            release();
            throw std::runtime_error(error.toStdString());
        }
    }
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
    player->play();
    if (player->error() != QMediaPlayer::NoError) {
        const QString error = player->errorString();
        release();
        throw std::runtime_error(error.toStdString());
    }
}

QCoro::Task<> MediaClipPlayer::stop()
{
    ++_generation;
    release();
    co_return;
}

void MediaClipPlayer::setVolume(double volume)
{
    _volume = volume;
    if (_parts)
        _parts->output->setVolume(float(volume));
}

qint64 MediaClipPlayer::durationMs() const
{
    return _parts ? _parts->player->duration() : 0;
}

qint64 MediaClipPlayer::positionMs() const
{
    return _parts ? _parts->player->position() : 0;
}

} // namespace plimor

#include "audio_clip_player.moc"
#include "moc_audio_clip_player.cpp"
