// One of our clients in a room of the SFU, as a process of its own: its
// microphone is a tone of its own pitch (0: silence), and it reports what
// it hears of the others. With --camera it also sends a camera of test
// bars, with --screen a screen share of a moving ball, published under
// --name. Tests, the room benchmark and the demo's people drive it over
// stdin and read one JSON object a line from stdout.
//
//     plimor_sfu_probe --url ws://127.0.0.1:port --token T --tone 660
//
// Events: "joined" {identity, sid, ms}, "publishing" {ms}, "camera" {sid},
// "screen" {sid}, "participants" {identities},
// "publications" {publications: [{identity, sid, muted, subscribed,
// track}]}, "first_audio" {ms}, "heard" {hz: [...]}, "speaking" {identities},
// "muted" {identity, muted}, "data" {topic, sender, payload},
// "reconnecting", "connected", "failed" {error}, "left".
// Commands: {"cmd": "mute"}, {"cmd": "unmute"},
// {"cmd": "send", "topic", "payload"}, {"cmd": "leave"}. It leaves when
// its stdin closes or after --seconds.

#include "core/async/async.h"
#include "far_end_tap.h"
#include "media_test_support.h"
#include "services/sfu/sfu_connection.h"
#include "services/sfu/sfu_room.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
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
};

// Compact JSON escapes line breaks inside strings, so the only raw newline is the one appended
// here and a reader can split on it. The flush matters because stdout into a pipe is buffered in
// blocks, and a waiting test would otherwise not see the event in time.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// run() joins and publishes, command() answers stdin, and roomChanged() and listen() compare the
// present state with what was last reported and emit only the differences. The coroutines are
// started in the background, so they must catch their own errors and turn them into events.
class Probe : public QObject {
public:
    // The connection factory keeps a reference to `host`, so the host must outlive the probe;
    // main() declares it first for that.
    Probe(MediaHost &host, QUrl url, QString token, ProbeVideo video)
        : _url(std::move(url)),
          _token(std::move(token)),
          _video(std::move(video)),
          _binding(host.engine.libraryMessenger()),
          _room(host.engine.libraryMessenger(), [&host](QObject *parent) {
              return new SfuConnection(host.engine.libraryMessenger(), Clock::instance(), parent);
          })
    {
        // Every `ms` in the events counts from here, so the figure in "joined" includes the time
        // spent connecting.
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
        // "first_audio" and "heard" come from this poll, so they can trail the sound by up to
        // about a quarter of a second.
        ticks->start(250);
    }

    // Each step is awaited before the next, so "joined", "publishing", "camera" and "screen" come
    // in that order, and a failure skips the steps after it.
    QCoro::Task<> run()
    {
        try {
            co_await _room.connect(_url, _token);
            emitLine({{u"event"_s, u"joined"_s},
                      {u"identity"_s, _room.localParticipant().identity()},
                      {u"sid"_s, _room.localParticipant().sid()},
                      {u"ms"_s, _clock.elapsed()}});
            co_await _room.localParticipant().setMicrophoneEnabled(true, _room.options().defaultAudioCaptureOptions);
            emitLine({{u"event"_s, u"publishing"_s}, {u"ms"_s, _clock.elapsed()}});
            if (_video.camera)
                co_await publishCamera();
            if (_video.screen)
                co_await publishScreen();
            // One more pass by hand, which also asks for voices that were passed over while the
            // room was not yet connected. It emits nothing if nothing differs.
            roomChanged();
        } catch (const std::exception &error) {
            emitLine({{u"event"_s, u"failed"_s}, {u"error"_s, QString::fromUtf8(error.what())}});
            // With the event loop running, this is the value app.exec() returns in main(), so a
            // failed join or publish can be told from an ordinary leave, which gives 0.
            QCoreApplication::exit(2);
        }
    }

