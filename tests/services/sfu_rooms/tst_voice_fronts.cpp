// Two voice fronts in a voice room of the service double: straight in a
// room of the SFU double, and as a mesh on the loopback interface that the
// service moves to the SFU double when one of them asks for an extra
// camera, taking along the camera and the screen they sent in the mesh.
// Where a test listens, the far front runs in a process of its own with a
// tone of another pitch, so hearing is hearing the other's voice: the
// process has one microphone, which two fronts of it would share.

#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "far_end_tap.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/remote_audio_output.h"
#include "media_test_support.h"
#include "services/adaptive_voice_engine.h"
#include "services/connection_stats.h"
#include "services/p2p_call_engine.h"
#include "services/video_surfaces.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace voice_fronts_test {

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Media on a loaded machine is given long.
constexpr int mediaTimeoutMs = 60000;

const QString testScreenId = u"screen:0"_s;

// The microphones' pitches: this process's, and the far front's.
constexpr int hereTone = 440;
constexpr int farTone = 660;

// Does the far end this process heard last play the pitch? The last, so
// that a mesh's far end that has not quite gone cannot stand in for the
// room's.
bool newestFarEndPlays(int hz)
{
    const QList<FarEndTap::Heard> heard = FarEndTap::instance().heard();
    return !heard.isEmpty() && heard.last().rms > 300 && std::abs(heard.last().frequency - hz) <= 15;
}

// A front in a process of its own (`plimor_voice_front_probe`), its
// microphone the far tone: what it reported last, and a way to tell it
// things.
class FarFront {
public:
    explicit FarFront(const QStringList &arguments)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                const QJsonObject event = QJsonDocument::fromJson(_process.readLine()).object();
                if (event.isEmpty())
                    continue;
                if (event.value(u"event"_s).toString() == u"state")
                    _state = event;
                _events.append(event);
            }
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(PLIMOR_VOICE_FRONT_PROBE), arguments);
    }
    ~FarFront()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(mediaTimeoutMs))
            _process.kill();
        _process.waitForFinished(2000);
    }

    // Runs a command and waits for its end; false when it failed.
    bool run(const QJsonObject &command)
    {
        const qsizetype from = _events.size();
        _process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        const QString name = command.value(u"cmd"_s).toString();
        std::optional<bool> done;
        spinUntil(
            [&] {
                for (qsizetype i = from; i < _events.size(); ++i) {
                    const QJsonObject &event = _events[i];
                    if (event.value(u"cmd"_s).toString() != name)
                        continue;
                    if (event.value(u"event"_s).toString() == u"error")
                        qWarning() << name << "failed:" << event.value(u"error"_s).toString();
                    done = event.value(u"event"_s).toString() == u"done";
                    return true;
                }
                return false;
            },
            mediaTimeoutMs);
        return done.value_or(false);
    }

    bool seen(const QString &name) const
    {
        return std::any_of(_events.cbegin(), _events.cend(),
                           [&](const QJsonObject &event) { return event.value(u"event"_s).toString() == name; });
    }
    QString path() const { return _state.value(u"path"_s).toString(); }
    bool connected() const { return _state.value(u"connected"_s).toBool(); }
    bool meshed() const { return _state.value(u"mesh"_s).toBool(); }
    QJsonArray peers() const { return _state.value(u"peers"_s).toArray(); }
    bool connectedTo(const QString &id) const
    {
        const QJsonArray all = peers();
        return std::any_of(all.begin(), all.end(), [&](const QJsonValue &peer) {
            return peer[u"id"_s].toString() == id && peer[u"connected"_s].toBool();
        });
    }
    std::optional<QString> error() const
    {
        if (!_state.contains(u"error"_s))
            return std::nullopt;
        return _state.value(u"error"_s).toString();
    }
    std::optional<QJsonObject> participant(const QString &id) const
    {
        for (const QJsonValue &person : _state.value(u"participants"_s).toArray())
            if (person[u"id"_s].toString() == id)
                return person.toObject();
        return std::nullopt;
    }
    // The pitch of the far end it heard last.
    bool newestFarEndPlays(int hz) const
    {
        const QJsonArray heard = _state.value(u"heard"_s).toArray();
        return !heard.isEmpty() && std::abs(heard.last().toInt() - hz) <= 15;
    }
    std::optional<double> playbackVolume(const QString &id) const
    {
        const QJsonValue volume = _state.value(u"volumes"_s).toObject().value(id);
        return volume.isDouble() ? std::optional<double>(volume.toDouble()) : std::nullopt;
    }

