// The library's typed calls for frame and data packet encryption reach the
// program's methods and read their answers; failures arrive as the
// methods' own errors.

#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs one scenario over a single media host: a key provider is filled with keys, a frame cryptor
// on an audio sender and then a data packet cryptor draw on it, and all three are disposed. Each
// call is waited out with `settle`, while `failureOf` turns an expected failure into a value to
// compare. The order matters, since later steps use the keys and the key index set by earlier
// ones.
class EncryptionBindingTest : public QObject {
    Q_OBJECT

    template <typename T>
    static PlatformError failureOf(QCoro::Task<T> task)
    {
        try {
            settle(std::move(task));
        } catch (const PlatformError &error) {
            return error;
        }
        // A call that succeeds comes back as this error, which matches no expected code or
        // message, so the caller's comparison fails instead of a missing error going unnoticed.
        return PlatformError(u"no failure"_s);
    }

private Q_SLOTS:
    void keysCryptorsAndPackets()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        WebRtcBinding::KeyProviderOptions options;
        options.ratchetSalt = "salt";
        options.keyDerivationAlgorithm = 1;
        const QString provider = settle(binding.createKeyProvider(options));
        QVERIFY(settle(binding.setSharedKey(provider, 0, "shared key")));
        QCOMPARE(settle(binding.exportSharedKey(provider, 0)), QByteArray("shared key"));
        const QByteArray ratcheted = settle(binding.ratchetSharedKey(provider, 0));
        // The slot now holds the key the ratchet answered with, no longer "shared key".
        QCOMPARE(settle(binding.exportSharedKey(provider, 0)), ratcheted);
        QVERIFY(settle(binding.setKey(provider, u"bob"_s, 1, "bob's key")));
        QCOMPARE(settle(binding.exportKey(provider, u"bob"_s, 1)), QByteArray("bob's key"));
        // Only slot 1 was set for bob, so slot 2 must fail rather than answer with another slot's
        // key.
        QCOMPARE(failureOf(binding.exportKey(provider, u"bob"_s, 2)).message, u"No key at keyIndex"_s);

        const QString connection = settle(binding.createPeerConnection({}));
        settle(binding.addTransceiver(connection, u"audio"_s, u"sendrecv"_s));
        const QString senderId = settle(binding.senders(connection)).value(0).senderId;
        const QString cryptor = settle(
            binding.createFrameCryptor(connection, u"me"_s, provider, WebRtcBinding::CryptorTarget::Sender, senderId));
        // Listening starts before the cryptor is enabled, because the check on the log's first
        // event needs the first state change.
        EventLog log(binding.frameCryptorEvents(cryptor, nullptr));
        QVERIFY(!settle(binding.frameCryptorEnabled(cryptor)));
        settle(binding.setFrameCryptorEnabled(cryptor, true));
        QVERIFY(settle(binding.frameCryptorEnabled(cryptor)));
        settle(binding.setFrameCryptorKeyIndex(cryptor, 2));
        QCOMPARE(settle(binding.frameCryptorKeyIndex(cryptor)), 2);
        const PlatformError outside = failureOf(binding.setFrameCryptorKeyIndex(cryptor, 16));
        QCOMPARE(outside.code, u"frameCryptorSetKeyIndexFailed"_s);
        QCOMPARE(outside.message, u"Invalid keyIndex"_s);

        // A frame as the sender's branch hands it over: slot 2 holds no key.
        const auto transform = host.plugin().peerConnection(connection)->senderById(senderId)->senderTransform->bound();
        QVERIFY(transform);
        std::vector<std::uint8_t> out;
        const std::vector<std::uint8_t> frame(40, 3);
        QCOMPARE(transform->encrypt(FrameFacts{}, frame, out), FrameTransform::Verdict::Drop);
        // The drop is returned at once, but the event reaches the log through the event loop, so
        // it is waited for.
        QVERIFY(QTest::qWaitFor([&] { return log.has(u"frameCryptionStateChanged"_s); }, 10000));
        QCOMPARE(log.events.first(),
                 args({{"event", "frameCryptionStateChanged"}, {"participantId", "me"}, {"state", "missingKey"}}));

        const QString packets = settle(binding.createDataPacketCryptor(provider));
        WebRtcBinding::EncryptedPacket sealed = settle(binding.encryptDataPacket(packets, u"bob"_s, 1, "hello"));
        QCOMPARE(sealed.keyIndex, 1u);
        QCOMPARE(settle(binding.decryptDataPacket(packets, u"bob"_s, sealed)), QByteArray("hello"));
        // One flipped bit in the IV is the only difference from the packet that was just
        // decrypted, so the failure comes from that alone.
        sealed.iv[3] = char(sealed.iv[3] ^ 0x20);
        QCOMPARE(failureOf(binding.decryptDataPacket(packets, u"bob"_s, sealed)).message, u"Decrypt failed"_s);

        settle(binding.disposeDataPacketCryptor(packets));
        settle(binding.disposeFrameCryptor(cryptor));
        QVERIFY(!host.plugin().peerConnection(connection)->senderById(senderId)->senderTransform->bound());
        settle(binding.disposeKeyProvider(provider));
        // Slot 0 held a key until the provider was disposed; now the lookup of the provider itself
        // fails.
        QCOMPARE(failureOf(binding.exportSharedKey(provider, 0)).code, u"getKeyProviderForIdFailed"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(EncryptionBindingTest)
#include "tst_encryption_binding.moc"
