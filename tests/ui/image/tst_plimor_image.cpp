// The image view and its caches against the service double: which URL is
// asked for, one download per URL however many views show it, failures that
// retry, late completions that must not win, views that go away mid-download,
// and caches that never outlive the user they were made for.

#include "core/build_constants.h"
#include "support/connection_counter.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/images/image_caches.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QLabel>
#include <QTcpServer>
#include <QThreadPool>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// One flat colour lets a single pixel tell which picture a view shows, even after scaling, and PNG
// keeps that colour exact enough for QCOMPARE.
QByteArray png(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An animation of `size` with one frame of each colour, looping for ever.
// LZW with a clear code after every two pixels keeps every code 3 bits
// wide, which is all a test picture needs.
QByteArray gif(QSize size, const QList<QColor> &frames)
{
    QByteArray out("GIF89a");
    // GIF stores its 16-bit numbers with the low byte first: 400 is 0x0190 and goes out as 0x90,
    // 0x01.
    const auto word = [&out](int value) {
        out.append(char(value & 0xff));
        out.append(char((value >> 8) & 0xff));
    };
    word(size.width());
    word(size.height());
    out.append(char(0x91)); // a table of four colours
    out.append(2, char(0));
    // The header promises four table entries, so four are written however many frames there are,
    // the spare ones black. Each frame uses its own number as its colour, which limits the list to
    // four frames: codes 4 and 5 are taken by clear and end.
    for (int index = 0; index < 4; ++index) {
        const QColor colour = frames.value(index, Qt::black);
        out.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    }
    out.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000"));
    for (int frame = 0; frame < frames.size(); ++frame) {
        out.append(QByteArray::fromHex("21f90400"));
        // The delay counts in hundredths of a second, so each frame stays for 50 ms.
        word(5);
        out.append(2, char(0));
        out.append(char(0x2c));
        // Each frame starts at the top left corner and has the full size, so it covers the one
        // before and no mixing of frames has to be considered.
        word(0);
        word(0);
        word(size.width());
        word(size.height());
        out.append(char(0));
        out.append(char(2));
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs 3-bit codes from the lowest bit up and hands out each full byte. Clear, 1, 1 gives
        // 4 + (1 << 3) + (1 << 6) = 76 in 9 bits: byte 76 goes out and one bit stays behind for
        // the next code.
        const auto code = [&](int value) {
            bits |= quint32(value) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        const int pixels = size.width() * size.height();
        for (int pixel = 0; pixel < pixels; ++pixel) {
            // After a clear the first colour adds no entry to the decoder's table and the second
            // adds number 6. A third would add number 7, fill the 3-bit range and make the decoder
            // read 4 bits from then on, out of step with this writer.
            if (pixel % 2 == 0)
                code(4);
            code(frame);
        }
        // The end code comes last, and the bits left over after it, fewer than 8, still need a
        // byte of their own.
        code(5);
        if (count > 0)
            data.append(char(bits & 0xff));
        // A data block states its length in one byte, so it holds at most 255. A 400 by 400 frame
        // makes 240001 codes, or 90001 bytes, which become 352 full blocks and one of 241.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size())).append(block);
        }
        // A block of length zero ends the frame's data; without it the next frame would be read as
        // more of this one.
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

const QByteArray twoFrameGif = QByteArray::fromHex(
    "47494638396102000200f10000ff00000000ff000000ffffff21ff0b4e45545343415045322e30030100000021f904000a0000002c"
    "0000000002000200000204044110050021f904000a0000002c00000000020002000002040cc33005003b");

// With no image yet the size is 0 by 0 and pixelColor returns an invalid colour, which equals none
// of the colours waited for, so this can be polled.
QColor centreOf(const PlimorImage &view)
{
    const QImage image = view.image();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Runs the event loop until the view has left loading. True means loaded or failed alike, so a
// test checks the phase afterwards. A view that still shows an earlier picture counts as settled
// at once; to wait for its replacement, poll the image instead.
bool settled(const PlimorImage &view)
{
    return spinUntil([&view] { return view.phase() != PlimorImage::Phase::loading; });
}

} // namespace

// Each test puts files on the fake service, builds views or asks the caches, and runs the event
// loop until something settles. What went over the wire is judged by the service's own request
// counts, so a second download shows up even when the picture looks right.
class TestPlimorImage : public QObject {
    Q_OBJECT

private:
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;

    // The same string is used to look an entry up in the bytes cache, so build it here in both
    // places.
    QString fileUrl(const QString &name) const { return fixture.service->baseUrl() + u"/files/"_s + name; }

    // A view of a square box in logical pixels, with no parent and never shown: a given width and
    // height are enough to start loading. Its image has device pixels, so size checks multiply by
    // devicePixelRatioF. The view refers to the test's context and has to go before cleanup.
    std::unique_ptr<PlimorImage> view(const QString &url, qreal side = 48, bool thumbnail = false)
    {
        PlimorImage::Options options;
        options.url = url;
        options.width = side;
        options.height = side;
        options.thumbnail = thumbnail;
        return std::make_unique<PlimorImage>(*context, options);
    }

    // Changing the user and telling the state about it are two steps. The event loop then runs
    // once, so that work queued by the change is done before the test goes on.
    void signInAs(const QString &userId)
    {
        fixture.signIn(userId);
        fixture.state->changedInPlace();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    // Runs before each test and each data row, which is why rows may reuse a file name and still
    // expect exact request counts. The context is made from the started state, so start must come
    // first.
    void init()
    {
        QVERIFY(fixture.start());
        context = std::make_unique<PlimorContext>(fixture.state.get());
        signInAs(u"1001"_s);
    }
    void cleanup()
    {
        // The context was given a plain pointer to the state, so it goes before the fixture that
        // owns the state is stopped.
        context.reset();
        fixture.stop();
    }

    // The columns are the arguments of effectiveUrl in their order, followed by the URL that must
    // come out.
    void thumbnailRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<bool>("animateOnHover");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<QString>("expected");
        const QString file = u"https://x.test/api/v1/files/a.gif"_s;
        QTest::newRow("full-picture") << file << false << false << false << false << file;
        QTest::newRow("thumbnail") << file << true << false << false << false << file + u"?thumbnail=true"_s;
        // Hovering wins over the thumbnail flag, but only together with animateOnHover.
        QTest::newRow("hovered-plays") << file << true << true << true << false << file;
        QTest::newRow("not-hovered") << file << true << true << false << false << file + u"?thumbnail=true"_s;
        // Here the thumbnail flag is off: reduced motion alone asks for the still, and hovering
        // does not lift it.
        QTest::newRow("reduced-motion-even-hovered")
            << file << false << true << true << true << file + u"?thumbnail=true"_s;
        // Both the thumbnail flag and reduced motion ask for a still, yet a path outside files has
        // no such variant and stays untouched.
        QTest::newRow("other-path-unchanged")
            << u"https://x.test/avatars/a.gif"_s << true << false << false << true << u"https://x.test/avatars/a.gif"_s;
        // The %2B must not be decoded on the way: as a bare plus it could be read as a space and
        // the sig value would no longer match.
        QTest::newRow("query-kept-as-encoded") << file + u"?sig=a%2Bb&v=2"_s << true << false << false << false
                                               << file + u"?sig=a%2Bb&v=2&thumbnail=true"_s;
        // The old value is taken out and the new one added at the end, so the parameter never
        // appears twice.
        QTest::newRow("thumbnail-replaced")
            << file + u"?thumbnail=false&v=2"_s << true << false << false << false << file + u"?v=2&thumbnail=true"_s;
        QTest::newRow("fragment-stays-last")
            << file + u"?v=1#top"_s << true << false << false << false << file + u"?v=1&thumbnail=true#top"_s;
        // Without scheme and host the URL must stay relative and gain nothing but the query.
        QTest::newRow("relative") << u"/files/a.gif"_s << true << false << false << false
                                  << u"/files/a.gif?thumbnail=true"_s;
    }
    void thumbnailRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, thumbnail);
        QFETCH(bool, animateOnHover);
        QFETCH(bool, hovered);
        QFETCH(bool, reduceMotion);
        QFETCH(QString, expected);
        QCOMPARE(PlimorImage::effectiveUrl(url, thumbnail, animateOnHover, hovered, reduceMotion), expected);
    }

    // The rule is checked once more on what the service received, since a URL that is right as a
    // string can still be encoded anew when the request is sent.
    void thumbnailKeepsEncodedQueryOnTheWire()
    {
        addFakeFile(*fixture.service, u"a.png"_s, png(QSize(4, 4), Qt::red), "image/png");
        const auto shown = view(fileUrl(u"a.png"_s) + u"?sig=a%2Bb"_s, 48, true);
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/a.png?sig=a%2Bb&thumbnail=true"_s), 1);
    }

    void assetNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("found");
        QTest::newRow("built-in") << u"asset:assets/brand/orvane-mascot.svg"_s << true;
        // The same stem is found under .svg and .webp, while the unknown .webp below is not: the
        // ending alone does not make a name valid.
        QTest::newRow("drawn-for-webp") << u"asset:assets/brand/orvane-mascot.webp"_s << true;
        QTest::newRow("card-art") << u"asset:assets/community/server-aurora.webp"_s << true;
        QTest::newRow("opening-mark") << u"asset:assets/casa/wendax-clara.webp"_s << true;
        QTest::newRow("webp-unknown") << u"asset:assets/brand/none.webp"_s << false;
        QTest::newRow("parent") << u"asset:../assets/brand/orvane-mascot.svg"_s << false;
        // With the dots resolved this would name a picture that exists, so the row shows that the
        // dots themselves are refused, not just a missing file.
        QTest::newRow("inner-parent") << u"asset:assets/../assets/brand/orvane-mascot.svg"_s << false;
        QTest::newRow("absolute") << u"asset:/etc/passwd"_s << false;
        QTest::newRow("resource-root") << u"asset::/assets/brand/orvane-mascot.svg"_s << false;
        QTest::newRow("unknown") << u"asset:assets/brand/none.png"_s << false;
        QTest::newRow("empty") << u"asset:"_s << false;
        // On some systems a backslash separates folders too, so it must not work as another
        // spelling of a valid name.
        QTest::newRow("backslash") << u"asset:assets\\brand\\orvane-mascot.svg"_s << false;
    }
    void assetNames()
    {
        QFETCH(QString, url);
        QFETCH(bool, found);
        QCOMPARE(!PlimorImage::assetPath(url).isEmpty(), found);
    }

    void builtInPictureNeedsNoDownload()
    {
        const auto shown = view(u"asset:assets/brand/symbol-color.svg"_s, 40);
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::loaded);
        // The drawing is made for the 40 pixel box in device pixels. The check is an upper bound
        // because a narrow drawing may take less than the full width.
        QVERIFY(shown->image().width() <= int(std::ceil(40 * shown->devicePixelRatioF())));
        QCOMPARE(fixture.service->requests().size(), 0);
    }

    void unknownAssetShowsTheErrorView()
    {
        const auto shown = view(u"asset:../secret.png"_s);
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::failed);
        // A refused name must not fall back to a download.
        QCOMPARE(fixture.service->requests().size(), 0);
    }

    // A record may name any address for a picture; only the service's
    // media paths are ever asked, so no record makes the reader connect to
    // a host of its choosing.
    void picturesComeOnlyFromTheService_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("another server") << u"https://OTHER/api/v1/files/a.png"_s << false;
        QTest::newRow("another server, plain http") << u"http://OTHER/api/v1/files/a.png"_s << false;
        // This is the fake service itself on its secure origin: being the same server is not
        // enough, the origin has to match.
        QTest::newRow("the service's other listener") << u"SECURE/api/v1/files/a.png"_s << false;
        // The product's own web address is accepted by being moved: the request arrives at the
        // fake service and is counted there as /files/a.png.
        QTest::newRow("the product's host, moved onto the service") << u"https://WEB/api/v1/files/a.png"_s << true;
        QTest::newRow("the service") << u"SERVICE/files/a.png"_s << true;
    }
    void picturesComeOnlyFromTheService()
    {
        QFETCH(QString, url);
        QFETCH(bool, loaded);
        ConnectionCounter other;
        QVERIFY(other.listen());
        addFakeFile(*fixture.service, u"a.png"_s, png(QSize(8, 8), Qt::green), "image/png");
        // The rows hold placeholders because Qt Test calls the _data function before init, when
        // neither the service nor the counter has an address yet.
        url.replace(u"OTHER"_s, other.hostAndPort())
            .replace(u"SECURE"_s, fixture.service->secureOrigin())
            .replace(u"WEB"_s, build::webHost)
            .replace(u"SERVICE"_s, fixture.service->baseUrl());
        const auto shown = view(url);
        QVERIFY(settled(*shown));
        // A stray connection could arrive after the view has settled, so it gets a moment before
        // zero is counted.
        QTest::qWait(50);
        QCOMPARE(shown->phase(), loaded ? PlimorImage::Phase::loaded : PlimorImage::Phase::failed);
        QCOMPARE(other.connections(), 0);
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/a.png"_s), loaded ? 1 : 0);
    }

    void twoViewsOfOneUrlShareOneDownload()
    {
        addFakeFile(*fixture.service, u"avatar.png"_s, png(QSize(64, 64), Qt::green), "image/png");
        const auto first = view(fileUrl(u"avatar.png"_s));
        // The second view is made before the test waits for the first, so it has to join a
        // download that is still running rather than find finished bytes.
        const auto second = view(fileUrl(u"avatar.png"_s));
        QVERIFY(settled(*first));
        QVERIFY(settled(*second));
        QCOMPARE(first->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(second->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(centreOf(*second), QColor(Qt::green));
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/avatar.png"_s), 1);
        QCOMPARE(first->image().size(), QSize(48, 48));
    }

    void coverDecodeAtTheShownSize()
    {
        // The height decides: 100/1000 is 0.1, which makes 400 by 100 logical pixels, or 600 by
        // 150 at a device pixel ratio of 1.5.
        addFakeFile(*fixture.service, u"wide.png"_s, png(QSize(4000, 1000), Qt::blue), "image/png");
        const auto shown = view(fileUrl(u"wide.png"_s), 100);
        QVERIFY(settled(*shown));
        const qreal ratio = shown->devicePixelRatioF();
        QCOMPARE(shown->image().size(), QSize(int(std::ceil(400 * ratio)), int(std::ceil(100 * ratio))));
    }

    // A view given no size of its own is decoded at the box its layout gives
    // it, stills and every frame of an animation alike; never larger than
    // the picture.
    void unsizedViewDecodesAtItsLaidOutBox_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("contain");
        QTest::addColumn<QSize>("decoded");
        const QByteArray still = png(QSize(800, 731), Qt::red);
        // The sides are chosen to leave a fraction: 800 * 40/731 is 43.8, so 44 at a ratio of 1.
        QTest::newRow("cover in a 40 box") << still << QSize(40, 40) << false << QSize(44, 40);
        // Contain takes the smaller of 100/800 and 50/731, the second, and 800 * 50/731 is 54.7,
        // so 55.
        QTest::newRow("contain in a 100 by 50 box") << still << QSize(100, 50) << true << QSize(55, 50);
        QTest::newRow("a small picture keeps its size")
            << png(QSize(20, 10), Qt::red) << QSize(40, 40) << false << QSize(20, 10);
        QTest::newRow("animation in a 48 box")
            << gif(QSize(400, 400), {Qt::red, Qt::blue}) << QSize(48, 48) << false << QSize(48, 48);
    }
    void unsizedViewDecodesAtItsLaidOutBox()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, box);
        QFETCH(bool, contain);
        QFETCH(QSize, decoded);
        // The content type says nothing about a picture, for PNG and GIF rows alike, so the format
        // has to be told from the bytes.
        addFakeFile(*fixture.service, u"p"_s, bytes, "application/octet-stream");
        QWidget holder;
        holder.setFixedSize(box);
        auto *column = new QVBoxLayout(&holder);
        // Layouts add margins by default, which would make the view's box smaller than the one in
        // the row.
        column->setContentsMargins(0, 0, 0, 0);
        auto *shown =
            new PlimorImage(*context, {.url = fileUrl(u"p"_s), .fit = contain ? BoxFit::contain : BoxFit::cover});
        column->addWidget(shown);
        // Showing the holder makes the layout give the view its size; with no size in the options
        // there is no other box to decode for.
        holder.show();
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::loaded);
        const qreal ratio = shown->devicePixelRatioF();
        const QSize expected(int(std::ceil(decoded.width() * ratio)), int(std::ceil(decoded.height() * ratio)));
        QCOMPARE(shown->image().size(), expected);
        if (!bytes.startsWith("GIF"))
            return;
        // The frames that follow come at that size too.
        QVERIFY(shown->isAnimating());
        // Blue is the second frame and the red that follows is the first again, so this covers
        // both a step forward and the loop. The size is checked on a frame that came from playing,
        // not from the first decode.
        QVERIFY(spinUntil([&] { return centreOf(*shown) == QColor(Qt::blue); }));
        QCOMPARE(shown->image().size(), expected);
        QVERIFY(spinUntil([&] { return centreOf(*shown) == QColor(Qt::red); }));
    }

    // A box that grows decodes the bytes it has again, once it settled.
    void unsizedViewFollowsItsBox()
    {
        addFakeFile(*fixture.service, u"g.png"_s, png(QSize(400, 400), Qt::green), "image/png");
        QWidget holder;
        holder.setFixedSize(40, 40);
        auto *column = new QVBoxLayout(&holder);
        column->setContentsMargins(0, 0, 0, 0);
        auto *shown = new PlimorImage(*context, {.url = fileUrl(u"g.png"_s)});
        column->addWidget(shown);
        holder.show();
        QVERIFY(settled(*shown));
        const qreal ratio = shown->devicePixelRatioF();
        QCOMPARE(shown->image().width(), int(std::ceil(40 * ratio)));
        // The picture is 400 pixels wide, so at a ratio of up to 3 the larger box can be filled
        // without reaching the picture's own size.
        holder.setFixedSize(120, 120);
        QVERIFY(spinUntil([&] { return shown->image().width() == int(std::ceil(120 * ratio)); }));
        // The count stays at 1: the sharper image is made from the bytes kept since the first
        // download.
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/g.png"_s), 1);
    }

    void aNewBoxDecodesAgainWithoutADownload()
    {
        addFakeFile(*fixture.service, u"r.png"_s, png(QSize(400, 400), Qt::red), "image/png");
        const auto shown = view(fileUrl(u"r.png"_s), 48);
        QVERIFY(settled(*shown));
        const qreal ratio = shown->devicePixelRatioF();
        QCOMPARE(shown->image().width(), int(std::ceil(48 * ratio)));
        // Starts from the view's current options, so the URL is the same and the box is the one
        // thing that changes.
        PlimorImage::Options options = shown->options();
        options.width = 96;
        options.height = 96;
        shown->setOptions(options);
        QVERIFY(spinUntil([&] { return shown->image().width() == int(std::ceil(96 * ratio)); }));
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/r.png"_s), 1);
    }

    void failuresShowTheErrorViewAndRetry_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << 404;
        QTest::newRow("refused") << 403;
        QTest::newRow("server-error") << 500;
    }
    void failuresShowTheErrorViewAndRetry()
    {
        QFETCH(int, status);
        addFakeFile(*fixture.service, u"f.png"_s, png(QSize(8, 8), Qt::red), "image/png");
        failFakeFile(*fixture.service, u"f.png"_s, status);
        PlimorImage::Options options;
        options.url = fileUrl(u"f.png"_s);
        options.width = 48;
        options.height = 48;
        // A type that is easy to recognise: finding a QLabel as the overlay proves that the view
        // used this builder and not a default of its own.
        options.errorBuilder = [](PlimorContext &, const QString &) { return new QLabel(u"broken"_s); };
        const auto failed = std::make_unique<PlimorImage>(*context, options);
        QVERIFY(settled(*failed));
        QCOMPARE(failed->phase(), PlimorImage::Phase::failed);
        QVERIFY(qobject_cast<QLabel *>(failed->overlay()));

        serveFakeFile(*fixture.service, u"f.png"_s);
        // A new view tries again although the failed one is still alive, so a failure must not
        // stay in the cache as the answer for its URL. The two requests counted below are the
        // failed one and this one.
        const auto again = view(fileUrl(u"f.png"_s));
        QVERIFY(settled(*again));
        QCOMPARE(again->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/f.png"_s), 2);
    }

    void stalledTransferFailsAndRetries()
    {
        addFakeFile(*fixture.service, u"stuck.png"_s, png(QSize(64, 64), Qt::red), "image/png");
        stallFakeFile(*fixture.service, u"stuck.png"_s);
        const auto stuck = view(fileUrl(u"stuck.png"_s));
        // The request has to be under way before the clock is moved, or there would be no transfer
        // whose time could run out.
        QVERIFY(fixture.service->waitForRequests(1));
        QCoreApplication::processEvents();
        // The fixture's clock jumps a minute at once, so the time limit is reached without a real
        // wait.
        fixture.clock->advance(std::chrono::minutes(1));
        QVERIFY(settled(*stuck));
        QCOMPARE(stuck->phase(), PlimorImage::Phase::failed);
        // The stalled entry is gone from the cache, so the next view of this URL starts a fresh
        // download.
        QVERIFY(!ImageCaches::forState(*fixture.state)->bytes->contains(fileUrl(u"stuck.png"_s)));
    }

    void cachedBytesStayWithinTheirBudget()
    {
        const std::shared_ptr<ImageCaches> caches = ImageCaches::forState(*fixture.state);
        HttpApi &api = *fixture.state->services().api;
        // One file of 20 MiB fits the budget and two, 40 MiB, do not. The files are no pictures,
        // as this cache holds bytes without decoding them.
        const QByteArray big(20 * 1024 * 1024, 'x');
        addFakeFile(*fixture.service, u"one"_s, big);
        addFakeFile(*fixture.service, u"two"_s, big);
        const ImageRequest one = caches->bytes->load(fileUrl(u"one"_s), api);
        QVERIFY(spinUntil([&] { return one->status() == ImageByteRequest::Status::loaded; }, 20000));
        QCOMPARE(caches->bytes->total(), big.size());
        const ImageRequest two = caches->bytes->load(fileUrl(u"two"_s), api);
        QVERIFY(spinUntil([&] { return two->status() == ImageByteRequest::Status::loaded; }, 20000));
        // The older entry made room for the newer one, and the total went back to a single file
        // instead of adding up.
        QVERIFY(!caches->bytes->contains(fileUrl(u"one"_s)));
        QVERIFY(caches->bytes->contains(fileUrl(u"two"_s)));
        QCOMPARE(caches->bytes->total(), big.size());
        // A dropped entry's views still got their bytes.
        QCOMPARE(one->bytes().size(), big.size());
    }

    void undecodableAndUnparsableUrlsFail_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("not-a-picture") << u"junk"_s;
        // The bracket is never closed, so this cannot be parsed as a URL at all.
        QTest::newRow("bad-url") << u"http://[::1"_s;
        QTest::newRow("unsafe-host") << u"http://example.test/files/a.png"_s;
    }
    void undecodableAndUnparsableUrlsFail()
    {
        QFETCH(QString, url);
        addFakeFile(*fixture.service, u"junk"_s, "not a picture");
        // The junk row has to reach the service and fail in decoding; the other two are passed on
        // as they stand and fail before any file is read.
        const auto shown = view(url == u"junk" ? fileUrl(url) : url);
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::failed);
        QVERIFY(shown->image().isNull());
    }

    void oversizedPictureShowsTheErrorView()
    {
        // Dimensions far beyond the reader's allocation limit in a tiny file.
        QByteArray header = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        header += QByteArray::fromHex("0000ea600000ea60080600000080d27542");
        header += QByteArray::fromHex("0000000c49444154789c6360a00c000000400001b7347cef0000000049454e44ae426082");
        addFakeFile(*fixture.service, u"huge.png"_s, header, "image/png");
        const auto shown = view(fileUrl(u"huge.png"_s));
        QVERIFY(settled(*shown));
        QCOMPARE(shown->phase(), PlimorImage::Phase::failed);
        // The bytes arrive in full, so this text comes from the decoder and has to travel through
        // the view to its error().
        QCOMPARE(shown->error(), u"The picture is too large to show"_s);
    }

    void lateCompletionForAnOldUrlLoses()
    {
        addFakeFile(*fixture.service, u"old.png"_s, png(QSize(16, 16), Qt::red), "image/png");
        addFakeFile(*fixture.service, u"new.png"_s, png(QSize(16, 16), Qt::blue), "image/png");
        stallFakeFile(*fixture.service, u"old.png"_s);
        const auto shown = view(fileUrl(u"old.png"_s));
        // The old request has to reach the service before the URL changes; otherwise there would
        // be no late answer to lose.
        QVERIFY(fixture.service->waitForRequests(1));
        PlimorImage::Options options = shown->options();
        options.url = fileUrl(u"new.png"_s);
        shown->setOptions(options);
        QVERIFY(settled(*shown));
        QCOMPARE(centreOf(*shown), QColor(Qt::blue));

        // Asking the cache for the old URL gives the test a handle to watch, since the view no
        // longer follows that request.
        const ImageRequest oldRequest =
            ImageCaches::forState(*fixture.state)->bytes->load(fileUrl(u"old.png"_s), *fixture.state->services().api);
        fixture.service->releaseHeld();
        QVERIFY(spinUntil([&] { return oldRequest->status() != ImageByteRequest::Status::running; }));
        // Lets calls queued by the finished request run first, so that a view still listening
        // would change before the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(shown->requestedUrl(), fileUrl(u"new.png"_s));
        QCOMPARE(centreOf(*shown), QColor(Qt::blue));
    }

    void oldPictureStaysUntilTheNewOneIsReady()
    {
        addFakeFile(*fixture.service, u"a.png"_s, png(QSize(16, 16), Qt::red), "image/png");
        addFakeFile(*fixture.service, u"b.png"_s, png(QSize(16, 16), Qt::blue), "image/png");
        const auto shown = view(fileUrl(u"a.png"_s));
        QVERIFY(settled(*shown));
        // The new file is held back only once the first is on screen, so the view has something to
        // keep.
        stallFakeFile(*fixture.service, u"b.png"_s);
        PlimorImage::Options options = shown->options();
        options.url = fileUrl(u"b.png"_s);
        shown->setOptions(options);
        // Two requests mean that the new URL has been asked for, so the checks below look at a
        // view that is really waiting.
        QVERIFY(fixture.service->waitForRequests(2));
        QCOMPARE(shown->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(centreOf(*shown), QColor(Qt::red));
        QVERIFY(!shown->overlay());
        fixture.service->releaseHeld();
        // The phase has been loaded all along and settled() would return at once, so the colour is
        // what to wait for.
        QVERIFY(spinUntil([&] { return centreOf(*shown) == QColor(Qt::blue); }));
    }

    void viewDestroyedMidDownload()
    {
        addFakeFile(*fixture.service, u"slow.png"_s, png(QSize(64, 64), Qt::red), "image/png");
        stallFakeFile(*fixture.service, u"slow.png"_s);
        auto shown = view(fileUrl(u"slow.png"_s));
        QVERIFY(fixture.service->waitForRequests(1));
        // The test's own handle keeps the request in reach after the view is gone, so its end can
        // be seen.
        const ImageRequest request =
            ImageCaches::forState(*fixture.state)->bytes->load(fileUrl(u"slow.png"_s), *fixture.state->services().api);
        // The view goes before the answer is released, so the completion is sure to find it gone.
        // There is no check after the last events: the test passes by not crashing.
        shown.reset();
        fixture.service->releaseHeld();
        QVERIFY(spinUntil([&] { return request->status() == ImageByteRequest::Status::loaded; }));
        QCoreApplication::processEvents();
    }

    void viewDestroyedMidDecode()
    {
        // Nine million pixels take long enough to decode that the view can be destroyed while that
        // work is still going on.
        addFakeFile(*fixture.service, u"big.png"_s, png(QSize(3000, 3000), Qt::red), "image/png");
        auto shown = view(fileUrl(u"big.png"_s));
        const ImageRequest request =
            ImageCaches::forState(*fixture.state)->bytes->load(fileUrl(u"big.png"_s), *fixture.state->services().api);
        QVERIFY(spinUntil([&] { return request->status() == ImageByteRequest::Status::loaded; }));
        shown.reset();
        // The order matters: first the pool finishes its work, then the event loop delivers what
        // that work posted back, which is the moment a result for the destroyed view would do
        // harm.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void cachesGoWithTheUser_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("sign-out") << QString();
        QTest::newRow("other-user") << u"1002"_s;
    }
    void cachesGoWithTheUser()
    {
        QFETCH(QString, next);
        addFakeFile(*fixture.service, u"p.png"_s, png(QSize(8, 8), Qt::red), "image/png");
        // The caches are found through the client, so the test holds on to it across the change of
        // user; the check for missing caches then cannot pass just because the client went away.
        const std::shared_ptr<HttpApi> api = fixture.state->services().api;
        {
            // This view lives in a block of its own, so it is gone before the user changes and
            // cannot keep the old caches in use.
            const auto shown = view(fileUrl(u"p.png"_s));
            QVERIFY(settled(*shown));
        }
        QVERIFY(ImageCaches::attachedTo(api));
        // One entry in each cache proves there was something to lose; without this the test could
        // pass on caches that were empty from the start.
        QCOMPARE(ImageCaches::attachedTo(api)->bytes->count(), 1);
        QCOMPARE(ImageCaches::attachedTo(api)->decoded.count(), 1);

        if (next.isEmpty()) {
            fixture.state->session().setUser(std::nullopt);
            fixture.state->changedInPlace();
        } else {
            signInAs(next);
        }
        QVERIFY(spinUntil([&] { return !ImageCaches::attachedTo(api); }));
        // With nobody signed in there is no next owner to check.
        if (next.isEmpty())
            return;
        const auto again = view(fileUrl(u"p.png"_s));
        QVERIFY(settled(*again));
        // The second download shows that the new user did not get the bytes fetched for the one
        // before, although client and URL are the same.
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/p.png"_s), 2);
        QCOMPARE(ImageCaches::attachedTo(api)->bytes->owner(), next);
    }

    void aNewClientNeverSeesAnotherClientsCache()
    {
        auto first = std::make_shared<HttpApi>();
        const std::shared_ptr<ImageCaches> caches = ImageCaches::forClient(first, u"1"_s);
        QCOMPARE(ImageCaches::forClient(first, u"1"_s), caches);
        // The next client may be allocated at the address just freed, so caches looked up by
        // address alone would turn up for it. The old caches are still held here, which makes such
        // a mix-up visible.
        first.reset();
        auto second = std::make_shared<HttpApi>();
        QVERIFY(!ImageCaches::attachedTo(second));
    }

    void oldestPictureDroppedPastTheLimit()
    {
        const std::shared_ptr<ImageCaches> caches = ImageCaches::forState(*fixture.state);
        HttpApi &api = *fixture.state->services().api;
        const QByteArray bytes = png(QSize(2, 2), Qt::red);
        QList<ImageRequest> requests;
        // Runs to maxEntries inclusive, one load more than fits. When the cache is just full, n0
        // is asked for again and becomes the newest, which leaves n1 as the oldest, so the last
        // load drops n1.
        for (int i = 0; i <= ImageBytesCache::maxEntries; ++i) {
            addFakeFile(*fixture.service, u"n%1.png"_s.arg(i), bytes, "image/png");
            requests.append(caches->bytes->load(fileUrl(u"n%1.png"_s.arg(i)), api));
            // Asking again for the first keeps it the newest.
            if (i == ImageBytesCache::maxEntries - 1)
                caches->bytes->load(fileUrl(u"n0.png"_s), api);
        }
        // The handles in the list also cover the dropped entry, so its end is waited for too and
        // cannot disturb the totals afterwards.
        QVERIFY(spinUntil([&] {
            return std::all_of(requests.begin(), requests.end(), [](const ImageRequest &request) {
                return request->status() != ImageByteRequest::Status::running;
            });
        }));
        QCOMPARE(caches->bytes->count(), ImageBytesCache::maxEntries);
        QVERIFY(caches->bytes->contains(fileUrl(u"n0.png"_s)));
        QVERIFY(!caches->bytes->contains(fileUrl(u"n1.png"_s)));
        // The bytes of the dropped picture must not count, even though its request ran to its end.
        QCOMPARE(caches->bytes->total(), qint64(bytes.size()) * ImageBytesCache::maxEntries);
        caches->bytes->load(fileUrl(u"n1.png"_s), api);
        // One request from the loop and one from now: a dropped entry is really fetched again.
        QVERIFY(spinUntil([&] { return fakeFileRequests(*fixture.service, u"/files/n1.png"_s) == 2; }));
    }

    void hoverPlaysUnlessMotionIsReduced()
    {
        addFakeFile(*fixture.service, u"h.gif"_s, twoFrameGif, "image/gif");
        PlimorImage::Options options;
        options.url = fileUrl(u"h.gif"_s);
        options.width = 48;
        options.height = 48;
        options.thumbnail = true;
        options.animateOnHover = true;
        PlimorImage shown(*context, options);
        QVERIFY(settled(shown));
        QVERIFY(shown.requestedUrl().endsWith(u"?thumbnail=true"_s));

        // The events are made by hand, so the test does not depend on where the mouse is.
        // sendEvent returns after the view has handled them, so the new URL can be checked on the
        // next line, while playing has to be waited for.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(&shown, &enter);
        QCOMPARE(shown.requestedUrl(), fileUrl(u"h.gif"_s));
        QVERIFY(spinUntil([&] { return shown.isAnimating(); }));

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&shown, &leave);
        QVERIFY(shown.requestedUrl().endsWith(u"?thumbnail=true"_s));
        QVERIFY(spinUntil([&] { return !shown.isAnimating(); }));

        // From here the same enter event that started the animation must leave the still in place.
        context->setAnimationsDisabled(true);
        QCoreApplication::sendEvent(&shown, &enter);
        QVERIFY(shown.requestedUrl().endsWith(u"?thumbnail=true"_s));
        // The still was cached: hovering back and forth asked for each URL once.
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/h.gif?thumbnail=true"_s), 1);
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/h.gif"_s), 1);
    }

    void decodedCacheStaysWithinItsLimits()
    {
        DecodedImageCache cache;
        QImage small(4, 4, QImage::Format_ARGB32);
        small.fill(Qt::red);
        // One insert more than fits, so the first key is dropped.
        for (int i = 0; i <= DecodedImageCache::maxEntries; ++i)
            cache.insert(QString::number(i), small);
        QCOMPARE(cache.count(), DecodedImageCache::maxEntries);
        QVERIFY(cache.find(u"0"_s).isNull());
        // Finding an entry counts as using it, so this check also moves "1" from the oldest place
        // to the newest.
        QVERIFY(!cache.find(u"1"_s).isNull());

        // 16 MiB each: the fifth pushes the oldest out ("1" was just used).
        QImage large(2048, 2048, QImage::Format_ARGB32);
        // 2048 * 2048 pixels of 4 bytes make 16 MiB, so five come to 80 MiB. Here the byte limit
        // decides, while the loop above reached the entry limit with tiny images.
        large.fill(Qt::blue);
        for (int i = 0; i < 5; ++i)
            cache.insert(u"large%1"_s.arg(i), large);
        QVERIFY(cache.total() <= DecodedImageCache::maxBytes);
        QVERIFY(cache.find(u"large0"_s).isNull());
        QVERIFY(!cache.find(u"large4"_s).isNull());
    }

    void animationsPlayUnlessAThumbnailIsAsked()
    {
        addFakeFile(*fixture.service, u"a.gif"_s, twoFrameGif, "image/gif");
        const auto playing = view(fileUrl(u"a.gif"_s));
        // The fake service knows one file for both URLs and ignores the query, so this view gets
        // the same two frames; that it stays still is the view's own doing.
        const auto still = view(fileUrl(u"a.gif"_s), 48, true);
        QVERIFY(settled(*playing));
        QVERIFY(settled(*still));
        QVERIFY(playing->isAnimating());
        QVERIFY(!still->isAnimating());
        // The two views ask for different URLs, so the still is a download of its own and not
        // shared with the playing one.
        QCOMPARE(fakeFileRequests(*fixture.service, u"/files/a.gif?thumbnail=true"_s), 1);
    }
};

PLIMOR_UI_TEST_MAIN(TestPlimorImage)

#include "tst_plimor_image.moc"