private:
    QProcess _process;
    QList<QJsonObject> _events;
    QJsonObject _state;
};

// The process's one test camera and a test screen, for the fronts that
// send video.
MediaPluginOptions cameraAndScreenOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                   u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                   u"videotestsrc is-live=true"_s}};
    options.screens = QList<TestScreen>{
        {testScreenId, u"Built-in display"_s, u"screen"_s, u"videotestsrc is-live=true pattern=smpte"_s, 1280, 720}};
    return options;
}

// One member of the room: its REST client, realtime connection and front.
struct Member {
    QString userId;
    std::unique_ptr<HttpApi> api;
    std::unique_ptr<SocketGateway> gateway;
    std::shared_ptr<AdaptiveVoiceEngine> front;
    bool online = false;

    P2PCallEngine *mesh() const { return dynamic_cast<P2PCallEngine *>(front->meshCall().get()); }
    bool connectedTo(const QString &id) const
    {
        P2PCallEngine *call = mesh();
        const std::shared_ptr<PeerLink> peer = call ? call->peer(id) : nullptr;
        return peer && peer->connected;
    }
};

class VoiceFrontsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    std::unique_ptr<MediaHost> _media;
    std::unique_ptr<SfuDoubleProcess> _sfu;
    std::vector<std::unique_ptr<Member>> _members;
    QString _channelId;

    Member &add(const QString &userId)
    {
        auto member = std::make_unique<Member>();
        Member *raw = member.get();
        raw->userId = userId;
        const FakeSession session = _fixture.service().signIn(userId);
        raw->api = std::make_unique<HttpApi>(_fixture.clock());
        raw->api->setBaseUrl(_fixture.service().baseUrl());
        raw->api->setAccessToken(session.access);
        Messenger &messenger = _media->engine.libraryMessenger();
        raw->front = std::make_shared<AdaptiveVoiceEngine>(
            *raw->api, std::make_shared<LiveKitVoice>(messenger, []() -> QCoro::Task<> { co_return; }),
            AdaptiveVoiceEngine::p2pMeshCalls(*raw->api, messenger, _fixture.clock()));
        raw->gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        QObject::connect(raw->gateway.get(), &SocketGateway::online, [raw](bool online) { raw->online = online; });
        QObject::connect(raw->gateway.get(), &SocketGateway::events, [raw](const JsonMap &event) {
            const QString type = string(event[u"t"]);
            if (type == u"VOICE_SIGNAL")
                raw->front->signal(object(event[u"d"]));
            else if (type == u"VOICE_TRANSPORT_UPDATE")
                raw->front->transport(object(event[u"d"]));
        });
        raw->gateway->connect(session.access);
        _members.push_back(std::move(member));
        return *raw;
    }

    // The member as a front in a process of its own.
    std::unique_ptr<FarFront> addFar(const QString &userId)
    {
        const FakeSession session = _fixture.service().signIn(userId);
        return std::make_unique<FarFront>(QStringList{
            u"--service"_s, _fixture.service().baseUrl(), u"--gateway"_s, _fixture.service().gatewayUrl().toString(),
            u"--token"_s, session.access, u"--channel"_s, _channelId, u"--tone"_s, QString::number(farTone)});
    }

    void join(Member &member)
    {
        const JsonMap reply =
            test::await(member.api->request(HttpMethod::Post, u"/voice/join"_s, JsonMap{{u"channel_id"_s, _channelId}}))
                .toMap();
        test::await(member.front->join(reply, false), mediaTimeoutMs);
    }

    static std::optional<VoicePerson> person(const Member &member, const QString &id)
    {
        for (const VoicePerson &found : member.front->participants())
            if (found.id == id)
                return found;
        return std::nullopt;
    }

    // The far end's voice as the member's relay room delivered it.
    static std::shared_ptr<SfuRemoteTrack> voiceOf(const Member &member, const QString &id)
    {
        SfuRoom *room = member.front->sfuEngine()->room();
        const auto participant = room ? room->remoteParticipant(id) : nullptr;
        if (!participant)
            return nullptr;
        for (const auto &publication : participant->audioPublications())
            if (publication->source() == SfuTrackSource::Microphone && publication->track())
                return publication->track();
        return nullptr;
    }

    // Does the far end's voice come in through the member's relay room?
    bool receives(const Member &member, const QString &id)
    {
        const auto track = voiceOf(member, id);
        if (!track)
            return false;
        const auto reply = _media->call(u"getStats"_s, QVariantMap{{u"peerConnectionId"_s, track->peerConnectionId()}});
        if (!reply || !reply->isSuccess())
            return false;
        for (const QVariant &item : reply->value().toMap().value(u"stats"_s).toList()) {
            const QVariantMap stat = item.toMap();
            if (stat.value(u"type"_s) == QLatin1String("inbound-rtp") &&
                stat.value(u"values"_s).toMap().value(u"packetsReceived"_s).toLongLong() > 0)
                return true;
        }
        return false;
    }

    // The volume the far end's voice plays at here.
    std::optional<double> playbackVolume(const Member &member, const QString &id)
    {
        const auto track = voiceOf(member, id);
        const auto connection = track ? _media->plugin().peerConnection(track->peerConnectionId()) : nullptr;
        if (!connection)
            return std::nullopt;
        for (const auto &record : connection->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == track->trackId())
                return RemoteAudioOutput::volume(record->sourcePad);
        return std::nullopt;
    }

    // Does the person's record carry a video publication of that kind,
    // subscribed or only announced?
    static bool publishes(const std::optional<VoicePerson> &person, bool screen)
    {
        if (!person)
            return false;
        for (const VoicePublication &publication : person->publications)
            if (publication.screen == screen)
                return true;
        for (const PendingVoicePublication &publication : person->pendingPublications)
            if (publication.screen == screen)
                return true;
        return false;
    }

    static bool publishesHere(const Member &member, bool screen)
    {
        for (const VoicePublication &publication : member.front->localPublications())
            if (publication.screen == screen)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() { FarEndTap::instance(); }

    void init()
    {
        QVERIFY(_fixture.start());
        FakeRecords &records = _fixture.service().records();
        records.addUser(u"1001"_s, u"ada"_s);
        records.addUser(u"1002"_s, u"bea"_s);
        const JsonMap guild = records.addGuild(u"Lounge"_s, u"1001"_s);
        _channelId = string(records.addChannel(string(guild[u"id"]), u"Talk"_s, u"voice"_s)[u"id"]);
        FakeVoiceRooms &rooms = fakeVoiceRooms(_fixture.service());
        rooms.mode = u"p2p"_s;
        _sfu = std::make_unique<SfuDoubleProcess>();
        QVERIFY(_sfu->start(rooms.sfuKey));
        rooms.sfuUrl = _sfu->url();
        MediaPluginOptions options = offlineMediaOptions();
        options.captureSource = u"audiotestsrc is-live=true wave=sine volume=0.5 freq="_s + QString::number(hereTone);
        options.playbackSink = FarEndTap::playbackSink();
        _media = std::make_unique<MediaHost>(options);
    }

    void cleanup()
    {
        for (auto &member : _members) {
            try {
                test::await(member->front->leave(), mediaTimeoutMs);
            } catch (...) {}
            member->front->dispose();
            member->front.reset();
            member->gateway.reset();
            member->api.reset();
        }
        _members.clear();
        _media.reset();
        if (_sfu)
            _sfu->stop();
        _sfu.reset();
        _fixture.stop();
    }

    // Straight in a relay room: each hears the other's own tone, sees them
    // speak and sees their mute.
    void twoFrontsMeetInARelayRoom()
    {
        fakeVoiceRooms(_fixture.service()).mode = u"sfu"_s;
        Member &alice = add(u"1001"_s);
        const auto bob = addFar(u"1002"_s);
        join(alice);
        QVERIFY(bob->run({{u"cmd"_s, u"join"_s}}));
        QCOMPARE(alice.front->pathLabel(), u"sfu"_s);
        QVERIFY(!alice.mesh());
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s) && bob->participant(u"1001"_s); }, mediaTimeoutMs));
        QCOMPARE(alice.front->participants().first().id, u"1001"_s);
        QCOMPARE(person(alice, u"1002"_s)->name, u"Bea"_s);
        QVERIFY(spinUntil([&] { return receives(alice, u"1002"_s) && newestFarEndPlays(farTone); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return bob->newestFarEndPlays(hereTone); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s)->speaking; }, mediaTimeoutMs));

        QVERIFY(bob->run({{u"cmd"_s, u"microphone"_s}, {u"on"_s, false}}));
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s)->muted; }, mediaTimeoutMs));
        QVERIFY(bob->run({{u"cmd"_s, u"microphone"_s}, {u"on"_s, true}}));
        QVERIFY(spinUntil([&] { return !person(alice, u"1002"_s)->muted; }, mediaTimeoutMs));

        test::await(alice.front->volume(u"1002"_s, 0.4), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return std::abs(playbackVolume(alice, u"1002"_s).value_or(-1) - 0.4) < 1e-6; },
                          mediaTimeoutMs));
    }

    // The user's own connection on the relay, as "Your connection" samples
    // it: a latency and what the microphone sends.
    void theRelayMeasuresThisSidesOwnConnection()
    {
        fakeVoiceRooms(_fixture.service()).mode = u"sfu"_s;
        Member &alice = add(u"1001"_s);
        const auto bob = addFar(u"1002"_s);
        join(alice);
        QVERIFY(bob->run({{u"cmd"_s, u"join"_s}}));
        QVERIFY(spinUntil([&] { return bob->newestFarEndPlays(hereTone); }, mediaTimeoutMs));
        ConnectionStatsSampler sampler;
        QElapsedTimer clock;
        clock.start();
        ConnectionSnapshot snapshot;
        QVERIFY(spinUntil(
            [&] {
                const std::optional<ConnectionReading> reading =
                    test::await(alice.front->connectionReading(u"1001"_s), mediaTimeoutMs);
                if (!reading)
                    return false;
                snapshot = sampler.sample(reading->stats, clock.nsecsElapsed() / 1000, reading->route, reading->server);
                QTest::qWait(500);
                return snapshot.rttMs && snapshot.sendBps.value_or(0) > 0;
            },
            mediaTimeoutMs));
        QCOMPARE(snapshot.route, u"sfu"_s);
    }

    // A screen shared in a relay room whose capture stops by itself leaves
    // the room: the others lose it and the sharer's front counts the stop.
    void aRelayedScreenWhoseCaptureEndsLeavesTheRoom()
    {
        MediaPluginOptions options = offlineMediaOptions();
        // Its picture stops after three seconds, as a closed window's.
        options.screens = QList<TestScreen>{
            {u"screen:0"_s, u"Projector"_s, u"screen"_s, u"videotestsrc is-live=true num-buffers=90"_s, 320, 180}};
        _media = std::make_unique<MediaHost>(options);
        fakeVoiceRooms(_fixture.service()).mode = u"sfu"_s;
        Member &alice = add(u"1001"_s);
        Member &bob = add(u"1002"_s);
        join(alice);
        join(bob);
        // A share names a source of the plugin's last listing.
        QVERIFY(_media->ok(u"getDesktopSources"_s, QVariantMap{{u"types"_s, QVariantList{u"screen"_s}}}));
        const auto screenOf = [&](const Member &member, const QString &id) {
            const std::optional<VoicePerson> found = person(member, id);
            if (!found)
                return false;
            for (const VoicePublication &publication : found->publications)
                if (publication.screen)
                    return true;
            for (const PendingVoicePublication &publication : found->pendingPublications)
                if (publication.screen)
                    return true;
            return false;
        };

        test::await(bob.front->share(true, u"screen:0"_s, false, u"720p30"_s), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return bob.front->screenStopRevision() == 1; }, mediaTimeoutMs));
        QVERIFY(bob.front->localPublications().isEmpty());
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s) && !screenOf(alice, u"1002"_s); }, mediaTimeoutMs));
    }

    void aMeshTheServiceMovesTakesBothMembersToTheSfu()
    {
        Member &alice = add(u"1001"_s);
        const auto bob = addFar(u"1002"_s);
        QVERIFY(spinUntil([&] { return alice.online && bob->seen(u"online"_s); }, 10000));

        // Alice is alone at first; Bob dials her when he comes in.
        join(alice);
        QVERIFY(bob->run({{u"cmd"_s, u"join"_s}}));
        QVERIFY(alice.mesh());
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob->connectedTo(u"1001"_s); }, mediaTimeoutMs));
        QVERIFY(bob->meshed());
        QVERIFY(spinUntil([&] { return alice.front->connected() && bob->connected(); }, mediaTimeoutMs));
        test::await(alice.front->volume(u"1002"_s, 0.3));

        // A second camera needs the SFU: the front asks the service to move
        // the room, and the service tells both members.
        QVERIFY_THROWS_EXCEPTION(VoiceStateError, test::await(alice.front->addCameraSource(u"camera-2"_s)));
        QVERIFY(_sfu->waitForEvent(u"joined"_s, u"1001"_s, mediaTimeoutMs));
        QVERIFY(_sfu->waitForEvent(u"joined"_s, u"1002"_s, mediaTimeoutMs));
        QVERIFY(spinUntil(
            [&] {
                return alice.front->pathLabel() == u"sfu" && bob->path() == u"sfu" && alice.front->connected() &&
                       bob->connected();
            },
            mediaTimeoutMs));
        // The mesh is gone; its calls stay as the fronts' way to the room.
        QVERIFY(alice.mesh()->peerIds().isEmpty());
        QVERIFY(spinUntil([&] { return bob->meshed() && bob->peers().isEmpty(); }, mediaTimeoutMs));
        QVERIFY(!alice.mesh()->microphoneStream());
        QCOMPARE(alice.mesh()->participantAudio().volume(u"1002"_s), 0.3);
        QCOMPARE(_sfu->state()[u"rooms"_s].toArray().first()[u"name"_s].toString(), _channelId);
        QVERIFY2(!alice.mesh()->lastError(), qPrintable(alice.mesh()->lastError().value_or(QString())));
        QVERIFY2(!bob->error(), qPrintable(bob->error().value_or(QString())));

        // In the room each hears the other's own tone, the volume chosen in
        // the mesh plays on, and a mute made through the moved call reaches
        // the other side.
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s) && bob->participant(u"1001"_s); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return receives(alice, u"1002"_s) && newestFarEndPlays(farTone); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return bob->newestFarEndPlays(hereTone); }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return std::abs(playbackVolume(alice, u"1002"_s).value_or(-1) - 0.3) < 1e-6; },
                          mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return std::abs(bob->playbackVolume(u"1001"_s).value_or(-1) - 1.0) < 1e-6; },
                          mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return !person(alice, u"1002"_s)->muted; }, mediaTimeoutMs));
        QVERIFY(bob->run({{u"cmd"_s, u"microphone"_s}, {u"on"_s, false}}));
        QVERIFY(spinUntil([&] { return person(alice, u"1002"_s)->muted; }, mediaTimeoutMs));
    }

    void aMovedMeshKeepsTheCameraAndTheShare()
    {
        _media = std::make_unique<MediaHost>(cameraAndScreenOptions());
        // A share names a source of the plugin's last listing, as the share
        // dialog's is.
        QVERIFY(_media->ok(u"getDesktopSources"_s, QVariantMap{{u"types"_s, QVariantList{u"screen"_s}}}));
        Member &alice = add(u"1001"_s);
        Member &bob = add(u"1002"_s);
        QVERIFY(spinUntil([&] { return alice.online && bob.online; }, 10000));
        join(alice);
        join(bob);
        QVERIFY(alice.mesh() && bob.mesh());
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));

        test::await(alice.front->camera(true), mediaTimeoutMs);
        test::await(bob.front->share(true, testScreenId, false, u"720p30"_s), mediaTimeoutMs);
        QVERIFY(alice.mesh()->localCameraStream() && bob.mesh()->localScreenStream());
        QVERIFY(spinUntil([&] { return bob.mesh()->remoteVideo(u"1001"_s, false).has_value(); }, mediaTimeoutMs));
        // A screen's media flows only to those who watch it; its announcement
        // reaches everyone.
        QVERIFY(spinUntil(
            [&] {
                const std::shared_ptr<PeerLink> sharer = alice.mesh()->peer(u"1002"_s);
                if (!sharer)
                    return false;
                for (const JsonEntry &entry : sharer->mediaSources)
                    if (string(entry.value) == u"screen")
                        return true;
                return false;
            },
            mediaTimeoutMs));

        QVERIFY_THROWS_EXCEPTION(VoiceStateError, test::await(alice.front->addCameraSource(u"camera-2"_s)));
        QVERIFY(spinUntil(
            [&] {
                return alice.front->pathLabel() == u"sfu" && bob.front->pathLabel() == u"sfu" &&
                       alice.front->connected() && bob.front->connected();
            },
            mediaTimeoutMs));

        // Each side publishes what it sent in the mesh, and the other side
        // sees it on the sender's record.
        QVERIFY(spinUntil([&] { return publishesHere(alice, false) && publishesHere(bob, true); }, mediaTimeoutMs));
        QVERIFY(!publishesHere(alice, true) && !publishesHere(bob, false));
        QVERIFY(spinUntil(
            [&] { return publishes(person(bob, u"1001"_s), false) && publishes(person(alice, u"1002"_s), true); },
            mediaTimeoutMs));
        QVERIFY(alice.mesh()->cameraOn() && bob.mesh()->sharing());
        QVERIFY(!alice.mesh()->sharing() && !bob.mesh()->cameraOn());
        QVERIFY2(!alice.mesh()->lastError(), qPrintable(alice.mesh()->lastError().value_or(QString())));
        QVERIFY2(!bob.mesh()->lastError(), qPrintable(bob.mesh()->lastError().value_or(QString())));

        // The far camera's track, as the screens name it, draws in one of
        // the program's renderers; its source says it is a camera.
        QVERIFY(
            spinUntil([&] { return person(bob, u"1001"_s) && person(bob, u"1001"_s)->cameraTrack; }, mediaTimeoutMs));
        const MediaTrackRef far = *person(bob, u"1001"_s)->cameraTrack;
        QCOMPARE(far.source, MediaTrackSource::camera);
        QVERIFY(!far.peerConnectionId.isEmpty());
        PluginVideoSurfaces surfaces(WebRtcBinding(_media->engine.libraryMessenger()), _media->engine.textures());
        const VideoSurfaces::RendererId renderer = test::await(surfaces.createRenderer());
        test::await(surfaces.setSource(renderer, MediaStreamRef{far.streamId, far.peerConnectionId}, far.trackId));
        QVERIFY(spinUntil([&] { return !surfaces.latestFrame(renderer).isNull(); }, mediaTimeoutMs));
        test::await(surfaces.dispose(renderer));
    }
};

} // namespace voice_fronts_test

PLIMOR_TEST_GUILESS_MAIN(voice_fronts_test::VoiceFrontsTest)
#include "tst_voice_fronts.moc"
