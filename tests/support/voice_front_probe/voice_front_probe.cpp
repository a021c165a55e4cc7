// One voice front in a voice channel of the service double, as a process of
// its own: its microphone is a tone of its own pitch, so a test in another
// process can tell this front's voice from its own, and it reports what it
// hears of the others. Tests drive it over stdin and read one JSON object a
// line from stdout.
//
//     plimor_voice_front_probe --service http://127.0.0.1:port --gateway ws://…
//         --token T --channel C --tone 660
//
// Events: "online", "joined" {path}, "state" {path, connected, mesh,
// peers: [{id, connected}], error, participants: [{id, name, muted,
// speaking}], heard: [hz of each far end, 0 when quiet], volumes: {id:
// volume}} whenever it changes,
// "done" {cmd}, "error" {cmd, error}, "left".
// Commands: {"cmd": "join"}, {"cmd": "microphone", "on": bool},
// {"cmd": "leave"}. It leaves when its stdin closes.

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "far_end_tap.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/remote_audio_output.h"
#include "media_test_support.h"
#include "services/adaptive_voice_engine.h"
#include "services/p2p_call_engine.h"
#include "support/test_network_interfaces.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Compact JSON escapes line breaks inside strings, so the one added here ends the object and a
// reader can split on it. The flush is needed because stdout to a pipe is buffered in blocks, and
// a waiting test would not see the line.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Ties the voice front to its surroundings: commands go through the service to the front, gateway
// events are passed on to it, and a timer reports its state. It borrows the media host, which must
// outlive it.
class FrontProbe : public QObject {
public:
    FrontProbe(MediaHost &media, const QString &service, const QUrl &gateway, const QString &token, QString channelId)
        : _media(media),
          _channelId(std::move(channelId))
    {
        // The address and the token are set before the front and its mesh calls are given this
        // same HttpApi.
        _api.setBaseUrl(service);
        _api.setAccessToken(token);
        Messenger &messenger = media.engine.libraryMessenger();
        // The callback handed to LiveKitVoice is a coroutine that finishes at once, so awaiting it
        // costs no time.
        _front = std::make_shared<AdaptiveVoiceEngine>(
            _api, std::make_shared<LiveKitVoice>(messenger, []() -> QCoro::Task<> { co_return; }),
            AdaptiveVoiceEngine::p2pMeshCalls(_api, messenger));
        SocketGatewayConfig config;
        config.url = gateway;
        // A pointer to a member: _interfaces is declared before _gateway and so is destroyed after
        // it.
        config.networkInterfaces = &_interfaces;
        // A constant in place of a random number, so what the gateway draws is the same in every
        // run.
        config.random = [](quint32) { return 0u; };
        _gateway = std::make_unique<SocketGateway>(config);
        QObject::connect(_gateway.get(), &SocketGateway::online, this, [](bool online) {
            if (online)
                emitLine({{u"event"_s, u"online"_s}});
        });
        // Only these two event types reach the front; the others are dropped without a line on
        // stdout.
        QObject::connect(_gateway.get(), &SocketGateway::events, this, [this](const JsonMap &event) {
            const QString type = string(event[u"t"]);
            if (type == u"VOICE_SIGNAL")
                _front->signal(object(event[u"d"]));
            else if (type == u"VOICE_TRANSPORT_UPDATE")
                _front->transport(object(event[u"d"]));
        });
        // Both handlers are connected by now, so the first "online" and the earliest events are
        // not missed.
        _gateway->connect(token);
        // The state is polled four times a second. A change that reverts between two ticks is not
        // reported.
        auto *ticks = new QTimer(this);
        QObject::connect(ticks, &QTimer::timeout, this, [this] { report(); });
        ticks->start(250);
    }

