// How call engines agree on their connections: the polite side of a
// collision, the media description in the SDP and on the data channel,
// signals that arrive late, twice, out of order or not for this call, and a
// peer that never connects.

#include "call_test_support.h"
#include "support/test_main/test_main.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The signal carries only the call, the sender and the type, with neither an SDP nor a candidate.
// Cases built on it therefore turn on whether the engine takes the signal up at all, not on how it
// reads a payload.
JsonMap signalFrom(const QString &callId, const QString &from, const QString &type)
{
    JsonMap signal;
    signal.insert(u"call_id"_s, callId);
    signal.insert(u"from"_s, from);
    signal.insert(u"type"_s, type);
    return signal;
}

// Builds the document that travels both in the SDP line and through the acceptance check, so the
// round trip and the limit cases use the same two keys.
JsonMap sourcesDocument(JsonMap sources, Json microphones)
{
    JsonMap document;
    document.insert(u"media_sources"_s, sources);
    // An absent value leaves the key out altogether, which is a different document from one where
    // the key is present and holds null. The acceptance rows cover both.
    if (!microphones.isAbsent())
        document.insert(u"microphone_tracks"_s, microphones);
    return document;
}

// The first audio section names two tracks, mic-1 on its own msid line and mic-2 on an ssrc line,
// while "other" belongs to the second section and must not be picked up. The text ends with a line
// break, so a test can append a further line directly.
const QString audioSdp = u"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                         "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=msid:stream-a mic-1\r\n"
                         "a=ssrc:42 msid:stream-a mic-2\r\n"
                         "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=msid:stream-b other\r\n"_s;

} // namespace

// The tests of static helpers need no harness, so there is no shared init: a test that needs the
// service and media starts the harness itself. QtTest runs cleanup after each function and each
// data row, so stop() also has to cope with a harness that was never started.
class CallSignallingTest : public QObject {
    Q_OBJECT

    CallHarness _harness;

    // Two clients in call "80", started and online.
    std::pair<CallClient *, CallClient *> twoInCall()
    {
        // The harness holds both clients and the caller gets pointers to them, so adding the
        // second must not move the first.
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        // QVERIFY expands to a plain return and cannot be used in a function with a result. A null
        // pair reports the failure instead, and callers have to verify both pointers before using
        // them.
        if (!_harness.online(alice) || !_harness.online(bob))
            return {nullptr, nullptr};
        const JsonMap record = addFakeCall(_harness.service(), u"80"_s, {u"1001"_s, u"1002"_s});
        // Each engine gets its own copy of the record, so a change one makes to it cannot show up
        // in the other. Neither has been told of a joined user yet: the caller sets its delivery
        // hooks first and then starts the negotiation with joined().
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        return {&alice, &bob};
    }

private Q_SLOTS:
    void cleanup() { _harness.stop(); }

