// The voice settings' microphone test over the real channel: the calls' own
// capture reaches the page as 16-bit chunks, a microphone that is not there
// fails the start, and the capture goes when the test stops.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "services/settings_media.h"
#include "services/voice/live_kit_voice.h"

using namespace plimor;
using namespace plimor::test;

class MicrophoneTestChannelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaHost> _host;

private Q_SLOTS:
    void init() { _host = std::make_unique<MediaHost>(); }
    void cleanup()
    {
        _host.reset();
        QVERIFY(spinUntil([] { return !AudioManager::sharedInstance().isCapturing(); }));
    }

    // The test tone is a loud sine: the chunks read far above the meter's
    // floor, each 50 ms of 16-bit samples.
    void chunksCarryTheCapture()
    {
        PluginMicrophoneTest microphone(_host->engine.libraryMessenger());
        QList<QByteArray> chunks;
        await(microphone.start(QStringLiteral("default"), [&chunks](QByteArray chunk) { chunks.append(chunk); }));
        QVERIFY(AudioManager::sharedInstance().isCapturing());
        QVERIFY(spinUntil([&chunks] { return chunks.size() >= 3; }));
        for (const QByteArray &chunk : std::as_const(chunks)) {
            QCOMPARE(chunk.size(), 2 * 2400);
            QVERIFY2(pcm16Decibels(chunk) > -20, qPrintable(QString::number(pcm16Decibels(chunk))));
        }
        microphone.stop();
        QVERIFY(spinUntil([] { return !AudioManager::sharedInstance().isCapturing(); }));
        const qsizetype heard = chunks.size();
        QTest::qWait(200);
        QCOMPARE(chunks.size(), heard);
    }

    // A microphone the sound server does not list starts nothing and says so.
    void aMissingMicrophoneFailsTheStart()
    {
        PluginMicrophoneTest microphone(_host->engine.libraryMessenger());
        bool chunked = false;
        QString code;
        try {
            await(microphone.start(QStringLiteral("no-such-microphone"), [&chunked](QByteArray) { chunked = true; }));
        } catch (const PlatformError &error) {
            code = error.code;
        }
        QCOMPARE(code, QStringLiteral("microphoneTestFailed"));
        QVERIFY(!chunked);
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
    }

    // A test dropped while the capture opens leaves nothing open behind it.
    void aTestDroppedWhileOpeningLetsGo()
    {
        std::exception_ptr failure;
        {
            PluginMicrophoneTest microphone(_host->engine.libraryMessenger());
            QCoro::Task<> start = microphone.start(QStringLiteral("default"), [](QByteArray) {});
            microphone.stop();
            try {
                await(std::move(start));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        QVERIFY(failure);
        QVERIFY(spinUntil([] { return !AudioManager::sharedInstance().isCapturing(); }));
    }
};

PLIMOR_TEST_GUILESS_MAIN(MicrophoneTestChannelTest)
#include "tst_microphone_test.moc"
