#include "media_plugin/crypto/frame_cryptor.h"

#include <algorithm>
#include <array>

namespace plimor {

using crypto::ByteView;

QString stringFromState(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("new");
    case 1:
        return QStringLiteral("ok");
    case 2:
        return QStringLiteral("encryptionFailed");
    case 3:
        return QStringLiteral("decryptionFailed");
    case 4:
        return QStringLiteral("missingKey");
    case 5:
        return QStringLiteral("keyRatcheted");
    case 6:
        return QStringLiteral("internalError");
    default:
        return QStringLiteral("unknown");
    }
}

namespace frame_layout {

std::optional<std::size_t> clearBytes(FrameCodec codec, std::span<const std::uint8_t> frame)
{
    switch (codec) {
    case FrameCodec::Opus:
        return 1;
    case FrameCodec::Vp8:
        // The frame tag's lowest bit is 0 on a key frame (RFC 6386, 9.1).
        return !frame.empty() && (frame[0] & 0x01) == 0 ? 10 : 3;
    case FrameCodec::Vp9:
    case FrameCodec::H264:
        break;
    }
    return std::nullopt;
}

} // namespace frame_layout

namespace {

bool endsWith(std::span<const std::uint8_t> frame, const std::vector<std::uint8_t> &mark)
{
    return !mark.empty() && frame.size() >= mark.size() &&
           std::equal(mark.begin(), mark.end(), frame.end() - std::ptrdiff_t(mark.size()));
}

void putBigEndian(std::uint8_t *at, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = std::uint8_t(value & 0xff);
        value >>= 8;
    }
}

} // namespace

FrameCryptor::FrameCryptor(Direction direction, QString participantId, const std::shared_ptr<KeyProvider> &provider,
                           std::shared_ptr<FrameTransformSlot> slot)
    : _direction(direction),
      _participantId(std::move(participantId)),
      _provider(provider),
      _options(provider ? provider->options() : KeyProviderOptions{}),
      _ringSize(provider ? provider->ringSize() : KeyProviderOptions::defaultRingSize),
      _slot(std::move(slot))
{
    std::uint64_t start = 0;
    std::array<std::uint8_t, sizeof start> random{};
    _counterStarted = crypto::randomBytes(random);
    for (std::uint8_t byte : random)
        start = (start << 8) | byte;
    _frameCounter.store(start);
}

FrameCryptor::~FrameCryptor() = default;

void FrameCryptor::bind()
{
    if (_slot)
        _slot->bind(weak_from_this());
}

void FrameCryptor::attachEventChannel(Messenger &messenger, const QString &name)
{
    _eventChannel.emplace(messenger, name);
    const std::weak_ptr<FrameCryptor> weak = weak_from_this();
    _eventChannel->setStreamHandler(
        StreamHandler{[weak](const QVariant &, EventSink sink) -> std::optional<ChannelError> {
                          if (const auto cryptor = weak.lock())
                              cryptor->listen(std::move(sink));
                          return std::nullopt;
                      },
                      [weak] {
                          if (const auto cryptor = weak.lock())
                              cryptor->cancel();
                      }});
}

void FrameCryptor::dispose()
{
    _enabled.store(false);
    // Before the lock: taking the handler away may cancel the listener.
    if (_eventChannel) {
        _eventChannel->removeStreamHandler();
        _eventChannel.reset();
    }
    // A newer cryptor may have taken the slot; it stays.
    if (_slot && _slot->bound().get() == this)
        _slot->unbind();
    std::lock_guard guard(_eventLock);
    _disposed = true;
    _sink.reset();
    _queue.clear();
}

FrameTransform::Verdict FrameCryptor::encrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                                              std::vector<std::uint8_t> &out)
{
    if (!_enabled.load())
        return Verdict::Pass;
    const std::optional<std::size_t> clear = frame_layout::clearBytes(facts.codec, frame);
    if (!clear) {
        report(FrameCryptionState::EncryptionFailed);
        return Verdict::Drop;
    }
    // A counter that did not start at random could repeat a restarted
    // sender's IVs.
    if (!_counterStarted) {
        report(FrameCryptionState::InternalError);
        return Verdict::Drop;
    }
    // Never a clear frame from an enabled sender: without a key it sends
    // nothing.
    const std::shared_ptr<KeyProvider> provider = _provider.lock();
    const int index = _keyIndex.load();
    const KeyLookup found = provider ? provider->lookup(_participantId, index) : KeyLookup{};
    if (!found.key || index > 0xff) {
        report(FrameCryptionState::MissingKey);
        return Verdict::Drop;
    }
    const std::size_t head = std::min(*clear, frame.size());
    const std::size_t body = frame.size() - head;
    out.resize(frame.size() + frame_layout::overhead);
    std::copy_n(frame.data(), head, out.data());
    std::uint8_t *iv = out.data() + head + body + crypto::aesGcmTagSize;
    putBigEndian(iv, facts.ssrc, 4);
    putBigEndian(iv + 4, _frameCounter.fetch_add(1), 8);
    const bool sealed =
        crypto::aesGcmEncrypt(found.key->encryptionKey().view(), ByteView(iv, frame_layout::ivSize), frame.first(head),
                              frame.subspan(head), std::span(out.data() + head, body + crypto::aesGcmTagSize));
    if (!sealed) {
        out.clear();
        report(FrameCryptionState::EncryptionFailed);
        return Verdict::Drop;
    }
    out[out.size() - 2] = std::uint8_t(frame_layout::ivSize);
    out[out.size() - 1] = std::uint8_t(index);
    report(FrameCryptionState::Ok);
    return Verdict::Replace;
}

