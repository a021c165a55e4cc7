// Two and three engines of one process call each other through the service
// double: offers, answers and candidates travel as REST posts and gateway
// events, the media as RTP between loopback connections of the media plugin.

#include "call_test_support.h"
#include "support/test_main/test_main.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs whole calls between engines that share one process and checks what each side ends up
// knowing about the other. A test brings its clients online where signals must reach them,
// registers a call record with the service double, hands each engine a copy through begin, and
// lets one side dial with joined. The other side's peer then grows out of the offer it receives.
// Since results arrive through the event loop, they are polled with spinUntil, and timed behaviour
// is driven by advancing the harness clock. The single harness is started and stopped around each
// test, so no call outlives its test.
class CallMeshTest : public QObject {
    Q_OBJECT

    CallHarness _harness;

private Q_SLOTS:
    // Qt Test calls this before each test function and skips that function if the check fails, so
    // the tests can take a running harness for granted.
    void init() { QVERIFY(_harness.start()); }
    // Runs after a failed test too: a failing QVERIFY only returns from the test function.
    void cleanup() { _harness.stop(); }

    // Follows one call from dial to hang-up. The steps build on each other: the channel checks
    // need the connection, and the documents sent by hand need the channel to be open.
    void callAnswerTalkAndHangUp()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"77"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        QVERIFY(alice.call->ready() && bob.call->ready());
        // Begun but not dialled, the call has no peer yet, and its path says so.
        QCOMPARE(alice.call->pathLabel(), u"connecting"_s);

        // Only Alice dials. The list holds her own id as well, as a participant list does, and the
        // next check shows that she made no peer of herself: two ids go in, one peer comes out.
        test::await(alice.call->joined({u"1001"_s, u"1002"_s}), mediaTimeoutMs);
        QCOMPARE(alice.call->peerIds(), QList<QString>{u"1002"_s});
        // Each engine keeps its own view of the connection, and one may see it up before the
        // other, so both are polled.
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
        QVERIFY(alice.call->connectedAt().has_value());

        // The offer announced its microphone in the SDP; the data channel
        // carries the same media description once it opens.
        const JsonMap offer = bob.signals.first();
        QCOMPARE(string(offer[u"type"]), u"offer"_s);
        QCOMPARE(string(offer[u"from"]), u"1001"_s);
        // The media description travels inside the SDP as a session attribute of its own, so Bob
        // can learn which tracks are the microphone before any data channel exists.
        QVERIFY(string(offer[u"sdp"]).contains(u"a=x-plimor-sources:"_s));
        QVERIFY(spinUntil([&] { return alice.peer(u"1002"_s)->dataOpen && bob.peer(u"1001"_s)->dataOpen; },
                          mediaTimeoutMs));
        const QSet<QString> aliceMicrophone = trackSet(alice.call->microphoneStream()->audioTrackIds);
        const QSet<QString> bobMicrophone = trackSet(bob.call->microphoneStream()->audioTrackIds);
        // Compares what Bob noted about Alice with the ids of her own stream, then the reverse.
        // Both must hold before the test overwrites Bob's notes below, or a late description could
        // undo the made-up one.
        QVERIFY(spinUntil([&] { return bob.peer(u"1001"_s)->microphoneTracks == aliceMicrophone; }));
        QVERIFY(spinUntil([&] { return alice.peer(u"1002"_s)->microphoneTracks == bobMicrophone; }));

