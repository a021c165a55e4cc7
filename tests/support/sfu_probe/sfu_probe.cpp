// One of our clients in a room of the SFU, as a process of its own: its
// microphone is a tone of its own pitch (0: silence), and it reports what
// it hears of the others. With --camera it also sends a camera of test
// bars (of one colour with --camera-colour), with --screen a screen share
// of a moving ball, published under --name. With --watch-video it also
// takes every camera and screen of the others and reports the colour it
// decodes at their centre. With --frame-key, its frames are encrypted end to end under
// that shared key: a cryptor on every track it sends and on every one it
// receives, on connections that let no frame pass before its cryptor. Tests, the room benchmark and the demo's people
// drive it over stdin and read one JSON object a line from stdout.
//
//     plimor_sfu_probe --url ws://127.0.0.1:port --token T --tone 660
//
// Events: "joined" {identity, sid, ms}, "publishing" {ms}, "camera" {sid},
// "screen" {sid}, "participants" {identities},
// "publications" {publications: [{identity, sid, muted, subscribed,
// track}]}, "first_audio" {ms}, "heard" {hz: [...]}, "speaking" {identities},
// "muted" {identity, muted}, "data" {topic, sender, payload},
// "seen" {identity, sid, rgb: [r, g, b], frames} once a second for each
// watched track that decoded frames meanwhile,
// "cryptor" {identity, direction ("sender", "receiver"), sid, state} for
// each state a cryptor reports, "reconnecting", "connected",
// "failed" {error}, "left".
// Commands: {"cmd": "mute"}, {"cmd": "unmute"},
// {"cmd": "send", "topic", "payload"}, {"cmd": "key", "key"} (the shared
// key from now on; with --frame-key only), {"cmd": "leave"}. It leaves when
// its stdin closes or after --seconds.

#include "core/async/async.h"
#include "far_end_tap.h"
#include "media_plugin/peer_connection.h"
#include "media_test_support.h"
#include "services/sfu/sfu_connection.h"
#include "services/sfu/sfu_room.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The probe's own pictures, made by the media plugin from its options: the
// machine's cameras and desktop are never opened. Small and slow, since the
// SFU double decodes and encodes again every frame it forwards.
const QString probeCameraId = u"probe-camera"_s;
// Used twice and must match: main() offers a test screen under this id, and publishScreen() asks
// for the same id as its source.
const QString probeScreenId = u"screen:probe"_s;

// What the probe sends besides its microphone.
struct ProbeVideo {
    bool camera = false;
    bool screen = false;
    QString screenName;
    bool watch = false;
};

// What the decoder of one watched track last gave, written on its
// streaming thread.
struct Sighting {
    std::mutex lock;
    QRgb centre = 0;
    qint64 frames = 0;
};

// The mean colour of the frame's middle eighth.
QRgb centreColour(const QImage &image)
{
    const QRect middle(image.width() * 7 / 16, image.height() * 7 / 16, std::max(1, image.width() / 8),
                       std::max(1, image.height() / 8));
    qint64 red = 0;
    qint64 green = 0;
    qint64 blue = 0;
    qint64 count = 0;
    for (int y = middle.top(); y <= middle.bottom() && y < image.height(); ++y)
        for (int x = middle.left(); x <= middle.right() && x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++count;
        }
    if (count == 0)
        return 0;
    return qRgb(int(red / count), int(green / count), int(blue / count));
}

// Every probe given a key derives it alike.
const QByteArray probeRatchetSalt = QByteArrayLiteral("plimor-probe-salt");

// Compact JSON escapes line breaks inside strings, so the only raw newline is the one appended
// here and a reader can split on it. The flush matters because stdout into a pipe is buffered in
// blocks, and a waiting test would otherwise not see the event in time.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

class Probe : public QObject {
public:
    Probe(MediaHost &host, QUrl url, QString token, ProbeVideo video, QByteArray frameKey)
        : _url(std::move(url)),
          _token(std::move(token)),
          _video(std::move(video)),
          _frameKey(std::move(frameKey)),
          _host(host),
          _binding(host.engine.libraryMessenger()),
          _room(host.engine.libraryMessenger(), [&host](QObject *parent) {
              return new SfuConnection(host.engine.libraryMessenger(), Clock::instance(), parent);
          })
    {
        _clock.start();
        QObject::connect(&_room, &SfuRoom::changed, this, [this] { roomChanged(); });
        QObject::connect(&_room, &SfuRoom::dataReceived, this, [](const SfuDataEvent &event) {
            emitLine({{u"event"_s, u"data"_s},
                      {u"topic"_s, event.topic},
                      {u"sender"_s, event.senderIdentity},
                      {u"payload"_s, QString::fromUtf8(event.payload)}});
        });
        auto *ticks = new QTimer(this);
        QObject::connect(ticks, &QTimer::timeout, this, [this] { listen(); });
        ticks->start(250);
        auto *looks = new QTimer(this);
        QObject::connect(looks, &QTimer::timeout, this, [this] { look(); });
        looks->start(1000);
    }

