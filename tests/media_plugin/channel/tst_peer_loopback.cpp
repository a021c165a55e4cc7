/*
 * Connects two peer connections of one plugin to each other and checks what each side then
 * reports: events, statistics, session descriptions and data channel messages. Calls go through
 * the binding, or straight to the host where a test wants the raw reply, and their effects are
 * awaited in the peers' event logs or in the count of received packets. Candidates are linked in
 * both directions before a negotiation starts. The microphone's capture is shared by the whole
 * process, so the streams opened here are disposed of again, by the test itself, a guard or the
 * pair's destructor.
 */
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"

#include "media_plugin/peer_connection.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

using namespace plimor;
using namespace plimor::test;

namespace {

using Peer = LoopbackPeer;

// Adds up packetsReceived over the connection's inbound-rtp entries. A failed call gives -1, apart
// from the 0 of a connection that has heard nothing, and either one fails the "> 10" checks. The
// kind of media is not looked at; the tests here send audio alone.
qint64 inboundAudioPackets(MediaHost &host, const QString &connectionId)
{
    const auto reply = host.call(QStringLiteral("getStats"), args({{"peerConnectionId", connectionId}}));
    if (!reply || !reply->isSuccess())
        return -1;
    qint64 packets = 0;
    for (const QVariant &item : reply->value().toMap().value(QStringLiteral("stats")).toList()) {
        const QVariantMap stat = item.toMap();
        if (stat.value(QStringLiteral("type")) == QLatin1String("inbound-rtp"))
            packets +=
                stat.value(QStringLiteral("values")).toMap().value(QStringLiteral("packetsReceived")).toLongLong();
    }
    return packets;
}

// The "stream track" pairs each media section names, from its own msid
// lines and its ssrc lines' msid attributes, in section order.
QList<QStringList> sectionMsids(const QString &sdp)
{
    // Lines before the first "m=" belong to the session and are dropped. A section with "a=msid:s
    // t" and "a=ssrc:1 msid:s t" gives the entry ["s t", "s t"], and one that names no track gives
    // an empty entry, so the positions still match the sections.
    QList<QStringList> sections;
    for (const QString &line : sdp.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("m=")))
            sections.append(QStringList{});
        else if (sections.isEmpty())
            continue;
        else if (line.startsWith(QLatin1String("a=msid:")))
            sections.last().append(line.mid(7));
        else if (line.startsWith(QLatin1String("a=ssrc:")) && line.contains(QLatin1String(" msid:")))
            sections.last().append(line.section(QStringLiteral(" msid:"), 1));
    }
    return sections;
}

// A sends its microphone to B, and B hears it.
struct SendingPair {
    // Both directions of candidates are linked here, before connect() negotiates, so that none
    // found early is lost. The constructor only adds the track; nothing flows until connect() is
    // called.
    SendingPair(MediaHost &host, WebRtcBinding &binding)
        : host(host),
          binding(binding),
          a(binding, settle(binding.createPeerConnection({}))),
          b(binding, settle(binding.createPeerConnection({})))
    {
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        microphone = settle(binding.getUserAudio());
        trackId = microphone.audioTrackIds.first();
        senderId =
            settle(binding.addTrack(a.id, trackId, {microphone.streamId})).value(QStringLiteral("senderId")).toString();
    }
    // Also runs when a failed check returns early from a test, so the next one does not find the
    // microphone still held. The connections go before the stream whose track they send.
    ~SendingPair()
    {
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(microphone.streamId));
    }

    // A offers and B answers. True once more than 10 packets have reached B, which shows media
    // flowing and not just a finished handshake; false when the time runs out.
    bool connect()
    {
        settle(negotiate(binding, a.id, b.id, nullptr));
        return QTest::qWaitFor([this] { return inboundAudioPackets(host, b.id) > 10; }, negotiationTimeoutMs);
    }

    // The far end's packet count once it has stopped growing for a second.
    qint64 stalledPackets()
    {
        // With -1 to start from, a first count of 0 is already a change and starts the clock.
        qint64 last = -1;
        QElapsedTimer still;
        const bool stalled = QTest::qWaitFor(
            [&] {
                // Each new count restarts the clock: readings of 40, 55, 55 measure the second
                // from the first 55, and 55 is the result.
                const qint64 now = inboundAudioPackets(host, b.id);
                if (now != last) {
                    last = now;
                    still.start();
                }
                return still.elapsed() >= 1000;
            },
            negotiationTimeoutMs);
        // A count that kept growing until the timeout gives -1, which fails the caller's check.
        return stalled ? last : -1;
    }

    // Held by reference, so the host and the binding must be declared before the pair and outlive
    // it; the destructor still calls through both.
    MediaHost &host;
    WebRtcBinding &binding;
    Peer a;
    Peer b;
    LocalMediaStream microphone;
    QString trackId;
    QString senderId;
};

} // namespace

