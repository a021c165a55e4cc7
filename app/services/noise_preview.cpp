/*
 * Records a short microphone sample, has the engine process it, and plays either version back.
 * `start` collects chunks, `finish` joins them into whole frames and stores `_before` and
 * `_after`, and `play` wraps one of them as a WAV for the player. `clear` stops all of this and
 * wipes the buffers. Because each step waits on hooks, `_generation` marks work that a later
 * `clear` or `start` has overtaken, and the shared `_alive` flag tells a resumed coroutine whether
 * the session still exists.
 */
#include "services/noise_preview.h"

#include "core/argument_error.h"

#include <QTimer>
#include <QtEndian>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Thrown and caught inside `finish` to bring its failure cases to one place; it never reaches a
// caller.
class PreviewFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void putText(char *at, const char *text)
{
    // Copies exactly four characters without the terminator, so `text` must hold at least four.
    std::memcpy(at, text, 4);
}

void putU32(char *at, quint32 value)
{
    qToLittleEndian<quint32>(value, at);
}

void putU16(char *at, quint16 value)
{
    qToLittleEndian<quint16>(value, at);
}

// Lets the event loop run once, so that a request made right after this one
// is seen before this one reaches the player.
QCoro::Task<> nextTurn()
{
    Completion<void> turn;
    QTimer::singleShot(0, [turn]() mutable { turn.setDone(); });
    co_await turn;
}

} // namespace

void wipePreviewBytes(const QByteArray &bytes) noexcept
{
    // `constData` does not detach, so copies sharing this buffer become zeros too. Data that must
    // survive needs a deep copy first.
    if (!bytes.isEmpty())
        sodium_memzero(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
}

QByteArray noisePreviewWav(const QByteArray &samples)
{
    const qsizetype length = samples.size();
    // A sample takes two bytes, so an odd length would cut one in half.
    if (length % 2 != 0 || length > noisePreviewLimitBytes)
        throw ArgumentError(u"samples"_s, u"Invalid preview audio"_s);
    // For 960 sample bytes the WAV has 1004 bytes, and the RIFF size field holds 996, the file
    // without its first eight bytes.
    QByteArray wav(44 + length, Qt::Uninitialized);
    char *header = wav.data();
    putText(header, "RIFF");
    putU32(header + 4, quint32(length + 36));
    putText(header + 8, "WAVE");
    putText(header + 12, "fmt ");
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 1);
    putU32(header + 24, 48000);
    putU32(header + 28, quint32(noisePreviewBytesPerSecond));
    putU16(header + 32, 2);
    putU16(header + 34, 16);
    putText(header + 36, "data");
    putU32(header + 40, quint32(length));
    if (length > 0)
        std::memcpy(header + 44, samples.constData(), size_t(length));
    return wav;
}

NoisePreviewSession::NoisePreviewSession(Hooks hooks, Clock &clock) : _hooks(std::move(hooks)), _clock(clock)
{
    // The chain starts out settled; otherwise the first `play` or `clear` would wait forever.
    _playChain.setDone();
}

NoisePreviewSession::~NoisePreviewSession()
{
    *_alive = false;
    cancelSubscription();
    wipeAll();
}

QCoro::Task<> NoisePreviewSession::start()
{
    // This copy lives in the coroutine frame, so it can be read after a wait even when the session
    // is gone. No member may be touched before it is checked.
    const std::shared_ptr<bool> alive = _alive;
    co_await clear();
    if (!*alive || _disposed)
        co_return;
    const quint64 generation = ++_generation;
    _recording = true;
    _failed = false;
    notifyListeners();

    // The running start is kept as a completion because `finish` and `clear` may have to wait for
    // the same start as this method.
    Completion<std::shared_ptr<NoisePreviewStream>> pending = share(_hooks.startCapture());
    _pendingStart = pending;
    std::shared_ptr<NoisePreviewStream> stream;
    bool started = true;
    try {
        stream = co_await pending;
    } catch (...) {
        started = false;
    }
    if (!*alive)
        co_return;
    if (!started) {
        // The capture's own reason ("Microphone permission required" …) is
        // the failed state; the caller sees success.
        if (generation != _generation)
            co_return;
        _recording = false;
        _failed = true;
        co_await stopCapture();
        if (*alive && !_disposed)
            notifyListeners();
        co_return;
    }
    // `finish` or `clear` may have run while the capture was starting. The capture is then stopped
    // again without ever being subscribed to.
    if (_disposed || generation != _generation || !_recording || !stream) {
        co_await stopCapture();
        co_return;
    }
    _stream = stream;
    // The handlers capture `this`, so `cancelSubscription` has to disconnect them before the
    // session goes away.
    _subscription.append(QObject::connect(stream.get(), &NoisePreviewStream::chunk, stream.get(),
                                          [this, generation](QByteArray chunk) { takeChunk(generation, chunk); }));
    _subscription.append(QObject::connect(stream.get(), &NoisePreviewStream::failed, stream.get(), [this](QString) {
        _failed = true;
        runInBackground(clear(), u"noise preview clear"_s);
    }));
    _timer = _clock.schedule(recordingLimit, [this] { runInBackground(finish(), u"noise preview finish"_s); });
}

