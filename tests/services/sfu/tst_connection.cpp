// The SFU connection against an SFU played in the test's process (a
// WebSocket server and peer connections of the same media plugin on the
// loopback interface): the join and both connections, data both ways,
// publishing and received tracks, failed connects that leave nothing open,
// a resumed signal connection, a full reconnect after a failed connection,
// and the bounded attempts. Timers run on a virtual clock; media runs for
// real.

#include "connection_test_support.h"
#include "services/sfu/sfu_connection.h"
#include "support/test_main/test_main.h"

#include <QLoggingCategory>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Real time in milliseconds, one minute, for waits on sockets and media. It is unrelated to the
// virtual clock, which a wait with this limit does not move unless its condition advances the
// clock itself, as stepUntil() does.
constexpr int sfuMediaTimeoutMs = 60000;

// The client side of a test: one connection under a clock the test controls, and a record of what
// the connection emitted. The host must outlive it, because the connection works through that
// host's messenger.
struct ConnectionClient {
    // The handlers are attached before connect() is ever called, so the very first change to
    // Connecting is recorded too. They have no context object and therefore run inside the
    // emission, which keeps the lists in emission order.
    explicit ConnectionClient(MediaHost &host) : host(host), connection(host.engine.libraryMessenger(), clock)
    {
        QObject::connect(&connection, &SfuTransport::stateChanged,
                         [this](SfuTransport::State state) { states.append(state); });
        QObject::connect(&connection, &SfuTransport::trackReceived,
                         [this](const SfuReceivedTrack &track) { tracks.append(track); });
        QObject::connect(&connection, &SfuTransport::dataReceived,
                         [this](const SfuDataMessage &message) { data.append(message); });
        QObject::connect(&connection, &SfuTransport::signalReceived,
                         [this](const livekit::SignalResponse &response) { responses.append(response); });
        QObject::connect(&connection, &SfuTransport::resumed, [this] { ++resumes; });
        QObject::connect(&connection, &SfuTransport::rejoined,
                         [this](const livekit::JoinResponse &join) { rejoins.append(join); });
        QObject::connect(&connection, &SfuTransport::disconnected,
                         [this](livekit::DisconnectReason reason) { ends.append(reason); });
    }

    // Tells three situations apart: `done` false means still pending, `done` with a join means
    // connected, and `done` without a join means failed, with the message in `error`.
    struct Outcome {
        bool done = false;
        std::optional<livekit::JoinResponse> join;
        QString error;
    };

    // Begins a connect and returns at its first suspension, so that a test can act while the
    // attempt is pending. The outcome is shared between caller and coroutine and stays valid
    // whichever of them finishes first. connectTo() is the blocking form.
    std::shared_ptr<Outcome> start(const QUrl &url, SfuConnectOptions options = {})
    {
        auto outcome = std::make_shared<Outcome>();
        // The coroutine lambda captures nothing and takes all it needs as parameters. The lambda
        // object is a temporary that is gone after this statement, while parameters live in the
        // coroutine's frame across suspensions. The connection is passed by reference and must
        // outlive the attempt.
        [](SfuConnection &c, QUrl u, SfuConnectOptions o, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                // The token is chosen for what is checked later: its plus sign shows whether the
                // address is encoded properly, and the word SECRET is what the tests search for in
                // error messages and log lines.
                out->join = co_await c.connect(std::move(u), u"TOKEN+SECRET"_s, o);
            } catch (const SfuSignalError &error) {
                out->error = error.message;
            }
            // Set last, on success and on failure alike, so whoever sees `done` finds the join or
            // the error already filled in.
            out->done = true;
        }(connection, url, options, outcome);
        return outcome;
    }

    // Waits in real time without moving the virtual clock, so no connect timeout measured on that
    // clock can run out meanwhile. False covers both a failed connect and one that did not finish
    // in time.
    bool connectTo(LoopbackSfu &sfu, SfuConnectOptions options = {})
    {
        const auto outcome = start(sfu.url(), options);
        return spinUntil([&] { return outcome->done; }, sfuMediaTimeoutMs) && outcome->join.has_value();
    }

    // Asks the plugin instead of the connection under test, which gives an independent view. A
    // failed call yields an empty string, which compares unequal to "connected" and so counts as
    // not connected.
    QString connectionState(const QString &id)
    {
        const auto reply = host.call(u"getConnectionState"_s, QVariantMap{{u"peerConnectionId"_s, id}});
        return reply && reply->isSuccess() ? reply->value().toMap().value(u"state"_s).toString() : QString();
    }

    // The ids are read anew on each pass because a rejoin replaces both connections; ids held from
    // before it would name connections that are already closed.
    bool bothConnected()
    {
        return spinUntil(
            [&] {
                return connectionState(connection.publisherConnectionId()) == u"connected" &&
                       connectionState(connection.subscriberConnectionId()) == u"connected";
            },
            sfuMediaTimeoutMs);
    }

    // Moves virtual time on in small steps until `done`, letting real work
    // happen in between.
    bool stepUntil(const std::function<bool()> &done)
    {
        return spinUntil(
            [&] {
                // The clock moves before the check, so a condition that already holds still costs
                // 50 ms. A delay of 400 ms takes eight passes. Tests that need an exact edge
                // advance the clock themselves, for instance by 4999 ms and then by 1 ms.
                clock.advance(Milliseconds(50));
                return done();
            },
            sfuMediaTimeoutMs);
    }

    MediaHost &host;
    // Stands still until a test advances it. It is declared before the connection because members
    // are initialised in declaration order and the connection's constructor is handed this clock.
    ManualClock clock;
    SfuConnection connection;
    // The full sequence, not just the latest state: some tests compare it entry by entry, others
    // only ask whether Reconnecting ever occurred.
    QList<SfuTransport::State> states;
    QList<SfuReceivedTrack> tracks;
    QList<SfuDataMessage> data;
    QList<livekit::SignalResponse> responses;
    // Counts sessions that survived a lost signal connection. A recovery through a new join goes
    // to `rejoins` instead, so a test tells the two ways apart by which one grew.
    int resumes = 0;
    QList<livekit::JoinResponse> rejoins;
    // Reasons for the end of an established session that the client did not end itself. The tests
    // expect it to stay empty after the client's own disconnect() and after a connect that failed.
    QList<livekit::DisconnectReason> ends;
};