    ~Probe() override
    {
        for (const Watched &watched : std::as_const(_watched))
            watched.frames->detach(watched.sink);
    }

    QCoro::Task<> run()
    {
        try {
            if (!_frameKey.isEmpty())
                co_await createKeyProvider();
            // Keyed, the connections let no frame go before its cryptor is
            // bound: none leaves in the clear, none is decoded unopened.
            SfuConnectOptions connecting;
            connecting.requireFrameEncryption = !_keyProvider.isEmpty();
            co_await _room.connect(_url, _token, connecting);
            emitLine({{u"event"_s, u"joined"_s},
                      {u"identity"_s, _room.localParticipant().identity()},
                      {u"sid"_s, _room.localParticipant().sid()},
                      {u"ms"_s, _clock.elapsed()}});
            // A keyed probe's tone goes out as it is: in a room that
            // forwards the encoded frames, the voice processing reshapes
            // it (440 Hz heard as up to 500 Hz), and the tests tell the
            // probes apart by their pitch.
            SfuAudioCaptureOptions capture = _room.options().defaultAudioCaptureOptions;
            if (!_keyProvider.isEmpty()) {
                capture.echoCancellation = false;
                capture.noiseSuppression = false;
                capture.autoGainControl = false;
            }
            co_await _room.localParticipant().setMicrophoneEnabled(true, capture);
            co_await encryptPublished();
            emitLine({{u"event"_s, u"publishing"_s}, {u"ms"_s, _clock.elapsed()}});
            if (_video.camera)
                co_await publishCamera();
            if (_video.screen)
                co_await publishScreen();
            roomChanged();
        } catch (const std::exception &error) {
            emitLine({{u"event"_s, u"failed"_s}, {u"error"_s, QString::fromUtf8(error.what())}});
            QCoreApplication::exit(2);
        }
    }

    QCoro::Task<> command(QJsonObject command)
    {
        const QString name = command.value(u"cmd"_s).toString();
        try {
            const auto microphone = _room.localParticipant().publicationBySource(SfuTrackSource::Microphone);
            if ((name == u"mute" || name == u"unmute") && !microphone)
                throw std::runtime_error("no microphone is published");
            if (name == u"mute")
                co_await _room.localParticipant().muteTrack(microphone->sid());
            else if (name == u"unmute")
                co_await _room.localParticipant().unmuteTrack(microphone->sid());
            else if (name == u"send")
                co_await _room.localParticipant().publishData(command.value(u"payload"_s).toString().toUtf8(),
                                                              command.value(u"topic"_s).toString());
            else if (name == u"key") {
                if (_keyProvider.isEmpty())
                    throw std::runtime_error("the probe was started without a frame key");
                co_await _binding.setSharedKey(_keyProvider, 0, command.value(u"key"_s).toString().toUtf8());
            } else if (name == u"leave") {
                co_await leave();
                co_return;
            } else
                throw std::runtime_error("unknown command");
            emitLine({{u"event"_s, u"done"_s}, {u"cmd"_s, name}});
        } catch (const std::exception &error) {
            emitLine({{u"event"_s, u"error"_s}, {u"cmd"_s, name}, {u"error"_s, QString::fromUtf8(error.what())}});
        }
    }

    QCoro::Task<> leave()
    {
        // The leave command, the end of stdin and the --seconds timer all come here, and may
        // overlap. The flag is set before the first await, so a second caller returns at once and
        // "left" is emitted only once.
        if (_leaving)
            co_return;
        _leaving = true;
        try {
            // A failed disconnect is swallowed so that "left" and the quit still follow.
            co_await _room.disconnect();
        } catch (const std::exception &) {}
        emitLine({{u"event"_s, u"left"_s}});
        QCoreApplication::quit();
    }

private:
    QCoro::Task<> publishCamera()
    {
        SfuCameraCaptureOptions options;
        options.deviceId = probeCameraId;
        options.width = 640;
        options.height = 360;
        options.frameRate = 15;
        options.maxBitrate = 600000;
        const auto track = co_await SfuLocalTrack::createCameraTrack(_binding, options);
        const auto publication = co_await _room.localParticipant().publishVideoTrack(track);
        co_await encryptPublished();
        emitLine({{u"event"_s, u"camera"_s}, {u"sid"_s, publication->sid()}});
    }

