/*
 * Keeps rings of key slots, one shared and one per participant, and turns raw material into AES
 * keys for them. Setters and ratchets derive first and take _lock only to install the result, so
 * lookups for running frames do not wait for a slow derivation. Slots hold shared pointers to
 * const key sets, so a caller may go on using a key after its slot changed. Failure counts belong
 * to a ring, not to a slot. After dispose, lookups find nothing and new keys are refused.
 */
#include "media_plugin/crypto/key_provider.h"

#include <algorithm>
#include <array>

namespace plimor {

using crypto::SecretBytes;

namespace {

// The count enters every PBKDF2 key, so both ends must use the same one.
constexpr unsigned pbkdf2Rounds = 100000;
// One SHA-256 output long, so the second half of a double-sized derivation is a block of its own.
constexpr std::size_t ratchetMaterialSize = 32;

// Fills `out` from the material with the provider's algorithm and salt.
bool deriveBytes(const SecretBytes &material, const KeyProviderOptions &options, std::span<std::uint8_t> out)
{
    const crypto::ByteView salt(options.ratchetSalt.data(), options.ratchetSalt.size());
    if (options.keyDerivation == KeyDerivation::Hkdf) {
        // HKDF mixes the info into its output, so changing this array's length or contents changes
        // every key.
        static const std::array<std::uint8_t, 128> info{};
        return crypto::hkdfSha256(material.view(), salt, info, out);
    }
    return crypto::pbkdf2Sha256(material.view(), salt, pbkdf2Rounds, out);
}

} // namespace

int KeyProviderOptions::ringSizeFor(qint64 requested)
{
    if (requested <= 0)
        return defaultRingSize;
    // Capped while still 64-bit, so a request of 5000000000 becomes largestRingSize and not a
    // truncated int.
    return int(std::min<qint64>(requested, largestRingSize));
}

std::shared_ptr<const KeySet> KeySet::derive(SecretBytes material, const KeyProviderOptions &options)
{
    if (material.empty())
        return nullptr;
    SecretBytes key(crypto::aes128KeySize);
    if (!deriveBytes(material, options, key.span()))
        return nullptr;
    // The material is kept beside the key because ratcheting derives from it, not from the key.
    return std::shared_ptr<const KeySet>(new KeySet(std::move(material), std::move(key)));
}

std::shared_ptr<const KeySet> KeySet::ratcheted(const KeyProviderOptions &options) const
{
    // Held through the derivation, so that two threads asking at once get the same object: advance
    // compares keys by pointer. A failed derivation leaves _next null, and the next call tries
    // again.
    std::lock_guard guard(_nextLock);
    if (_next)
        return _next;
    // The key is the first 16 bytes the derivation gives from this
    // material; the next material is taken from a later block, so that
    // whoever is handed the ratcheted material learns nothing of the key
    // before it.
    SecretBytes both(2 * ratchetMaterialSize);
    if (!deriveBytes(_material, options, both.span()))
        return nullptr;
    // Of the 64 bytes, 0 to 15 equal this set's key, 16 to 31 are dropped and 32 to 63 become the
    // new material, from which derive makes the new key.
    SecretBytes material(crypto::ByteView(both.data() + ratchetMaterialSize, ratchetMaterialSize));
    _next = derive(std::move(material), options);
    return _next;
}

KeyProvider::KeyProvider(KeyProviderOptions options) : _options(std::move(options))
{
    _shared = newRing();
}

KeyProvider::~KeyProvider()
{
    dispose();
}

KeyProvider::Ring KeyProvider::newRing() const
{
    Ring ring;
    ring.slots.resize(std::size_t(_options.keyRingSize));
    return ring;
}

// Callers hold _lock, and the pointer is good only until another ring is inserted. With a shared
// key, a participant's first use makes a ring even when create is false.
KeyProvider::Ring *KeyProvider::ringFor(const QString &participantId, bool create)
{
    auto it = _participants.find(participantId);
    if (it != _participants.end())
        return &it.value();
    if (_options.sharedKey) {
        // Only the slots are copied: the participant starts with its own failure count and can
        // ratchet apart from the others.
        Ring copy = newRing();
        copy.slots = _shared.slots;
        return &_participants.insert(participantId, std::move(copy)).value();
    }
    if (!create)
        return nullptr;
    return &_participants.insert(participantId, newRing()).value();
}

const KeyProvider::Ring *KeyProvider::ringFor(const QString &participantId) const
{
    const auto it = _participants.constFind(participantId);
    if (it != _participants.cend())
        return &it.value();
    return _options.sharedKey ? &_shared : nullptr;
}

void KeyProvider::install(Ring &ring, int index, std::shared_ptr<const KeySet> key)
{
    // The old key is wiped when the last frame using it lets it go.
    ring.slots[std::size_t(index)] = std::move(key);
    // The reset covers the whole ring: a new key in slot 3 also revives a ring that gave up on
    // slot 0.
    ring.failures = 0;
    ring.gaveUp = false;
}

std::shared_ptr<const KeySet> KeyProvider::derivedFor(int index, SecretBytes material) const
{
    // The index is tested first, so a bad one costs no derivation. Null stands for a bad index,
    // empty material or a failed derivation alike.
    return validIndex(index) ? KeySet::derive(std::move(material), _options) : nullptr;
}

bool KeyProvider::setSharedKey(int index, SecretBytes material)
{
    std::shared_ptr<const KeySet> key = derivedFor(index, std::move(material));
    if (!key)
        return false;
    std::lock_guard guard(_lock);
    if (_disposed)
        return false;
    install(_shared, index, key);
    // Rings made earlier hold their own copies of the slots, so the new key is put in each. This
    // also replaces a key that setKey gave one participant in that slot.
    if (_options.sharedKey)
        for (Ring &ring : _participants)
            install(ring, index, key);
    return true;
}

bool KeyProvider::setKey(const QString &participantId, int index, SecretBytes material)
{
    std::shared_ptr<const KeySet> key = derivedFor(index, std::move(material));
    if (!key)
        return false;
    std::lock_guard guard(_lock);
    if (_disposed)
        return false;
    // With a shared key, a ring made here starts from the shared slots, so the participant keeps
    // those keys in its other slots.
    install(*ringFor(participantId, true), index, std::move(key));
    return true;
}

std::optional<SecretBytes> KeyProvider::ratchet(const QString *participantId, int index)
{
    // The ring is looked up under the lock each time: a participant's ring
    // may be made meanwhile, which moves the others.
    const auto find = [&]() -> Ring * { return participantId ? ringFor(*participantId, false) : &_shared; };
    std::shared_ptr<const KeySet> current;
    {
        std::lock_guard guard(_lock);
        Ring *ring = _disposed || !validIndex(index) ? nullptr : find();
        if (!ring)
            return std::nullopt;
        // The copied pointer keeps the key set alive after the lock is released.
        current = ring->slots[std::size_t(index)];
    }
    if (!current)
        return std::nullopt;
    // Derived without the lock: frames go on meanwhile.
    const std::shared_ptr<const KeySet> next = current->ratcheted(_options);
    if (!next)
        return std::nullopt;
    std::lock_guard guard(_lock);
    // The provider may have been disposed during the derivation, so this is checked again.
    Ring *ring = _disposed ? nullptr : find();
    if (!ring)
        return std::nullopt;
    install(*ring, index, next);
    if (!participantId && _options.sharedKey)
        for (Ring &other : _participants)
            install(other, index, next);
    return next->material();
}

std::optional<SecretBytes> KeyProvider::ratchetSharedKey(int index)
{
    return ratchet(nullptr, index);
}

std::optional<SecretBytes> KeyProvider::ratchetKey(const QString &participantId, int index)
{
    return ratchet(&participantId, index);
}

std::optional<SecretBytes> KeyProvider::exportSharedKey(int index) const
{
    std::lock_guard guard(_lock);
    if (!validIndex(index) || !_shared.slots[std::size_t(index)])
        return std::nullopt;
    return _shared.slots[std::size_t(index)]->material();
}

std::optional<SecretBytes> KeyProvider::exportKey(const QString &participantId, int index) const
{
    std::lock_guard guard(_lock);
    const Ring *ring = ringFor(participantId);
    if (!ring || !validIndex(index) || !ring->slots[std::size_t(index)])
        return std::nullopt;
    return ring->slots[std::size_t(index)]->material();
}

void KeyProvider::setSifTrailer(std::vector<std::uint8_t> trailer)
{
    std::lock_guard guard(_lock);
    _sifTrailer = std::move(trailer);
}

std::vector<std::uint8_t> KeyProvider::sifTrailer() const
{
    std::lock_guard guard(_lock);
    return _sifTrailer;
}

KeyLookup KeyProvider::lookup(const QString &participantId, int index)
{
    std::lock_guard guard(_lock);
    KeyLookup found;
    const Ring *ring = _disposed ? nullptr : ringFor(participantId, false);
    if (!ring)
        return found;
    // A bad index leaves the key null but does not end the lookup: the frame cryptor still needs
    // anyKey to choose between passing and dropping a frame.
    if (validIndex(index))
        found.key = ring->slots[std::size_t(index)];
    found.anyKey = std::any_of(ring->slots.begin(), ring->slots.end(), [](const auto &slot) { return bool(slot); });
    found.gaveUp = ring->gaveUp;
    return found;
}

void KeyProvider::recordFailure(const QString &participantId)
{
    std::lock_guard guard(_lock);
    Ring *ring = _disposed ? nullptr : ringFor(participantId, false);
    // A negative tolerance switches the counting off.
    if (!ring || _options.failureTolerance < 0)
        return;
    // With a tolerance of 10, the eleventh failure without a success between sets gaveUp; with 0,
    // the first does.
    if (++ring->failures > _options.failureTolerance)
        ring->gaveUp = true;
}

void KeyProvider::recordSuccess(const QString &participantId)
{
    std::lock_guard guard(_lock);
    // Only the run of failures ends here; gaveUp stays set until install clears it.
    if (Ring *ring = _disposed ? nullptr : ringFor(participantId, false))
        ring->failures = 0;
}

void KeyProvider::advance(const QString &participantId, int index, const std::shared_ptr<const KeySet> &from,
                          const std::shared_ptr<const KeySet> &to)
{
    std::lock_guard guard(_lock);
    Ring *ring = _disposed ? nullptr : ringFor(participantId, false);
    // The slot must still hold the key the frame was tried with. If it went from A to B meanwhile,
    // a late advance from A would overwrite B, so it is ignored.
    if (ring && validIndex(index) && ring->slots[std::size_t(index)] == from)
        install(*ring, index, to);
}

void KeyProvider::dispose()
{
    // A repeated call, such as the destructor's after an explicit dispose, finds only empty rings
    // to swap.
    QHash<QString, Ring> participants;
    Ring shared;
    {
        std::lock_guard guard(_lock);
        _disposed = true;
        participants.swap(_participants);
        std::swap(shared, _shared);
        // Wiped before clear, which only sets the size to 0 and would leave the bytes in the
        // buffer.
        crypto::cleanse(_sifTrailer.data(), _sifTrailer.size());
        _sifTrailer.clear();
    }
    // The rings go here, outside the lock; each key is wiped as its last
    // holder lets it go.
}

bool KeyProvider::disposed() const
{
    std::lock_guard guard(_lock);
    return _disposed;
}

} // namespace plimor