// Two peer connections of one plugin, on the loopback interface, driven
// through the library's binding as the call engine drives them.
class PeerLoopbackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both sides declare these names for themselves. If one changed alone, the binding's calls and
    // subscriptions would go to a channel the plugin does not serve.
    void bindingAndPluginAgreeOnNames()
    {
        QCOMPARE(WebRtcBinding::channelName, MediaPlugin::channelName);
        QCOMPARE(WebRtcBinding::eventChannelName, MediaPlugin::eventChannelName);
        QCOMPARE(WebRtcBinding::objectChannelPrefix, MediaPlugin::objectChannelPrefix);
    }

    // An error reply from the plugin has to come out of the awaited call as an exception that
    // keeps its code.
    void failedCallsThrowPlatformError()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        try {
            settle(binding.createOffer(QStringLiteral("missing")));
            QFAIL("an offer for a missing connection succeeded");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, QStringLiteral("createOfferFailed"));
        }
    }

    // One long run in which each stage needs the state left by the one before: connecting, data
    // both ways, sound, renegotiation from B, a late channel, then closing.
    void twoPeersConnectTalkAndClose()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        Peer a(binding, settle(binding.createPeerConnection({})));
        Peer b(binding, settle(binding.createPeerConnection({})));
        a.trickleTo(host, b);
        b.trickleTo(host, a);

        const LocalMediaStream microphone = settle(binding.getUserAudio());
        QCOMPARE(microphone.audioTrackIds.size(), 1);
        const QString trackId = microphone.audioTrackIds.first();
        const QVariantMap sender = settle(binding.addTrack(a.id, trackId, {microphone.streamId}));
        QCOMPARE(sender.value(QStringLiteral("track")).toMap().value(QStringLiteral("id")), QVariant(trackId));

        // Created before the first offer, so that offer already carries a section for data
        // channels and the later "second" channel needs no new one.
        const DataChannelHandle chatA = settle(binding.createDataChannel(a.id, QStringLiteral("chat")));
        QVERIFY(!chatA.pluginId.isEmpty());
        // Listening starts before the negotiation, so the channel's "open" event cannot pass
        // unseen.
        EventLog chatLogA(binding.dataChannelEvents(chatA, nullptr));

        SessionDescription offer;
        settle(negotiate(binding, a.id, b.id, &offer));
        // The far end's media-source lines rely on the stream and track ids.
        QVERIFY2(offer.sdp.contains(QStringLiteral("a=msid:%1 %2").arg(microphone.streamId, trackId)),
                 qPrintable(offer.sdp));

        QTRY_VERIFY_WITH_TIMEOUT(
            a.log->has(QStringLiteral("peerConnectionState"), QStringLiteral("state"), QStringLiteral("connected")),
            negotiationTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.log->has(QStringLiteral("didOpenDataChannel")), negotiationTimeoutMs);
        QVERIFY(a.trickled > 0);
        QVERIFY(b.trickled > 0);
        QVERIFY2(a.foreignCandidates.isEmpty() && b.foreignCandidates.isEmpty(),
                 qPrintable((a.foreignCandidates + b.foreignCandidates).join(QLatin1Char('\n'))));
        QVERIFY2(a.failedCandidates.isEmpty() && b.failedCandidates.isEmpty(),
                 qPrintable((a.failedCandidates + b.failedCandidates).join(QLatin1Char('\n'))));

        // B did not create this channel and learns of it from the event, which carries what the
        // handle is built from. The wait for didOpenDataChannel above is what makes the
        // dereference valid.
        const DataChannelHandle chatB =
            WebRtcBinding::dataChannelFromEvent(b.id, *b.log->find(QStringLiteral("didOpenDataChannel")));
        QCOMPARE(chatB.label, QStringLiteral("chat"));
        EventLog chatLogB(binding.dataChannelEvents(chatB, nullptr));
        // Only A's log is asked for "open". B's was attached after the channel had been announced,
        // so its own "open" may already have passed.
        QTRY_VERIFY_WITH_TIMEOUT(
            chatLogA.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"), QStringLiteral("open")),
            negotiationTimeoutMs);

        // Text and bytes, both ways; bytes keep their zeros.
        const QByteArray bytes("\x00\x01\xfe\xff", 4);
        // The text goes beyond Latin-1, so a channel that narrowed its characters would fail the
        // comparison at the other end.
        settle(binding.sendText(chatA, QStringLiteral("olá, 世界")));
        settle(binding.sendBinary(chatA, bytes));
        settle(binding.sendText(chatB, QStringLiteral("back")));
        QTRY_VERIFY_WITH_TIMEOUT(chatLogB.has(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"),
                                              QStringLiteral("olá, 世界")),
                                 negotiationTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            chatLogB.has(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"), bytes),
            negotiationTimeoutMs);
        // Text and bytes arrive as the same kind of event, and "type" is what tells a listener
        // which of the two it holds.
        QCOMPARE(chatLogB.find(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"), bytes)
                     ->value(QStringLiteral("type")),
                 QVariant(QStringLiteral("binary")));
        QTRY_VERIFY_WITH_TIMEOUT(
            chatLogA.has(QStringLiteral("dataChannelReceiveMessage"), QStringLiteral("data"), QStringLiteral("back")),
            negotiationTimeoutMs);

        // The microphone's test tone reaches the other side as the track
        // and stream the offer named.
        QTRY_VERIFY_WITH_TIMEOUT(b.log->has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        const QVariantMap onTrack = *b.log->find(QStringLiteral("onTrack"));
        QCOMPARE(onTrack.value(QStringLiteral("track")).toMap().value(QStringLiteral("id")), QVariant(trackId));
        QCOMPARE(onTrack.value(QStringLiteral("streams")).toList().value(0).toMap().value(QStringLiteral("streamId")),
                 QVariant(microphone.streamId));
        QTRY_VERIFY_WITH_TIMEOUT(inboundAudioPackets(host, b.id) > 10, negotiationTimeoutMs);
        QVERIFY(AudioManager::sharedInstance().processedBuffers() > 0);

        // The sender and its transceiver as the binding reads them.
        const QVariantList transceivers =
            host.value(QStringLiteral("getTransceivers"), args({{"peerConnectionId", a.id}}))
                .toMap()
                .value(QStringLiteral("transceivers"))
                .toList();
        // The data channel has no transceiver and B sends nothing yet, so the microphone's is the
        // only one.
        QCOMPARE(transceivers.size(), 1);
        const QVariantMap transceiver = transceivers.first().toMap();
        const QString mid = transceiver.value(QStringLiteral("transceiverId")).toString();
        QVERIFY(!mid.isEmpty());
        // The transceiver's id is its mid, which the calls below pass back to name it.
        QCOMPARE(transceiver.value(QStringLiteral("mid")).toString(), mid);
        QCOMPARE(transceiver.value(QStringLiteral("sender")).toMap().value(QStringLiteral("senderId")),
                 sender.value(QStringLiteral("senderId")));
        // A current direction exists only once a negotiation has completed, so an empty one would
        // mean the plugin did not take the answer in.
        const auto current = host.call(QStringLiteral("rtpTransceiverGetCurrentDirection"),
                                       args({{"peerConnectionId", a.id}, {"transceiverId", mid}}));
        QVERIFY(current && current->isSuccess());
        QVERIFY(!current->value().toMap().value(QStringLiteral("result")).toString().isEmpty());
        const auto trackStats =
            host.call(QStringLiteral("getStats"), args({{"peerConnectionId", a.id}, {"trackId", trackId}}));
        QVERIFY(trackStats && trackStats->isSuccess());
        QVERIFY(!trackStats->value().toMap().value(QStringLiteral("stats")).toList().isEmpty());

        // Renegotiation started by the other side: B sends audio too.
        const LocalMediaStream secondMicrophone = settle(binding.getUserAudio());
        settle(binding.addTrack(b.id, secondMicrophone.audioTrackIds.first(), {secondMicrophone.streamId}));
        // The roles are swapped: B offers and A answers, over the connection that is already up.
        settle(negotiate(binding, b.id, a.id, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(a.log->has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(inboundAudioPackets(host, a.id) > 10, negotiationTimeoutMs);
        QCOMPARE(settle(binding.connectionState(a.id)), QStringLiteral("connected"));

        // A channel opened on a connected pair needs no renegotiation; when
        // it is closed, both listeners hear it close.
        const DataChannelHandle second = settle(binding.createDataChannel(a.id, QStringLiteral("second")));
        EventLog secondLogA(binding.dataChannelEvents(second, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(
            b.log->has(QStringLiteral("didOpenDataChannel"), QStringLiteral("label"), QStringLiteral("second")),
            negotiationTimeoutMs);
        // B's log still holds the event for "chat", so the search has to go by label; the first
        // didOpenDataChannel would give the wrong channel.
        EventLog secondLogB(binding.dataChannelEvents(
            WebRtcBinding::dataChannelFromEvent(b.id, *b.log->find(QStringLiteral("didOpenDataChannel"),
                                                                   QStringLiteral("label"), QStringLiteral("second"))),
            nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(
            secondLogA.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"), QStringLiteral("open")),
            negotiationTimeoutMs);
        settle(binding.closeDataChannel(second));
        QTRY_VERIFY_WITH_TIMEOUT(secondLogA.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"),
                                                QStringLiteral("closed")),
                                 negotiationTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(secondLogB.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"),
                                                QStringLiteral("closed")),
                                 negotiationTimeoutMs);

        // Closing one side reaches the other.
        settle(binding.closePeerConnection(a.id));
        QTRY_VERIFY_WITH_TIMEOUT(
            a.log->has(QStringLiteral("peerConnectionState"), QStringLiteral("state"), QStringLiteral("closed")),
            negotiationTimeoutMs);
        // A never closed "chat" itself. B hears of it because the connection under the channel
        // went.
        QTRY_VERIFY_WITH_TIMEOUT(
            chatLogB.has(QStringLiteral("dataChannelStateChanged"), QStringLiteral("state"), QStringLiteral("closed")),
            negotiationTimeoutMs);
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(microphone.streamId));
        settle(binding.disposeStream(secondMicrophone.streamId));
        // Two streams held the one capture, so it stops only after both are disposed of, and not
        // necessarily at once, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!AudioManager::sharedInstance().isCapturing(), 5000);
    }

    // Switching an encoding off is a change on the sender alone: the track stays added and nothing
    // is renegotiated in either direction.
    void anInactiveEncodingStopsThePacketsAndResumesThem()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        SendingPair pair(host, binding);
        QVERIFY(pair.connect());

        // Gives back the whole reply, so the checks below compare it with a map holding "result"
        // as true.
        const auto setActive = [&](bool active) {
            return host.value(QStringLiteral("rtpSenderSetParameters"),
                              args({{"peerConnectionId", pair.a.id},
                                    {"rtpSenderId", pair.senderId},
                                    {"parameters", args({{"encodings", QVariantList{args({{"active", active}})}}})}}));
        };
        QCOMPARE(setActive(false), QVariant(args({{"result", true}})));
        // Packets already on their way still arrive after the switch, so the count is taken once
        // it has settled.
        const qint64 stalled = pair.stalledPackets();
        // Also rules out the -1 that stands for packets that did not stop.
        QVERIFY(stalled > 10);
        const QVariantList senders = host.value(QStringLiteral("getSenders"), args({{"peerConnectionId", pair.a.id}}))
                                         .toMap()
                                         .value(QStringLiteral("senders"))
                                         .toList();
        const QVariantMap encoding = senders.first()
                                         .toMap()
                                         .value(QStringLiteral("rtpParameters"))
                                         .toMap()
                                         .value(QStringLiteral("encodings"))
                                         .toList()
                                         .first()
                                         .toMap();
        QCOMPARE(encoding.value(QStringLiteral("active")), QVariant(false));

        QCOMPARE(setActive(true), QVariant(args({{"result", true}})));
        // Counted from the settled number: with 40 packets at the stall, at least 51 are needed,
        // so late arrivals from before do not pass for a restart.
        QTRY_VERIFY_WITH_TIMEOUT(inboundAudioPackets(host, pair.b.id) > stalled + 10, negotiationTimeoutMs);
    }

    // B can lose a track in two ways, by A taking it away or by B stopping its own transceiver.
    // Both must give the same events in the same order.
    void aTrackThatGoesIsReportedGone_data()
    {
        QTest::addColumn<bool>("stoppedHere");
        QTest::newRow("the far end stops sending") << false;
        QTest::newRow("the transceiver is stopped here") << true;
    }
    void aTrackThatGoesIsReportedGone()
    {
        QFETCH(bool, stoppedHere);
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        SendingPair pair(host, binding);
        QVERIFY(pair.connect());
        // connect() waits for packets only, so the event is awaited separately before the plugin's
        // own record is read.
        QTRY_VERIFY_WITH_TIMEOUT(pair.b.log->has(QStringLiteral("onTrack")), negotiationTimeoutMs);
        // Points at the plugin's own object, so it may be used only while the pair has not yet
        // disposed of that connection.
        PeerConnection *far = host.plugin().peerConnection(pair.b.id);
        // The far end files the track under the id the sender gave it, not under one of its own.
        QVERIFY(far->remoteTracks.contains(pair.trackId));

        if (stoppedHere) {
            const QVariantList transceivers =
                host.value(QStringLiteral("getTransceivers"), args({{"peerConnectionId", pair.b.id}}))
                    .toMap()
                    .value(QStringLiteral("transceivers"))
                    .toList();
            QCOMPARE(transceivers.size(), 1);
            QVERIFY(host.ok(
                QStringLiteral("rtpTransceiverStop"),
                args({{"peerConnectionId", pair.b.id},
                      {"transceiverId", transceivers.first().toMap().value(QStringLiteral("transceiverId"))}})));
        } else {
            QVERIFY(host.ok(QStringLiteral("removeTrack"),
                            args({{"peerConnectionId", pair.a.id}, {"senderId", pair.senderId}})));
            // Removing the track changes A alone; B learns of it from the next offer. The other
            // branch stops the transceiver at B itself and needs no negotiation.
            settle(negotiate(binding, pair.a.id, pair.b.id, nullptr));
        }
        QTRY_VERIFY_WITH_TIMEOUT(pair.b.log->has(QStringLiteral("onRemoveStream")), negotiationTimeoutMs);
        // The exact list is compared at the end, so an event that came twice or a stream reported
        // before its track fails as well.
        QStringList order;
        for (const QVariantMap &event : pair.b.log->events) {
            const QString name = event.value(QStringLiteral("event")).toString();
            if (!name.startsWith(QLatin1String("onRemove")))
                continue;
            order.append(name);
            QCOMPARE(event.value(QStringLiteral("streamId")), QVariant(pair.microphone.streamId));
            if (name == QLatin1String("onRemoveTrack"))
                QCOMPARE(event.value(QStringLiteral("trackId")), QVariant(pair.trackId));
        }
        QCOMPARE(order, (QStringList{QStringLiteral("onRemoveTrack"), QStringLiteral("onRemoveStream")}));
        // The stream can still be found by its id; its track cannot.
        QVERIFY(!far->remoteTracks.contains(pair.trackId));
        QVERIFY(far->remoteStreams.contains(pair.microphone.streamId));
    }

    // A connection that sends a second track renegotiates; webrtcbin then
    // writes msid lines of its own, and a far end that goes by the track
    // id would take the first track for gone.
    void everySentTrackKeepsItsMsidInLaterDescriptions_data()
    {
        QTest::addColumn<bool>("farEndOffers");
        QTest::newRow("this side's re-offer") << false;
        QTest::newRow("this side's answer to the far end's re-offer") << true;
    }
    void everySentTrackKeepsItsMsidInLaterDescriptions()
    {
        QFETCH(bool, farEndOffers);
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        SendingPair pair(host, binding);
        QVERIFY(pair.connect());

        const LocalMediaStream second = settle(binding.getUserAudio());
        // Declared after the pair, so it runs first: the second stream goes while both connections
        // still exist, also when a check fails early.
        const auto cleanup = qScopeGuard([&] { settle(binding.disposeStream(second.streamId)); });
        const QString secondTrack = second.audioTrackIds.first();
        // What A's description has to name, as "stream track" pairs. When the far end offers, the
        // second track is B's, so this list keeps its single entry.
        QStringList sent{pair.microphone.streamId + QLatin1Char(' ') + pair.trackId};
        SessionDescription mine;
        if (farEndOffers) {
            settle(binding.addTrack(pair.b.id, secondTrack, {second.streamId}));
            // The last argument receives the answer, which here is A's; in the other branch A's
            // description is the offer.
            settle(negotiate(binding, pair.b.id, pair.a.id, nullptr, &mine));
        } else {
            settle(binding.addTrack(pair.a.id, secondTrack, {second.streamId}));
            sent.append(second.streamId + QLatin1Char(' ') + secondTrack);
            settle(negotiate(binding, pair.a.id, pair.b.id, &mine));
        }

        QStringList named;
        for (const QStringList &section : sectionMsids(mine.sdp)) {
            // All names within a section must agree: ["s t", "s t"] counts 2 of 2 and passes, ["s
            // t", "s u"] counts 1 of 2 and fails. The size check comes first because first() needs
            // an entry.
            QVERIFY2(section.size() <= 1 || section.count(section.first()) == section.size(), qPrintable(mine.sdp));
            if (!section.isEmpty())
                named.append(section.first());
        }
        // Sorted because the order of the sections is not what is tested. A pair named by two
        // sections still fails, as the lists then differ in length.
        named.sort();
        sent.sort();
        QVERIFY2(named == sent, qPrintable(mine.sdp));
    }

    // A connection that opens a data channel first and then offers its
    // microphone at once, before the capture's first buffer: the section
    // must still name the source its packets come from, or the far end's
    // engine places them on the bundle's first section, which carries no
    // media, and crashes.
    void aMicrophoneOfferedBeforeItsFirstSoundNamesItsSource()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        Peer a(binding, settle(binding.createPeerConnection({})));
        Peer b(binding, settle(binding.createPeerConnection({})));
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        // Made before the track is added, so the connection already has a data channel when the
        // microphone joins it.
        settle(binding.createDataChannel(a.id, QStringLiteral("chat")));
        const LocalMediaStream microphone = settle(binding.getUserAudio());
        // Set up as soon as there is a stream to let go, so the failed checks further down also
        // free the connections and the microphone.
        const auto cleanup = qScopeGuard([&] {
            settle(binding.disposePeerConnection(a.id));
            settle(binding.disposePeerConnection(b.id));
            settle(binding.disposeStream(microphone.streamId));
        });
        // No wait for sound stands between adding the track and offering it; one would hide the
        // case this test is about.
        settle(binding.addTrack(a.id, microphone.audioTrackIds.first(), {microphone.streamId}));
        SessionDescription offer;
        settle(negotiate(binding, a.id, b.id, &offer));

        // Each "m=" line sets the audio flag anew, so an ssrc line counts only inside an audio
        // section and one under the data channel's section does not.
        bool named = false;
        bool audio = false;
        for (const QString &line : offer.sdp.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1String("m=")))
                audio = line.startsWith(QLatin1String("m=audio"));
            else if (audio && line.startsWith(QLatin1String("a=ssrc:")))
                named = true;
        }
        QVERIFY2(named, qPrintable(offer.sdp));
        // The description alone is not enough: the packets must also be received as audio at the
        // far end.
        QVERIFY(QTest::qWaitFor([&] { return inboundAudioPackets(host, b.id) > 10; }, negotiationTimeoutMs));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PeerLoopbackTest)
#include "tst_peer_loopback.moc"
