/*
 * Answers the method-channel calls that manage media encryption keys and the cryptors that use
 * them. Each handler checks its arguments one by one and answers the first that fails; the lookup
 * helpers answer on their own, so a handler that gets nothing back from one must leave without
 * answering again. Providers and cryptors live in two tables of the plugin, keyed by ids made here
 * and handed to the caller, so a provider has to be created before a cryptor can name it. Setting,
 * ratcheting and exporting keys finish on the key worker, while the other calls are answered
 * before their handler returns.
 */
#include "media_plugin/crypto/frame_cryptor.h"
#include "media_plugin/crypto/key_provider.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/peer_connection.h"

#include <QThreadPool>

namespace plimor {

namespace {

QString cryptoText(const char *text)
{
    return QString::fromLatin1(text);
}

// The iterator pair picks the vector's range constructor, so the bytes are copied one by one; a
// char of -1 arrives as 255, the same bit pattern. Use this only for bytes that need no secrecy,
// such as salts and trailers; keys go through secretBytes.
std::vector<std::uint8_t> plainBytes(const QByteArray &bytes)
{
    return {bytes.begin(), bytes.end()};
}

crypto::SecretBytes secretBytes(const QByteArray &bytes)
{
    return crypto::SecretBytes(
        crypto::ByteView(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())));
}

// Copies the key out, so the answer stays valid after the SecretBytes is gone. Embedded zero bytes
// survive because the length is passed explicitly.
QByteArray answerBytes(const crypto::SecretBytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The provider a call names, or none once the lookup's error is answered.
std::shared_ptr<KeyProvider> keyProviderFor(const MethodRequest &request)
{
    // A missing id and an unknown one share one error code and differ only in the message. The
    // code is fixed, whichever method was called.
    const std::optional<QString> id = request.arguments.text(cryptoText("keyProviderId"));
    const QString code = cryptoText("getKeyProviderForIdFailed");
    if (!id) {
        request.result.error(code, cryptoText("Invalid keyProviderId"));
        return nullptr;
    }
    // An unknown id yields a null pointer here. A found provider is shared, so it stays alive for
    // the caller even if a dispose takes it out of the table meanwhile.
    std::shared_ptr<KeyProvider> provider = request.plugin.keyProviders.value(*id);
    if (!provider)
        request.result.error(code, cryptoText("Invalid keyProvider"));
    return provider;
}

// The cryptor a call names, or none once the error is answered.
std::shared_ptr<FrameCryptor> frameCryptorFor(const MethodRequest &request)
{
    // Unlike keyProviderFor, this answers through request.failed instead of a fixed code of its
    // own.
    const std::optional<QString> id = request.arguments.text(cryptoText("frameCryptorId"));
    if (!id) {
        request.failed(cryptoText("Invalid frameCryptorId"));
        return nullptr;
    }
    std::shared_ptr<FrameCryptor> cryptor = request.plugin.frameCryptors.value(*id);
    if (!cryptor)
        request.failed(cryptoText("Invalid frameCryptor"));
    return cryptor;
}

// A slot of the provider's ring, or none once "Invalid keyIndex" is
// answered with `code`.
std::optional<int> keyIndexFor(const MethodRequest &request, const KeyProvider &provider, const QString &code)
{
    // The provider judges the range, since the ring size was chosen per provider at creation. The
    // absence test has to come first, as the index is dereferenced right after it.
    const std::optional<qint32> index = request.arguments.int32(cryptoText("keyIndex"));
    if (!index || !provider.validIndex(*index)) {
        request.result.error(code, cryptoText("Invalid keyIndex"));
        return std::nullopt;
    }
    return *index;
}

// Derivations take tens of milliseconds: they run on the key worker, in the
// order they were asked for, and the call is answered from there. Exports
// go the same way, so that they see every key set before them.
void onKeyWorker(const MethodRequest &request, std::function<void()> job)
{
    // The job can run after the handler has returned, so it must not hold on to the request:
    // callers capture the provider, the values and a copy of the result instead.
    request.plugin.keyWorker().start(std::move(job));
}

void createKeyProvider(const MethodRequest &request)
{
    // The lambda returns nothing, so "return fail(...)" both answers the call and leaves the
    // handler.
    const auto fail = [&request](const char *message) { request.failed(cryptoText(message)); };
    const std::optional<QVariantMap> given = request.arguments.mapAt(cryptoText("keyProviderOptions"));
    if (!given)
        return fail("Invalid keyProviderOptions");
    // Wraps the nested map so that its entries are read with the same typed readers as top-level
    // arguments.
    const MethodArguments read{*given};
    const std::optional<bool> sharedKey = read.truth(cryptoText("sharedKey"));
    if (!sharedKey)
        return fail("Invalid sharedKey");
    const std::optional<QByteArray> salt = read.bytes(cryptoText("ratchetSalt"));
    if (!salt)
        return fail("Invalid ratchetSalt");
    const std::optional<qint32> window = read.int32(cryptoText("ratchetWindowSize"));
    if (!window)
        return fail("Invalid ratchetWindowSize");
    KeyProviderOptions options;
    options.sharedKey = *sharedKey;
    options.ratchetSalt = plainBytes(*salt);
    options.ratchetWindowSize = *window;
    // From here on, an option that is missing falls back to a default instead of failing the call,
    // unlike the three read above.
    options.failureTolerance = read.int32(cryptoText("failureTolerance")).value_or(-1);
    options.uncryptedMagicBytes = plainBytes(read.bytes(cryptoText("uncryptedMagicBytes")).value_or(QByteArray{}));
    // A missing size is passed on as 0; ringSizeFor turns what was asked for into the size really
    // used, so don't store the raw number.
    options.keyRingSize = KeyProviderOptions::ringSizeFor(read.int32(cryptoText("keyRingSize")).value_or(0));
    options.discardFrameWhenCryptorNotReady = read.truth(cryptoText("discardFrameWhenCryptorNotReady")).value_or(false);
    // Compares the optional itself with 1, and an empty optional never equals a value: 1 gives
    // HKDF, while 0, 2 or no entry at all gives PBKDF2.
    options.keyDerivation =
        read.int32(cryptoText("keyDerivationAlgorithm")) == 1 ? KeyDerivation::Hkdf : KeyDerivation::Pbkdf2;
    const QString id = newMediaId();
    request.plugin.keyProviders.insert(id, std::make_shared<KeyProvider>(std::move(options)));
    request.result.success(QVariantMap{{cryptoText("keyProviderId"), id}});
}

// "keyProviderSetSharedKey" and "keyProviderSetKey": both answer with the
// code of the latter.
void setKey(const MethodRequest &request, bool shared)
{
    // All checks happen before anything is queued, so a refused call leaves the provider's keys
    // untouched.
    const std::shared_ptr<KeyProvider> provider = keyProviderFor(request);
    if (!provider)
        return;
    const QString code = cryptoText("keyProviderSetKeyFailed");
    const std::optional<int> index = keyIndexFor(request, *provider, code);
    if (!index)
        return;
    const std::optional<QByteArray> key = request.arguments.bytes(cryptoText("key"));
    // An empty key is refused just like a missing one, before any derivation is spent on it.
    if (!key || key->isEmpty())
        return request.result.error(code, cryptoText("Invalid key"));
    const std::optional<QString> participantId = request.arguments.text(cryptoText("participantId"));
    // The shared key belongs to no participant, so only the per-participant variant insists on an
    // id; for the shared one an empty string is captured and never used.
    if (!shared && !participantId)
        return request.result.error(code, cryptoText("Invalid participantId"));
    // std::function needs a copyable callable, and copying a shared pointer does not duplicate the
    // key bytes. It also lets the job, whose captures are const, move the key out. The job can
    // therefore run only once.
    auto material = std::make_shared<crypto::SecretBytes>(secretBytes(*key));
    onKeyWorker(request, [provider, material, shared, participant = participantId.value_or(QString()), index = *index,
                          result = request.result] {
        const bool set = shared ? provider->setSharedKey(index, std::move(*material))
                                : provider->setKey(participant, index, std::move(*material));
        // False only when the provider was disposed under the derivation.
        result.success(QVariantMap{{cryptoText("result"), set}});
    });
}

// The four ratchets and exports: a slot, moved on one step or read. An
// empty slot has nothing to give.
void keyOfSlot(const MethodRequest &request, bool shared, bool ratchet)
{
    const std::shared_ptr<KeyProvider> provider = keyProviderFor(request);
    if (!provider)
        return;
    // The error code follows the called method: "keyProviderExportKey" fails with
    // "keyProviderExportKeyFailed". A lookup that finds no provider still answers with
    // keyProviderFor's own code.
    const QString code = request.method + cryptoText("Failed");
    const std::optional<int> index = keyIndexFor(request, *provider, code);
    if (!index)
        return;
    const std::optional<QString> participantId = request.arguments.text(cryptoText("participantId"));
    if (!shared && !participantId)
        return request.result.error(code, cryptoText("Invalid participantId"));
    onKeyWorker(request, [provider, shared, ratchet, code, participant = participantId.value_or(QString()),
                          index = *index, result = request.result] {
        // The two flags choose one of four provider calls. A ratchet changes the slot, an export
        // leaves it as it is; both hand back a key in the same form.
        const std::optional<crypto::SecretBytes> key =
            ratchet ? (shared ? provider->ratchetSharedKey(index) : provider->ratchetKey(participant, index))
                    : (shared ? provider->exportSharedKey(index) : provider->exportKey(participant, index));
        if (!key)
            return result.error(code, cryptoText("No key at keyIndex"));
        result.success(QVariantMap{{cryptoText("result"), answerBytes(*key)}});
    });
}

void setSifTrailer(const MethodRequest &request)
{
    const std::shared_ptr<KeyProvider> provider = keyProviderFor(request);
    if (!provider)
        return;
    // Only a missing trailer is refused; an empty one is passed on. The trailer is set directly,
    // not on the key worker, so it may take effect before key jobs queued earlier.
    const std::optional<QByteArray> trailer = request.arguments.bytes(cryptoText("sifTrailer"));
    if (!trailer)
        return request.failed(cryptoText("Invalid key"));
    provider->setSifTrailer(plainBytes(*trailer));
    request.result.success();
}

// Does not use keyProviderFor, because an unknown id is no error here: disposing the same provider
// twice answers success both times. Only a call without an id fails.
void disposeKeyProvider(const MethodRequest &request)
{
    const std::optional<QString> id = request.arguments.text(cryptoText("keyProviderId"));
    if (!id)
        return request.result.error(cryptoText("getKeyProviderForIdFailed"), cryptoText("Invalid keyProviderId"));
    // Its cryptors stay; they find no keys from now on.
    if (const std::shared_ptr<KeyProvider> provider = request.plugin.keyProviders.take(*id))
        provider->dispose();
    request.result.success(QVariantMap{{cryptoText("result"), cryptoText("success")}});
}

void createFrameCryptor(const MethodRequest &request)
{
    PeerConnection *connection =
        request.plugin.peerConnection(request.arguments.textOr(cryptoText("peerConnectionId")));
    if (!connection)
        return request.peerConnectionNotFound();
    // Whatever "algorithm" holds, the cipher is AES-GCM.
    if (!request.arguments.has(cryptoText("algorithm")))
        return request.failed(cryptoText("Invalid algorithm"));
    const std::optional<QString> participantId = request.arguments.text(cryptoText("participantId"));
    if (!participantId)
        return request.failed(cryptoText("Invalid participantId"));
    // Looked up by hand, so that these errors go through request.failed like the others of this
    // method, not with keyProviderFor's fixed code.
    const std::optional<QString> providerId = request.arguments.text(cryptoText("keyProviderId"));
    if (!providerId)
        return request.failed(cryptoText("Invalid keyProviderId"));
    const std::shared_ptr<KeyProvider> provider = request.plugin.keyProviders.value(*providerId);
    if (!provider)
        return request.failed(cryptoText("Invalid keyProvider"));
    const QString type = request.arguments.textOr(cryptoText("type"));
    std::shared_ptr<FrameCryptor> cryptor;
    // The match is exact, so "Sender" or a missing type ends in the InvalidArgument error below.
    // The type also decides which id argument is read and which of the record's two transforms the
    // cryptor gets.
    if (type == u"sender") {
        TransceiverRecord *record = connection->senderById(request.arguments.textOr(cryptoText("rtpSenderId")));
        if (!record)
            return request.failed(cryptoText("Error: sender not found!"));
        cryptor = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, *participantId, provider,
                                                 record->senderTransform);
    } else if (type == u"receiver") {
        TransceiverRecord *record = connection->receiverById(request.arguments.textOr(cryptoText("rtpReceiverId")));
        if (!record)
            return request.failed(cryptoText("Error: receiver not found!"));
        cryptor = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Receiver, *participantId, provider,
                                                 record->receiverTransform);
    } else {
        return request.result.error(cryptoText("InvalidArgument"), cryptoText("Invalid type"));
    }
    const QString id = newMediaId();
    // The channel name ends in the id that is answered below, so the caller can work it out from
    // the answer. It is attached before bind, so the cryptor has its channel by the time it is
    // bound.
    cryptor->attachEventChannel(request.plugin.messenger(),
                                MediaPlugin::objectChannelPrefix + cryptoText("frameCryptorEvent") + id);
    cryptor->bind();
    // From here the table keeps the cryptor alive until frameCryptorDispose removes it.
    request.plugin.frameCryptors.insert(id, cryptor);
    request.result.success(QVariantMap{{cryptoText("frameCryptorId"), id}});
}

