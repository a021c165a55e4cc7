// The microphone's voice processing through the library's binding: the
// program has one capture, so what one track asks for is what every track
// gets and reads in its settings, and a change the capture cannot start
// with is refused and ends the tracks it left without a capture.
#include "binding_test_support.h"
#include "media_plugin/gst_support.h"
#include "support/test_main/test_main.h"

#include <gst/gst.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// What the capture's canceller applies, read from the element itself.
struct Applied {
    // The fields are filled by position in the rows below, in the order echo, noise, gain, so
    // Applied{false, true, true} is a capture with echo cancelling off.
    bool echo = false;
    bool noise = false;
    bool gain = false;
    bool operator==(const Applied &) const = default;
};

// An empty result means the capture has no "voice" element, which differs from an element with all
// three switches off. The tests compare with std::nullopt to tell the two apart.
std::optional<Applied> canceller()
{
    // The lookup hands over a reference, given back once the properties are read; keeping it would
    // hold the element past its pipeline.
    GstElement *voice = AudioManager::sharedInstance().captureElement("voice");
    if (!voice)
        return std::nullopt;
    // g_object_get writes a whole gboolean, which is int-sized, through each pointer. A plain bool
    // here would have its neighbours overwritten.
    gboolean echo = FALSE;
    gboolean noise = FALSE;
    gboolean gain = FALSE;
    g_object_get(voice, "echo-cancel", &echo, "noise-suppression", &noise, "gain-control", &gain, nullptr);
    gst_object_unref(voice);
    return Applied{bool(echo), bool(noise), bool(gain)};
}

// Reads the track object inside the plugin instead of a reply over the channel. The id must belong
// to a live local track, as an unknown one gives a null entry to dereference; a setting that is
// absent reads as false.
Applied settingsOf(MediaHost &host, const QString &trackId)
{
    const QVariantMap settings = host.plugin().localTracks.value(trackId)->track()->settings;
    return Applied{settings.value(u"echoCancellation"_s).toBool(), settings.value(u"noiseSuppression"_s).toBool(),
                   settings.value(u"autoGainControl"_s).toBool()};
}

// A stream without an audio track gives an empty id here, where first() would assert.
QString trackOf(const LocalMediaStream &stream)
{
    return stream.audioTrackIds.value(0);
}

} // namespace

// Makes Applied usable as a data column. The macro has to stand at global scope, outside the
// namespaces around it.
Q_DECLARE_METATYPE(Applied)

namespace QTest {
// Lets a failed QCOMPARE print both values. QTest frees the text with delete[], hence the qstrdup.
template <>
inline char *toString(const Applied &applied)
{
    return qstrdup(qPrintable(u"echo %1, noise %2, gain %3"_s.arg(applied.echo).arg(applied.noise).arg(applied.gain)));
}
} // namespace QTest

class MicrophoneProcessingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and data row. A skip here leaves out the test that was about
    // to run, so a machine without the element reports skips and not failures.
    void init()
    {
        ensureGStreamer();
        if (!AudioManager::voiceProcessingAvailable())
            QSKIP("webrtcdsp is missing (gstreamer1.0-plugins-bad)");
    }

    // The bypass lives in the process-wide manager, not in a test's host, and a failed check
    // returns early from a test. Without the reset the next test could start bypassed.
    void cleanup()
    {
        AudioManager::sharedInstance().setVoiceProcessingBypassed(false);
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
    }

    // Track A asks first, track B while A still holds the capture.
    void everyTrackReadsWhatTheCaptureApplies_data()
    {
        QTest::addColumn<QVariantMap>("first");
        QTest::addColumn<QVariantMap>("second");
        QTest::addColumn<Applied>("applied");
        const QVariantMap defaults;
        const QVariantMap echoOff = args({{"echoCancellation", false}});
        // A alone would give {false, true, true}; B's request then turns echo cancelling on for
        // both.
        QTest::newRow("echo off, then on")
            << echoOff << args({{"echoCancellation", true}}) << Applied{true, true, true};
        QTest::newRow("echo on, then off") << defaults << echoOff << Applied{false, true, true};
        QTest::newRow("the same again") << echoOff << echoOff << Applied{false, true, true};
        // Empty constraints are a request for the defaults, not for leaving things alone: {true,
        // false, false} after A becomes {true, true, true} after B.
        QTest::newRow("noise and gain off, then the defaults")
            << args({{"noiseSuppression", false}, {"autoGainControl", false}}) << defaults << Applied{true, true, true};
        // The older names sit under "mandatory" and carry the text "false" instead of a bool.
        // Noise suppression is not named, so it stays at its default, on.
        QTest::newRow("off in the older words")
            << defaults
            << args({{"mandatory", args({{"googEchoCancellation", "false"}, {"googAutoGainControl", "false"}})}})
            << Applied{false, true, false};
    }

    void everyTrackReadsWhatTheCaptureApplies()
    {
        QFETCH(QVariantMap, first);
        QFETCH(QVariantMap, second);
        QFETCH(Applied, applied);
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const LocalMediaStream a = settle(binding.getUserAudio(first));
        const LocalMediaStream b = settle(binding.getUserAudio(second));
        QCOMPARE(canceller(), std::optional<Applied>(applied));
        QCOMPARE(settingsOf(host, trackOf(a)), applied);
        QCOMPARE(settingsOf(host, trackOf(b)), applied);

        // Nothing goes back when A does.
        settle(binding.disposeStream(a.streamId));
        // B still holds the capture, so A's going neither stops it nor brings back what A had
        // asked for.
        QVERIFY(AudioManager::sharedInstance().isCapturing());
        QCOMPARE(canceller(), std::optional<Applied>(applied));
        QCOMPARE(settingsOf(host, trackOf(b)), applied);
        settle(binding.disposeStream(b.streamId));
    }

    // The change asked on one track, as a call makes it: every track and
    // every sender follow, on the capture they already hold.
    void appliedConstraintsChangeEveryTrack()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QVariantMap echoOff = args({{"echoCancellation", false}});
        const LocalMediaStream a = settle(binding.getUserAudio(echoOff));
        const LocalMediaStream b = settle(binding.getUserAudio(echoOff));
        const QString connection = settle(binding.createPeerConnection({}));
        settle(binding.addTrack(connection, trackOf(a), {a.streamId}));
        // Taken before the change, so that the wait below counts buffers processed after it.
        const quint64 heard = AudioManager::sharedInstance().processedBuffers();

        const QVariantMap settings =
            settle(binding.applyAudioConstraints(trackOf(a), args({{"autoGainControl", false}})));
        // Only the gain is named in the change. Echo cancelling, which both tracks had turned off,
        // returns to its default: {false, true, true} becomes {true, true, false}.
        const Applied applied{true, true, false};
        QCOMPARE(canceller(), std::optional<Applied>(applied));
        QCOMPARE(settings.value(u"echoCancellation"_s), QVariant(true));
        QCOMPARE(settings.value(u"autoGainControl"_s), QVariant(false));
        QCOMPARE(settingsOf(host, trackOf(a)), applied);
        QCOMPARE(settingsOf(host, trackOf(b)), applied);
        // More than 20 further buffers show that the capture still runs after the change and did
        // not merely accept it.
        QVERIFY(QTest::qWaitFor([&] { return AudioManager::sharedInstance().processedBuffers() > heard + 20; }, 10000));

        settle(binding.closePeerConnection(connection));
        settle(binding.disposePeerConnection(connection));
        settle(binding.disposeStream(a.streamId));
        settle(binding.disposeStream(b.streamId));
    }

    void bypassedTracksReportNoProcessing()
    {
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const LocalMediaStream a = settle(binding.getUserAudio());
        // The extra brackets keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(settingsOf(host, trackOf(a)), (Applied{true, true, true}));
        settle(binding.setVoiceProcessingBypassed(true));
        QCOMPARE(canceller(), std::nullopt);
        QCOMPARE(settingsOf(host, trackOf(a)), (Applied{false, false, false}));
        settle(binding.setVoiceProcessingBypassed(false));
        // Leaving the bypass brings back the processing the track was opened with, without a new
        // request.
        QCOMPARE(settingsOf(host, trackOf(a)), (Applied{true, true, true}));
        settle(binding.disposeStream(a.streamId));
    }

    // The microphone is a file the test takes away once the capture runs,
    // so the capture cannot start again.
    void aCaptureThatWillNotRestartIsRefused_data()
    {
        QTest::addColumn<bool>("bypassedBefore");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("code");
        QTest::newRow("bypassing") << false << u"setIsVoiceProcessingBypassed"_s << args({{"value", true}})
                                   << u"setIsVoiceProcessingBypassedFailed"_s;
        QTest::newRow("leaving the bypass") << true << u"setIsVoiceProcessingBypassed"_s << args({{"value", false}})
                                            << u"setIsVoiceProcessingBypassedFailed"_s;
        // The track's id is known only once the test has opened it, so "<track>" holds its place
        // until then.
        QTest::newRow("other processing on the track")
            << false << u"mediaStreamTrackApplyConstraints"_s
            << args({{"trackId", "<track>"}, {"constraints", args({{"echoCancellation", false}})}})
            << u"mediaStreamTrackApplyConstraintsFailed"_s;
        QTest::newRow("a second track with other processing")
            << false << u"getUserMedia"_s
            << args({{"constraints", args({{"audio", args({{"echoCancellation", false}})}, {"video", false}})}})
            << u"Error DOMException"_s;
    }

    void aCaptureThatWillNotRestartIsRefused()
    {
        QFETCH(bool, bypassedBefore);
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, code);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"microphone.raw"_s);
        QFile microphone(path);
        const std::vector<float> silence(48000, 0.0f);
        QVERIFY(microphone.open(QIODevice::WriteOnly));
        // 48000 floats are one second of mono sound at 48 kHz, 192000 bytes with no header, which
        // is why the source below has to spell out the format.
        microphone.write(reinterpret_cast<const char *>(silence.data()), qint64(silence.size() * sizeof(float)));
        microphone.close();
        MediaPluginOptions options = offlineMediaOptions();
        options.captureSource = u"filesrc location=\"%1\" ! rawaudioparse format=pcm pcm-format=f32le"
                                " sample-rate=48000 num-channels=1"_s.arg(path);
        MediaHost host(options);
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        // Set before the microphone opens, so the capture starts in the state that the row then
        // tries to leave.
        settle(binding.setVoiceProcessingBypassed(bypassedBefore));
        const LocalMediaStream a = settle(binding.getUserAudio());
        const std::shared_ptr<MediaTrack> track = host.plugin().localTracks.value(trackOf(a))->track();
        QVERIFY(AudioManager::sharedInstance().isCapturing());
        // On Linux the running capture keeps reading the file it has open; only opening the path
        // again fails.
        QVERIFY(QFile::remove(path));
        // Looks at the top level of the arguments alone, which is where the track's id stands.
        for (QVariant &value : arguments)
            if (value == QLatin1String("<track>"))
                value = trackOf(a);

        // Called without the binding, so the error's code can be read from the reply itself.
        const auto reply = host.call(method, arguments);
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, code);
        // The refused change is not kept: in the "leaving the bypass" row this still reads true.
        QCOMPARE(settle(binding.isVoiceProcessingBypassed()), bypassedBefore);
        // Left without a capture, the track ends and says so; it holds the
        // microphone no longer.
        QCOMPARE(track->readyState, 1);
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
        QTRY_VERIFY(events.has(u"microphoneCaptureEnded"_s, u"trackId"_s, trackOf(a)));
        settle(binding.disposeStream(a.streamId));
        settle(binding.setVoiceProcessingBypassed(false));
    }
};

PLIMOR_TEST_GUILESS_MAIN(MicrophoneProcessingTest)
#include "tst_microphone_processing.moc"
