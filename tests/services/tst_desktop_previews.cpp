// The screen-share picker's list: the capturer's listing in its order, its
// change reports, the refresh every second with fresh thumbnails, failures
// kept as the error while the list goes on, nothing after disposal, and the
// size of a source: the capturer's, else that of a JPEG thumbnail.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/platform_error.h"
#include "services/desktop_previews.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <stdexcept>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// An empty name becomes type and id, so a window with id 7 is called "window 7".
DesktopSourceInfo desktopSource(const QString &type, const QString &id, const QString &name = {},
                                const QByteArray &thumbnail = {})
{
    return DesktopSourceInfo{id, name.isEmpty() ? type + QLatin1Char(' ') + id : name, type, thumbnail};
}

// Encodes a real picture, so that the size is also read from an encoder's output and not just from
// the hand-built segments below. The buffer writes straight into the returned bytes.
QByteArray desktopJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A segment: marker, big-endian length (payload + 2), payload.
QByteArray desktopSegment(quint8 marker, const QByteArray &payload)
{
    QByteArray bytes;
    // The length counts its own two bytes but not the marker: the 9 bytes of desktopFrame give 11,
    // written as 00 0B.
    const int length = int(payload.size()) + 2;
    bytes.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF));
    return bytes + payload;
}

// A frame header's payload: precision, height, width, one component.
QByteArray desktopFrame(int width, int height)
{
    QByteArray payload;
    // Height comes before width, both big-endian: 270 is written as 01 0E and 480 as 01 E0.
    payload.append(char(8)).append(char(height >> 8)).append(char(height & 0xFF));
    // The last three bytes describe the one component. They need the explicit length, because the
    // third is a null byte that would otherwise end the string.
    payload.append(char(width >> 8)).append(char(width & 0xFF)).append(char(1)).append("\x01\x11\x00", 3);
    return payload;
}

const QByteArray desktopStart("\xFF\xD8", 2);

// Counts the updates asked of it and reports nothing by itself; the tests emit its signals to play
// the capturer's changes.
class FakeDesktopCapturer final : public DesktopCapturer {
public:
    QCoro::Task<> updateSources() override
    {
        ++updates;
        co_return;
    }
    int updates = 0;
};

// The listing and thumbnail loaders of one test: what they answer, and
// gates that hold a reply back until the test lets it go.
struct DesktopLoaders {
    QList<DesktopSourceInfo> listing;
    int listings = 0;
    // Looked at after the gate has opened, so a held listing can still be turned into a failure.
    bool listingFails = false;
    std::optional<Completion<void>> listingGate;
    QStringList thumbnailsAsked;
    // Keyed by the bare id, so screen 1 and window 1 share an answer. The functions run at request
    // time and may throw or return something new on each call.
    QHash<QString, std::function<std::optional<QByteArray>()>> thumbnails;
    std::optional<Completion<void>> thumbnailGate;
    QStringList iconsAsked;
    // One answer for all ids; while it is unset, each request ends without an icon.
    std::optional<QByteArray> icon;

    // The loaders made here keep a pointer to this object, so it must stay at its address for as
    // long as a DesktopPreviews may call them.
    DesktopPreviews::SourcesLoader sources()
    {
        return [this]() -> QCoro::Task<QList<DesktopSourceInfo>> {
            // Counted before the gate and before the failure, so held and failed listings are
            // included.
            ++listings;
            if (listingGate)
                co_await *listingGate;
            if (listingFails)
                throw PlatformError(u"screen_unavailable"_s, u"No desktop capture"_s);
            // A copy: the compiler may move a member named in co_return.
            const QList<DesktopSourceInfo> listed = listing;
            co_return listed;
        };
    }
    DesktopPreviews::BytesLoader thumbnail()
    {
        return [this](QString id) -> QCoro::Task<std::optional<QByteArray>> {
            // Noted before the gate, so a request still waiting for its reply already shows.
            thumbnailsAsked.append(id);
            if (thumbnailGate)
                co_await *thumbnailGate;
            // An id without an entry yields an empty function, which tests false and leads to the
            // reply without a picture.
            if (const auto answer = thumbnails.value(id))
                co_return answer();
            co_return std::nullopt;
        };
    }
    DesktopPreviews::BytesLoader icons()
    {
        return [this](QString id) -> QCoro::Task<std::optional<QByteArray>> {
            iconsAsked.append(id);
            const std::optional<QByteArray> answer = icon;
            co_return answer;
        };
    }
};

