// The recorder channel's streaming form against a sound server of the
// test's own: the chunks come from the microphone that was chosen, and a
// microphone the device list does not hold is refused.

#include "engine/event_channel.h"
#include "media_plugin/recorder_channel.h"
#include "media_test_support.h"
#include "private_sound_server.h"
#include "support/test_main/test_main.h"

#include <QtEndian>
#include <QtTest/QTest>

#include <cmath>

using namespace plimor;
using namespace plimor::test;

namespace {

QString streamText(const char *value)
{
    return QString::fromLatin1(value);
}

// The power of one frequency in 16-bit samples at 48 kHz.
double streamTonePower(const QByteArray &pcm, double frequency)
{
    const qsizetype count = pcm.size() / 2;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 48000.0);
    double previous = 0;
    double older = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double sample = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        const double current = sample + coefficient * previous - older;
        older = previous;
        previous = current;
    }
    return previous * previous + older * older - coefficient * previous * older;
}

MediaPluginOptions streamSoundOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    options.captureSource = streamText("pulsesrc");
    options.playbackSink = streamText("pulsesink");
    options.recorderSource = RecorderSource::microphone;
    return options;
}

} // namespace

class RecorderStreamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!_server.start())
            QSKIP("no pulseaudio (and pactl) to run a sound server of our own");
        for (const QStringList &module : {QStringList{streamText("module-sine-source"),
                                                      streamText("source_name=lowTone"), streamText("frequency=500")},
                                          QStringList{streamText("module-sine-source"),
                                                      streamText("source_name=highTone"), streamText("frequency=1300")},
                                          QStringList{streamText("module-null-sink"), streamText("sink_name=quiet")}})
            QVERIFY(_server.load(module));
        QVERIFY(_server.setDefaults(streamText("lowTone"), streamText("quiet")));
    }

    void chunksCarryTheChosenMicrophonesPitch_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<double>("heard");
        QTest::addColumn<double>("other");
        QTest::newRow("the chosen microphone") << streamText("highTone") << 1300.0 << 500.0;
        QTest::newRow("the default") << QString() << 500.0 << 1300.0;
    }
    void chunksCarryTheChosenMicrophonesPitch()
    {
        QFETCH(QString, deviceId);
        QFETCH(double, heard);
        QFETCH(double, other);
        MediaHost host(streamSoundOptions());
        // The device list is read once, as the library does before it asks.
        QVERIFY(host.call(streamText("getSources")));
        MethodChannel recorder(host.engine.libraryMessenger(), RecorderChannel::channelName);
        EventStream stream(host.engine.libraryMessenger(), RecorderChannel::streamChannelName, QVariant());
        QByteArray pcm;
        connect(&stream, &EventStream::received, this,
                [&pcm](const QVariant &chunk) { pcm.append(chunk.toByteArray()); });

        std::optional<MethodReply> started;
        recorder.invokeMethod(streamText("startStream"), args({{"deviceId", deviceId}}),
                              [&started](const MethodReply &reply) { started = reply; });
        QVERIFY(QTest::qWaitFor([&] { return started.has_value(); }, 20000));
        QVERIFY2(started->isSuccess(), qPrintable(started->error().message));
        // Half a second of sound, past the source's first buffers.
        QVERIFY(QTest::qWaitFor([&] { return pcm.size() >= 96000; }, 20000));
        const QByteArray tail = pcm.right(48000);
        QVERIFY(streamTonePower(tail, heard) > 20 * streamTonePower(tail, other));

        std::optional<MethodReply> stopped;
        recorder.invokeMethod(streamText("stopStream"), QVariant(),
                              [&stopped](const MethodReply &reply) { stopped = reply; });
        QVERIFY(QTest::qWaitFor([&] { return stopped.has_value(); }, 20000));
        QVERIFY(stopped->isSuccess());
        const qsizetype ended = pcm.size();
        QTest::qWait(200);
        QCOMPARE(pcm.size(), ended);
    }

    // The server's test tone hands its sound over in blocks of two seconds
    // whatever latency the recording asks for, as a loaded machine or a
    // network source may: each block reaches the stream whole, where the
    // source's default buffer kept a fifth of a second of it.
    void aMicrophoneThatDeliversInLongBlocksLosesNothing()
    {
        MediaHost host(streamSoundOptions());
        MethodChannel recorder(host.engine.libraryMessenger(), RecorderChannel::channelName);
        EventStream stream(host.engine.libraryMessenger(), RecorderChannel::streamChannelName, QVariant());
        QByteArray pcm;
        connect(&stream, &EventStream::received, this,
                [&pcm](const QVariant &chunk) { pcm.append(chunk.toByteArray()); });
        std::optional<MethodReply> started;
        recorder.invokeMethod(streamText("startStream"), args({{"deviceId", ""}}),
                              [&started](const MethodReply &reply) { started = reply; });
        QVERIFY(QTest::qWaitFor([&] { return started.has_value(); }, 20000));
        QVERIFY2(started->isSuccess(), qPrintable(started->error().message));
        // A second and a half of sound within five seconds: at most three
        // blocks of a fifth of a second each would come in a cut-off stream.
        QVERIFY2(QTest::qWaitFor([&] { return pcm.size() >= 144000; }, 5000), qPrintable(QString::number(pcm.size())));
    }

    void anUnlistedMicrophoneIsRefused()
    {
        MediaHost host(streamSoundOptions());
        QVERIFY(host.call(streamText("getSources")));
        MethodChannel recorder(host.engine.libraryMessenger(), RecorderChannel::channelName);
        std::optional<MethodReply> started;
        recorder.invokeMethod(streamText("startStream"), args({{"deviceId", "lowTone ! filesink location=/tmp/x"}}),
                              [&started](const MethodReply &reply) { started = reply; });
        QVERIFY(QTest::qWaitFor([&] { return started.has_value(); }, 20000));
        QVERIFY(!started->isSuccess());
        QCOMPARE(started->error().code, streamText("deviceUnavailable"));
    }

private:
    PrivateSoundServer _server;
};

PLIMOR_TEST_GUILESS_MAIN(RecorderStreamTest)
#include "tst_recorder_stream.moc"
