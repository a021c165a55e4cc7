#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plimor::crypto {

using ByteView = std::span<const std::uint8_t>;

// Bytes that hold a secret (key material, a derived key): wiped when they go
// or are replaced, so that a key left behind is not found in freed memory.
// The size is fixed at construction; nothing reallocates the buffer.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : _bytes(size) {}
    explicit SecretBytes(ByteView bytes) : _bytes(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes &other) = default;
    SecretBytes(SecretBytes &&other) noexcept : _bytes(std::move(other._bytes)) { other._bytes.clear(); }
    // The old bytes go with `other`, which wipes them.
    SecretBytes &operator=(SecretBytes other) noexcept
    {
        _bytes.swap(other._bytes);
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::uint8_t *data() { return _bytes.data(); }
    const std::uint8_t *data() const { return _bytes.data(); }
    std::size_t size() const { return _bytes.size(); }
    bool empty() const { return _bytes.empty(); }
    ByteView view() const { return {_bytes.data(), _bytes.size()}; }
    std::span<std::uint8_t> span() { return {_bytes.data(), _bytes.size()}; }
    bool operator==(const SecretBytes &other) const { return _bytes == other._bytes; }

    // Overwrites the bytes and leaves none.
    void wipe();

private:
    std::vector<std::uint8_t> _bytes;
};

// Overwrites memory in a way the compiler may not leave out.
void cleanse(void *data, std::size_t size);

// Bytes from the system's secure random source. False when it failed, which
// callers treat as a failed operation, never as zeros.
bool randomBytes(std::span<std::uint8_t> out);

// PBKDF2 with HMAC-SHA-256 (RFC 8018), filling `out`.
bool pbkdf2Sha256(ByteView password, ByteView salt, unsigned iterations, std::span<std::uint8_t> out);
// HKDF with SHA-256 (RFC 5869), extract and expand, filling `out`.
bool hkdfSha256(ByteView key, ByteView salt, ByteView info, std::span<std::uint8_t> out);

constexpr std::size_t aesGcmTagSize = 16;
constexpr std::size_t aesGcmIvSize = 12;
constexpr std::size_t aes128KeySize = 16;

// AES-128-GCM. Encryption writes the cipher text and then the 16-byte tag
// into `out` (plain size + 16). Decryption takes the cipher text with its tag
// and writes the plain text (cipher size - 16); it fails, writing nothing
// that may be used, when the tag does not match. `additional` is
// authenticated but not encrypted.
bool aesGcmEncrypt(ByteView key, ByteView iv, ByteView additional, ByteView plain, std::span<std::uint8_t> out);
bool aesGcmDecrypt(ByteView key, ByteView iv, ByteView additional, ByteView cipherWithTag, std::span<std::uint8_t> out);

} // namespace plimor::crypto
