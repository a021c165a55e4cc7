// The voice front over a recording relay engine and a scripted mesh call,
// with the service double for its REST requests: which engine a join
// reply picks, gateway payloads held until the mesh has started, the move
// to the relay server of a mesh that could not start or that needs an
// extra source, and what a leave leaves behind.

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "front_test_support.h"
#include "services/adaptive_voice_engine.h"
#include "services/p2p_call_engine.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A mesh call that notes what it is asked; its start can be held or made
// to fail.
class FrontScriptedCall : public FrontNotedMedia<MeshCall> {
public:
    explicit FrontScriptedCall(std::shared_ptr<FrontWorld> world) : world(std::move(world)) {}

    // Notes the call, keeps the record and the ice settings, then waits at the gate if there is
    // one, and only then fails or becomes ready. A test can therefore inspect the arguments, or
    // leave the session, while the start is still held.
    QCoro::Task<> begin(JsonMap record, JsonMap ice, bool muted, JsonMap, QString userId, bool) override
    {
        note(u"begin "_s + userId + (muted ? u" muted"_s : u" open"_s));
        this->record = record;
        this->ice = ice;
        if (beginGate)
            co_await *beginGate;
        // Read after the gate, so a start can be held first and fail later, which is how a leave
        // gets in between. isReady stays false on this path.
        if (beginFails)
            throw std::runtime_error("no microphone");
        isReady = true;
    }
    // Only the payload's "n" is noted; the record kept by begin is not replaced, so id() goes on
    // answering from the join's record.
    void update(JsonMap record) override { note(u"update "_s + string(record[u"n"])); }
    QCoro::Task<> handleSignal(JsonMap signal) override
    {
        // Noted before the wait, so the log shows a signal as soon as its handling begins, even
        // while signalGate keeps it from finishing.
        note(u"signal "_s + string(signal[u"n"]));
        if (signalGate)
            co_await *signalGate;
    }
    QCoro::Task<> joined(QStringList peers) override
    {
        // An empty list still leaves an entry, "dial " with its trailing space, which the tests
        // expect when a join reply names no peers.
        note(u"dial "_s + peers.join(u','));
        co_return;
    }
    QCoro::Task<> close() override
    {
        note(u"close"_s);
        co_return;
    }
    QCoro::Task<> reconnect() override
    {
        note(u"reconnect"_s);
        co_return;
    }
    QCoro::Task<> configure(JsonMap) override
    {
        note(u"configure"_s);
        co_return;
    }
    QCoro::Task<> microphone(bool on) override
    {
        note(u"microphone "_s + frontFlag(on));
        co_return;
    }
    QCoro::Task<> setSpeaker(bool) override { co_return; }
    void peerTransferred(QString userId, QString from, QString to) override
    {
        // An empty "from" leaves two spaces in a row, as in "transfer 1002  own-2"; the peer
        // transfer test compares with exactly that text.
        note(u"transfer %1 %2 %3"_s.arg(userId, from, to));
    }
    QString id() const override { return string(record[u"id"]); }
    bool microphoneMuted() const override { return true; }
    bool deafened() const override { return false; }
    bool cameraOn() const override { return false; }
    bool speakerOn() const override { return false; }
    bool sharing() const override { return false; }
    void setDeafened(bool) override {}
    void updateOwnership(QString ownershipId) override { note(u"ownership "_s + ownershipId); }
    void dispose() override
    {
        note(u"dispose"_s);
        clearListeners();
    }

    // Answers from a plain field, so a test can play a mesh that has moved to the relay server by
    // setting modeText to "sfu", without any request to the service.
    QString mode() const override { return modeText; }
    bool ready() const override { return isReady; }
    QString selfId() const override { return u"1001"_s; }
    QString quality() const override { return u"good"_s; }
    QString pathLabel() const override { return u"direct"_s; }
    bool videoAllowed() const override { return allowsVideo; }
    std::optional<QString> microphoneError() const override { return std::nullopt; }
    bool localSpeaking() const override { return speaking; }
    // This value shows up as the level of the user's own entry in the participants. The front's
    // inputLevel does not pass it on: with speaking set, the getters' test expects 0.5 there.
    double localLevel() const override { return 0.7; }
    std::optional<QString> localCameraStream() const override { return u"own-camera"_s; }
    std::optional<QString> localScreenStream() const override { return std::nullopt; }
    bool localScreenAudio() const override { return false; }
    // The mesh's part in the front's total: with 2 stops counted by the relay engine, the front is
    // expected to report 5.
    qint64 screenStopRevision() const override { return 3; }
    QList<MeshPeerState> meshPeers() const override { return peers; }
    // The stream's name is made from the arguments, so a test can tell whom and what the front
    // asked for: user 1002 and no screen gives "1002-camera".
    std::optional<QString> remoteVideo(QString userId, bool screen) const override
    {
        return userId + (screen ? u"-screen"_s : u"-camera"_s);
    }
    std::optional<QByteArray> screenPreview(QString userId, QString screenId) const override
    {
        return (userId + u':' + screenId).toUtf8();
    }
    // Exactly one screen id counts as watched, so a peer with "watched-track" and one with
    // "other-track" show both outcomes in the same list.
    bool watchingScreen(QString screenId) const override { return screenId == u"watched-track"; }
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override
    {
        note(u"reading "_s + userId);
        co_return ConnectionReading{{}, u"direct"_s, std::nullopt};
    }

    // Overrides the base's hook. Operations such as camera, share and volume are not defined in
    // this class, yet the tests find them in this call's log, so changing the prefix or the
    // destination here affects them too.
    void note(const QString &what) const override;

    std::shared_ptr<FrontWorld> world;
    // Handed over by the front when the call is made. Asking it gives the relay engine the mesh is
    // to use, which the tests compare with the session's engine.
    VoiceEngineProvider sfu;
    JsonMap record;
    JsonMap ice;
    // An empty gate means no wait. For begin it has to be set in _prepareCall, because the join
    // starts the call as soon as it is made; signalGate can be set later, before a signal arrives.
    std::optional<Completion<void>> beginGate;
    std::optional<Completion<void>> signalGate;
    bool beginFails = false;
    // Set once begin has passed both its gate and its failure, so a held or failed start leaves
    // the call not ready.
    bool isReady = false;
    bool allowsVideo = true;
    bool speaking = false;
    QString modeText = u"p2p"_s;
    QList<MeshPeerState> peers;
};

