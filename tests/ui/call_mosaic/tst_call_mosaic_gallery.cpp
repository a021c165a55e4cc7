// The stream gallery as people see it, in both themes, three languages and
// two text sizes: grids of 1, 4, 5 and 9, a focused tile, the full-window
// page and its end, the compact layout, the watch covers (with a still, in
// the strip, narrow), name pills and watch controls, the menu at 137 % and
// the waiting placeholder. Saves each as a PNG when PLIMOR_SNAPSHOT_DIR is
// set, and fails on text that does not stand out from what lies behind it.
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/voice_page_parts.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Stands in for live video: a picture with colour and shapes across it.
class FakeVideo : public QWidget {
public:
    FakeVideo(int hue, bool screen) : _hue(hue), _screen(screen) { setObjectName(u"fake-video"_s); }

protected:
    // Sizes and places are fractions of the widget, so the picture keeps its layout from a strip
    // card up to the full window. Light shapes on a darker gradient give the text above them
    // uneven ground to stand out from.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor::fromHsv(_hue % 360, 140, 170));
        // QColor takes hues from 0 to 359, so the sum is wrapped: a hue of 300 ends its gradient
        // at 360 % 360 = 0.
        gradient.setColorAt(1, QColor::fromHsv((_hue + 60) % 360, 160, 90));
        painter.fillRect(rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        if (_screen) {
            painter.fillRect(QRectF(width() * 0.08, height() * 0.1, width() * 0.84, height() * 0.12),
                             QColor(255, 255, 255, 200));
            // Five lines of text, each a tenth of the height lower and a tenth of the width longer
            // than the last: the one at index 3 starts 0.6 down and is 0.6 wide.
            for (int line = 0; line < 5; ++line)
                painter.fillRect(QRectF(width() * 0.08, height() * (0.3 + line * 0.1), width() * (0.3 + 0.1 * line),
                                        height() * 0.04),
                                 QColor(255, 255, 255, 140));
        } else {
            painter.setBrush(QColor(255, 230, 200, 220));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(width() / 2.0, height() * 0.42), height() * 0.18, height() * 0.2);
            // Centred on the bottom edge, so only the upper half shows, as shoulders below the
            // head.
            painter.drawEllipse(QPointF(width() / 2.0, height() * 1.0), height() * 0.36, height() * 0.3);
        }
    }

private:
    int _hue;
    bool _screen;
};

// Gives the picture as encoded PNG bytes, since a preview is handed over encoded and decoded later
// by the gallery.
QByteArray still()
{
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 270);
    gradient.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
    gradient.setColorAt(1, QColor(0x56, 0x7E, 0xBB));
    // A new QImage holds undefined pixels, so the gradient has to cover the whole of it before the
    // shapes go on top.
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(40, 30, 400, 36), QColor(255, 255, 255, 210));
    painter.fillRect(QRect(40, 90, 260, 18), QColor(255, 255, 255, 150));
    // The painter must let go of the image before it is saved; until then the drawing may not be
    // complete.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Person {
    QString id;
    QString name;
};

// Tests pick from this list by index, and ids are one higher: index 1 has id "2", so that entry's
// screen is the stream "2:screen-pub". Changing the order breaks the ids written out in the tests.
const QList<Person> cast{{u"1"_s, u"Ana Lima"_s},   {u"2"_s, u"Bruno Souza"_s}, {u"3"_s, u"Carla Dias"_s},
                         {u"4"_s, u"Daniel Ito"_s}, {u"5"_s, u"Eva Mori"_s},    {u"6"_s, u"Fábio Reis"_s},
                         {u"7"_s, u"Gina Sato"_s},  {u"8"_s, u"Hugo Neves"_s},  {u"9"_s, u"Iara Costa"_s}};

// The first four become streams through streamOf(). The last has no stream and is turned into a
// GalleryPerson by make().
enum class Shows { camera, watchedScreen, unwatchedScreen, pendingCamera, person };

