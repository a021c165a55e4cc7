/*
 * Drives FrameCryptor and KeyProvider without a media pipeline: frames go through encrypt and
 * decrypt as byte arrays, and the tests check the verdict, the output and the states reported.
 * Link pairs a sender and a receiver whose separate providers start with the same secret, so a
 * later key change on one side is unknown to the other. A sealed frame is a clear head, the
 * ciphertext, a 16-byte tag, a 12-byte IV, one byte for the IV length and one for the key index.
 * Tests read or damage it by offsets from its end.
 */
#include "support/test_main/test_main.h"

#include "media_plugin/crypto/frame_cryptor.h"

#include <QSet>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

using namespace plimor;

namespace frame_format_test {

using Verdict = FrameTransform::Verdict;

const QString alice = QStringLiteral("alice");
constexpr std::uint32_t aliceSsrc = 0x11223344;

crypto::SecretBytes secret(const QByteArray &bytes)
{
    return crypto::SecretBytes(
        crypto::ByteView(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())));
}

// A view, not a copy: the byte array must outlive the call it is passed to, and must not be
// changed meanwhile.
std::span<const std::uint8_t> span(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

QByteArray bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Only the first byte is chosen, as the codec reads it: in VP8 its lowest bit is 0 for a key frame
// and 1 for a delta frame, hence 0x10 and 0x11. The rest runs through the alphabet by position, so
// byte 1 is 'b' and byte 26 is 'a' again. Size 0 gives an empty frame.
QByteArray frameOf(char first, int size)
{
    QByteArray frame;
    for (int i = 0; i < size; ++i)
        frame.append(i == 0 ? first : char('a' + i % 26));
    return frame;
}

KeyProviderOptions testOptions()
{
    KeyProviderOptions options;
    options.ratchetSalt = {'s', 'a', 'l', 't'};
    // HKDF keeps the tests quick; the ratchet rules are the same for both.
    options.keyDerivation = KeyDerivation::Hkdf;
    return options;
}

// One sender and one far-end receiver of alice's frames, each with a key
// provider of its own that holds the same key.
struct Link {
    explicit Link(KeyProviderOptions options = testOptions(), int keyIndex = 0)
        : senderKeys(std::make_shared<KeyProvider>(options)),
          receiverKeys(std::make_shared<KeyProvider>(options)),
          sender(std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, alice, senderKeys, senderSlot)),
          receiver(std::make_shared<FrameCryptor>(FrameCryptor::Direction::Receiver, alice, receiverKeys, receiverSlot))
    {
        senderKeys->setKey(alice, keyIndex, secret("alice's key"));
        receiverKeys->setKey(alice, keyIndex, secret("alice's key"));
        // Only the sender is told the index. The receiver takes it from the last byte of each
        // frame.
        sender->setKeyIndex(keyIndex);
        sender->setEnabled(true);
        receiver->setEnabled(true);
    }

    // Gives an empty array for any verdict but Replace. That cannot be taken for a sealed empty
    // frame, which still has 30 bytes of tag, IV and trailer.
    QByteArray seal(const QByteArray &frame, FrameCodec codec = FrameCodec::Opus)
    {
        std::vector<std::uint8_t> out;
        // The second fact is false for all frames sent through here, VP8 key frames too. The heads
        // of 10 and 3 bytes in framesRoundTrip therefore follow from the frame's first byte, not
        // from this flag.
        if (sender->encrypt(FrameFacts{codec, false, aliceSsrc}, span(frame), out) != Verdict::Replace)
            return {};
        return bytesOf(out);
    }

    // The receiver's verdict, and what it let through.
    std::pair<Verdict, QByteArray> open(const QByteArray &frame, FrameCodec codec = FrameCodec::Opus)
    {
        std::vector<std::uint8_t> out;
        const Verdict verdict = receiver->decrypt(FrameFacts{codec, false, aliceSsrc}, span(frame), out);
        // On Pass the input itself goes on, so the output vector is not looked at.
        return {verdict, verdict == Verdict::Pass ? frame : bytesOf(out)};
    }

    // Members are built in the order they are declared, and the cryptors take slots and providers
    // in their constructors. The slots and providers must therefore stay above the cryptors.
    std::shared_ptr<FrameTransformSlot> senderSlot = std::make_shared<FrameTransformSlot>();
    std::shared_ptr<FrameTransformSlot> receiverSlot = std::make_shared<FrameTransformSlot>();
    std::shared_ptr<KeyProvider> senderKeys;
    std::shared_ptr<KeyProvider> receiverKeys;
    std::shared_ptr<FrameCryptor> sender;
    std::shared_ptr<FrameCryptor> receiver;
};