void FrontScriptedCall::note(const QString &what) const
{
    // The call and the relay engines write to one shared log. The "call " prefix is what lets
    // logOf pick this call's entries out; the texts it returns come without the prefix.
    world->log.append(u"call "_s + what);
}

// The channel id is taken as Json so that a test can send the same id as a number or as a text.
// The "n" is just a name to find the payload by in the log.
JsonMap frontSignal(const Json &channelId, const QString &n)
{
    return JsonMap{{u"channel_id"_s, channelId}, {u"n"_s, n}};
}

} // namespace

class VoiceFrontTest : public QObject {
    Q_OBJECT

    FakeMediaChannel _media;
    std::unique_ptr<ServiceFixture> _service;
    std::shared_ptr<FrontWorld> _world;
    // Holding the calls here keeps them alive after the front has let them go, so a test can still
    // read their log and open their gates after a leave.
    QList<std::shared_ptr<FrontScriptedCall>> _calls;
    // Shapes each mesh call as it is made.
    std::function<void(FrontScriptedCall &)> _prepareCall;
    std::shared_ptr<AdaptiveVoiceEngine> _front;
    QString _channelId;
    int _notified = 0;

    FakeService &service() { return _service->service(); }
    // Engines are numbered in the order they come into being: 0 is given to the front at the
    // start, the first join makes 1, and a leave after it makes 2. The same number ends the log's
    // name, as in "sfu1".
    FrontRecordingVoice &engine(int number) { return *_world->engines.at(number); }
    FrontScriptedCall &call(int number = 0) { return *_calls.at(number); }

    QStringList logOf(const QString &who) const { return frontLogOf(*_world, who); }

    // Puts the id in as it stands, which suits the service's numeric ids; an id that needs
    // escaping has its path written out in its own test.
    QString meshPath(const QString &name) const { return u"/voice/p2p/%1/%2"_s.arg(_channelId, name); }

    // A minimal mesh join reply: no peers, and no relay address or token. The channel's id appears
    // as a number under "channel_id" and as a text under "id", and "self_id" matches what the
    // scripted call reports.
    JsonMap meshReply() const
    {
        JsonMap reply;
        reply.insert(u"mode"_s, u"p2p"_s);
        reply.insert(u"channel_id"_s, _channelId.toLongLong());
        reply.insert(u"id"_s, _channelId);
        reply.insert(u"self_id"_s, 1001);
        reply.insert(u"ice"_s, JsonMap{{u"ice_servers"_s, JsonList()}});
        return reply;
    }

    // The service's answers to a mesh's move: the token reply names its
    // token "relay-token".
    void answerEscalation()
    {
        // Both replies have to be queued before the join or source request that sets off the move,
        // since the front asks for them while that call is still running.
        service().enqueue("POST", meshPath(u"escalate"_s), FakeReply::noContent());
        JsonMap token = voiceReply();
        token.insert(u"token"_s, u"relay-token"_s);
        service().enqueue("POST", meshPath(u"sfu-token"_s), FakeReply::json(token));
    }

    void failQuietly(QCoro::Task<> task)
    {
        try {
            test::await(std::move(task));
        } catch (...) {}
    }

private Q_SLOTS:
    void init()
    {
        // Order matters here: the service has to run and hold the user, the guild and the channel
        // before the session is used and before the front is built on its api.
        _service = std::make_unique<ServiceFixture>();
        QVERIFY(_service->start());
        FakeRecords &records = service().records();
        records.addUser(u"1001"_s, u"ada"_s);
        records.addUser(u"1002"_s, u"bea"_s);
        const JsonMap guild = records.addGuild(u"Lounge"_s, u"1001"_s);
        _channelId = string(records.addChannel(string(guild[u"id"]), u"Talk"_s, u"voice"_s)[u"id"]);
        // Signs in as the user whose id the mesh replies give as "self_id", so the session and the
        // call speak of the same person.
        _service->useSession(service().signIn(u"1001"_s));

        _world = std::make_shared<FrontWorld>();
        auto first = std::make_shared<FrontRecordingVoice>(_media.messenger(), _world, 0);
        _world->engines.append(first);
        _calls.clear();
        // Qt Test runs the functions and rows of a class on one object, so a script left over from
        // an earlier test would otherwise shape the calls of this one.
        _prepareCall = nullptr;
        // The front gets the relay engine to start with and a factory for mesh calls. The factory
        // runs once per mesh session and hands the new call to _prepareCall before returning it,
        // so gates and failures are in place before the front can call begin.
        _front = std::make_shared<AdaptiveVoiceEngine>(_service->api(), first,
                                                       [this](VoiceEngineProvider sfu) -> std::shared_ptr<MeshCall> {
                                                           auto made = std::make_shared<FrontScriptedCall>(_world);
                                                           made->sfu = std::move(sfu);
                                                           _calls.append(made);
                                                           if (_prepareCall)
                                                               _prepareCall(*made);
                                                           return made;
                                                       });
        // The count starts at zero on an idle front, so tests see only what happened from here on.
        _notified = 0;
        _front->addListener([this] { ++_notified; });
    }

    void cleanup()
    {
        // The front goes first because it was built on the service's api and on the engines; the
        // service is stopped only after everything that could still use it has been let go.
        _front.reset();
        _calls.clear();
        // The engines and their world hold each other.
        if (_world)
            _world->engines.clear();
        _world.reset();
        _service->stop();
        _service.reset();
    }

    void theReplysModeChoosesTheEngine_data()
    {
        QTest::addColumn<Json>("mode");
        QTest::addColumn<bool>("mesh");
        // An absent mode stands for a reply without the key. Together with "P2P" it shows that
        // only the exact lower-case word "p2p" chooses the mesh; whatever else comes leads to the
        // relay room.
        QTest::newRow("no mode") << Json() << false;
        QTest::newRow("sfu") << Json(u"sfu"_s) << false;
        QTest::newRow("another word") << Json(u"P2P"_s) << false;
        QTest::newRow("p2p") << Json(u"p2p"_s) << true;
    }

