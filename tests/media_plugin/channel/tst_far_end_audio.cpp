// A far end's audio over a loopback call, and the device methods, through
// the library's binding.
#include "binding_test_support.h"
#include "far_end_tap.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/remote_audio_output.h"
#include "support/test_main/test_main.h"
#include "turning_transform.h"

#include "core/platform_error.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <cmath>
#include <memory>

namespace far_end_audio_test {

using namespace plimor;
using namespace plimor::test;

// The ids are taken by value because a coroutine outlives the call's temporaries: a reference to
// one could dangle after the first co_await. `binding` is a reference and must last until the task
// ends. The order is fixed too, as an answer can be created only once the offer is set as the
// remote description.
QCoro::Task<> negotiateCall(WebRtcBinding &binding, QString offerer, QString answerer)
{
    const SessionDescription offer = co_await binding.createOffer(offerer);
    co_await binding.setLocalDescription(offerer, offer);
    co_await binding.setRemoteDescription(answerer, offer);
    const SessionDescription answer = co_await binding.createAnswer(answerer);
    co_await binding.setLocalDescription(answerer, answer);
    co_await binding.setRemoteDescription(offerer, answer);
}

// Candidates go straight to the other connection.
void trickle(MediaHost &host, EventLog &log, const QString &to)
{
    // With `log` as the context object the connection ends when the log is destroyed. `host` is
    // captured by reference and must outlive it, while `to` is copied.
    QObject::connect(log.stream, &EventStream::received, &log, [&host, to](const QVariant &value) {
        const QVariantMap event = value.toMap();
        if (event.value(QStringLiteral("event")) != QLatin1String("onCandidate"))
            return;
        const IceCandidate candidate = WebRtcBinding::candidateFromEvent(event);
        // The reply is dropped, so a refused candidate does not fail a test here; it would show
        // only as media that does not arrive.
        host.channel.invokeMethod(QStringLiteral("addCandidate"),
                                  args({{"peerConnectionId", to},
                                        {"candidate", args({{"candidate", candidate.candidate},
                                                            {"sdpMLineIndex", candidate.sdpMLineIndex},
                                                            {"sdpMid", candidate.sdpMid}})}}),
                                  [](const MethodReply &) {});
    });
}

// A plugin whose microphone is a steady 660 Hz tone and whose far ends
// play into the tap.
MediaPluginOptions toneCallOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.captureSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=660 volume=0.5");
    options.playbackSink = FarEndTap::playbackSink();
    return options;
}

// The microphone sent from one connection to another of the same plugin.
struct MicrophoneCall {
    explicit MicrophoneCall(MediaHost &host, const QVariantMap &configurationA = {},
                            const QVariantMap &configurationB = {})
        : binding(host.engine.libraryMessenger()),
          a(settle(binding.createPeerConnection(configurationA))),
          b(settle(binding.createPeerConnection(configurationB))),
          logA(binding.peerConnectionEvents(a, nullptr)),
          logB(binding.peerConnectionEvents(b, nullptr))
    {
        trickle(host, logA, b);
        trickle(host, logB, a);
        microphone = settle(binding.getUserAudio());
        settle(binding.addTrack(a, microphone.audioTrackIds.first(), {microphone.streamId}));
        settle(negotiateCall(binding, a, b));
    }

    // Closes both connections before disposing of the stream they send. The tests call it last,
    // once their checks are done.
    void hangUp()
    {
        settle(binding.closePeerConnection(a));
        settle(binding.closePeerConnection(b));
        settle(binding.disposeStream(microphone.streamId));
    }

    // Declared first because members are initialized in this order: the ids are made through the
    // binding, and the logs need both.
    WebRtcBinding binding;
    QString a;
    QString b;
    EventLog logA;
    EventLog logB;
    LocalMediaStream microphone;
};

// Whether a far end plays the tone now: its ear took new audio over the
// last quarter second and hears the tone in it. An ear that took nothing
// still holds what it heard last.
bool playsTone(FarEndTap &tap, double frequency)
{
    const QList<FarEndTap::Heard> before = tap.heard();
    QTest::qWait(250);
    const QList<FarEndTap::Heard> after = tap.heard();
    for (qsizetype i = 0; i < after.size(); ++i) {
        const bool fresh = i >= before.size() || after.at(i).samples > before.at(i).samples + FarEndTap::rate / 8;
        if (fresh && after.at(i).rms > 300 && std::abs(after.at(i).frequency - frequency) <= 15)
            return true;
    }
    return false;
}

