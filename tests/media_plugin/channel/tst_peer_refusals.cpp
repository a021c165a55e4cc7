// Calls that the engine cannot carry out answer their error (or a false
// result), never a success that did nothing; the neighbouring calls that it
// can carry out still succeed.

#include "binding_test_support.h"
#include "support/test_main/test_main.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Address and user name are fixed, so two servers built with different credentials differ in
// nothing else; the renewed credentials row relies on that.
QVariantMap turnServer(const QString &credential)
{
    return args({{"urls", QVariantList{QStringLiteral("turn:127.0.0.1:3478")}},
                 {"username", "plimor"},
                 {"credential", credential}});
}

// An empty list still yields the "iceServers" key, unlike the `plain` map below, which has no key
// at all.
QVariantMap withServers(const QVariantList &servers)
{
    return args({{"iceServers", servers}});
}

// Asks the host directly, so the sender maps come back as the plugin reports them, and two
// snapshots can be compared whole.
QVariantList sendersOf(MediaHost &host, const QString &id)
{
    return host.value(u"getSenders"_s, args({{"peerConnectionId", id}})).toMap().value(u"senders"_s).toList();
}

} // namespace

class PeerRefusalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ids exist only once the test runs, so rows hold placeholders in angle brackets that the test
    // body swaps for real ids. The peer connection's own id is left out of the arguments and added
    // there too.
    void refusedCallsAnswerTheirError_data()
    {
        QTest::addColumn<QVariantMap>("configuration");
        QTest::addColumn<bool>("gathering");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        // An error code, or empty when the call succeeds with `value`.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Compared only when `code` is empty. A success row with an invalid QVariant expects a
        // reply that carries no value.
        QTest::addColumn<QVariant>("value");

        const QVariantMap plain;
        const QVariantMap withTurn = withServers({turnServer(QStringLiteral("one"))});
        // No description is ever set in this row, so the new channel has no far end and cannot
        // open.
        const QVariantMap text = args({{"dataChannelId", "<channel>"}, {"type", "text"}, {"data", "hello"}});
        QTest::newRow("sending on a channel still connecting")
            << plain << false << u"dataChannelSend"_s << text << u"dataChannelSendFailed"_s << u"not open"_s
            << QVariant();
        QVariantMap zero = text;
        // Joined from three pieces so the zero stays inside the string: eight characters, with
        // U+0000 in fourth place. The channel is not open here either, and the code is the same as
        // in the row above, so only the message tells the two refusals apart.
        zero.insert(QStringLiteral("data"), QString(QStringLiteral("cut") + QChar(u'\0') + QStringLiteral("here")));
        QTest::newRow("text holding U+0000") << plain << false << u"dataChannelSend"_s << zero
                                             << u"dataChannelSendFailed"_s << u"U+0000"_s << QVariant();

        // The address has a scheme but names no host.
        const QVariantMap unreadable =
            args({{"configuration", withServers({args({{"urls", QVariantList{QStringLiteral("turn:")}}})})}});
        QTest::newRow("an unreadable TURN address") << plain << false << u"setConfiguration"_s << unreadable
                                                    << u"setConfigurationFailed"_s << u"cannot be read"_s << QVariant();
        QTest::newRow("dropping a TURN server")
            << withTurn << false << u"setConfiguration"_s << args({{"configuration", withServers({})}})
            << u"setConfigurationFailed"_s << u"removed or renewed"_s << QVariant();
        // Same address and user name; only the credential goes from "one" to "two".
        QTest::newRow("renewed TURN credentials")
            << withTurn << false << u"setConfiguration"_s
            << args({{"configuration", withServers({turnServer(QStringLiteral("two"))})}})
            << u"setConfigurationFailed"_s << u"removed or renewed"_s << QVariant();
        // The configuration is the one that succeeds in the row before gathering; only the
        // `gathering` flag differs.
        QTest::newRow("a TURN server once gathering began")
            << plain << true << u"setConfiguration"_s << args({{"configuration", withTurn}})
            << u"setConfigurationFailed"_s << u"gathering"_s << QVariant();
        // Gathering has begun here as well, but the server list is unchanged, so there is nothing
        // to refuse.
        QTest::newRow("the same TURN server again")
            << withTurn << true << u"setConfiguration"_s << args({{"configuration", withTurn}}) << QString()
            << QString() << QVariant();
        QTest::newRow("a TURN server before gathering")
            << plain << false << u"setConfiguration"_s << args({{"configuration", withTurn}}) << QString() << QString()
            << QVariant();

        // Wraps one key in the nesting the call takes: "parameters" holds "encodings", a list with
        // a single map.
        const auto encoding = [](const char *key, const QVariant &value) {
            return args({{"parameters", args({{"encodings", QVariantList{args({{key, value}})}}})}});
        };
        QVariantMap inactive = encoding("active", false);
        inactive.insert(QStringLiteral("rtpSenderId"), QStringLiteral("<receive-only sender>"));
        // This refusal is a successful reply whose result is false, so `code` stays empty and
        // `value` carries the answer.
        QTest::newRow("pausing a sender that sends nothing")
            << plain << false << u"rtpSenderSetParameters"_s << inactive << QString() << QString()
            << QVariant(args({{"result", false}}));
        // With the 32000 row below this brackets the encoder's floor: 1000 must be refused and
        // 32000 accepted, without fixing the exact limit.
        QVariantMap tooLow = encoding("maxBitrate", 1000);
        tooLow.insert(QStringLiteral("rtpSenderId"), QStringLiteral("<microphone sender>"));
        QTest::newRow("a bitrate cap below the encoder's floor")
            << plain << false << u"rtpSenderSetParameters"_s << tooLow << QString() << QString()
            << QVariant(args({{"result", false}}));
        QVariantMap kept = encoding("maxBitrate", 32000);
        kept.insert(QStringLiteral("rtpSenderId"), QStringLiteral("<microphone sender>"));
        QTest::newRow("a bitrate cap the encoder keeps")
            << plain << false << u"rtpSenderSetParameters"_s << kept << QString() << QString()
            << QVariant(args({{"result", true}}));
    }
    void refusedCallsAnswerTheirError()
    {
        QFETCH(QVariantMap, configuration);
        QFETCH(bool, gathering);
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QVariant, value);

        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QString id = settle(binding.createPeerConnection(configuration));
        // Lives outside the loop so the stream can still be disposed of at the end; it stays empty
        // in rows that use no microphone.
        std::optional<LocalMediaStream> microphone;
        // Changes the fetched copy, not the data table. Only top-level values are looked at, so a
        // placeholder nested deeper would reach the plugin as it stands.
        for (auto entry = arguments.begin(); entry != arguments.end(); ++entry) {
            if (entry.value() == QLatin1String("<channel>")) {
                entry.value() = settle(binding.createDataChannel(id, QStringLiteral("chat"))).pluginId;
            } else if (entry.value() == QLatin1String("<receive-only sender>")) {
                // A receive-only transceiver still brings a sender into the list, which gives the
                // row a valid id with nothing being sent.
                settle(binding.addTransceiver(id, QStringLiteral("audio"), QStringLiteral("recvonly")));
                const QVariantList senders = sendersOf(host, id);
                // With exactly one sender, the first must be the transceiver's.
                QCOMPARE(senders.size(), 1);
                entry.value() = senders.first().toMap().value(QStringLiteral("senderId"));
            } else if (entry.value() == QLatin1String("<microphone sender>")) {
                microphone = settle(binding.getUserAudio());
                entry.value() = settle(binding.addTrack(id, microphone->audioTrackIds.first(), {microphone->streamId}))
                                    .value(QStringLiteral("senderId"));
            }
        }
        if (gathering) {
            // The offer needs something to gather candidates for; in a row without tracks this
            // channel provides it.
            settle(binding.createDataChannel(id, u"gather"_s));
            const SessionDescription offer = settle(binding.createOffer(id));
            settle(binding.setLocalDescription(id, offer));
            // Waits for the state to leave "new" rather than to equal "gathering", so a gathering
            // that finishes between two polls still counts.
            QTRY_VERIFY_WITH_TIMEOUT(
                host.value(QStringLiteral("getIceGatheringState"), args({{"peerConnectionId", id}}))
                        .toMap()
                        .value(u"state"_s) != QLatin1String("new"),
                negotiationTimeoutMs);
        }
        // Taken after all the setup, so a later difference can come only from the call under test.
        const QVariantList sendersBefore = sendersOf(host, id);

        arguments.insert(QStringLiteral("peerConnectionId"), id);
        const auto reply = host.call(method, arguments);
        QVERIFY(reply.has_value());
        if (code.isEmpty()) {
            QVERIFY2(reply->isSuccess(), qPrintable(reply->error().code + QLatin1Char(' ') + reply->error().message));
            QCOMPARE(reply->value(), value);
        } else {
            QVERIFY(!reply->isSuccess());
            // The code must match exactly, while the message need only contain the row's fragment,
            // so its other wording may change.
            QCOMPARE(reply->error().code, code);
            QVERIFY2(reply->error().message.contains(message), qPrintable(reply->error().message));
        }
        // A refused change leaves the sender as it was.
        if (value == QVariant(args({{"result", false}})))
            QCOMPARE(sendersOf(host, id), sendersBefore);

        settle(binding.closePeerConnection(id));
        settle(binding.disposePeerConnection(id));
        if (microphone)
            settle(binding.disposeStream(microphone->streamId));
    }

    // Unlike a channel that exists but is not open, an id that names no channel gets a successful
    // reply.
    void aMessageToAnUnknownChannelIsStillAnswered()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QString id = settle(binding.createPeerConnection({}));
        const auto reply =
            host.call(QStringLiteral("dataChannelSend"),
                      args({{"peerConnectionId", id}, {"dataChannelId", "none"}, {"type", "text"}, {"data", "x"}}));
        QVERIFY(reply && reply->isSuccess());
        settle(binding.disposePeerConnection(id));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PeerRefusalsTest)
#include "tst_peer_refusals.moc"