// A camera that delivers its first frame, before anything sends it, and no
// more: its track goes on the publisher and into the offer, but no packet
// follows. webrtcbin, which plays the SFU here, could not place a stream on
// a bundle whose first section is the data channel (it is told of no
// sources); a real SFU can.
MediaPluginOptions withStillCamera()
{
    MediaPluginOptions options = offlineMediaOptions();
    // `num-buffers=1` is what ends the source after a single frame. The size of 320 by 240 is the
    // one cameraRequest() announces to the SFU, so the two belong together.
    options.cameras = QList<TestCamera>{TestCamera{u"still"_s, u"still camera"_s,
                                                   u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                   u"videotestsrc is-live=true num-buffers=1"_s}};
    return options;
}

// Describes the stream's first video track, so the stream must have one. The encoding is left
// unset; a test that wants limits adds them. The track id matters later, since the SFU is expected
// to see it as the cid.
SfuPublishRequest cameraRequest(const LocalMediaStream &camera)
{
    SfuPublishRequest request;
    request.trackId = camera.videoTrackIds.first();
    request.streamName = u"PA_me|camera"_s;
    request.request.set_name("camera");
    request.request.set_type(livekit::VIDEO);
    request.request.set_source(livekit::CAMERA);
    request.request.set_width(320);
    request.request.set_height(240);
    return request;
}

// The media plugin's channel, with one method answered {"result": false}
// as a program that cannot do what it asks.
void refuseOnChannel(MediaHost &host, const QString &method)
{
    // Replaces the handler on the channel and passes the other methods on to the plugin, so only
    // the named one is refused. Nothing puts the old handler back: the refusal lasts as long as
    // this host, which cleanup() discards after the test.
    MediaPlugin *plugin = &host.plugin();
    MethodChannel(host.engine.programMessenger(), MediaPlugin::channelName)
        .setMethodCallHandler(
            [plugin, method](const MethodCall &call, const MethodResult &result) {
                // The refusal is a successful reply whose value says false, not an error reply.
                // Code that only checks whether the call succeeded would take it for done.
                if (call.method == method)
                    result.success(QVariantMap{{u"result"_s, false}});
                else
                    plugin->handleMethodCall(call, result);
            },
            plugin);
}

// The plugin's ids of the tracks the connection's senders carry.
QStringList sentTracks(MediaHost &host, const QString &connectionId)
{
    QStringList tracks;
    // A failed call is answered with the entry "no answer", not with an empty list, because the
    // caller compares against an empty list to prove that nothing is sent.
    const auto senders = host.call(u"getSenders"_s, QVariantMap{{u"peerConnectionId"_s, connectionId}});
    if (!senders || !senders->isSuccess())
        return {u"no answer"_s};
    for (const QVariant &sender : senders->value().toMap().value(u"senders"_s).toList()) {
        // A sender without a track gives an empty id here and is skipped: a sender that is still
        // listed but carries nothing counts as sending nothing.
        const QString track = sender.toMap().value(u"track"_s).toMap().value(u"id"_s).toString();
        if (!track.isEmpty())
            tracks.append(track);
    }
    return tracks;
}

} // namespace