// Reading leaves the queue as it is, so a test can call this again later and see the earlier
// states followed by the new ones.
QStringList statesOf(const FrameCryptor &cryptor)
{
    QStringList states;
    for (const QVariantMap &event : cryptor.queuedEvents())
        states.append(event.value(QStringLiteral("state")).toString());
    return states;
}

// The state at this moment, read from the cryptor itself, while statesOf gives the history of
// changes.
QString stateOf(const FrameCryptor &cryptor)
{
    return stringFromState(int(cryptor.state()));
}

// The layout of encrypted frames and what a receiving cryptor does with
// what arrives.
class FrameFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesRoundTrip_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("head");
        QTest::newRow("vp8 key frame") << int(FrameCodec::Vp8) << frameOf('\x10', 400) << 10;
        QTest::newRow("vp8 delta frame") << int(FrameCodec::Vp8) << frameOf('\x11', 400) << 3;
        // The clear head is cut to the frame's length: with 6 bytes all of them stay clear and
        // nothing is left to encrypt, though the tag still covers them.
        QTest::newRow("vp8 key frame shorter than its head") << int(FrameCodec::Vp8) << frameOf('\x10', 6) << 6;
        QTest::newRow("opus") << int(FrameCodec::Opus) << frameOf('\x78', 80) << 1;
        QTest::newRow("one byte") << int(FrameCodec::Opus) << frameOf('\x78', 1) << 1;
        QTest::newRow("no bytes") << int(FrameCodec::Opus) << QByteArray() << 0;
    }
    void framesRoundTrip()
    {
        QFETCH(int, codec);
        QFETCH(QByteArray, frame);
        QFETCH(int, head);
        // A key index other than 0 shows that the trailer carries the index really in use.
        Link link(testOptions(), 2);
        const QByteArray sealed = link.seal(frame, FrameCodec(codec));
        // Tag, IV and the two trailer bytes add 30: 80 bytes of Opus become 110, and no bytes
        // become 30.
        QCOMPARE(sealed.size(), frame.size() + 16 + 12 + 2);
        QCOMPARE(sealed.left(head), frame.left(head));
        // An empty remainder is contained in any array, and a very short one could turn up in the
        // ciphertext by chance, so only remainders of 8 bytes or more are searched for.
        if (frame.size() - head >= 8)
            QVERIFY(!sealed.contains(frame.mid(head)));
        QCOMPARE(int(quint8(sealed[sealed.size() - 2])), 12);
        QCOMPARE(int(quint8(sealed[sealed.size() - 1])), 2);
        // The IV begins with the sender's SSRC.
        QCOMPARE(sealed.mid(sealed.size() - 14, 4), QByteArray::fromHex("11223344"));
        const auto [verdict, opened] = link.open(sealed, FrameCodec(codec));
        QCOMPARE(verdict, Verdict::Replace);
        QCOMPARE(opened, frame);
        QCOMPARE(stateOf(*link.receiver), QStringLiteral("ok"));
    }

    // Frames sealed by an independent AES-GCM (Python's cryptography) with
    // the HKDF key of the fixture's material: the layout, the head as
    // additional data and the key derivation are what the receiver reads.
    void framesSealedElsewhereOpen_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("opus") << int(FrameCodec::Opus)
                              << QByteArray::fromHex(
                                     "78656fcabd363cb04cd4bfb61debcdb2f0a7f95d30e3a11bc7dd11223344000000"
                                     "00000000010c00")
                              << QByteArray("\x78twenty ms");
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end: 10 bytes of head and 14 of text make 24.
        QTest::newRow("vp8 key frame")
            << int(FrameCodec::Vp8)
            << QByteArray::fromHex(
                   "1002009d012a8002e0017a7dd6f32437f14cc2b5bf592130f839770e3aa1bac68a5014f73c2f722611223344"
                   "00000000000000010c00")
            << QByteArray("\x10\x02\x00\x9d\x01\x2a\x80\x02\xe0\x01key frame body", 24);
        // The literal is split after \x00 because the 'd' of "delta" would be read as one more hex
        // digit of the escape. 3 bytes of head and 10 of text make 13.
        QTest::newRow("vp8 delta frame") << int(FrameCodec::Vp8)
                                         << QByteArray::fromHex(
                                                "110200757dc3a72365f24ec3ecebb0b15699e01f124bdcf922cff3f9"
                                                "141122334400000000000000010c00")
                                         << QByteArray("\x11\x02\x00"
                                                       "delta body",
                                                       13);
    }
    void framesSealedElsewhereOpen()
    {
        QFETCH(int, codec);
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, frame);
        // Key index 0 with the usual options. A mistake made alike by sender and receiver would
        // still pass the round trip, but not this test.
        Link link;
        const auto [verdict, opened] = link.open(sealed, FrameCodec(codec));
        QCOMPARE(verdict, Verdict::Replace);
        QCOMPARE(opened, frame);
    }

    // Whatever was changed on the way, the frame never reaches a decoder.
    void damagedFramesAreDropped_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("state");
        QTest::newRow("a flipped tag bit") << "tag"
                                           << "decryptionFailed";
        QTest::newRow("a flipped cipher bit") << "cipher"
                                              << "decryptionFailed";
        QTest::newRow("a flipped clear head bit") << "head"
                                                  << "decryptionFailed";
        QTest::newRow("a flipped IV bit") << "iv"
                                          << "decryptionFailed";
        // The trailer is well formed here and only the slot it names is empty, so the state
        // differs from the other rows.
        QTest::newRow("a key index with no key") << "index"
                                                 << "missingKey";
        QTest::newRow("an IV length other than 12") << "ivLength"
                                                    << "decryptionFailed";
        QTest::newRow("shorter than tag, IV and trailer") << "short"
                                                          << "decryptionFailed";
        QTest::newRow("one byte") << "oneByte"
                                  << "decryptionFailed";
    }
    void damagedFramesAreDropped()
    {
        QFETCH(QString, damage);
        QFETCH(QString, state);
        Link link;
        // 60 bytes are sealed into 90: the head at 0, ciphertext at 1 to 59, the tag at 60 to 75,
        // the IV at 76 to 87, the IV length at 88 and the key index at 89. The tag flip below hits
        // byte 75, and the IV flip byte 87.
        QByteArray sealed = link.seal(frameOf('\x78', 60));
        const qsizetype size = sealed.size();
        // Changes one bit, so the frame's length and its other bytes stay valid and only
        // authentication can notice.
        const auto flip = [&sealed](qsizetype at) { sealed[at] = char(sealed[at] ^ 0x04); };
        if (damage == u"tag")
            flip(size - 2 - 12 - 1);
        else if (damage == u"cipher")
            flip(5);
        else if (damage == u"head")
            flip(0);
        else if (damage == u"iv")
            flip(size - 3);
        else if (damage == u"index")
            sealed[size - 1] = 5;
        else if (damage == u"ivLength")
            sealed[size - 2] = 16;
        else if (damage == u"short")
            sealed = sealed.right(29);
        else if (damage == u"oneByte")
            sealed = sealed.left(1);
        // By now "short" has left 29 bytes, one fewer than tag, IV and trailer take together, and
        // "oneByte" a single one. The receiver has to check the length before it reads from the
        // end.
        const auto [verdict, opened] = link.open(sealed);
        QCOMPARE(verdict, Verdict::Drop);
        Q_UNUSED(opened);
        QCOMPARE(stateOf(*link.receiver), state);
    }

    void markedFramesPassWithoutTheirMark_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QByteArray>("passed");
        QTest::newRow("magic bytes") << QByteArray("clear opusPLMR") << int(Verdict::Replace)
                                     << QByteArray("clear opus");
        QTest::newRow("server's trailer")
            << QByteArray("injected\xAB\xCD") << int(Verdict::Replace) << QByteArray("injected");
        // A frame that is nothing but the mark is replaced by an empty one, not dropped.
        QTest::newRow("only the mark") << QByteArray("PLMR") << int(Verdict::Replace) << QByteArray();
        // These 40 bytes are long enough to be read as an encrypted frame. Their last two, 'd' and
        // 's', then stand as IV length and key index, and 'd' is 100 where 12 is needed.
        QTest::newRow("a mark not at the end")
            << QByteArray("PLMR and more bytes than a trailer holds") << int(Verdict::Drop) << QByteArray();
    }
    void markedFramesPassWithoutTheirMark()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, verdict);
        QFETCH(QByteArray, passed);
        KeyProviderOptions options = testOptions();
        options.uncryptedMagicBytes = {'P', 'L', 'M', 'R'};
        Link link(options);
        // The two marks arrive by different ways: the magic bytes with the options when the
        // provider is made, the trailer later, on a provider already in use.
        link.receiverKeys->setSifTrailer({0xAB, 0xCD});
        const auto [given, opened] = link.open(frame);
        QCOMPARE(int(given), verdict);
        if (verdict == int(Verdict::Replace))
            QCOMPARE(opened, passed);
    }

    // The receiver tries the ratchet's next keys, up to its window, and
    // moves to the one that opens.
    void ratchetWithinTheWindow_data()
    {
        // The sender's key moves on by senderSteps while the receiver stays at the start. With a
        // window of two the receiver tries its own key and the next two, so a frame sealed after
        // three steps does not open.
        QTest::addColumn<int>("senderSteps");
        QTest::addColumn<int>("window");
        QTest::addColumn<bool>("opens");
        QTest::newRow("one step, window of two") << 1 << 2 << true;
        QTest::newRow("two steps, window of two") << 2 << 2 << true;
        QTest::newRow("three steps, window of two") << 3 << 2 << false;
        QTest::newRow("one step, no window") << 1 << 0 << false;
    }
    void ratchetWithinTheWindow()
    {
        QFETCH(int, senderSteps);
        QFETCH(int, window);
        QFETCH(bool, opens);
        KeyProviderOptions options = testOptions();
        options.ratchetWindowSize = window;
        Link link(options);
        // Only the sender's provider is ratcheted. The receiver has to find the new key from the
        // frame alone.
        for (int step = 0; step < senderSteps; ++step)
            QVERIFY(link.senderKeys->ratchetKey(alice, 0));
        const QByteArray frame = frameOf('\x78', 40);
        const auto [verdict, opened] = link.open(link.seal(frame));
        QCOMPARE(verdict, opens ? Verdict::Replace : Verdict::Drop);
        QCOMPARE(stateOf(*link.receiver), opens ? QStringLiteral("keyRatcheted") : QStringLiteral("decryptionFailed"));
        if (!opens)
            return;
        QCOMPARE(opened, frame);
        // The receiver's provider itself has moved to the new key, not just this one attempt. That
        // is why the next frame opens at once and the state goes from "keyRatcheted" to "ok".
        QVERIFY(*link.receiverKeys->exportKey(alice, 0) == *link.senderKeys->exportKey(alice, 0));
        QCOMPARE(link.open(link.seal(frame)).first, Verdict::Replace);
        QCOMPARE(statesOf(*link.receiver), (QStringList{QStringLiteral("keyRatcheted"), QStringLiteral("ok")}));
    }

    // An enabled sender never sends a clear frame, whatever the flag says.
    void aSenderWithoutAKeySendsNothing_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::newRow("discarding") << true;
        QTest::newRow("not discarding") << false;
    }
    void aSenderWithoutAKeySendsNothing()
    {
        QFETCH(bool, discard);
        KeyProviderOptions options = testOptions();
        options.discardFrameWhenCryptorNotReady = discard;
        auto keys = std::make_shared<KeyProvider>(options);
        // A cryptor works without a slot too, as encrypt and decrypt are called directly here.
        FrameCryptor sender(FrameCryptor::Direction::Sender, alice, keys, nullptr);
        sender.setEnabled(true);
        std::vector<std::uint8_t> out;
        const QByteArray frame = frameOf('\x10', 100);
        QCOMPARE(sender.encrypt(FrameFacts{FrameCodec::Vp8, true, 1}, span(frame), out), Verdict::Drop);
        QCOMPARE(stateOf(sender), QStringLiteral("missingKey"));
        // A key in another slot is no key for this one.
        keys->setKey(alice, 1, secret("k"));
        // The sender still uses index 0, and the key just set is at index 1. It is not picked up
        // until setKeyIndex(1) below.
        QCOMPARE(sender.encrypt(FrameFacts{FrameCodec::Vp8, true, 1}, span(frame), out), Verdict::Drop);
        // Once its provider is gone, neither.
        sender.setKeyIndex(1);
        QCOMPARE(sender.encrypt(FrameFacts{FrameCodec::Vp8, true, 1}, span(frame), out), Verdict::Replace);
        keys->dispose();
        keys.reset();
        QCOMPARE(sender.encrypt(FrameFacts{FrameCodec::Vp8, true, 1}, span(frame), out), Verdict::Drop);
    }

    // Only before a receiver has had any key does the flag decide.
    void aReceiverBeforeItsFirstKey_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<int>("verdict");
        QTest::newRow("discarding") << true << int(Verdict::Drop);
        QTest::newRow("not discarding") << false << int(Verdict::Pass);
    }
    void aReceiverBeforeItsFirstKey()
    {
        QFETCH(bool, discard);
        QFETCH(int, verdict);
        KeyProviderOptions options = testOptions();
        options.discardFrameWhenCryptorNotReady = discard;
        Link link(options);
        // Sealed by the link's sender, which has the key, so the frame itself is good. What
        // decides the verdict is the separate receiver, whose provider starts with no key.
        const QByteArray sealed = link.seal(frameOf('\x78', 30));
        auto empty = std::make_shared<KeyProvider>(options);
        FrameCryptor receiver(FrameCryptor::Direction::Receiver, alice, empty, nullptr);
        receiver.setEnabled(true);
        std::vector<std::uint8_t> out;
        QCOMPARE(int(receiver.decrypt(FrameFacts{}, span(sealed), out)), verdict);
        QCOMPARE(stateOf(receiver), QStringLiteral("missingKey"));
        // A receiver that had keys drops what it cannot open, also once its
        // provider is gone.
        empty->setKey(alice, 0, secret("alice's key"));
        QCOMPARE(receiver.decrypt(FrameFacts{}, span(sealed), out), Verdict::Replace);
        empty->dispose();
        // Drop is expected in the "not discarding" row as well, although the very same frame
        // passed there before the first key. Passing it now would hand ciphertext to a decoder.
        QCOMPARE(receiver.decrypt(FrameFacts{}, span(sealed), out), Verdict::Drop);
    }

    // The count has to go above the tolerance before the key is given up. With a tolerance of 2,
    // two failures still let the good frame open and a third does not; with 0, one failure is
    // enough; -1 sets no limit.
    void failuresCountAgainstTheTolerance_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("thenGoodFrame");
        QTest::newRow("never gives up") << -1 << 20 << int(Verdict::Replace);
        QTest::newRow("within the tolerance") << 2 << 2 << int(Verdict::Replace);
        QTest::newRow("past the tolerance") << 2 << 3 << int(Verdict::Drop);
        QTest::newRow("no tolerance") << 0 << 1 << int(Verdict::Drop);
    }
    void failuresCountAgainstTheTolerance()
    {
        QFETCH(int, tolerance);
        QFETCH(int, failures);
        QFETCH(int, thenGoodFrame);
        KeyProviderOptions options = testOptions();
        options.failureTolerance = tolerance;
        Link link(options);
        const QByteArray good = link.seal(frameOf('\x78', 30));
        QByteArray bad = good;
        // Byte 3 lies in the ciphertext, as an Opus head is one byte. The length and trailer stay
        // valid, so each failure is one of authentication under a key that is there.
        bad[3] = char(bad[3] ^ 1);
        for (int i = 0; i < failures; ++i)
            QCOMPARE(link.open(bad).first, Verdict::Drop);
        QCOMPARE(int(link.open(good).first), thenGoodFrame);
        // A key set anew is tried again.
        link.receiverKeys->setKey(alice, 0, secret("alice's key"));
        // The bytes of the key are the same as before, so it is the setting of it that clears the
        // count. In the rows where the good frame was just dropped, it opens now.
        QCOMPARE(link.open(good).first, Verdict::Replace);
    }

    // No IV repeats under one key: not across a ratchet, nor when the
    // sender starts again with the same key.
    void ivsNeverRepeat()
    {
        // AES-GCM loses both secrecy and authenticity when an IV is used twice with one key. The
        // IVs are cut from the frames actually sent, so what is checked is what goes out, not a
        // counter.
        Link link;
        QSet<QByteArray> seen;
        const QByteArray frame = frameOf('\x78', 20);
        const auto send = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const QByteArray sealed = link.seal(frame);
                seen.insert(sealed.mid(sealed.size() - 14, 12));
            }
        };
        send(3000);
        QVERIFY(link.senderKeys->ratchetKey(alice, 0));
        send(3000);
        const std::uint64_t before = link.sender->nextFrameCounter();
        // The new sender shares the old one's provider and uses index 0 as well, so it seals with
        // the same ratcheted key. Nothing but its own choice of IVs keeps it from repeating the
        // old sender's.
        link.sender = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, alice, link.senderKeys, nullptr);
        link.sender->setEnabled(true);
        QVERIFY(link.sender->nextFrameCounter() != before);
        send(3000);
        // The set keeps one copy of equal values, so a single repeat among the three runs of 3000
        // would leave fewer than 9000.
        QCOMPARE(seen.size(), 9000);
    }

    void codecsWeDoNotEncryptFail()
    {
        const QByteArray frame = frameOf('\x00', 50);
        std::vector<std::uint8_t> out;
        for (FrameCodec codec : {FrameCodec::Vp9, FrameCodec::H264}) {
            // Both sides have a key, so the failure can only come from the codec. A new link for
            // each codec keeps the first one's states out of the second check.
            Link fresh;
            QCOMPARE(fresh.receiver->decrypt(FrameFacts{codec, true, 1}, span(frame), out), Verdict::Drop);
            QCOMPARE(stateOf(*fresh.receiver), QStringLiteral("decryptionFailed"));
            QCOMPARE(fresh.sender->encrypt(FrameFacts{codec, true, 1}, span(frame), out), Verdict::Drop);
            QCOMPARE(stateOf(*fresh.sender), QStringLiteral("encryptionFailed"));
        }
    }

    void aDisabledCryptorPasses()
    {
        Link link;
        link.sender->setEnabled(false);
        link.receiver->setEnabled(false);
        std::vector<std::uint8_t> out;
        const QByteArray frame = frameOf('\x78', 50);
        QCOMPARE(link.sender->encrypt(FrameFacts{}, span(frame), out), Verdict::Pass);
        QCOMPARE(link.receiver->decrypt(FrameFacts{}, span(frame), out), Verdict::Pass);
        // Frames that pass through a disabled cryptor leave its state alone, even though it has a
        // key and was enabled before.
        QCOMPARE(stateOf(*link.sender), QStringLiteral("new"));
    }

    void statesAreReportedOnChangeAndBounded()
    {
        Link link;
        for (int i = 0; i < 3; ++i)
            link.seal(frameOf('\x78', 10));
        QCOMPARE(statesOf(*link.sender), QStringList{QStringLiteral("ok")});
        // Slot 1 holds no key: every frame there flips the state.
        for (int i = 0; i < 100; ++i) {
            // Index 0 comes first and is already "ok", so the 100 rounds make 99 changes, from i =
            // 1 on. With the "ok" from before, that is 100 events for a queue that keeps only
            // eventQueueLimit of them.
            link.sender->setKeyIndex(i % 2);
            link.seal(frameOf('\x78', 10));
        }
        const QStringList states = statesOf(*link.sender);
        QCOMPARE(states.size(), FrameCryptor::eventQueueLimit);
        // A full queue has to lose its oldest events, not the new one: the last entry must match
        // the current state. The final round is i = 99, at index 1, hence "missingKey".
        QCOMPARE(states.last(), stateOf(*link.sender));
        QCOMPARE(states.last(), QStringLiteral("missingKey"));
        for (const QVariantMap &event : link.sender->queuedEvents()) {
            QCOMPARE(event.value(QStringLiteral("participantId")).toString(), alice);
            QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("frameCryptionStateChanged"));
            // The third field is the state, which statesOf reads.
            QCOMPARE(event.size(), 3);
        }
    }

    // A participant who sends in the clear: read as encrypted frames, their
    // last bytes name key indexes at random, so one frame has no key
    // ("missingKey") and the next no valid trailer ("decryptionFailed").
    // Each failure is told once until a frame opens again.
    void failuresByTurnsAreToldOnceUntilASuccess()
    {
        Link link;
        // A trailer in good order, with IV length 12, that names slot 5, where no key was set.
        QByteArray noKey = frameOf('\x78', 40);
        noKey[noKey.size() - 2] = char(frame_layout::ivSize);
        noKey[noKey.size() - 1] = 5;
        // The other way round: slot 0 has a key, but an IV length of 7 makes the trailer invalid.
        QByteArray noTrailer = frameOf('\x78', 40);
        noTrailer[noTrailer.size() - 2] = 7;
        noTrailer[noTrailer.size() - 1] = 0;
        // Each call makes 100 failures in which the state changes every time. Telling every change
        // would fill the queue with the same two events.
        const auto byTurns = [&] {
            for (int i = 0; i < 50; ++i) {
                QCOMPARE(link.open(noKey).first, Verdict::Drop);
                QCOMPARE(link.open(noTrailer).first, Verdict::Drop);
            }
        };
        byTurns();
        const QStringList failed{QStringLiteral("missingKey"), QStringLiteral("decryptionFailed")};
        QCOMPARE(statesOf(*link.receiver), failed);
        QCOMPARE(link.open(link.seal(frameOf('\x78', 40))).first, Verdict::Replace);
        byTurns();
        // The frame that opened clears what had been told, so both failures are told once more:
        // five events in all after 200 failures.
        QCOMPARE(statesOf(*link.receiver), failed + QStringList{QStringLiteral("ok")} + failed);
        QCOMPARE(stateOf(*link.receiver), QStringLiteral("decryptionFailed"));
    }

    void stateTexts_data()
    {
        // The numbers are the values of the state enumeration, in order. The texts go out in
        // events and stateOf reads them, so a value moved or put in between would change what
        // listeners are told. Numbers outside 0 to 6 give "unknown".
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        const char *texts[] = {"new",        "ok",           "encryptionFailed", "decryptionFailed",
                               "missingKey", "keyRatcheted", "internalError"};
        for (int i = 0; i < 7; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(texts[i]);
        QTest::newRow("7") << 7 << "unknown";
        QTest::newRow("-1") << -1 << "unknown";
    }
    void stateTexts()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QCOMPARE(stringFromState(state), text);
    }

    // The slot holds the cryptor weakly: disposing or dropping it leaves the
    // branch with nothing bound, and a newer cryptor survives an older one's
    // disposal.
    void slotsHoldCryptorsWeakly()
    {
        auto keys = std::make_shared<KeyProvider>(testOptions());
        auto slot = std::make_shared<FrameTransformSlot>();
        auto first = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, alice, keys, slot);
        first->bind();
        QCOMPARE(slot->bound().get(), first.get());
        auto second = std::make_shared<FrameCryptor>(FrameCryptor::Direction::Sender, alice, keys, slot);
        second->bind();
        // By now the slot holds the second cryptor, so disposing the first must clear the slot
        // only if it is still the one bound there.
        first->dispose();
        QCOMPARE(slot->bound().get(), second.get());
        // Dropped without dispose: the last shared pointer goes, and the slot's weak one has
        // nothing left to give.
        second.reset();
        QVERIFY(!slot->bound());
    }

    // A provider disposed while a streaming thread encrypts with its keys.
    void aProviderGoesUnderWork()
    {
        Link link;
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        // The thread uses the link, the flag and the counter by reference, so it must be joined
        // before this function's locals go.
        std::thread streaming([&] {
            const QByteArray frame = frameOf('\x10', 2000);
            std::vector<std::uint8_t> out;
            while (!stop.load()) {
                if (link.sender->encrypt(FrameFacts{FrameCodec::Vp8, true, 7}, span(frame), out) == Verdict::Replace)
                    ++sent;
            }
        });
        // Waiting for more than 50 sealed frames makes sure that the thread is in the middle of
        // its work when the provider is disposed.
        QVERIFY(QTest::qWaitFor([&] { return sent.load() > 50; }, 10000));
        link.senderKeys->dispose();
        link.senderKeys.reset();
        // Read after the disposal. One frame may have had its key already and be counted only
        // after this, which is why one more is allowed below.
        const int after = sent.load();
        // Gives the thread, which keeps calling encrypt, time to send frames it should no longer
        // be able to seal.
        QTest::qWait(50);
        stop = true;
        streaming.join();
        QVERIFY(sent.load() <= after + 1);
        QCOMPARE(stateOf(*link.sender), QStringLiteral("missingKey"));
    }
};

} // namespace frame_format_test

PLIMOR_TEST_GUILESS_MAIN(frame_format_test::FrameFormatTest)
#include "tst_frame_format.moc"