StreamItem streamOf(const Person &who, Shows shows, int hue)
{
    StreamItem item;
    item.personId = who.id;
    item.name = who.name;
    item.screen = shows == Shows::watchedScreen || shows == Shows::unwatchedScreen;
    // The suffix keeps a person's screen and camera apart, so both can be in one gallery, as index
    // 1 is in the grid of nine.
    item.id = who.id + (item.screen ? u":screen-pub"_s : u":camera-pub"_s);
    item.sourceId = item.screen ? u"screen-pub"_s : u"camera-pub"_s;
    item.watched = shows == Shows::watchedScreen;
    // True for a camera and for a watched screen; false for a pending camera and for a screen
    // nobody watches yet.
    item.audio = (!item.screen && shows != Shows::pendingCamera) || item.watched;
    item.audioPublicationId = item.screen ? std::optional<QString>(u"audio-pub"_s) : std::nullopt;
    item.subscribed = shows != Shows::pendingCamera;
    if (shows == Shows::unwatchedScreen)
        item.preview = still();
    // A pending camera is left without a builder and unsubscribed, which is what brings up the
    // waiting placeholder.
    if (shows != Shows::pendingCamera) {
        // Copied to a local so that the builder holds plain values and does not depend on the
        // item, which is returned and copied about.
        const bool screen = item.screen;
        item.builder = [hue, screen] { return new FakeVideo(hue, screen); };
    }
    return item;
}

} // namespace

// Each test builds a Row with make(), brings the gallery into one state and passes the window to
// check(), which takes and judges the picture. The _data functions supply the columns dark,
// language and large that make() fetches, so a test that uses make() needs one of them.
class CallMosaicGalleryTest : public QObject {
    Q_OBJECT

    struct Row {
        // Declared before the window so that it is destroyed after it: the gallery and its tiles
        // refer to the context. The gallery itself is a child of the window and is not deleted
        // here.
        std::unique_ptr<PlimorContext> context;
        std::unique_ptr<QWidget> window;
        StreamGallery *gallery = nullptr;
    };

    // Set by make() from the current data row and read by check(), so make() has to come first; it
    // keeps pictures of different rows under different names.
    QString _suffix;
    bool _dark = false;