    // As our client shares a screen without its sound.
    QCoro::Task<> publishScreen()
    {
        SfuScreenCaptureOptions options;
        options.sourceId = probeScreenId;
        options.width = 960;
        options.height = 540;
        options.frameRate = 10;
        options.maxBitrate = 800000;
        // The plugin shares only a source it has listed.
        const QStringList types{u"screen"_s};
        co_await _binding.getDesktopSources(types, QSize(160, 90));
        const auto track = co_await SfuLocalTrack::createScreenTrack(_binding, options);
        SfuVideoPublishOptions publishing = _room.options().defaultVideoPublishOptions;
        publishing.name = _video.screenName;
        publishing.stream = u"plimor-silent-screen-"_s + track->trackId() + u"-"_s;
        const auto publication = co_await _room.localParticipant().publishVideoTrack(track, publishing);
        co_await encryptPublished();
        emitLine({{u"event"_s, u"screen"_s}, {u"sid"_s, publication->sid()}});
    }

    QCoro::Task<> createKeyProvider()
    {
        WebRtcBinding::KeyProviderOptions options;
        options.sharedKey = true;
        options.ratchetSalt = probeRatchetSalt;
        options.failureTolerance = -1;
        _keyProvider = co_await _binding.createKeyProvider(options);
        co_await _binding.setSharedKey(_keyProvider, 0, _frameKey);
    }

    // A cryptor, enabled, on each track this side published that has none.
    QCoro::Task<> encryptPublished()
    {
        if (_keyProvider.isEmpty())
            co_return;
        const auto *connection = qobject_cast<const SfuConnection *>(_room.transport());
        if (!connection)
            co_return;
        const QString peerConnection = connection->publisherConnectionId();
        for (const auto &publication : _room.localParticipant().publications()) {
            const QString sender = connection->publishedSenderId(publication->sid());
            if (sender.isEmpty() || !_cryptors.insert(peerConnection + u'/' + sender).second)
                continue;
            co_await addCryptor(peerConnection, _room.localParticipant().identity(), publication->sid(),
                                WebRtcBinding::CryptorTarget::Sender, sender);
        }
    }

    // A cryptor, enabled, on a received track that has none.
    void decrypt(const QString &identity, const QString &sid, const std::shared_ptr<SfuRemoteTrack> &track)
    {
        if (_keyProvider.isEmpty() || track->receiverId().isEmpty() ||
            !_cryptors.insert(track->peerConnectionId() + u'/' + track->receiverId()).second)
            return;
        runInBackground(addCryptor(track->peerConnectionId(), identity, sid, WebRtcBinding::CryptorTarget::Receiver,
                                   track->receiverId()),
                        u"probe cryptor"_s);
    }

    QCoro::Task<> addCryptor(QString peerConnection, QString identity, QString sid, WebRtcBinding::CryptorTarget target,
                             QString rtpId)
    {
        const QString direction = target == WebRtcBinding::CryptorTarget::Sender ? u"sender"_s : u"receiver"_s;
        try {
            const QString cryptor =
                co_await _binding.createFrameCryptor(peerConnection, identity, _keyProvider, target, rtpId);
            EventStream *states = _binding.frameCryptorEvents(cryptor, this);
            QObject::connect(states, &EventStream::received, this, [identity, sid, direction](const QVariant &value) {
                const QVariantMap event = value.toMap();
                emitLine({{u"event"_s, u"cryptor"_s},
                          {u"identity"_s, identity},
                          {u"direction"_s, direction},
                          {u"sid"_s, sid},
                          {u"state"_s, event.value(u"state"_s).toString()}});
            });
            co_await _binding.setFrameCryptorEnabled(cryptor, true);
        } catch (const std::exception &error) {
            emitLine({{u"event"_s, u"error"_s},
                      {u"cmd"_s, u"cryptor"_s},
                      {u"direction"_s, direction},
                      {u"error"_s, QString::fromUtf8(error.what())}});
        }
    }

