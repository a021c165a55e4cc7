#pragma once

#include "media_plugin/crypto/crypto_primitives.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plimor {

// How a key is made from its material, by the channel's ordinal.
enum class KeyDerivation : std::uint8_t { Pbkdf2 = 0, Hkdf = 1 };

struct KeyProviderOptions {
    bool sharedKey = false;
    std::vector<std::uint8_t> ratchetSalt;
    int ratchetWindowSize = 0;
    // -1: a receiver never gives up on a key that fails.
    int failureTolerance = -1;
    std::vector<std::uint8_t> uncryptedMagicBytes;
    int keyRingSize = 16;
    bool discardFrameWhenCryptorNotReady = false;
    KeyDerivation keyDerivation = KeyDerivation::Pbkdf2;

    static constexpr int defaultRingSize = 16;
    // A frame names its key in one byte.
    static constexpr int largestRingSize = 256;
    static int ringSizeFor(qint64 requested);
};

// One key: the material it was given or ratcheted to, and the AES-128 key
// derived from that material with the ratchet salt. It never changes; a
// new key is a new set, and the old one is wiped once the last frame that
// used it is done.
class KeySet {
public:
    // Derives the key (tens of milliseconds for PBKDF2); none when the
    // material is empty or the derivation failed.
    static std::shared_ptr<const KeySet> derive(crypto::SecretBytes material, const KeyProviderOptions &options);

    const crypto::SecretBytes &material() const { return _material; }
    const crypto::SecretBytes &encryptionKey() const { return _key; }

    // The set one ratchet step on: new material derived from this material
    // with the same salt and algorithm, and its key. Derived once and kept,
    // so a receiver that tries the ratchet on frame after frame derives each
    // step only the first time.
    std::shared_ptr<const KeySet> ratcheted(const KeyProviderOptions &options) const;

private:
    KeySet(crypto::SecretBytes material, crypto::SecretBytes key) : _material(std::move(material)), _key(std::move(key))
    {}

    crypto::SecretBytes _material;
    crypto::SecretBytes _key;
    mutable std::mutex _nextLock;
    mutable std::shared_ptr<const KeySet> _next;
};

// What a cryptor learns about a participant's keys for one frame.
struct KeyLookup {
    // The key at the index asked for, if the slot holds one.
    std::shared_ptr<const KeySet> key;
    // Any slot of the participant's ring holds a key.
    bool anyKey = false;
    // Failures passed the tolerance: the ring's keys are not tried until a
    // new key is set.
    bool gaveUp = false;
};

// The keys of one key provider: a ring of slots per participant, and the
// shared ring. In shared-key mode a participant's ring starts as a copy of
// the shared one and follows every shared key set or ratcheted, so that a
// receiver that ratchets to keep up with one sender changes no other
// participant's keys.
//
// Every operation is thread-safe: the channel's methods set keys from the
// key worker, cryptors read them on streaming threads.
class KeyProvider {
public:
    explicit KeyProvider(KeyProviderOptions options);
    ~KeyProvider();
    KeyProvider(const KeyProvider &) = delete;
    KeyProvider &operator=(const KeyProvider &) = delete;

    const KeyProviderOptions &options() const { return _options; }
    int ringSize() const { return _options.keyRingSize; }
    bool validIndex(qint64 index) const { return index >= 0 && index < ringSize(); }

    // These derive, and so belong on a worker. False when the key could not
    // be derived or the provider was disposed.
    bool setSharedKey(int index, crypto::SecretBytes material);
    bool setKey(const QString &participantId, int index, crypto::SecretBytes material);
    // The new material, or none when the slot is empty.
    std::optional<crypto::SecretBytes> ratchetSharedKey(int index);
    std::optional<crypto::SecretBytes> ratchetKey(const QString &participantId, int index);
    std::optional<crypto::SecretBytes> exportSharedKey(int index) const;
    std::optional<crypto::SecretBytes> exportKey(const QString &participantId, int index) const;

    // The trailer a server appends to the frames it injects, which
    // receivers pass without decrypting.
    void setSifTrailer(std::vector<std::uint8_t> trailer);
    std::vector<std::uint8_t> sifTrailer() const;

    // For cryptors, once per frame.
    KeyLookup lookup(const QString &participantId, int index);
    void recordFailure(const QString &participantId);
    void recordSuccess(const QString &participantId);
    // A receiver found the sender one ratchet step (or more) on: the slot
    // moves to that key unless it changed meanwhile.
    void advance(const QString &participantId, int index, const std::shared_ptr<const KeySet> &from,
                 const std::shared_ptr<const KeySet> &to);

    // Drops and wipes every key; keys set later are refused.
    void dispose();
    bool disposed() const;

private:
    struct Ring {
        std::vector<std::shared_ptr<const KeySet>> slots;
        int failures = 0;
        bool gaveUp = false;
    };
    Ring newRing() const;
    // The ring that holds a participant's keys; made when `create`.
    Ring *ringFor(const QString &participantId, bool create);
    const Ring *ringFor(const QString &participantId) const;
    void install(Ring &ring, int index, std::shared_ptr<const KeySet> key);
    // The set `material` derives for slot `index`; none for a slot outside
    // the ring or material that derives nothing.
    std::shared_ptr<const KeySet> derivedFor(int index, crypto::SecretBytes material) const;
    // The shared ring's slot without a participant.
    std::optional<crypto::SecretBytes> ratchet(const QString *participantId, int index);

    const KeyProviderOptions _options;
    mutable std::mutex _lock;
    Ring _shared;
    QHash<QString, Ring> _participants;
    std::vector<std::uint8_t> _sifTrailer;
    bool _disposed = false;
};

} // namespace plimor
