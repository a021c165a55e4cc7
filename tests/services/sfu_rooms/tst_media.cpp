// Our room client in rooms of the local SFU double, with real media: this
// process holds one client, whose microphone is a 440 Hz tone, and the
// others are probe processes with tones of their own pitch.
#include "core/platform_error.h"
#include "far_end_tap.h"
#include "media_test_support.h"
#include "probe_process.h"
#include "services/sfu/sfu_connection.h"
#include "services/sfu/sfu_room.h"
#include "support/async_test.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/test_main/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace sfu_rooms_test {

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Media on a loaded machine is given long.
constexpr int mediaTimeoutMs = 60000;

// The way to the double's signalling, for a test to cut and to hold: each
// client's socket is joined to one of its own to the double; while held, a
// client that comes waits before it is joined.
class SignalRelay : public QObject {
public:
    explicit SignalRelay(const QString &upstream) : _upstream(upstream)
    {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = _server.nextPendingConnection()) {
                _waiting.append(client);
                if (!_held)
                    joinWaiting();
            }
        });
    }

    bool start() { return _server.listen(QHostAddress::LocalHost, 0); }
    QString url() const { return u"ws://127.0.0.1:%1"_s.arg(_server.serverPort()); }
    qsizetype waiting() const { return _waiting.size(); }

    void hold() { _held = true; }
    void release()
    {
        _held = false;
        joinWaiting();
    }
    // Both ends of every joined socket close, without a goodbye.
    void cut()
    {
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            if (!_waiting.contains(socket))
                socket->abort();
    }

private:
    void joinWaiting()
    {
        for (QTcpSocket *client : std::exchange(_waiting, {})) {
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            QObject::connect(server, &QTcpSocket::connected, client, [client, server] {
                server->write(client->readAll());
                QObject::connect(client, &QTcpSocket::readyRead, server,
                                 [client, server] { server->write(client->readAll()); });
            });
            QObject::connect(server, &QTcpSocket::readyRead, client,
                             [client, server] { client->write(server->readAll()); });
            QObject::connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            server->connectToHost(_upstream.host(), quint16(_upstream.port()));
        }
    }

    QUrl _upstream;
    QTcpServer _server;
    QList<QTcpSocket *> _waiting;
    bool _held = false;
};

// The client of this process, wanting every voice as the voice engine does.
struct Client {
    explicit Client(MediaHost &media)
        : room(media.engine.libraryMessenger(), [&media](QObject *parent) {
              return new SfuConnection(media.engine.libraryMessenger(), Clock::instance(), parent);
          })
    {
        QObject::connect(&room, &SfuRoom::changed, &room, [this] { subscribeAll(); });
        QObject::connect(&room, &SfuRoom::dataReceived, &room,
                         [this](const SfuDataEvent &event) { data.append(event); });
    }

    void subscribeAll()
    {
        if (!room.isConnected())
            return;
        for (const auto &participant : room.remoteParticipants())
            for (const auto &publication : participant->audioPublications())
                if (!publication->track() && !publication->isSubscribed())
                    runInBackground(publication->subscribe(), u"test subscription"_s);
    }

    std::shared_ptr<SfuRemoteParticipant> remote(const QString &identity) const
    {
        return room.remoteParticipant(identity);
    }
    bool hasTrackOf(const QString &identity) const
    {
        const auto participant = remote(identity);
        if (!participant)
            return false;
        for (const auto &publication : participant->audioPublications())
            if (publication->track())
                return true;
        return false;
    }

    SfuRoom room;
    QList<SfuDataEvent> data;
};

class RoomsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        FarEndTap::instance();
        QVERIFY(_sfu.start(QString::fromLatin1(QByteArray(32, 'k').toBase64())));
    }

    void cleanupTestCase() { _sfu.stop(); }

    // Every test with each connection the join may make primary.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("subscriberPrimary");
        QTest::newRow("publisher primary") << false;
        QTest::newRow("subscriber primary") << true;
    }

    void init()
    {
        QFETCH_GLOBAL(bool, subscriberPrimary);
        QVERIFY(_sfu.setSubscriberPrimary(subscriberPrimary));
        MediaPluginOptions options = offlineMediaOptions();
        options.captureSource = u"audiotestsrc is-live=true wave=sine volume=0.5 freq=440"_s;
        options.playbackSink = FarEndTap::playbackSink();
        _media = std::make_unique<MediaHost>(options);
        _client = std::make_unique<Client>(*_media);
        _roomName = u"room-"_s + QString::fromLatin1(QTest::currentTestFunction()) +
                    (subscriberPrimary ? u"-subscriber"_s : u"-publisher"_s);
    }

    void cleanup()
    {
        if (_client && _client->room.connectionState() != SfuRoom::ConnectionState::Disconnected)
            await(_client->room.disconnect(), mediaTimeoutMs);
        _client.reset();
        _media.reset();
    }

    // Two of our clients hear each other, each the other's pitch, and a
    // topic message goes across with its sender.
    void twoClientsHearEachOther()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        QVERIFY(!bob.hears(660));

        await(_client->room.localParticipant().publishData("hello bob", u"greetings"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.last(u"data"_s).has_value(), mediaTimeoutMs);
        QCOMPARE(bob.last(u"data"_s)->value(u"topic"_s).toString(), u"greetings"_s);
        QCOMPARE(bob.last(u"data"_s)->value(u"sender"_s).toString(), u"alice"_s);
        QCOMPARE(bob.last(u"data"_s)->value(u"payload"_s).toString(), u"hello bob"_s);

        bob.tell({{u"cmd"_s, u"send"_s}, {u"topic"_s, u"replies"_s}, {u"payload"_s, u"hi alice"_s}});
        QTRY_VERIFY_WITH_TIMEOUT(!_client->data.isEmpty(), mediaTimeoutMs);
        QCOMPARE(_client->data.first().topic, u"replies"_s);
        QCOMPARE(_client->data.first().senderIdentity, u"bob"_s);
        QVERIFY(_client->data.first().participant);
        QCOMPARE(_client->data.first().payload, QByteArray("hi alice"));

        // The SFU's own packets have no sender.
        QVERIFY(_sfu.sendData(_roomName, u"notices"_s, "from the server"));
        QTRY_COMPARE_WITH_TIMEOUT(_client->data.size(), 2, mediaTimeoutMs);
        QVERIFY(_client->data.last().senderIdentity.isEmpty());
        QVERIFY(!_client->data.last().participant);
    }

    // In a room that forwards encoded frames untouched, as a real SFU
    // does, our clients' branches still hear each other, and the double's
    // own ear hears what it forwards.
    void anEncodedRoomForwardsWhatEachSends()
    {
        QVERIFY(_sfu.setRoomEncoded(_roomName, true));
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        const auto earHears = [](const QString &identity, int hz) {
            return [identity, hz](const QJsonObject &event) {
                return event.value(u"event"_s) == u"heard"_s && event.value(u"identity"_s) == identity &&
                       std::abs(event.value(u"hz"_s).toInt(-1000) - hz) <= 15;
            };
        };
        QVERIFY(_sfu.waitForEvent(earHears(u"alice"_s, 440), mediaTimeoutMs));
        QVERIFY(_sfu.waitForEvent(earHears(u"bob"_s, 660), mediaTimeoutMs));
    }

    // Others come and go; the room lists them in the order it learned of
    // them and forgets one that left.
    void aThirdJoinsAndLeaves()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(_client->remote(u"bob"_s), mediaTimeoutMs);
        auto carol = std::make_unique<ProbeProcess>(_sfu.url(), token(u"carol"_s), 880);
        QTRY_COMPARE_WITH_TIMEOUT(identities(), QStringList({u"bob"_s, u"carol"_s}), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(880), mediaTimeoutMs);
        carol->leave();
        QTRY_VERIFY_WITH_TIMEOUT(carol->finished(), mediaTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(identities(), QStringList({u"bob"_s}), mediaTimeoutMs);
    }

    // What one side does to its microphone, the others see.
    void othersSeeMuteAndSpeaking()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->remote(u"bob"_s)->isSpeaking(), mediaTimeoutMs);
        QVERIFY(_client->remote(u"bob"_s)->audioLevel() > 0);

        bob.tell({{u"cmd"_s, u"mute"_s}});
        QTRY_VERIFY_WITH_TIMEOUT(_client->remote(u"bob"_s)->audioPublications().first()->isMuted(), mediaTimeoutMs);
        bob.tell({{u"cmd"_s, u"unmute"_s}});
        QTRY_VERIFY_WITH_TIMEOUT(!_client->remote(u"bob"_s)->audioPublications().first()->isMuted(), mediaTimeoutMs);

        const auto microphone = _client->room.localParticipant().publicationBySource(SfuTrackSource::Microphone);
        QVERIFY(microphone);
        await(_client->room.localParticipant().muteTrack(microphone->sid()), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(mutedFor(bob, u"alice"_s) == std::optional<bool>(true), mediaTimeoutMs);
        await(_client->room.localParticipant().unmuteTrack(microphone->sid()), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(mutedFor(bob, u"alice"_s) == std::optional<bool>(false), mediaTimeoutMs);
    }

    // A lost signal connection comes back to the same session; the voice
    // goes on.
    void signalCutResumes()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        const QString sid = _client->room.localParticipant().sid();
        QSignalSpy resumed(_client->room.transport(), &SfuTransport::resumed);
        QVERIFY(_sfu.cutSignal(u"alice"_s));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->room.isConnected(), mediaTimeoutMs);
        QCOMPARE(_client->room.localParticipant().sid(), sid);
        QCOMPARE(identities(), QStringList({u"bob"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
    }

    // Failed media takes a new join under the same identity: the
    // microphone is published again and the voices are asked for again.
    void mediaCutReconnectsInFull()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        const auto before = _client->remote(u"bob"_s)->audioPublications().first()->track();
        QSignalSpy rejoined(_client->room.transport(), &SfuTransport::rejoined);
        // webrtcbin runs no ICE consent checks: the SFU tells of the loss.
        QVERIFY(_sfu.cutMedia(u"alice"_s, true));
        QTRY_COMPARE_WITH_TIMEOUT(rejoined.size(), 1, mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->room.isConnected(), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QVERIFY(_client->remote(u"bob"_s)->audioPublications().first()->track() != before);
        QTRY_VERIFY_WITH_TIMEOUT(_client->room.localParticipant().publicationBySource(SfuTrackSource::Microphone),
                                 mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_sfu.participant(u"alice"_s).value(u"tracks"_s).toArray().size() == 1, mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
    }

    // A mute made while the signal is down reaches the others once it is
    // back under the same session.
    void aMuteWhileTheSignalResumesReachesTheOthers()
    {
        SignalRelay relay(_sfu.url());
        QVERIFY(relay.start());
        await(_client->room.connect(QUrl(relay.url()), token(u"alice"_s)), mediaTimeoutMs);
        SfuLocalParticipant &local = _client->room.localParticipant();
        await(local.setMicrophoneEnabled(true, _client->room.options().defaultAudioCaptureOptions), mediaTimeoutMs);
        const QString microphone = local.publicationBySource(SfuTrackSource::Microphone)->sid();
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(mutedFor(bob, u"alice"_s) == std::optional<bool>(false), mediaTimeoutMs);
        // Settled first: an offer the double makes while the signal is held
        // would cross the resume's answer.
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);

        relay.hold();
        relay.cut();
        QTRY_VERIFY_WITH_TIMEOUT(relay.waiting() == 1, mediaTimeoutMs);
        QCOMPARE(_client->room.connectionState(), SfuRoom::ConnectionState::Reconnecting);
        await(local.muteTrack(microphone), mediaTimeoutMs);
        QCOMPARE(_client->room.connectionState(), SfuRoom::ConnectionState::Reconnecting);
        QSignalSpy resumed(_client->room.transport(), &SfuTransport::resumed);
        relay.release();
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, mediaTimeoutMs);
        QCOMPARE(local.publicationBySource(SfuTrackSource::Microphone)->sid(), microphone);

        QVERIFY(_sfu.waitForEvent(
            [](const QJsonObject &event) {
                return event.value(u"event"_s) == u"muted"_s && event.value(u"identity"_s) == u"alice"_s &&
                       event.value(u"muted"_s).toBool();
            },
            mediaTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(mutedFor(bob, u"alice"_s) == std::optional<bool>(true), mediaTimeoutMs);
        // Gone before the relay it runs through.
        await(_client->room.disconnect(), mediaTimeoutMs);
    }

    // A refused token fails the connect and leaves no connection open.
    void refusedTokenLeavesNothingOpen()
    {
        QVERIFY(_sfu.refuseTokens(true));
        const auto cleanup = qScopeGuard([this] { _sfu.refuseTokens(false); });
        try {
            await(_client->room.connect(QUrl(_sfu.url()), token(u"alice"_s)), mediaTimeoutMs);
            QFAIL("a refused token connected");
        } catch (const std::exception &) {}
        QCOMPARE(_client->room.connectionState(), SfuRoom::ConnectionState::Disconnected);
        QVERIFY(_media->plugin().peerConnections.isEmpty());
    }

    // One that listens before it sends anything: a cut signal resumes
    // before and after its first message and microphone. With the
    // subscriber primary, the room is connected by what it receives and
    // offers its publisher only once it has something to send.
    void listensFirstThenPublishesAndResumes()
    {
        QFETCH_GLOBAL(bool, subscriberPrimary);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(!here(u"bob"_s).isEmpty(), mediaTimeoutMs);
        await(_client->room.connect(QUrl(_sfu.url()), token(u"alice"_s)), mediaTimeoutMs);
        QVERIFY(_client->room.isConnected());
        QCOMPARE(here(u"alice"_s)[u"subscriber_primary"_s].toBool(), subscriberPrimary);
        if (subscriberPrimary)
            QCOMPARE(here(u"alice"_s)[u"publisher"_s].toString(), u"new"_s);
        QTRY_VERIFY_WITH_TIMEOUT(_client->hasTrackOf(u"bob"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);

        QSignalSpy resumed(_client->room.transport(), &SfuTransport::resumed);
        QSignalSpy rejoined(_client->room.transport(), &SfuTransport::rejoined);
        QVERIFY(_sfu.cutSignal(u"alice"_s));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->room.isConnected(), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);

        // The first message negotiates the publisher, the microphone goes
        // on it.
        await(_client->room.localParticipant().publishData("hello bob", u"greetings"_s), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.last(u"data"_s).has_value(), mediaTimeoutMs);
        QCOMPARE(bob.last(u"data"_s)->value(u"payload"_s).toString(), u"hello bob"_s);
        QVERIFY(!bob.hears(440));
        await(_client->room.localParticipant().setMicrophoneEnabled(true,
                                                                    _client->room.options().defaultAudioCaptureOptions),
              mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        bob.tell({{u"cmd"_s, u"send"_s}, {u"topic"_s, u"replies"_s}, {u"payload"_s, u"hi alice"_s}});
        QTRY_VERIFY_WITH_TIMEOUT(!_client->data.isEmpty(), mediaTimeoutMs);
        QCOMPARE(_client->data.first().payload, QByteArray("hi alice"));

        QVERIFY(_sfu.cutSignal(u"alice"_s));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 2, mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_client->room.isConnected(), mediaTimeoutMs);
        QCOMPARE(rejoined.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(FarEndTap::instance().hears(660), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
    }

    // Camera-on as the voice engine does it, with a camera that never gives
    // a picture: the capture fails with its reason and the SFU is told of
    // no camera.
    void aCameraThatDoesNotStartPublishesNothing()
    {
        MediaPluginOptions options = offlineMediaOptions();
        options.cameras = QList<TestCamera>{TestCamera{u"broken"_s, u"broken camera"_s,
                                                       u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                       u"filesrc location=/nonexistent/camera ! rawvideoparse"_s}};
        _client.reset();
        _media = std::make_unique<MediaHost>(options);
        _client = std::make_unique<Client>(*_media);
        joinHere(u"alice"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_sfu.participant(u"alice"_s).value(u"tracks"_s).toArray().size(), 1, mediaTimeoutMs);

        QString code;
        try {
            const auto camera = await(SfuLocalTrack::createCameraTrack(WebRtcBinding(_media->engine.libraryMessenger()),
                                                                       SfuCameraCaptureOptions{}),
                                      mediaTimeoutMs);
            await(_client->room.localParticipant().publishVideoTrack(camera), mediaTimeoutMs);
        } catch (const PlatformError &error) {
            code = error.code;
        }
        QCOMPARE(code, u"camera_unavailable"_s);
        QVERIFY(_client->room.localParticipant().videoPublications().isEmpty());
        QTest::qWait(500);
        const QJsonArray tracks = _sfu.participant(u"alice"_s).value(u"tracks"_s).toArray();
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks.first().toObject().value(u"source"_s).toString(), u"microphone"_s);
    }

    // A probe asked for them sends a camera and a named screen share, each
    // with pictures that reach a subscriber.
    void aProbeSendsItsCameraAndScreen()
    {
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 0, {u"--camera"_s, u"--screen"_s, u"--name"_s, u"Workbench"_s});
        QTRY_VERIFY_WITH_TIMEOUT(bob.last(u"screen"_s).has_value(), mediaTimeoutMs);
        QVERIFY(bob.last(u"camera"_s).has_value());
        std::shared_ptr<SfuRemoteParticipant> sender;
        QTRY_VERIFY_WITH_TIMEOUT((sender = remote(u"bob"_s)) && sender->videoPublications().size() == 2,
                                 mediaTimeoutMs);
        QHash<int, QString> names;
        for (const auto &publication : sender->videoPublications()) {
            names.insert(int(publication->source()), publication->name());
            await(publication->subscribe(), mediaTimeoutMs);
        }
        QCOMPARE(names.keys().size(), 2);
        QVERIFY(names.contains(int(SfuTrackSource::Camera)));
        QCOMPARE(names.value(int(SfuTrackSource::ScreenShare)), u"Workbench"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::all_of(sender->videoPublications(),
                                [](const auto &publication) { return bool(publication->track()); }),
            mediaTimeoutMs);
    }

    // Turning the camera on offers the publisher again; the microphone's
    // section must still name its track there, or the SFU takes the
    // microphone for gone and the others stop hearing it.
    void theCameraComingOnKeepsTheMicrophone()
    {
        MediaPluginOptions options = offlineMediaOptions();
        options.captureSource = u"audiotestsrc is-live=true wave=sine volume=0.5 freq=440"_s;
        options.playbackSink = FarEndTap::playbackSink();
        options.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                       u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                       u"videotestsrc is-live=true"_s}};
        _client.reset();
        _media = std::make_unique<MediaHost>(options);
        _client = std::make_unique<Client>(*_media);
        joinHere(u"alice"_s);
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 660);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
        SfuLocalParticipant &local = _client->room.localParticipant();
        const QString microphone = local.publicationBySource(SfuTrackSource::Microphone)->sid();

        const auto camera = await(SfuLocalTrack::createCameraTrack(WebRtcBinding(_media->engine.libraryMessenger()),
                                                                   SfuCameraCaptureOptions{}),
                                  mediaTimeoutMs);
        await(local.publishVideoTrack(camera), mediaTimeoutMs);
        const QString cameraSid = local.publicationBySource(SfuTrackSource::Camera)->sid();
        // Once Bob sees the camera, the SFU has read the offer that carried it.
        QTRY_VERIFY_WITH_TIMEOUT(publishedFor(bob).contains(cameraSid), mediaTimeoutMs);
        QVERIFY2(publishedFor(bob).contains(microphone), qPrintable(publishedFor(bob).join(u' ')));
        QStringList tracks;
        for (const QJsonValue &track : _sfu.participant(u"alice"_s).value(u"tracks"_s).toArray())
            tracks.append(track[u"sid"_s].toString());
        tracks.sort();
        QStringList expected{microphone, cameraSid};
        expected.sort();
        QCOMPARE(tracks, expected);
        // A loaded machine may drop a moment of sound while Bob takes the new
        // offer; a microphone taken for gone never comes back, so waiting for
        // the tone again still tells the two apart.
        QTest::qWait(1000);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(440), mediaTimeoutMs);
    }