void NoisePreviewSession::takeChunk(quint64 generation, QByteArray chunk)
{
    if (_recording && generation == _generation) {
        // Only what still fits is taken: with 287000 bytes recorded, a chunk of 1920 gives 1000,
        // and the limit check below then ends the recording.
        const qsizetype taken = std::min(chunk.size(), noisePreviewLimitBytes - _recorded);
        if (taken > 0) {
            // Built from pointer and length to force a deep copy; a shared one would be zeroed by
            // the wipe below.
            _chunks.append(QByteArray(chunk.constData(), taken));
            _recorded += taken;
        }
    }
    // The channel's own buffer is not needed any more, whoever else holds it.
    wipePreviewBytes(chunk);
    if (_recording && generation == _generation && _recorded >= noisePreviewLimitBytes)
        runInBackground(finish(), u"noise preview finish"_s);
}

QCoro::Task<> NoisePreviewSession::finish()
{
    // The flag drops before the first wait, so when the timer, the byte limit and a caller all ask
    // to finish, only the first goes on.
    if (!_recording)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const quint64 generation = _generation;
    _recording = false;
    _processing = true;
    _timer.cancel();
    notifyListeners();

    co_await settlePendingStart(alive);
    if (!*alive)
        co_return;
    cancelSubscription();
    co_await stopCapture();
    // An overtaking `clear` wipes the chunks itself, so nothing needs doing here.
    if (!*alive || _disposed || generation != _generation)
        co_return;

    // Rounds down to whole frames: 2500 recorded bytes give 1920. With chunks of 1000, 1000 and
    // 500, the loop copies 1000, 920 and 0 bytes, yet wipes all three in full.
    const qsizetype length = _recorded - _recorded % noisePreviewFrameBytes;
    QByteArray buffer(length, Qt::Uninitialized);
    qsizetype filled = 0;
    for (const QByteArray &chunk : std::as_const(_chunks)) {
        const qsizetype part = std::min(chunk.size(), length - filled);
        if (part > 0)
            std::memcpy(buffer.data() + filled, chunk.constData(), size_t(part));
        filled += part;
        wipePreviewBytes(chunk);
    }
    _chunks.clear();
    _recorded = 0;

    bool succeeded = false;
    try {
        if (length == 0)
            throw PreviewFailure("Empty audio sample");
        // A separate copy goes to the engine, so wiping it afterwards leaves `buffer` intact for
        // `_before`.
        const QByteArray handed(buffer.constData(), length);
        QByteArray reply;
        bool processed = false;
        try {
            const QByteArray answered = co_await _hooks.process(handed);
            // Copied before the wipe, since the hook's reply may share its buffer with another
            // holder.
            reply = QByteArray(answered.constData(), answered.size());
            wipePreviewBytes(answered);
            processed = true;
        } catch (...) {
            processed = false;
        }
        // The engine had its copy; nobody needs it any more.
        wipePreviewBytes(handed);
        // Checked before any member is used. These locals are out of reach of `clear`, so they are
        // wiped here.
        if (!*alive || _disposed || generation != _generation) {
            wipePreviewBytes(reply);
            wipePreviewBytes(buffer);
            co_return;
        }
        if (!processed)
            throw PreviewFailure("Local audio processor unavailable");
        // Both versions must have the same length; a shorter or longer reply is refused.
        if (reply.size() != length) {
            wipePreviewBytes(reply);
            throw PreviewFailure("Invalid processed sample");
        }
        // `_before` shares its bytes with `buffer`, which is why `buffer` may be wiped only on the
        // failure path.
        _before = buffer;
        _after = reply;
        succeeded = true;
    } catch (const PreviewFailure &) {
        succeeded = false;
    }
    if (!succeeded) {
        wipePreviewBytes(buffer);
        if (!_disposed && generation == _generation)
            _failed = true;
    }
    if (!_disposed && generation == _generation) {
        _processing = false;
        notifyListeners();
    }
}

