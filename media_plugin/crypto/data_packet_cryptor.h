#pragma once

#include "media_plugin/crypto/key_provider.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

// An encrypted data packet: the cipher text with its 16-byte tag, the IV it
// was sealed with, and the slot of the key.
struct EncryptedPacket {
    QByteArray data;
    QByteArray iv;
    quint32 keyIndex = 0;
};

// Encrypts and decrypts packets that do not travel as media, with AES-GCM
// and a participant's key of a key provider, which it reaches through a weak
// handle: once the provider is disposed every packet fails.
class DataPacketCryptor {
public:
    explicit DataPacketCryptor(const std::shared_ptr<KeyProvider> &provider)
        : _provider(provider),
          _ringSize(provider ? provider->ringSize() : 0)
    {}

    // The slots of its provider's ring, kept for after the provider went.
    int ringSize() const { return _ringSize; }

    // A fresh random 12-byte IV for every packet. None when the slot holds
    // no key or the provider is gone.
    std::optional<EncryptedPacket> encrypt(const QString &participantId, quint32 keyIndex,
                                           const QByteArray &data) const;
    // None for any failure: no key, an IV that is not 12 bytes, a packet
    // shorter than its tag, a tag that does not match.
    std::optional<QByteArray> decrypt(const QString &participantId, const EncryptedPacket &packet) const;

private:
    std::weak_ptr<KeyProvider> _provider;
    int _ringSize;
};

} // namespace plimor