// The keys join kind and id, as in "Screen:1" and "Window:1", which tells apart sources that share
// an id.
QStringList desktopKeys(const DesktopPreviews &previews)
{
    QStringList keys;
    for (const DesktopPreview &preview : previews.sources())
        keys.append(DesktopPreview::keyOf(preview.source));
    return keys;
}

// Starts a task without waiting for it, so that a test can act while it is suspended. A failure is
// swallowed and still sets the flag, which must outlive the task.
void runDetached(QCoro::Task<> task, bool *finished)
{
    // The lambda captures nothing because the closure is gone after this statement, while the
    // coroutine may run on. Its parameters live in the coroutine's own frame.
    [](QCoro::Task<> running, bool *done) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {}
        *done = true;
    }(std::move(task), finished);
}

} // namespace

class DesktopPreviewsTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    FakeDesktopCapturer _capturer;
    DesktopLoaders _loaders;
    // Declared after the clock, the capturer and the loaders it refers to, so it is destroyed
    // before them.
    std::unique_ptr<DesktopPreviews> _previews;
    int _notified = 0;

    void make()
    {
        // Icons go before thumbnails. Both loaders have the same type, so swapping them would
        // still compile.
        _previews = std::make_unique<DesktopPreviews>(_capturer, _loaders.sources(), _loaders.icons(),
                                                      _loaders.thumbnail(), _clock);
        _previews->addListener([this] { ++_notified; });
    }