    void theReplysModeChoosesTheEngine()
    {
        QFETCH(Json, mode);
        QFETCH(bool, mesh);
        JsonMap settings;
        settings.insert(u"noise_mode"_s, u"off"_s);
        // Configured while idle, so the settings reach engine 0 first. The join then makes engine
        // 1, and the checks below show that the front kept the settings and passed them on.
        test::await(_front->configure(settings));
        // The reply carries what both kinds of session need, a relay address and token as well as
        // peers, so the mode alone decides which part is used.
        JsonMap reply = meshReply();
        reply.insert(u"url"_s, u"wss://sfu.example.com"_s);
        reply.insert(u"token"_s, u"room-token"_s);
        reply.insert(u"peers"_s, JsonList{1002, u"1003"_s});
        // The key is really removed here; inserting an absent value would leave open whether the
        // front had seen a missing mode.
        if (mode.isAbsent())
            reply.remove(u"mode"_s);
        else
            reply.insert(u"mode"_s, mode);
        test::await(_front->join(reply, true));

        // The join starts a fresh engine, which gets the kept settings
        // before anything else.
        QCOMPARE(_world->engines.size(), 2);
        QCOMPARE(engine(1).configured.size(), 1);
        QCOMPARE(string(engine(1).configured.first()[u"noise_mode"]), u"off"_s);
        QCOMPARE(_front->channelId(), _channelId);
        QVERIFY(_front->sfuEngine() == _world->engines.at(1));
        if (!mesh) {
            QCOMPARE(logOf(u"sfu1"_s), QStringList({u"configure"_s, u"join room-token muted"_s}));
            QVERIFY(_calls.isEmpty());
            QCOMPARE(_front->pathLabel(), u"sfu"_s);
            QVERIFY(_front->connected());
            return;
        }
        // In a mesh the relay engine is made and configured but does not join a room; it stands by
        // for a later move.
        QCOMPARE(logOf(u"sfu1"_s), QStringList({u"configure"_s}));
        // The peers were given as a number and a text, 1002 and "1003", and both are dialled as
        // texts in the reply's order.
        QCOMPARE(logOf(u"call"_s), QStringList({u"begin 1001 muted"_s, u"dial 1002,1003"_s}));
        QCOMPARE(string(call().record[u"id"]), _channelId);
        QVERIFY(call().ice[u"ice_servers"].isList());
        // The mesh's relay engine is the session's one.
        QVERIFY(call().sfu() == _world->engines.at(1));
        QCOMPARE(_front->pathLabel(), u"direct"_s);
        QVERIFY(_front->connected());
    }

    void theMembersToDialAreTakenAsText_data()
    {
        QTest::addColumn<Json>("peers");
        QTest::addColumn<QString>("dialled");
        QTest::addColumn<bool>("fails");
        // A missing list and a null both count as no peers and still lead to a dial, with nobody
        // in it. A lone text is not taken for a list of one: the join fails.
        QTest::newRow("none") << Json() << u"dial "_s << false;
        QTest::newRow("null") << Json(nullptr) << u"dial "_s << false;
        QTest::newRow("numbers and texts") << Json(JsonList{1002, u"1003"_s}) << u"dial 1002,1003"_s << false;
        QTest::newRow("not a list") << Json(u"1002"_s) << QString() << true;
    }