    // Wants every voice, as the voice engine does.
    void roomChanged()
    {
        const auto state = _room.connectionState();
        if (state != _lastState) {
            _lastState = state;
            if (state == SfuRoom::ConnectionState::Reconnecting)
                emitLine({{u"event"_s, u"reconnecting"_s}});
            else if (state == SfuRoom::ConnectionState::Connected && _everConnected)
                emitLine({{u"event"_s, u"connected"_s}, {u"sid"_s, _room.localParticipant().sid()}});
            if (state == SfuRoom::ConnectionState::Connected)
                _everConnected = true;
        }
        QJsonArray identities;
        QJsonArray speaking;
        QJsonArray publications;
        for (const auto &participant : _room.remoteParticipants()) {
            identities.append(participant->identity());
            for (const auto &publication : participant->publications()) {
                publications.append(QJsonObject{{u"identity"_s, participant->identity()},
                                                {u"sid"_s, publication->sid()},
                                                {u"muted"_s, publication->isMuted()},
                                                {u"subscribed"_s, publication->isSubscribed()},
                                                {u"track"_s, bool(publication->track())}});
                if (const auto track = publication->track())
                    decrypt(participant->identity(), publication->sid(), track);
            }
            if (participant->isSpeaking())
                speaking.append(participant->identity());
            bool muted = true;
            if (const auto audio = participant->audioPublications(); !audio.isEmpty())
                muted = audio.first()->isMuted();
            if (_muted.value(participant->identity(), !muted) != muted) {
                _muted.insert(participant->identity(), muted);
                emitLine({{u"event"_s, u"muted"_s}, {u"identity"_s, participant->identity()}, {u"muted"_s, muted}});
            }
            if (!_room.isConnected())
                continue;
            for (const auto &publication : participant->audioPublications())
                if (!publication->track() && !publication->isSubscribed())
                    runInBackground(publication->subscribe(), u"probe subscription"_s);
            if (_video.watch)
                for (const auto &publication : participant->videoPublications()) {
                    if (!publication->track() && !publication->isSubscribed())
                        runInBackground(publication->subscribe(), u"probe subscription"_s);
                    if (const auto track = publication->track())
                        watch(participant->identity(), publication->sid(), *track);
                }
        }
        // A new join publishes again, on senders of its own.
        if (!_keyProvider.isEmpty() && _room.isConnected())
            runInBackground(encryptPublished(), u"probe cryptors"_s);
        if (identities != _identities) {
            _identities = identities;
            emitLine({{u"event"_s, u"participants"_s}, {u"identities"_s, identities}});
        }
        if (publications != _publications) {
            _publications = publications;
            emitLine({{u"event"_s, u"publications"_s}, {u"publications"_s, publications}});
        }
        if (speaking != _speaking) {
            _speaking = speaking;
            emitLine({{u"event"_s, u"speaking"_s}, {u"identities"_s, speaking}});
        }
    }

    // A sink on the decoded frames of a received video track.
    void watch(const QString &identity, const QString &sid, const SfuRemoteTrack &track)
    {
        const QString key = track.peerConnectionId() + u'/' + track.trackId();
        if (_watched.contains(key))
            return;
        PeerConnection *connection = _host.plugin().peerConnection(track.peerConnectionId());
        const auto media = connection ? connection->remoteTracks.value(track.trackId()) : nullptr;
        if (!media || !media->frames)
            return;
        Watched watched;
        watched.identity = identity;
        watched.sid = sid;
        watched.frames = media->frames;
        watched.seen = std::make_shared<Sighting>();
        watched.sink = watched.frames->attach([seen = watched.seen](const VideoFrame &frame) {
            const QRgb centre = centreColour(frame.image);
            std::lock_guard guard(seen->lock);
            seen->centre = centre;
            ++seen->frames;
        });
        _watched.insert(key, watched);
    }

    void look()
    {
        for (Watched &watched : _watched) {
            QRgb centre;
            qint64 frames;
            {
                std::lock_guard guard(watched.seen->lock);
                centre = watched.seen->centre;
                frames = watched.seen->frames;
            }
            if (frames == watched.reported)
                continue;
            watched.reported = frames;
            emitLine({{u"event"_s, u"seen"_s},
                      {u"identity"_s, watched.identity},
                      {u"sid"_s, watched.sid},
                      {u"rgb"_s, QJsonArray{qRed(centre), qGreen(centre), qBlue(centre)}},
                      {u"frames"_s, frames}});
        }
    }

