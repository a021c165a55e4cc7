// The capture chain's work on each buffer allocates nothing and takes no
// lock: every allocation and mutex lock of this program is counted.
#include "media_plugin/audio_chain.h"
#include "media_plugin/noise_processor.h"
#include "support/counting_allocator.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace plimor::test;
using namespace plimor;

class CaptureAllocationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer replaces malloc");
#endif
    }

    void counterSeesAllocations()
    {
        allocations = 0;
        std::thread([] {
            counting = true;
            void *volatile block = std::malloc(16);
            std::free(block);
            counting = false;
        }).join();
        QCOMPARE(allocations.load(), 1);
    }

    void counterSeesLocks()
    {
        locks = 0;
        std::thread([] {
            std::mutex mutex;
            counting = true;
            mutex.lock();
            mutex.unlock();
            counting = false;
        }).join();
        QCOMPARE(locks.load(), 1);
    }

    // The capture thread denoises every 10 ms buffer while the main thread
    // changes mode and gate, resets the engine and reads the status: the
    // capture thread neither allocates nor locks, and the work is done.
    void noiseProcessorNeitherAllocatesNorLocks()
    {
        AudioManager &manager = AudioManager::sharedInstance();
        PlimorNoiseProcessor &processor = manager.noiseProcessor();
        processor.initialize(48000, 1);
        processor.configure(QVariantMap{{QStringLiteral("mode"), QStringLiteral("strong")}});
        std::vector<float> buffer(480);
        std::atomic<bool> stop{false};
        std::atomic<int> buffers{0};
        allocations = 0;
        locks = 0;
        std::thread capture([&] {
            counting = true;
            unsigned phase = 0;
            while (!stop.load()) {
                for (float &sample : buffer) {
                    ++phase;
                    // A tone with a cheap pseudo-random hiss on top.
                    sample =
                        0.2f * std::sin(float(phase) * 0.05f) + 0.05f * float(int(phase * 7919u % 200u) - 100) / 100.0f;
                }
                manager.processCaptureBuffer(buffer.data(), buffer.size(), 1);
                buffers.fetch_add(1);
            }
            counting = false;
        });
        const char *modes[] = {"strong", "automatic", "isolation", "off", "standard", "isolation"};
        for (int i = 0; i < 120 || buffers.load() < 50; ++i) {
            processor.configure(QVariantMap{{QStringLiteral("mode"), QString::fromLatin1(modes[i % 6])},
                                            {QStringLiteral("gateEnabled"), i % 2 == 0},
                                            {QStringLiteral("gateThresholdDb"), -20.0 - i % 50}});
            if (i % 10 == 0)
                processor.resetCapture();
            QVERIFY(processor.status().value(QStringLiteral("available")).toBool());
            QTest::qSleep(1);
        }
        stop = true;
        capture.join();
        processor.configure({});
        processor.release();
        QCOMPARE(allocations.load(), 0);
        QCOMPARE(locks.load(), 0);
        QVERIFY(processor.status().value(QStringLiteral("frameCount")).toLongLong() > 0);
        for (float sample : buffer)
            QVERIFY(std::isfinite(sample));
    }

    // The capture thread runs the gain stage on every 10 ms buffer while the
    // main thread changes the gain: no allocation on the capture thread.
    void gainStageAllocatesNothing()
    {
        AudioManager &manager = AudioManager::sharedInstance();
        AudioProcessingAdapter &adapter = manager.capturePostProcessingAdapter();
        QVERIFY(adapter.configureMicrophoneGain(1.5, QStringLiteral("track")));
        std::vector<float> buffer(480, 0.25f);
        std::atomic<bool> stop{false};
        allocations = 0;
        locks = 0;
        std::thread capture([&] {
            counting = true;
            while (!stop.load())
                manager.processCaptureBuffer(buffer.data(), buffer.size(), 1);
            counting = false;
        });
        for (int i = 0; i < 200; ++i) {
            QVERIFY(adapter.configureMicrophoneGain(i % 2 ? 0.5 : 2.0, QStringLiteral("track")));
            QTest::qSleep(1);
        }
        stop = true;
        capture.join();
        adapter.resetMicrophoneGainForOwner(QStringLiteral("track"));
        QCOMPARE(allocations.load(), 0);
        QCOMPARE(locks.load(), 0);
        QVERIFY(manager.processedBuffers() > 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(CaptureAllocationTest)
#include "tst_capture_allocation.moc"
