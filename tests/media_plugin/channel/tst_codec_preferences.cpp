// What the plugin can send and receive, the codecs a transceiver offers,
// and the statistics of one track, driven through the library's binding:
// preferences reach the next offer's sections, and a call keeps its media
// once they are set.
#include "binding_test_support.h"
#include "core/platform_error.h"
#include "support/test_main/test_main.h"

#include "media_plugin/peer_connection.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>

// Named apart: the channel tests build as one unit, and their helpers
// share names.
namespace plimor::test::codec_preferences {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// The offline options plus one camera, "desk", whose picture is a live test pattern of 320 by 240
// at 30 frames a second. No hardware is opened, so the tests that send video give the same result
// on a machine without a camera.
MediaPluginOptions withCamera()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = {TestCamera{text("desk"), text("desk camera"),
                                  text("video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"),
                                  text("videotestsrc is-live=true")}};
    return options;
}

// One media section of a description: its formats in order and its
// attribute lines.
struct Section {
    QString mid;
    QStringList formats;
    QStringList attributes;

    // Answers the first line that starts with `prefix`, or an empty string when none does. The
    // lines are stored without their "a=", so callers ask for "rtpmap:111" and get "rtpmap:111
    // OPUS/48000/2".
    QString attribute(const QString &prefix) const
    {
        for (const QString &line : attributes)
            if (line.startsWith(prefix))
                return line;
        return {};
    }
};

// Reads the description line by line; an "m=" line opens a section, and the "a=" lines after it
// belong to that section until the next "m=". A description without media gives an empty list.
QList<Section> sections(const QString &sdp)
{
    QList<Section> found;
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        // Description lines end in CR LF. The split leaves the CR behind, and trimming drops it,
        // as it would otherwise stick to the last format and to every attribute compared later.
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            // The first three words of the line are the kind with its "m=", the port and the
            // protocol; what follows are the formats. "m=audio 9 UDP/TLS/RTP/SAVPF 111" leaves the
            // list "111".
            found.append(Section{{}, line.split(QLatin1Char(' ')).mid(3), {}});
        } else if (!found.isEmpty() && line.startsWith(QLatin1String("a="))) {
            // Attributes that come before the first "m=" describe the whole session. With `found`
            // still empty they are passed over, which also keeps last() from being called on an
            // empty list.
            found.last().attributes.append(line.mid(2));
            if (line.startsWith(QLatin1String("a=mid:")))
                found.last().mid = line.mid(6);
        }
    }
    return found;
}

// Finds a section by its mid rather than its place, so the tests can follow one transceiver from
// offer to offer. Without a match the answer is nullopt, which callers check before they read the
// formats.
std::optional<Section> section(const QString &sdp, const QString &mid)
{
    for (const Section &candidate : sections(sdp))
        if (candidate.mid == mid)
            return candidate;
    return std::nullopt;
}

// One entry of the "codecs" list as it goes over the channel. Without `fmtp` the "sdpFmtpLine" key
// is left out altogether, which is not the same as sending it empty; the rows on codec parameters
// depend on that.
QVariantMap codec(const char *mimeType, const char *fmtp = nullptr)
{
    QVariantMap entry{{text("mimeType"), text(mimeType)}};
    if (fmtp)
        entry.insert(text("sdpFmtpLine"), text(fmtp));
    return entry;
}

// One connection sending a microphone and a camera and receiving video on
// a third transceiver, negotiated once with a far end so that every
// transceiver has its mid.
struct Sender {
    // The values follow the order in which the constructor adds the tracks and the transceiver.
    // They serve as indexes into the plugin's transceivers() and into `mids`, and as numbers in
    // the test rows, so a change of order there must be made here too.
    enum Transceiver { Microphone, Camera, Receiver };