void setCryptorKeyIndex(const MethodRequest &request)
{
    const std::shared_ptr<FrameCryptor> cryptor = frameCryptorFor(request);
    if (!cryptor)
        return;
    const std::optional<qint32> index = request.arguments.int32(cryptoText("keyIndex"));
    // Valid slots run from 0 to one below the ring size: with a ring of 16, 15 passes while 16 and
    // -1 are refused.
    if (!index || *index < 0 || *index >= cryptor->ringSize())
        return request.failed(cryptoText("Invalid keyIndex"));
    cryptor->setKeyIndex(*index);
    request.result.success(QVariantMap{{cryptoText("result"), true}});
}

void setCryptorEnabled(const MethodRequest &request)
{
    const std::shared_ptr<FrameCryptor> cryptor = frameCryptorFor(request);
    if (!cryptor)
        return;
    const std::optional<bool> enabled = request.arguments.truth(cryptoText("enabled"));
    if (!enabled)
        return request.failed(cryptoText("Invalid enabled"));
    cryptor->setEnabled(*enabled);
    // Echoes the value asked for; the cryptor is not read back.
    request.result.success(QVariantMap{{cryptoText("result"), *enabled}});
}

void disposeFrameCryptor(const MethodRequest &request)
{
    const std::shared_ptr<FrameCryptor> cryptor = frameCryptorFor(request);
    if (!cryptor)
        return;
    // The local shared pointer keeps the cryptor alive through dispose once the table has let go
    // of it. A second dispose of the same id finds nothing and answers an error, unlike disposing
    // a key provider twice.
    request.plugin.frameCryptors.remove(request.arguments.textOr(cryptoText("frameCryptorId")));
    cryptor->dispose();
    request.result.success(QVariantMap{{cryptoText("result"), cryptoText("success")}});
}

} // namespace

