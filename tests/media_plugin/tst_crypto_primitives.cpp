/*
 * Checks the crypto primitives against fixed answers and round trips: PBKDF2 and HKDF over
 * SHA-256, the key sets and providers built on them, and AES-GCM. Small helpers turn Qt byte
 * arrays into the views that the crypto calls take, and secrets back into byte arrays for
 * comparison. The derivation tests are table-driven: a slot ending in _data fills the rows, and Qt
 * Test runs the slot of the same name once per row. The last two tests carry no table, since they
 * compare two providers with each other and a sealed message with altered copies of itself.
 */
#include "support/test_main/test_main.h"

#include "media_plugin/crypto/crypto_primitives.h"
#include "media_plugin/crypto/key_provider.h"

#include <QtTest/QTest>

using namespace plimor;
using namespace plimor::crypto;

namespace crypto_primitives_test {

// Borrows the array's memory without copying it, so the array must outlive the view. A temporary
// passed here lasts until the end of the full expression, which is long enough for a call that
// takes the view as an argument.
ByteView view(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// Makes a copy of its own, so the result stays valid after the secret is gone.
QByteArray bytesOf(const SecretBytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Half-open: range(0x00, 0x0d) gives the 13 bytes 00 to 0c, and range(0xb0, 0x100) ends with ff.
// Values above 127 keep their bit pattern through the cast to char.
QByteArray range(int from, int to)
{
    QByteArray bytes;
    for (int value = from; value < to; ++value)
        bytes.append(char(value));
    return bytes;
}

// The salt is the same on every call. The fixed answers of keysAndRatchetsAreFixed depend on it,
// so changing it means new expected bytes there.
KeyProviderOptions optionsWith(KeyDerivation derivation)
{
    KeyProviderOptions options;
    const QByteArray salt("plimor salt");
    options.ratchetSalt.assign(salt.begin(), salt.end());
    options.keyDerivation = derivation;
    return options;
}

// The derivations against their RFCs' vectors, and the keys and ratchets a
// provider makes from them.
class CryptoPrimitivesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pbkdf2MatchesKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<unsigned>("rounds");
        QTest::addColumn<QByteArray>("expected");
        // The RFC 6070 inputs with SHA-256, and RFC 7914's own vectors.
        QTest::newRow("one round") << QByteArray("password") << QByteArray("salt") << 1u
                                   << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        QTest::newRow("two rounds") << QByteArray("password") << QByteArray("salt") << 2u
                                    << hex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
        QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096u
                                     << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
        // The answer has 40 bytes while SHA-256 yields 32 at a time, so the last 8 come from a
        // second block.
        QTest::newRow("long inputs, output past one block")
            << QByteArray("passwordPASSWORDpassword") << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096u
            << hex("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9");
        // The explicit lengths 9 and 5 keep what follows the zero byte; without them the literals
        // would end at "pass" and "sa". The 16-byte answer also asks for less than one block.
        QTest::newRow("zero bytes inside") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096u
                                           << hex("89b69d0516f829893c696226650a8687");
        QTest::newRow("rfc 7914, 80000 rounds")
            << QByteArray("Password") << QByteArray("NaCl") << 80000u
            << hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a122583354"
                   "9adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    }
    void pbkdf2MatchesKnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(unsigned, rounds);
        QFETCH(QByteArray, expected);
        // The expected answer's length decides how much output is requested, so a row tests
        // another length just by its last column.
        SecretBytes out(std::size_t(expected.size()));
        QVERIFY(pbkdf2Sha256(view(password), view(salt), rounds, out.span()));
        QCOMPARE(bytesOf(out).toHex(), expected.toHex());
    }

    void hkdfMatchesKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("expected");
        // RFC 5869, appendix A, the SHA-256 cases.
        QTest::newRow("basic") << QByteArray(22, '\x0b') << range(0x00, 0x0d) << range(0xf0, 0xfa)
                               << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                      "34007208d5b887185865");
        // The 80-byte salt is longer than SHA-256's 64-byte input block, and the 82 bytes of
        // output take three rounds of expansion: 32, 32 and 18.
        QTest::newRow("longer inputs and outputs")
            << range(0x00, 0x50) << range(0x60, 0xb0) << range(0xb0, 0x100)
            << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e"
                   "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
        QTest::newRow("no salt, no info") << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
                                          << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                                 "9d201395faa4b61a96c8");
    }
    void hkdfMatchesKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, expected);
        SecretBytes out(std::size_t(expected.size()));
        QVERIFY(hkdfSha256(view(key), view(salt), view(info), out.span()));
        QCOMPARE(bytesOf(out).toHex(), expected.toHex());
    }

    // What ordinals 0 and 1 make of one material: the AES-128 key, and the
    // material one ratchet step on, which must not hold the key before it.
    void keysAndRatchetsAreFixed_data()
    {
        // The enum travels as an int, and QFETCH must name the column's exact type, so the test
        // casts it back.
        QTest::addColumn<int>("derivation");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("ratcheted");
        // The round count here is only a label. Nothing in the test passes it on, so the expected
        // bytes are what pin it.
        QTest::newRow("pbkdf2, 100000 rounds")
            << int(KeyDerivation::Pbkdf2) << hex("a8bd0c21a8db3c122c50a652e1d207ec")
            << hex("e6ee958929b84b73f4b8c5d1044c63a9614c81211c2c35a70ce4519e978294e0");
        QTest::newRow("hkdf") << int(KeyDerivation::Hkdf) << hex("2ca68b895a4978a4ef735d24e36db6dc")
                              << hex("b94ee04e1c10bab18173ee90ee559a93abb477e9c842cfa4ef63cdf3b843f8d5");
    }
    void keysAndRatchetsAreFixed()
    {
        QFETCH(int, derivation);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, ratcheted);
        const KeyProviderOptions options = optionsWith(KeyDerivation(derivation));
        const auto set = KeySet::derive(SecretBytes(view(QByteArray("plimor test key"))), options);
        QVERIFY(set);
        QCOMPARE(bytesOf(set->encryptionKey()).toHex(), key.toHex());
        const auto next = set->ratcheted(options);
        QVERIFY(next);
        QCOMPARE(bytesOf(next->material()).toHex(), ratcheted.toHex());
        QVERIFY(!bytesOf(next->material()).contains(key));
        // Compares pointers, not bytes: asking the same set again must hand back the very same
        // next set, not an equal one derived anew.
        QCOMPARE(set->ratcheted(options).get(), next.get());
    }

    // Both sides start from one key at index 3 and must stay equal after each step. Every
    // ratchetSharedKey call moves its provider on, so each provider has to be called equally
    // often: two steps each by the time the keys are exported. That is why the export must differ
    // from the result of the first step.
    void twoProvidersRatchetAlike()
    {
        KeyProviderOptions options = optionsWith(KeyDerivation::Pbkdf2);
        options.sharedKey = true;
        KeyProvider first(options);
        KeyProvider second(options);
        const QByteArray key("a key both sides were given");
        QVERIFY(first.setSharedKey(3, SecretBytes(view(key))));
        QVERIFY(second.setSharedKey(3, SecretBytes(view(key))));
        const auto once = first.ratchetSharedKey(3);
        QVERIFY(once);
        QCOMPARE(bytesOf(*once), bytesOf(*second.ratchetSharedKey(3)));
        QCOMPARE(bytesOf(*first.ratchetSharedKey(3)), bytesOf(*second.ratchetSharedKey(3)));
        QCOMPARE(bytesOf(*first.exportSharedKey(3)), bytesOf(*second.exportSharedKey(3)));
        QVERIFY(bytesOf(*first.exportSharedKey(3)) != bytesOf(*once));
        // A participant's ring follows the shared one.
        QCOMPARE(bytesOf(first.lookup(QStringLiteral("alice"), 3).key->material()), bytesOf(*first.exportSharedKey(3)));
    }

    void aesGcmRefusesAnyChange()
    {
        const QByteArray key = range(1, 17);
        const QByteArray iv = range(40, 52);
        const QByteArray plain("twenty milliseconds of sound");
        const QByteArray additional("hd");
        // The 16 extra bytes hold the authentication tag: 28 bytes of text become 44 sealed ones.
        QByteArray sealed(plain.size() + 16, '\0');
        auto *out = reinterpret_cast<std::uint8_t *>(sealed.data());
        QVERIFY(aesGcmEncrypt(view(key), view(iv), view(additional), view(plain), std::span(out, sealed.size())));
        QVERIFY(!sealed.contains(plain));
        QByteArray opened(plain.size(), '\0');
        auto *into = reinterpret_cast<std::uint8_t *>(opened.data());
        // The untouched message has to open first; otherwise a decrypt that always failed would
        // pass the refusals below.
        QVERIFY(aesGcmDecrypt(view(key), view(iv), view(additional), view(sealed), std::span(into, opened.size())));
        QCOMPARE(opened, plain);
        // Flips one bit at byte 0, the first of the ciphertext, at 28, the first of the tag, and
        // at 43, the tag's last.
        for (int at : {0, int(plain.size()), int(sealed.size()) - 1}) {
            QByteArray changed = sealed;
            changed[at] = char(changed[at] ^ 0x01);
            QVERIFY(
                !aesGcmDecrypt(view(key), view(iv), view(additional), view(changed), std::span(into, opened.size())));
        }
        // Here the sealed bytes are intact and only the additional data differs, in letter case
        // but not in length.
        QVERIFY(
            !aesGcmDecrypt(view(key), view(iv), view(QByteArray("HD")), view(sealed), std::span(into, opened.size())));
    }
};

} // namespace crypto_primitives_test

PLIMOR_TEST_GUILESS_MAIN(crypto_primitives_test::CryptoPrimitivesTest)
#include "tst_crypto_primitives.moc"