    // Takes the object by value, so that it lives in the coroutine's frame across the awaits.
    // Commands are not queued: one that arrives while another is waiting starts at once, and their
    // answers may come in a different order.
    QCoro::Task<> command(QJsonObject command)
    {
        const QString name = command.value(u"cmd"_s).toString();
        try {
            // Looked up for whichever command came, but required only by mute and unmute; before
            // the microphone is published those two answer with an "error" event.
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
            else if (name == u"leave") {
                co_await leave();
                // Returns before the "done" below: a leave is answered by "left" alone.
                co_return;
            } else
                throw std::runtime_error("unknown command");
            emitLine({{u"event"_s, u"done"_s}, {u"cmd"_s, name}});
        } catch (const std::exception &error) {
            // Unlike a failure in run(), a failed command leaves the probe running and ready for
            // the next one.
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
        // The same size and rate as the test camera that main() describes.
        options.width = 640;
        options.height = 360;
        options.frameRate = 15;
        options.maxBitrate = 600000;
        const auto track = co_await SfuLocalTrack::createCameraTrack(_binding, options);
        const auto publication = co_await _room.localParticipant().publishVideoTrack(track);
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
        // Called for its effect on the plugin, so the returned list is dropped; it has to finish
        // before the track is created.
        co_await _binding.getDesktopSources(types, QSize(160, 90));
        const auto track = co_await SfuLocalTrack::createScreenTrack(_binding, options);
        // A copy of the room's defaults, in which only the name and the stream are replaced.
        SfuVideoPublishOptions publishing = _room.options().defaultVideoPublishOptions;
        publishing.name = _video.screenName;
        // For a track id of "abc" the stream is "plimor-silent-screen-abc-".
        publishing.stream = u"plimor-silent-screen-"_s + track->trackId() + u"-"_s;
        const auto publication = co_await _room.localParticipant().publishVideoTrack(track, publishing);
        emitLine({{u"event"_s, u"screen"_s}, {u"sid"_s, publication->sid()}});
    }

    // Wants every voice, as the voice engine does.
    void roomChanged()
    {
        const auto state = _room.connectionState();
        if (state != _lastState) {
            _lastState = state;
            // The first Connected emits nothing here, since run() reports it as "joined";
            // `_everConnected` is therefore set only after this check. Going Connected,
            // Reconnecting, Connected gives "reconnecting" and then "connected", with the sid read
            // anew.
            if (state == SfuRoom::ConnectionState::Reconnecting)
                emitLine({{u"event"_s, u"reconnecting"_s}});
            else if (state == SfuRoom::ConnectionState::Connected && _everConnected)
                emitLine({{u"event"_s, u"connected"_s}, {u"sid"_s, _room.localParticipant().sid()}});
            if (state == SfuRoom::ConnectionState::Connected)
                _everConnected = true;
        }
        // Built afresh on each change and compared whole with the last report. Array comparison
        // heeds order, so the same people in another order count as a change too.
        QJsonArray identities;
        QJsonArray speaking;
        QJsonArray publications;
        for (const auto &participant : _room.remoteParticipants()) {
            identities.append(participant->identity());
            for (const auto &publication : participant->publications())
                publications.append(QJsonObject{{u"identity"_s, participant->identity()},
                                                {u"sid"_s, publication->sid()},
                                                {u"muted"_s, publication->isMuted()},
                                                {u"subscribed"_s, publication->isSubscribed()},
                                                {u"track"_s, bool(publication->track())}});
            if (participant->isSpeaking())
                speaking.append(participant->identity());
            // Someone without an audio publication counts as muted; of several, the first decides.
            bool muted = true;
            if (const auto audio = participant->audioPublications(); !audio.isEmpty())
                muted = audio.first()->isMuted();
            // The fallback is the opposite of the present value, so a new identity is always
            // reported once: muted = true is compared with false and emitted, and next time true
            // equals true. Entries stay when someone goes, so a return in the same state is not
            // reported again.
            if (_muted.value(participant->identity(), !muted) != muted) {
                _muted.insert(participant->identity(), muted);
                emitLine({{u"event"_s, u"muted"_s}, {u"identity"_s, participant->identity()}, {u"muted"_s, muted}});
            }
            // Skips only the subscribing; the reports above are made in any connection state.
            if (!_room.isConnected())
                continue;
            for (const auto &publication : participant->audioPublications())
                if (!publication->track() && !publication->isSubscribed())
                    runInBackground(publication->subscribe(), u"probe subscription"_s);
        }
        // Emitted after the loop, so "muted" for a newcomer comes before the "participants" that
        // first lists them.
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
                       {u"screen"_s, u"Also shares a screen of a moving ball."_s},
                       {u"name"_s, u"The name the screen share is published under."_s, u"name"_s, u"Screen"_s},
                       {u"seconds"_s, u"Leave after this long."_s, u"seconds"_s, u"120"_s}});
    parser.process(app);

    FarEndTap::instance();
    MediaPluginOptions options = offlineMediaOptions();
    // Text that is not a number reads as 0 and, like a negative pitch, gives silence.
    const int tone = parser.value(u"tone"_s).toInt();
    options.captureSource = tone > 0 ? u"audiotestsrc is-live=true wave=sine volume=0.5 freq="_s + QString::number(tone)
                                     : u"audiotestsrc is-live=true wave=silence"_s;
    options.playbackSink = FarEndTap::playbackSink();
    options.cameras = QList<TestCamera>{TestCamera{probeCameraId, u"Probe camera"_s,
                                                   u"video/x-raw,format=YUY2,width=640,height=360,framerate=15/1"_s,
                                                   u"videotestsrc is-live=true pattern=smpte"_s}};
    options.screens = QList<TestScreen>{
        {probeScreenId, u"Probe screen"_s, u"screen"_s, u"videotestsrc is-live=true pattern=ball"_s, 960, 540}};
    MediaHost host(options);
    const ProbeVideo video{parser.isSet(u"camera"_s), parser.isSet(u"screen"_s), parser.value(u"name"_s)};
    Probe probe(host, QUrl(parser.value(u"url"_s)), parser.value(u"token"_s), video);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds the start of a line whose end has not been read yet.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &probe, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of stdin and a negative count a failed read; both make the probe leave.
        // The notifier is switched off first, because a closed stdin stays readable and would fire
        // again and again.
        if (count <= 0) {
            input.setEnabled(false);
            runInBackground(probe.leave(), u"probe leave"_s);
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        // One read may bring several commands or part of one. Each complete line is started and
        // removed, and the rest waits for the next read; a last line without its newline is not
        // run.
        while ((end = pending.indexOf('\n')) >= 0) {
            // A line that is not a JSON object becomes an empty one, which command() answers with
            // "unknown command".
            const QJsonObject command = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            runInBackground(probe.command(command), u"probe command"_s);
        }
    });
    // Counts from startup rather than from the join: 120 gives 120000 ms.
    QTimer::singleShot(parser.value(u"seconds"_s).toInt() * 1000, &probe,
                       [&probe] { runInBackground(probe.leave(), u"probe leave"_s); });
    runInBackground(probe.run(), u"probe run"_s);
    return app.exec();
}
