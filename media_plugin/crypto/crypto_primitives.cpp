/*
 * Wraps OpenSSL for random bytes, key derivation and AES-128-GCM, with the GCM tag kept directly
 * behind the cipher text in one buffer. The caller supplies the output span: its size sets how
 * much is generated or derived, and for the cipher it must match the input exactly. Failure is
 * reported as false, after which the output may be partly written and must not be used. Each
 * encryption or decryption gets its own context from keyedContext, while the fetched algorithms
 * are shared by the whole process.
 */
#include "media_plugin/crypto/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace plimor::crypto {

namespace {

// Fetched once: an implicit fetch on every frame costs more than the
// cipher does on a small one.
const EVP_CIPHER *aes128Gcm()
{
    // A failed fetch is remembered too: the pointer then stays null and keyedContext refuses every
    // call.
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}

EVP_KDF *hkdf()
{
    static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

struct CipherContextFree {
    // Freeing the context wipes the key schedule it held.
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL's older calls take lengths as int, and a larger size would turn negative or be cut short
// in the cast.
bool fitsInt(std::size_t size)
{
    return size <= std::size_t(INT_MAX);
}

// A context keyed for one operation, or none.
CipherContext keyedContext(ByteView key, ByteView iv, bool encrypting)
{
    // OpenSSL gets bare pointers and reads as many bytes as the cipher needs, so a shorter key or
    // IV would be read past its end.
    if (key.size() != aes128KeySize || iv.size() != aesGcmIvSize || !aes128Gcm())
        return nullptr;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return nullptr;
    // The IV length is GCM's default of 12, so key and IV go in one call.
    const int ok = encrypting ? EVP_EncryptInit_ex2(context.get(), aes128Gcm(), key.data(), iv.data(), nullptr)
                              : EVP_DecryptInit_ex2(context.get(), aes128Gcm(), key.data(), iv.data(), nullptr);
    // The move is needed because a unique_ptr cannot be copied into the conditional's result. When
    // the setup failed, the context is freed on return.
    return ok == 1 ? std::move(context) : nullptr;
}

} // namespace

void SecretBytes::wipe()
{
    // Overwriting comes before clear(), after which the size is 0 and there would be nothing left
    // to cover.
    if (!_bytes.empty())
        cleanse(_bytes.data(), _bytes.size());
    _bytes.clear();
}

void cleanse(void *data, std::size_t size)
{
    // A plain memset on memory about to be released may be optimised away; OPENSSL_cleanse is not.
    if (data && size)
        OPENSSL_cleanse(data, size);
}

bool randomBytes(std::span<std::uint8_t> out)
{
    // Compared with 1 because RAND_bytes can also report failure as -1, which would count as true.
    return fitsInt(out.size()) && RAND_bytes(out.data(), int(out.size())) == 1;
}

bool pbkdf2Sha256(ByteView password, ByteView salt, unsigned iterations, std::span<std::uint8_t> out)
{
    if (!fitsInt(password.size()) || !fitsInt(salt.size()) || !fitsInt(out.size()) || iterations == 0 ||
        iterations > unsigned(INT_MAX))
        return false;
    // OpenSSL reads a null password as "no password" even with a length of
    // zero; an empty span may carry a null pointer.
    static const char empty = 0;
    const char *passwordData = password.empty() ? &empty : reinterpret_cast<const char *>(password.data());
    // The salt is treated likewise; its length stays 0, so this byte is not read.
    static const unsigned char emptySalt = 0;
    const unsigned char *saltData = salt.empty() ? &emptySalt : salt.data();
    return PKCS5_PBKDF2_HMAC(passwordData, int(password.size()), saltData, int(salt.size()), int(iterations),
                             EVP_sha256(), int(out.size()), out.data()) == 1;
}

bool hkdfSha256(ByteView key, ByteView salt, ByteView info, std::span<std::uint8_t> out)
{
    if (!hkdf() || out.empty())
        return false;
    EVP_KDF_CTX *context = EVP_KDF_CTX_new(hkdf());
    if (!context)
        return false;
    // A size of 0 in the parameter below makes OpenSSL measure this name with strlen.
    static char digest[] = "SHA256";
    static unsigned char none = 0;
    // The parameters are only read; OpenSSL's signature wants them writable.
    auto bytes = [](ByteView view) { return const_cast<unsigned char *>(view.empty() ? &none : view.data()); };
    // The entries point at the caller's bytes without copying them, so the spans must stay valid
    // until the derivation is done. OpenSSL walks the array up to the end marker.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(key), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, out.data(), out.size(), parameters) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

// GCM depends on the caller using an IV only once under the same key.
bool aesGcmEncrypt(ByteView key, ByteView iv, ByteView additional, ByteView plain, std::span<std::uint8_t> out)
{
    // With a 16-byte tag, 100 bytes of plain text need an output of exactly 116.
    if (out.size() != plain.size() + aesGcmTagSize || !fitsInt(plain.size()) || !fitsInt(additional.size()))
        return false;
    const CipherContext context = keyedContext(key, iv, true);
    if (!context)
        return false;
    int written = 0;
    // A null output marks the bytes as authenticated but not encrypted. They must go in before the
    // text, and decryption needs the same ones.
    if (!additional.empty() &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, additional.data(), int(additional.size())) != 1)
        return false;
    int length = 0;
    if (!plain.empty() && EVP_EncryptUpdate(context.get(), out.data(), &length, plain.data(), int(plain.size())) != 1)
        return false;
    int last = 0;
    // GCM writes no further bytes here, but this step completes the tag, which can only be fetched
    // afterwards.
    if (EVP_EncryptFinal_ex(context.get(), out.data() + length, &last) != 1)
        return false;
    return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(aesGcmTagSize), out.data() + plain.size()) == 1;
}

bool aesGcmDecrypt(ByteView key, ByteView iv, ByteView additional, ByteView cipherWithTag, std::span<std::uint8_t> out)
{
    // The minimum is tested first because the unsigned subtraction would wrap for anything shorter
    // than a tag. Input of just a tag is valid and gives empty text.
    if (cipherWithTag.size() < aesGcmTagSize || out.size() != cipherWithTag.size() - aesGcmTagSize ||
        !fitsInt(cipherWithTag.size()) || !fitsInt(additional.size()))
        return false;
    const CipherContext context = keyedContext(key, iv, false);
    if (!context)
        return false;
    const std::size_t cipherSize = cipherWithTag.size() - aesGcmTagSize;
    int written = 0;
    if (!additional.empty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, additional.data(), int(additional.size())) != 1)
        return false;
    int length = 0;
    if (cipherSize && EVP_DecryptUpdate(context.get(), out.data(), &length, cipherWithTag.data(), int(cipherSize)) != 1)
        return false;
    // Copied because the control call takes a writable pointer. The tag must be set before the
    // final step, which compares it.
    std::uint8_t tag[aesGcmTagSize];
    std::copy_n(cipherWithTag.data() + cipherSize, aesGcmTagSize, tag);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(aesGcmTagSize), tag) != 1)
        return false;
    int last = 0;
    // Until this check passes, the text already written to the output is unverified; a wrong key,
    // IV, additional data or cipher text fails it.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + length, &last) != 1) {
        // The text of a forged frame is never handed on.
        cleanse(out.data(), out.size());
        return false;
    }
    return true;
}

} // namespace plimor::crypto