    // The command is taken by value because the coroutine outlives the caller's loop variable. A
    // std::exception becomes an "error" line, so a failed command does not end the process.
    QCoro::Task<> command(QJsonObject command)
    {
        const QString name = command.value(u"cmd"_s).toString();
        try {
            if (name == u"join") {
                JsonMap body;
                body.insert(u"channel_id"_s, _channelId);
                const JsonMap reply = (co_await _api.request(HttpMethod::Post, u"/voice/join"_s, body)).toMap();
                // The service's reply is what tells the front how to join, so the request has to
                // finish first. A good join writes two lines, "joined" and then "done".
                co_await _front->join(reply, false);
                emitLine({{u"event"_s, u"joined"_s}, {u"path"_s, _front->pathLabel()}});
            } else if (name == u"microphone") {
                co_await _front->microphone(command.value(u"on"_s).toBool());
            } else if (name == u"leave") {
                // No "done" follows a leave: its last line is "left", and the application is
                // quitting by then.
                co_await leave();
                co_return;
            } else {
                // Thrown so that an unknown name takes the same way out as a real failure, with
                // the name echoed in "cmd".
                throw std::runtime_error("unknown command");
            }
            emitLine({{u"event"_s, u"done"_s}, {u"cmd"_s, name}});
        } catch (const std::exception &error) {
            emitLine({{u"event"_s, u"error"_s}, {u"cmd"_s, name}, {u"error"_s, QString::fromUtf8(error.what())}});
        }
    }

    QCoro::Task<> leave()
    {
        // Both the "leave" command and the end of stdin come here. The flag is set before the
        // first wait, so a second call returns at once and "left" is written one time.
        if (_leaving)
            co_return;
        _leaving = true;
        // A front that fails to leave must not stop the rest: it is still disposed, "left" is
        // still written and the process still ends.
        try {
            co_await _front->leave();
        } catch (const std::exception &) {}
        _front->dispose();
        emitLine({{u"event"_s, u"left"_s}});
        QCoreApplication::quit();
    }

private:
    // The volume a far end's voice plays at here, from the relay room's
    // track of it.
    std::optional<double> playbackVolume(const QString &id) const
    {
        // Follows the person's audio from publication to track, from there to the peer connection
        // and the transceiver that receives it, whose source pad has the volume. A gap on the way
        // gives no value, which differs from a volume of 0.
        SfuRoom *room = _front->sfuEngine()->room();
        const auto participant = room ? room->remoteParticipant(id) : nullptr;
        if (!participant)
            return std::nullopt;
        for (const auto &publication : participant->audioPublications()) {
            const auto track = publication->track();
            const auto connection = track ? _media.plugin().peerConnection(track->peerConnectionId()) : nullptr;
            if (!connection)
                continue;
            // One connection can carry several transceivers, so the track's id picks the right
            // one. A transceiver may have no receiver track yet, hence the check before the id is
            // read.
            for (const auto &record : connection->transceivers())
                if (record->receiverTrack && record->receiverTrack->id == track->trackId())
                    return RemoteAudioOutput::volume(record->sourcePad);
        }
        return std::nullopt;
    }

