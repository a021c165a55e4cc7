/*
 * Tests TextureRegistry as the meeting point of a frame producer and a reading thread. A producer
 * publishes into a LatestFrameSource and then marks its texture id; the registry signals
 * frameAvailable, and the reader fetches the newest frame by id. Frames carry a number in their
 * single pixel, which lets the tests judge order and wholeness. Two tests run a real producer
 * thread against the test's own thread.
 */
#include "engine/texture_registry.h"
#include "support/test_main/test_main.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

using namespace plimor;

namespace {

// A frame that says which one it is: its only pixel holds the number.
QImage numberedFrame(int number)
{
    // Alpha is fixed at 0xff and the number sits in the low 24 bits: 7 becomes 0xff000007. Numbers
    // must stay within 0 to 0xffffff or they would spill into alpha.
    QImage frame(1, 1, QImage::Format_ARGB32);
    frame.setPixel(0, 0, QRgb(0xff000000u | quint32(number)));
    return frame;
}

int numberOf(const QImage &frame)
{
    // Strips the alpha again; a null frame gives -1, below any number a test publishes.
    return frame.isNull() ? -1 : int(frame.pixel(0, 0) & 0x00ffffffu);
}

} // namespace

class TextureRegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idsAreNewAndUnknownIdsAreEmpty()
    {
        TextureRegistry registry;
        const TextureId first = registry.registerTexture(std::make_shared<LatestFrameSource>());
        const TextureId second = registry.registerTexture(std::make_shared<LatestFrameSource>());
        QVERIFY(first > 0);
        QVERIFY(second != first);
        registry.unregisterTexture(first);
        const TextureId third = registry.registerTexture(std::make_shared<LatestFrameSource>());
        QVERIFY(third != first && third != second);
        // A null source gets id 0, which cannot be mistaken for a real id, since those are above
        // zero.
        QCOMPARE(registry.registerTexture(nullptr), TextureId(0));
        QVERIFY(registry.latestFrame(first).isNull());
        // Still registered but never published to, so it reads just like an unknown id.
        QVERIFY(registry.latestFrame(second).isNull());
        QVERIFY(registry.latestFrame(9999).isNull());
    }

    // A renderer thread delivers frames faster than the interface reads
    // them: the interface hears of them on its own thread, never more often
    // than they came, and always reads the newest.
    void framesFromAProducerThread()
    {
        TextureRegistry registry;
        auto source = std::make_shared<LatestFrameSource>();
        const TextureId id = registry.registerTexture(source);
        int notices = 0;
        int lastSeen = -1;
        bool inOrder = true;
        QThread *noticeThread = nullptr;
        // The context object lives on the test's thread, so the lambda runs there even if the
        // signal is raised by the producer.
        connect(&registry, &TextureRegistry::frameAvailable, this, [&](TextureId noticed) {
            QCOMPARE(noticed, id);
            ++notices;
            noticeThread = QThread::currentThread();
            const int seen = numberOf(registry.latestFrame(id));
            // Equal numbers are allowed: if frames 5, 6 and 7 are published before the first
            // notice is handled, each of their notices reads 7.
            inOrder = inOrder && seen >= lastSeen;
            lastSeen = seen;
        });
        constexpr int frames = 2000;
        std::atomic<bool> done{false};
        std::thread producer([&] {
            for (int i = 0; i < frames; ++i) {
                // Publish comes before the mark, so a notice finds a frame at least as new as the
                // one it announces.
                source->publish(numberedFrame(i));
                registry.markFrameAvailable(id);
            }
            done = true;
        });
        QTRY_VERIFY(done.load());
        producer.join();
        // Notices can still be waiting after the join, so the event loop has to run on until 1999
        // is seen.
        QTRY_COMPARE(lastSeen, frames - 1);
        QVERIFY(inOrder);
        QVERIFY(notices >= 1 && notices <= frames);
        QCOMPARE(noticeThread, QThread::currentThread());
        // Counts marks, not delivered notices, which may be fewer.
        QCOMPARE(registry.frameCount(id), quint64(frames));
    }

    void anUnregisteredTextureFallsSilent()
    {
        TextureRegistry registry;
        auto source = std::make_shared<LatestFrameSource>();
        const TextureId id = registry.registerTexture(source);
        QSignalSpy available(&registry, &TextureRegistry::frameAvailable);
        QSignalSpy unregistered(&registry, &TextureRegistry::textureUnregistered);
        source->publish(numberedFrame(7));
        registry.markFrameAvailable(id);
        registry.unregisterTexture(id);
        registry.markFrameAvailable(id);
        QTRY_COMPARE(unregistered.size(), 1);
        QCOMPARE(unregistered.first().first().value<TextureId>(), id);
        // Leaves time for a late notice. The mark made before unregistering must not surface
        // either, though its frame was already published.
        QTest::qWait(20);
        QCOMPARE(available.size(), 0);
        QVERIFY(!registry.contains(id));
        QVERIFY(registry.latestFrame(id).isNull());
        QCOMPARE(registry.frameCount(id), quint64(0));
    }

    // A producer may unregister while the interface reads: the reader keeps
    // the source alive for its copy and never sees a torn frame.
    void unregisteringWhileReading()
    {
        TextureRegistry registry;
        std::atomic<bool> stop{false};
        std::atomic<TextureId> current{0};
        std::thread producer([&] {
            int number = 0;
            while (!stop.load()) {
                auto source = std::make_shared<LatestFrameSource>();
                source->publish(numberedFrame(++number % 1000));
                const TextureId id = registry.registerTexture(source);
                current = id;
                registry.markFrameAvailable(id);
                // The id goes stale almost at once, so the reader meets live ids, just removed
                // ones, and 0 before the first registration.
                registry.unregisterTexture(id);
            }
        });
        int reads = 0;
        for (int i = 0; i < 20000; ++i) {
            const QImage frame = registry.latestFrame(current.load());
            // Both outcomes are valid at each read: nothing, or a complete one-pixel frame.
            QVERIFY(frame.isNull() || (frame.width() == 1 && numberOf(frame) >= 0));
            ++reads;
        }
        // Must come before the join, since the producer loops until it sees this flag.
        stop = true;
        producer.join();
        QCOMPARE(reads, 20000);
    }
};

PLIMOR_TEST_GUILESS_MAIN(TextureRegistryTest)
#include "tst_texture_registry.moc"
