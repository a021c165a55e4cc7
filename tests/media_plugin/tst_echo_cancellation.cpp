// Echo cancellation and the audio device module's rows on the shared
// capture chain. A far end plays noise into a "room" (its speaker is an
// appsink whose audio is pushed into the microphone's appsrc), so the
// microphone hears exactly what the far end played, a little later.
#include "media_plugin/audio_chain.h"
#include "media_plugin/echo_reference.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/noise_processor.h"
#include "media_plugin/remote_audio_output.h"
#include "media_test_support.h"
#include "private_sound_server.h"
#include "support/test_main/test_main.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QtTest/QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

using namespace plimor;
using namespace plimor::test;

namespace {

// Mean squares of the last buffers, written by one streaming thread and
// read by the test without a lock.
class EnergyHistory {
public:
    // Reduces one buffer to a single number, its mean square, and stores it in the next slot. Only
    // one thread may call it: the count is loaded and stored in two steps, so two writers would
    // overwrite each other's entry.
    void add(const float *samples, std::size_t count)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            sum += double(samples[i]) * double(samples[i]);
        const unsigned index = _count.load(std::memory_order_relaxed);
        // The slots form a ring, so index 513 lands in slot 1 again. The count may overflow
        // without harm, since 512 divides the range of unsigned evenly. An empty buffer counts as
        // silence instead of dividing by zero.
        _energies[index % _energies.size()].store(count ? sum / double(count) : 0.0, std::memory_order_relaxed);
        // Published last and with release, which pairs with the acquire in count(): a reader that
        // sees the new count also sees the energy stored before it.
        _count.store(index + 1, std::memory_order_release);
    }
    // The number of buffers ever added, not capped at the 512 that are kept, so tests can wait for
    // it to pass a mark.
    unsigned count() const { return _count.load(std::memory_order_acquire); }
    // The root mean square of the last `buffers` buffers.
    double level(unsigned buffers) const
    {
        const unsigned last = count();
        // Asks for no more than has been written or is still held. With 3 buffers in and 100 asked
        // for, the mean is over 3; with none it is 0.0.
        buffers = std::min({buffers, last, unsigned(_energies.size())});
        double sum = 0.0;
        // Goes back from the newest entry, which is at last - 1. For last = 600 and 100 buffers
        // these are entries 599 down to 500, that is slot 87 back to slot 0 and on from 511 to
        // 500.
        for (unsigned i = 1; i <= buffers; ++i)
            sum += _energies[(last - i) % _energies.size()].load(std::memory_order_relaxed);
        // The energies are averaged before the root is taken, so 0.04 and 0.0 give the root of
        // 0.02, about 0.14. Each buffer weighs the same, however many samples it had.
        return buffers ? std::sqrt(sum / buffers) : 0.0;
    }

private:
    // Much longer than the 100 entries the tests average, so the writer would have to add over 400
    // buffers during one read to overwrite an entry still being summed.
    std::array<std::atomic<double>, 512> _energies{};
    std::atomic<unsigned> _count{0};
};

// Sits in the noise processor's slot, behind the canceller: hears what the
// chain sends.
class CaptureMeter final : public CaptureProcessor {
public:
    // Only measures and leaves the samples untouched, so the meter does not alter what it reports.
    // It takes no lock and allocates nothing, which suits the streaming thread it is called on.
    void process(float *samples, std::size_t frames, int channels) noexcept override
    {
        history.add(samples, frames * std::size_t(channels));
    }
    EnergyHistory history;
};

// The name lets a test fetch the element from the running chain with captureElement("mic"). The
// caps are the ones of the room's appsink, so its buffers can be pushed here without conversion.
const char *const micSource = "appsrc name=mic is-live=true format=time do-timestamp=true"
                              " caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved";

