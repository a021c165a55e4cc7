/*
 * Drives the media plugin's encryption methods by name through a MediaHost and checks the replies,
 * sometimes reaching into the plugin to see the state behind them. CryptoFixture builds the
 * objects once and maps placeholders to their real ids; a test passes arguments through fill()
 * before they go to the host. Most tests share one fixture, so keys set by one stay for the next,
 * and each test picks slots or participants that the others leave alone. Tests that dispose the
 * fixture's objects or count events build a fixture of their own. Rows that expect an error
 * compare kind, code and message, so those strings are part of what is checked here.
 */
#include "media_test_support.h"
#include "support/test_main/test_main.h"

#include "engine/event_channel.h"
#include "media_plugin/crypto/frame_cryptor.h"
#include "media_plugin/peer_connection.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <atomic>

using namespace plimor;
using namespace plimor::test;

namespace cryptor_methods_test {

// Has the form of an id but is registered nowhere. It reaches the lookup step and gets answers
// such as "Invalid keyProvider", where a missing id stops earlier with "Invalid keyProviderId".
const QString unknownId = QStringLiteral("00000000-0000-0000-0000-000000000000");

// Turns a UTF-8 literal into the QString that map keys and method names need, including names held
// in a const char * variable, which QStringLiteral can't take.
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// A complete set of options that the plugin accepts; rows take a copy and remove or replace one
// entry to provoke an error. It leaves out keyRingSize, so these providers get the default ring of
// 16 slots, indices 0 to 15. The salt has to be a QByteArray, because a string is refused.
QVariantMap providerOptions(bool shared)
{
    return args({{"sharedKey", shared},
                 {"ratchetSalt", QVariant(QByteArray("salt"))},
                 {"ratchetWindowSize", 2},
                 // HKDF: the table's many keys are set in no time.
                 {"keyDerivationAlgorithm", 1}});
}

// A plugin with one connection holding an audio transceiver, a key
// provider, a frame cryptor on the sender and a data packet cryptor.
// Arguments name them as "$connection", "$provider", "$cryptor", "$data",
// "$sender" and "$receiver", filled in before the call.
struct CryptoFixture {
    MediaHost host;
    // From placeholder to real id. The constructor fills it step by step, and fill() can only
    // replace names that are already in it.
    QHash<QString, QString> ids;

    // The order matters: the transceiver needs the connection's id, the frame cryptor needs
    // connection, sender and provider, and the data cryptor needs the provider. A step moved ahead
    // of one it depends on would send the bare placeholder, such as "$provider", as an id.
    CryptoFixture()
    {
        ids[text("$connection")] = host.value(text("createPeerConnection"), args({{"configuration", QVariantMap{}}}))
                                       .toMap()
                                       .value(text("peerConnectionId"))
                                       .toString();
        // One transceiver gives both ends: its sender carries the fixture's frame cryptor, and its
        // receiver is free for the rows that create receiver cryptors.
        const QVariantMap transceiver =
            host.value(text("addTransceiver"),
                       args({{"peerConnectionId", ids[text("$connection")]}, {"mediaType", "audio"}}))
                .toMap();
        ids[text("$sender")] = transceiver.value(text("sender")).toMap().value(text("senderId")).toString();
        ids[text("$receiver")] = transceiver.value(text("receiver")).toMap().value(text("receiverId")).toString();
        // Not shared, so keys in this provider are kept per participant as well as per index.
        ids[text("$provider")] = createProvider(false);
        // Tied to participant "alice": this cryptor finds a key only if one was set for alice in
        // "$provider" at the cryptor's current key index.
        ids[text("$cryptor")] =
            host.value(text("frameCryptorFactoryCreateFrameCryptor"), fill(args({{"peerConnectionId", "$connection"},
                                                                                 {"algorithm", QVariant(0)},
                                                                                 {"participantId", "alice"},
                                                                                 {"keyProviderId", "$provider"},
                                                                                 {"type", "sender"},
                                                                                 {"rtpSenderId", "$sender"}})))
                .toMap()
                .value(text("frameCryptorId"))
                .toString();
        // Uses the same provider as the frame cryptor, so a key set once through keyProviderSetKey
        // serves packets too. Packets name their participant and key index in each call instead of
        // holding them.
        ids[text("$data")] = host.value(text("createDataPacketCryptor"),
                                        fill(args({{"algorithm", QVariant(0)}, {"keyProviderId", "$provider"}})))
                                 .toMap()
                                 .value(text("dataCryptorId"))
                                 .toString();
    }

    // Makes a further provider and returns its id. The id is not entered in ids, so the caller has
    // to store it there if a placeholder is to stand for it.
    QString createProvider(bool shared)
    {
        return host
            .value(text("frameCryptorFactoryCreateKeyProvider"),
                   args({{"keyProviderOptions", providerOptions(shared)}}))
            .toMap()
            .value(text("keyProviderId"))
            .toString();
    }

    // Works on its own copy, so the caller's map keeps its placeholders and can be used again.
    // Only top-level strings that match a placeholder exactly are replaced: {"keyProviderId":
    // "$provider", "participantId": "alice"} gets a real provider id, while "alice" passes
    // unchanged. Strings inside nested maps are not looked at.
    QVariantMap fill(QVariantMap arguments) const
    {
        for (auto it = arguments.begin(); it != arguments.end(); ++it)
            if (it->typeId() == QMetaType::QString && ids.contains(it->toString()))
                *it = ids.value(it->toString());
        return arguments;
    }

    // Gives the whole reply, error or not, for tests that look at its kind or message. The
    // optional has to be checked before it is read.
    std::optional<MethodReply> call(const char *method, const QVariantMap &arguments)
    {
        return host.call(text(method), fill(arguments));
    }
    // For calls that should succeed and whose answer is what matters.
    QVariant value(const char *method, const QVariantMap &arguments)
    {
        return host.value(text(method), fill(arguments));
    }
    // Unlike call() and value(), this does not run fill(). Callers have to wrap their arguments in
    // fill() themselves, or the placeholders go out as ids.
    bool ok(const QString &method, const QVariantMap &arguments) { return host.ok(method, arguments); }

