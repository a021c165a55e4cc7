/*
 * Seals a packet into cipher text plus tag and opens it again, each time with a key fetched afresh
 * from the provider. The IV and the key index travel in the packet, and decrypt takes both from
 * there. The cryptor changes no state of its own, and a failure at any step discards the partly
 * filled buffers.
 */
#include "media_plugin/crypto/data_packet_cryptor.h"

namespace plimor {

using crypto::ByteView;

namespace {

ByteView bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// Locking the weak handle keeps the provider alive during the lookup, and the returned key is
// shared, so it stays usable even if its slot is replaced meanwhile. The lookup's gaveUp flag is
// not consulted.
std::shared_ptr<const KeySet> keyFor(const std::weak_ptr<KeyProvider> &handle, const QString &participantId,
                                     quint32 keyIndex)
{
    const std::shared_ptr<KeyProvider> provider = handle.lock();
    if (!provider || !provider->validIndex(keyIndex))
        return nullptr;
    return provider->lookup(participantId, int(keyIndex)).key;
}

} // namespace

std::optional<EncryptedPacket> DataPacketCryptor::encrypt(const QString &participantId, quint32 keyIndex,
                                                          const QByteArray &data) const
{
    const std::shared_ptr<const KeySet> key = keyFor(_provider, participantId, keyIndex);
    if (!key)
        return std::nullopt;
    EncryptedPacket packet;
    packet.keyIndex = keyIndex;
    packet.iv = QByteArray(qsizetype(crypto::aesGcmIvSize), Qt::Uninitialized);
    auto *iv = reinterpret_cast<std::uint8_t *>(packet.iv.data());
    if (!crypto::randomBytes(std::span(iv, crypto::aesGcmIvSize)))
        return std::nullopt;
    // GCM cipher text is as long as the plain text, so 100 bytes become 116 and empty data becomes
    // the bare tag.
    packet.data = QByteArray(data.size() + qsizetype(crypto::aesGcmTagSize), Qt::Uninitialized);
    auto *out = reinterpret_cast<std::uint8_t *>(packet.data.data());
    if (!crypto::aesGcmEncrypt(key->encryptionKey().view(), bytesOf(packet.iv), {}, bytesOf(data),
                               std::span(out, std::size_t(packet.data.size()))))
        return std::nullopt;
    return packet;
}

std::optional<QByteArray> DataPacketCryptor::decrypt(const QString &participantId, const EncryptedPacket &packet) const
{
    const std::shared_ptr<const KeySet> key = keyFor(_provider, participantId, packet.keyIndex);
    // Both lengths are checked before the output is sized: a 10-byte packet would otherwise give a
    // plain size of -6.
    if (!key || packet.iv.size() != qsizetype(crypto::aesGcmIvSize) ||
        packet.data.size() < qsizetype(crypto::aesGcmTagSize))
        return std::nullopt;
    QByteArray plain(packet.data.size() - qsizetype(crypto::aesGcmTagSize), Qt::Uninitialized);
    auto *out = reinterpret_cast<std::uint8_t *>(plain.data());
    if (!crypto::aesGcmDecrypt(key->encryptionKey().view(), bytesOf(packet.iv), {}, bytesOf(packet.data),
                               std::span(out, std::size_t(plain.size()))))
        return std::nullopt;
    return plain;
}

} // namespace plimor