// The far end and the room: noise through the far-end output into a
// speaker and a room that add 20 ms (its buffer), straight into the microphone.
struct Room {
    GstElement *farEnd = nullptr;
    // Set by the test thread and read by the sink's streaming thread, hence atomic. The Room owns
    // one reference to the element stored here.
    std::atomic<GstElement *> microphone{nullptr};
    EnergyHistory played;

    // Builds the pipeline but does not start it, so that a microphone can be connected with
    // hearWith() before play().
    Room()
    {
        // Noise in a voice's band: the canceller works on the band below
        // 8 kHz and only suppresses above it.
        farEnd = gst_parse_launch("audiotestsrc is-live=true wave=white-noise volume=0.25 samplesperbuffer=480"
                                  " ! audio/x-raw,format=F32LE,rate=48000,channels=1"
                                  " ! audiocheblimit mode=low-pass cutoff=4000 poles=8"
                                  " ! capsfilter name=end caps=audio/x-raw,format=F32LE,rate=48000,channels=1",
                                  nullptr);
        // The launch line leaves the source pad of this last element unlinked, and that is where
        // the far-end output is attached.
        GstElement *end = gst_bin_get_by_name(GST_BIN(farEnd), "end");
        GstPad *audio = gst_element_get_static_pad(end, "src");
        // ts-offset counts nanoseconds, so 20000000 is the 20 ms of delay. With sync=true the sink
        // releases each buffer at its clock time, as a speaker would, instead of as fast as it
        // arrives.
        RemoteAudioOutput::attach(GST_BIN(farEnd), audio, nullptr,
                                  QStringLiteral("appsink name=room sync=true ts-offset=20000000"
                                                 " caps=audio/x-raw,format=F32LE,rate=48000,channels=1"));
        gst_object_unref(audio);
        gst_object_unref(end);
        // The sink exists only once attach() has built it from the description, so it cannot be
        // looked up any earlier.
        GstElement *room = gst_bin_get_by_name(GST_BIN(farEnd), "room");
        GstAppSinkCallbacks callbacks{};
        // Runs on the sink's streaming thread for each buffer. It captures nothing, because the
        // callback is a plain C function pointer, and reaches the Room through data.
        callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
            auto *self = static_cast<Room *>(data);
            GstSample *sample = gst_app_sink_pull_sample(sink);
            // No sample is left to pull when the sink has reached its end or is being stopped.
            if (!sample)
                return GST_FLOW_EOS;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // The map's size is in bytes: 480 mono samples are 1920 bytes, which gives back
                // 480 floats.
                self->played.add(reinterpret_cast<const float *>(map.data), map.size / sizeof(float));
                gst_buffer_unmap(buffer, &map);
            }
            // Without a microphone the sound is metered and dropped. The buffer still belongs to
            // the sample, while gst_app_src_push_buffer takes ownership of what it is given, so it
            // gets a copy.
            if (GstElement *microphone = self->microphone.load())
                gst_app_src_push_buffer(GST_APP_SRC(microphone), gst_buffer_copy(buffer));
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        // The sink keeps this raw pointer, so the Room must stay where it is until its pipeline
        // has stopped.
        gst_app_sink_set_callbacks(GST_APP_SINK(room), &callbacks, this, nullptr);
        gst_object_unref(room);
    }

    // Takes over the caller's reference, such as the one captureElement() returns, and releases
    // the one held before. A null pointer just disconnects the microphone.
    void hearWith(GstElement *microphoneSource)
    {
        if (GstElement *old = microphone.exchange(microphoneSource))
            gst_object_unref(old);
    }

    void play() { gst_element_set_state(farEnd, GST_STATE_PLAYING); }

    ~Room()
    {
        // The order matters: going to NULL ends the streaming thread, so no callback can still be
        // pushing into the microphone when its reference is dropped below.
        gst_element_set_state(farEnd, GST_STATE_NULL);
        gst_object_unref(farEnd);
        hearWith(nullptr);
    }
};