    // Looks the record up anew at each call and dereferences both lookups, so it may be used only
    // while the connection exists, not after peerConnectionDispose.
    TransceiverRecord &transceiver()
    {
        return *host.plugin().peerConnection(ids[text("$connection")])->senderById(ids[text("$sender")]);
    }
};

// The channel's key provider, frame cryptor and data packet methods: their
// arguments in the order they are tested, their messages and answers.
class CryptorMethodsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CryptoFixture> _fixture;

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the data functions and tests below share
    // the objects and whatever earlier tests left in them.
    void initTestCase() { _fixture = std::make_unique<CryptoFixture>(); }
    // Takes the plugin down after the last test instead of leaving it to the destructor of the
    // test object.
    void cleanupTestCase() { _fixture.reset(); }

    // A row that lacks several arguments shows which is checked first: with neither salt nor
    // window the answer names ratchetSalt, so the salt is looked at before the window. Changing
    // the order of the plugin's checks makes such rows fail even if every check is still there.
    void methodsAnswer_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<MethodReply::Kind>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const auto error = MethodReply::Kind::Error;
        const auto ok = MethodReply::Kind::Success;
        const QVariantMap noOptions;
        // Nests the options under the one argument the method reads them from. The options hold no
        // placeholders, so it does no harm that fill() doesn't look inside.
        const auto create = [](QVariantMap options) { return args({{"keyProviderOptions", options}}); };
        QVariantMap options = providerOptions(true);

        const char *createProvider = "frameCryptorFactoryCreateKeyProvider";
        const char *providerFailed = "frameCryptorFactoryCreateKeyProviderFailed";
        QTest::newRow("provider without options")
            << createProvider << noOptions << error << providerFailed << "Invalid keyProviderOptions";
        // Starts again from the full options before each group of rows, so that removals don't add
        // up from one row to the next.
        QVariantMap without = options;
        without.remove(text("sharedKey"));
        QTest::newRow("provider without sharedKey")
            << createProvider << create(without) << error << providerFailed << "Invalid sharedKey";
        without = options;
        without.remove(text("ratchetSalt"));
        without.remove(text("ratchetWindowSize"));
        QTest::newRow("provider without salt or window")
            << createProvider << create(without) << error << providerFailed << "Invalid ratchetSalt";
        // The argument is there but is a string. It gets the same answer as a missing salt, so
        // text is not converted to bytes.
        without = options;
        without.insert(text("ratchetSalt"), text("salt as text"));
        QTest::newRow("provider with a salt that is not bytes")
            << createProvider << create(without) << error << providerFailed << "Invalid ratchetSalt";
        without = options;
        without.remove(text("ratchetWindowSize"));
        QTest::newRow("provider without window")
            << createProvider << create(without) << error << providerFailed << "Invalid ratchetWindowSize";
        // For a row that expects success the code and message are fillers; methodsAnswer() returns
        // before it compares them.
        QTest::newRow("provider") << createProvider << create(options) << ok << ""
                                  << "";