private Q_SLOTS:
    void init()
    {
        // Assigned in place, which clears gates, answers and counters while the address stays the
        // same. The previews made at the end are not started; each test does that itself.
        _loaders = DesktopLoaders();
        _capturer.updates = 0;
        _notified = 0;
        // Screens and windows are mixed and share the id 1, so sorting by kind or matching by id
        // alone would show in the expected keys.
        _loaders.listing = {desktopSource(u"screen"_s, u"1"_s), desktopSource(u"window"_s, u"1"_s),
                            desktopSource(u"window"_s, u"7"_s), desktopSource(u"screen"_s, u"2"_s),
                            desktopSource(u"window"_s, u"9"_s)};
        make();
    }

    // Goes before the next init() replaces the loaders that the previews call.
    void cleanup() { _previews.reset(); }

    void theListingKeepsItsOrderAndFollowsTheCapturer()
    {
        test::await(_previews->start());
        QVERIFY(_previews->loaded());
        QCOMPARE(desktopKeys(*_previews),
                 QStringList({u"Screen:1"_s, u"Window:1"_s, u"Window:7"_s, u"Screen:2"_s, u"Window:9"_s}));

        const QByteArray picture = desktopJpeg(48, 27);
        Q_EMIT _capturer.sourceAdded(desktopSource(u"window"_s, u"3"_s, {}, picture));
        QCOMPARE(desktopKeys(*_previews).last(), u"Window:3"_s);
        // A new name keeps the place and the thumbnail; an empty thumbnail
        // keeps the last one that had pixels.
        Q_EMIT _capturer.sourceNameChanged(desktopSource(u"window"_s, u"3"_s, u"Renamed"_s));
        // The picture reported with sourceAdded has to survive this empty report as well as the
        // renaming before it.
        Q_EMIT _capturer.sourceThumbnailChanged(desktopSource(u"window"_s, u"3"_s, u"Renamed"_s, QByteArray()));
        const DesktopPreview added = _previews->sources().last();
        QCOMPARE(added.name(), u"Renamed"_s);
        QCOMPARE(added.thumbnail(), picture);
        QCOMPARE(added.resolution(), std::optional(QSize(48, 27)));

        // Counted from here because the reports above notified too. Removing a listed source
        // notifies once, and removing the unlisted 404 not at all.
        const int before = _notified;
        Q_EMIT _capturer.sourceRemoved(desktopSource(u"window"_s, u"7"_s));
        QCOMPARE(_notified, before + 1);
        QVERIFY(!desktopKeys(*_previews).contains(u"Window:7"_s));
        Q_EMIT _capturer.sourceRemoved(desktopSource(u"window"_s, u"404"_s));
        QCOMPARE(_notified, before + 1);
    }

    // The size the capturer reports of a source goes before its JPEG
    // thumbnail's, and stays through reports and listings that carry none.
    void theCapturersSizeOfASourceStays()
    {
        _loaders.listing = {desktopSource(u"screen"_s, u"1"_s, {}, desktopJpeg(48, 27))};
        test::await(_previews->start());
        QCOMPARE(_previews->sources().first().resolution(), std::optional(QSize(48, 27)));

        DesktopSourceInfo reported = desktopSource(u"screen"_s, u"1"_s, {}, desktopJpeg(48, 27));
        // Larger than the 48 by 27 picture sent along with it, so the result shows which of the
        // two sizes was used.
        reported.size = QSize(2560, 1440);
        Q_EMIT _capturer.sourceThumbnailChanged(reported);
        QCOMPARE(_previews->sources().first().resolution(), std::optional(QSize(2560, 1440)));
        Q_EMIT _capturer.sourceNameChanged(desktopSource(u"screen"_s, u"1"_s, u"Renamed"_s));
        // With true the listing is read again. Its entry for the screen carries no size, and the
        // 2560 by 1440 reported earlier must outlast it.
        test::await(_previews->refresh(true));
        QCOMPARE(_previews->sources().first().resolution(), std::optional(QSize(2560, 1440)));
    }

    void aFullListingDropsSourcesThatWent()
    {
        test::await(_previews->start());
        // Takes out window 1. Screen 1 has the same id and must stay.
        _loaders.listing.removeAt(1);
        test::await(_previews->refresh(true));
        QCOMPARE(desktopKeys(*_previews), QStringList({u"Screen:1"_s, u"Window:7"_s, u"Screen:2"_s, u"Window:9"_s}));
    }

    void aFailedFirstListingIsRetriedUntilOneSucceeds()
    {
        _loaders.listingFails = true;
        test::await(_previews->start());
        QVERIFY(!_previews->loaded());
        QVERIFY(_previews->error());
        QVERIFY(_previews->sources().isEmpty());

        // Nothing has been loaded yet, so the tick repeats the listing and leaves the capturer
        // alone: two listings, no updates.
        _clock.advance(DesktopPreviews::refreshInterval);
        QCOMPARE(_loaders.listings, 2);
        QCOMPARE(_capturer.updates, 0);

        _loaders.listingFails = false;
        _clock.advance(DesktopPreviews::refreshInterval);
        QCOMPARE(_loaders.listings, 3);
        QVERIFY(_previews->loaded());
        QVERIFY(!_previews->error());
        QCOMPARE(_previews->sources().size(), 5);

        // From now on a tick asks the capturer for an update.
        _clock.advance(DesktopPreviews::refreshInterval);
        QCOMPARE(_loaders.listings, 3);
        QCOMPARE(_capturer.updates, 1);
    }

    void everyRefreshFetchesFreshThumbnails()
    {
        const QByteArray first = desktopJpeg(480, 270);
        const QByteArray second = desktopJpeg(320, 180);
        // Captured by reference in the loader below, so assigning to it changes what the next
        // refresh receives.
        QByteArray current = first;
        _loaders.thumbnails.insert(u"2"_s, [&] { return std::optional(current); });
        // A source that went between the listing and its request.
        _loaders.thumbnails.insert(
            u"9"_s, []() -> std::optional<QByteArray> { throw PlatformError(u"source_gone"_s, u"Gone"_s); });
        test::await(_previews->start());
        // Requests follow the listing's order, and the id 1 appears twice, for the screen and for
        // the window. The PlatformError thrown for window 9 concerns that source alone and leaves
        // no error behind.
        QCOMPARE(_loaders.thumbnailsAsked, QStringList({u"1"_s, u"1"_s, u"7"_s, u"2"_s, u"9"_s}));
        QVERIFY(!_previews->error());
        // Index 3 is screen 2, the source whose answers this test controls.
        QCOMPARE(_previews->sources()[3].resolution(), std::optional(QSize(480, 270)));

        current = second;
        _clock.advance(DesktopPreviews::refreshInterval);
        // Five requests from the start and five from the tick.
        QCOMPARE(_loaders.thumbnailsAsked.size(), 10);
        QCOMPARE(_previews->sources()[3].thumbnail(), second);
        // An empty answer keeps the last picture.
        current = QByteArray();
        _clock.advance(DesktopPreviews::refreshInterval);
        QCOMPARE(_previews->sources()[3].thumbnail(), second);
    }

    void aReplyThatIsNoImageEndsTheRefreshWithItsError()
    {
        // Not a PlatformError, so unlike a source that went it ends the round: screen 2 and window
        // 9, which come after window 7, are not asked.
        _loaders.thumbnails.insert(u"7"_s,
                                   []() -> std::optional<QByteArray> { throw std::runtime_error("not an image"); });
        test::await(_previews->start());
        // The listing stands; the error is kept for the picker.
        QVERIFY(_previews->loaded());
        QVERIFY(_previews->error());
        QCOMPARE(_loaders.thumbnailsAsked, QStringList({u"1"_s, u"1"_s, u"7"_s}));
        QVERIFY(!_previews->refreshing());
        _loaders.thumbnails.remove(u"7"_s);
        _clock.advance(DesktopPreviews::refreshInterval);
        // Three requests before the failure, then a full round of five once the bad answer is
        // gone.
        QCOMPARE(_loaders.thumbnailsAsked.size(), 8);
    }

    void windowIconsAreAskedUntilOneArrives()
    {
        test::await(_previews->start());
        // The three windows; the two screens are not asked for icons.
        QCOMPARE(_loaders.iconsAsked, QStringList({u"1"_s, u"7"_s, u"9"_s}));
        _loaders.icon = QByteArray("icon");
        _clock.advance(DesktopPreviews::refreshInterval);
        // The first round brought no icons, so all three windows are asked again: 3 + 3. Each has
        // one after that, and the next tick adds no request.
        QCOMPARE(_loaders.iconsAsked.size(), 6);
        _clock.advance(DesktopPreviews::refreshInterval);
        QCOMPARE(_loaders.iconsAsked.size(), 6);
        QCOMPARE(_previews->sources()[1].icon, std::optional(QByteArray("icon")));
    }

    void aTickDuringARefreshDoesNothing()
    {
        test::await(_previews->start());
        // Set after the start has finished, so it is the refresh below that hangs at its first
        // thumbnail.
        _loaders.thumbnailGate = Completion<void>();
        bool finished = false;
        runDetached(_previews->refresh(), &finished);
        QVERIFY(_previews->refreshing());
        _clock.advance(DesktopPreviews::refreshInterval);
        // This one update belongs to the held refresh; a tick that had started another would make
        // it two.
        QCOMPARE(_capturer.updates, 1);
        _loaders.thumbnailGate->setDone();
        QVERIFY(test::spinUntil([&] { return finished; }));
        QVERIFY(!_previews->refreshing());
    }

    void lateRepliesAfterDisposalChangeNothing_data()
    {
        QTest::addColumn<bool>("holdListing");
        QTest::newRow("the listing") << true;
        QTest::newRow("a thumbnail") << false;
    }

    void lateRepliesAfterDisposalChangeNothing()
    {
        QFETCH(bool, holdListing);
        Completion<void> gate;
        // The copy shares its state with the local gate, so setDone() below also releases the
        // loader waiting on this one.
        if (holdListing)
            _loaders.listingGate = gate;
        else
            _loaders.thumbnailGate = gate;
        // A real picture, so a late thumbnail reply would have something to change.
        _loaders.thumbnails.insert(u"1"_s, [] { return std::optional(desktopJpeg(16, 9)); });
        bool finished = false;
        runDetached(_previews->start(), &finished);
        QVERIFY(!finished);
        // Taken once the start is suspended, since what ran before the gate may already have
        // notified.
        const int before = _notified;
        _previews->dispose();
        gate.setDone();
        QVERIFY(test::spinUntil([&] { return finished; }));
        QCOMPARE(_notified, before);
        QVERIFY(_previews->sources().isEmpty());
        QVERIFY(!_previews->error());
        // Neither ticks nor capturer reports come any more.
        QCOMPARE(_clock.pendingTimers(), 0);
        Q_EMIT _capturer.sourceAdded(desktopSource(u"screen"_s, u"5"_s));
        QVERIFY(_previews->sources().isEmpty());
        QCOMPARE(_notified, before);
    }

    void theSizeOfAJpegThumbnail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QByteArray frame = desktopFrame(480, 270);
        QTest::newRow("an encoded picture") << desktopJpeg(480, 270) << QSize(480, 270);
        // The marker C4 lies in the same range as the frame markers but holds Huffman tables, so
        // it must be skipped and not read as a size.
        QTest::newRow("tables before the frame, progressive")
            << desktopStart + desktopSegment(0xC4, QByteArray(20, '\0')) + desktopSegment(0xC2, frame)
            << QSize(480, 270);
        QTest::newRow("fill bytes between segments")
            << desktopStart + QByteArray("\xFF\xFF", 2) + desktopSegment(0xC0, frame) << QSize(480, 270);
        // The header does hold 480 by 270, as 01 E0 and 01 0E, but the signature is not a JPEG's.
        // The explicit length keeps the null bytes.
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\xe0\0\0\x01\x0e", 24) << QSize();
        QTest::newRow("TIFF") << QByteArray("II*\0\x08\0\0\0", 8) << QSize();
        QTest::newRow("too short") << desktopStart << QSize();
        // The cut removes the component bytes and leaves height and width in place, yet a segment
        // shorter than its stated length gives no size.
        QTest::newRow("a frame header cut short") << (desktopStart + desktopSegment(0xC0, frame)).chopped(3) << QSize();
        // Four payload bytes end in the middle of the width. The segment is passed over and the
        // complete frame after it is used.
        QTest::newRow("a frame header too small")
            << desktopStart + desktopSegment(0xC0, frame.left(4)) + desktopSegment(0xC1, frame) << QSize(480, 270);
        // The length includes its own two bytes, so 1 is impossible and the search ends before the
        // good frame.
        QTest::newRow("a length under two")
            << desktopStart + QByteArray("\xFF\xE0\x00\x01", 4) + desktopSegment(0xC0, frame) << QSize();
        // Compressed picture data follows a scan header, so the search stops there even though a
        // frame comes later.
        QTest::newRow("the scan before any frame")
            << desktopStart + desktopSegment(0xDA, QByteArray(4, '\0')) + desktopSegment(0xC0, frame) << QSize();
    }

    void theSizeOfAJpegThumbnail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const std::optional<QSize> read = DesktopPreview::jpegSize(bytes);
        // A missing size is compared as the invalid QSize() that the rows without a result hold.
        QCOMPARE(read.value_or(QSize()), size);
    }
};

PLIMOR_TEST_GUILESS_MAIN(DesktopPreviewsTest)
#include "tst_desktop_previews.moc"