// The level the microphone sends, as a share of what the far end played,
// over the last second.
double echoShare(const CaptureMeter &meter, const Room &room)
{
    // 100 buffers of 480 samples at 48 kHz make one second.
    const double played = room.played.level(100);
    // If 0.05 was played and 0.004 is sent, the share is 0.08. With nothing played there is no
    // share, and -1.0 fails both the range check and the check for cancelled echo in farEndEcho.
    return played > 0.0 ? meter.history.level(100) / played : -1.0;
}

// A far end played through the plugin's speaker on a sound server: noise
// into the output, and its level as it left for the speaker.
struct SpeakerFarEnd {
    GstElement *pipeline = nullptr;
    EnergyHistory played;

    // Plays the same noise as Room, but through a real speaker element, and starts at once instead
    // of waiting for a play().
    explicit SpeakerFarEnd(const QString &speaker)
    {
        pipeline = gst_parse_launch("audiotestsrc is-live=true wave=white-noise volume=0.25 samplesperbuffer=480"
                                    " ! audio/x-raw,format=F32LE,rate=48000,channels=1"
                                    " ! audiocheblimit mode=low-pass cutoff=4000 poles=8"
                                    " ! capsfilter name=end caps=audio/x-raw,format=F32LE,rate=48000,channels=1",
                                    nullptr);
        GstElement *end = gst_bin_get_by_name(GST_BIN(pipeline), "end");
        GstPad *audio = gst_element_get_static_pad(end, "src");
        // There is no appsink here to read from, so a probe on the pad measures the sound. It does
        // so before the speaker's own buffer, so with a long buffer this level runs ahead of what
        // the microphone hears.
        gst_pad_add_probe(
            audio, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                GstMapInfo map;
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    static_cast<EnergyHistory *>(data)->add(reinterpret_cast<const float *>(map.data),
                                                            map.size / sizeof(float));
                    gst_buffer_unmap(buffer, &map);
                }
                // Lets the buffer go on to the speaker and keeps the probe in place for the next
                // one.
                return GST_PAD_PROBE_OK;
            },
            &played, nullptr);
        RemoteAudioOutput::attach(GST_BIN(pipeline), audio, nullptr, speaker);
        gst_object_unref(audio);
        gst_object_unref(end);
        // As a connection's pipeline does.
        GstBus *bus = gst_element_get_bus(pipeline);
        // A sync handler runs on the thread that posts the message, so a change of latency is
        // dealt with although no main loop watches this bus. Passing the message on leaves it on
        // the bus as usual.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus *, GstMessage *message, gpointer data) {
                recalculateLatencyOn(message, GST_ELEMENT(data));
                return GST_BUS_PASS;
            },
            pipeline, nullptr);
        gst_object_unref(bus);
        // Comes last, so the probe and the bus handler are in place before the first buffer and
        // the first message.
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    ~SpeakerFarEnd()
    {
        // An element has to be in the NULL state before its last reference goes. It also stops the
        // probe, which writes to a member that is destroyed after this body.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

} // namespace