    // Builds everything through the binding and blocks on each step. `host` and `binding` are kept
    // by reference and used again in the destructor, so both must be declared before the Sender in
    // a test.
    Sender(MediaHost &host, WebRtcBinding &binding)
        : host(host),
          binding(binding),
          id(settle(binding.createPeerConnection({}))),
          farEnd(settle(binding.createPeerConnection({})))
    {
        microphone = settle(binding.getUserAudio());
        settle(binding.addTrack(id, microphone.audioTrackIds.first(), {microphone.streamId}));
        camera = settle(binding.getUserVideo({}));
        settle(binding.addTrack(id, camera.videoTrackIds.first(), {camera.streamId}));
        // No track is added for this one: it only receives, so it has a section in the offer but
        // nothing to send.
        settle(binding.addTransceiver(id, text("video"), text("recvonly")));
        // Mids are fixed by negotiation, so the transceivers are read only after it. Read earlier,
        // the list could not be used to name a transceiver or to find its section.
        settle(negotiate(binding, id, farEnd));
        for (const QVariant &item : host.value(text("getTransceivers"), args({{"peerConnectionId", id}}))
                                        .toMap()
                                        .value(text("transceivers"))
                                        .toList())
            mids.append(item.toMap().value(text("mid")).toString());
    }
    // The connections go first, while the streams whose tracks they send still exist; the streams
    // are disposed of once nothing sends from them.
    ~Sender()
    {
        settle(binding.disposePeerConnection(id));
        settle(binding.disposePeerConnection(farEnd));
        settle(binding.disposeStream(microphone.streamId));
        settle(binding.disposeStream(camera.streamId));
    }

    // Goes past the binding to the plugin's own record, for what the channel does not show. The
    // index is checked by at(), and the reference is good only while the connection lives.
    TransceiverRecord &record(Transceiver which) { return *host.plugin().peerConnection(id)->transceivers().at(which); }

    // Reads the "ssrc" field from the first structure of the transceiver's codec preferences. The
    // answer is nullopt when there are no caps, when they are empty, or when the field is missing
    // or not an unsigned integer.
    std::optional<guint> preferredSsrc(Transceiver which)
    {
        GstCaps *caps = nullptr;
        // g_object_get hands over a reference to the caps, or leaves null when none are set. It is
        // ours to release, hence the unref below once the number has been copied out.
        g_object_get(record(which).transceiver, "codec-preferences", &caps, nullptr);
        std::optional<guint> ssrc;
        guint value = 0;
        if (caps && gst_caps_get_size(caps) > 0 &&
            gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &value))
            ssrc = value;
        if (caps)
            gst_caps_unref(caps);
        return ssrc;
    }

    // The source number that the send branch's payloader really puts on its packets. It needs a
    // transceiver with a send branch. The result always holds a value, so comparing it with
    // preferredSsrc() fails when the preferences name no source.
    std::optional<guint> payloaderSsrc(Transceiver which)
    {
        // The lookup by name returns a new reference, released below after the property is read.
        GstElement *payloader = gst_bin_get_by_name(GST_BIN(record(which).sendBranch), "payloader");
        guint value = 0;
        g_object_get(payloader, "ssrc", &value, nullptr);
        gst_object_unref(payloader);
        return value;
    }

    // Makes a fresh offer and picks this transceiver's section from it. The offer is not set as a
    // local description, so a test can ask before and after a change without negotiating again.
    std::optional<Section> offered(Transceiver which)
    {
        return section(settle(binding.createOffer(id)).sdp, mids.value(which));
    }

    MediaHost &host;
    WebRtcBinding &binding;
    QString id;
    QString farEnd;
    LocalMediaStream microphone;
    LocalMediaStream camera;
    // Filled in transceiver order once the constructor has negotiated; indexed by Transceiver.
    QStringList mids;
};

