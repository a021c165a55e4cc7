// The audio thread's path allocates nothing: every allocation of this program
// is counted. AddressSanitizer owns malloc and reserves terabytes of shadow
// memory, so under it neither the counting nor the address-space checks hold.
#include "media_plugin/noise/plimor_noise.h"
#include "media_plugin/noise/rnnoise_module.h"
#include "support/counting_allocator.h"
#include "support/test_main/test_main.h"
#include "test_signals.h"

#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace plimor::noise::test;

using namespace plimor::test;

namespace {

size_t addressSpaceInUse()
{
    unsigned long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

class NoiseAllocationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer replaces malloc and the address space");
#endif
    }

    void counterSeesAllocations()
    {
        void *volatile block = nullptr;
        int *volatile object = nullptr;
        {
            CountAllocations counter;
            block = std::malloc(32);
            object = new int(3);
        }
        std::free(block);
        delete object;
        QCOMPARE(allocations.load(), 2);
    }

    // Processing, resets on that thread and mode changes between frames all
    // reuse the engine's memory: no allocation, no heap growth.
    void processingAllocatesNothing()
    {
        PlimorNoiseState *engine = plimor_noise_create(2);
        QVERIFY(engine);
        SignalSource source;
        const uint64_t growthsBefore = plimor_rnnoise_heap_growths();
        int results[3] = {};
        {
            CountAllocations counter;
            for (int i = 0; i < 400; ++i) {
                switch (i % 100) {
                case 0:
                    plimor_noise_configure(engine, PLIMOR_NOISE_STRONG, 0, 0.5f);
                    break;
                case 30:
                    plimor_noise_reset(engine);
                    break;
                case 50:
                    plimor_noise_configure(engine, PLIMOR_NOISE_OFF, 0, 0.5f);
                    break;
                case 60:
                    plimor_noise_configure(engine, i % 200 ? PLIMOR_NOISE_ISOLATION : PLIMOR_NOISE_AUTOMATIC, 1, 0.3f);
                    break;
                }
                Frame left = source.next(i % 20 < 10 ? Signal::Vowel : Signal::ToneInNoise);
                Frame right = source.next(Signal::WhiteNoise);
                float *channels[] = {left.data(), right.data()};
                ++results[plimor_noise_process(engine, channels, 2, kFrame, 48000) + 1];
            }
        }
        QCOMPARE(allocations.load(), 0);
        QCOMPARE(plimor_rnnoise_heap_growths(), growthsBefore);
        QCOMPARE(results[0], 0);
        QVERIFY(results[1] > 0 && results[2] > 0);
        plimor_noise_destroy(engine);
    }

    // Each engine reserves address space for its denoiser's memory; when the
    // reservation fails, creation says so instead of ending the program, and
    // a later creation is free to succeed.
    void failedReservationGivesNull()
    {
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = addressSpaceInUse() + (size_t(1) << 30);
        QVERIFY(tight.rlim_cur > (size_t(1) << 30));
        QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
        PlimorNoiseState *refused = plimor_noise_create(1);
        QCOMPARE(setrlimit(RLIMIT_AS, &saved), 0);
        QVERIFY(!refused);

        PlimorNoiseState *engine = plimor_noise_create(1);
        QVERIFY(engine);
        plimor_noise_destroy(engine);
    }

    // Destroying an engine gives its whole reservation back.
    void destroyReturnsAddressSpace()
    {
        plimor_noise_destroy(plimor_noise_create(1));
        const size_t before = addressSpaceInUse();
        for (int i = 0; i < 8; ++i) {
            plimor_noise_destroy(plimor_noise_create(1));
        }
        QVERIFY2(addressSpaceInUse() < before + (size_t(1) << 30),
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(addressSpaceInUse())));
    }
};

PLIMOR_TEST_GUILESS_MAIN(NoiseAllocationTest)
#include "tst_noise_allocation.moc"