    void listen()
    {
        QJsonArray heard;
        // Readings at an rms of 300 or less count as silence. Rounding to whole hertz keeps small
        // wobbles from looking like a change: 659.8 and 660.3 both give 660.
        for (const FarEndTap::Heard &ear : FarEndTap::instance().heard())
            if (ear.rms > 300)
                heard.append(qRound(ear.frequency));
        if (!heard.isEmpty() && !_firstAudio) {
            _firstAudio = true;
            emitLine({{u"event"_s, u"first_audio"_s}, {u"ms"_s, _clock.elapsed()}});
        }
        // When the last voice stops, the empty list differs from the previous one, so silence is
        // reported once as an empty `hz`.
        if (heard != _heard) {
            _heard = heard;
            emitLine({{u"event"_s, u"heard"_s}, {u"hz"_s, heard}});
        }
    }

    QUrl _url;
    QString _token;
    ProbeVideo _video;
    QByteArray _frameKey;
    MediaHost &_host;
    QString _keyProvider;
    struct Watched {
        QString identity;
        QString sid;
        std::shared_ptr<VideoFrameFanOut> frames;
        std::uint64_t sink = 0;
        std::shared_ptr<Sighting> seen;
        qint64 reported = 0;
    };
    // By "<peer connection>/<track>".
    QHash<QString, Watched> _watched;
    // "<peer connection>/<sender or receiver>" of every cryptor made.
    std::set<QString> _cryptors;
    WebRtcBinding _binding;
    SfuRoom _room;
    QElapsedTimer _clock;
    SfuRoom::ConnectionState _lastState = SfuRoom::ConnectionState::Disconnected;
    bool _everConnected = false;
    bool _firstAudio = false;
    bool _leaving = false;
    // These four hold what was last emitted. They start empty, so a probe alone in its room sends
    // no "participants" event.
    QJsonArray _identities;
    QJsonArray _speaking;
    QJsonArray _publications;
    QJsonArray _heard;
    QHash<QString, bool> _muted;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{u"url"_s, u"The SFU's address."_s, u"url"_s},
                       {u"token"_s, u"The access token."_s, u"token"_s},
                       {u"tone"_s, u"The microphone's pitch in Hz; 0 for silence."_s, u"hz"_s, u"440"_s},
                       {u"camera"_s, u"Also sends a camera of test bars."_s},
                       {u"camera-colour"_s, u"Also sends a camera of this one colour, as RRGGBB."_s, u"rrggbb"_s},
                       {u"watch-video"_s, u"Takes the others' video and reports the colour it decodes."_s},
                       {u"screen"_s, u"Also shares a screen of a moving ball."_s},
                       {u"name"_s, u"The name the screen share is published under."_s, u"name"_s, u"Screen"_s},
                       {u"frame-key"_s, u"Encrypts every frame sent and received under this shared key."_s, u"key"_s},
                       {u"seconds"_s, u"Leave after this long."_s, u"seconds"_s, u"120"_s}});
    parser.process(app);

    FarEndTap::instance();
    MediaPluginOptions options = offlineMediaOptions();
    const int tone = parser.value(u"tone"_s).toInt();
    options.captureSource = tone > 0 ? u"audiotestsrc is-live=true wave=sine volume=0.5 freq="_s + QString::number(tone)
                                     : u"audiotestsrc is-live=true wave=silence"_s;
    options.playbackSink = FarEndTap::playbackSink();
    const QString colour = parser.value(u"camera-colour"_s);
    const QString cameraPicture =
        colour.isEmpty() ? u"videotestsrc is-live=true pattern=smpte"_s
                         : u"videotestsrc is-live=true pattern=solid-color foreground-color=0xff"_s + colour;
    options.cameras =
        QList<TestCamera>{TestCamera{probeCameraId, u"Probe camera"_s,
                                     u"video/x-raw,format=YUY2,width=640,height=360,framerate=15/1"_s, cameraPicture}};
    options.screens = QList<TestScreen>{
        {probeScreenId, u"Probe screen"_s, u"screen"_s, u"videotestsrc is-live=true pattern=ball"_s, 960, 540}};
    MediaHost host(options);
    const ProbeVideo video{parser.isSet(u"camera"_s) || !colour.isEmpty(), parser.isSet(u"screen"_s),
                           parser.value(u"name"_s), parser.isSet(u"watch-video"_s)};
    Probe probe(host, QUrl(parser.value(u"url"_s)), parser.value(u"token"_s), video,
                parser.value(u"frame-key"_s).toUtf8());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &probe, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            runInBackground(probe.leave(), u"probe leave"_s);
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject command = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            runInBackground(probe.command(command), u"probe command"_s);
        }
    });
    QTimer::singleShot(parser.value(u"seconds"_s).toInt() * 1000, &probe,
                       [&probe] { runInBackground(probe.leave(), u"probe leave"_s); });
    runInBackground(probe.run(), u"probe run"_s);
    return app.exec();
}
