// Microphones and speakers, against a sound server of the test's own: two
// tone sources (500 and 1300 Hz) as microphones and two null sinks as
// speakers, whose monitors tell where a playback goes.
#include "engine/event_channel.h"
#include "media_plugin/audio_chain.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/noise_processor.h"
#include "media_plugin/remote_audio_output.h"
#include "media_test_support.h"
#include "private_sound_server.h"
#include "support/test_main/test_main.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <signal.h>

using namespace plimor;
using namespace plimor::test;

namespace audio_devices_test {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// The power of one frequency in a block of samples.
double goertzel(const float *samples, std::size_t count, double frequency, double rate)
{
    // The recurrence acts as a resonator tuned to one frequency: at 48000 samples a second, 500 Hz
    // gives a coefficient of about 1.9957 and 1300 Hz about 1.9711. Two remembered values are
    // enough, so no full spectrum is worked out.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // Dividing by the square of the count makes the result independent of the block length: a
    // steady tone of amplitude A comes out near A²/4, so 0.2 gives about 0.01. The thresholds in
    // ToneBalance and MonitorListener are on this scale.
    return (previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious) /
           double(count * count);
}

// Which of two tones a stream carries, smoothed over the last buffers.
struct ToneBalance {
    // Atomic because the audio side writes these while the test's thread polls them.
    std::atomic<double> low{0.0};
    std::atomic<double> high{0.0};
    std::atomic<int> buffers{0};
    double lowFrequency = 500.0;
    double highFrequency = 1300.0;

    // Expects one channel at 48000 samples a second, the rate fixed below, and a single caller at
    // a time: the smoothing is a load followed by a store, so two writers could lose a value.
    void add(const float *samples, std::size_t count)
    {
        // A new block counts for a fifth. When a stream changes from one tone to another of equal
        // strength, the new one reaches 1 - 0.8^n of its power while the old one falls to 0.8^n,
        // so the ratio passes 20 after 14 buffers.
        const auto smooth = [](std::atomic<double> &into, double value) {
            into.store(0.8 * into.load(std::memory_order_relaxed) + 0.2 * value, std::memory_order_relaxed);
        };
        smooth(low, goertzel(samples, count, lowFrequency, 48000.0));
        smooth(high, goertzel(samples, count, highFrequency, 48000.0));
        // Counted after both powers are stored, so a reader that looks at the count first, as
        // quiet() does, finds powers at least as recent as that count.
        buffers.fetch_add(1);
    }
    // The low tone clearly stronger than the high one, or the other way.
    bool hearsLow() const { return low.load() > 20.0 * high.load() && low.load() > 1e-6; }
    // The floor of 1e-6 keeps near silence from passing on the ratio alone: 1e-9 against zero is
    // more than 20 times stronger, yet no tone. In the middle of a change neither hearsLow() nor
    // hearsHigh() holds.
    bool hearsHigh() const { return high.load() > 20.0 * low.load() && high.load() > 1e-6; }
    bool silent() const { return low.load() < 1e-7 && high.load() < 1e-7; }
};

// Behind the capture chain's canceller: what a microphone track sends.
class CaptureTones final : public CaptureProcessor {
public:
    // Measures the samples and leaves them as they are.
    void process(float *samples, std::size_t frames, int channels) noexcept override
    {
        tones.add(samples, frames * std::size_t(channels));
    }
    ToneBalance tones;
};

// Listens to one speaker's monitor.
struct MonitorListener {
    GstElement *pipeline = nullptr;
    ToneBalance tones;