void addFrameCryptorMethods(MethodTable &table)
{
    table.add({cryptoText("frameCryptorFactoryCreateKeyProvider")}, createKeyProvider);
    table.add({cryptoText("keyProviderSetSharedKey")}, [](const MethodRequest &request) { setKey(request, true); });
    table.add({cryptoText("keyProviderSetKey")}, [](const MethodRequest &request) { setKey(request, false); });
    // In the keyOfSlot calls the first flag means the shared key, the second a ratchet instead of
    // an export. Swapping them would still compile.
    table.add({cryptoText("keyProviderRatchetSharedKey")},
              [](const MethodRequest &request) { keyOfSlot(request, true, true); });
    table.add({cryptoText("keyProviderRatchetKey")},
              [](const MethodRequest &request) { keyOfSlot(request, false, true); });
    table.add({cryptoText("keyProviderExportSharedKey")},
              [](const MethodRequest &request) { keyOfSlot(request, true, false); });
    table.add({cryptoText("keyProviderExportKey")},
              [](const MethodRequest &request) { keyOfSlot(request, false, false); });
    table.add({cryptoText("keyProviderSetSifTrailer")}, setSifTrailer);
    table.add({cryptoText("keyProviderDispose")}, disposeKeyProvider);
    table.add({cryptoText("frameCryptorFactoryCreateFrameCryptor")}, createFrameCryptor);
    table.add({cryptoText("frameCryptorSetKeyIndex")}, setCryptorKeyIndex);
    table.add({cryptoText("frameCryptorGetKeyIndex")}, [](const MethodRequest &request) {
        // Without a cryptor there is nothing left to do: frameCryptorFor has already answered the
        // error.
        if (const std::shared_ptr<FrameCryptor> cryptor = frameCryptorFor(request))
            request.result.success(QVariantMap{{cryptoText("keyIndex"), cryptor->keyIndex()}});
    });
    table.add({cryptoText("frameCryptorSetEnabled")}, setCryptorEnabled);
    table.add({cryptoText("frameCryptorGetEnabled")}, [](const MethodRequest &request) {
        if (const std::shared_ptr<FrameCryptor> cryptor = frameCryptorFor(request))
            request.result.success(QVariantMap{{cryptoText("enabled"), cryptor->enabled()}});
    });
    table.add({cryptoText("frameCryptorDispose")}, disposeFrameCryptor);
}

} // namespace plimor