private:
    std::shared_ptr<SfuRemoteParticipant> remote(const QString &identity) const
    {
        for (const auto &participant : _client->room.remoteParticipants())
            if (participant->identity() == identity)
                return participant;
        return nullptr;
    }

    QString token(const QString &identity)
    {
        QString name = identity;
        name[0] = name[0].toUpper();
        return _sfu.mint(identity, name, _roomName);
    }

    void joinHere(const QString &identity)
    {
        await(_client->room.connect(QUrl(_sfu.url()), token(identity)), mediaTimeoutMs);
        QVERIFY(_client->room.isConnected());
        await(_client->room.localParticipant().setMicrophoneEnabled(true,
                                                                    _client->room.options().defaultAudioCaptureOptions),
              mediaTimeoutMs);
    }

    // The double's record of a participant of this test's room.
    QJsonObject here(const QString &identity)
    {
        for (const QJsonValue &room : _sfu.state()[u"rooms"_s].toArray())
            if (room[u"name"_s].toString() == _roomName)
                for (const QJsonValue &participant : room[u"participants"_s].toArray())
                    if (participant[u"identity"_s].toString() == identity)
                        return participant.toObject();
        return {};
    }

    QStringList identities() const
    {
        QStringList result;
        for (const auto &participant : _client->room.remoteParticipants())
            result.append(participant->identity());
        return result;
    }

    static std::optional<bool> mutedFor(const ProbeProcess &probe, const QString &identity)
    {
        for (auto it = probe.events.crbegin(); it != probe.events.crend(); ++it)
            if (it->value(u"event"_s).toString() == u"muted" && it->value(u"identity"_s).toString() == identity)
                return it->value(u"muted"_s).toBool();
        return std::nullopt;
    }

    // The sids of the publications a probe last saw.
    static QStringList publishedFor(const ProbeProcess &probe)
    {
        QStringList sids;
        if (const auto publications = probe.last(u"publications"_s))
            for (const QJsonValue &publication : publications->value(u"publications"_s).toArray())
                sids.append(publication[u"sid"_s].toString());
        return sids;
    }

    SfuDoubleProcess _sfu;
    std::unique_ptr<MediaHost> _media;
    std::unique_ptr<Client> _client;
    QString _roomName;
};

} // namespace sfu_rooms_test

PLIMOR_TEST_GUILESS_MAIN(sfu_rooms_test::RoomsTest)
#include "tst_media.moc"