    explicit MonitorListener(const QString &monitor, double frequency)
    {
        // The low slot holds the tone listened for and the high slot a frequency off its
        // harmonics: 700 Hz is paired with 2211 Hz, not 2100. Both are plain doubles read by the
        // streaming thread, so they are set before the pipeline plays.
        tones.lowFrequency = frequency;
        tones.highFrequency = 3 * frequency + 111.0;
        // The caps turn whatever the monitor delivers into the mono 48000 Hz floats that
        // ToneBalance::add() expects. With sync=false the sink hands buffers over as they come
        // instead of holding them to the clock.
        pipeline = gst_parse_launch("pulsesrc name=source ! audioconvert ! audioresample"
                                    " ! audio/x-raw,format=F32LE,rate=48000,channels=1"
                                    " ! appsink name=out sync=false",
                                    nullptr);
        // Looking an element up by name returns a reference of its own, which is given back once
        // the property is set; the pipeline keeps the element alive.
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        g_object_set(source, "device", monitor.toUtf8().constData(), nullptr);
        gst_object_unref(source);
        GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        GstAppSinkCallbacks callbacks{};
        // Runs on the pipeline's streaming thread. It has to be a lambda without captures to fit
        // the C callback, so the balance comes in through the data pointer.
        callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(sink);
            // No sample comes back when the sink is stopping or at its end, so the flow ends here.
            if (!sample)
                return GST_FLOW_EOS;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            // A buffer that cannot be mapped is passed over without being counted. The buffer
            // belongs to the sample, so it is unmapped before the sample is released.
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                static_cast<ToneBalance *>(data)->add(reinterpret_cast<const float *>(map.data),
                                                      map.size / sizeof(float));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        // Set before the pipeline plays, so that the first sample already finds its handler. The
        // address of the tones is kept by the sink, so this object must stay where it is while the
        // pipeline runs.
        gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, &tones, nullptr);
        gst_object_unref(out);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~MonitorListener()
    {
        // Going to NULL stops the streaming thread, after which no callback can touch the tones;
        // the pipeline is released and the members go only then.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    bool hearsTone() const { return tones.low.load() > 1e-5; }
    // The powers start at zero, so a listener that has received nothing would pass as quiet
    // without the buffer count. After a tone stops, a power of 0.01 takes 52 silent buffers to
    // fall below 1e-7, hence the long waits around this.
    bool quiet() const { return tones.buffers.load() > 20 && tones.low.load() < 1e-7; }
};

// A far end playing a tone through the far-end output.
struct FarEnd {
    GstElement *pipeline = nullptr;

    explicit FarEnd(double frequency)
    {
        pipeline = gst_pipeline_new(nullptr);
        GstElement *tone = gst_element_factory_make("audiotestsrc", nullptr);
        // The property values travel as C varargs and are read by the property's type, so the
        // frequency and the volume must be doubles: an integer 700 would be misread.
        g_object_set(tone, "is-live", TRUE, "freq", frequency, "volume", 0.3, nullptr);
        gst_bin_add(GST_BIN(pipeline), tone);
        GstPad *audio = gst_element_get_static_pad(tone, "src");
        // Attached while the pipeline is still stopped, so the tone has somewhere to go when it
        // starts. The pad reference is this function's own and is released afterwards.
        RemoteAudioOutput::attach(GST_BIN(pipeline), audio, nullptr, s("pulsesink"));
        gst_object_unref(audio);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~FarEnd()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

// The longest the event loop went without turning, while it is watched.
// The stalls these tests cause last a second; a loaded machine's scheduler
// alone can hold the thread for a few frames.
constexpr qint64 stallLimitMs = 200;

// Measures gaps between ticks of a timer on the thread that creates it, so it must be built on the
// thread whose loop is being watched.
class EventLoopWatch {
public:
    EventLoopWatch()
    {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(5);
        // Restarting returns the time since the previous tick and begins the next gap. A free loop
        // gives about 5 ms; one held for a second gives about 1000 at its next tick, far over the
        // limit.
        QObject::connect(&_tick, &QTimer::timeout, [this] { _longest = std::max(_longest, _since.restart()); });
        _since.start();
        _tick.start();
    }
    // The gap still open counts too, or a stall with no tick after it yet would go unseen.
    qint64 longestStallMs() const { return std::max(_longest, _since.elapsed()); }

private:
    QTimer _tick;
    QElapsedTimer _since;
    qint64 _longest = 0;
};

// The plugin's "onDeviceChange" events, each with the device ids it lists.
class DeviceChanges : public QObject {
public:
    explicit DeviceChanges(MediaHost &host)
        : _stream(EventChannel(host.engine.libraryMessenger(), MediaPlugin::eventChannelName).receive())
    {
        connect(_stream.get(), &EventStream::received, this, [this](const QVariant &event) {
            if (event.toMap().value(s("event")) != QLatin1String("onDeviceChange"))
                return;
            // Takes in devices of every kind, microphones and speakers alike, so one list serves
            // both rows of the plugging test.
            QStringList ids;
            for (const QVariant &entry : event.toMap().value(s("sources")).toList())
                ids.append(entry.toMap().value(s("deviceId")).toString());
            lists.append(ids);
        });
    }

    // One entry for each event, so the size tells how many changes were announced.
    QList<QStringList> lists;

private:
    std::unique_ptr<EventStream> _stream;
};

MediaPluginOptions soundServerOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.captureSource = s("pulsesrc");
    options.playbackSink = s("pulsesink");
    return options;
}

// Plain tones: the voice processing would treat them as noise.
QVariantMap microphoneOnly()
{
    return args(
        {{"constraints",
          args({{"audio", args({{"noiseSuppression", false}, {"autoGainControl", false}, {"echoCancellation", false}})},
                {"video", false}})}});
}

// Keeps the reply's order. A reply without a list of sources gives an empty result, just like a
// list with no device of that kind.
QStringList sourceIds(const QVariant &reply, const char *kind)
{
    QStringList ids;
    for (const QVariant &entry : reply.toMap().value(s("sources")).toList())
        if (entry.toMap().value(s("kind")) == QLatin1String(kind))
            ids.append(entry.toMap().value(s("deviceId")).toString());
    return ids;
}

// The tests share one sound server and run in the order they are declared. The last two unload
// microphones for good, so a test that needs toneB has to stand before them.
class AudioDevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The server is started before GStreamer is set up, because start() also sets the
        // environment through which this process's sound clients find it. A skip here skips the
        // whole class.
        if (!_server.start())
            QSKIP("no pulseaudio (and pactl) to run a sound server of our own");
        ensureGStreamer();
        // The frequencies of toneA and toneB are the defaults of ToneBalance, so hearsLow() means
        // toneA and hearsHigh() means toneB.
        for (const QStringList &module :
             {QStringList{s("module-sine-source"), s("source_name=toneA"), s("frequency=500")},
              QStringList{s("module-sine-source"), s("source_name=toneB"), s("frequency=1300")},
              QStringList{s("module-null-sink"), s("sink_name=speakerA")},
              QStringList{s("module-null-sink"), s("sink_name=speakerB")}}) {
            const auto index = _server.load(module);
            QVERIFY(index);
            // The second argument must be the one with the name: "source_name=toneB" is stored
            // under "toneB", with the index needed to unload it.
            _modules.insert(module.at(1).section(QLatin1Char('='), 1), *index);
        }
        // The server's defaults, which hold until a choice is made.
        QVERIFY(_server.setDefaults(s("toneA"), s("speakerA")));
    }

