/*
 * Calls the media plugin by method name through a MediaHost and compares the whole reply: its kind
 * and, for errors, the code, the message and the null details. One table sends unknown ids and bad
 * arguments to a plugin without a connection. The second first creates a connection, so the same
 * methods get past the lookup and fail on their own arguments. The other tests follow state over
 * several calls: closing and disposing a connection, log lines on the event channel, and a gain
 * owned by a microphone track. Each test function builds its own MediaHost, so no id carries over
 * between rows.
 */
#include "media_test_support.h"
#include "support/test_main/test_main.h"

#include "engine/event_channel.h"

#include <QRegularExpression>

using namespace plimor;
using namespace plimor::test;

namespace {

// As long as the ids the plugin hands out (36 characters, see
// closedConnectionStaysFoundUntilDisposed), but no connection here is created under it, so every
// lookup with it misses.
const QString unknownId = QStringLiteral("00000000-0000-0000-0000-000000000000");

} // namespace

// Every method answers once: with a value, the channel error of its family,
// or not-implemented, never by leaving the caller waiting.
class DispatcherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test fills this table first and then runs everyMethodAnswers once for each row. QFETCH
    // looks a column up by its name and exact type, and a mismatch in either aborts the program,
    // so change both functions together.
    void everyMethodAnswers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<MethodReply::Kind>("kind");
        // Code and message are compared for error rows only. Rows that expect ok or missing pass
        // an empty text in both because a row must fill every column.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const auto ok = MethodReply::Kind::Success;
        const auto error = MethodReply::Kind::Error;
        const auto missing = MethodReply::Kind::NotImplemented;
        const QString notFound = QStringLiteral("Error: peerConnection not found!");
        const QVariantMap unknownConnection = args({{"peerConnectionId", unknownId}});

        // The plain literals land in QString columns because QTestData converts const char * to
        // QString as it is streamed in.
        QTest::newRow("initialize") << "initialize" << QVariantMap{} << ok << ""
                                    << "";
        QTest::newRow("setLogSeverity") << "setLogSeverity" << args({{"severity", "warning"}}) << ok << ""
                                        << "";
        // NotImplemented is a kind of reply in its own right, told apart from an error, and it
        // brings no code or message to compare.
        QTest::newRow("speakerphone is not a method here") << "enableSpeakerphone" << QVariantMap{} << missing << ""
                                                           << "";
        QTest::newRow("frame encryption")
            << "frameCryptorSetKeyIndex" << QVariantMap{} << error << "frameCryptorSetKeyIndexFailed"
            << "Invalid frameCryptorId";
        // The code is that of the provider lookup, not the method name plus Failed, so a reply
        // built from the method name alone would fail this row.
        QTest::newRow("key provider") << "keyProviderDispose" << QVariantMap{} << error << "getKeyProviderForIdFailed"
                                      << "Invalid keyProviderId";
        QTest::newRow("data packet encryption")
            << "createDataPacketCryptor" << QVariantMap{} << error << "createDataPacketCryptorFailed"
            << "Invalid algorithm";
        QTest::newRow("noise status") << "noiseSuppressionStatus" << QVariantMap{} << ok << ""
                                      << "";
        // In this family the text stands in the code and the message is empty. The two are
        // compared separately, so moving the text into the message would fail the row.
        QTest::newRow("frame into memory")
            << "captureFrameMemory" << args({{"trackId", "x"}}) << error << "Track is nil"
            << "";
        QTest::newRow("camera zoom") << "mediaStreamTrackSetZoom" << args({{"trackId", "x"}}) << error << "Track is nil"
                                     << "";
        QTest::newRow("devices") << "getSources" << QVariantMap{} << ok << ""
                                 << "";
        // The fresh host has registered no renderer, so 99 matches nothing. Giving it a stream is
        // an error, while disposing it in the next row succeeds.
        QTest::newRow("unknown renderer") << "videoRendererSetSrcObject" << args({{"textureId", 99}, {"streamId", "x"}})
                                          << error << "videoRendererSetSrcObject: render is nil"
                                          << "";
        QTest::newRow("dispose unknown renderer") << "videoRendererDispose" << args({{"textureId", 99}}) << ok << ""
                                                  << "";
        QTest::newRow("unknown microphone")
            << "selectAudioInput" << args({{"deviceId", "no-such-microphone"}}) << error << "selectAudioInputFailed"
            << "Error: deviceId not found!";
        // Leaving deviceId out gives the same message as naming a device that does not exist, so a
        // caller cannot tell the two apart by the reply.
        QTest::newRow("unknown speaker") << "selectAudioOutput" << QVariantMap{} << error << "selectAudioOutputFailed"
                                         << "Error: deviceId not found!";
        QTest::newRow("invalid mute mode")
            << "setMicrophoneMuteMode" << args({{"mode", "loud"}}) << error << "setMicrophoneMuteMode failed"
            << "Error: invalid mute mode: loud";
        // Text is not read as a boolean, not even "yes". A number is: microphoneMute in
        // tst_echo_cancellation.cpp sends 0 and expects it to be taken as false.
        QTest::newRow("mute without a value")
            << "setMicrophoneMuted" << args({{"muted", "yes"}}) << error << "setMicrophoneMuted failed"
            << "Error: muted is required";
        QTest::newRow("desktop sources") << "getDesktopSources" << QVariantMap{} << error << "ERROR"
                                         << "types is required";
        // Setting the volume of a track nobody knows succeeds, so success here does not prove that
        // a volume changed.
        QTest::newRow("volume of no track") << "setVolume" << args({{"trackId", "x"}, {"volume", 0.5}}) << ok << ""
                                            << "";
        // The connection is unknown as well, yet the answer is not-implemented rather than not
        // found. The same holds for the next row.
        QTest::newRow("ice restart") << "restartIce" << unknownConnection << missing << ""
                                     << "";
        QTest::newRow("dtmf") << "sendDtmf" << unknownConnection << missing << ""
                              << "";

        // These methods share one pattern, so the code is built from the name: createOffer expects
        // createOfferFailed with the not-found message. A method whose reply to an unknown
        // connection differs in any part needs a row of its own, as the ones around this loop
        // have.
        for (const char *method : {"createOffer",
                                   "createAnswer",
                                   "setLocalDescription",
                                   "setRemoteDescription",
                                   "getLocalDescription",
                                   "addCandidate",
                                   "getStats",
                                   "setConfiguration",
                                   "getSignalingState",
                                   "getIceGatheringState",
                                   "getIceConnectionState",
                                   "getConnectionState",
                                   "addTrack",
                                   "removeTrack",
                                   "addTransceiver",
                                   "rtpTransceiverSetDirection",
                                   "rtpTransceiverGetDirection",
                                   "rtpTransceiverStop",
                                   "rtpSenderSetParameters",
                                   "rtpSenderReplaceTrack",
                                   "rtpSenderSetStreams",
                                   "getSenders",
                                   "getReceivers",
                                   "getTransceivers",
                                   "createDataChannel"})
            QTest::newRow(method) << method << unknownConnection << error
                                  << QString::fromLatin1(method) + QStringLiteral("Failed") << notFound;
        // Closing or disposing a connection that is not there succeeds, unlike the methods in the
        // loop above, so a caller may tear down twice without handling an error.
        QTest::newRow("close unknown") << "peerConnectionClose" << unknownConnection << ok << ""
                                       << "";
        QTest::newRow("dispose unknown") << "peerConnectionDispose" << unknownConnection << ok << ""
                                         << "";
        // Neither the connection nor the channel exists and the reply is still success, so a
        // caller cannot take it as proof that the text was sent.
        QTest::newRow("send on unknown channel")
            << "dataChannelSend"
            << args({{"peerConnectionId", unknownId}, {"dataChannelId", "x"}, {"type", "text"}, {"data", "hi"}}) << ok
            << ""
            << "";
        QTest::newRow("close unknown channel") << "dataChannelClose" << unknownConnection << ok << ""
                                               << "";
        // Reading the amount needs a real channel, so this is an error where sending and closing
        // are not. The message speaks of the data channel, not of the connection, although both
        // are unknown.
        QTest::newRow("buffered amount of unknown channel")
            << "dataChannelGetBufferedAmount" << unknownConnection << error << "dataChannelGetBufferedAmountFailed"
            << "Error: dataChannel not found or not opened!";
        QTest::newRow("dispose unknown stream") << "streamDispose" << args({{"streamId", "x"}}) << ok << ""
                                                << "";
        QTest::newRow("dispose unknown track") << "trackDispose" << args({{"trackId", "x"}}) << ok << ""
                                               << "";
        // Only the kind of a successful reply is checked by this table. What value comes back for
        // an unknown stream is left open.
        QTest::newRow("tracks of unknown stream") << "mediaStreamGetTracks" << args({{"streamId", "x"}}) << ok << ""
                                                  << "";
        // Stream and track are both unknown, and the error names the stream. The remove row below
        // expects the same order of blame.
        QTest::newRow("add to unknown stream") << "mediaStreamAddTrack" << args({{"streamId", "x"}, {"trackId", "y"}})
                                               << error << "mediaStreamAddTrack: Stream is nil"
                                               << "";
        QTest::newRow("remove from unknown stream")
            << "mediaStreamRemoveTrack" << args({{"streamId", "x"}, {"trackId", "y"}}) << error
            << "mediaStreamRemoveTrack: Stream is nil"
            << "";
        QTest::newRow("enable unknown track")
            << "mediaStreamTrackSetEnable" << args({{"trackId", "x"}, {"enabled", false}}) << ok << ""
            << "";
        QTest::newRow("mute unknown track")
            << "setMicrophoneMute" << args({{"trackId", "x"}, {"mute", true}}) << ok << ""
            << "";
        QTest::newRow("gain capabilities") << "plimorMicrophoneGainCapabilities" << QVariantMap{} << ok << ""
                                           << "";
        QTest::newRow("gain without a track")
            << "plimorMicrophoneGainConfigure" << args({{"gain", 1.0}}) << error << "microphone_track_missing"
            << "A local microphone track is required";
        // An id that matches no track gives the same error as no id at all in the row above.
        QTest::newRow("gain for an unknown track")
            << "plimorMicrophoneGainConfigure" << args({{"trackId", "x"}, {"gain", 1.0}}) << error
            << "microphone_track_missing"
            << "A local microphone track is required";
        // The id is a number instead of text. Reset accepts even that, while configure insists on
        // a track.
        QTest::newRow("gain reset without a track") << "plimorMicrophoneGainReset" << args({{"trackId", 5}}) << ok << ""
                                                    << "";
        // The constraints ask for video alone, so the missing camera decides the whole reply. The
        // DOMException text travels as the code and the exception's name as the message.
        QTest::newRow("video needs a camera")
            << "getUserMedia" << args({{"constraints", args({{"video", true}})}}) << error << "Error DOMException"
            << "NotFoundError";
    }
    void everyMethodAnswers()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(MethodReply::Kind, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);

        // A new plugin for each row keeps the rows independent of their order: nothing that one
        // row starts or sets in the plugin is there for the next.
        MediaHost host;
        const auto reply = host.call(method, arguments);
        // call() gives an empty optional when no answer came, which is the failure this table
        // exists to catch. It must be ruled out before the reply is dereferenced below.
        QVERIFY2(reply.has_value(), "the call was never answered");
        QCOMPARE(reply->kind(), kind);
        // QCOMPARE returns from the function on a mismatch, so reaching this point with kind Error
        // means the reply really is an error and error() may be read.
        if (kind == MethodReply::Kind::Error) {
            QCOMPARE(reply->error().code, code);
            QCOMPARE(reply->error().message, message);
            QVERIFY(reply->error().details.isNull());
        }
    }

    void initializeAnswersEmptyText()
    {
        MediaHost host;
        // The severity can be given here in the options or later through setLogSeverity;
        // engineLogsCarryNoSecrets uses both.
        const auto reply =
            host.call(QStringLiteral("initialize"), args({{"options", args({{"logSeverity", "none"}})}}));
        QVERIFY(reply && reply->isSuccess());
        QCOMPARE(reply->value(), QVariant(QString()));
    }

    // Arguments of the wrong shape on a connection that exists give the
    // method's own error, not a crash or a success.
    void badArgumentsOnARealConnection_data()
    {
        // There is no kind column because every row must end in an error. The rows also leave out
        // peerConnectionId, which is known only after the test has created its connection.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        // The code starts with a capital S here, while the same method on an unknown connection
        // answers setRemoteDescriptionFailed with a small one. The comparison is case-sensitive,
        // so the two must stay apart.
        QTest::newRow("unknown description type")
            << "setRemoteDescription" << args({{"description", args({{"type", "bogus"}, {"sdp", "v=0"}})}})
            << "SetRemoteDescriptionFailed"
            << "Error unknown description type";
        // The type is a known one this time, so the blame moves from the type to the text that
        // cannot be read as SDP.
        QTest::newRow("unreadable description")
            << "setRemoteDescription" << args({{"description", args({{"type", "offer"}, {"sdp", "hello"}})}})
            << "SetRemoteDescriptionFailed"
            << "Error the description could not be read";
        // A description that is absent altogether is reported like one with an unknown type; there
        // is no separate message for it.
        QTest::newRow("missing description") << "setLocalDescription" << QVariantMap{} << "SetLocalDescriptionFailed"
                                             << "Error unknown description type";
        QTest::newRow("missing candidate") << "addCandidate" << QVariantMap{} << "AddIceCandidateFailed"
                                           << "Error the candidate is missing";
        // The text sits in a map that is itself called candidate. Here that map is present but its
        // text is unreadable, which gets another message than the missing map in the row above.
        QTest::newRow("garbage candidate")
            << "addCandidate" << args({{"candidate", args({{"candidate", "not a candidate"}, {"sdpMLineIndex", 0}})}})
            << "AddIceCandidateFailed"
            << "Error the candidate could not be read";
        // Messages are compared letter for letter, spelling included, so a change of the text in
        // the plugin must be made here too.
        QTest::newRow("unknown transceiver")
            << "rtpTransceiverSetDirection" << args({{"transceiverId", "nope"}, {"direction", "sendonly"}})
            << "rtpTransceiverSetDirectionFailed"
            << "Error: transcevier not found!";
        QTest::newRow("unknown sender") << "removeTrack" << args({{"senderId", "nope"}}) << "removeTrackFailed"
                                        << "Error: sender not found!";
        // The sender's id goes by rtpSenderId in this method but by senderId in removeTrack,
        // though both report the same message.
        QTest::newRow("unknown sender parameters")
            << "rtpSenderSetParameters" << args({{"rtpSenderId", "nope"}}) << "rtpSenderSetParametersFailed"
            << "Error: sender not found!";
        QTest::newRow("unknown track") << "addTrack" << args({{"trackId", "nope"}, {"streamIds", QVariantList{}}})
                                       << "addTrackFailed"
                                       << "Error: track not found!";
        // With neither track nor kind the parameters are incomplete. The next row names a track
        // that does not exist and gets a different message, so the two cases must not be merged.
        QTest::newRow("transceiver without track or kind")
            << "addTransceiver" << QVariantMap{} << "addTransceiverFailed"
            << "Error: Incomplete parameters!";
        QTest::newRow("transceiver for unknown track")
            << "addTransceiver" << args({{"trackId", "nope"}}) << "addTransceiverFailed"
            << "Error: can't addTransceiver!";
        // The message ends in a space with nothing behind it, and that space is part of what is
        // compared. The code again has a capital, unlike getStatsFailed for an unknown connection.
        QTest::newRow("stats of unknown track") << "getStats" << args({{"trackId", "nope"}}) << "GetStatsFailed"
                                                << "Error ";
    }
    void badArgumentsOnARealConnection()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, code);
        QFETCH(QString, message);

        MediaHost host;
        const QString id = host.value(QStringLiteral("createPeerConnection"), args({{"configuration", QVariantMap{}}}))
                               .toMap()
                               .value(QStringLiteral("peerConnectionId"))
                               .toString();
        // An empty id would send the row into the connection-not-found error, and the failure
        // would then point at the wrong step.
        QVERIFY(!id.isEmpty());
        // QFETCH made a copy of the row's map, so the id is added for this call only and the table
        // stays as it was.
        arguments.insert(QStringLiteral("peerConnectionId"), id);
        const auto reply = host.call(method, arguments);
        QVERIFY(reply.has_value());
        QCOMPARE(reply->kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->error().code, code);
        QCOMPARE(reply->error().message, message);
    }

    void closedConnectionStaysFoundUntilDisposed()
    {
        MediaHost host;
        const QString id = host.value(QStringLiteral("createPeerConnection"))
                               .toMap()
                               .value(QStringLiteral("peerConnectionId"))
                               .toString();
        // Equal to its own upper-case form, the id holds no small letters. With 36 characters it
        // is a UUID written with its four hyphens and without braces.
        QCOMPARE(id, id.toUpper());
        QCOMPARE(id.size(), 36);
        const QVariantMap byId = args({{"peerConnectionId", id}});
        QVERIFY(host.ok(QStringLiteral("peerConnectionClose"), byId));
        // Closing ends the connection but keeps its entry, so the state can still be asked for and
        // reads closed. Only dispose removes the entry, after which the same call fails as for an
        // id that never existed.
        const auto state = host.call(QStringLiteral("getSignalingState"), byId);
        QVERIFY(state && state->isSuccess());
        QCOMPARE(state->value().toMap().value(QStringLiteral("state")), QVariant(QStringLiteral("closed")));
        QVERIFY(host.ok(QStringLiteral("peerConnectionDispose"), byId));
        const auto gone = host.call(QStringLiteral("getSignalingState"), byId);
        QVERIFY(gone.has_value());
        QCOMPARE(gone->error().code, QStringLiteral("getSignalingStateFailed"));
    }

    // At the engine's most verbose level, no forwarded line holds the
    // session's ICE password, its DTLS fingerprint or a TURN password.
    void engineLogsCarryNoSecrets()
    {
        MediaHost host;
        QStringList lines;
        // The test owns the stream that receive() returns. Its owner is declared after host and
        // lines, so it is destroyed before them and the lambda cannot run with a dangling
        // reference to lines.
        EventStream *events = EventChannel(host.engine.libraryMessenger(), MediaPlugin::eventChannelName).receive();
        std::unique_ptr<EventStream> owner(events);
        connect(events, &EventStream::received, this, [&lines](const QVariant &event) {
            // The channel carries other events too, told apart by their event field, so anything
            // but log data is left out.
            if (event.toMap().value(QStringLiteral("event")) == QLatin1String("onLogData"))
                lines.append(event.toMap().value(QStringLiteral("data")).toString());
        });
        // Sent only after the listener is connected, so that lines from the very start of the
        // engine are collected as well.
        QVERIFY(host.ok(QStringLiteral("initialize"), args({{"options", args({{"logSeverity", "verbose"}})}})));
        // The test starts no TURN server. The entry is there to hand the engine a password that is
        // easy to search for in the log.
        const QVariantMap turn =
            args({{"urls", "turn:127.0.0.1:3478?transport=udp"}, {"username", "alice"}, {"credential", "turn-s3cret"}});
        const QString id = host.value(QStringLiteral("createPeerConnection"),
                                      args({{"configuration", args({{"iceServers", QVariantList{turn}}})}}))
                               .toMap()
                               .value(QStringLiteral("peerConnectionId"))
                               .toString();
        // An offer needs a media section to carry the ICE password, and with no tracks added the
        // data channel is what provides one.
        QVERIFY(host.ok(QStringLiteral("createDataChannel"), args({{"peerConnectionId", id}, {"label", "chat"}})));
        const QVariantMap offer = host.value(QStringLiteral("createOffer"), args({{"peerConnectionId", id}})).toMap();
        // Applying the offer locally is what starts ICE gathering, the step in which the engine
        // works with the password and the TURN entry.
        QVERIFY(
            host.ok(QStringLiteral("setLocalDescription"), args({{"peerConnectionId", id}, {"description", offer}})));
        // More than 50 lines show that the log really flows; an empty list would pass the search
        // below without proving anything. The extra 200 ms lets late lines arrive.
        QTRY_VERIFY_WITH_TIMEOUT(lines.size() > 50, 20000);
        QTest::qWait(200);
        QVERIFY(host.ok(QStringLiteral("setLogSeverity"), args({{"severity", "none"}})));

        const QString sdp = offer.value(QStringLiteral("sdp")).toString();
        // The secrets differ in each session, so they are read from the offer itself. For a line
        // such as "a=fingerprint:sha-256 AB:CD" the second pattern skips the hash name and
        // captures "AB:CD".
        const QString password = QRegularExpression(QStringLiteral("a=ice-pwd:(\\S+)")).match(sdp).captured(1);
        const QString fingerprint =
            QRegularExpression(QStringLiteral("a=fingerprint:\\S+ (\\S+)")).match(sdp).captured(1);
        // QString::contains() is true for an empty text, so a pattern that did not match would
        // otherwise make every line look like a leak.
        QVERIFY(!password.isEmpty() && !fingerprint.isEmpty());
        // The engine did print what the filter took out.
        QVERIFY(lines.join(QLatin1Char('\n')).contains(QLatin1String("redacted]")));
        for (const QString &line : std::as_const(lines))
            for (const QString &secret : {password, fingerprint, QStringLiteral("turn-s3cret")})
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    void microphoneGainFollowsItsTrack()
    {
        MediaHost host;
        const QVariantMap stream =
            host.value(QStringLiteral("getUserMedia"), args({{"constraints", args({{"audio", true}})}})).toMap();
        const QVariantList audio = stream.value(QStringLiteral("audioTracks")).toList();
        QCOMPARE(audio.size(), 1);
        const QVariantMap track = audio.first().toMap();
        QCOMPARE(track.value(QStringLiteral("kind")), QVariant(QStringLiteral("audio")));
        QCOMPARE(track.value(QStringLiteral("settings")).toMap().value(QStringLiteral("kind")),
                 QVariant(QStringLiteral("audioinput")));
        const QString trackId = track.value(QStringLiteral("id")).toString();

        // 2.5 lies above the range and -0.1 below it. The text "1" and the boolean true would both
        // convert to 1.0 in a QVariant, so they show that the type is checked and not just the
        // converted value.
        for (const QVariant &bad : {QVariant(2.5), QVariant(-0.1), QVariant(QStringLiteral("1")), QVariant(true)}) {
            const auto reply =
                host.call(QStringLiteral("plimorMicrophoneGainConfigure"), args({{"trackId", trackId}, {"gain", bad}}));
            QVERIFY(reply.has_value());
            QCOMPARE(reply->error().code, QStringLiteral("microphone_gain_invalid"));
        }
        QVERIFY(host.ok(QStringLiteral("plimorMicrophoneGainConfigure"), args({{"trackId", trackId}, {"gain", 1.5}})));
        // The adapter belongs to the shared AudioManager, not to this host, so a gain left behind
        // would still apply to a later host's microphone.
        auto &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
        QCOMPARE(adapter.microphoneGain(), 1.5f);
        // Disposing the stream gives the gain up.
        QVERIFY(
            host.ok(QStringLiteral("streamDispose"), args({{"streamId", stream.value(QStringLiteral("streamId"))}})));
        // 1.0 leaves the samples as they are. The owner and the track's entry must go along with
        // the gain, and all of it follows from disposing the stream, without a trackDispose.
        QCOMPARE(adapter.microphoneGain(), 1.0f);
        QVERIFY(!adapter.microphoneOwner());
        QVERIFY(!host.plugin().localTracks.contains(trackId));
    }
};

PLIMOR_TEST_GUILESS_MAIN(DispatcherTest)
#include "tst_dispatcher.moc"
