#pragma once

#include "engine/event_channel.h"
#include "media_plugin/crypto/frame_transform.h"
#include "media_plugin/crypto/key_provider.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace plimor {

// A cryptor's state, by the channel's ordinals.
enum class FrameCryptionState : int {
    New = 0,
    Ok = 1,
    EncryptionFailed = 2,
    DecryptionFailed = 3,
    MissingKey = 4,
    KeyRatcheted = 5,
    InternalError = 6,
};

QString stringFromState(int state);

// The layout of an encrypted frame:
//   the codec's clear head | AES-GCM cipher text | 16-byte tag | 12-byte IV |
//   IV length (1 byte, 12) | key index (1 byte)
// The clear head stays readable so that packetisers and depacketisers still
// work (VP8: 10 bytes of a key frame, 3 of a delta frame; Opus: 1), and it is
// authenticated with the cipher text.
namespace frame_layout {
constexpr std::size_t ivSize = 12;
constexpr std::size_t trailerSize = 2;
// What encryption adds to a frame.
constexpr std::size_t overhead = 16 + ivSize + trailerSize;
// The clear head of a frame of this codec; none for codecs we do not
// encrypt. VP8 tells a key frame by its own first byte, which is clear.
std::optional<std::size_t> clearBytes(FrameCodec codec, std::span<const std::uint8_t> frame);
} // namespace frame_layout

// A frame cryptor: encrypts what one sender sends or decrypts what one
// receiver receives, with the keys of a key provider. The branch's element
// calls it on the streaming thread; the channel's methods run on the main
// thread; so its settings are atomics and its events wait under a lock.
//
// It reaches its provider through a weak handle: a disposed provider leaves
// it without keys (a sender drops its frames, a receiver reports
// "missingKey"), never dangling.
class FrameCryptor final : public FrameTransform, public std::enable_shared_from_this<FrameCryptor> {
public:
    enum class Direction : std::uint8_t { Sender, Receiver };

    FrameCryptor(Direction direction, QString participantId, const std::shared_ptr<KeyProvider> &provider,
                 std::shared_ptr<FrameTransformSlot> slot);
    ~FrameCryptor() override;

    Direction direction() const { return _direction; }
    const QString &participantId() const { return _participantId; }
    int ringSize() const { return _ringSize; }

    // Puts the cryptor in its sender's or receiver's slot. Separate from
    // construction: the slot holds it weakly, through shared ownership.
    void bind();
    // Answers listens on the named event channel until disposed.
    void attachEventChannel(Messenger &messenger, const QString &name);
    // Leaves the slot (unless another cryptor took it since), stops, and
    // drops its event channel, listener and queued events.
    void dispose();

    void setEnabled(bool enabled) { _enabled.store(enabled); }
    bool enabled() const { return _enabled.load(); }
    void setKeyIndex(int index) { _keyIndex.store(index); }
    int keyIndex() const { return _keyIndex.load(); }

    Verdict encrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override;
    Verdict decrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override;

    // The event channel's stream handler: a listener gets the queued events
    // first, in order, then each new one.
    void listen(EventSink sink);
    void cancel();
    static constexpr int eventQueueLimit = 64;
    // What waits for a listener, oldest first.
    QList<QVariantMap> queuedEvents() const;
    FrameCryptionState state() const;

    // The counter the next frame's IV starts from; tests read it to see a
    // restart begin elsewhere.
    std::uint64_t nextFrameCounter() const { return _frameCounter.load(); }

private:
    void report(FrameCryptionState state);

    const Direction _direction;
    const QString _participantId;
    const std::weak_ptr<KeyProvider> _provider;
    const KeyProviderOptions _options;
    const int _ringSize;
    const std::shared_ptr<FrameTransformSlot> _slot;
    std::optional<EventChannel> _eventChannel;
    std::atomic<bool> _enabled{false};
    std::atomic<int> _keyIndex{0};
    // The sender's frame counter, from a random start: with the SSRC it
    // makes every IV under one key new, across ratchets and restarts.
    std::atomic<std::uint64_t> _frameCounter{0};
    bool _counterStarted = false;
    // The receiver has found a key for its participant at least once.
    std::atomic<bool> _hadKey{false};

    mutable std::mutex _eventLock;
    std::optional<EventSink> _sink;
    std::deque<QVariantMap> _queue;
    // The last state reported.
    FrameCryptionState _state = FrameCryptionState::New;
    // The failures reported since the last frame that went through, by
    // their states' bits.
    std::uint8_t _failuresTold = 0;
    bool _disposed = false;
};

} // namespace plimor