    // The pairs give an index into the cast and what that person shows; stop adds the handler for
    // stopping a stream. If there is no context the Row comes back without a window or gallery, so
    // callers check row.context before using the rest.
    Row make(QSize size, const QList<std::pair<int, Shows>> &who, bool stop = false)
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        _dark = dark;
        _suffix = gallerySuffix(dark, language, large);
        Row row;
        row.context = galleryContext(dark, language, large);
        if (!row.context)
            return row;
        // The builders below capture this pointer and not the row. The context lives on the heap,
        // so the address stays good when the Row is moved out to the caller.
        PlimorContext *plimor = row.context.get();
        row.window.reset(galleryWindow(size, plimor->theme().scaffoldBackground));
        StreamGallery::Config config;
        int hue = 20;
        for (const auto &[index, shows] : who) {
            const Person &person = cast.at(index);
            if (shows == Shows::person) {
                GalleryPerson entry;
                entry.id = person.id;
                entry.name = person.name;
                entry.speaking = index == 0;
                entry.contentKey = person.id;
                VoicePerson voice;
                voice.id = person.id;
                voice.name = person.name;
                voice.muted = index % 3 == 1;
                voice.speaking = entry.speaking;
                const User user(JsonMap{{u"id"_s, person.id}, {u"display_name"_s, person.name}});
                entry.builder = [plimor, voice, user, index](MosaicSlot) -> QWidget * {
                    return new ParticipantTile(*plimor, voice, user, index);
                };
                config.people.append(std::move(entry));
            } else {
                config.items.append(streamOf(person, shows, hue));
                // Moves on for streams only, so neighbouring videos get clearly different colours:
                // 20, 67, 114 and so on.
                hue += 47;
            }
        }
        config.volumeOf = [](const StreamItem &) { return 0.8; };
        // The handlers do nothing and finish at once. They are there so that the controls that
        // depend on them are drawn.
        config.onVolume = [](const StreamItem &, double) -> QCoro::Task<> { co_return; };
        config.onWatch = [](const StreamItem &, bool) -> QCoro::Task<> { co_return; };
        if (stop)
            config.onStop = [](const QString &) -> QCoro::Task<> { co_return; };
        row.gallery = new StreamGallery(*plimor, std::move(config), row.window.get());
        row.gallery->setGeometry(QRect(QPoint(0, 0), size));
        return row;
    }

    // False means either that the window never appeared or that saveFaultlessShot() turned the
    // picture down. May be called again on the same window after a change of state.
    bool check(QWidget *window, const QString &name)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // The stills decode aside.
        QTest::qWait(60);
        QCoreApplication::processEvents();
        // Widgets replaced by the last change are removed before the shot, so they cannot show up
        // in it or be judged with it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return saveFaultlessShot(window, name + u"-"_s + _suffix);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The menu test ends with its menu open, and a failed test may do so too. A menu that is
        // still current is closed here so that the next test starts without one.
        if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current())
            menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void grids_data() { addGalleryRows(); }
    void grids()
    {
        // Lists of 1, 4, 5 and 9 tiles. The longest has index 1 twice, once with a screen and once
        // with a camera, so one person fills two tiles.
        const QList<QList<std::pair<int, Shows>>> casts{
            {{0, Shows::camera}},
            {{0, Shows::camera}, {1, Shows::watchedScreen}, {2, Shows::unwatchedScreen}, {3, Shows::person}},
            {{0, Shows::camera},
             {1, Shows::watchedScreen},
             {2, Shows::unwatchedScreen},
             {3, Shows::person},
             {4, Shows::pendingCamera}},
            {{0, Shows::person},
             {1, Shows::watchedScreen},
             {1, Shows::camera},
             {2, Shows::unwatchedScreen},
             {3, Shows::person},
             {4, Shows::pendingCamera},
             {5, Shows::camera},
             {6, Shows::person},
             {7, Shows::camera}}};
        for (const auto &who : casts) {
            Row row = make(QSize(960, 560), who);
            QVERIFY(row.context);
            // The tile count goes into the name, so the four pictures of a data row do not
            // overwrite one another.
            QVERIFY(check(row.window.get(), u"stream-gallery-grid-%1"_s.arg(row.gallery->mosaic()->tiles().size())));
        }
    }

    void focusedAndFullWindow_data() { addGalleryRows(); }
    void focusedAndFullWindow()
    {
        const QList<std::pair<int, Shows>> who{
            {0, Shows::camera}, {1, Shows::watchedScreen}, {2, Shows::unwatchedScreen}, {3, Shows::person}};
        Row row = make(QSize(960, 560), who, true);
        QVERIFY(row.context);
        CallMosaic *mosaic = row.gallery->mosaic();
        mosaic->focus(u"2:screen-pub"_s);
        QVERIFY(check(row.window.get(), u"stream-gallery-focused"_s));

        bool done = false;
        // The lambda is a temporary that dies at the end of this statement while its coroutine
        // runs on. It therefore captures nothing and gets what it needs as parameters, which are
        // kept in the coroutine's frame. The flag is on the test's stack, so the test waits for it
        // before it returns.
        [](CallMosaic *shown, bool *finished) -> QCoro::Task<> {
            // Named first: g++ 12 frees a temporary inside a co_await twice.
            QString id = u"2:screen-pub"_s;
            co_await shown->fullscreen(std::move(id));
            *finished = true;
        }(mosaic, &done);
        QVERIFY(test::spinUntil([&] { return mosaic->fullscreenPage() != nullptr; }));
        QVERIFY(check(row.window.get(), u"stream-gallery-full-window"_s));

        // The shared screen ends while it is open.
        StreamGallery::Config ended = row.gallery->config();
        // The list holds streams only, not the person without one: camera, watched screen,
        // unwatched screen. Index 1 is thus the screen that is open in the page.
        ended.items.removeAt(1);
        row.gallery->setConfig(ended);
        QVERIFY(test::spinUntil(
            [&] { return mosaic->fullscreenPage()->findChild<QWidget *>(u"mosaic-fullscreen-ended"_s) != nullptr; }));
        QVERIFY(check(row.window.get(), u"stream-gallery-ended"_s));
        // Closed through the page itself, since the tile it showed is gone. The cast is needed
        // because fullscreenPage() gives a type without this close().
        static_cast<detail::MosaicFullscreen *>(mosaic->fullscreenPage())->close();
        QVERIFY(test::spinUntil([&] { return done; }));
    }

    void compact_data() { addGalleryRows(); }
    void compact()
    {
        const QList<std::pair<int, Shows>> who{
            {0, Shows::camera}, {1, Shows::watchedScreen}, {2, Shows::unwatchedScreen}, {3, Shows::person}};
        // 600 wide, against 960 in the other galleries, which is what puts the gallery into its
        // compact form.
        Row row = make(QSize(600, 720), who, true);
        QVERIFY(row.context);
        QVERIFY(check(row.window.get(), u"stream-gallery-compact"_s));
        // The form is the window's, known once the gallery is shown there.
        QVERIFY(row.gallery->compact());
    }

    // The covers of an unwatched screen (with its still, in the strip,
    // narrow), name pills at three widths and the watch controls.
    void coversAndOverlays_data() { addGalleryRows(); }
    void coversAndOverlays()
    {
        Row row = make(QSize(940, 560), {{1, Shows::watchedScreen}}, true);
        QVERIFY(row.context);
        // The gallery is needed only to make the parts. Hidden, it stays out of the picture while
        // its window serves as the background.
        row.gallery->hide();
        const StreamItem unwatched = streamOf(cast.at(2), Shows::unwatchedScreen, 200);
        const StreamItem watched = streamOf(cast.at(1), Shows::watchedScreen, 120);
        const StreamItem camera = streamOf(cast.at(5), Shows::camera, 300);
        auto *covers = new QWidget(row.window.get());
        covers->setGeometry(10, 10, 920, 280);
        auto *large = row.gallery->watchCover(unwatched, MosaicSlot::grid);
        // Setting the parent hands the cover over to the window's tree, which deletes it. It is
        // all done before check() shows the window, because a child added to a window already on
        // screen would need a show() of its own.
        large->setParent(covers);
        large->setGeometry(0, 0, 480, 270);
        auto *strip = row.gallery->watchCover(unwatched, MosaicSlot::strip);
        strip->setParent(covers);
        // The size of a strip tile under a focused one, 199 by 112. The narrow cover below is
        // smaller still but is made for the grid slot, so it has to cope with its width alone.
        strip->setGeometry(500, 0, 199, 112);
        auto *narrow = row.gallery->watchCover(unwatched, MosaicSlot::grid);
        narrow->setParent(covers);
        narrow->setGeometry(720, 0, 180, 101);
        auto *cards = new QWidget(row.window.get());
        cards->setGeometry(10, 300, 920, 250);
        auto *wide = row.gallery->visibleCard(watched, MosaicSlot::grid, false);
        wide->setParent(cards);
        // The three cards are 440, 260 and 178 wide, with heights at 16:9, to show how the name
        // pill gives way as room runs out.
        wide->setGeometry(0, 0, 440, 248);
        auto *middle = row.gallery->visibleCard(camera, MosaicSlot::grid, false);
        middle->setParent(cards);
        middle->setGeometry(460, 0, 260, 146);
        auto *small = row.gallery->visibleCard(watched, MosaicSlot::strip, false);
        small->setParent(cards);
        small->setGeometry(740, 0, 178, 100);
        QVERIFY(check(row.window.get(), u"stream-gallery-covers"_s));
    }

    // The menu of a watched screen with its sound, for a moderator, with
    // the text at 137 %.
    void menu_data() { addGalleryRows(); }
    void menu()
    {
        Row row = make(QSize(960, 560), {{0, Shows::camera}, {1, Shows::watchedScreen}}, true);
        QVERIFY(row.context);
        // Set after make(), so it replaces the text size of the data row, and before the window is
        // shown, so the first layout already uses it.
        row.context->setTextScaler(PTextScaler(1.0, 1.37));
        row.window->show();
        // The click needs a window that is on screen, so it is shown here and not left to check(),
        // whose own show() then changes nothing.
        QVERIFY(QTest::qWaitForWindowExposed(row.window.get()));
        auto *more = row.window->findChild<QAbstractButton *>(u"stream-more-2:screen-pub"_s);
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(test::spinUntil(
            [&] { return row.window->findChild<QWidget *>(u"stream-menu-2:screen-pub"_s) != nullptr; }));
        QVERIFY(check(row.window.get(), u"stream-gallery-menu"_s));
    }
};

PLIMOR_UI_TEST_MAIN(CallMosaicGalleryTest)
#include "tst_call_mosaic_gallery.moc"