// The tests work on the shared AudioManager, so a setting made by one would reach the next. init()
// puts the meter into the noise processor's slot and cleanup() undoes the settings it lists; a
// test that changes anything else there has to restore it itself.
class EchoCancellationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and again before every row of a table.
    void init()
    {
        ensureGStreamer();
        if (!AudioManager::voiceProcessingAvailable())
            QSKIP("webrtcdsp is missing (gstreamer1.0-plugins-bad)");
        AudioManager::sharedInstance().setNoiseProcessor(&_meter);
    }

    // A failed QVERIFY returns from the test at once, so resets that must happen regardless belong
    // here and not at the end of a test.
    void cleanup()
    {
        AudioManager &manager = AudioManager::sharedInstance();
        // Puts the manager's own processor back into the slot, so the manager does not keep a
        // pointer to the meter after the last test.
        manager.setNoiseProcessor(&manager.noiseProcessor());
        manager.setVoiceProcessingBypassed(false);
        manager.capturePostProcessingAdapter().setMuted(false);
        manager.stopLocalRecording();
    }

    void farEndEcho_data()
    {
        QTest::addColumn<QVariant>("constraints");
        QTest::addColumn<bool>("bypassed");
        QTest::addColumn<bool>("cancelled");
        // Noise suppression and gain control would lower (or raise) the
        // noise on their own; only the canceller is measured.
        const QVariantMap alone{{QStringLiteral("noiseSuppression"), false},
                                {QStringLiteral("autoGainControl"), false}};
        // Wrapped in a QVariant because the column was declared with that type; a bare QVariantMap
        // would not match it and would abort the run.
        QTest::newRow("cancelled") << QVariant(alone) << false << true;
        QTest::newRow("bypassed") << QVariant(alone) << true << false;
        // Here the switches have goog names and are spread over a mandatory map and a list of
        // optional maps. One value is the text "false", the others are booleans, and each has to
        // be read as off. Bypass stays off, so only the constraints can keep the canceller out.
        QVariantMap older{
            {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("googEchoCancellation"), QStringLiteral("false")},
                                                      {QStringLiteral("googNoiseSuppression"), false}}},
            {QStringLiteral("optional"),
             QVariantList{QVariantMap{{QStringLiteral("googAutoGainControl"), QVariant(false)}}}}};
        QTest::newRow("declined in the older words") << QVariant(older) << false << false;
    }

    void farEndEcho()
    {
        QFETCH(QVariant, constraints);
        QFETCH(bool, bypassed);
        QFETCH(bool, cancelled);
        AudioManager &manager = AudioManager::sharedInstance();
        // Set before the capture is acquired, so the chain is built this way from the start.
        // Changing it on a running capture is the subject of bypassOnARunningCapture.
        manager.setVoiceProcessingBypassed(bypassed);
        QString error;
        auto capture = manager.acquireCapture(QString::fromLatin1(micSource), &error,
                                              VoiceProcessing::fromConstraints(constraints));
        QVERIFY2(capture, qPrintable(error));
        // Declared after capture and therefore destroyed first: the room stops pushing sound
        // before the capture is given up.
        Room room;
        room.hearWith(manager.captureElement("mic"));
        room.play();
        // Over 200 far-end buffers are more than two seconds, so the one-second window of
        // echoShare() no longer includes the silent start.
        QVERIFY(QTest::qWaitFor([&] { return _meter.history.count() > 200 && room.played.count() > 200; }, 20000));
        if (cancelled) {
            // Converged well within the time, on a loaded machine too.
            double share = 1.0;
            // Polls until the share falls below a tenth. The lower bound is needed because -1.0,
            // for nothing played, would otherwise pass as perfect cancellation.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             share = echoShare(_meter, room);
                             return share >= 0.0 && share < 0.1;
                         },
                         20000),
                     qPrintable(QStringLiteral("echo stayed at %1 of the far end").arg(share)));
            qInfo() << "echo fell to" << share << "of the far end";
        } else {
            // Looks once a second for four seconds, each time at a fresh window, so a canceller
            // that was still converging would be caught as the share sinks. The range is wide
            // because the two windows do not cover exactly the same piece of noise.
            for (int second = 0; second < 4; ++second) {
                QTest::qWait(1000);
                const double share = echoShare(_meter, room);
                QVERIFY2(share > 0.6 && share < 1.2, qPrintable(QString::number(share)));
            }
        }
    }

    // Leaving the voice processing out rebuilds a running capture without
    // it; the lease and the senders stay.
    void bypassOnARunningCapture()
    {
        AudioManager &manager = AudioManager::sharedInstance();
        QString error;
        auto capture = manager.acquireCapture(QStringLiteral("audiotestsrc is-live=true"), &error);
        QVERIFY2(capture, qPrintable(error));
        // Stands in for a connection's sender. It is in no pipeline, so nothing drains it, and its
        // fill level shows whether the capture still feeds it.
        GstElement *sender = gst_element_factory_make("appsrc", nullptr);
        // A new element has a floating reference. Taking it over here makes the test the owner,
        // matched by the unref at the end.
        gst_object_ref_sink(sender);
        const quint64 senderId = manager.addSender(GST_APP_SRC(sender), std::make_shared<std::atomic<bool>>(true));
        // Tells by the presence of the element named voice whether the chain has its processing
        // stage. captureElement() returns a reference, so the lambda has to release it.
        const auto voiceStage = [&manager] {
            GstElement *voice = manager.captureElement("voice");
            if (voice)
                gst_object_unref(voice);
            return voice != nullptr;
        };
        QVERIFY(voiceStage());
        // The checks that follow do not wait, so the rebuild has to be finished when this call
        // returns.
        manager.setVoiceProcessingBypassed(true);
        QVERIFY(!voiceStage());
        QVERIFY(manager.isCapturing());
        // Taken after the rebuild, so any growth from here on comes from the new chain and proves
        // that the sender was carried over to it.
        const quint64 sent = gst_app_src_get_current_level_bytes(GST_APP_SRC(sender));
        const unsigned heard = _meter.history.count();
        QVERIFY(QTest::qWaitFor([&] { return _meter.history.count() > heard + 20; }, 10000));
        QVERIFY(gst_app_src_get_current_level_bytes(GST_APP_SRC(sender)) > sent);
        manager.setVoiceProcessingBypassed(false);
        QVERIFY(voiceStage());
        // The manager must let go of the sender before the test drops its reference to the
        // element.
        manager.removeSender(senderId);
        gst_object_unref(sender);
    }

    // The mute silences at the gain stage, whatever the gain.
    void microphoneMute()
    {
        MediaHost host;
        AudioManager &manager = AudioManager::sharedInstance();
        // A gain other than 1.0 shows later that muting did not reset it.
        QVERIFY(manager.capturePostProcessingAdapter().configureMicrophoneGain(2.0, QStringLiteral("track")));
        std::vector<float> buffer(480, 0.25f);
        QCOMPARE(host.value(QStringLiteral("isMicrophoneMuted")), QVariant(false));
        QVERIFY(host.ok(QStringLiteral("setMicrophoneMuted"), args({{"muted", true}})));
        QCOMPARE(host.value(QStringLiteral("isMicrophoneMuted")), QVariant(true));
        manager.processCaptureBuffer(buffer.data(), buffer.size(), 1);
        // Every sample must be exactly zero, which even a gain of 2.0 cannot lift.
        QCOMPARE(std::count(buffer.begin(), buffer.end(), 0.0f), qsizetype(buffer.size()));
        QVERIFY(host.ok(QStringLiteral("setMicrophoneMuted"), args({{"muted", QVariant(0)}})));
        // The muted pass wrote zeros over the buffer, so it needs new sound before the next pass.
        std::fill(buffer.begin(), buffer.end(), 0.25f);
        manager.processCaptureBuffer(buffer.data(), buffer.size(), 1);
        // 0.25 times the gain of 2.0 is 0.5. It holds from the first sample on, so the gain came
        // through the mute and returns without a fade.
        QCOMPARE(buffer.front(), 0.5f);
        // cleanup() does not touch the gain, so it is given up here, under the same owner name it
        // was configured with.
        manager.capturePostProcessingAdapter().resetMicrophoneGainForOwner(QStringLiteral("track"));
    }

    void muteModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("voice processing") << "voiceProcessing" << true;
        QTest::newRow("restart engine") << "restartEngine" << true;
        QTest::newRow("input mixer") << "inputMixer" << true;
        QTest::newRow("unknown") << "unknown" << false;
        QTest::newRow("empty") << "" << false;
    }

    void muteModes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, accepted);
        MediaHost host;
        // Starts from a mode other than the default one restored below, so a refused name can be
        // seen to leave the current mode alone.
        QVERIFY(host.ok(QStringLiteral("setMicrophoneMuteMode"), args({{"mode", "inputMixer"}})));
        const auto reply = host.call(QStringLiteral("setMicrophoneMuteMode"), args({{"mode", mode}}));
        QVERIFY(reply);
        QCOMPARE(reply->isSuccess(), accepted);
        QCOMPARE(host.value(QStringLiteral("getMicrophoneMuteMode")).toString(),
                 accepted ? mode : QStringLiteral("inputMixer"));
        if (!accepted)
            QCOMPARE(reply->error().message, QStringLiteral("Error: invalid mute mode: ") + mode);
        // The mute mode is not among the things cleanup() resets.
        QVERIFY(host.ok(QStringLiteral("setMicrophoneMuteMode"), args({{"mode", "voiceProcessing"}})));
    }

    void recordingHoldsTheCapture()
    {
        MediaHost host;
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
        QVERIFY(host.ok(QStringLiteral("startLocalRecording")));
        QVERIFY(AudioManager::sharedInstance().isCapturing());
        // The recording keeps the microphone open on its own, without creating a local track that
        // a caller would have to dispose.
        QVERIFY(host.plugin().localTracks.isEmpty());
        QVERIFY(host.ok(QStringLiteral("stopLocalRecording")));
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
        {
            // Nor does it outlive the plugin.
            MediaHost shortLived;
            QVERIFY(shortLived.ok(QStringLiteral("startLocalRecording")));
            QVERIFY(AudioManager::sharedInstance().isCapturing());
        }
        // The first host is still alive here, so it was the end of the second one that released
        // the capture.
        QVERIFY(!AudioManager::sharedInstance().isCapturing());

        MediaPluginOptions noMicrophone = offlineMediaOptions();
        // No element has this name, so the capture pipeline cannot be built and the start has to
        // fail.
        noMicrophone.captureSource = QStringLiteral("plimor_no_such_element");
        MediaHost without(noMicrophone);
        const auto reply = without.call(QStringLiteral("startLocalRecording"));
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, QStringLiteral("startLocalRecording failed"));
        QCOMPARE(reply->error().message, QStringLiteral("Error: adm api failed with code: -1"));
        // A failed start must not leave the capture marked as running.
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
    }

    void bypassAnswered()
    {
        MediaHost host;
        // Enabled and bypassed are two separate answers. The bypass set below belongs to the
        // manager and outlasts this host, and cleanup() takes it back.
        QCOMPARE(host.value(QStringLiteral("isVoiceProcessingEnabled")), QVariant(true));
        QCOMPARE(host.value(QStringLiteral("isVoiceProcessingBypassed")), QVariant(false));
        QVERIFY(host.ok(QStringLiteral("setIsVoiceProcessingBypassed"), args({{"value", true}})));
        QCOMPARE(host.value(QStringLiteral("isVoiceProcessingBypassed")), QVariant(true));
    }

    // A far end's volume reaches its element whether it was set before its
    // audio arrived or after.
    void farEndVolume_data()
    {
        QTest::addColumn<bool>("setFirst");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("applied");
        QTest::newRow("before the audio") << true << 0.25 << 0.25;
        QTest::newRow("after the audio") << false << 0.25 << 0.25;
        // GStreamer's volume element goes no higher than 10.0, so 25.0 is cut to that.
        QTest::newRow("louder than the element goes") << false << 25.0 << 10.0;
        // Comparisons with NaN are false, so a plain range limit would let it through. The
        // expected result is the neutral volume, 1.0.
        QTest::newRow("not a number") << false << std::nan("") << 1.0;
    }

    void farEndVolume()
    {
        QFETCH(bool, setFirst);
        QFETCH(double, volume);
        QFETCH(double, applied);
        GstElement *farEnd = gst_pipeline_new(nullptr);
        GstElement *tone = gst_element_factory_make("audiotestsrc", nullptr);
        gst_bin_add(GST_BIN(farEnd), tone);
        // The bin took over the floating reference, so the test takes one of its own to be able to
        // use and release tone independently of the bin.
        gst_object_ref(tone);
        GstPad *audio = gst_element_get_static_pad(tone, "src");
        // Any pad stands for the connection's pad the track came on.
        GstPad *receiverPad = gst_pad_new("receiver", GST_PAD_SRC);
        gst_object_ref_sink(receiverPad);
        // Before a volume is set or an output attached there is nothing to report, which is an
        // empty optional and not 1.0.
        QCOMPARE(RemoteAudioOutput::volume(receiverPad), std::nullopt);
        // In this order no output exists yet, so the volume has to be remembered for the pad until
        // attach() picks it up.
        if (setFirst)
            RemoteAudioOutput::setVolume(receiverPad, volume);
        QVERIFY(RemoteAudioOutput::attach(GST_BIN(farEnd), audio, receiverPad, QStringLiteral("fakesink")));
        if (!setFirst)
            RemoteAudioOutput::setVolume(receiverPad, volume);
        QCOMPARE(RemoteAudioOutput::volume(receiverPad), std::optional<double>(applied));
        // Started and stopped once with the volume applied. The pipeline must be back in NULL
        // before its last reference goes below.
        gst_element_set_state(farEnd, GST_STATE_PLAYING);
        gst_element_set_state(farEnd, GST_STATE_NULL);
        gst_object_unref(audio);
        gst_object_unref(tone);
        gst_object_unref(farEnd);
        gst_object_unref(receiverPad);
    }

    // Far ends join the mix and the speaker list with their audio and leave
    // both when their connection goes.
    void farEndsComeAndGo()
    {
        // The count covers the whole process, so this also requires that the tests before have let
        // go of their far ends.
        QCOMPARE(RemoteAudioOutput::liveOutputs(), 0);
        {
            Room first;
            QCOMPARE(RemoteAudioOutput::liveOutputs(), 1);
            {
                Room second;
                QCOMPARE(RemoteAudioOutput::liveOutputs(), 2);
                second.play();
                first.play();
                QVERIFY(
                    QTest::qWaitFor([&] { return first.played.count() > 20 && second.played.count() > 20; }, 10000));
            }
            // The first room is still playing while the second is torn down, so leaving the mix
            // must work with the feed running and take away just one output.
            QCOMPARE(RemoteAudioOutput::liveOutputs(), 1);
        }
        QCOMPARE(RemoteAudioOutput::liveOutputs(), 0);
    }

    // The far ends' mix lives as long as the process: the messages each
    // start and stop of its feed posts are not left on its bus, where a
    // session of calls piled them up.
    void theMixKeepsNoMessages()
    {
        EchoReference &reference = EchoReference::instance();
        GstElement *source = reference.addFarEnd();
        QVERIFY(source);
        // The mix's pipeline is reached as the parent of the source it handed out.
        // gst_object_get_parent returns a reference, released below like those of the bus and the
        // clock.
        GstObject *pipeline = gst_object_get_parent(GST_OBJECT(source));
        QVERIFY(pipeline);
        GstBus *bus = gst_element_get_bus(GST_ELEMENT(pipeline));
        GstClock *clock = gst_system_clock_obtain();
        // Each start and stop changes the state of elements, and every such change posts messages.
        // A few rounds give them the chance to pile up.
        for (int call = 0; call < 3; ++call) {
            QVERIFY(reference.startFeeding(clock, gst_clock_get_time(clock)));
            reference.stopFeeding();
        }
        // Read now but verified at the very end: a failing QVERIFY returns at once and would leave
        // the far end in the shared mix.
        const bool pending = gst_bus_have_pending(bus);
        reference.removeFarEnd(source);
        gst_object_unref(clock);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        QVERIFY(!pending);
    }

    // A far end played through a speaker of the sound server's, heard by a
    // microphone on that speaker's monitor. The canceller keeps up with a
    // speaker that buffers long; past what the far end's reference can be
    // held for, the capture says echo is no longer cancelled, and why.
    void slowSpeakerEcho_data()
    {
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("default buffer") << QStringLiteral("pulsesink") << true;
        // pulsesink takes buffer-time in microseconds, so 500000 is half a second and the 6000000
        // below is six.
        QTest::newRow("half a second of buffer") << QStringLiteral("pulsesink buffer-time=500000") << true;
        QTest::newRow("six seconds of buffer") << QStringLiteral("pulsesink buffer-time=6000000") << false;
    }

    void slowSpeakerEcho()
    {
        QFETCH(QString, speaker);
        QFETCH(bool, cancelled);
        // Declared first and so destroyed last, after the far end and the capture that are
        // connected to it.
        PrivateSoundServer server;
        if (!server.start())
            QSKIP("no pulseaudio (and pactl) to run a sound server of our own");
        QVERIFY(server.load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=speaker")}));
        // The null sink discards what is played but offers it on its monitor, and this module
        // gives that monitor a name of its own. It needs the sink as its master, so the sink has
        // to be loaded first.
        QVERIFY(server.load({QStringLiteral("module-remap-source"), QStringLiteral("master=speaker.monitor"),
                             QStringLiteral("source_name=microphone")}));
        // pulsesink is given no device in the table, so it plays to the default sink, which has to
        // be this one.
        QVERIFY(server.setDefaults(QStringLiteral("microphone"), QStringLiteral("speaker")));
        AudioManager &manager = AudioManager::sharedInstance();
        const QVariantMap alone{{QStringLiteral("noiseSuppression"), false},
                                {QStringLiteral("autoGainControl"), false}};
        QString error;
        // The microphone by name: the process's device monitor may have
        // started against another sound server and list none of this one's.
        auto capture = manager.acquireCapture(QStringLiteral("pulsesrc device=microphone"), &error,
                                              VoiceProcessing::fromConstraints(alone));
        QVERIFY2(capture, qPrintable(error));
        SpeakerFarEnd farEnd(speaker);
        QVERIFY(QTest::qWaitFor([&] { return _meter.history.count() > 200 && farEnd.played.count() > 200; }, 20000));
        double share = 1.0;
        // Hides the function of the same name, which needs a Room. With nothing played it gives
        // 1.0 rather than -1.0, so the plain comparison below 0.1 cannot succeed by accident.
        const auto echoShare = [&] {
            const double played = farEnd.played.level(100);
            share = played > 0.0 ? _meter.history.level(100) / played : 1.0;
            return share;
        };
        if (cancelled) {
            QVERIFY2(QTest::qWaitFor([&] { return echoShare() < 0.1; }, 20000),
                     qPrintable(QStringLiteral("echo stayed at %1 of the far end").arg(share)));
            // A low level alone could have another cause, so the manager must also report that it
            // is cancelling and has no lapse to name.
            QVERIFY(manager.cancellingEcho());
            QCOMPARE(manager.echoCancellationLapse(), EchoCancellationLapse::none);
        } else {
            // Polled because the speaker's delay becomes known only while it plays. No level is
            // checked in this case, only the report and its reason.
            QVERIFY(QTest::qWaitFor([&] { return !manager.cancellingEcho(); }, 20000));
            QCOMPARE(manager.echoCancellationLapse(), EchoCancellationLapse::slowSpeaker);
        }
    }

private:
    // One meter serves all tests of this object and its count keeps growing between them, so proof
    // of new sound needs a count taken beforehand, as in bypassOnARunningCapture.
    CaptureMeter _meter;
};

PLIMOR_TEST_GUILESS_MAIN(EchoCancellationTest)
#include "tst_echo_cancellation.moc"