QCoro::Task<> NoisePreviewSession::play(bool after)
{
    const std::shared_ptr<bool> alive = _alive;
    const quint64 generation = _generation;
    const quint64 request = ++_playback;
    const Completion<void> previous = _playChain;
    Completion<void> mine;
    // The new link is stored before waiting on the old one, so plays queue in call order and a
    // later `clear` waits for the last of them.
    _playChain = mine;
    try {
        co_await previous;
    } catch (...) {
        // The previous play failed for its own caller.
    }
    std::exception_ptr failure;
    if (*alive) {
        try {
            co_await playStep(after, generation, request);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Settled even when the step failed, or the next play and `clear` would hang.
    mine.setDone();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> NoisePreviewSession::playStep(bool after, quint64 generation, quint64 request)
{
    const std::shared_ptr<bool> alive = _alive;
    co_await nextTurn();
    // `*alive` must come first: it guards the member reads after it. Two plays in the same turn
    // take requests 1 and 2, so the first finds `_playback` at 2 and never reaches the player.
    const auto current = [&] { return *alive && !_disposed && generation == _generation && request == _playback; };
    if (!current() || (after ? _after : _before).isNull())
        co_return;
    if (_hooks.stopPlayback) {
        bool stopped = true;
        try {
            co_await _hooks.stopPlayback();
        } catch (...) {
            stopped = false;
        }
        if (!*alive)
            co_return;
        // If the old sound cannot be stopped, the new one is not started over it.
        if (!stopped) {
            _failed = true;
            co_return;
        }
    }
    if (!current())
        co_return;
    // The previous WAV is wiped only now, after playback was asked to stop.
    wipePreviewBytes(_wav);
    _wav = noisePreviewWav(after ? _after : _before);
    co_await _hooks.play(_wav);
    // A newer request or a `clear` may have come while the player was starting, so the sound is
    // stopped again.
    if (*alive && !current())
        co_await stopPlayback();
}

QCoro::Task<> NoisePreviewSession::clear()
{
    return _clearing.run([this] { return runClear(); });
}

QCoro::Task<> NoisePreviewSession::runClear()
{
    const std::shared_ptr<bool> alive = _alive;
    // Raised before the first wait, so running starts, finishes and plays see at their next check
    // that they are outdated. `_failed` is left as it is, so a failure stays visible until the
    // next `start`.
    ++_generation;
    _timer.cancel();
    _processing = false;
    _recording = false;
    co_await stopCapture();
    if (!*alive)
        co_return;
    co_await settlePendingStart(alive);
    if (!*alive)
        co_return;
    cancelSubscription();
    // Stopped a second time because a start that was still pending may have opened the microphone
    // after the first stop.
    co_await stopCapture();
    if (!*alive)
        co_return;
    // Queued plays read `_before` and `_after`, so they must end before the buffers are wiped.
    const Completion<void> chain = _playChain;
    try {
        co_await chain;
    } catch (...) {
        if (*alive)
            _failed = true;
    }
    if (!*alive)
        co_return;
    co_await stopPlayback();
    if (!*alive)
        co_return;
    _pendingStart.reset();
    wipeAll();
    if (!_disposed)
        notifyListeners();
}

void NoisePreviewSession::dispose()
{
    if (_disposed)
        return;
    // Set before `clear` runs, which keeps it from notifying listeners and makes a second
    // `dispose` do nothing.
    _disposed = true;
    runInBackground(clear(), u"noise preview clear"_s);
    clearListeners();
}

// A start still on its way is let finish before its capture is stopped; a
// start that failed marks the preview failed.
QCoro::Task<> NoisePreviewSession::settlePendingStart(std::shared_ptr<bool> alive)
{
    if (!_pendingStart)
        co_return;
    // A copy, because `clear` may reset the field during the wait.
    const Completion<std::shared_ptr<NoisePreviewStream>> pending = *_pendingStart;
    try {
        co_await pending;
    } catch (...) {
        if (*alive)
            _failed = true;
    }
}

QCoro::Task<> NoisePreviewSession::stopCapture()
{
    const std::shared_ptr<bool> alive = _alive;
    // The hook is optional. When it throws, the preview is marked failed but the caller carries on
    // with its cleanup.
    if (!_hooks.stopCapture)
        co_return;
    try {
        co_await _hooks.stopCapture();
    } catch (...) {
        if (*alive)
            _failed = true;
    }
}

QCoro::Task<> NoisePreviewSession::stopPlayback()
{
    const std::shared_ptr<bool> alive = _alive;
    if (!_hooks.stopPlayback)
        co_return;
    try {
        co_await _hooks.stopPlayback();
    } catch (...) {
        if (*alive)
            _failed = true;
    }
}

void NoisePreviewSession::cancelSubscription()
{
    for (const QMetaObject::Connection &connection : std::as_const(_subscription))
        QObject::disconnect(connection);
    _subscription.clear();
    _stream.reset();
}

void NoisePreviewSession::wipeChunks()
{
    for (const QByteArray &chunk : std::as_const(_chunks))
        wipePreviewBytes(chunk);
    _chunks.clear();
    _recorded = 0;
}

void NoisePreviewSession::wipeAll()
{
    wipePreviewBytes(_wav);
    _wav = QByteArray();
    wipeChunks();
    wipePreviewBytes(_before);
    wipePreviewBytes(_after);
    // Assigning a null array matters beyond freeing memory: `hasResults` and `playStep` test for
    // null, not for zeros.
    _before = QByteArray();
    _after = QByteArray();
}

} // namespace plimor

#include "moc_noise_preview.cpp"