    void init() { AudioManager::sharedInstance().setNoiseProcessor(&_capture); }

    // Runs after a failed test as well, so a check that returns early leaves neither its chosen
    // devices nor the measuring processor to the next test or data row.
    void cleanup()
    {
        AudioManager &manager = AudioManager::sharedInstance();
        manager.setNoiseProcessor(&manager.noiseProcessor());
        QString ignored;
        manager.selectInputDevice(std::nullopt, &ignored);
        RemoteAudioOutput::selectOutputDevice(std::nullopt, &ignored);
    }

    void sourcesListTheServersDevices()
    {
        MediaHost host(soundServerOptions());
        const QVariant reply = host.value(s("getSources"));
        QStringList microphones = sourceIds(reply, "audioinput");
        QStringList speakers = sourceIds(reply, "audiooutput");
        microphones.sort();
        speakers.sort();
        // The speakers' monitors are no microphones.
        QCOMPARE(microphones, (QStringList{s("toneA"), s("toneB")}));
        QCOMPARE(speakers, (QStringList{s("speakerA"), s("speakerB")}));
        for (const QVariant &entry : reply.toMap().value(s("sources")).toList())
            QVERIFY(!entry.toMap().value(s("label")).toString().isEmpty());
    }

    void chosenMicrophoneIsHeard_data()
    {
        QTest::addColumn<bool>("chosenFirst");
        QTest::newRow("chosen before the capture") << true;
        QTest::newRow("moved while capturing") << false;
    }

    void chosenMicrophoneIsHeard()
    {
        QFETCH(bool, chosenFirst);
        MediaHost host(soundServerOptions());
        if (chosenFirst)
            QVERIFY(host.ok(s("selectAudioInput"), args({{"deviceId", "toneB"}})));
        const QVariantMap stream = host.value(s("getUserMedia"), microphoneOnly()).toMap();
        QVERIFY(!stream.value(s("streamId")).toString().isEmpty());
        if (!chosenFirst) {
            // The server's default until a choice is made.
            QVERIFY(QTest::qWaitFor([&] { return _capture.tones.hearsLow(); }, 20000));
            // The default was heard first, so the high tone awaited below can come only from
            // moving the running capture, not from how it was opened.
            QVERIFY(host.ok(s("selectAudioInput"), args({{"deviceId", "toneB"}})));
            QVERIFY(AudioManager::sharedInstance().isCapturing());
        }
        QVERIFY(QTest::qWaitFor([&] { return _capture.tones.hearsHigh(); }, 20000));
        QVERIFY(host.ok(s("streamDispose"), args({{"streamId", stream.value(s("streamId"))}})));
    }