// A sends its microphone and camera to B; B's far-end video frames are
// counted once its track comes.
struct Call {
    // Prepares both ends but does not negotiate. Each test does that itself, so it can first add
    // more tracks, as the statistics test does for B.
    Call(MediaHost &host, WebRtcBinding &binding)
        : host(host),
          binding(binding),
          a(binding, settle(binding.createPeerConnection({}))),
          b(binding, settle(binding.createPeerConnection({})))
    {
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        microphone = settle(binding.getUserAudio());
        settle(binding.addTrack(a.id, microphone.audioTrackIds.first(), {microphone.streamId}));
        camera = settle(binding.getUserVideo({}));
        settle(binding.addTrack(a.id, camera.videoTrackIds.first(), {camera.streamId}));
    }
    // The frame sink goes first because its callback writes to `frames` through `this`; left
    // attached, it could run on a Call that is already gone. `farVideo` is null when no far-end
    // video was watched, and then there is nothing to detach.
    ~Call()
    {
        if (farVideo)
            farVideo->frames->detach(sink);
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(microphone.streamId));
        settle(binding.disposeStream(camera.streamId));
    }

    // Call this after negotiation: it waits for B's video track, then counts its frames. It
    // answers false when no track came, in which case no sink is attached.
    bool watchFarVideo()
    {
        farVideo = waitForRemoteVideo(host, b.id);
        const bool found = farVideo != nullptr;
        if (found)
            sink = farVideo->frames->attach([this](const VideoFrame &) { ++frames; });
        return found;
    }

    // Adds up the packets of all inbound audio streams B reports; reports of another type or kind
    // are skipped. It gives 0 while no such report exists yet, so it can be polled from the start.
    qint64 inboundAudioPackets()
    {
        qint64 packets = 0;
        for (const QVariant &item : settle(binding.getStats(b.id))) {
            const QVariantMap report = item.toMap();
            const QVariantMap values = report.value(text("values")).toMap();
            if (report.value(text("type")) == QLatin1String("inbound-rtp") &&
                values.value(text("kind")) == QLatin1String("audio"))
                packets += values.value(text("packetsReceived")).toLongLong();
        }
        return packets;
    }

    // Measures growth from the moment of the call, not a total, since packets from earlier in the
    // call would hide audio that has stopped. With 40 packets counted at the start, it answers
    // true at 51, and false if that is not reached in time.
    bool audioGrows()
    {
        const qint64 before = inboundAudioPackets();
        return QTest::qWaitFor([&] { return inboundAudioPackets() > before + 10; }, negotiationTimeoutMs);
    }

    MediaHost &host;
    WebRtcBinding &binding;
    LoopbackPeer a;
    LoopbackPeer b;
    LocalMediaStream microphone;
    LocalMediaStream camera;
    // Held so that the track, and the frames the sink is attached to, last until the destructor
    // detaches.
    std::shared_ptr<MediaTrack> farVideo;
    // What attach() returned; it means something only while `farVideo` is set.
    std::uint64_t sink = 0;
    // Atomic, so the sink may count on one thread while the test reads on another.
    std::atomic<int> frames{0};
};

// The type of each report in the order given, with repeats kept; the statistics test looks for
// names in it and prints it when a check fails.
QStringList types(const QVariantList &reports)
{
    QStringList found;
    for (const QVariant &report : reports)
        found.append(report.toMap().value(text("type")).toString());
    return found;
}

} // namespace