FrameTransform::Verdict FrameCryptor::decrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                                              std::vector<std::uint8_t> &out)
{
    if (!_enabled.load() || frame.empty())
        return Verdict::Pass;
    const std::shared_ptr<KeyProvider> provider = _provider.lock();
    // Frames the server made itself, or that the sender left clear on
    // purpose, carry a mark at their end and go on without it.
    const std::vector<std::uint8_t> sifTrailer = provider ? provider->sifTrailer() : std::vector<std::uint8_t>{};
    for (const std::vector<std::uint8_t> *mark : {&_options.uncryptedMagicBytes, &sifTrailer})
        if (endsWith(frame, *mark)) {
            out.assign(frame.begin(), frame.end() - std::ptrdiff_t(mark->size()));
            return Verdict::Replace;
        }
    const std::optional<std::size_t> clear = frame_layout::clearBytes(facts.codec, frame);
    if (!clear) {
        report(FrameCryptionState::DecryptionFailed);
        return Verdict::Drop;
    }
    const int index = frame.size() >= frame_layout::trailerSize ? frame[frame.size() - 1] : -1;
    const KeyLookup found = provider ? provider->lookup(_participantId, index) : KeyLookup{};
    if (found.anyKey)
        _hadKey.store(true);
    if (!found.anyKey) {
        // Before the receiver has had any key, the provider's flag decides
        // whether what comes goes on; after that (its keys taken away, its
        // provider gone) nothing it cannot open does.
        report(FrameCryptionState::MissingKey);
        return _options.discardFrameWhenCryptorNotReady || _hadKey.load() ? Verdict::Drop : Verdict::Pass;
    }
    // Every length is checked before the trailer and IV are read.
    if (frame.size() < frame_layout::overhead || frame[frame.size() - 2] != frame_layout::ivSize) {
        report(FrameCryptionState::DecryptionFailed);
        return Verdict::Drop;
    }
    if (!found.key) {
        report(FrameCryptionState::MissingKey);
        return Verdict::Drop;
    }
    if (found.gaveUp) {
        report(FrameCryptionState::DecryptionFailed);
        return Verdict::Drop;
    }
    const std::size_t sealedEnd = frame.size() - frame_layout::trailerSize - frame_layout::ivSize;
    const std::size_t head = std::min(*clear, sealedEnd - crypto::aesGcmTagSize);
    const ByteView iv = frame.subspan(sealedEnd, frame_layout::ivSize);
    const ByteView additional = frame.first(head);
    const ByteView sealed = frame.subspan(head, sealedEnd - head);
    out.resize(sealedEnd - crypto::aesGcmTagSize);
    std::copy_n(frame.data(), head, out.data());
    const std::span<std::uint8_t> plain(out.data() + head, out.size() - head);
    const auto opens = [&](const KeySet &key) {
        return crypto::aesGcmDecrypt(key.encryptionKey().view(), iv, additional, sealed, plain);
    };
    if (opens(*found.key)) {
        provider->recordSuccess(_participantId);
        report(FrameCryptionState::Ok);
        return Verdict::Replace;
    }
    // The sender may have ratcheted ahead: try the next keys of the window.
    // Each step is derived once per key and kept, so only the first frame
    // that needs a step pays for its derivation.
    std::shared_ptr<const KeySet> candidate = found.key;
    for (int step = 0; step < _options.ratchetWindowSize; ++step) {
        candidate = candidate->ratcheted(_options);
        if (!candidate)
            break;
        if (opens(*candidate)) {
            provider->advance(_participantId, index, found.key, candidate);
            provider->recordSuccess(_participantId);
            report(FrameCryptionState::KeyRatcheted);
            return Verdict::Replace;
        }
    }
    // A frame that does not open never reaches a decoder.
    out.clear();
    provider->recordFailure(_participantId);
    report(FrameCryptionState::DecryptionFailed);
    return Verdict::Drop;
}

void FrameCryptor::report(FrameCryptionState state)
{
    std::lock_guard guard(_eventLock);
    if (_disposed || state == _state)
        return;
    // Frames that fail in two ways by turns (a participant who sends in
    // the clear reads as a random key index: one is "missingKey", the next
    // "decryptionFailed") would make an event of nearly every frame: each
    // failure is told once until a frame goes through again.
    const auto bit = std::uint8_t(1u << unsigned(state));
    if (state == FrameCryptionState::Ok || state == FrameCryptionState::KeyRatcheted) {
        _failuresTold = 0;
    } else {
        if (_failuresTold & bit)
            return;
        _failuresTold |= bit;
    }
    _state = state;
    const QVariantMap event{{QStringLiteral("event"), QStringLiteral("frameCryptionStateChanged")},
                            {QStringLiteral("participantId"), _participantId},
                            {QStringLiteral("state"), stringFromState(int(state))}};
    // Sent under the lock, so that a listener arriving now gets the queue
    // before this event, never after it.
    if (_sink) {
        _sink->success(event);
        return;
    }
    _queue.push_back(event);
    // Only changes are queued, so the oldest can go: the newest state is
    // always kept.
    while (_queue.size() > std::size_t(eventQueueLimit))
        _queue.pop_front();
}

void FrameCryptor::listen(EventSink sink)
{
    std::lock_guard guard(_eventLock);
    if (_disposed)
        return;
    for (const QVariantMap &event : _queue)
        sink.success(event);
    _queue.clear();
    _sink = std::move(sink);
}

void FrameCryptor::cancel()
{
    std::lock_guard guard(_eventLock);
    _sink.reset();
}

QList<QVariantMap> FrameCryptor::queuedEvents() const
{
    std::lock_guard guard(_eventLock);
    return QList<QVariantMap>(_queue.begin(), _queue.end());
}

FrameCryptionState FrameCryptor::state() const
{
    std::lock_guard guard(_eventLock);
    return _state;
}

} // namespace plimor