// Whether the far end comes to play the tone within `ms` of real time.
// QTRY's loops count their own steps, not the quarter second each look
// takes, so over `playsTone` they give up on a clock of their own.
bool playsToneWithin(FarEndTap &tap, double frequency, int ms)
{
    const QDeadlineTimer deadline(ms);
    do {
        if (playsTone(tap, frequency))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

// A frame cryptor of the plugin on a connection's sender or receiver,
// enabled, and the states it reports.
std::unique_ptr<EventLog> enabledCryptor(WebRtcBinding &binding, const QString &connection, const QString &keyProvider,
                                         WebRtcBinding::CryptorTarget target, const QString &rtpId)
{
    const QString cryptor =
        settle(binding.createFrameCryptor(connection, QStringLiteral("caller"), keyProvider, target, rtpId));
    auto states = std::make_unique<EventLog>(binding.frameCryptorEvents(cryptor, nullptr));
    settle(binding.setFrameCryptorEnabled(cryptor, true));
    return states;
}

bool reported(const EventLog &states, const char *state)
{
    return states.has(QStringLiteral("frameCryptionStateChanged"), QStringLiteral("state"), QString::fromLatin1(state));
}

class FarEndAudioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The volume the library sets on a far end's track reaches the volume
    // its audio plays through.
    void farEndVolume()
    {
        MediaHost host;
        MicrophoneCall call(host);
        WebRtcBinding &binding = call.binding;
        const QString &b = call.b;
        // The track's id is known only from this event, and the volume is set by that id.
        QTRY_VERIFY_WITH_TIMEOUT(call.logB.has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        const QString trackId = call.logB.find(QStringLiteral("onTrack"))
                                    ->value(QStringLiteral("track"))
                                    .toMap()
                                    .value(QStringLiteral("id"))
                                    .toString();
        settle(binding.setVolume(trackId, 0.3, b));
        // The volume is read at the pad the audio arrives on, found by matching the track's id
        // among B's transceivers. A transceiver without a receiver track is skipped, and no match
        // leaves null for the check below.
        GstPad *receiverPad = nullptr;
        for (const auto &record : host.plugin().peerConnection(b)->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == trackId)
                receiverPad = record->sourcePad;
        QVERIFY(receiverPad);
        // The element keeps single precision.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(RemoteAudioOutput::volume(receiverPad).value_or(-1.0) - 0.3) < 1e-6,
                                 negotiationTimeoutMs);
        // This time without naming the connection. 1.5 is exact in single precision, unlike 0.3,
        // so plain equality will do; being above 1, it also shows that the volume is not capped
        // there.
        settle(binding.setVolume(trackId, 1.5));
        QCOMPARE(RemoteAudioOutput::volume(receiverPad), std::optional<double>(1.5));
        call.hangUp();
    }

    // The far end plays the tone that was sent, and the tap that later
    // tests tell clients apart by hears its pitch.
    void farEndPitch()
    {
        FarEndTap &tap = FarEndTap::instance();
        MediaHost host(toneCallOptions());
        MicrophoneCall call(host);
        QTRY_VERIFY_WITH_TIMEOUT(tap.hears(660), negotiationTimeoutMs);
        QVERIFY(!tap.hears(440));
        call.hangUp();
    }

    // Frames that a cryptor replaced on their way out are heard only
    // through a cryptor on their way in: without one, the far end's
    // decoder gets cipher text, and no tone comes out of it. Once with a
    // stand-in that counts what it turns, once with the plugin's own
    // cryptors under a shared key, bound as the library binds them.
    void cipherTextIsHeardOnlyThroughACryptor_data()
    {
        QTest::addColumn<bool>("frameCryptor");
        QTest::addColumn<bool>("receiverDecrypts");
        QTest::newRow("a stand-in on both ends") << false << true;
        QTest::newRow("a stand-in on the sender only") << false << false;
        QTest::newRow("frame cryptors on both ends") << true << true;
        QTest::newRow("a frame cryptor on the sender only") << true << false;
    }
    void cipherTextIsHeardOnlyThroughACryptor()
    {
        QFETCH(bool, frameCryptor);
        QFETCH(bool, receiverDecrypts);
        FarEndTap &tap = FarEndTap::instance();
        MediaHost host(toneCallOptions());
        MicrophoneCall call(host);
        WebRtcBinding &binding = call.binding;
        auto standIn = std::make_shared<TurningTransform>();
        QString keyProvider;
        std::unique_ptr<EventLog> senderStates;
        if (frameCryptor) {
            WebRtcBinding::KeyProviderOptions keys;
            keys.ratchetSalt = "call salt";
            keyProvider = settle(binding.createKeyProvider(keys));
            QVERIFY(settle(binding.setSharedKey(keyProvider, 0, "the call's key")));
            const QString senderId = settle(binding.senders(call.a)).value(0).senderId;
            senderStates = enabledCryptor(binding, call.a, keyProvider, WebRtcBinding::CryptorTarget::Sender, senderId);
        } else {
            for (const auto &record : host.plugin().peerConnection(call.a)->transceivers())
                if (record->senderTrack)
                    record->senderTransform->bind(standIn);
        }
        QTRY_VERIFY_WITH_TIMEOUT(call.logB.has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        std::unique_ptr<EventLog> receiverStates;
        if (receiverDecrypts && frameCryptor) {
            const QString receiverId = call.logB.find(QStringLiteral("onTrack"))
                                           ->value(QStringLiteral("receiver"))
                                           .toMap()
                                           .value(QStringLiteral("receiverId"))
                                           .toString();
            receiverStates =
                enabledCryptor(binding, call.b, keyProvider, WebRtcBinding::CryptorTarget::Receiver, receiverId);
        } else if (receiverDecrypts) {
            for (const auto &record : host.plugin().peerConnection(call.b)->transceivers())
                record->receiverTransform->bind(standIn);
        }
        if (receiverDecrypts) {
            // A second of decrypted audio, so that what the tap hears is
            // nothing of the plain start.
            if (frameCryptor) {
                QTRY_VERIFY_WITH_TIMEOUT(reported(*receiverStates, "ok"), negotiationTimeoutMs);
                QTest::qWait(1000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(standIn->decrypted > 50, negotiationTimeoutMs);
            }
            QVERIFY(playsToneWithin(tap, 660, negotiationTimeoutMs));
        } else {
            // A second of cipher text after the plain start; from then on
            // the far end plays noise, or nothing where its decoder refuses
            // the frames, but never the tone.
            if (frameCryptor) {
                QTRY_VERIFY_WITH_TIMEOUT(reported(*senderStates, "ok"), negotiationTimeoutMs);
                QTest::qWait(1000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(standIn->encrypted > 50, negotiationTimeoutMs);
            }
            QTest::qWait(500);
            for (int check = 0; check < 4; ++check)
                QVERIFY(!playsTone(tap, 660));
            QCOMPARE(standIn->decrypted.load(), 0);
        }
        if (!frameCryptor)
            QVERIFY(standIn->lastSsrc != 0);
        call.hangUp();
    }

    // A far end whose every frame its receiver drops (a cryptor without
    // the sender's key) never plays a buffer. Its playback must not hold
    // the connection back: a track that comes later on the same
    // connection is heard.
    void aTrackWhoseFramesAreAllDroppedHoldsNoOtherBack()
    {
        FarEndTap &tap = FarEndTap::instance();
        MediaHost host(toneCallOptions());
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QString a = settle(binding.createPeerConnection({}));
        const QString b = settle(binding.createPeerConnection({}));
        EventLog logA(binding.peerConnectionEvents(a, nullptr));
        EventLog logB(binding.peerConnectionEvents(b, nullptr));
        trickle(host, logA, b);
        trickle(host, logB, a);
        const LocalMediaStream dropped = settle(binding.getUserAudio());
        settle(binding.addTrack(a, dropped.audioTrackIds.first(), {dropped.streamId}));
        // Bound before the first frame can arrive: the offerer has no
        // answer yet, so nothing flows.
        const SessionDescription offer = settle(binding.createOffer(a));
        settle(binding.setLocalDescription(a, offer));
        settle(binding.setRemoteDescription(b, offer));
        const SessionDescription answer = settle(binding.createAnswer(b));
        settle(binding.setLocalDescription(b, answer));
        auto refusing = std::make_shared<TurningTransform>();
        for (const auto &record : host.plugin().peerConnection(b)->transceivers())
            record->receiverTransform->bind(refusing);
        settle(binding.setRemoteDescription(a, answer));
        QTRY_VERIFY_WITH_TIMEOUT(refusing->dropped > 50, negotiationTimeoutMs);

        const LocalMediaStream heard = settle(binding.getUserAudio());
        settle(binding.addTrack(a, heard.audioTrackIds.first(), {heard.streamId}));
        settle(negotiateCall(binding, a, b));
        QVERIFY(playsToneWithin(tap, 660, negotiationTimeoutMs));
        QCOMPARE(refusing->decrypted.load(), 0);
        settle(binding.closePeerConnection(a));
        settle(binding.closePeerConnection(b));
        settle(binding.disposeStream(dropped.streamId));
        settle(binding.disposeStream(heard.streamId));
    }

    // A connection made requiring frame encryption lets no frame past a
    // sender or a receiver until a cryptor is bound there: the far end
    // hears nothing of the clear tone, then the tone once both ends have
    // one. A connection that does not require it is as it was.
    void requiredFrameEncryptionWaitsForCryptors_data()
    {
        QTest::addColumn<bool>("senderRequires");
        QTest::addColumn<bool>("receiverRequires");
        QTest::newRow("the sender's connection") << true << false;
        QTest::newRow("the receiver's connection") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void requiredFrameEncryptionWaitsForCryptors()
    {
        QFETCH(bool, senderRequires);
        QFETCH(bool, receiverRequires);
        FarEndTap &tap = FarEndTap::instance();
        MediaHost host(toneCallOptions());
        const auto requiring = [](bool required) {
            return required ? QVariantMap{{QStringLiteral("cryptoOptions"),
                                           QVariantMap{{QStringLiteral("requireFrameEncryption"), true}}}}
                            : QVariantMap{};
        };
        MicrophoneCall call(host, requiring(senderRequires), requiring(receiverRequires));
        if (senderRequires || receiverRequires) {
            QTRY_VERIFY_WITH_TIMEOUT(call.logB.has(QStringLiteral("peerConnectionState"), QStringLiteral("state"),
                                                   QStringLiteral("connected")),
                                     negotiationTimeoutMs);
            // Two seconds connected: a clear tone would have come by now.
            QTest::qWait(2000);
            for (int check = 0; check < 4; ++check)
                QVERIFY(!playsTone(tap, 660));
        } else {
            QVERIFY(playsToneWithin(tap, 660, negotiationTimeoutMs));
        }
        auto standIn = std::make_shared<TurningTransform>();
        for (const auto &record : host.plugin().peerConnection(call.a)->transceivers())
            if (record->senderTrack)
                record->senderTransform->bind(standIn);
        QTRY_VERIFY_WITH_TIMEOUT(call.logB.has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        for (const auto &record : host.plugin().peerConnection(call.b)->transceivers())
            record->receiverTransform->bind(standIn);
        QVERIFY(playsToneWithin(tap, 660, negotiationTimeoutMs));
        // What the receiver refused was the sender's clear start, never
        // anything of a sender that waited.
        if (senderRequires)
            QCOMPARE(standIn->dropped.load(), 0);
        call.hangUp();
    }

    void devicesThroughTheBinding()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        // The list may be empty, and then the loop checks nothing; what is tested is the form of
        // the entries, not that there are some.
        for (const MediaDeviceInfo &device : settle(binding.getSources())) {
            QVERIFY(!device.deviceId.isEmpty());
            QVERIFY(device.kind == QLatin1String("audioinput") || device.kind == QLatin1String("audiooutput") ||
                    device.kind == QLatin1String("videoinput"));
        }
        try {
            settle(binding.selectAudioOutput(QStringLiteral("no-such-speaker")));
            // Reached only when the unknown name was accepted without an error.
            QFAIL("an unknown speaker was chosen");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, QStringLiteral("selectAudioOutputFailed"));
        }
        // Set to one mode and read back, then moved to the other before muting is tried.
        settle(binding.setMicrophoneMuteMode(QStringLiteral("restartEngine")));
        QCOMPARE(settle(binding.microphoneMuteMode()), QStringLiteral("restartEngine"));
        settle(binding.setMicrophoneMuteMode(QStringLiteral("voiceProcessing")));
        settle(binding.setMicrophoneMuted(true));
        QVERIFY(settle(binding.isMicrophoneMuted()));
        settle(binding.setMicrophoneMuted(false));
        settle(binding.setVoiceProcessingBypassed(true));
        QVERIFY(settle(binding.isVoiceProcessingBypassed()));
        settle(binding.setVoiceProcessingBypassed(false));
        settle(binding.startLocalRecording());
        // Read from the shared audio manager itself, so this shows that the call took effect in
        // the plugin and was not just answered.
        QVERIFY(AudioManager::sharedInstance().isRecording());
        settle(binding.stopLocalRecording());
        QVERIFY(!AudioManager::sharedInstance().isRecording());
    }
};

} // namespace far_end_audio_test

PLIMOR_TEST_GUILESS_MAIN(far_end_audio_test::FarEndAudioTest)
#include "tst_far_end_audio.moc"