    void refusedMicrophoneLeavesTheCurrentOne_data()
    {
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("unknown") << args({{"deviceId", "toneC"}});
        // This device exists on the server and can be recorded from, yet it must be refused just
        // like an unknown name.
        QTest::newRow("a speaker's monitor") << args({{"deviceId", "speakerA.monitor"}});
        QTest::newRow("a speaker") << args({{"deviceId", "speakerA"}});
        QTest::newRow("no id") << QVariantMap{};
    }

    void refusedMicrophoneLeavesTheCurrentOne()
    {
        QFETCH(QVariantMap, arguments);
        MediaHost host(soundServerOptions());
        QVERIFY(host.ok(s("selectAudioInput"), args({{"deviceId", "toneB"}})));
        const QVariantMap stream = host.value(s("getUserMedia"), microphoneOnly()).toMap();
        QVERIFY(QTest::qWaitFor([&] { return _capture.tones.hearsHigh(); }, 20000));
        const auto reply = host.call(s("selectAudioInput"), arguments);
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, s("selectAudioInputFailed"));
        QCOMPARE(reply->error().message, s("Error: deviceId not found!"));
        QCOMPARE(AudioManager::sharedInstance().inputDevice(), std::optional<QString>(s("toneB")));
        // The balance is a running average, so a wrongful move shows only once new buffers arrive.
        // One buffer of an equally strong low tone is enough: 0.8 against 0.2 is a ratio of 4, and
        // hearsHigh() turns false.
        QTest::qWait(300);
        QVERIFY(_capture.tones.hearsHigh());
        host.ok(s("streamDispose"), args({{"streamId", stream.value(s("streamId"))}}));
    }

    void playbacksFollowTheChosenSpeaker()
    {
        MediaHost host(soundServerOptions());
        // Both listeners run before the far end does, and 700 Hz differs from both microphone
        // tones.
        MonitorListener first(s("speakerA.monitor"), 700.0);
        MonitorListener second(s("speakerB.monitor"), 700.0);
        FarEnd farEnd(700.0);
        QCOMPARE(RemoteAudioOutput::liveOutputs(), 1);
        QVERIFY(QTest::qWaitFor([&] { return first.hearsTone() && second.quiet(); }, 20000));
        QVERIFY(host.ok(s("selectAudioOutput"), args({{"deviceId", "speakerB"}})));
        // The first speaker's average has to decay below the quiet threshold, so this comes true
        // some time after the sound has really moved.
        QVERIFY(QTest::qWaitFor([&] { return second.hearsTone() && first.quiet(); }, 20000));
        // A speaker that is not there moves nothing.
        const auto refused = host.call(s("selectAudioOutput"), args({{"deviceId", "toneA"}}));
        QVERIFY(refused && !refused->isSuccess());
        QCOMPARE(refused->error().code, s("selectAudioOutputFailed"));
        QCOMPARE(RemoteAudioOutput::outputDevice(), std::optional<QString>(s("speakerB")));
        QTest::qWait(300);
        QVERIFY(second.hearsTone());
    }