// Each test, and each row of a data-driven one, gets a media host of its own through init() and
// cleanup(). The fake SFU and the client share that host, so the plugin's list of connections
// holds both sides, and tests that count connections must leave out the SFU's.
class SfuConnectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The still camera is part of the host for all tests, including those that never open it.
    void init() { _host = std::make_unique<MediaHost>(withStillCamera()); }

    // Runs after the test's local client and SFU are destroyed. Their connections may still be
    // closing then, so the list is waited on and not just checked once.
    void cleanup()
    {
        // Every test leaves the plugin without a connection.
        QVERIFY(spinUntil([&] { return _host->plugin().peerConnections.isEmpty(); }, sfuMediaTimeoutMs));
        // A closed connection's pipeline runs on for a grace time so that its
        // data channels' close gets out. A sender still running then could
        // reach the next test's connection on a port the kernel handed out
        // again, and webrtcbin cannot place a stream it was never told of.
        QTest::qWait(600);
        // Comes after both waits, so that pipelines still running down do so while the plugin
        // exists.
        _host.reset();
    }

    void aReceivedTrackIsNamedByItsStream_data()
    {
        // The columns hold a stream id and the two names expected from it. Where `trackSid` is
        // "track-id", the stream named no track and the fallback given by the test is expected.
        QTest::addColumn<QString>("streamId");
        QTest::addColumn<QString>("participantSid");
        QTest::addColumn<QString>("trackSid");
        QTest::newRow("participant and track") << u"PA_a|TR_b"_s << u"PA_a"_s << u"TR_b"_s;
        QTest::newRow("no track in the stream") << u"PA_a|"_s << u"PA_a"_s << u"track-id"_s;
        QTest::newRow("a plain stream") << u"PA_a"_s << u"PA_a"_s << u"track-id"_s;
        // Only the first bar separates: "PA_a|TR_b|c" gives the participant "PA_a" and everything
        // after that bar, "TR_b|c", as the track.
        QTest::newRow("a bar in the track sid") << u"PA_a|TR_b|c"_s << u"PA_a"_s << u"TR_b|c"_s;
        QTest::newRow("no stream") << QString() << QString() << u"track-id"_s;
    }

    void aReceivedTrackIsNamedByItsStream()
    {
        QFETCH(QString, streamId);
        QFETCH(QString, participantSid);
        QFETCH(QString, trackSid);
        // The second argument is the received track's own id, used when the stream id has no track
        // part or an empty one.
        const auto [participant, track] = SfuConnection::publicationOf(streamId, u"track-id"_s);
        QCOMPARE(participant, participantSid);
        QCOMPARE(track, trackSid);
    }

    void iceServersComeFromTheOptionsElseTheJoin()
    {
        // The configuration is computed from plain values by a static function, so this test needs
        // neither an SFU nor a client.
        livekit::JoinResponse join;
        // Three entries are put into the join: one with two addresses and credentials, one with an
        // address only, and one with a user name only. The last must be dropped, which leaves the
        // two expected below.
        livekit::ICEServer *turn = join.add_ice_servers();
        turn->add_urls("turn:turn.example:3478?transport=udp");
        turn->add_urls("turns:turn.example:5349");
        turn->set_username("user");
        turn->set_credential("secret");
        join.add_ice_servers()->add_urls("stun:stun.example:3478");
        // A server with no address is no server.
        join.add_ice_servers()->set_username("nobody");

        // `std::nullopt` means the options say nothing about servers, and only then are the join's
        // used. An empty list is a statement of its own, checked further down.
        const QVariantList fromJoin =
            SfuConnection::connectionConfiguration(std::nullopt, join).value(u"iceServers"_s).toList();
        QCOMPARE(fromJoin.size(), 2);
        const QVariantMap first = fromJoin[0].toMap();
        QCOMPARE(first.value(u"urls"_s).toStringList(),
                 (QStringList{u"turn:turn.example:3478?transport=udp"_s, u"turns:turn.example:5349"_s}));
        QCOMPARE(first.value(u"username"_s).toString(), u"user"_s);
        QCOMPARE(first.value(u"credential"_s).toString(), u"secret"_s);
        // A server without credentials must have no username key at all; an empty value under that
        // key would fail here.
        QVERIFY(!fromJoin[1].toMap().contains(u"username"_s));

        const QVariantList given{QVariantMap{{u"urls"_s, QStringList{u"stun:given.example"_s}}}};
        QCOMPARE(SfuConnection::connectionConfiguration(given, join).value(u"iceServers"_s).toList(), given);
        // Options that give none mean none, not the join's.
        QVERIFY(SfuConnection::connectionConfiguration(QVariantList(), join).value(u"iceServers"_s).toList().isEmpty());

        // An encrypted room's connections let no frame past a sender or
        // receiver without a cryptor; any other room's are as they were.
        QVERIFY(!SfuConnection::connectionConfiguration(given, join).contains(u"cryptoOptions"_s));
        // The third argument marks the room as encrypted. Comparing the whole map also proves that
        // no other crypto option is set, and the servers must come out the same as without
        // encryption.
        const QVariantMap encrypted = SfuConnection::connectionConfiguration(given, join, true);
        QCOMPARE(encrypted.value(u"cryptoOptions"_s).toMap(), (QVariantMap{{u"requireFrameEncryption"_s, true}}));
        QCOMPARE(encrypted.value(u"iceServers"_s).toList(), given);
    }

    void connectsBothConnectionsAndCarriesData()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        // Declared after the SFU so that it is destroyed first: the client goes while its server
        // still exists. The other tests keep the same order.
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        // An exact comparison, so a repeated state or a detour through Reconnecting would fail as
        // well.
        QCOMPARE(client.states,
                 (QList<SfuTransport::State>{SfuTransport::State::Connecting, SfuTransport::State::Connected}));
        QCOMPARE(q(client.connection.join().participant().sid()), u"PA_me"_s);
        // `requested` holds the addresses asked of the SFU in order, the first being the join.
        // With default options it turns automatic subscription off, and a fresh join must not
        // carry the marker of a resume.
        const QUrlQuery query(sfu.requested.first());
        QCOMPARE(query.queryItemValue(u"auto_subscribe"_s), u"0"_s);
        QVERIFY(!query.hasQueryItem(u"reconnect"_s));
        QVERIFY(!client.connection.publisherConnectionId().isEmpty());
        // Both connections live in one plugin, where equal ids would make calls meant for one
        // reach the other.
        QVERIFY(client.connection.subscriberConnectionId() != client.connection.publisherConnectionId());
        QVERIFY(client.bothConnected());

        // To the SFU on the publisher's channels, with the topic and the
        // destinations.
        QVERIFY(spinUntil([&] { return test::await(client.connection.sendData("hello", u"chat"_s, {u"43"_s})); },
                          sfuMediaTimeoutMs));
        QVERIFY(spinUntil([&] { return !sfu.packets.isEmpty(); }, sfuMediaTimeoutMs));
        // Waiting for the packet on the SFU's side matters because a true answer from sendData()
        // says nothing about its arrival.
        const livekit::DataPacket sent = sfu.packets.first();
        QCOMPARE(sent.kind(), livekit::DataPacket::RELIABLE);
        QCOMPARE(QByteArray::fromStdString(sent.user().payload()), QByteArray("hello"));
        QCOMPARE(q(sent.user().topic()), u"chat"_s);
        QCOMPARE(q(sent.user().destination_identities(0)), u"43"_s);
        // The last argument selects the lossy channel, which the kind of the received packet
        // confirms. An empty topic has to be left out of the message, not sent as an empty field.
        QVERIFY(test::await(client.connection.sendData("fast", QString(), {}, false)));
        QVERIFY(spinUntil([&] { return sfu.packets.size() >= 2; }, sfuMediaTimeoutMs));
        QCOMPARE(sfu.packets[1].kind(), livekit::DataPacket::LOSSY);
        QVERIFY(!sfu.packets[1].user().has_topic());

        // From the SFU on the subscriber's channels: a participant's, then
        // the server's own, which names no sender.
        QVERIFY(spinUntil([&] { return sfu.subscriberReliableOpen; }, sfuMediaTimeoutMs));
        // Sent only once the SFU's own reliable channel is open. The checks below use positions in
        // `client.data`, so they rely on the two packets arriving in the order they were sent.
        livekit::DataPacket fromPeer;
        fromPeer.mutable_user()->set_participant_sid("PA_other");
        fromPeer.mutable_user()->set_participant_identity("43");
        fromPeer.mutable_user()->set_topic("chat");
        fromPeer.mutable_user()->set_payload("hi there");
        sfu.sendData(fromPeer);
        livekit::DataPacket fromServer;
        fromServer.mutable_user()->set_topic("notice");
        fromServer.mutable_user()->set_payload("from the room");
        sfu.sendData(fromServer);
        QVERIFY(spinUntil([&] { return client.data.size() >= 2; }, sfuMediaTimeoutMs));
        QCOMPARE(client.data[0].payload, QByteArray("hi there"));
        QCOMPARE(client.data[0].topic, u"chat"_s);
        QCOMPARE(client.data[0].senderSid, u"PA_other"_s);
        QCOMPARE(client.data[0].senderIdentity, u"43"_s);
        QVERIFY(client.data[0].reliable);
        QCOMPARE(client.data[1].topic, u"notice"_s);
        // With no sender in the packet both fields stay empty, which is how a receiver tells the
        // server's message from a participant's.
        QVERIFY(client.data[1].senderSid.isEmpty());
        QVERIFY(client.data[1].senderIdentity.isEmpty());

        // What the transport does not handle goes to the room as it came.
        livekit::SignalResponse speakers;
        speakers.mutable_speakers_changed()->add_speakers()->set_sid("PA_other");
        sfu.send(speakers);
        QVERIFY(spinUntil([&] { return !client.responses.isEmpty(); }));
        QCOMPARE(q(client.responses.first().speakers_changed().speakers(0).sid()), u"PA_other"_s);

        // The client's own end of the session: exactly one leave request reaches the SFU, and
        // `ends` stays empty because the caller already knows.
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        QCOMPARE(client.connection.state(), SfuTransport::State::Disconnected);
        QVERIFY(client.ends.isEmpty());
        QVERIFY(spinUntil([&] { return sfu.requestsOf(livekit::SignalRequest::kLeave).size() == 1; }));
        // Sending on an ended connection answers false instead of throwing or waiting for a
        // channel.
        QVERIFY(!test::await(client.connection.sendData("late", QString(), {})));
    }

    void publishesAndReceivesTracks()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        // The program's way of opening and disposing captures. It shares the messenger with the
        // connection, so the track ids it returns are ones the connection can publish.
        WebRtcBinding binding(_host->engine.libraryMessenger());
        const LocalMediaStream remote = settle(binding.getUserAudio());
        // Arranged before the client joins. The remote track is this host's own microphone
        // capture, which the fake passes off as another participant's.
        sfu.forwardFromTheStart(remote.audioTrackIds.first(), u"PA_other|TR_remote"_s);
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));

        // A track the SFU forwards is named by its msid.
        QVERIFY(spinUntil([&] { return !client.tracks.isEmpty(); }, sfuMediaTimeoutMs));
        QCOMPARE(client.tracks.first().participantSid, u"PA_other"_s);
        QCOMPARE(client.tracks.first().trackSid, u"TR_remote"_s);
        QCOMPARE(client.tracks.first().kind, u"audio"_s);
        QCOMPARE(client.tracks.first().streamId, u"PA_other|TR_remote"_s);
        // The id of the connection is part of the track's description, and a forwarded track has
        // to come from the subscriber, never from the publisher.
        QCOMPARE(client.tracks.first().peerConnectionId, client.connection.subscriberConnectionId());

        const LocalMediaStream camera = settle(binding.getUserVideo());
        SfuPublishRequest request = cameraRequest(camera);
        // The limits are read back from the plugin's sender further down, which shows that they
        // reached the sender and were not merely stored with the request.
        request.encoding = QVariantMap{{u"maxBitrate"_s, 320000}, {u"maxFramerate"_s, 15}};
        const livekit::TrackInfo info = test::await(client.connection.publish(request), sfuMediaTimeoutMs);
        QCOMPARE(q(info.sid()), u"TR_1"_s);
        // The request is checked field by field: the cid is the local track id, the stream is the
        // request's stream name, and the remaining fields pass through as the caller set them.
        const auto added = sfu.requestsOf(livekit::SignalRequest::kAddTrack);
        QCOMPARE(added.size(), 1);
        QCOMPARE(q(added.first().add_track().cid()), request.trackId);
        QCOMPARE(q(added.first().add_track().stream()), request.streamName);
        QCOMPARE(q(added.first().add_track().name()), u"camera"_s);
        QCOMPARE(added.first().add_track().width(), 320u);
        // The SFU finds the track under the cid it was asked for, in the
        // offer that followed.
        QCOMPARE(sfu.requestsOf(livekit::SignalRequest::kOffer).size(), 2);
        QCOMPARE(sfu.incomingTracks, QStringList{request.trackId});
        // Asked of the plugin directly, because the applied encoding is visible only in the
        // sender's parameters.
        const auto senders = _host->call(
            u"getSenders"_s, QVariantMap{{u"peerConnectionId"_s, client.connection.publisherConnectionId()}});
        QVERIFY(senders && senders->isSuccess());
        const QVariantMap sender = senders->value().toMap().value(u"senders"_s).toList().first().toMap();
        const QVariantMap encoding =
            sender.value(u"rtpParameters"_s).toMap().value(u"encodings"_s).toList().first().toMap();
        QCOMPARE(encoding.value(u"maxBitrate"_s).toInt(), 320000);
        QCOMPARE(encoding.value(u"maxFramerate"_s).toDouble(), 15.0);

        // Unpublishing takes the sender off and offers again.
        test::await(client.connection.unpublish(q(info.sid())), sfuMediaTimeoutMs);
        // The count includes the earlier offers: one from connecting, one from publishing and now
        // one from unpublishing.
        QCOMPARE(sfu.requestsOf(livekit::SignalRequest::kOffer).size(), 3);
        // Disconnecting comes before the streams are disposed of, so no sender still uses a
        // capture when it is closed.
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        settle(binding.disposeStream(camera.streamId));
        settle(binding.disposeStream(remote.streamId));
    }

    void publicationsAtOnceNegotiateInTurn()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        WebRtcBinding binding(_host->engine.libraryMessenger());
        // All three captures are opened first, so that the publish calls below start right after
        // one another and really overlap.
        QList<LocalMediaStream> cameras;
        for (int index = 0; index < 3; ++index)
            cameras.append(settle(binding.getUserVideo()));
        int published = 0;
        // None of these coroutines is awaited, so three publications are under way together. Each
        // raises the count only after its publish() returns; one that throws leaves it short of
        // three and the wait below fails.
        for (const LocalMediaStream &camera : std::as_const(cameras))
            [](SfuConnection &c, SfuPublishRequest r, int *done) -> QCoro::Task<> {
                co_await c.publish(std::move(r));
                ++*done;
            }(client.connection, cameraRequest(camera), &published);
        QVERIFY(spinUntil([&] { return published == 3; }, sfuMediaTimeoutMs));
        QVERIFY(!sfu.overlappingOffers);
        // Renegotiations asked while one was under way ran after it, and
        // the last offer carries every track.
        const qsizetype offers = sfu.requestsOf(livekit::SignalRequest::kOffer).size();
        // Connecting makes one offer and the first publication a second. If both others ask while
        // that one is under way, a single further offer serves them, three in all; if they ask one
        // after the other, there are four. More would mean needless negotiation.
        QVERIFY2(offers >= 3 && offers <= 4, qPrintable(QString::number(offers)));
        QCOMPARE(sfu.incomingTracks.size(), 3);
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        for (const LocalMediaStream &camera : std::as_const(cameras))
            settle(binding.disposeStream(camera.streamId));
    }

    void aPublicationTheSfuNeverConfirmsFails()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        // The SFU still receives the request to add a track but never confirms it, which leaves
        // publish() waiting.
        sfu.confirmTracks = false;
        ConnectionClient client(*_host);
        SfuConnectOptions options;
        // The same limit also bounds the wait for a track's confirmation, which is why the clock
        // is moved by 5000 ms in all below.
        options.connectTimeout = Milliseconds(5000);
        QVERIFY(client.connectTo(sfu, options));
        WebRtcBinding binding(_host->engine.libraryMessenger());
        const LocalMediaStream camera = settle(binding.getUserVideo());
        QString failure;
        bool done = false;
        // The results are written through pointers to the test's locals, so the test has to wait
        // for `done` before it leaves.
        [](SfuConnection &c, SfuPublishRequest r, QString *error, bool *finished) -> QCoro::Task<> {
            try {
                co_await c.publish(std::move(r));
            } catch (const SfuSignalError &e) {
                *error = e.message;
            }
            *finished = true;
        }(client.connection, cameraRequest(camera), &failure, &done);
        // The clock may move only once the request has gone out. Time advanced before the wait has
        // begun would not count towards its limit.
        QVERIFY(spinUntil([&] { return sfu.requestsOf(livekit::SignalRequest::kAddTrack).size() == 1; }));
        // One millisecond short of the limit nothing may have failed; the next one must bring the
        // failure. This pins the limit to exactly 5000 ms.
        client.clock.advance(Milliseconds(4999));
        QVERIFY(!done);
        client.clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return done; }));
        QCOMPARE(failure, u"The SFU did not publish the track"_s);
        // Nothing went on the publisher: no second offer.
        QCOMPARE(sfu.requestsOf(livekit::SignalRequest::kOffer).size(), 1);
        // A publication that fails costs only itself, and the session goes on.
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        settle(binding.disposeStream(camera.streamId));
    }

    void failedConnectsLeaveNothingOpen_data()
    {
        // The value selects the branch in the test by its text. A misspelt one would match no
        // branch, the connect would then succeed, and the test would fail for the wrong reason.
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused address") << u"refused address"_s;
        QTest::newRow("refused token") << u"refused token"_s;
        QTest::newRow("join never answered") << u"stalled join"_s;
        QTest::newRow("offer never answered") << u"unanswered offer"_s;
        QTest::newRow("leave before connected") << u"leave"_s;
    }

    void failedConnectsLeaveNothingOpen()
    {
        QFETCH(QString, failure);
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        QUrl url = sfu.url();
        if (failure == u"refused address") {
            // A port nobody listens on any more.
            LoopbackSfu gone(*_host);
            QVERIFY(gone.start());
            url = gone.url();
        }
        // Each switch follows from the row, so at most one of them departs from normal behaviour.
        // They are set before the client starts.
        sfu.refuseSockets = failure == u"refused token";
        sfu.stallJoins = failure == u"stalled join";
        sfu.answerOffers = failure != u"unanswered offer";
        ConnectionClient client(*_host);
        SfuConnectOptions options;
        options.connectTimeout = Milliseconds(5000);
        // start() and not connectTo(), because most rows have to act while the attempt is still
        // pending.
        const auto outcome = client.start(url, options);
        // The two cases that end by timeout. The others fail through the socket or through the
        // SFU's leave and need no virtual time.
        if (failure == u"stalled join" || failure == u"unanswered offer") {
            const auto kind =
                failure == u"stalled join" ? livekit::SignalRequest::MESSAGE_NOT_SET : livekit::SignalRequest::kOffer;
            // Waits until the attempt is stuck where the row wants it. A join is asked for by the
            // socket's address and not by a request, so the stalled join is recognised by the open
            // socket, the unanswered offer by the offer itself.
            QVERIFY(spinUntil(
                [&] { return failure == u"stalled join" ? !sfu.socket.isNull() : !sfu.requestsOf(kind).isEmpty(); },
                sfuMediaTimeoutMs));
            // The limit covers the connect as a whole: 4999 ms leave it pending and the 5000th
            // ends it, whether it hangs at the join or at the offer.
            client.clock.advance(Milliseconds(4999));
            QVERIFY(!outcome->done);
            client.clock.advance(Milliseconds(1));
        } else if (failure == u"leave") {
            QVERIFY(spinUntil([&] { return !sfu.requestsOf(livekit::SignalRequest::kOffer).isEmpty(); },
                              sfuMediaTimeoutMs));
            // Timed after the client's offer and before the connect is complete. The leave then
            // belongs to the attempt: it fails the connect and is not reported as the end of a
            // session.
            sfu.sendLeave(livekit::LeaveRequest::DISCONNECT, livekit::PARTICIPANT_REMOVED);
        }
        QVERIFY(spinUntil([&] { return outcome->done; }, sfuMediaTimeoutMs));
        QVERIFY(!outcome->join);
        // The messages differ by cause but share this beginning. They may be shown or logged, so
        // the token must not appear in them.
        QVERIFY(outcome->error.startsWith(u"The SFU connection"_s));
        QVERIFY(!outcome->error.contains(u"SECRET"_s));
        QCOMPARE(client.connection.state(), SfuTransport::State::Disconnected);
        QCOMPARE(client.states.last(), SfuTransport::State::Disconnected);
        QVERIFY(client.ends.isEmpty());
        // Nothing of the client stays: its connections are closed and gone
        // (the SFU's own sides are the fake's), and no timer waits.
        QVERIFY(client.connection.publisherConnectionId().isEmpty());
        QVERIFY(spinUntil(
            [&] {
                // Client and SFU register their connections in the same plugin, so the SFU's two
                // sides are left out of the count. Closing takes a while, hence the wait around
                // it.
                qsizetype clientConnections = 0;
                for (const QString &id : _host->plugin().peerConnections.keys())
                    if (id != sfu.publisherSide && id != sfu.subscriberSide)
                        ++clientConnections;
                return clientConnections == 0;
            },
            sfuMediaTimeoutMs));
        // A timer left behind could fire later into an attempt that is already over.
        QCOMPARE(client.clock.pendingTimers(), 0);
    }

    void aCutSignalResumesTheSession()
    {
        // Static because the message handler is a plain function pointer and its lambda can
        // capture nothing. It is cleared so that a repeated run starts with no old lines.
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(u"plimor.sfu.*=true"_s);
        // Installed before the client connects, so that lines about the join's address, which
        // carries the token, are captured too.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &line) { lines.append(line); });

        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        QVERIFY(client.bothConnected());
        WebRtcBinding binding(_host->engine.libraryMessenger());
        const LocalMediaStream camera = settle(binding.getUserVideo());
        const livekit::TrackInfo info =
            test::await(client.connection.publish(cameraRequest(camera)), sfuMediaTimeoutMs);
        // A track and a subscription are set up before the cut, so that the state reported after
        // the resume has something of each kind to show.
        livekit::SignalRequest subscription;
        subscription.mutable_subscription()->add_track_sids("TR_wanted");
        subscription.mutable_subscription()->set_subscribe(true);
        QVERIFY(client.connection.sendSignal(subscription));
        // Kept for comparison: a resume must keep these connections, while a rejoin would replace
        // them.
        const QString publisher = client.connection.publisherConnectionId();
        const QString subscriber = client.connection.subscriberConnectionId();

        // The SFU's reliable channel has reached the client.
        QVERIFY(spinUntil([&] { return sfu.subscriberReliableOpen; }, sfuMediaTimeoutMs));
        livekit::DataPacket hello;
        hello.mutable_user()->set_payload("hello");
        sfu.sendData(hello);
        // Receiving a packet proves that the client knows the subscriber's reliable channel. The
        // cut must come after that, because the channel is expected in the reported state below.
        QVERIFY(spinUntil([&] { return !client.data.isEmpty(); }, sfuMediaTimeoutMs));

        sfu.cutSignal();
        // The virtual clock is not advanced here, so the first resume has to start without waiting
        // for a back-off delay.
        QVERIFY(spinUntil([&] { return client.resumes == 1; }, sfuMediaTimeoutMs));
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        QVERIFY(client.states.contains(SfuTransport::State::Reconnecting));
        QVERIFY(client.rejoins.isEmpty());
        // The same session: the sid in the resume's address, the same
        // connections.
        QCOMPARE(sfu.requested.size(), 2);
        const QUrlQuery query(sfu.requested.last());
        QCOMPARE(query.queryItemValue(u"reconnect"_s), u"1"_s);
        QCOMPARE(query.queryItemValue(u"sid"_s), u"PA_me"_s);
        QCOMPARE(client.connection.publisherConnectionId(), publisher);
        QCOMPARE(client.connection.subscriberConnectionId(), subscriber);

        // Waited for separately, since the client may announce the resume before the SFU has read
        // the message that reports the state.
        QVERIFY(spinUntil([&] { return !sfu.requestsOf(livekit::SignalRequest::kSyncState).isEmpty(); }));
        // The answer belongs to the subscriber, where the SFU offers, and the offer to the
        // publisher, where the client does. A session description starts with "v=0", so the prefix
        // check rules out empty ones.
        const livekit::SyncState sync = sfu.requestsOf(livekit::SignalRequest::kSyncState).first().sync_state();
        QCOMPARE(q(sync.answer().type()), u"answer"_s);
        QVERIFY(q(sync.answer().sdp()).startsWith(u"v=0"_s));
        QCOMPARE(q(sync.offer().type()), u"offer"_s);
        QVERIFY(q(sync.offer().sdp()).startsWith(u"v=0"_s));
        QCOMPARE(sync.publish_tracks_size(), 1);
        // Cid and sid are reported together, which ties the local track to the publication the SFU
        // already knows.
        QCOMPARE(q(sync.publish_tracks(0).cid()), camera.videoTrackIds.first());
        QCOMPARE(q(sync.publish_tracks(0).track().sid()), q(info.sid()));
        QVERIFY(sync.subscription().subscribe());
        QCOMPARE(sync.subscription().track_sids_size(), 1);
        QCOMPARE(q(sync.subscription().track_sids(0)), u"TR_wanted"_s);
        // The same labels exist on both connections, so the side is appended to keep them apart:
        // "_reliable" becomes "_reliable@pub" or "_reliable@sub".
        QSet<QString> channels;
        for (const livekit::DataChannelInfo &channel : sync.data_channels())
            channels.insert(q(channel.label()) + (channel.target() == livekit::PUBLISHER ? u"@pub"_s : u"@sub"_s));
        // The SFU's lossy channel may not have opened yet on a loaded machine.
        QVERIFY(channels.contains(u"_reliable@pub"_s));
        QVERIFY(channels.contains(u"_lossy@pub"_s));
        QVERIFY(channels.contains(u"_reliable@sub"_s));

        // The resumed session still carries data.
        QVERIFY(test::await(client.connection.sendData("again", u"chat"_s, {})));
        QVERIFY(spinUntil(
            [&] {
                for (const livekit::DataPacket &packet : sfu.packets)
                    if (packet.user().payload() == "again")
                        return true;
                return false;
            },
            sfuMediaTimeoutMs));
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        settle(binding.disposeStream(camera.streamId));

        // The previous handler returns before the checks, so that a failure among them is printed
        // and not swallowed into `lines`.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        // Without any captured line the loop below would pass having checked nothing.
        QVERIFY(!lines.isEmpty());
        for (const QString &line : std::as_const(lines)) {
            // No line may show the token or its parameter, session descriptions with their ICE
            // credentials, or candidates, which hold network addresses.
            QVERIFY2(!line.contains(u"SECRET"_s) && !line.contains(u"access_token"_s), qPrintable(line));
            QVERIFY2(!line.contains(u"v=0"_s) && !line.contains(u"ice-pwd"_s) && !line.contains(u"ice-ufrag"_s),
                     qPrintable(line));
            QVERIFY2(!line.contains(u"candidate:"_s) && !line.contains(u"typ host"_s), qPrintable(line));
        }
    }

    void aResumeTellsTheSfuEachTracksMuteAndSubscriptionAsTheyStand()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        // Optional, to tell "never tried" from "tried and not sent". It is declared before the
        // client because the handler below refers to it.
        std::optional<bool> sent;
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        QVERIFY(client.bothConnected());
        WebRtcBinding binding(_host->engine.libraryMessenger());
        const LocalMediaStream camera = settle(binding.getUserVideo());
        const livekit::TrackInfo info =
            test::await(client.connection.publish(cameraRequest(camera)), sfuMediaTimeoutMs);
        // The SFU's answer says unmuted. The mute found in the report later can therefore only
        // come from what the client recorded itself.
        QVERIFY(!info.muted());
        livekit::SignalRequest subscription;
        subscription.mutable_subscription()->add_track_sids("TR_kept");
        subscription.mutable_subscription()->add_track_sids("TR_dropped");
        subscription.mutable_subscription()->set_subscribe(true);
        QVERIFY(client.connection.sendSignal(subscription));

        // Muted and one track given up the moment the signal is found down,
        // before the resume.
        livekit::SignalRequest mute;
        mute.mutable_mute()->set_sid(info.sid());
        mute.mutable_mute()->set_muted(true);
        livekit::SignalRequest cancel;
        cancel.mutable_subscription()->add_track_sids("TR_dropped");
        cancel.mutable_subscription()->set_subscribe(false);
        // The handler runs inside the state change, at the moment the signal is lost and before a
        // resume can complete.
        QObject::connect(&client.connection, &SfuTransport::stateChanged, &client.connection,
                         [&](SfuTransport::State state) {
                             // Only the first Reconnecting counts. Both requests are tried,
                             // because the second is reached when the first answers false; a true
                             // from either would make the check below fail.
                             if (state == SfuTransport::State::Reconnecting && !sent)
                                 sent = client.connection.sendSignal(mute) || client.connection.sendSignal(cancel);
                         });
        sfu.cutSignal();
        QVERIFY(spinUntil([&] { return client.resumes == 1; }, sfuMediaTimeoutMs));
        // Both requests were turned down as unsent, yet they must not be lost: the report after
        // the resume has to include their effect.
        QCOMPARE(sent, std::optional<bool>(false));
        QVERIFY(spinUntil([&] { return !sfu.requestsOf(livekit::SignalRequest::kSyncState).isEmpty(); }));
        const livekit::SyncState sync = sfu.requestsOf(livekit::SignalRequest::kSyncState).first().sync_state();
        QCOMPARE(sync.publish_tracks_size(), 1);
        QCOMPARE(q(sync.publish_tracks(0).track().sid()), q(info.sid()));
        QVERIFY(sync.publish_tracks(0).track().muted());
        // Of the two subscribed tracks, TR_dropped was given up while the signal was down, so one
        // remains.
        QCOMPARE(sync.subscription().track_sids_size(), 1);
        QCOMPARE(q(sync.subscription().track_sids(0)), u"TR_kept"_s);
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
        settle(binding.disposeStream(camera.streamId));
    }

    void aSenderThePluginRefusesSendsNothingAndHoldsNoCapture_data()
    {
        // One row refuses a call made by publish(), the other a call made by unpublish(). Both
        // must end with the same clean state.
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("failure");
        QTest::newRow("the encoding at publishing")
            << u"rtpSenderSetParameters"_s << u"The track's encoding could not be applied"_s;
        QTest::newRow("the removal at unpublishing")
            << u"removeTrack"_s << u"The track's sender could not be taken off the connection"_s;
    }

    void aSenderThePluginRefusesSendsNothingAndHoldsNoCapture()
    {
        QFETCH(QString, refused);
        QFETCH(QString, failure);
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        WebRtcBinding binding(_host->engine.libraryMessenger());
        // A microphone and not the camera, because the audio manager can tell whether anything
        // still captures from it.
        const LocalMediaStream microphone = settle(binding.getUserAudio());
        // Put in place after connecting, so the refusal meets only the publication under test.
        refuseOnChannel(*_host, refused);
        SfuPublishRequest request;
        request.trackId = microphone.audioTrackIds.first();
        request.streamName = u"PA_me|microphone"_s;
        request.request.set_name("microphone");
        request.request.set_type(livekit::AUDIO);
        request.request.set_source(livekit::MICROPHONE);
        // Needed for the first row: with an encoding to apply, publishing has to set the sender's
        // parameters, the call that is refused there.
        request.encoding = QVariantMap{{u"maxBitrate"_s, 32000}};
        QString error;
        // One block serves both rows. If the encoding is refused, publish() throws and unpublish()
        // is never reached; if the removal is refused, publish() succeeds and unpublish() throws.
        try {
            const livekit::TrackInfo info = test::await(client.connection.publish(request), sfuMediaTimeoutMs);
            test::await(client.connection.unpublish(q(info.sid())), sfuMediaTimeoutMs);
        } catch (const SfuSignalError &caught) {
            error = caught.message;
        }
        QCOMPARE(error, failure);
        // Whichever step failed, no sender may still carry the track, although in the second row
        // the plugin refused to remove the sender.
        QCOMPARE(sentTracks(*_host, client.connection.publisherConnectionId()), QStringList());
        // Nothing but its own stream holds the microphone open.
        settle(binding.disposeStream(microphone.streamId));
        // Once its own stream is disposed of, a capture that still runs would mean that the
        // connection kept a hold on the track.
        QVERIFY(spinUntil([] { return !AudioManager::sharedInstance().isCapturing(); }));
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
    }

    void aResumeTheSfuCannotHonourRejoins()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        SfuConnectOptions options;
        // Virtual time is stepped through the back-off; the connections
        // themselves take real time, which must not count against them.
        options.connectTimeout = Milliseconds(3600 * 1000);
        QVERIFY(client.connectTo(sfu, options));
        QVERIFY(client.bothConnected());
        // Set before the cut, so that the resume already meets an SFU that no longer knows the
        // session.
        sfu.forgetSessions = true;
        sfu.cutSignal();
        // Virtual time steps through the back-off until the new join is
        // asked for, and then stands still: the join takes real time, and a
        // clock running on meanwhile would time the connection out.
        QVERIFY(client.stepUntil([&] { return sfu.requested.size() >= 3; }));
        QVERIFY(spinUntil([&] { return client.rejoins.size() == 1; }, sfuMediaTimeoutMs));
        QCOMPARE(client.resumes, 0);
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        // The resume, then new joins only. A loaded machine may need the join
        // twice: virtual time steps on while the real connection is made.
        QVERIFY2(sfu.requested.size() >= 3, qPrintable(QUrl::toStringList(sfu.requested).join(u" | "_s)));
        QCOMPARE(QUrlQuery(sfu.requested[1]).queryItemValue(u"reconnect"_s), u"1"_s);
        // After the refused resume no attempt may try to resume again, however many joins it took.
        for (qsizetype i = 2; i < sfu.requested.size(); ++i)
            QVERIFY2(!QUrlQuery(sfu.requested[i]).hasQueryItem(u"reconnect"_s),
                     qPrintable(sfu.requested[i].toString()));
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
    }

    void aFailedConnectionRejoins_data()
    {
        // Two rows lose a connection without the client having asked for it; the third leaves both
        // intact and has the server demand the new join.
        QTest::addColumn<QString>("loss");
        QTest::newRow("publisher closed under the session") << u"publisher"_s;
        QTest::newRow("subscriber closed under the session") << u"subscriber"_s;
        QTest::newRow("server asks to reconnect") << u"leave"_s;
    }

    void aFailedConnectionRejoins()
    {
        QFETCH(QString, loss);
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        QVERIFY(client.bothConnected());
        const QString publisher = client.connection.publisherConnectionId();
        const QString subscriber = client.connection.subscriberConnectionId();

        // The close goes straight to the plugin, past the connection under test, which must notice
        // the loss by itself.
        if (loss == u"leave")
            sfu.sendLeave(livekit::LeaveRequest::RECONNECT, livekit::UNKNOWN_REASON);
        else
            QVERIFY(_host->ok(u"peerConnectionClose"_s,
                              QVariantMap{{u"peerConnectionId"_s, loss == u"publisher" ? publisher : subscriber}}));
        // No virtual time is stepped, so the first new join has to begin without a back-off delay.
        QVERIFY(spinUntil([&] { return client.rejoins.size() == 1; }, sfuMediaTimeoutMs));
        QCOMPARE(client.connection.state(), SfuTransport::State::Connected);
        QVERIFY(client.states.contains(SfuTransport::State::Reconnecting));
        QCOMPARE(client.resumes, 0);
        // A new join, with the same token and no resume.
        QCOMPARE(sfu.requested.size(), 2);
        QVERIFY(!QUrlQuery(sfu.requested.last()).hasQueryItem(u"reconnect"_s));
        // Full decoding is needed because the query otherwise keeps an encoded plus sign as it is.
        // The comparison then shows that the plus arrived as a plus and not as a space.
        QCOMPARE(QUrlQuery(sfu.requested.last()).queryItemValue(u"access_token"_s, QUrl::FullyDecoded),
                 u"TOKEN+SECRET"_s);
        QCOMPARE(q(client.rejoins.first().participant().sid()), u"PA_me"_s);
        // New ids on both sides, even where only one connection was lost: a rejoin replaces the
        // pair.
        QVERIFY(client.connection.publisherConnectionId() != publisher);
        QVERIFY(client.connection.subscriberConnectionId() != subscriber);
        QVERIFY(client.bothConnected());
        // The old connections are gone from the plugin.
        QVERIFY(spinUntil([&] {
            return !_host->plugin().peerConnections.contains(publisher) &&
                   !_host->plugin().peerConnections.contains(subscriber);
        }));
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
    }

    void attemptsRunOutIntoDisconnected()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        SfuConnectOptions options;
        options.reconnectAttempts = 3;
        options.reconnectDelay = Milliseconds(400);
        QVERIFY(client.connectTo(sfu, options));
        QVERIFY(client.bothConnected());
        // Switched on only after the session stands, so the join succeeds and all later sockets
        // are refused.
        sfu.refuseSockets = true;
        sfu.cutSignal();
        // The attempts are spaced by delays on the virtual clock, which has to be stepped for them
        // to run out.
        QVERIFY(client.stepUntil([&] { return !client.ends.isEmpty(); }));
        QCOMPARE(client.ends, QList<livekit::DisconnectReason>{livekit::SIGNAL_CLOSE});
        QCOMPARE(client.connection.state(), SfuTransport::State::Disconnected);
        // Only the last two entries are compared: reconnecting is followed directly by the end,
        // with no Connected between them.
        QCOMPARE(client.states.mid(client.states.size() - 2),
                 (QList<SfuTransport::State>{SfuTransport::State::Reconnecting, SfuTransport::State::Disconnected}));
        // A resume first, then new joins, three attempts in all.
        QCOMPARE(sfu.requested.size(), 4);
        // Four addresses are the original join plus `reconnectAttempts`, here 3. The first of
        // those attempts is the resume, so it counts against the limit too.
        QCOMPARE(QUrlQuery(sfu.requested[1]).queryItemValue(u"reconnect"_s), u"1"_s);
        QVERIFY(!QUrlQuery(sfu.requested[2]).hasQueryItem(u"reconnect"_s));
        QVERIFY(!QUrlQuery(sfu.requested[3]).hasQueryItem(u"reconnect"_s));
        QVERIFY(client.connection.publisherConnectionId().isEmpty());
        QCOMPARE(client.clock.pendingTimers(), 0);
        QVERIFY(spinUntil(
            [&] {
                // Counted as after a failed connect: the SFU's own two sides do not belong to the
                // client and are left out.
                qsizetype clientConnections = 0;
                for (const QString &id : _host->plugin().peerConnections.keys())
                    if (id != sfu.publisherSide && id != sfu.subscriberSide)
                        ++clientConnections;
                return clientConnections == 0;
            },
            sfuMediaTimeoutMs));
    }

    void aServerLeaveEndsTheSession()
    {
        LoopbackSfu sfu(*_host);
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        // The action DISCONNECT makes this leave final, unlike RECONNECT in the rejoin test. The
        // server's reason must arrive unchanged in `ends`.
        sfu.sendLeave(livekit::LeaveRequest::DISCONNECT, livekit::ROOM_DELETED);
        QVERIFY(spinUntil([&] { return !client.ends.isEmpty(); }, sfuMediaTimeoutMs));
        QCOMPARE(client.ends, QList<livekit::DisconnectReason>{livekit::ROOM_DELETED});
        QCOMPARE(client.connection.state(), SfuTransport::State::Disconnected);
        QVERIFY(!client.states.contains(SfuTransport::State::Reconnecting));
        // Only the original join was asked for: a session the server has ended is not tried again.
        QCOMPARE(sfu.requested.size(), 1);
    }

    // A join that makes the subscriber primary is connected by the SFU's
    // offer alone and resumes without a publisher; the first message offers
    // the publisher, whose channel carries it.
    void aSubscriberPrimaryOffersThePublisherForTheFirstMessage()
    {
        LoopbackSfu sfu(*_host);
        // Set before the client joins, because the choice reaches the client in the join response.
        sfu.subscriberPrimary = true;
        QVERIFY(sfu.start());
        ConnectionClient client(*_host);
        QVERIFY(client.connectTo(sfu));
        QVERIFY(client.connection.join().subscriber_primary());
        // The client has made no offer although connect() has returned, so the subscriber alone
        // was enough to count as connected.
        QVERIFY(sfu.requestsOf(livekit::SignalRequest::kOffer).isEmpty());
        QCOMPARE(client.connectionState(client.connection.subscriberConnectionId()), u"connected"_s);

        sfu.cutSignal();
        QVERIFY(spinUntil([&] { return client.resumes == 1; }, sfuMediaTimeoutMs));
        QVERIFY(client.rejoins.isEmpty());
        QVERIFY(sfu.requestsOf(livekit::SignalRequest::kOffer).isEmpty());

        // Called once and not repeated until true, unlike in the first data test: this call itself
        // has to offer the publisher and wait for its channel before it answers.
        QVERIFY(test::await(client.connection.sendData("hello", u"chat"_s, {}), sfuMediaTimeoutMs));
        // One offer in the whole session: neither the join nor the resume made one, and the
        // message needed just one.
        QCOMPARE(sfu.requestsOf(livekit::SignalRequest::kOffer).size(), 1);
        QVERIFY(spinUntil([&] { return !sfu.packets.isEmpty(); }, sfuMediaTimeoutMs));
        QCOMPARE(QByteArray::fromStdString(sfu.packets.first().user().payload()), QByteArray("hello"));
        test::await(client.connection.disconnect(), sfuMediaTimeoutMs);
    }

private:
    // Held by pointer so that init() can build a new host for each test and cleanup() can destroy
    // it at a chosen moment. Clients keep a reference to it and must be gone by then.
    std::unique_ptr<MediaHost> _host;
};

// The moc file is included after this line because the class with Q_OBJECT is defined in this
// source file and not in a header.
PLIMOR_TEST_GUILESS_MAIN(SfuConnectionTest)
#include "tst_connection.moc"