    void theMembersToDialAreTakenAsText()
    {
        QFETCH(Json, peers);
        QFETCH(QString, dialled);
        QFETCH(bool, fails);
        JsonMap reply = meshReply();
        if (!peers.isAbsent())
            reply.insert(u"peers"_s, peers);
        bool failed = false;
        try {
            test::await(_front->join(reply, false));
        } catch (const ArgumentError &) {
            // Only an ArgumentError counts as the expected failure; any other exception leaves the
            // test function and fails it.
            failed = true;
        }
        QCOMPARE(failed, fails);
        // The first entry is the begin, skipped here. In the failing row nothing follows it, so
        // the bad list is refused before anyone is dialled.
        QCOMPARE(logOf(u"call"_s).mid(1), fails ? QStringList() : QStringList{dialled});
        // A failure after the start keeps the call: no escalation.
        QVERIFY(_front->meshCall());
        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), 0);
    }

    void heldSignalsFollowTheLastHeldTransportInOrder()
    {
        // The gate has to be there from the call's making, because the join below runs into begin
        // at once.
        _prepareCall = [](FrontScriptedCall &made) { made.beginGate = Completion<void>(); };
        // Sharing the join starts it and returns while it waits at the gate. The call already
        // exists by then, though it is not ready, and that is the state in which payloads are
        // held.
        Completion<void> joining = plimor::share(_front->join(meshReply(), false));
        QCOMPARE(_calls.size(), 1);

        // The channel's id compares as text, whether it comes as a number
        // or a text; another channel's payloads are dropped.
        _front->signal(frontSignal(_channelId.toLongLong(), u"a"_s));
        _front->transport(frontSignal(_channelId, u"first"_s));
        _front->signal(frontSignal(u"999"_s, u"elsewhere"_s));
        _front->transport(frontSignal(u"999"_s, u"elsewhere"_s));
        _front->signal(frontSignal(_channelId, u"b"_s));
        _front->transport(frontSignal(_channelId.toLongLong(), u"second"_s));
        // Nothing has reached the call yet. Of the two held transports the later one replaces the
        // earlier, so "first" will not show up at all, while the held signals a and b both count.
        QCOMPARE(logOf(u"call"_s), QStringList({u"begin 1001 open"_s}));

        // The first held signal takes its time: what arrives meanwhile
        // still comes after the ones held before it.
        call().signalGate = Completion<void>();
        // Opening the gate carries the join on straight away: the update with the last transport
        // comes first, then signal a, which stops at its own gate.
        frontOpen(call().beginGate);
        QCOMPARE(logOf(u"call"_s), QStringList({u"begin 1001 open"_s, u"update second"_s, u"signal a"_s}));
        // The call is ready by now, but b is still held behind a. Handing c over directly would
        // put it ahead of b, so it has to join the end of the queue.
        _front->signal(frontSignal(_channelId, u"c"_s));
        frontOpen(call().signalGate);
        test::result(joining);
        // The dial comes last: peers are contacted only when the held transport and signals have
        // been dealt with. It names nobody, since the reply had no peers.
        QCOMPARE(logOf(u"call"_s), QStringList({u"begin 1001 open"_s, u"update second"_s, u"signal a"_s, u"signal b"_s,
                                                u"signal c"_s, u"dial "_s}));

        // Once the call runs, payloads go to it at once.
        _front->transport(frontSignal(_channelId, u"third"_s));
        _front->signal(frontSignal(_channelId, u"d"_s));
        // The first six entries, from the begin to the dial, were checked above; the two new ones
        // stand in the order they were sent.
        QCOMPARE(logOf(u"call"_s).mid(6), QStringList({u"update third"_s, u"signal d"_s}));
    }

    void payloadsWithoutAMeshAreDropped()
    {
        JsonMap reply = meshReply();
        reply.insert(u"mode"_s, u"sfu"_s);
        test::await(_front->join(reply, false));
        // These payloads carry the session's own channel id, so it is the lack of a mesh, not a
        // mismatch of the channel, that drops them.
        _front->signal(frontSignal(_channelId, u"a"_s));
        _front->transport(frontSignal(_channelId, u"b"_s));
        _front->peerTransferred(JsonMap{{u"channel_id"_s, _channelId}, {u"user_id"_s, 1002}});
        QVERIFY(_calls.isEmpty());
        // The two entries are the join's configure and join, so none of the payloads was passed to
        // the relay engine instead.
        QCOMPARE(logOf(u"sfu1"_s).size(), 2);
    }

    // Leaves while begin is held and lets begin fail afterwards. Such a failure belongs to a
    // session that is over, so it must neither start a move to the relay server nor come out of
    // the join.
    void aJoinLeftAtOnceNeitherEscalatesNorFails()
    {
        _prepareCall = [](FrontScriptedCall &made) {
            made.beginGate = Completion<void>();
            made.beginFails = true;
        };
        Completion<void> joining = plimor::share(_front->join(meshReply(), false));
        Completion<void> leaving = plimor::share(_front->leave());
        // The front is idle as soon as the leave has begun, before the held start has come to its
        // end.
        QVERIFY(!_front->connected());
        frontOpen(call().beginGate);
        // A failure kept in the completion would be thrown here, so passing this line shows that
        // the join ended quietly although its call could not start.
        test::result(joining);
        test::result(leaving);
        QCOMPARE(service().requests().size(), 0);
        // The session's own engine was left; the next one was never joined.
        QCOMPARE(_world->engines.size(), 3);
        QVERIFY(engine(1).joins.isEmpty() && engine(2).joins.isEmpty());
        QCOMPARE(logOf(u"sfu1"_s).last(), u"leave"_s);
        QVERIFY(logOf(u"call"_s).contains(u"close"_s));
        QVERIFY(logOf(u"call"_s).contains(u"dispose"_s));
        QVERIFY(!_front->meshCall());
    }

    void aMeshThatCannotStartMovesToTheRelayServer_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::newRow("muted") << true;
        QTest::newRow("open") << false;
    }

    void aMeshThatCannotStartMovesToTheRelayServer()
    {
        QFETCH(bool, muted);
        _prepareCall = [](FrontScriptedCall &made) { made.beginFails = true; };
        // Queued ahead of the join, which goes through the whole move before it finishes: failed
        // start, escalation, token, relay room.
        answerEscalation();
        const JsonMap reply = meshReply();
        test::await(_front->join(reply, muted));

        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), 1);
        QCOMPARE(service().count("POST", meshPath(u"sfu-token"_s)), 1);
        const QList<FakeRequest> requests = service().requests();
        // The order is fixed: the escalation comes first, and only when it has been accepted is a
        // token for the relay room requested.
        QVERIFY(requests.at(0).rawApiPath().endsWith(u"/escalate"_s));
        QVERIFY(requests.at(1).rawApiPath().endsWith(u"/sfu-token"_s));
        // The failed call is let go before the relay room is joined, with
        // the join's muted flag and the token reply.
        QCOMPARE(logOf(u"call"_s).mid(1), QStringList({u"close"_s, u"dispose"_s}));
        QCOMPARE(logOf(u"sfu1"_s),
                 QStringList({u"configure"_s, u"join relay-token "_s + (muted ? u"muted"_s : u"open"_s)}));
        // The mesh's join reply has no address, so this one can only have come from the token
        // reply.
        QCOMPARE(string(engine(1).joins.first().first[u"url"]), u"wss://sfu.example.com"_s);
        QVERIFY(!_front->meshCall());
        QCOMPARE(_front->channelId(), _channelId);
        QCOMPARE(_front->pathLabel(), u"sfu"_s);
        QVERIFY(_front->connected());
    }

    void aFailedMoveFailsTheJoin_data()
    {
        QTest::addColumn<QString>("failing");
        // Each row names the step of the move that goes wrong; the steps before it succeed, so the
        // failure is known to come from that step.
        QTest::newRow("escalation") << u"escalate"_s;
        QTest::newRow("token") << u"sfu-token"_s;
        QTest::newRow("relay join") << u"join"_s;
    }

    // The move has no further way out: whichever step fails, its error becomes the join's own.
    // Refusals by the service arrive as an ApiError, a relay room that cannot be joined as a
    // VoiceStateError.
    void aFailedMoveFailsTheJoin()
    {
        QFETCH(QString, failing);
        _prepareCall = [](FrontScriptedCall &made) { made.beginFails = true; };
        if (failing == u"escalate") {
            service().enqueue("POST", meshPath(u"escalate"_s), FakeReply::error(503, u"busy"_s, u"Busy"_s));
        } else if (failing == u"sfu-token") {
            // The escalation has to succeed here, or the front would not get as far as the token
            // request that is meant to fail.
            service().enqueue("POST", meshPath(u"escalate"_s), FakeReply::noContent());
            service().enqueue("POST", meshPath(u"sfu-token"_s), FakeReply::error(503, u"busy"_s, u"Busy"_s));
        } else {
            answerEscalation();
        }
        QString failure;
        try {
            // The join makes the session's engine before its first wait.
            Completion<void> joining = plimor::share(_front->join(meshReply(), false));
            // Can be set only now, because engine 1 does not exist until the join has been called,
            // and must be set before the move reaches the relay room.
            engine(1).joinFailures = failing == u"join" ? 1 : 0;
            // test::await takes a task, so a small coroutine wraps the shared join. The completion
            // is passed as a parameter and so lives in the coroutine's own frame, independent of
            // the lambda.
            test::await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(joining));
        } catch (const ApiError &error) {
            failure = u"api "_s + error.code;
        } catch (const VoiceStateError &error) {
            failure = u"state "_s + error.text();
        }
        QCOMPARE(failure, failing == u"join" ? u"state Room unavailable"_s : u"api busy"_s);
        // When the escalation or the token fails, the relay room is not even tried; only the last
        // row gets as far as a join.
        QCOMPARE(engine(1).joins.size(), failing == u"join" ? 1 : 0);
    }

    // A session's engines go when it ends; the shares they stopped by
    // themselves stay counted, so the count the state follows never goes
    // back.
    void theScreenStopsOfEndedSessionsStayCounted()
    {
        test::await(_front->join(meshReply(), false));
        engine(1).screenStops = 2;
        // The mesh call's 3 and the room's 2.
        QCOMPARE(_front->screenStopRevision(), 5);
        test::await(_front->leave());
        // The call with its 3 and engine 1 with its 2 are no longer the running ones, yet the
        // total stays at 5, so the front has added them to what it keeps across sessions.
        QCOMPARE(_front->screenStopRevision(), 5);
        engine(2).screenStops = 1;
        // The fresh engine's own count is added on top: 5 kept from the ended session and 1 new
        // make 6.
        QCOMPARE(_front->screenStopRevision(), 6);
    }

    void anExtraSourceInAMeshAsksForTheMoveFirst_data()
    {
        QTest::addColumn<bool>("screen");
        QTest::newRow("camera") << false;
        QTest::newRow("screen") << true;
    }

    // A mesh does not take an extra camera or screen source itself. The front asks the service for
    // the move and fails the request with a text that tells the caller to try again later.
    void anExtraSourceInAMeshAsksForTheMoveFirst()
    {
        QFETCH(bool, screen);
        test::await(_front->join(meshReply(), false));
        service().enqueue("POST", meshPath(u"escalate"_s), FakeReply::noContent());
        // Makes a new task at each call, since the source is added twice: once in the mesh, and
        // once after the move.
        const auto add = [&] { return screen ? _front->addScreenSource(u"src"_s) : _front->addCameraSource(u"src"_s); };

        QString failure;
        try {
            test::await(add());
        } catch (const VoiceStateError &error) {
            failure = error.text();
        }
        // The request fails even though the service accepted the escalation: the source is not
        // kept and added later, so the caller has to repeat it once connected.
        QCOMPARE(failure, u"Switching to SFU; retry after connection"_s);
        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), 1);
        // Neither kind of source has reached the relay engine so far; the filter would catch both
        // "camera source src" and "screen source src".
        QVERIFY(logOf(u"sfu1"_s).filter(u"source"_s).isEmpty());

        // Once the call has moved, the source goes to the relay engine
        // without asking again.
        call().modeText = u"sfu"_s;
        test::await(add());
        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), 1);
        QCOMPARE(logOf(u"sfu1"_s).last(), (screen ? u"screen source src"_s : u"camera source src"_s));
    }

    void aFailedMoveRequestIsTheSourcesFailure()
    {
        test::await(_front->join(meshReply(), false));
        service().enqueue("POST", meshPath(u"escalate"_s), FakeReply::error(503, u"busy"_s, u"Busy"_s));
        // When the service refuses the move, its own ApiError comes through instead of the "retry
        // after connection" failure, so a caller can tell a refused move from one under way.
        QVERIFY_THROWS_EXCEPTION(ApiError, test::await(_front->addCameraSource(u"src"_s)));
    }

    void meshPathsTakeTheChannelAsOneSegment()
    {
        JsonMap reply = meshReply();
        // A slash in the id would split the path into two segments. It has to go out as %2F, so
        // "12/3" stays the one segment "12%2F3".
        reply.insert(u"channel_id"_s, u"12/3"_s);
        test::await(_front->join(reply, false));
        service().enqueue("POST", u"/voice/p2p/12%2F3/escalate"_s, FakeReply::noContent());
        // The VoiceStateError shows that the escalation was accepted, so the request did find the
        // reply queued under the escaped path.
        QVERIFY_THROWS_EXCEPTION(VoiceStateError, test::await(_front->addCameraSource(u"src"_s)));
        QCOMPARE(service().count("POST", u"/voice/p2p/12%2F3/escalate"_s), 1);
    }

    void aGainIsKeptOnlyForTheSessionItWasSetIn_data()
    {
        QTest::addColumn<bool>("mesh");
        QTest::addColumn<bool>("leaveMeanwhile");
        QTest::addColumn<bool>("kept");
        // In each pair of rows the only difference is whether the session ends while the engine is
        // still applying the gain.
        QTest::newRow("relay room") << false << false << true;
        QTest::newRow("relay room, left meanwhile") << false << true << false;
        QTest::newRow("mesh") << true << false << true;
        QTest::newRow("mesh, left meanwhile") << true << true << false;
    }

    void aGainIsKeptOnlyForTheSessionItWasSetIn()
    {
        QFETCH(bool, mesh);
        QFETCH(bool, leaveMeanwhile);
        QFETCH(bool, kept);
        JsonMap settings;
        settings.insert(u"noise_mode"_s, u"off"_s);
        test::await(_front->configure(settings));
        JsonMap reply = meshReply();
        if (!mesh)
            reply.insert(u"mode"_s, u"sfu"_s);
        test::await(_front->join(reply, false));
        // Refers to the gate of whichever engine takes the gain. It stays valid after a leave,
        // because _calls and the world go on holding the call and the engine.
        std::optional<Completion<void>> &gate = mesh ? call().gainGate : engine(1).gainGate;
        gate = Completion<void>();

        Completion<void> setting = plimor::share(_front->microphoneGain(1));
        // The session ends while the gain waits at the gate. When the gate opens, the front has to
        // notice that its session is gone and leave the settings alone.
        if (leaveMeanwhile)
            test::await(_front->leave());
        frontOpen(gate);
        test::result(setting);

        // The gain reached the engine in each row, so what differs is only whether the front
        // remembers it for later sessions.
        QCOMPARE(logOf(mesh ? u"call"_s : u"sfu1"_s).contains(u"gain 1"_s), true);
        QCOMPARE(_front->settings().contains(u"microphone_gain"), kept);
        if (kept) {
            // A real number, in a new map: the one handed out is unchanged.
            QVERIFY(_front->settings()[u"microphone_gain"].isFractional());
            QCOMPARE(_front->settings()[u"microphone_gain"].toNumber(), 1.0);
            QVERIFY(!settings.contains(u"microphone_gain"));
        }
        // Adding the gain must not push out the settings given before, whether the gain was kept
        // or not.
        QCOMPARE(string(_front->settings()[u"noise_mode"]), u"off"_s);
    }

    void aPeerTransferIsMatchedByTheChannelsText_data()
    {
        QTest::addColumn<QString>("channelForm");
        QTest::addColumn<Json>("from");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("numeric id") << u"number"_s << Json(u"own-1"_s) << u"transfer 1002 own-1 own-2"_s;
        // A null "from" counts as no earlier ownership and is passed on as an empty text, hence
        // the two spaces. The last row's number is not accepted in its place, and the whole
        // transfer is dropped.
        QTest::newRow("text id") << u"text"_s << Json(nullptr) << u"transfer 1002  own-2"_s;
        QTest::newRow("another channel") << u"other"_s << Json(u"own-1"_s) << QString();
        QTest::newRow("ownership not a text") << u"number"_s << Json(7) << QString();
    }

    void aPeerTransferIsMatchedByTheChannelsText()
    {
        QFETCH(QString, channelForm);
        QFETCH(Json, from);
        QFETCH(QString, delivered);
        const Json channelId = channelForm == u"number" ? Json(_channelId.toLongLong())
                               : channelForm == u"text" ? Json(_channelId)
                                                        : Json(u"999"_s);
        // The channel's id as the service's records give it: a text.
        JsonMap reply = meshReply();
        // The session holds the id as a text, so the row that sends it as a number passes only if
        // the front compares the two as texts.
        reply.insert(u"channel_id"_s, _channelId);
        test::await(_front->join(reply, false));
        _front->peerTransferred(JsonMap{{u"channel_id"_s, channelId},
                                        {u"user_id"_s, 1002},
                                        {u"from_ownership_id"_s, from},
                                        {u"media_ownership_id"_s, u"own-2"_s}});
        // Looks at the transfer entries alone, so the begin and the dial of the join do not
        // matter.
        QCOMPARE(logOf(u"call"_s).filter(u"transfer"_s), delivered.isEmpty() ? QStringList() : QStringList{delivered});
    }

    void theGettersFollowTheRunningEngine_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("pathLabel");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<bool>("videoAllowed");
        QTest::addColumn<bool>("microphoneError");
        QTest::addColumn<qint64>("screenStops");
        QTest::newRow("idle") << u"idle"_s << false << u"sfu"_s << u"poor"_s << false << true << qint64(0);
        // A relay room takes its values from the relay engine, here the same as when idle except
        // for the connection, and no stops from a mesh.
        QTest::newRow("relay room") << u"sfu"_s << true << u"sfu"_s << u"poor"_s << false << true << qint64(0);
        QTest::newRow("mesh starting") << u"starting"_s << false << u"direct"_s << u"good"_s << true << false
                                       << qint64(3);
        QTest::newRow("mesh") << u"mesh"_s << true << u"direct"_s << u"good"_s << true << false << qint64(3);
        // A mesh that has moved answers from both engines: path label, quality and screen stops
        // still come from the call, while the connection, the right to send video and the
        // microphone error come from the relay engine.
        QTest::newRow("mesh on the relay, joining")
            << u"moving"_s << false << u"direct"_s << u"good"_s << false << true << qint64(3);
        QTest::newRow("mesh on the relay")
            << u"moved"_s << true << u"direct"_s << u"good"_s << false << true << qint64(3);
    }

    void theGettersFollowTheRunningEngine()
    {
        QFETCH(QString, session);
        QFETCH(bool, connected);
        QFETCH(QString, pathLabel);
        QFETCH(QString, quality);
        QFETCH(bool, videoAllowed);
        QFETCH(bool, microphoneError);
        QFETCH(qint64, screenStops);
        VoicePerson relayPerson;
        relayPerson.id = u"relay-person"_s;
        if (session == u"starting")
            _prepareCall = [](FrontScriptedCall &made) { made.beginGate = Completion<void>(); };
        JsonMap reply = meshReply();
        if (session == u"sfu")
            reply.insert(u"mode"_s, u"sfu"_s);
        // Optional because the idle row never joins; the last lines wait for a join only where
        // there was one.
        std::optional<Completion<void>> joining;
        if (session != u"idle")
            joining = plimor::share(_front->join(reply, false));
        if (session == u"moving" || session == u"moved")
            call().modeText = u"sfu"_s;
        // The one difference between "moving" and "moved": with the mode already "sfu", the front
        // counts as connected only when the relay engine says so.
        if (session == u"moved")
            engine(1).isConnected = true;
        // The same person is put into each engine, so the name "relay-person" shows that the list
        // came from a relay engine, whichever of them is in use.
        for (const auto &made : std::as_const(_world->engines))
            made->people = {relayPerson};

        QCOMPARE(_front->connected(), connected);
        QCOMPARE(_front->pathLabel(), pathLabel);
        QCOMPARE(_front->quality(), quality);
        QCOMPARE(_front->videoAllowed(), videoAllowed);
        QCOMPARE(_front->microphoneError().has_value(), microphoneError);
        QCOMPARE(_front->screenStopRevision(), screenStops);
        // The mesh's own list, which begins with the user, is used while the mode is "p2p", even
        // before the call is ready. After the move the relay engine's list takes over.
        const bool meshList = session == u"starting" || session == u"mesh";
        QCOMPARE(_front->participants().first().id, meshList ? u"1001"_s : u"relay-person"_s);
        QCOMPARE(_front->inputLevel(), 0.25);
        if (!_calls.isEmpty()) {
            // As soon as the call reports speech the level is 0.5 instead of 0.25, and this holds
            // in each row that has a call, also after the move.
            call().speaking = true;
            QCOMPARE(_front->inputLevel(), 0.5);
        }
        // The "starting" row still has its join waiting at the gate, so the gate has to open
        // before the result below can be taken.
        if (session == u"starting")
            frontOpen(call().beginGate);
        if (joining)
            test::result(*joining);
    }

    void theMeshListNamesPeopleFromTheirVoiceStates()
    {
        test::await(_front->join(meshReply(), false));
        // User 1002 comes twice, first as a number and then as a text. The two are the same
        // person, and the first entry wins: the name stays "Bea" and the camera stays on.
        _front->presence(JsonList{
            JsonMap{{u"user_id"_s, 1002}, {u"user"_s, JsonMap{{u"display_name"_s, u"Bea"_s}}}, {u"video"_s, true}},
            JsonMap{{u"user_id"_s, u"1003"_s}, {u"screen"_s, true}, {u"video"_s, u"true"_s}},
            JsonMap{{u"user_id"_s, u"1002"_s}, {u"user"_s, JsonMap{{u"display_name"_s, u"Later"_s}}}},
        });
        QVERIFY(_notified > 0);
        MeshPeerState bea;
        bea.userId = u"1002"_s;
        bea.speaking = true;
        bea.level = 0.4;
        bea.quality = u"poor"_s;
        MeshPeerState cid;
        cid.userId = u"1003"_s;
        cid.screenId = u"watched-track"_s;
        cid.screenAudio = true;
        // Dan is a peer of the mesh without a voice state, to show what an entry looks like when
        // the service has said nothing about its user.
        MeshPeerState dan;
        dan.userId = u"1004"_s;
        dan.screenId = u"other-track"_s;
        call().peers = {bea, cid, dan};

        const QList<VoicePerson> people = _front->participants();
        // The user comes first and the three peers follow in the call's order; the list is built
        // from the mesh, and the voice states only add names, cameras and screens to it.
        QCOMPARE(people.size(), 4);
        const VoicePerson &self = people.at(0);
        QCOMPARE(self.id, u"1001"_s);
        // The voice states above have none for the user, so the id stands in for the name.
        QCOMPARE(self.name, u"1001"_s);
        QVERIFY(self.muted);
        QCOMPARE(self.level, 0.7);
        QCOMPARE(self.cameraStream, std::optional<QString>(u"own-camera"_s));

        const VoicePerson &first = people.at(1);
        QCOMPARE(first.name, u"Bea"_s);
        QVERIFY(first.speaking && !first.muted);
        QCOMPARE(first.quality, u"poor"_s);
        QCOMPARE(first.cameraStream, std::optional<QString>(u"1002-camera"_s));
        // Bea's voice state does not mention a screen, so her entry gets no stream, id or preview,
        // although the scripted call would have named one if asked.
        QVERIFY(!first.screenStream && !first.screenId && !first.screenPreview);

        // No name in the voice state: the id; "video" must be exactly true.
        const VoicePerson &second = people.at(2);
        QCOMPARE(second.name, u"1003"_s);
        QVERIFY(!second.cameraStream);
        QCOMPARE(second.screenStream, std::optional<QString>(u"1003-screen"_s));
        QCOMPARE(second.screenId, std::optional<QString>(u"watched-track"_s));
        QCOMPARE(second.screenPreview, std::optional<QByteArray>("1003:watched-track"));
        // Watched, because the scripted call answers yes for exactly this screen id; the audio
        // flag comes from the peer's own state.
        QVERIFY(second.screenWatched && second.screenAudio);

        const VoicePerson &third = people.at(3);
        QCOMPARE(third.name, u"1004"_s);
        QVERIFY(!third.screenWatched && !third.screenAudio);
        QVERIFY(third.publications.isEmpty() && !third.cameraTrack && !third.screenTrack);
    }

    // A row's expected text serves for both engines: the relay engine and the mesh call log an
    // operation in the same words, so one entry shows that it arrived and with which arguments.
    void operationsGoToTheMeshWhileThereIsOne_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("microphone") << u"microphone"_s << u"microphone off"_s;
        QTest::newRow("deafen") << u"deafen"_s << u"deafen on"_s;
        QTest::newRow("camera") << u"camera"_s << u"camera on"_s;
        QTest::newRow("share") << u"share"_s << u"share on"_s;
        QTest::newRow("volume") << u"volume"_s << u"volume 1002 0.5"_s;
        QTest::newRow("stream volume") << u"streamVolume"_s << u"stream volume 1002 1.5"_s;
        QTest::newRow("watch") << u"watchScreen"_s << u"watch track on"_s;
        QTest::newRow("reading") << u"connectionReading"_s << u"reading 1002"_s;
        QTest::newRow("effects") << u"setCameraEffects"_s << u"effects none"_s;
        QTest::newRow("switch camera") << u"switchCamera"_s << u"switch camera"_s;
        QTest::newRow("configure") << u"configure"_s << u"configure"_s;
        QTest::newRow("reconnect") << u"reconnect"_s << u"reconnect"_s;
    }

    void operationsGoToTheMeshWhileThereIsOne()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        // Each call gives a new task for the row's operation, so the same operation can run idle,
        // in the mesh, and again after the mesh has changed.
        const auto run = [&]() -> QCoro::Task<> {
            if (operation == u"microphone")
                return _front->microphone(false);
            if (operation == u"deafen")
                return _front->deafen(true);
            if (operation == u"camera")
                return _front->camera(true);
            if (operation == u"share")
                return _front->share(true);
            if (operation == u"volume")
                return _front->volume(u"1002"_s, 0.5);
            if (operation == u"streamVolume")
                return _front->streamVolume(u"1002"_s, 1.5);
            if (operation == u"watchScreen")
                return _front->watchScreen(u"track"_s, true);
            if (operation == u"setCameraEffects")
                return _front->setCameraEffects(CameraEffectOptions{}, false);
            if (operation == u"switchCamera")
                return _front->switchCamera();
            if (operation == u"configure")
                return _front->configure(JsonMap());
            if (operation == u"reconnect")
                return _front->reconnect();
            // What remains is the connection reading, which returns a value. A small coroutine
            // drops it so the type fits the others, and it gets the front as a parameter rather
            // than by capture.
            return [](AdaptiveVoiceEngine &front) -> QCoro::Task<> {
                co_await front.connectionReading(u"1002"_s);
            }(*_front);
        };
        // Without a session the relay engine takes it (a reconnect has
        // nothing to do).
        test::await(run());
        if (operation != u"reconnect")
            QCOMPARE(logOf(u"sfu0"_s).last(), expected);

        test::await(_front->join(meshReply(), false));
        // The join has already left a configure in this log, so the check is that the size does
        // not grow, not that the log is empty.
        const qsizetype relayBefore = logOf(u"sfu1"_s).size();
        test::await(run());
        QCOMPARE(logOf(u"call"_s).last(), expected);
        QCOMPARE(logOf(u"sfu1"_s).size(), relayBefore);

        // A camera switch in a mesh that may not send video does nothing.
        if (operation == u"switchCamera") {
            // With video not allowed and the mode still "p2p", the switch is dropped: neither
            // engine gets it, and the caller sees no failure.
            call().allowsVideo = false;
            const qsizetype callBefore = logOf(u"call"_s).size();
            test::await(run());
            QCOMPARE(logOf(u"call"_s).size(), callBefore);
            QCOMPARE(logOf(u"sfu1"_s).size(), relayBefore);
            // Moved to the relay server, the relay engine switches it.
            call().modeText = u"sfu"_s;
            test::await(run());
            QCOMPARE(logOf(u"sfu1"_s).last(), expected);
        }
    }

    // Silence is the exception to the rule that a mesh takes an operation alone: the call and the
    // relay engine beside it both get it.
    void silenceReachesBothEngines()
    {
        test::await(_front->join(meshReply(), false));
        _front->silence();
        QCOMPARE(logOf(u"call"_s).last(), u"silence"_s);
        QCOMPARE(logOf(u"sfu1"_s).last(), u"silence"_s);
    }

    void aLeaveMovesToAFreshEngineAtOnce()
    {
        JsonMap reply = meshReply();
        reply.insert(u"mode"_s, u"sfu"_s);
        test::await(_front->join(reply, false));
        QVERIFY(_front->connected());
        // Set after the join, so it holds the goodbye of engine 1 while the test looks at the
        // front.
        engine(1).leaveGate = Completion<void>();
        Completion<void> leaving = plimor::share(_front->leave());

        // The old room still says goodbye, yet the front is idle already,
        // on a fresh engine, and no longer hears the old one.
        QVERIFY(!leaving.isDone());
        QVERIFY(!_front->connected());
        QVERIFY(_front->sfuEngine() == _world->engines.at(2));
        QVERIFY(_front->channelId().isEmpty());
        // Past the join's two entries, the old engine is silenced before it is told to leave, so
        // it is already quiet during a goodbye that may take its time.
        QCOMPARE(logOf(u"sfu1"_s).mid(2), QStringList({u"silence"_s, u"leave"_s}));
        const int notified = _notified;
        // A notification from the old engine must not reach the front's listeners, while one from
        // the new engine must, exactly once.
        engine(1).notifyListeners();
        QCOMPARE(_notified, notified);
        engine(2).notifyListeners();
        QCOMPARE(_notified, notified + 1);
        // The old engine is still busy leaving, so it must not be disposed yet; that follows once
        // the gate opens and the leave has finished.
        QVERIFY(!engine(1).disposed);

        frontOpen(engine(1).leaveGate);
        test::result(leaving);
        QVERIFY(engine(1).disposed);
        QVERIFY(!engine(2).disposed);
    }

    void aNewJoinEndsThePreviousMeshWithoutWaiting()
    {
        test::await(_front->join(meshReply(), false));
        // Keeps the first session's relay engine from finishing its leave. If the new join waited
        // for it, the await below would not come to an end, as the gate opens only in the last
        // line.
        engine(1).leaveGate = Completion<void>();
        JsonMap reply = meshReply();
        reply.insert(u"mode"_s, u"sfu"_s);
        reply.insert(u"token"_s, u"secret-token"_s);
        test::await(_front->join(reply, true));
        // Engine 2 belongs to the new session and is configured before it joins, just as in a
        // first join.
        QCOMPARE(logOf(u"sfu2"_s), QStringList({u"configure"_s, u"join secret-token muted"_s}));
        // The old mesh is closed and let go while the old room still
        // leaves; a failure there is no concern of the new session.
        QVERIFY(logOf(u"call"_s).contains(u"dispose"_s));
        QVERIFY(_front->connected());
        QVERIFY(!_front->meshCall());
        frontOpen(engine(1).leaveGate);
    }

    void disposeLetsTheRelayEngineGo()
    {
        // No session has been joined, so engine 0 is still the front's current one and goes with
        // it. Afterwards neither that engine nor a presence reaches the listeners.
        _front->dispose();
        QVERIFY(engine(0).disposed);
        const int notified = _notified;
        engine(0).notifyListeners();
        _front->presence(JsonList());
        QCOMPARE(_notified, notified);
    }

    // ---- the program's mesh call under the front

    void theProgramsMeshThatCannotStartMovesToo()
    {
        // The service's own routes: the user holds media in a mesh room.
        fakeVoiceRooms(service()).mode = u"p2p"_s;
        // The reply comes from the fake service's join route instead of meshReply, so the service
        // knows this room and can answer the escalation and the token request without queued
        // replies.
        const JsonMap reply =
            test::await(_service->call(u"POST"_s, u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}})).toMap();
        QCOMPARE(string(reply[u"mode"]), u"p2p"_s);
        // Without a microphone a mesh runs muted; one whose microphone the
        // program cannot switch cannot start.
        _media.failing.insert(u"mediaStreamTrackSetEnable"_s);
        // The number 9 sets this engine apart from the setup's engine 0. It is not added to the
        // world's list, so the last engine there, read after the join, is the one the join made.
        auto relay = std::make_shared<FrontRecordingVoice>(_media.messenger(), _world, 9);
        auto front = std::make_shared<AdaptiveVoiceEngine>(
            _service->api(), relay,
            AdaptiveVoiceEngine::p2pMeshCalls(_service->api(), _media.messenger(), _service->clock()));

        // Joins muted, and the start fails on the track switch set to fail above. The join still
        // succeeds, because the front moves to the relay room within the same call.
        test::await(front->join(reply, true));
        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), 1);
        QCOMPARE(service().count("POST", meshPath(u"sfu-token"_s)), 1);
        FrontRecordingVoice &joined = *_world->engines.last();
        QCOMPARE(joined.joins.size(), 1);
        // The second part of a noted join is its muted flag, which has to survive the move from
        // the mesh to the relay room.
        QVERIFY(joined.joins.first().second);
        // The service makes up this token itself, so only its presence can be checked, not its
        // text.
        QVERIFY(!string(joined.joins.first().first[u"token"]).isEmpty());
        QVERIFY(!front->meshCall());
        // The service moved the room: the next join answers "sfu".
        const JsonMap again =
            test::await(_service->call(u"POST"_s, u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}})).toMap();
        QCOMPARE(string(again[u"mode"]), u"sfu"_s);
        test::await(front->leave());
        // The media channel belongs to the test object and is not made anew in init, so a failure
        // left in it would carry over to later tests.
        _media.failing.clear();
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceFrontTest)
#include "tst_front.moc"
