/*
 * Answers the method calls that create, use and dispose of data packet cryptors, which encrypt and
 * decrypt single packets of bytes. Creating one looks up a key provider by id, builds a cryptor on
 * it and files that cryptor in the plugin's map under a new id. The caller passes this id to every
 * later call, and disposing removes the entry. Each handler checks its arguments one at a time and
 * answers once, either with the first failure or with a success. The handlers can be reached only
 * after they have been added to the method table.
 */
#include "media_plugin/crypto/data_packet_cryptor.h"
#include "media_plugin/media_plugin.h"

namespace plimor {

namespace {

// Latin-1 turns each byte into one character, so the literals passed here must stay within that
// set; a UTF-8 literal with accents would come out garbled.
QString packetText(const char *text)
{
    return QString::fromLatin1(text);
}

void createDataPacketCryptor(const MethodRequest &request)
{
    // Whatever "algorithm" holds, the cipher is AES-GCM.
    if (!request.arguments.has(packetText("algorithm")))
        return request.failed(packetText("Invalid algorithm"));
    const std::optional<QString> providerId = request.arguments.text(packetText("keyProviderId"));
    if (!providerId)
        return request.failed(packetText("Invalid keyProviderId"));
    const std::shared_ptr<KeyProvider> provider = request.plugin.keyProviders.value(*providerId);
    if (!provider)
        return request.failed(packetText("Invalid keyProvider"));
    // The id is made only after both checks pass, so a failed create leaves no entry in the map.
    const QString id = newMediaId();
    request.plugin.dataCryptors.insert(id, std::make_shared<DataPacketCryptor>(provider));
    request.result.success(QVariantMap{{packetText("dataCryptorId"), id}});
}

// The key index, checked against the cryptor's ring once the cryptor is
// known: a slot outside it is as invalid as none.
bool inRing(const DataPacketCryptor &cryptor, quint32 index)
{
    // The widening keeps large indices large: 4294967295 would become -1 in a 32-bit int and pass
    // as less than the ring size. With a ring of 16, index 15 passes and 16 does not.
    return qint64(index) < cryptor.ringSize();
}

void encryptPacket(const MethodRequest &request)
{
    const std::optional<QString> id = request.arguments.text(packetText("dataCryptorId"));
    if (!id)
        return request.failed(packetText("Invalid dataCryptorId"));
    const std::optional<QByteArray> data = request.arguments.bytes(packetText("data"));
    if (!data)
        return request.failed(packetText("Invalid data"));
    const std::optional<QString> participantId = request.arguments.text(packetText("participantId"));
    if (!participantId)
        return request.failed(packetText("Invalid participantId"));
    const std::optional<quint32> keyIndex = request.arguments.uint32(packetText("keyIndex"));
    if (!keyIndex)
        return request.failed(packetText("Invalid keyIndex"));
    // Looked up after the other arguments are read, so an unknown id sent without data is answered
    // "Invalid data" here, while decryptPacket answers "Invalid dataCryptor".
    const std::shared_ptr<DataPacketCryptor> cryptor = request.plugin.dataCryptors.value(*id);
    if (!cryptor)
        return request.failed(packetText("Invalid dataCryptor"));
    if (!inRing(*cryptor, *keyIndex))
        return request.failed(packetText("Invalid keyIndex"));
    const std::optional<EncryptedPacket> packet = cryptor->encrypt(*participantId, *keyIndex, *data);
    if (!packet)
        return request.failed(packetText("Encrypt failed"));
    // The IV and key index go back with the ciphertext because decryptPacket requires all three.
    // The participant id is not in the reply, so the caller must supply it again.
    request.result.success(QVariantMap{{packetText("data"), packet->data},
                                       {packetText("iv"), packet->iv},
                                       {packetText("keyIndex"), packet->keyIndex}});
}

void decryptPacket(const MethodRequest &request)
{
    const std::optional<QString> id = request.arguments.text(packetText("dataCryptorId"));
    if (!id)
        return request.failed(packetText("Invalid dataCryptorId"));
    const std::shared_ptr<DataPacketCryptor> cryptor = request.plugin.dataCryptors.value(*id);
    if (!cryptor)
        return request.failed(packetText("Invalid dataCryptor"));
    EncryptedPacket packet;
    const std::optional<QByteArray> data = request.arguments.bytes(packetText("data"));
    if (!data)
        return request.failed(packetText("Invalid data"));
    const std::optional<QByteArray> iv = request.arguments.bytes(packetText("iv"));
    if (!iv)
        return request.failed(packetText("Invalid iv"));
    const std::optional<quint32> keyIndex = request.arguments.uint32(packetText("keyIndex"));
    // The order matters: the index is dereferenced only once it is known to be present.
    if (!keyIndex || !inRing(*cryptor, *keyIndex))
        return request.failed(packetText("Invalid keyIndex"));
    const std::optional<QString> participantId = request.arguments.text(packetText("participantId"));
    if (!participantId)
        return request.failed(packetText("Invalid participantId"));
    packet.data = *data;
    packet.iv = *iv;
    packet.keyIndex = *keyIndex;
    // Whatever went wrong (no key, a short packet, another IV, a tag that
    // does not match), the caller learns only that it did not decrypt.
    const std::optional<QByteArray> plain = cryptor->decrypt(*participantId, packet);
    if (!plain)
        return request.failed(packetText("Decrypt failed"));
    request.result.success(QVariantMap{{packetText("data"), *plain}});
}

void disposeDataPacketCryptor(const MethodRequest &request)
{
    const std::optional<QString> id = request.arguments.text(packetText("dataCryptorId"));
    if (!id)
        return request.failed(packetText("Invalid dataCryptorId"));
    // Removal reports whether the id was there, so disposing of the same id twice fails the second
    // time. A handler that already holds the shared pointer keeps its cryptor alive until it
    // returns.
    if (!request.plugin.dataCryptors.remove(*id))
        return request.failed(packetText("Invalid dataCryptor"));
    request.result.success();
}

} // namespace

void addDataPacketCryptorMethods(MethodTable &table)
{
    table.add({packetText("createDataPacketCryptor")}, createDataPacketCryptor);
    table.add({packetText("dataPacketCryptorEncrypt")}, encryptPacket);
    table.add({packetText("dataPacketCryptorDecrypt")}, decryptPacket);
    table.add({packetText("dataPacketCryptorDispose")}, disposeDataPacketCryptor);
}

} // namespace plimor