    void politeSide_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("polite");
        // As texts "12" sorts before "9", so this row holds only if the ids are compared as
        // numbers.
        QTest::newRow("lower number yields") << u"9"_s << u"12"_s << true;
        QTest::newRow("higher number keeps its offer") << u"12"_s << u"9"_s << false;
        // These are 2^64 and 2^64 + 1, both too large for an unsigned 64-bit integer, yet they
        // still have to be ordered.
        QTest::newRow("beyond 64 bits") << u"18446744073709551616"_s << u"18446744073709551617"_s << true;
        // A plain text comparison would put "5" before "guest" and give false. An id that is not a
        // number yields to one that is.
        QTest::newRow("text against a number") << u"guest"_s << u"5"_s << true;
        QTest::newRow("texts compare as texts") << u"alpha"_s << u"beta"_s << true;
        QTest::newRow("texts, other side") << u"beta"_s << u"alpha"_s << false;
        // Both ids have the value 7, so the number alone would leave a tie and neither side would
        // yield. The text decides: "0" sorts before "7", so "07" is the polite one.
        QTest::newRow("equal numbers, as texts") << u"07"_s << u"7"_s << true;
        QTest::newRow("equal numbers, other side") << u"7"_s << u"07"_s << false;
    }
    void politeSide()
    {
        QFETCH(QString, own);
        QFETCH(QString, remote);
        QFETCH(bool, polite);
        QCOMPARE(P2PCallEngine::politePeer(own, remote), polite);
        // Exactly one side of a pair yields, or a collision never resolves.
        QCOMPARE(P2PCallEngine::politePeer(remote, own), !polite);
    }

    void sourcesLineRoundTrips()
    {
        const JsonMap document = sourcesDocument(JsonMap{{u"cam-1"_s, u"camera"_s}}, JsonList{u"mic-1"_s, u"mic-2"_s});
        const QString line = P2PCallEngine::sourcesLine(document);
        QVERIFY(line.startsWith(u"a=x-plimor-sources:"_s));
        QVERIFY(line.endsWith(u"\r\n"_s));

        const QString sdp = P2PCallEngine::sdpWithSourcesLine(audioSdp, line);
        // The line has to land in the session part, after the last session line and before the
        // first media section. Behind an "m=" line it would belong to that section.
        QVERIFY(sdp.indexOf(line) < sdp.indexOf(u"m=audio"_s));
        QVERIFY(sdp.indexOf(u"t=0 0\r\n"_s) < sdp.indexOf(line));
        QCOMPARE(P2PCallEngine::sourcesFromSdpLine(sdp), std::optional<JsonMap>(document));

        // With no media section the line goes to the end, and since this text lacks a final line
        // break, one is added first. Otherwise the new line would run into "s=-".
        const QString bare = u"v=0\r\ns=-"_s;
        QCOMPARE(P2PCallEngine::sdpWithSourcesLine(bare, line), bare + u"\r\n"_s + line);
    }

    void unusableSourcesLinesAreIgnored_data()
    {
        QTest::addColumn<QString>("line");
        const QString prefix = u"a=x-plimor-sources:"_s;
        // The length covers the whole line: 19 characters of prefix and 4078 of filler make 4097.
        QTest::newRow("too long") << prefix + QString(4097 - prefix.size(), u'A');
        // Base64 comes in groups of four characters, and three without padding are not a whole
        // group.
        QTest::newRow("no padding") << prefix + u"e30"_s;
        // The length is right here, but "+" and "/" do not occur in the URL-safe alphabet, which
        // has "-" and "_" in their place.
        QTest::newRow("standard alphabet") << prefix + u"ab+/"_s;
        QTest::newRow("not UTF-8") << prefix + QString::fromLatin1(QByteArray("\xff\xfe", 2).toBase64());
        QTest::newRow("not JSON") << prefix + QString::fromLatin1(QByteArray("{nope").toBase64());
    }
    void unusableSourcesLinesAreIgnored()
    {
        QFETCH(QString, line);
        // A line that cannot be decoded gives no value at all, unlike the empty document that
        // valid JSON of the wrong type gives in the next test.
        QCOMPARE(P2PCallEngine::sourcesFromSdpLine(audioSdp + line + u"\r\n"_s), std::nullopt);
    }

    void aSourcesLineThatIsNoObjectReadsAsEmpty()
    {
        // The line decodes to valid JSON, but to a list instead of an object. It is also appended
        // without a line break, so the reader has to accept a line that ends with the SDP.
        const QString line = u"a=x-plimor-sources:"_s + QString::fromLatin1(QByteArray("[1]").toBase64());
        QCOMPARE(P2PCallEngine::sourcesFromSdpLine(audioSdp + line), std::optional<JsonMap>(JsonMap()));
    }

    void theMicrophoneFallsBackToTheFirstAudioSection()
    {
        QCOMPARE(P2PCallEngine::msidTracksOfFirstAudio(audioSdp), (QSet<QString>{u"mic-1"_s, u"mic-2"_s}));
        // A video section with an msid does not stand in for a missing audio section: the result
        // is empty.
        QVERIFY(P2PCallEngine::msidTracksOfFirstAudio(u"v=0\r\nm=video 9 RTP 96\r\na=msid:s v\r\n"_s).isEmpty());
    }

    void mediaSourcesDocuments_data()
    {
        QTest::addColumn<JsonMap>("document");
        QTest::addColumn<bool>("accepted");
        // The index keeps the keys distinct, so the map really holds nine entries. Each has an
        // accepted kind, which leaves the number of entries as the reason for the refusal.
        JsonMap nine;
        for (int index = 0; index < 9; ++index)
            nine.insert(u"screen-%1"_s.arg(index), u"screen"_s);
        QTest::newRow("camera and screen")
            << sourcesDocument(JsonMap{{u"c"_s, u"camera"_s}, {u"s"_s, u"screen"_s}, {u"a"_s, u"screen_audio"_s}},
                               JsonList{u"m"_s})
            << true;
        QTest::newRow("no microphone list") << sourcesDocument(JsonMap(), Json()) << true;
        QTest::newRow("null microphone list") << sourcesDocument(JsonMap(), nullptr) << true;
        QTest::newRow("nine sources") << sourcesDocument(nine, Json()) << false;
        QTest::newRow("long track id") << sourcesDocument(JsonMap{{QString(129, u'x'), u"camera"_s}}, Json()) << false;
        QTest::newRow("unknown kind") << sourcesDocument(JsonMap{{u"v"_s, u"video"_s}}, Json()) << false;
        QTest::newRow("three microphones") << sourcesDocument(JsonMap(), JsonList{u"a"_s, u"b"_s, u"c"_s}) << false;
        QTest::newRow("empty microphone id") << sourcesDocument(JsonMap(), JsonList{u""_s}) << false;
        // A document that has other keys but no "media_sources" is refused, whereas an empty
        // sources map is accepted above.
        QTest::newRow("no sources map") << JsonMap{{u"quality"_s, u"good"_s}} << false;
    }
    void mediaSourcesDocuments()
    {
        QFETCH(JsonMap, document);
        QFETCH(bool, accepted);
        QCOMPARE(P2PCallEngine::acceptableMediaSources(document), accepted);
    }

    void signalsNotMeantForThisCallAreDropped_data()
    {
        QTest::addColumn<JsonMap>("signal");
        QTest::addColumn<int>("peers");
        // The first three rows share one type and differ in call id or sender, so the refusal
        // comes from those fields.
        QTest::newRow("another call") << signalFrom(u"81"_s, u"1002"_s, u"restart"_s) << 0;
        QTest::newRow("from this user") << signalFrom(u"80"_s, u"1001"_s, u"restart"_s) << 0;
        QTest::newRow("no sender") << signalFrom(u"80"_s, u""_s, u"restart"_s) << 0;
        // A known sender gets a peer even for a type this client ignores,
        // so that its next signal finds the connection ready.
        QTest::newRow("unknown type") << signalFrom(u"80"_s, u"1002"_s, u"wave"_s) << 1;
    }
    void signalsNotMeantForThisCallAreDropped()
    {
        QFETCH(JsonMap, signal);
        QFETCH(int, peers);
        QVERIFY(_harness.start());
        CallClient &alice = _harness.addClient(u"1001"_s);
        // Alice has begun call 80 but was not told that anyone joined, so a peer counted below can
        // only come from the signal.
        _harness.begin(alice, addFakeCall(_harness.service(), u"80"_s, {u"1001"_s, u"1002"_s}));
        test::await(alice.call->handleSignal(signal), mediaTimeoutMs);
        QCOMPARE(alice.call->peerIds().size(), peers);
        // Taking up or dropping a signal must not cost a request for ICE servers.
        QCOMPARE(_harness.service().count("GET", u"/calls/ice"_s), 0);
        QVERIFY(!alice.call->lastError());
    }

    void lateDuplicatedAndReorderedSignalsStillConnect_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("as sent") << u"as sent"_s;
        QTest::newRow("each twice") << u"twice"_s;
        QTest::newRow("candidates before the offer") << u"candidates first"_s;
        QTest::newRow("reversed") << u"reversed"_s;
    }
    void lateDuplicatedAndReorderedSignalsStillConnect()
    {
        QFETCH(QString, order);
        QVERIFY(_harness.start());
        const auto [alice, bob] = twoInCall();
        QVERIFY(alice && bob);

        QList<JsonMap> held;
        // Two of the orders need a batch to rearrange, so delivery is held back at first; the
        // other two pass signals on as they come.
        bool holding = order == u"candidates first" || order == u"reversed";
        // The flag and the list are captured by reference, so clearing the flag later switches
        // this same handler to direct delivery.
        bob->deliver = [&held, &holding, order, bob](const JsonMap &signal) {
            if (holding) {
                held.append(signal);
                return;
            }
            bob->handOver(signal);
            if (order == u"twice")
                bob->handOver(signal);
        };
        // Only Alice is told of the other user, so she makes the offer and Bob gets his peer from
        // the signal he receives.
        test::await(alice->call->joined({u"1002"_s}), mediaTimeoutMs);
        if (holding) {
            const auto typeHeld = [&held](const QString &type) {
                return std::any_of(held.begin(), held.end(),
                                   [&type](const JsonMap &signal) { return string(signal[u"type"]) == type; });
            };
            // Without both an offer and a candidate in the batch, rearranging it would not put any
            // candidate before the offer.
            QVERIFY(spinUntil([&] { return typeHeld(u"offer"_s) && typeHeld(u"ice"_s); }, mediaTimeoutMs));
            // The flag is cleared before the replay, so signals that arrive from now on reach Bob
            // directly instead of staying in the list. The batch is moved out, so the list is
            // empty while it is handed over.
            holding = false;
            QList<JsonMap> batch = std::exchange(held, {});
            // An offer followed by candidates 1 and 2 becomes 2, 1, offer when reversed. The
            // partition is stable and gives 1, 2, offer, so there only the offer comes late.
            if (order == u"reversed")
                std::reverse(batch.begin(), batch.end());
            else
                std::stable_partition(batch.begin(), batch.end(),
                                      [](const JsonMap &signal) { return string(signal[u"type"]) == u"ice"; });
            for (const JsonMap &signal : batch)
                bob->handOver(signal);
        }
        QVERIFY(
            spinUntil([&] { return alice->connectedTo(u"1002"_s) && bob->connectedTo(u"1001"_s); }, mediaTimeoutMs));
        // Repeated or early signals must all end up at one peer and not open a second.
        QCOMPARE(bob->call->peerIds(), QList<QString>{u"1001"_s});
        // A connected state alone does not show that media flows, so the test also waits for more
        // than ten audio packets.
        QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(bob->peer(u"1001"_s)->connection) > 10; },
                          mediaTimeoutMs));
    }

    void signalsBeforeTheStartWaitForIt()
    {
        QVERIFY(_harness.start());
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"82"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());

        // Bob's engine learns of the call only after the offer came.
        QList<JsonMap> early;
        bob.deliver = [&early](const JsonMap &signal) { early.append(signal); };
        test::await(alice.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return !early.isEmpty(); }, mediaTimeoutMs));
        bob.deliver = [&bob](const JsonMap &signal) { bob.handOver(signal); };
        // Not started: nothing to queue for.
        test::await(bob.call->handleSignal(early.first()), mediaTimeoutMs);
        QVERIFY(bob.call->peerIds().isEmpty());

        JsonMap ice;
        ice.insert(u"ice_servers"_s, JsonList());
        // The test calls begin() itself and keeps the task, because it needs the time in which the
        // start is under way. A QCoro task runs at once up to its first suspension, so the signals
        // below meet an engine that is starting.
        QCoro::Task<> starting = bob.call->begin(record.copy(), ice, false, JsonMap(), bob.userId, false);
        // This includes the first signal again, since the engine that had not started kept nothing
        // of it.
        for (const JsonMap &signal : early)
            bob.handOver(signal);
        test::await(std::move(starting), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
    }

    void theEngineGoingDuringARollbackIsSafe()
    {
        QVERIFY(_harness.start());
        // 9 is below 12, so this client is the polite side and the one that has to roll back.
        CallClient &low = _harness.addClient(u"9"_s);
        CallClient &high = _harness.addClient(u"12"_s);
        QVERIFY(_harness.online(low) && _harness.online(high));
        const JsonMap record = addFakeCall(_harness.service(), u"90"_s, {u"9"_s, u"12"_s});
        _harness.begin(low, record.copy());
        _harness.begin(high, record.copy());

        // Both offer; the polite side sees the other's offer only once its
        // own is out, so it has to roll back.
        QList<JsonMap> held;
        low.deliver = [&held](const JsonMap &signal) { held.append(signal); };
        // The other client never sees this side's offer and so cannot answer it. That keeps the
        // collision in place until the test hands over the held offer.
        high.deliver = [](const JsonMap &) {};
        test::await(low.call->joined({u"12"_s}), mediaTimeoutMs);
        test::await(high.call->joined({u"9"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] {
            return std::any_of(held.begin(), held.end(),
                               [](const JsonMap &signal) { return string(signal[u"type"]) == u"offer"; });
        }));
        const JsonMap offer = *std::find_if(held.begin(), held.end(),
                                            [](const JsonMap &signal) { return string(signal[u"type"]) == u"offer"; });

        // The engine goes while the rollback asks for its own offer.
        MediaPlugin &plugin = _harness.media().plugin();
        bool gone = false;
        // The handler stands in front of the plugin and still forwards each call. The pending call
        // thus gets its reply, and the engine's coroutine resumes after the engine has been
        // destroyed.
        _harness.media().engine.programMessenger().setMethodCallHandler(
            MediaPlugin::channelName,
            [&plugin, &low, &gone](const MethodCall &call, MethodResult result) {
                // The check on the pointer makes the reset happen once, at the first such request
                // after the offer is handed over.
                if (call.method == u"getLocalDescription" && low.call) {
                    low.call.reset();
                    gone = true;
                }
                plugin.handleMethodCall(call, result);
            },
            &plugin);
        QCoro::Task<> handling = low.call->handleSignal(offer);
        test::await(std::move(handling), mediaTimeoutMs);
        // Proves that the rollback got as far as the request. Without this check the test would
        // also pass if the engine had never been destroyed midway.
        QVERIFY(gone);
        QVERIFY(!low.call);
    }

    void aPeerThatNeverConnectsIsRestartedThenTheCallEnds()
    {
        QVERIFY(_harness.start());
        // The service loses every candidate: no connection can form.
        FakeService &service = _harness.service();
        // The existing handler is fetched before the route is replaced, so offers and answers
        // still take the normal path.
        const FakeHandler relay = service.routeHandler("POST", u"/calls/{id}/signal"_s);
        service.route("POST", u"/calls/{id}/signal"_s, [relay](const FakeRequest &request) {
            // The sender gets a success reply, so it has no failed request to react to: the
            // candidate is simply lost.
            if (string(request.json().toMap()[u"type"]) == u"ice")
                return FakeReply::noContent();
            return relay(request);
        });
        const auto [alice, bob] = twoInCall();
        QVERIFY(alice && bob);
        RecordingClock &clock = _harness.fixture().clock();
        test::await(alice->call->joined({u"1002"_s}), mediaTimeoutMs);
        // Once both sides have a remote description, the offer and answer are through and only the
        // candidates are missing. The wait for the connection is then what the clock below drives.
        QVERIFY(spinUntil([&] { return bob->peer(u"1001"_s) && bob->peer(u"1001"_s)->remoteDescriptionSet; },
                          mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return alice->peer(u"1002"_s)->remoteDescriptionSet; }, mediaTimeoutMs));
        // The offers so far are the baseline, so the restart shows as a growing count and not just
        // as the presence of an offer.
        const int offers = int(std::count_if(bob->signals.begin(), bob->signals.end(), [](const JsonMap &signal) {
            return string(signal[u"type"]) == u"offer";
        }));
        QVERIFY(!alice->connectedTo(u"1002"_s));

        // Just short of the watchdog nothing happens.
        clock.advance(Milliseconds(7999));
        // The fixture's clock stands still here. The 300 ms only give the event loop time to show
        // a request that should not come.
        QVERIFY(!spinUntil([&] { return service.count("GET", u"/calls/ice"_s) > 0; }, 300));

        // At 8 s: fresh ICE servers, then an offer that restarts ICE.
        clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return service.count("GET", u"/calls/ice"_s) >= 1; }, mediaTimeoutMs));
        QVERIFY(spinUntil(
            [&] {
                return std::count_if(bob->signals.begin(), bob->signals.end(), [](const JsonMap &signal) {
                           return string(signal[u"type"]) == u"offer";
                       }) > offers;
            },
            mediaTimeoutMs));
        // A restart is no failure yet: the call goes on and the relay has not been asked for.
        QVERIFY(alice->call->active());
        QCOMPARE(service.count("POST", u"/calls/80/escalate"_s), 0);

        // 15 s after the restart the call asks for the relay server, which
        // this build cannot join: the call ends with that reason, once.
        clock.advance(Milliseconds(15000));
        QVERIFY(spinUntil([&] { return !alice->call->active() && !bob->call->active(); }, mediaTimeoutMs));
        QCOMPARE(alice->call->lastError().value_or(QString()), u"Call relay unavailable"_s);
        QVERIFY(alice->call->peerIds().isEmpty());
        QVERIFY(service.count("POST", u"/calls/80/escalate"_s) >= 1);
        // Both clients may have asked for the relay, so the count is taken as it stands. Another
        // 120 s on the clock must not raise it, which shows that no timer of the ended call still
        // acts.
        const int escalations = service.count("POST", u"/calls/80/escalate"_s);
        clock.advance(Milliseconds(120000));
        QVERIFY(!spinUntil([&] { return service.count("POST", u"/calls/80/escalate"_s) > escalations; }, 500));
        QCOMPARE(alice->call->lastError().value_or(QString()), u"Call relay unavailable"_s);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// meta-object code has to be included below it.
PLIMOR_TEST_GUILESS_MAIN(CallSignallingTest)
#include "tst_call_signalling.moc"