// Every test row builds its own MediaHost and binding, so connections and preferences do not carry
// over between rows. Calls that need a raw error code or an unusual argument go through
// host.call(); the others use the binding, which throws PlatformError on failure. Sender serves
// the tests that only read offers, Call those that need media to flow.
class CodecPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void capabilities_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("mimeTypes");

        const QString send = text("getRtpSenderCapabilities");
        const QString receive = text("getRtpReceiverCapabilities");
        // The send branches encode Opus and VP8; Debian's GStreamer decodes
        // VP9 and H.264 as well.
        QTest::newRow("sent audio") << send << text("audio") << QStringList{text("audio/opus")};
        QTest::newRow("sent video") << send << text("video") << QStringList{text("video/VP8")};
        QTest::newRow("received audio") << receive << text("audio") << QStringList{text("audio/opus")};
        QTest::newRow("received video") << receive << text("video")
                                        << QStringList{text("video/VP8"), text("video/VP9"), text("video/H264")};
        // An unknown kind is answered with an empty list, not with an error; the next row shows
        // that kinds are compared with their case.
        QTest::newRow("a kind that is neither") << send << text("data") << QStringList{};
        QTest::newRow("a kind in capitals") << receive << text("VIDEO") << QStringList{};
    }
    // Asks twice: once over the raw channel, for the keys the typed answer is not checked for, and
    // once through the binding, for the codecs themselves.
    void capabilities()
    {
        QFETCH(QString, method);
        QFETCH(QString, kind);
        QFETCH(QStringList, mimeTypes);

        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QVariantMap answer = host.value(method, args({{"kind", kind}})).toMap();
        // An absent key would give an invalid QVariant, which does not equal an empty list, so
        // this also checks that the key is sent.
        QCOMPARE(answer.value(text("headerExtensions")), QVariant(QVariantList{}));
        QCOMPARE(answer.value(text("fecMechanisms")), QVariant(QVariantList{}));

        const QList<RtpCodecCapability> codecs =
            settle(method == QLatin1String("getRtpSenderCapabilities") ? binding.rtpSenderCapabilities(kind)
                                                                       : binding.rtpReceiverCapabilities(kind));
        QStringList found;
        for (const RtpCodecCapability &codec : codecs) {
            found.append(codec.mimeType);
            QVERIFY(codec.clockRate > 0);
            // Only audio codecs count channels.
            QCOMPARE(codec.channels.has_value(), codec.mimeType.startsWith(QLatin1String("audio/")));
        }
        // Compares the lists whole, so the order of the codecs counts as well as their names.
        QCOMPARE(found, mimeTypes);
    }

    // The transceiver column holds a Sender::Transceiver, or a number outside it for the error
    // rows: 7 stands for an unknown transceiver and -1 for an unknown connection. `message` needs
    // only to be part of the error's message.
    void preferencesReachTheNextOffer_data()
    {
        QTest::addColumn<int>("transceiver");
        QTest::addColumn<QVariantList>("codecs");
        // An error code, or empty when the call succeeds and the next offer
        // carries `formats` in that section.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("formats");

        const QStringList opus{text("111")};
        const QStringList vp8{text("96")};
        QTest::newRow("the microphone's codec")
            << int(Sender::Microphone) << QVariantList{codec("audio/opus", "sprop-maxcapturerate=48000;sprop-stereo=0")}
            << QString() << QString() << opus;
        // "audio/G722" is not among the codecs sent and "audio" has no codec name at all. Neither
        // makes the call fail, and Opus between them still takes effect.
        QTest::newRow("unknown codecs are passed over")
            << int(Sender::Microphone)
            << QVariantList{codec("audio/G722"), codec("audio/opus", "sprop-maxcapturerate=48000;sprop-stereo=0"),
                            codec("audio")}
            << QString() << QString() << opus;
        // Only one codec of each kind can be sent, so whether an entry
        // matched shows on the transceiver of the other kind: a match is
        // refused there, an entry that matches nothing is passed over.
        const QString refused = text("SetCodecPreferencesError");
        QTest::newRow("the camera's codec")
            << int(Sender::Camera) << QVariantList{codec("video/VP8")} << QString() << QString() << vp8;
        QTest::newRow("a codec of the other kind") << int(Sender::Microphone) << QVariantList{codec("video/VP8")}
                                                   << refused << text("carries audio, not video/VP8") << QStringList{};
        // The entry says "Video/VP8" but the expected message says "video/VP8": the part before
        // the slash is lowered before matching.
        QTest::newRow("a kind in capitals is lowered") << int(Sender::Microphone) << QVariantList{codec("Video/VP8")}
                                                       << refused << text("video/VP8") << QStringList{};
        // Had "video/vp8" matched, it would have been refused on the microphone like the row
        // above. Success with Opus unchanged shows that the name after the slash is compared with
        // its case.
        QTest::newRow("a codec name in other letters matches nothing")
            << int(Sender::Microphone) << QVariantList{codec("video/vp8")} << QString() << QString() << opus;
        // VP8 is sent without parameters, so an entry that brings some still matches it, and being
        // video it is refused on the microphone.
        QTest::newRow("parameters the codec lacks do not count")
            << int(Sender::Microphone) << QVariantList{codec("video/VP8", "x-google-start-bitrate=800")} << refused
            << text("video/VP8") << QStringList{};
        // Opus is sent with parameters and this entry has none. A match would be refused on the
        // camera, so success shows that the entry was passed over.
        QTest::newRow("a codec with parameters needs them")
            << int(Sender::Camera) << QVariantList{codec("audio/opus")} << QString() << QString() << vp8;
        // VP9 is in the receiver's capabilities but not in the sender's, and the preferences are
        // matched against what can be sent.
        QTest::newRow("a codec only received cannot be preferred")
            << int(Sender::Microphone) << QVariantList{codec("video/VP9")} << QString() << QString() << opus;
        QTest::newRow("nothing matches: the camera keeps its own")
            << int(Sender::Camera) << QVariantList{codec("video/H264")} << QString() << QString() << vp8;
        QTest::newRow("none on a receiving transceiver")
            << int(Sender::Receiver) << QVariantList{} << QString() << QString() << vp8;
        QTest::newRow("VP8 on a receiving transceiver")
            << int(Sender::Receiver) << QVariantList{codec("video/VP8")} << QString() << QString() << vp8;
        QTest::newRow("no such transceiver") << 7 << QVariantList{} << text("transceiverSetCodecPreferencesFailed")
                                             << text("Error: transcevier not found!") << QStringList{};
        QTest::newRow("no such connection") << -1 << QVariantList{} << text("transceiverSetCodecPreferencesFailed")
                                            << text("Error: peerConnection not found!") << QStringList{};
    }
    void preferencesReachTheNextOffer()
    {
        QFETCH(int, transceiver);
        QFETCH(QVariantList, codecs);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QStringList, formats);

        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        Sender sender(host, binding);
        QCOMPARE(sender.mids.size(), 3);
        // Takes a valid section even for the error rows: -1 becomes 0 and 7 becomes 1 (7 % 3). The
        // offer before the call is what a refused list is compared with.
        const auto before = sender.offered(Sender::Transceiver(std::max(transceiver, 0) % 3));
        QVERIFY(before.has_value());

        // Goes over the raw channel so that the reply keeps its code and message. For -1 only the
        // connection id is wrong, as the mid is still the microphone's; for 7 the connection is
        // right and the mid "9" belongs to none of the three transceivers.
        const auto reply = host.call(
            text("setCodecPreferences"),
            args({{"peerConnectionId", transceiver < 0 ? text("gone") : sender.id},
                  {"transceiverId", transceiver < 3 ? sender.mids.value(std::max(transceiver, 0)) : text("9")},
                  {"codecs", codecs}}));
        QVERIFY(reply.has_value());
        if (!code.isEmpty()) {
            QVERIFY(!reply->isSuccess());
            QCOMPARE(reply->error().code, code);
            QVERIFY2(reply->error().message.contains(message), qPrintable(reply->error().message));
            // A refused list changes nothing.
            if (transceiver >= 0 && transceiver < 3)
                QCOMPARE(sender.offered(Sender::Transceiver(transceiver))->formats, before->formats);
            return;
        }
        QVERIFY2(reply->isSuccess(), qPrintable(reply->error().code + QLatin1Char(' ') + reply->error().message));
        const auto after = sender.offered(Sender::Transceiver(transceiver));
        QVERIFY(after.has_value());
        QCOMPARE(after->formats, formats);
        // The camera's preferences still name the source its picture goes
        // out under: an offer made before its first frame takes it from
        // there, and a far end would place an unnamed picture on the
        // microphone's section.
        if (transceiver == Sender::Camera)
            QCOMPARE(sender.preferredSsrc(Sender::Camera), sender.payloaderSsrc(Sender::Camera));
    }

    // Negotiates, proves that picture and sound arrive, sets the preferences, negotiates again and
    // proves it once more. The first proof matters: without it, a failure at the end could not be
    // laid to the preferences.
    void aCallOffersItsPreferencesAndKeepsItsMedia()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        Call call(host, binding);
        settle(negotiate(binding, call.a.id, call.b.id, nullptr));
        QVERIFY(call.watchFarVideo());
        QVERIFY(framesGrow(call.frames));
        QVERIFY(call.audioGrows());

        // The codecs the plugin says it sends, set on each section.
        const QList<RtpCodecCapability> audio = settle(binding.rtpSenderCapabilities(text("audio")));
        const QList<RtpCodecCapability> video = settle(binding.rtpSenderCapabilities(text("video")));
        // An empty list would make the steps below prove nothing, and audio.first() needs an
        // entry.
        QVERIFY(!audio.isEmpty() && !video.isEmpty());
        QStringList mids;
        for (const QVariant &item : host.value(text("getTransceivers"), args({{"peerConnectionId", call.a.id}}))
                                        .toMap()
                                        .value(text("transceivers"))
                                        .toList())
            mids.append(item.toMap().value(text("mid")).toString());
        // Call adds the microphone before the camera, so index 0 is the microphone's mid and index
        // 1 the camera's.
        QCOMPARE(mids.size(), 2);
        // The camera's codecs on the microphone are refused, and change
        // nothing.
        try {
            settle(binding.setCodecPreferences(call.a.id, mids.at(0), video));
            // Reached only when the call above did not throw; QFAIL then ends the test. Any error
            // other than a PlatformError is not caught here.
            QFAIL("the camera's codecs were taken for the microphone");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, text("SetCodecPreferencesError"));
        }
        settle(binding.setCodecPreferences(call.a.id, mids.at(0), audio));
        settle(binding.setCodecPreferences(call.a.id, mids.at(1), video));

        SessionDescription offer;
        // This time the offer is kept, since the checks below read the sections that went to the
        // far end.
        settle(negotiate(binding, call.a.id, call.b.id, &offer));
        const auto microphone = section(offer.sdp, mids.at(0));
        const auto camera = section(offer.sdp, mids.at(1));
        QVERIFY(microphone && camera);
        QCOMPARE(microphone->formats, QStringList{text("111")});
        QCOMPARE(microphone->attribute(text("rtpmap:111")), text("rtpmap:111 OPUS/48000/2"));
        // "fmtp:111 " is nine characters long, so mid(9) leaves the parameters alone. Their order
        // in the offer is not fixed, so they are sorted before the comparison; the capability's
        // own line has to be in sorted order for it to hold.
        QStringList parameters = microphone->attribute(text("fmtp:111 ")).mid(9).split(u';');
        parameters.sort();
        QCOMPARE(parameters.join(u';'), audio.first().sdpFmtpLine);
        QCOMPARE(camera->formats, QStringList{text("96")});
        QCOMPARE(camera->attribute(text("rtpmap:96")), text("rtpmap:96 VP8/90000"));

        // The far end still hears and sees the call.
        QVERIFY(framesGrow(call.frames));
        QVERIFY(call.audioGrows());
    }

    // Every type in `present` must show up in the answer and none in `absent` may. Names in angle
    // brackets stand for values that exist only once the call is built, and the test puts them in.
    void statisticsOfOneTrack_data()
    {
        QTest::addColumn<QString>("connection");
        // The "trackId" sent; "<absent>" leaves the key out.
        QTest::addColumn<QVariant>("trackId");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("code");

        const QString outbound = text("outbound-rtp");
        const QString inbound = text("inbound-rtp");
        QTest::newRow("no track: the whole connection")
            << text("a") << QVariant(text("<absent>")) << QStringList{outbound, inbound} << QStringList{} << QString();
        // Here the key is sent with a null value, where the row above leaves it out; both must
        // mean the whole connection.
        QTest::newRow("a null track: the whole connection")
            << text("a") << QVariant() << QStringList{outbound, inbound} << QStringList{} << QString();
        // B sends the very microphone track back: on A one id is both
        // sent and received.
        QTest::newRow("sent and received: the sender's") << text("a") << QVariant(text("<microphone>"))
                                                         << QStringList{outbound} << QStringList{inbound} << QString();
        // Asked on B with the id of A's own camera track: the far end's track goes by the same id.
        QTest::newRow("only received: the receiver's")
            << text("b") << QVariant(text("<camera>")) << QStringList{inbound} << QStringList{outbound} << QString();
        QTest::newRow("a track nobody carries")
            << text("a") << QVariant(text("nobody")) << QStringList{} << QStringList{} << text("GetStatsFailed");
    }
    void statisticsOfOneTrack()
    {
        QFETCH(QString, connection);
        QFETCH(QVariant, trackId);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QString, code);

        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        Call call(host, binding);
        const QString microphone = call.microphone.audioTrackIds.first();
        // Added before the negotiation, so that one offer and answer carry the microphone in both
        // directions.
        settle(binding.addTrack(call.b.id, microphone, {call.microphone.streamId}));
        settle(negotiate(binding, call.a.id, call.b.id, nullptr));
        // A hears of a track only when B sends one, so this waits for the microphone's return trip
        // before any statistics are asked for.
        QVERIFY(QTest::qWaitFor([&] { return call.a.log->has(text("onTrack")); }, negotiationTimeoutMs));
        QVERIFY(call.watchFarVideo());
        QVERIFY(call.audioGrows());

        QVariantMap arguments{{text("peerConnectionId"), connection == QLatin1String("a") ? call.a.id : call.b.id}};
        // A null `trackId` equals none of the names, so it reaches the last branch and is sent as
        // null. Only "<absent>" adds no key.
        if (trackId == QLatin1String("<microphone>"))
            arguments.insert(text("trackId"), microphone);
        else if (trackId == QLatin1String("<camera>"))
            arguments.insert(text("trackId"), call.camera.videoTrackIds.first());
        else if (trackId != QLatin1String("<absent>"))
            arguments.insert(text("trackId"), trackId);

        if (!code.isEmpty()) {
            const auto reply = host.call(text("getStats"), arguments);
            QVERIFY(reply && !reply->isSuccess());
            QCOMPARE(reply->error().code, code);
            QCOMPARE(reply->error().message, text("Error "));
            return;
        }
        // Streams show once their first packets are counted.
        QStringList found;
        // Asks again until all the expected types are there. A failed reply counts as an empty
        // list and is retried, not reported at once.
        const bool shown = QTest::qWaitFor(
            [&] {
                const auto reply = host.call(text("getStats"), arguments);
                found = reply && reply->isSuccess() ? types(reply->value().toMap().value(text("stats")).toList())
                                                    : QStringList{};
                return std::all_of(present.begin(), present.end(),
                                   [&](const QString &type) { return found.contains(type); });
            },
            negotiationTimeoutMs);
        QVERIFY2(shown, qPrintable(found.join(u' ')));
        // Checked on the same answer that held all the expected types, so a type is not found
        // missing merely because the statistics were asked too early.
        for (const QString &type : absent)
            QVERIFY2(!found.contains(type), qPrintable(found.join(u' ')));
    }
};

} // namespace plimor::test::codec_preferences

using plimor::test::codec_preferences::CodecPreferencesTest;
PLIMOR_TEST_GUILESS_MAIN(CodecPreferencesTest)
#include "tst_codec_preferences.moc"
