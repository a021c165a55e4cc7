// Every allocation of this program passes through the counting malloc below,
// so the test can prove that the capture chain's work on each buffer
// allocates nothing.
#include "media_plugin/audio_chain.h"

#include <QtTest/QTest>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
}

namespace {

thread_local bool counting = false;
std::atomic<int> allocations{0};

void count()
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" void *malloc(size_t size) noexcept
{
    count();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count_, size_t size) noexcept
{
    count();
    return __libc_calloc(count_, size);
}

extern "C" void *realloc(void *pointer, size_t size) noexcept
{
    count();
    return __libc_realloc(pointer, size);
}

using namespace plimor;

class CaptureAllocationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QVERIFY(manager.processedBuffers() > 0);
    }
};

QTEST_GUILESS_MAIN(CaptureAllocationTest)
#include "tst_capture_allocation.moc"
