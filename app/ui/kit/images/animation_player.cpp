/*
 * Plays an animated image by decoding on the thread pool and showing frames from the event loop.
 * start asks for a frame, a worker reads it under a lock and posts it back, arrived sets the
 * timer, and showPending shows it and asks for the next. So one frame at most is read ahead.
 * Worker and player meet in a shared state that can outlive the player.
 */
#include "ui/kit/images/animation_player.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

namespace plimor {

namespace {

// Browsers show a frame that asks for 10 ms or less for 100 ms: such files
// were made for them, and would otherwise spin.
constexpr int tooShortMs = 10;
constexpr int delayForTooShortMs = 100;

class ReaderFrames : public AnimationFrames {
public:
    ReaderFrames(QByteArray bytes, QSize size) : _bytes(std::move(bytes)), _size(size) {}

    Frame next() override
    {
        if (!_reader)
            open();
        Frame frame;
        if (!_reader->read(&frame.image))
            return {};
        frame.delayMs = _reader->nextImageDelay();
        return frame;
    }

    bool rewind() override
    {
        open();
        return _reader->canRead();
    }

    int loopCount() const override { return _loops; }

private:
    // Made on the worker that reads first, so the reader's device is never
    // shared between threads while in use.
    void open()
    {
        // The old reader must go first, because it still points at the buffer that the next line
        // replaces.
        _reader.reset();
        _buffer = std::make_unique<QBuffer>();
        _buffer->setData(_bytes);
        _buffer->open(QIODevice::ReadOnly);
        _reader = std::make_unique<QImageReader>(_buffer.get());
        _reader->setAutoTransform(true);
        if (_size.isValid())
            _reader->setScaledSize(_size);
        _loops = _reader->loopCount();
    }

    QByteArray _bytes;
    QSize _size;
    std::unique_ptr<QBuffer> _buffer;
    std::unique_ptr<QImageReader> _reader;
    int _loops = 0;
};

} // namespace

std::unique_ptr<AnimationFrames> decodedFrames(QByteArray bytes, QSize size)
{
    return std::make_unique<ReaderFrames>(std::move(bytes), size);
}

// What the worker reads with: the frames, the loops left, and the player to
// hand frames to, which only the event loop reads or clears.
struct AnimationPlayer::Shared {
    // Guards the fields below except player; workers hold it while they decode.
    std::mutex reading;
    std::unique_ptr<AnimationFrames> frames;
    bool started = false;
    int loopsLeft = 0;
    // Frames read in the current pass. While it is zero there is no rewind, so data without a
    // readable frame ends instead of looping.
    int shown = 0;
    AnimationPlayer *player = nullptr;
};

AnimationPlayer::AnimationPlayer(std::unique_ptr<AnimationFrames> frames, QObject *parent)
    : QObject(parent),
      _shared(std::make_shared<Shared>())
{
    _shared->frames = std::move(frames);
    _shared->player = this;
    _due.setSingleShot(true);
    connect(&_due, &QTimer::timeout, this, &AnimationPlayer::showPending);
}

AnimationPlayer::~AnimationPlayer()
{
    // A worker may still hold the shared state; its late frame then finds no player and is
    // dropped.
    _shared->player = nullptr;
}

void AnimationPlayer::start()
{
    if (_running)
        return;
    _running = true;
    _clock.start();
    _dueAtMs = 0;
    readNext();
}

void AnimationPlayer::readNext()
{
    QThreadPool::globalInstance()->start([shared = _shared] {
        AnimationFrames::Frame frame;
        {
            const std::lock_guard lock(shared->reading);
            AnimationFrames &frames = *shared->frames;
            frame = frames.next();
            // The loop count is known only once the first read has opened the data.
            if (!shared->started) {
                shared->started = true;
                shared->loopsLeft = frames.loopCount();
            }
            // Here a pass has ended. A count of 2 allows two rewinds, so three passes; a negative
            // count is never lowered and loops without end.
            if (frame.image.isNull() && shared->shown > 0 && shared->loopsLeft != 0 && frames.rewind()) {
                if (shared->loopsLeft > 0)
                    --shared->loopsLeft;
                shared->shown = 0;
                frame = frames.next();
            }
            if (!frame.image.isNull())
                ++shared->shown;
        }
        // Posted to the application object rather than the player, which may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, frame = std::move(frame)] {
                if (shared->player)
                    shared->player->arrived(frame);
            },
            Qt::QueuedConnection);
    });
}

void AnimationPlayer::arrived(const AnimationFrames::Frame &frame)
{
    if (frame.image.isNull()) {
        _running = false;
        return;
    }
    _pending = frame;
    // Decoding time comes off the wait: due at 100 with 30 elapsed waits 70 ms, and a late frame
    // shows at once.
    _due.start(int(std::max<qint64>(0, _dueAtMs - _clock.elapsed())));
}

void AnimationPlayer::showPending()
{
    _current = _pending.image;
    const int delay = _pending.delayMs <= tooShortMs ? delayForTooShortMs : _pending.delayMs;
    // Counted from the moment of showing, so a late frame still gets its full delay.
    _dueAtMs = _clock.elapsed() + delay;
    _pending = {};
    Q_EMIT frameChanged();
    readNext();
}

} // namespace plimor

#include "moc_animation_player.cpp"