        // Failing to find the provider has a code of its own, shared by the provider methods,
        // while faults in the other arguments carry the code of the called method.
        const char *lookupFailed = "getKeyProviderForIdFailed";
        const char *setKeyFailed = "keyProviderSetKeyFailed";
        QTest::newRow("shared key without provider id")
            << "keyProviderSetSharedKey" << args({{"keyIndex", QVariant(0)}, {"key", QVariant(QByteArray("k"))}})
            << error << lookupFailed << "Invalid keyProviderId";
        // The key is missing here too, yet the answer is about the provider, so the lookup comes
        // before the key is read.
        QTest::newRow("shared key of an unknown provider")
            << "keyProviderSetSharedKey" << args({{"keyProviderId", unknownId}, {"keyIndex", QVariant(0)}}) << error
            << lookupFailed << "Invalid keyProvider";
        // Both index and key are missing, and the index is named first.
        QTest::newRow("shared key without index") << "keyProviderSetSharedKey" << args({{"keyProviderId", "$provider"}})
                                                  << error << setKeyFailed << "Invalid keyIndex";
        // 16 is the first index past the default ring, whose last slot is 15.
        QTest::newRow("shared key outside the ring")
            << "keyProviderSetSharedKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", 16}, {"key", QVariant(QByteArray("k"))}}) << error
            << setKeyFailed << "Invalid keyIndex";
        // A signed -1 has to be refused as it is; turned into an unsigned number without a check
        // it would be a huge index.
        QTest::newRow("shared key at a negative index")
            << "keyProviderSetSharedKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", -1}, {"key", QVariant(QByteArray("k"))}}) << error
            << setKeyFailed << "Invalid keyIndex";
        QTest::newRow("shared key without key")
            << "keyProviderSetSharedKey" << args({{"keyProviderId", "$provider"}, {"keyIndex", QVariant(0)}}) << error
            << setKeyFailed << "Invalid key";
        // Lacks two arguments and is told about the key, so the key is checked before the
        // participant. The next row supplies the key and gets on to the participant.
        QTest::newRow("key without key or participant")
            << "keyProviderSetKey" << args({{"keyProviderId", "$provider"}, {"keyIndex", QVariant(0)}}) << error
            << setKeyFailed << "Invalid key";
        QTest::newRow("key without participant")
            << "keyProviderSetKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", QVariant(0)}, {"key", QVariant(QByteArray("k"))}})
            << error << setKeyFailed << "Invalid participantId";
        QTest::newRow("ratchet shared key without index")
            << "keyProviderRatchetSharedKey" << args({{"keyProviderId", "$provider"}}) << error
            << "keyProviderRatchetSharedKeyFailed"
            << "Invalid keyIndex";
        // 15 is within the ring but no row sets a shared key there, so the call passes the range
        // check and fails on the empty slot, with a message that differs from the one for a bad
        // index.
        QTest::newRow("ratchet an empty shared slot")
            << "keyProviderRatchetSharedKey" << args({{"keyProviderId", "$provider"}, {"keyIndex", 15}}) << error
            << "keyProviderRatchetSharedKeyFailed"
            << "No key at keyIndex";
        QTest::newRow("export an empty shared slot")
            << "keyProviderExportSharedKey" << args({{"keyProviderId", "$provider"}, {"keyIndex", 15}}) << error
            << "keyProviderExportSharedKeyFailed"
            << "No key at keyIndex";
        QTest::newRow("ratchet key without participant")
            << "keyProviderRatchetKey" << args({{"keyProviderId", "$provider"}, {"keyIndex", QVariant(0)}}) << error
            << "keyProviderRatchetKeyFailed"
            << "Invalid participantId";
        // Participant "zed" is given no key by any test, so the slots read under that name stay
        // empty in whatever order the tests run.
        QTest::newRow("ratchet an empty slot")
            << "keyProviderRatchetKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", 15}, {"participantId", "zed"}}) << error
            << "keyProviderRatchetKeyFailed"
            << "No key at keyIndex";
        // Zed has no key at all, but an index of 99 is reported as invalid and not as empty: the
        // range is checked before the slot.
        QTest::newRow("export key outside the ring")
            << "keyProviderExportKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", 99}, {"participantId", "zed"}}) << error
            << "keyProviderExportKeyFailed"
            << "Invalid keyIndex";
        QTest::newRow("export an empty slot")
            << "keyProviderExportKey"
            << args({{"keyProviderId", "$provider"}, {"keyIndex", 3}, {"participantId", "zed"}}) << error
            << "keyProviderExportKeyFailed"
            << "No key at keyIndex";
        // The message speaks of a key although the argument is called sifTrailer; callers see
        // exactly this wording.
        QTest::newRow("sif trailer missing") << "keyProviderSetSifTrailer" << args({{"keyProviderId", "$provider"}})
                                             << error << "keyProviderSetSifTrailerFailed"
                                             << "Invalid key";
        QTest::newRow("sif trailer of an unknown provider")
            << "keyProviderSetSifTrailer"
            << args({{"keyProviderId", unknownId}, {"sifTrailer", QVariant(QByteArray("x"))}}) << error << lookupFailed
            << "Invalid keyProvider";
        QTest::newRow("sif trailer") << "keyProviderSetSifTrailer"
                                     << args(
                                            {{"keyProviderId", "$provider"}, {"sifTrailer", QVariant(QByteArray("x"))}})
                                     << ok << ""
                                     << "";
        QTest::newRow("dispose without provider id")
            << "keyProviderDispose" << noOptions << error << lookupFailed << "Invalid keyProviderId";
        // Disposing a provider that isn't there counts as success. Frame cryptors and data packet
        // cryptors differ: an unknown id is an error for them.
        QTest::newRow("dispose an unknown provider")
            << "keyProviderDispose" << args({{"keyProviderId", unknownId}}) << ok << ""
            << "";

        const char *createCryptor = "frameCryptorFactoryCreateFrameCryptor";
        const char *cryptorFailed = "frameCryptorFactoryCreateFrameCryptorFailed";
        // A valid request for a cryptor on the receiver. It uses the receiver because the
        // fixture's own cryptor already sits on the sender.
        QVariantMap cryptor = args({{"peerConnectionId", "$connection"},
                                    {"algorithm", QVariant(0)},
                                    {"participantId", "bob"},
                                    {"keyProviderId", "$provider"},
                                    {"type", "receiver"},
                                    {"rtpReceiverId", "$receiver"}});
        // Returns a changed copy of the valid request: with a value the entry is replaced, without
        // one it is removed, since a default QVariant is invalid. So but("algorithm") drops the
        // algorithm and but("algorithm", 1) sets it to 1. An entry can't be set to an invalid
        // variant this way.
        const auto but = [&cryptor](const char *key, QVariant value = {}) {
            QVariantMap changed = cryptor;
            if (value.isValid())
                changed.insert(text(key), value);
            else
                changed.remove(text(key));
            return changed;
        };
        QTest::newRow("cryptor without connection") << createCryptor << but("peerConnectionId", unknownId) << error
                                                    << cryptorFailed << "Error: peerConnection not found!";
        QTest::newRow("cryptor without algorithm or participant")
            << createCryptor << but("algorithm") << error << cryptorFailed << "Invalid algorithm";
        QTest::newRow("cryptor without participant")
            << createCryptor << but("participantId") << error << cryptorFailed << "Invalid participantId";
        QTest::newRow("cryptor without provider id")
            << createCryptor << but("keyProviderId") << error << cryptorFailed << "Invalid keyProviderId";
        QTest::newRow("cryptor of an unknown provider")
            << createCryptor << but("keyProviderId", unknownId) << error << cryptorFailed << "Invalid keyProvider";
        // The one row here whose code is not the method's own: a type that is neither sender nor
        // receiver answers "InvalidArgument".
        QTest::newRow("cryptor of another type")
            << createCryptor << but("type", text("both")) << error << "InvalidArgument"
            << "Invalid type";
        QTest::newRow("cryptor of an unknown receiver") << createCryptor << but("rtpReceiverId", text("nope")) << error
                                                        << cryptorFailed << "Error: receiver not found!";
        // Only the type changes, so the request still carries rtpReceiverId and has no
        // rtpSenderId. The sender lookup therefore finds nothing.
        QTest::newRow("cryptor of an unknown sender")
            << createCryptor << but("type", text("sender")) << error << cryptorFailed << "Error: sender not found!";
        // Besides 0, which the fixture uses, 1 is accepted as well. The cryptor made here stays on
        // the receiver for the rest of the shared fixture's life.
        QTest::newRow("cryptor with algorithm 1") << createCryptor << but("algorithm", 1) << ok << ""
                                                  << "";

        QTest::newRow("key index without cryptor id")
            << "frameCryptorSetKeyIndex" << args({{"keyIndex", 1}}) << error << "frameCryptorSetKeyIndexFailed"
            << "Invalid frameCryptorId";
        // The key index is missing too, so this also shows that the cryptor is looked up before
        // the index is read.
        QTest::newRow("key index of an unknown cryptor")
            << "frameCryptorSetKeyIndex" << args({{"frameCryptorId", unknownId}}) << error
            << "frameCryptorSetKeyIndexFailed"
            << "Invalid frameCryptor";
        QTest::newRow("key index missing") << "frameCryptorSetKeyIndex" << args({{"frameCryptorId", "$cryptor"}})
                                           << error << "frameCryptorSetKeyIndexFailed"
                                           << "Invalid keyIndex";
        // The limit is that of the ring of the cryptor's provider, here the default 16, the same
        // as when a key is set.
        QTest::newRow("key index outside the ring")
            << "frameCryptorSetKeyIndex" << args({{"frameCryptorId", "$cryptor"}, {"keyIndex", 16}}) << error
            << "frameCryptorSetKeyIndexFailed"
            << "Invalid keyIndex";
        QTest::newRow("key index of an unknown cryptor, read")
            << "frameCryptorGetKeyIndex" << args({{"frameCryptorId", unknownId}}) << error
            << "frameCryptorGetKeyIndexFailed"
            << "Invalid frameCryptor";
        QTest::newRow("enable without enabled") << "frameCryptorSetEnabled" << args({{"frameCryptorId", "$cryptor"}})
                                                << error << "frameCryptorSetEnabledFailed"
                                                << "Invalid enabled";
        QTest::newRow("enabled of no cryptor")
            << "frameCryptorGetEnabled" << noOptions << error << "frameCryptorGetEnabledFailed"
            << "Invalid frameCryptorId";
        // An error, where keyProviderDispose with an unknown id succeeds.
        QTest::newRow("dispose an unknown cryptor")
            << "frameCryptorDispose" << args({{"frameCryptorId", unknownId}}) << error << "frameCryptorDisposeFailed"
            << "Invalid frameCryptor";

        const char *packetFailed = "createDataPacketCryptorFailed";
        QTest::newRow("packets without algorithm")
            << "createDataPacketCryptor" << args({{"keyProviderId", "$provider"}}) << error << packetFailed
            << "Invalid algorithm";
        QTest::newRow("packets without provider id") << "createDataPacketCryptor" << args({{"algorithm", QVariant(0)}})
                                                     << error << packetFailed << "Invalid keyProviderId";
        QTest::newRow("packets of an unknown provider")
            << "createDataPacketCryptor" << args({{"algorithm", QVariant(0)}, {"keyProviderId", unknownId}}) << error
            << packetFailed << "Invalid keyProvider";
        const char *encryptFailed = "dataPacketCryptorEncryptFailed";
        // Complete and well formed, but no test sets a key for "nobody". Rows that damage one
        // argument fail on that argument, and the unchanged map fails later, when the key is
        // wanted.
        QVariantMap encrypt = args({{"dataCryptorId", "$data"},
                                    {"data", QVariant(QByteArray("hello"))},
                                    {"participantId", "nobody"},
                                    {"keyIndex", QVariant(0)}});
        // Does for the packet request what but() does for the cryptor request: a value replaces
        // the entry, no value removes it.
        const auto encryptBut = [&encrypt](const char *key, QVariant value = {}) {
            QVariantMap changed = encrypt;
            if (value.isValid())
                changed.insert(text(key), value);
            else
                changed.remove(text(key));
            return changed;
        };
        QTest::newRow("encrypt without id") << "dataPacketCryptorEncrypt" << encryptBut("dataCryptorId") << error
                                            << encryptFailed << "Invalid dataCryptorId";
        QTest::newRow("encrypt without data")
            << "dataPacketCryptorEncrypt" << encryptBut("data") << error << encryptFailed << "Invalid data";
        QTest::newRow("encrypt without participant") << "dataPacketCryptorEncrypt" << encryptBut("participantId")
                                                     << error << encryptFailed << "Invalid participantId";
        QTest::newRow("encrypt without key index")
            << "dataPacketCryptorEncrypt" << encryptBut("keyIndex") << error << encryptFailed << "Invalid keyIndex";
        // Gets the same message as a missing index, so a caller can't tell the two apart.
        QTest::newRow("encrypt with a negative key index")
            << "dataPacketCryptorEncrypt" << encryptBut("keyIndex", -1) << error << encryptFailed << "Invalid keyIndex";
        QTest::newRow("encrypt with an unknown cryptor")
            << "dataPacketCryptorEncrypt" << encryptBut("dataCryptorId", unknownId) << error << encryptFailed
            << "Invalid dataCryptor";
        QTest::newRow("encrypt outside the ring")
            << "dataPacketCryptorEncrypt" << encryptBut("keyIndex", 16) << error << encryptFailed << "Invalid keyIndex";
        // The arguments pass their checks, so this failure comes from the encryption itself and
        // has a general message instead of naming an argument.
        QTest::newRow("encrypt with no key")
            << "dataPacketCryptorEncrypt" << encrypt << error << encryptFailed << "Encrypt failed";
        const char *decryptFailed = "dataPacketCryptorDecryptFailed";
        // Together with the four rows after it this walks through the checks: each row supplies
        // what the one before lacked, and the answer moves on from cryptor to data, iv, keyIndex
        // and participantId.
        QTest::newRow("decrypt with an unknown cryptor, nothing else")
            << "dataPacketCryptorDecrypt" << args({{"dataCryptorId", unknownId}}) << error << decryptFailed
            << "Invalid dataCryptor";
        QTest::newRow("decrypt without data") << "dataPacketCryptorDecrypt" << args({{"dataCryptorId", "$data"}})
                                              << error << decryptFailed << "Invalid data";
        QTest::newRow("decrypt without iv")
            << "dataPacketCryptorDecrypt" << args({{"dataCryptorId", "$data"}, {"data", QVariant(QByteArray("x"))}})
            << error << decryptFailed << "Invalid iv";
        QTest::newRow("decrypt without key index")
            << "dataPacketCryptorDecrypt"
            << args(
                   {{"dataCryptorId", "$data"}, {"data", QVariant(QByteArray("x"))}, {"iv", QVariant(QByteArray("y"))}})
            << error << decryptFailed << "Invalid keyIndex";
        QTest::newRow("decrypt without participant") << "dataPacketCryptorDecrypt"
                                                     << args({{"dataCryptorId", "$data"},
                                                              {"data", QVariant(QByteArray("x"))},
                                                              {"iv", QVariant(QByteArray("y"))},
                                                              {"keyIndex", QVariant(0)}})
                                                     << error << decryptFailed << "Invalid participantId";
        QTest::newRow("dispose packets without id")
            << "dataPacketCryptorDispose" << noOptions << error << "dataPacketCryptorDisposeFailed"
            << "Invalid dataCryptorId";
        // A name the plugin doesn't know is answered as not implemented, which is a kind of its
        // own and not an error with a code.
        QTest::newRow("an unknown name") << "frameCryptorFrobnicate" << noOptions << MethodReply::Kind::NotImplemented
                                         << ""
                                         << "";
    }
    // Placeholders are filled in here, when the row runs, so the table itself holds no ids that
    // change from run to run.
    void methodsAnswer()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(MethodReply::Kind, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const auto reply = _fixture->host.call(method, _fixture->fill(arguments));
        QVERIFY(reply);
        QCOMPARE(reply->kind(), kind);
        // Only errors carry a code and a message to compare. For success and not implemented the
        // kind is the whole check; the values of successful calls are checked in the tests below.
        if (kind != MethodReply::Kind::Error)
            return;
        QCOMPARE(reply->error().code, code);
        QCOMPARE(reply->error().message, message);
        // Details may be absent or null but must not carry anything.
        QVERIFY(!reply->error().details.isValid() || reply->error().details.isNull());
    }

    void answersCarryTheirValues()
    {
        CryptoFixture &f = *_fixture;
        const QString id =
            f.value("frameCryptorFactoryCreateKeyProvider", args({{"keyProviderOptions", providerOptions(false)}}))
                .toMap()
                .value(text("keyProviderId"))
                .toString();
        // Ids are UUIDs in upper case without braces: 8 hex digits, three groups of 4, then 12.
        // The {3} in the pattern stands for the middle groups.
        QVERIFY(QRegularExpression(text("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(id).hasMatch());
        // The result is the state that was set and not a sign of success: setting false answers
        // false, and setting true below answers true.
        QCOMPARE(f.value("frameCryptorSetEnabled", args({{"frameCryptorId", "$cryptor"}, {"enabled", false}})),
                 QVariant(args({{"result", false}})));
        QCOMPARE(f.value("frameCryptorGetEnabled", args({{"frameCryptorId", "$cryptor"}})),
                 QVariant(args({{"enabled", false}})));
        QCOMPARE(f.value("frameCryptorSetEnabled", args({{"frameCryptorId", "$cryptor"}, {"enabled", true}})),
                 QVariant(args({{"result", true}})));
        // Here true does mean success, and the index has to be read back to see that it took hold.
        // The shared cryptor stays at index 3 after this.
        QCOMPARE(f.value("frameCryptorSetKeyIndex", args({{"frameCryptorId", "$cryptor"}, {"keyIndex", 3}})),
                 QVariant(args({{"result", true}})));
        QCOMPARE(f.value("frameCryptorGetKeyIndex", args({{"frameCryptorId", "$cryptor"}})),
                 QVariant(args({{"keyIndex", 3}})));
        // Providers and frame cryptors answer a dispose with the word "success" instead of a
        // boolean.
        QCOMPARE(f.value("keyProviderDispose", args({{"keyProviderId", id}})), QVariant(args({{"result", "success"}})));
        // The cryptor sits in its sender's slot.
        QCOMPARE(f.transceiver().senderTransform->bound().get(),
                 f.host.plugin().frameCryptors.value(f.ids[text("$cryptor")]).get());
    }

    // Keys set through the channel are derived on the worker and read back
    // as they were given; a ratchet answers the material it moved to.
    void keysRoundTrip_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("per participant") << false;
        QTest::newRow("shared") << true;
    }
    // Runs the same steps through two families of methods. A fresh provider for each row makes
    // sure that slot 4 starts empty and that nothing is left behind for other tests.
    void keysRoundTrip()
    {
        QFETCH(bool, shared);
        CryptoFixture &f = *_fixture;
        QVariantMap options = providerOptions(shared);
        // The engine's default derivation, PBKDF2, as the library gets it.
        options.remove(text("keyDerivationAlgorithm"));
        const QString id = f.value("frameCryptorFactoryCreateKeyProvider", args({{"keyProviderOptions", options}}))
                               .toMap()
                               .value(text("keyProviderId"))
                               .toString();
        // Completes the method names: "keyProviderSet" becomes keyProviderSetSharedKey or
        // keyProviderSetKey, and likewise for export and ratchet.
        const QString suffix = shared ? text("SharedKey") : text("Key");
        // The part of the arguments that set, export and ratchet have in common; only set adds a
        // key to its copy.
        QVariantMap slot = args({{"keyProviderId", id}, {"keyIndex", 4}});
        if (!shared)
            slot.insert(text("participantId"), text("alice"));
        QVariantMap set = slot;
        set.insert(text("key"), QByteArray("the key"));
        QCOMPARE(f.host.value(text("keyProviderSet") + suffix, set), QVariant(args({{"result", true}})));
        // Export gives back the material as it was passed in, 7 bytes here, and not the key
        // derived from it.
        QCOMPARE(f.host.value(text("keyProviderExport") + suffix, slot),
                 QVariant(args({{"result", QVariant(QByteArray("the key"))}})));
        const QByteArray ratcheted =
            f.host.value(text("keyProviderRatchet") + suffix, slot).toMap().value(text("result")).toByteArray();
        // The ratcheted material has a length of its own, 32 bytes, however short the key it came
        // from.
        QCOMPARE(ratcheted.size(), 32);
        // The ratchet replaces what the slot holds, so a later export sees the new material and no
        // longer "the key".
        QCOMPARE(f.host.value(text("keyProviderExport") + suffix, slot),
                 QVariant(args({{"result", QVariant(ratcheted)}})));
        f.value("keyProviderDispose", args({{"keyProviderId", id}}));
    }

    // A ring has as many slots as asked for, 16 for none, and no more than
    // a frame's one byte of key index can name.
    void ringSizes_data()
    {
        // A QVariant and not an int, so that an invalid one can stand for an option that is left
        // out.
        QTest::addColumn<QVariant>("asked");
        QTest::addColumn<int>("slots");
        QTest::newRow("none") << QVariant() << 16;
        QTest::newRow("zero") << QVariant(0) << 16;
        QTest::newRow("four") << QVariant(4) << 4;
        QTest::newRow("more than a byte names") << QVariant(300) << 256;
    }
    // Finds the size from outside by trying the two indices at its edge: with 4 slots, index 3 has
    // to be taken and index 4 refused; with 300 asked for, 255 is taken and 256 refused.
    void ringSizes()
    {
        QFETCH(QVariant, asked);
        QFETCH(int, slots);
        CryptoFixture &f = *_fixture;
        QVariantMap options = providerOptions(true);
        // For the row "none" the option has to be absent altogether, which is not the same request
        // as a size of 0, though both give 16.
        if (asked.isValid())
            options.insert(text("keyRingSize"), asked);
        const QString id = f.value("frameCryptorFactoryCreateKeyProvider", args({{"keyProviderOptions", options}}))
                               .toMap()
                               .value(text("keyProviderId"))
                               .toString();
        // Returns the whole reply, since one of the two calls is meant to fail.
        const auto setAt = [&](int index) {
            return f.host.call(
                text("keyProviderSetSharedKey"),
                args({{"keyProviderId", id}, {"keyIndex", QVariant(index)}, {"key", QVariant(QByteArray("k"))}}));
        };
        const auto last = setAt(slots - 1);
        QVERIFY(last && last->isSuccess());
        const auto beyond = setAt(slots);
        // Checks the message as well, so that a failure for some other reason doesn't pass for the
        // range check.
        QVERIFY(beyond && !beyond->isSuccess());
        QCOMPARE(beyond->error().message, text("Invalid keyIndex"));
        f.value("keyProviderDispose", args({{"keyProviderId", id}}));
    }

    // Derivations run on the key worker, never on the main thread: with the
    // worker held, a later call is still answered, and the key calls are
    // answered in their order once it goes on, the export seeing the key.
    void derivationsRunOnTheWorker()
    {
        CryptoFixture &f = *_fixture;
        // Written by this thread and read by the worker, hence atomic. The job holds a reference
        // to it, so it must not go out of scope before the loop has ended.
        std::atomic<bool> held{true};
        // Keeps the worker busy until held turns false. Key jobs queued after it have to wait
        // their turn.
        f.host.plugin().keyWorker().start([&held] {
            while (held.load())
                QThread::msleep(1);
        });
        // A failed check must not leave the worker held: the plugin waits
        // for it when it goes.
        const auto release = qScopeGuard([&held] { held = false; });
        QStringList order;
        QVariant exported;
        // Slot 1 of "dan" is used nowhere else, so the export can find a key only if the set
        // queued just before it has run.
        const QVariantMap slot =
            f.fill(args({{"keyProviderId", "$provider"}, {"keyIndex", QVariant(1)}, {"participantId", "dan"}}));
        QVariantMap set = slot;
        set.insert(text("key"), QByteArray("dan's key"));
        // Sent without waiting for the reply, as are the two calls that follow; waiting here would
        // hang, because the worker is held.
        f.host.channel.invokeMethod(text("keyProviderSetKey"), set,
                                    [&order](const MethodReply &) { order.append(text("set")); });
        // Has to queue behind the set. If it were answered straight away from the main thread, it
        // would find an empty slot.
        f.host.channel.invokeMethod(text("keyProviderExportKey"), slot, [&](const MethodReply &reply) {
            order.append(text("export"));
            exported = reply.value();
        });
        // Sent last but needs no derivation, so it is the one that can be answered while the
        // worker is held.
        f.host.channel.invokeMethod(text("frameCryptorGetKeyIndex"), f.fill(args({{"frameCryptorId", "$cryptor"}})),
                                    [&order](const MethodReply &) { order.append(text("read")); });
        QVERIFY(QTest::qWaitFor([&order] { return !order.isEmpty(); }, 20000));
        // The wait above ends at the first answer. These 20 ms give a key call that wrongly got
        // past the held worker time to show up in the list.
        QTest::qWait(20);
        QCOMPARE(order, QStringList{text("read")});
        held = false;
        QVERIFY(QTest::qWaitFor([&order] { return order.size() == 3; }, 20000));
        // The read overtook both key calls, but those two kept the order in which they were sent.
        QCOMPARE(order, (QStringList{text("read"), text("set"), text("export")}));
        QCOMPARE(exported, QVariant(args({{"result", QVariant(QByteArray("dan's key"))}})));
    }

    // Events that came before anyone listened wait, in order, and go out at
    // the first listen; later ones go out as they come.
    void eventsWaitForTheFirstListener()
    {
        // Needs a cryptor that nobody has listened to, and a provider without keys for alice. The
        // shared fixture may have had keys set by other tests.
        CryptoFixture fixture;
        const QString id = fixture.ids[text("$cryptor")];
        const std::shared_ptr<FrameCryptor> cryptor = fixture.host.plugin().frameCryptors.value(id);
        QVERIFY(cryptor);
        // The test calls the cryptor directly, without the channel, so it decides exactly which
        // frames come before the listener.
        cryptor->setEnabled(true);
        std::vector<std::uint8_t> out;
        const std::vector<std::uint8_t> frame(20, 7);
        // Alice has no key yet, so this leaves a "missingKey" event waiting. The encrypted bytes
        // don't matter here, only the change of state.
        cryptor->encrypt(FrameFacts{}, frame, out);
        // Slot 0 is where a new cryptor looks; the "ok" expected below depends on it. ok() doesn't
        // replace placeholders, hence the call to fill().
        QVERIFY(fixture.ok(text("keyProviderSetKey"), fixture.fill(args({{"keyProviderId", "$provider"},
                                                                         {"keyIndex", QVariant(0)},
                                                                         {"participantId", "alice"},
                                                                         {"key", QVariant(QByteArray("k"))}}))));
        cryptor->encrypt(FrameFacts{}, frame, out);
        QList<QString> heard;
        // The name ends in the cryptor's id, so each cryptor has its own event channel. The
        // EventChannel is a temporary; the stream it returns lives on.
        EventStream *stream = EventChannel(fixture.host.engine.libraryMessenger(),
                                           MediaPlugin::objectChannelPrefix + text("frameCryptorEvent") + id)
                                  .receive({}, this);
        // Connected before the wait below runs the event loop, so that the waiting events reach
        // this handler.
        connect(stream, &EventStream::received, this,
                [&heard](const QVariant &event) { heard.append(event.toMap().value(text("state")).toString()); });
        QVERIFY(QTest::qWaitFor([&] { return heard.size() == 2; }, 10000));
        // Two events from before the listener arrived, oldest first: no key at first, then a key.
        QCOMPARE(heard, (QStringList{text("missingKey"), text("ok")}));
        // Only slot 0 was given a key, so moving to slot 1 brings the cryptor back to
        // "missingKey", this time with a listener present.
        cryptor->setKeyIndex(1);
        cryptor->encrypt(FrameFacts{}, frame, out);
        QVERIFY(QTest::qWaitFor([&] { return heard.size() == 3; }, 10000));
        QCOMPARE(heard.last(), text("missingKey"));
        // With a listener there, events are no longer kept back, and the earlier ones were removed
        // when they went out.
        QVERIFY(cryptor->queuedEvents().isEmpty());
        // The handler refers to the local list, while its context, the test object, lives on after
        // this function. The stream has to go before the list does.
        delete stream;
    }

    // Disposes the fixture's cryptors, so it can't use the shared one, whose later tests still
    // need them.
    void disposingTwice()
    {
        CryptoFixture fixture;
        const auto first = fixture.call("frameCryptorDispose", args({{"frameCryptorId", "$cryptor"}}));
        QVERIFY(first && first->isSuccess());
        QCOMPARE(first->value(), QVariant(args({{"result", "success"}})));
        // Disposing also takes the cryptor out of its sender's slot; otherwise the sender would go
        // on holding it.
        QVERIFY(!fixture.transceiver().senderTransform->bound());
        // The id is forgotten after the first call, so the second gets the same answer as an id
        // that never existed.
        const auto second = fixture.call("frameCryptorDispose", args({{"frameCryptorId", "$cryptor"}}));
        QVERIFY(second && second->kind() == MethodReply::Kind::Error);
        QCOMPARE(second->error().message, text("Invalid frameCryptor"));

        const auto packets = fixture.call("dataPacketCryptorDispose", args({{"dataCryptorId", "$data"}}));
        QVERIFY(packets && packets->isSuccess());
        // A packet cryptor's dispose succeeds with a null value, unlike the map that a frame
        // cryptor answers.
        QVERIFY(packets->value().isNull());
        const auto again = fixture.call("dataPacketCryptorDispose", args({{"dataCryptorId", "$data"}}));
        QVERIFY(again && again->kind() == MethodReply::Kind::Error);
        QCOMPARE(again->error().message, text("Invalid dataCryptor"));
    }

    // A cryptor outlives its connection and still disposes; its provider
    // may go first.
    void cryptorsOutliveWhatTheyUse()
    {
        CryptoFixture fixture;
        // The provider goes first, while both cryptors still refer to it, and then the connection
        // whose sender holds the frame cryptor.
        QVERIFY(fixture.ok(text("keyProviderDispose"), fixture.fill(args({{"keyProviderId", "$provider"}}))));
        QVERIFY(fixture.ok(text("peerConnectionDispose"), fixture.fill(args({{"peerConnectionId", "$connection"}}))));
        // Still found by its id, so closing the connection does not remove the cryptor from the
        // plugin. Only its own dispose does.
        QCOMPARE(fixture.value("frameCryptorSetEnabled", args({{"frameCryptorId", "$cryptor"}, {"enabled", true}})),
                 QVariant(args({{"result", true}})));
        const std::shared_ptr<FrameCryptor> cryptor =
            fixture.host.plugin().frameCryptors.value(fixture.ids[text("$cryptor")]);
        std::vector<std::uint8_t> out;
        const std::vector<std::uint8_t> frame(20, 7);
        // With no key to be had, an enabled cryptor drops the frame. It must not let it through
        // unencrypted.
        QCOMPARE(cryptor->encrypt(FrameFacts{}, frame, out), FrameTransform::Verdict::Drop);
        QVERIFY(fixture.ok(text("frameCryptorDispose"), fixture.fill(args({{"frameCryptorId", "$cryptor"}}))));
        const auto packet = fixture.call("dataPacketCryptorEncrypt", args({{"dataCryptorId", "$data"},
                                                                           {"data", QVariant(QByteArray("x"))},
                                                                           {"participantId", "alice"},
                                                                           {"keyIndex", QVariant(0)}}));
        // The packet cryptor is also still there: the answer is that encryption failed and not
        // "Invalid dataCryptor". No key was set for alice, and the provider is gone.
        QVERIFY(packet && packet->kind() == MethodReply::Kind::Error);
        QCOMPARE(packet->error().message, text("Encrypt failed"));
    }

    // Each row names the one thing altered between sealing and opening. An empty name alters
    // nothing and is the only case that may open.
    void packetsRoundTrip_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("opens");
        QTest::newRow("as sealed") << "" << true;
        QTest::newRow("another participant's key") << "participant" << false;
        QTest::newRow("another slot") << "slot" << false;
        QTest::newRow("a changed IV") << "iv" << false;
        QTest::newRow("a cut tag") << "tag" << false;
        QTest::newRow("a short IV") << "shortIv" << false;
        QTest::newRow("only part of the tag") << "stub" << false;
    }
    void packetsRoundTrip()
    {
        QFETCH(QString, change);
        QFETCH(bool, opens);
        CryptoFixture &f = *_fixture;
        // Bob gets a key of his own in the same slot, so opening alice's packet as bob fails
        // because the key is wrong and not because there is none.
        for (const char *who : {"alice", "bob"})
            QVERIFY(f.ok(text("keyProviderSetKey"), f.fill(args({{"keyProviderId", "$provider"},
                                                                 {"keyIndex", QVariant(0)},
                                                                 {"participantId", who},
                                                                 {"key", QVariant(QByteArray("key of ") + who)}}))));
        // Fills alice's slot 1 with a different key for the same reason: the "slot" row should
        // meet a wrong key and not an empty slot.
        QVERIFY(f.ok(text("keyProviderSetKey"), f.fill(args({{"keyProviderId", "$provider"},
                                                             {"keyIndex", 1},
                                                             {"participantId", "alice"},
                                                             {"key", QVariant(QByteArray("another key"))}}))));
        const QByteArray plain("a message only alice's peers read");
        const QVariantMap sealed = f.value("dataPacketCryptorEncrypt", args({{"dataCryptorId", "$data"},
                                                                             {"data", QVariant(plain)},
                                                                             {"participantId", "alice"},
                                                                             {"keyIndex", QVariant(0)}}))
                                       .toMap();
        QByteArray data = sealed.value(text("data")).toByteArray();
        QByteArray iv = sealed.value(text("iv")).toByteArray();
        // The sizes are those of AES-GCM: a 12-byte IV, returned apart from the data, and a
        // 16-byte tag at the end of it. The 33 bytes of text become 49.
        QCOMPARE(iv.size(), 12);
        QCOMPARE(data.size(), plain.size() + 16);
        // Sizes alone would also fit text sent in the clear with 16 bytes added, so this makes
        // sure that the text itself can't be found.
        QVERIFY(!data.contains(plain));
        QCOMPARE(sealed.value(text("keyIndex")).toUInt(), 0u);
        QString participant = text("alice");
        int slot = 0;
        // At most one branch runs. Flipping one bit of the IV keeps its length, so the tag check
        // has to catch it; "shortIv" leaves 11 of 12 bytes. "tag" cuts the 49 bytes to 48, and
        // "stub" keeps only the last 15, less than one whole tag, so a length worked out as size
        // minus 16 would fall below zero.
        if (change == u"participant")
            participant = text("bob");
        else if (change == u"slot")
            slot = 1;
        else if (change == u"iv")
            iv[0] = char(iv[0] ^ 1);
        else if (change == u"tag")
            data.chop(1);
        else if (change == u"shortIv")
            iv.chop(1);
        else if (change == u"stub")
            data = data.right(15);
        // Goes through call() because most rows expect an error and need its code and message.
        const auto reply = f.call("dataPacketCryptorDecrypt", args({{"dataCryptorId", "$data"},
                                                                    {"data", QVariant(data)},
                                                                    {"iv", QVariant(iv)},
                                                                    {"keyIndex", slot},
                                                                    {"participantId", participant}}));
        QVERIFY(reply);
        if (opens) {
            QCOMPARE(reply->value(), QVariant(args({{"data", QVariant(plain)}})));
            return;
        }
        QVERIFY(reply->kind() == MethodReply::Kind::Error);
        QCOMPARE(reply->error().code, text("dataPacketCryptorDecryptFailed"));
        // The same message for each kind of damage, so the answer doesn't tell a wrong key from a
        // changed or shortened packet.
        QCOMPARE(reply->error().message, text("Decrypt failed"));
    }

    // GCM must not use an IV twice with the same key: that would reveal how two messages differ
    // and allow tags to be forged. The key, slot and text stay the same here, so that only the IV
    // can vary.
    void packetIvsAreFresh()
    {
        CryptoFixture &f = *_fixture;
        QVERIFY(f.ok(text("keyProviderSetKey"), f.fill(args({{"keyProviderId", "$provider"},
                                                             {"keyIndex", 2},
                                                             {"participantId", "carol"},
                                                             {"key", QVariant(QByteArray("k"))}}))));
        // A set drops duplicates, so a size of 20 after 20 packets means that no IV came twice. If
        // the calls gave no IV, the empty entries would collapse into one and the check would fail
        // as well.
        QSet<QByteArray> ivs;
        for (int i = 0; i < 20; ++i)
            ivs.insert(f.value("dataPacketCryptorEncrypt", args({{"dataCryptorId", "$data"},
                                                                 {"data", QVariant(QByteArray("same"))},
                                                                 {"participantId", "carol"},
                                                                 {"keyIndex", 2}}))
                           .toMap()
                           .value(text("iv"))
                           .toByteArray());
        QCOMPARE(ivs.size(), 20);
    }
};

} // namespace cryptor_methods_test

// The .moc file is included at the end because the class with Q_OBJECT is defined in this source
// file and moc's code needs the complete class. Without it the class's meta-object would be
// undefined at link time.
PLIMOR_TEST_GUILESS_MAIN(cryptor_methods_test::CryptorMethodsTest)
#include "tst_cryptor_methods.moc"