        // Track kinds and the quality word arrive on the "plimor" channel
        // as JSON text, whatever the descriptions said before.
        WebRtcBinding binding(_harness.media().engine.libraryMessenger());
        // The handle is taken from Alice's peer and written to directly, so Bob receives documents
        // her engine never composed. The dereference relies on the wait for dataOpen above.
        const DataChannelHandle channel = *alice.peer(u"1002"_s)->dataChannel;
        QCOMPARE(channel.label, u"plimor"_s);
        JsonMap sources;
        sources.insert(u"cam-9"_s, u"camera"_s);
        sources.insert(u"screen-9"_s, u"screen"_s);
        JsonMap document;
        document.insert(u"media_sources"_s, sources);
        document.insert(u"microphone_tracks"_s, JsonList{u"mic-9"_s});
        document.insert(u"quality"_s, u"bad"_s);
        test::await(binding.sendText(channel, QString::fromUtf8(encodeJson(document))), mediaTimeoutMs);
        // The quality word doubles as the sign that the document was handled. Sources and
        // microphone tracks came in the same document, so they are compared right after it without
        // a wait of their own.
        QVERIFY(spinUntil([&] { return bob.peer(u"1001"_s)->quality == u"bad"; }, mediaTimeoutMs));
        QCOMPARE(bob.peer(u"1001"_s)->mediaSources, sources);
        QCOMPARE(bob.peer(u"1001"_s)->microphoneTracks, (QSet<QString>{u"mic-9"_s}));
        // A refused document changes nothing.
        JsonMap refused;
        // The kind "video" is what gets this document refused; "camera" and "screen" were accepted
        // above.
        refused.insert(u"media_sources"_s, JsonMap{{u"v"_s, u"video"_s}});
        test::await(binding.sendText(channel, QString::fromUtf8(encodeJson(refused))), mediaTimeoutMs);
        JsonMap good;
        good.insert(u"quality"_s, u"good"_s);
        // Sent behind the refused document on the same channel. Once "good" shows up, the refused
        // one has been dealt with, so finding the old sources afterwards proves they were kept,
        // not just that nothing had arrived yet.
        test::await(binding.sendText(channel, QString::fromUtf8(encodeJson(good))), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return bob.peer(u"1001"_s)->quality == u"good"; }, mediaTimeoutMs));
        QCOMPARE(bob.peer(u"1001"_s)->mediaSources, sources);

        // The tones flow both ways.
        QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(bob.peer(u"1001"_s)->connection) > 10; },
                          mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(alice.peer(u"1002"_s)->connection) > 10; },
                          mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return !bob.peer(u"1001"_s)->audioTracks.isEmpty(); }, mediaTimeoutMs));

        // Alice hangs up; the service tells Bob, whose engine lets her go.
        test::await(alice.call->close(), mediaTimeoutMs);
        QVERIFY(!alice.call->active());
        QVERIFY(alice.call->peerIds().isEmpty());
        // Closing the engine and leaving the call are two steps: the test posts the leave itself,
        // through Alice's API client, once her engine has closed.
        test::await(alice.api->request(HttpMethod::Post, u"/calls/77/leave"_s));
        QVERIFY(spinUntil([&] { return bob.call->peerIds().isEmpty(); }, mediaTimeoutMs));
        // A far end that leaves is a normal end, so Bob's engine must not report it as an error.
        QVERIFY(!bob.call->lastError());
    }

    // Checks speech detection against the test tones, first with both microphones on, then with
    // Bob's off and on again. Time comes from the harness clock, the levels from the running media
    // plugin.
    void theSpeechPassFollowsTheTonesAndTheMute()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"77"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({u"1001"_s, u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return !bob.peer(u"1001"_s)->audioTracks.isEmpty(); }, mediaTimeoutMs));

        // The plugin's levels reach each side's speech pass: the far end's
        // tone and its own.
        RecordingClock &clock = _harness.fixture().clock();
        // Every poll moves the clock on by 400 ms before looking. A single advance could fall
        // before the plugin has delivered a level, so the step is repeated until the far end's
        // flag, its level and Bob's own flag agree.
        QVERIFY(spinUntil(
            [&] {
                clock.advance(Milliseconds(400));
                return bob.peer(u"1001"_s)->speaking && bob.peer(u"1001"_s)->level > 0.02 && bob.call->localSpeaking();
            },
            mediaTimeoutMs));

        // Bob's muted tone falls silent on both sides, and comes back.
        const auto bobHeard = [&](bool speaking) {
            // Alice's view of Bob and Bob's view of himself must match in the same poll, so a mute
            // that reached just one side does not pass.
            return spinUntil(
                [&] {
                    clock.advance(Milliseconds(400));
                    return alice.peer(u"1002"_s)->speaking == speaking && bob.call->localSpeaking() == speaking;
                },
                mediaTimeoutMs);
        };
        // Bob has to be heard first. Without this, the silence checked after the mute could simply
        // mean that Alice had never heard him.
        QVERIFY(bobHeard(true));
        test::await(bob.call->microphone(false), mediaTimeoutMs);
        QVERIFY(bob.call->microphoneMuted());
        QVERIFY(bobHeard(false));
        test::await(bob.call->microphone(true), mediaTimeoutMs);
        QVERIFY(bobHeard(true));
    }

    // The ids are chosen so that numeric and text order disagree: 9 is less than 12, but as text
    // "12" sorts before "9". An engine comparing strings would let the wrong side yield.
    void bothOfferAtOnceAndStillConnect()
    {
        CallClient &low = _harness.addClient(u"9"_s);
        CallClient &high = _harness.addClient(u"12"_s);
        QVERIFY(_harness.online(low) && _harness.online(high));
        const JsonMap record = addFakeCall(_harness.service(), u"78"_s, {u"9"_s, u"12"_s});
        _harness.begin(low, record.copy());
        _harness.begin(high, record.copy());

        // Neither dial waits for the other: both offers are on their way
        // before either side has seen the other's.
        Completion<void> lowDial = plimor::share(low.call->joined({u"12"_s}));
        // A QCoro task runs at once up to its first suspension, so the second dial starts before
        // the event loop can deliver the first one's offer.
        Completion<void> highDial = plimor::share(high.call->joined({u"9"_s}));
        // The completions are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame and live as long as it does, while captures would live in the
        // temporary lambda.
        test::await(
            [](Completion<void> a, Completion<void> b) -> QCoro::Task<> {
                co_await a;
                co_await b;
            }(lowDial, highDial),
            mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return low.connectedTo(u"12"_s) && high.connectedTo(u"9"_s); }, mediaTimeoutMs));
        // "9" is below "12" as a number: it yielded; "12" kept its offer.
        QVERIFY(!low.peer(u"12"_s)->ignoreOffer);
        // Connected flags alone would not show that the surviving negotiation carries media, so
        // packets are counted too.
        QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(low.peer(u"12"_s)->connection) > 10; },
                          mediaTimeoutMs));
    }

    // Grows a call from two to three and back. The newcomer does the dialling; the two already in
    // the call only get the longer record.
    void aThirdParticipantJoinsAndLeaves()
    {
        CallClient &a = _harness.addClient(u"1001"_s);
        CallClient &b = _harness.addClient(u"1002"_s);
        CallClient &c = _harness.addClient(u"1003"_s);
        QVERIFY(_harness.online(a) && _harness.online(b) && _harness.online(c));
        JsonMap record = addFakeCall(_harness.service(), u"79"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(a, record.copy());
        _harness.begin(b, record.copy());
        test::await(a.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return a.connectedTo(u"1002"_s) && b.connectedTo(u"1001"_s); }, mediaTimeoutMs));

        // Registers the same call id again with three participants. The test then passes the new
        // record to both running engines itself, before the third one dials them.
        record = addFakeCall(_harness.service(), u"79"_s, {u"1001"_s, u"1002"_s, u"1003"_s});
        a.call->update(record.copy());
        b.call->update(record.copy());
        _harness.begin(c, record.copy());
        test::await(c.call->joined({u"1001"_s, u"1002"_s, u"1003"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil(
            [&] {
                // The newcomer's two connections are checked from both ends, which makes four
                // views. The older pair is checked after the newcomer has left.
                return c.connectedTo(u"1001"_s) && c.connectedTo(u"1002"_s) && a.connectedTo(u"1003"_s) &&
                       b.connectedTo(u"1003"_s);
            },
            mediaTimeoutMs));
        QCOMPARE(a.call->peerIds().size(), 2);

        test::await(c.call->close(), mediaTimeoutMs);
        test::await(c.api->request(HttpMethod::Post, u"/calls/79/leave"_s));
        QVERIFY(spinUntil([&] { return !a.call->peer(u"1003"_s) && !b.call->peer(u"1003"_s); }, mediaTimeoutMs));
        // The departure must cost only the connections to the one who left; the first pair stays
        // connected.
        QVERIFY(a.connectedTo(u"1002"_s) && b.connectedTo(u"1001"_s));
    }

    // Nobody else is online here, so the peers are counted as dialled, not as connected.
    void dialsAtMostThreeOthersAndRefusesAFourth()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        const QStringList everyone{u"1001"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
        _harness.begin(alice, addFakeCall(_harness.service(), u"83"_s, everyone));

        // Her own id does not use up one of the three.
        test::await(alice.call->joined(everyone), mediaTimeoutMs);
        QList<QString> dialled = alice.call->peerIds();
        // Sorted so that the check does not depend on the order in which the engine lists its
        // peers. Of the four others in the list, "5" comes last and is the one left out.
        std::sort(dialled.begin(), dialled.end());
        QCOMPARE(dialled, (QList<QString>{u"2"_s, u"3"_s, u"4"_s}));
        // At least one signal for each of the three peers; further ones may follow, so the count
        // has no upper bound.
        QCOMPARE(_harness.service().count("POST", u"/calls/83/signal"_s) >= 3, true);

        JsonMap fourth;
        fourth.insert(u"call_id"_s, u"83"_s);
        fourth.insert(u"from"_s, u"5"_s);
        fourth.insert(u"type"_s, u"restart"_s);
        try {
            // A signal from an unknown participant could also create a peer. The limit has to hold
            // on this path as well, and the refusal must leave the three existing peers in place.
            test::await(alice.call->handleSignal(fourth), mediaTimeoutMs);
            QFAIL("a fourth peer was accepted");
        } catch (const CallStateError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), u"Call unavailable"_s);
        }
        QCOMPARE(alice.call->peerIds().size(), 3);
    }

    void heartbeatCarriesTheMediaOwnership()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        JsonMap record = addFakeCall(_harness.service(), u"84"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        RecordingClock &clock = _harness.fixture().clock();
        FakeService &service = _harness.service();

        clock.advance(Milliseconds(29999));
        // A check that something does not happen has to wait out its whole limit, hence the short
        // 200 ms. At 29999 ms no beat is due; the one millisecond that follows completes the 30
        // seconds.
        QVERIFY(!spinUntil([&] { return service.count("POST", u"/calls/84/heartbeat"_s) > 0; }, 200));
        clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return service.count("POST", u"/calls/84/heartbeat"_s) == 1; }));
        // With no ownership id set, the beat has no body at all.
        QVERIFY(service.requestsTo("POST", u"/calls/84/heartbeat"_s).first().body.isEmpty());

        alice.call->updateOwnership(u"device-2"_s);
        clock.advance(Milliseconds(30000));
        QVERIFY(spinUntil([&] { return service.count("POST", u"/calls/84/heartbeat"_s) == 2; }));
        QCOMPARE(
            string(service.requestsTo("POST", u"/calls/84/heartbeat"_s).last().json().toMap()[u"media_ownership_id"]),
            u"device-2"_s);

        // A closed call beats no more.
        test::await(alice.call->close(), mediaTimeoutMs);
        // Three full intervals pass, so a timer left running would have raised the count above
        // two.
        clock.advance(Milliseconds(90000));
        QVERIFY(!spinUntil([&] { return service.count("POST", u"/calls/84/heartbeat"_s) > 2; }, 200));
    }

    void aTransferWithoutNewMediaDropsThePeer()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"85"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s); }, mediaTimeoutMs));

        // The same ownership id changes nothing; none at all drops the peer.
        alice.peer(u"1002"_s)->mediaOwnershipId = u"m-1"_s;
        // The peer already holds "m-1", so a transfer from "m-0" to "m-1" tells the engine nothing
        // new.
        alice.call->peerTransferred(u"1002"_s, u"m-0"_s, u"m-1"_s);
        QVERIFY(alice.peer(u"1002"_s));
        alice.call->peerTransferred(u"1002"_s, u"m-1"_s, QString());
        QVERIFY(spinUntil([&] { return !alice.peer(u"1002"_s); }, mediaTimeoutMs));
        QVERIFY(!alice.call->lastError());
    }

    void aCloseDuringTheStartLeavesTheCallIdle()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        const JsonMap record = addFakeCall(_harness.service(), u"86"_s, {u"1001"_s, u"1002"_s});
        JsonMap ice;
        ice.insert(u"ice_servers"_s, JsonList());
        // Begun directly, not through the harness, so that the test keeps the task and can call
        // close while the start is still under way. Both tasks are awaited afterwards, and the
        // close must win.
        QCoro::Task<> starting = alice.call->begin(record, ice, false, JsonMap(), alice.userId, false);
        QCoro::Task<> closing = alice.call->close();
        test::await(std::move(starting), mediaTimeoutMs);
        test::await(std::move(closing), mediaTimeoutMs);
        QVERIFY(!alice.call->active());
        QVERIFY(!alice.call->microphoneStream());
        // The microphone the start had opened is released again.
        QVERIFY(spinUntil([&] { return _harness.media().plugin().localStreams.isEmpty(); }, mediaTimeoutMs));
    }

    void theRealtimeConnectionComingBackRestartsEveryPeer()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"87"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
        // Marks where the old signals end. The first dial's offer is among them and would
        // otherwise satisfy the search below.
        const qsizetype signalsBefore = bob.signals.size();

        test::await(alice.call->reconnect(), mediaTimeoutMs);
        // The total is one, so the reconnect alone asked for the ICE servers, and asked once.
        QCOMPARE(_harness.service().count("GET", u"/calls/ice"_s), 1);
        QVERIFY(spinUntil(
            [&] {
                for (qsizetype index = signalsBefore; index < bob.signals.size(); ++index)
                    if (string(bob.signals.at(index)[u"type"]) == u"offer")
                        return true;
                return false;
            },
            mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return alice.peer(u"1002"_s)->remoteDescriptionSet && alice.connectedTo(u"1002"_s); },
                          mediaTimeoutMs));
        QVERIFY(!alice.call->lastError());
    }

    void aPeerWhoseConnectionDiesGetsAFreshOneEachTime()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"89"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
        RecordingClock &clock = _harness.fixture().clock();

        // Twice: a peer that came back is restarted again, not escalated.
        for (int round = 1; round <= 2; ++round) {
            // The ids are noted anew in each round, because the round must end with a different
            // connection on both sides, not with the old one revived.
            const QString aliceBefore = alice.peer(u"1002"_s)->connection;
            const QString bobBefore = bob.peer(u"1001"_s)->connection;
            // The second time, Bob gets Alice's offer and then her first
            // candidates at once: the candidates wait behind the peer the
            // offer replaces and must reach its successor.
            QList<JsonMap> held;
            // The handler refers to a list that lives for this round only, so the normal delivery
            // has to be put back before the round ends.
            if (round == 2)
                bob.deliver = [&held](const JsonMap &signal) { held.append(signal); };
            // Alice's connection is closed under her engine.
            QVERIFY(_harness.media().ok(u"peerConnectionClose"_s, QVariantMap{{u"peerConnectionId"_s, aliceBefore}}));
            // The engine must have noticed the loss before the clock moves on, or the eight
            // seconds would pass before there was anything to restart.
            QVERIFY(spinUntil([&] { return !alice.connectedTo(u"1002"_s); }, mediaTimeoutMs));

            clock.advance(Milliseconds(8000));
            if (round == 2) {
                const auto count = [&held](const QString &type) {
                    return std::count_if(held.begin(), held.end(),
                                         [&type](const JsonMap &signal) { return string(signal[u"type"]) == type; });
                };
                QVERIFY(spinUntil([&] { return count(u"offer"_s) == 1 && count(u"ice"_s) > 0; }, mediaTimeoutMs));
                // Puts the offer ahead of the candidates and keeps the order within each group:
                // candidate 1, offer, candidate 2 becomes offer, candidate 1, candidate 2.
                std::stable_partition(held.begin(), held.end(),
                                      [](const JsonMap &signal) { return string(signal[u"type"]) != u"ice"; });
                bob.deliver = [&bob](const JsonMap &signal) { bob.handOver(signal); };
                std::vector<Completion<void>> handling;
                // All signals are started before any is awaited, so the candidates arrive while
                // the offer is still being handled. Awaiting each in turn would never make them
                // wait behind the peer being replaced.
                for (const JsonMap &signal : std::exchange(held, {}))
                    handling.push_back(plimor::share(bob.call->handleSignal(signal)));
                for (Completion<void> &done : handling)
                    test::await([](Completion<void> signal) -> QCoro::Task<> { co_await signal; }(done),
                                mediaTimeoutMs);
            }
            QVERIFY2(spinUntil(
                         [&] {
                             const auto mine = alice.peer(u"1002"_s);
                             const auto theirs = bob.peer(u"1001"_s);
                             return mine && theirs && mine->connection != aliceBefore &&
                                    theirs->connection != bobBefore && mine->connected && theirs->connected;
                         },
                         mediaTimeoutMs),
                     qPrintable(u"round %1"_s.arg(round)));
            // One request for ICE servers per restart: the total is 1 after the first round and 2
            // after the second.
            QCOMPARE(_harness.service().count("GET", u"/calls/ice"_s), round);
            // Bob's new connection knows Alice's candidates from her
            // signals, not only from her checks reaching it (those show as
            // peer-reflexive).
            if (round == 2)
                QVERIFY(spinUntil(
                    [&] {
                        const auto reply = _harness.media().call(
                            u"getStats"_s, QVariantMap{{u"peerConnectionId"_s, bob.peer(u"1001"_s)->connection}});
                        if (!reply || !reply->isSuccess())
                            return false;
                        // A single peer-reflexive candidate fails the poll, and the statistics are
                        // then read again until none is left or the time runs out.
                        for (const QVariant &item : reply->value().toMap().value(u"stats"_s).toList())
                            if (item.toMap().value(u"values"_s).toMap().value(u"candidateType"_s) == u"prflx"_s)
                                return false;
                        return true;
                    },
                    mediaTimeoutMs));
            QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(bob.peer(u"1001"_s)->connection) > 10; },
                              mediaTimeoutMs));
            QVERIFY(spinUntil([&] { return _harness.inboundAudioPackets(alice.peer(u"1002"_s)->connection) > 10; },
                              mediaTimeoutMs));
        }
        // The escalation deadline of each restart went with its connection.
        clock.advance(Milliseconds(30000));
        // A deadline left over from either restart would fall due within the 30 seconds just
        // passed and show up as an escalation request.
        QVERIFY(!spinUntil([&] { return _harness.service().count("POST", u"/calls/89/escalate"_s) > 0; }, 300));
        QVERIFY(alice.call->active() && bob.call->active());
        QVERIFY2(!alice.call->lastError(), qPrintable(alice.call->lastError().value_or(QString())));
    }

    void aRecordMovedToTheRelayServerEndsTheCall()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        JsonMap record = addFakeCall(_harness.service(), u"88"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        // The engine outlives this function and keeps its listeners.
        const auto notified = std::make_shared<int>(0);
        alice.call->addListener([notified] { ++*notified; });

        JsonMap moved;
        moved.insert(u"id"_s, u"88"_s);
        moved.insert(u"mode"_s, u"sfu"_s);
        // The id and the mode are enough here: the id matches the running call, and the mode "sfu"
        // is what ends it.
        alice.call->update(moved);
        QVERIFY(spinUntil([&] { return !alice.call->active(); }, mediaTimeoutMs));
        QCOMPARE(alice.call->lastError(), std::optional<QString>(u"Call relay unavailable"_s));
        QVERIFY(*notified > 0);

        // An update for another call changes nothing.
        _harness.begin(alice, record.copy());
        JsonMap other;
        other.insert(u"id"_s, u"99"_s);
        other.insert(u"mode"_s, u"sfu"_s);
        // This record carries the mode that ended the call above. Only its id differs, 99 against
        // 88, so the id must be what protects the running call.
        alice.call->update(other);
        QVERIFY(alice.call->active());
        QCOMPARE(alice.call->mode(), u"p2p"_s);
    }
};

// The class has Q_OBJECT in a .cpp file, so the code moc generates for it is included below, once
// the class is complete.
PLIMOR_TEST_GUILESS_MAIN(CallMeshTest)
#include "tst_call_mesh.moc"