    void report()
    {
        QJsonObject state{
            {u"event"_s, u"state"_s}, {u"path"_s, _front->pathLabel()}, {u"connected"_s, _front->connected()}};
        // Null when there is no mesh call, and then "mesh" is false and "peers" stays an empty
        // list.
        auto *mesh = dynamic_cast<P2PCallEngine *>(_front->meshCall().get());
        state.insert(u"mesh"_s, mesh != nullptr);
        QJsonArray peers;
        if (mesh) {
            for (const QString &id : mesh->peerIds()) {
                const std::shared_ptr<PeerLink> peer = mesh->peer(id);
                // An id without a link is listed all the same, as not connected.
                peers.append(QJsonObject{{u"id"_s, id}, {u"connected"_s, peer && peer->connected}});
            }
            if (const std::optional<QString> error = mesh->lastError())
                state.insert(u"error"_s, *error);
        }
        state.insert(u"peers"_s, peers);
        QJsonArray participants;
        QJsonObject volumes;
        for (const VoicePerson &person : _front->participants()) {
            participants.append(QJsonObject{{u"id"_s, person.id},
                                            {u"name"_s, person.name},
                                            {u"muted"_s, person.muted},
                                            {u"speaking"_s, person.speaking}});
            // A person without a playing track has no entry in "volumes", so a test can tell that
            // from a voice turned down to 0.
            if (const std::optional<double> volume = playbackVolume(person.id))
                volumes.insert(person.id, *volume);
        }
        state.insert(u"participants"_s, participants);
        state.insert(u"volumes"_s, volumes);
        // Every far end in the order it appeared, 0 for one that is quiet.
        QJsonArray heard;
        // With an rms of 1200 a pitch of 659.7 Hz is reported as 660; an rms of 300 or less gives
        // 0. Rounding also keeps small wavering of the pitch from counting as a change of state.
        for (const FarEndTap::Heard &ear : FarEndTap::instance().heard())
            heard.append(ear.rms > 300 ? qRound(ear.frequency) : 0);
        state.insert(u"heard"_s, heard);
        // The whole object is compared, nested lists included. _last starts empty, so the first
        // tick always writes a line.
        if (state != _last) {
            _last = state;
            emitLine(state);
        }
    }

    MediaHost &_media;
    QString _channelId;
    // Members are destroyed from the last to the first, so the front and the gateway go before the
    // HttpApi and the interfaces they were given.
    HttpApi _api;
    TestNetworkInterfaces _interfaces;
    std::unique_ptr<SocketGateway> _gateway;
    std::shared_ptr<AdaptiveVoiceEngine> _front;
    QJsonObject _last;
    bool _leaving = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{u"service"_s, u"The service's address."_s, u"url"_s},
                       {u"gateway"_s, u"The realtime gateway's address."_s, u"url"_s},
                       {u"token"_s, u"The access token."_s, u"token"_s},
                       {u"channel"_s, u"The voice channel's id."_s, u"id"_s},
                       {u"tone"_s, u"The microphone's pitch in Hz."_s, u"hz"_s, u"660"_s}});
    // Prints a message and exits the process itself on an unknown option.
    parser.process(app);

    FarEndTap::instance();
    MediaPluginOptions options = offlineMediaOptions();
    // A live source delivers its samples in real time, as a microphone does. The pitch passes
    // through toInt(), so "--tone 880" ends the description with "freq=880" and text that is no
    // number gives 0.
    options.captureSource =
        u"audiotestsrc is-live=true wave=sine volume=0.5 freq="_s + QString::number(parser.value(u"tone"_s).toInt());
    options.playbackSink = FarEndTap::playbackSink();
    auto media = std::make_unique<MediaHost>(options);
    auto probe = std::make_unique<FrontProbe>(*media, parser.value(u"service"_s), QUrl(parser.value(u"gateway"_s)),
                                              parser.value(u"token"_s), parser.value(u"channel"_s));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    // The probe is the connection's context, so the handler is cut off when the probe is destroyed
    // and cannot reach it afterwards.
    QObject::connect(&input, &QSocketNotifier::activated, probe.get(), [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // 0 is the end of stdin and a negative count an error; both make the front leave. The
        // notifier is switched off first because a closed pipe stays readable and would activate
        // it again and again.
        if (count <= 0) {
            input.setEnabled(false);
            runInBackground(probe->leave(), u"probe leave"_s);
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        // One read may hold part of a line or several lines. After {"cmd":"jo there is no line
        // break and the text waits in pending; in"} and a line break in the next read complete the
        // command.
        while ((end = pending.indexOf('\n')) >= 0) {
            // A line that is not a JSON object gives an empty command, which is answered with the
            // "unknown command" error.
            const QJsonObject command = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            // The command is started here and not awaited, so the next line can start while this
            // one still waits for a reply. A test that needs an order waits for "done" before it
            // sends more.
            runInBackground(probe->command(command), u"probe command"_s);
        }
    });
    const int result = app.exec();
    // The front goes before the media plugin it holds tracks of.
    probe.reset();
    media.reset();
    return result;
}