    // The sound server stalls for a second as the choice is made: the
    // choice waits for it, the event loop never does.
    void choosingADeviceKeepsTheEventLoopTurning_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("deviceId");
        QTest::newRow("microphone") << s("selectAudioInput") << s("toneB");
        QTest::newRow("speaker") << s("selectAudioOutput") << s("speakerB");
    }

    void choosingADeviceKeepsTheEventLoopTurning()
    {
        QFETCH(QString, method);
        QFETCH(QString, deviceId);
        MediaHost host(soundServerOptions());
        // Makes sure the device is known while the server still answers, so the stall falls on the
        // choice itself.
        QVERIFY(sourceIds(host.value(s("getSources")), "audioinput").contains(s("toneB")));
        std::optional<MethodReply> reply;
        EventLoopWatch watch;
        {
            // Destroying the thread object joins it, so leaving this scope waits until the server
            // has been told to go on.
            const std::jthread resumes = _server.stall(std::chrono::milliseconds(1000));
            host.channel.invokeMethod(method, args({{"deviceId", deviceId}}),
                                      [&reply](const MethodReply &answer) { reply = answer; });
            // Turns the event loop for longer than the 1000 ms stall. Without it the join at the
            // end of the scope would itself block the loop and be measured as a stall.
            QTest::qWait(1200);
        }
        QVERIFY(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
        QVERIFY2(watch.longestStallMs() <= stallLimitMs, qPrintable(QString::number(watch.longestStallMs())));
        QVERIFY(reply->isSuccess());
        const bool input = method == QLatin1String("selectAudioInput");
        QCOMPARE(input ? AudioManager::sharedInstance().inputDevice() : RemoteAudioOutput::outputDevice(),
                 std::optional<QString>(deviceId));
    }

    // A device plugged in or out while the program runs reaches the library
    // at once, in one event with the new list (a speaker comes with its
    // monitor: two devices, one change).
    void pluggedDevicesReachTheLibrary_data()
    {
        QTest::addColumn<QStringList>("module");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("deviceId");
        QTest::newRow("microphone") << QStringList{s("module-sine-source"), s("source_name=toneC"), s("frequency=900")}
                                    << s("audioinput") << s("toneC");
        QTest::newRow("speaker") << QStringList{s("module-null-sink"), s("sink_name=speakerC")} << s("audiooutput")
                                 << s("speakerC");
    }

    void pluggedDevicesReachTheLibrary()
    {
        QFETCH(QStringList, module);
        QFETCH(QString, kind);
        QFETCH(QString, deviceId);
        const QByteArray kindName = kind.toLatin1();
        MediaHost host(soundServerOptions());
        // Listens before the module is loaded, so that its event is the first one counted.
        DeviceChanges changes(host);
        QVERIFY(!sourceIds(host.value(s("getSources")), kindName.constData()).contains(deviceId));

        const auto index = _server.load(module);
        QVERIFY(index);
        QTRY_COMPARE_WITH_TIMEOUT(changes.lists.size(), 1, 10000);
        QVERIFY(changes.lists.last().contains(deviceId));
        QVERIFY(sourceIds(host.value(s("getSources")), kindName.constData()).contains(deviceId));

        QVERIFY(_server.unload(*index));
        QTRY_COMPARE_WITH_TIMEOUT(changes.lists.size(), 2, 10000);
        QVERIFY(!changes.lists.last().contains(deviceId));
        QVERIFY(!sourceIds(host.value(s("getSources")), kindName.constData()).contains(deviceId));
        // Leaves time for a surplus event to turn up; the count must still be two after it.
        QTest::qWait(500);
        QCOMPARE(changes.lists.size(), 2);
    }

    // Runs last: it takes a microphone away for good.
    void vanishedMicrophoneGivesWayToTheDefault()
    {
        MediaHost host(soundServerOptions());
        QVERIFY(host.ok(s("selectAudioInput"), args({{"deviceId", "toneB"}})));
        QVERIFY(_server.unload(_modules.value(s("toneB"))));
        QVERIFY(QTest::qWaitFor(
            [&] { return !sourceIds(host.value(s("getSources")), "audioinput").contains(s("toneB")); }, 10000));
        // The choice still names the vanished toneB when the capture opens, so hearing the low
        // tone shows that it fell back to the default, toneA.
        const QVariantMap stream = host.value(s("getUserMedia"), microphoneOnly()).toMap();
        QVERIFY(!stream.value(s("streamId")).toString().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return _capture.tones.hearsLow(); }, 20000));
        const auto reply = host.call(s("selectAudioInput"), args({{"deviceId", "toneB"}}));
        QVERIFY(reply && !reply->isSuccess());
        host.ok(s("streamDispose"), args({{"streamId", stream.value(s("streamId"))}}));
    }

    // With every microphone gone the server's default is a speaker's
    // monitor, which is no microphone: the capture is refused.
    void aSpeakersMonitorIsNoMicrophone()
    {
        MediaHost host(soundServerOptions());
        // The test before this one unloaded toneB but left its entry, so the second unload may
        // fail and its result is ignored.
        for (const QString &tone : {s("toneA"), s("toneB")})
            if (_modules.contains(tone))
                _server.unload(_modules.take(tone));
        // The server's changes reach the list with a delay; capturing earlier could still find a
        // microphone.
        QVERIFY(QTest::qWaitFor([&] { return sourceIds(host.value(s("getSources")), "audioinput").isEmpty(); }, 10000));
        const auto reply = host.call(s("getUserMedia"), microphoneOnly());
        QVERIFY(reply && !reply->isSuccess());
    }

private:
    PrivateSoundServer _server;
    QHash<QString, QString> _modules;
    // The audio manager holds a pointer to this from init() to cleanup(). The tones are not reset
    // in between, so a test starts with the balance the previous one left.
    CaptureTones _capture;
};

} // namespace audio_devices_test

PLIMOR_TEST_GUILESS_MAIN(audio_devices_test::AudioDevicesTest)
#include "tst_audio_devices.moc"
