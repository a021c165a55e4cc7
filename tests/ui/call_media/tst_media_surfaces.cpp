// The media surfaces over scripted renderers: the order of their calls, the
// bursts of changes, removal at any moment, the tickers that let renderers
// go, and the pictures they paint.
#include "support/async_test.h"
#include "support/scripted_video_surfaces.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_mosaic.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The owner tag marks the stream as this side's own, and the id is what the journal prints for it.
const MediaStreamRef camera{u"camera-1"_s, u"local"_s};

// Left half red, right half blue: which side shows tells the mirroring,
// what is cut tells the fit.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
    // The right part takes the rest of the width and not a second half, so an odd width leaves no
    // column unpainted: 65 splits into 32 and 33. A QImage made from a size starts with undefined
    // pixels, so a gap would show as noise.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    return image;
}

// Kept at file scope because a Qt message handler is a plain function and can capture nothing. It
// outlives the tests, so each user clears it before installing the handler.
QStringList debugLines;

// While installed this swallows all messages other than debug ones. The users therefore put the
// previous handler back before they compare the lines, so that a failed comparison is reported in
// the usual way.
void keepDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        debugLines.append(message);
}

} // namespace

// Drives RtcMediaView, alone or inside its hosts, against scripted surfaces that record calls and
// can hold or fail them. Holding a create or a source call stops a view's run at that point, so
// that a test can change or delete the view there and then release the call. The journal gives the
// order of events, while the created, disposed, live and sources records give the balance. Much of
// the work arrives through the event loop, so results are polled, and a check that nothing
// happened mostly follows a turn of the loop.
class MediaSurfacesTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Borrowed from the fixture and fetched again by init after each start; it must not be used
    // once the fixture has stopped.
    test::ScriptedVideoSurfaces *_surfaces = nullptr;

    // Returns without waiting, so the surface may still be null. Callers poll for view->surface()
    // first and for attached() after it.
    std::unique_ptr<RtcMediaView> shownView(std::optional<QString> trackId = {}, VideoFit fit = VideoFit::cover,
                                            bool mirror = false)
    {
        auto view = std::make_unique<RtcMediaView>(*_context, fit, camera, std::move(trackId), mirror);
        view->resize(100, 100);
        view->show();
        return view;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = test::stateContext(_fixture.state.get());
        _surfaces = _fixture.videoSurfaces.get();
    }
    void cleanup()
    {
        // The tests keep their views in local variables, which are destroyed before this runs, so
        // no view outlives the context it was built on.
        _context.reset();
        _fixture.stop();
    }

    void firstBindingOrder()
    {
        auto view = shownView(u"track-a"_s);
        QTRY_VERIFY(view->surface() && view->surface()->attached());
        // The bare "create" is the request, "create 1" the renderer that came of it with its
        // number, and the last entry binds that number to stream and track. Binding before the
        // renderer exists would have no number to name.
        QCOMPARE(_surfaces->journal, (QStringList{u"create"_s, u"create 1"_s, u"source 1 camera-1/track-a"_s}));
        QCOMPARE(_surfaces->sources.first().stream.ownerTag, u"local"_s);
        // The view is gone at once, but its renderer is disposed of later, so the journal is
        // polled.
        view.reset();
        QTRY_COMPARE(_surfaces->journal.last(), u"dispose 1"_s);
    }

    // Changes while the first binding is on its way end on the last, with
    // one call more, never two calls at once.
    void burstDuringFirstBinding()
    {
        // Set before the view is made, so that its very first binding stalls.
        _surfaces->holdSources = true;
        auto view = shownView(u"track-a"_s);
        QTRY_COMPARE(_surfaces->heldSources(), 1);
        view->setSource(camera, u"track-b"_s);
        view->setSource(camera, u"track-c"_s);
        // Both changes are only remembered: track-a's call is still held and no second one may
        // start beside it.
        QCOMPARE(_surfaces->sources.size(), 1);
        _surfaces->releaseSource();
        QTRY_COMPARE(_surfaces->heldSources(), 1);
        // Releasing track-a starts one call, for track-c. Track-b was overtaken while waiting and
        // is never bound, so three sources cost two calls.
        QCOMPARE(_surfaces->sources.size(), 2);
        QCOMPARE(_surfaces->sources.last().trackId, u"track-c"_s);
        // The first call has ended, but for a track no longer wanted. The surface counts as
        // attached once the latest source is bound, so a picture of the wrong track is not shown
        // in between.
        QVERIFY(!view->surface()->attached());
        _surfaces->releaseSource();
        QTRY_VERIFY(view->surface()->attached());
        QCOMPARE(_surfaces->sources.size(), 2);
    }

    // After the first binding a change binds the same renderer again; the
    // picture stays while it does, and an unchanged source binds nothing.
    void changeAfterBinding()
    {
        auto view = shownView(u"track-a"_s);
        QTRY_VERIFY(view->surface() && view->surface()->attached());
        view->setSource(camera, u"track-a"_s);
        QCOMPARE(_surfaces->sources.size(), 1);
        // Held from here on, so the second binding stays open while the next checks look at the
        // surface.
        _surfaces->holdSources = true;
        view->setSource(camera, u"track-b"_s);
        QTRY_COMPARE(_surfaces->sources.size(), 2);
        QVERIFY(view->surface()->attached());
        QCOMPARE(_surfaces->sources.last().renderer, _surfaces->sources.first().renderer);
        QCOMPARE(_surfaces->created, 1);
        // A renderer is disposed of after its binding has ended, so the held call is let go before
        // the view is destroyed.
        _surfaces->releaseSource();
    }

    void removalBeforeInitialisation_data()
    {
        QTest::addColumn<bool>("duringCreate");
        QTest::addRow("while made") << true;
        QTest::addRow("while bound") << false;
    }
    // The renderer goes only once its making and binding are over, and one
    // never made is not disposed of.
    void removalBeforeInitialisation()
    {
        QFETCH(bool, duringCreate);
        // Exactly one of the two steps is held in each row, which fixes the point at which the
        // view is removed.
        _surfaces->holdCreates = duringCreate;
        _surfaces->holdSources = !duringCreate;
        auto view = shownView();
        QTRY_COMPARE(duringCreate ? _surfaces->heldCreates() : _surfaces->heldSources(), 1);
        view.reset();
        // Gives a disposal that comes too early the chance to run; without this turn of the loop
        // the count would be 0 whatever the view did.
        QCoreApplication::processEvents();
        QCOMPARE(_surfaces->disposed, 0);
        // The step goes on although its view is gone. A renderer that is made only now has no
        // owner left, yet it must still be disposed of, which is why both rows end at 1.
        if (duringCreate)
            _surfaces->releaseCreate();
        else
            _surfaces->releaseSource();
        QTRY_COMPARE(_surfaces->disposed, 1);
        // Removed before it was made: never bound.
        QCOMPARE(_surfaces->sources.size(), duringCreate ? 0 : 1);
        QVERIFY(_surfaces->live.isEmpty());
    }

    void failedRendererStaysEmpty()
    {
        debugLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepDebugLines);
        _surfaces->failCreates = true;
        auto first = shownView();
        // A second view fails in the same way, to show that the failure is not reported once per
        // view.
        auto second = shownView();
        QTRY_COMPARE(_surfaces->journal.count(u"create"_s), 2);
        // The wait above sees the requests, not their failures; this turn lets the failures reach
        // the views before these are deleted.
        QCoreApplication::processEvents();
        first.reset();
        second.reset();
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous);
        // One line for the two, the type's name and not its text.
        QCOMPARE(debugLines.filter(u"Plimor video view unavailable: "_s),
                 QStringList{u"Plimor video view unavailable: PlatformError"_s});
        QCOMPARE(_surfaces->disposed, 0);
    }

    // A binding that fails after the first keeps the picture shown, and
    // says so in one line.
    void failedRebindingKeepsThePicture()
    {
        auto view = shownView(u"track-a"_s);
        QTRY_VERIFY(view->surface() && view->surface()->attached());
        // Gives the surface a picture to lose, so that the check on its frame below means
        // something.
        _surfaces->push(*view->surface()->renderer(), halves(QSize(64, 36)));
        debugLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepDebugLines);
        _surfaces->failSources = true;
        view->setSource(camera, u"track-b"_s);
        // A source call that fails is recorded as well, so the count tells that the second binding
        // was tried.
        QTRY_COMPARE(_surfaces->sources.size(), 2);
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous);
        QCOMPARE(debugLines.filter(u"Plimor video attachment unavailable: "_s),
                 QStringList{u"Plimor video attachment unavailable: PlatformError"_s});
        QVERIFY(view->surface()->attached());
        QVERIFY(!view->surface()->frame().isNull());
        // The next change binds again: the failed run is over.
        _surfaces->failSources = false;
        view->setSource(camera, u"track-c"_s);
        // The calls are track-a, the failed track-b and track-c. A run that stayed open after the
        // failure would keep this at 2.
        QTRY_COMPARE(_surfaces->sources.size(), 3);
    }

    void letGo_data()
    {
        // Three separate reasons for a view not to be seen: the context's tickers are off, its
        // window is hidden, or an opaque layer lies over it.
        QTest::addColumn<QString>("how");
        QTest::addRow("tickers off") << u"tickers"_s;
        QTest::addRow("hidden") << u"hidden"_s;
        QTest::addRow("full-window layer") << u"layer"_s;
    }
    // Every renderer goes while its view cannot be seen, and new ones are
    // made and bound when it can again.
    void letGo()
    {
        QFETCH(QString, how);
        QWidget window;
        window.resize(400, 300);
        auto *first = new RtcMediaView(*_context, VideoFit::cover, camera, std::nullopt, false, &window);
        auto *second =
            new RtcMediaView(*_context, VideoFit::cover, MediaStreamRef{u"far"_s, {}}, u"t"_s, false, &window);
        first->setGeometry(0, 0, 100, 100);
        second->setGeometry(100, 0, 100, 100);
        auto *layer = new QWidget(&window);
        // The layer covers the whole window but starts hidden, so both views get their renderers
        // first.
        layer->setGeometry(window.rect());
        layer->hide();
        TickerWatch::markOpaqueLayer(layer);
        window.show();
        QTRY_COMPARE(_surfaces->live.size(), 2);
        QTRY_VERIFY(first->surface()->attached() && second->surface()->attached());

        // The argument says whether the views should be out of sight. For the layer the sense
        // turns round: showing it is what covers them.
        const auto set = [&](bool off) {
            if (how == u"tickers")
                _context->setTickersEnabled(!off);
            else if (how == u"hidden")
                window.setVisible(!off);
            else
                layer->setVisible(off);
        };
        set(true);
        // The surfaces are dropped within the call itself, while the renderers behind them are
        // disposed of later and have to be waited for.
        QVERIFY(!first->surface() && !second->surface());
        QTRY_VERIFY(_surfaces->live.isEmpty());
        QCOMPARE(_surfaces->disposed, 2);

        set(false);
        QTRY_COMPARE(_surfaces->live.size(), 2);
        QTRY_VERIFY(first->surface()->attached() && second->surface()->attached());
        // Two made at first and two after the return, each bound once: nothing is kept for reuse
        // while the views are out of sight.
        QCOMPARE(_surfaces->created, 4);
        QCOMPARE(_surfaces->sources.size(), 4);
    }

    // A view inside the full-window layer is what is shown, not covered.
    void layerHoldsItsOwnViews()
    {
        QWidget window;
        window.resize(400, 300);
        auto *layer = new QWidget(&window);
        layer->setGeometry(window.rect());
        TickerWatch::markOpaqueLayer(layer);
        auto *inside = new RtcMediaView(*_context, VideoFit::cover, camera, std::nullopt, false, layer);
        auto *under = new RtcMediaView(*_context, VideoFit::cover, camera, std::nullopt, false, &window);
        // The lower view was added to the window after the layer and would lie above it, as later
        // siblings do, so the layer has to be raised to cover it.
        layer->raise();
        window.show();
        QTRY_VERIFY(inside->surface());
        // Looked at once the inner view has its surface, by which time the covered view has had
        // the same chance to get one.
        QVERIFY(!under->surface());
    }

    // The mosaic's full-window page hides the grid: the grid's renderers go
    // while it is open, and its own view draws.
    void fullWindowPageCoversTheGrid()
    {
        QWidget window;
        window.resize(800, 500);
        auto *mosaic = new CallMosaic(*_context, {{u"Grid"_s, u"Full"_s, u"Exit"_s, u"Ended"_s}, Qt::green});
        auto *column = new QVBoxLayout(&window);
        column->addWidget(mosaic);
        QList<MosaicTile> tiles;
        for (const QString &id : {u"a"_s, u"b"_s}) {
            MosaicTile tile;
            tile.id = id;
            tile.label = id;
            tile.kind = MosaicKind::camera;
            tile.canFullscreen = true;
            tile.contentKey = id;
            // The id is captured by value because the builder is called after the loop has moved
            // on. It makes a new view at each call, so grid and page can have one each.
            tile.builder = [this, id](MosaicSlot) {
                return new RtcMediaView(*_context, VideoFit::cover, MediaStreamRef{id, {}}, std::nullopt, false);
            };
            tiles.append(tile);
        }
        mosaic->setTiles(tiles);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(_surfaces->live.size(), 2);

        // The task is left running instead of being awaited, so that the test can look at the page
        // while it is open.
        runInBackground(mosaic->fullscreen(u"a"_s), u"full window"_s);
        QTRY_VERIFY(mosaic->fullscreenPage() && mosaic->fullscreenPage()->isVisible());
        // Both grid renderers go and the page's own one comes, so two live renderers become one.
        // The checks below make sure that the one left belongs to the page.
        QTRY_COMPARE(_surfaces->live.size(), 1);
        const QList<RtcMediaView *> inPage = mosaic->fullscreenPage()->findChildren<RtcMediaView *>();
        QCOMPARE(inPage.size(), 1);
        QVERIFY(inPage.first()->surface());

        QTest::keyClick(mosaic->fullscreenPage(), Qt::Key_Escape);
        QTRY_VERIFY(!mosaic->fullscreenPage());
        // With the page closed the grid can be seen again, and both of its views get renderers
        // anew.
        QTRY_COMPARE(_surfaces->live.size(), 2);
    }

    // The host's rebuilds under the same key keep the renderer; a new
    // stream binds it again.
    void rebuildsKeepOneRenderer()
    {
        VoicePerson person;
        person.id = u"7"_s;
        person.cameraStream = u"cam-7"_s;
        ParticipantMedia media(*_context, person, false, false);
        media.resize(200, 120);
        media.show();
        QTRY_COMPARE(_surfaces->sources.size(), 1);
        // The person is unchanged, so none of the ten rebuilds may reach the surfaces. The turn of
        // the loop after them would bring out a stray binding.
        for (int i = 0; i < 10; ++i)
            media.setParticipant(person);
        QCoreApplication::processEvents();
        QCOMPARE(_surfaces->created, 1);
        QCOMPARE(_surfaces->sources.size(), 1);
        // The key comes from the person's id and the screen flag, not from the stream, so a new
        // stream leaves it at media-7-false and the view stays where it is.
        person.cameraStream = u"cam-7b"_s;
        media.setParticipant(person);
        QTRY_COMPARE(_surfaces->sources.size(), 2);
        QCOMPARE(_surfaces->sources.last().stream.id, u"cam-7b"_s);
        QCOMPARE(_surfaces->created, 1);
        QCOMPARE(_surfaces->disposed, 0);
    }

    void painting_data()
    {
        // "left" is the colour expected near the left edge, so mirrored rows swap red for blue.
        // "barsAbove" says whether the window's black shows over the picture.
        QTest::addColumn<VideoFit>("fit");
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<bool>("barsAbove");
        QTest::addRow("cover") << VideoFit::cover << false << QColor(Qt::red) << false;
        QTest::addRow("cover mirrored") << VideoFit::cover << true << QColor(Qt::blue) << false;
        QTest::addRow("contain") << VideoFit::contain << false << QColor(Qt::red) << true;
        QTest::addRow("contain mirrored") << VideoFit::contain << true << QColor(Qt::blue) << true;
    }
    // The newest picture, filled or whole, turned by the painter; nothing
    // is drawn before the first binding.
    void painting()
    {
        QFETCH(VideoFit, fit);
        QFETCH(bool, mirror);
        QFETCH(QColor, left);
        QFETCH(bool, barsAbove);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        // The window paints itself black, a colour the picture does not hold, so a black pixel can
        // only be a part the picture left free.
        palette.setColor(QPalette::Window, Qt::black);
        window.setPalette(palette);
        window.resize(100, 100);
        auto *view = new RtcMediaView(*_context, fit, camera, std::nullopt, mirror, &window);
        view->setGeometry(window.rect());
        window.show();
        QTRY_VERIFY(view->surface() && view->surface()->attached());
        const qint64 renderer = *view->surface()->renderer();
        // This picture's pixels are undefined and do not matter: the next one replaces it before
        // anything is looked at.
        _surfaces->push(renderer, QImage(200, 100, QImage::Format_RGB32));
        _surfaces->push(renderer, halves(QSize(200, 100)));
        const QImage shown = window.grab().toImage();
        // The picture is 200 by 100 in a square of 100. Cover keeps its height and cuts 50 from
        // each side, so column 5 shows source column 55, which is red. Contain halves it to 100 by
        // 50 with bars of 25 above and below, so column 5 shows column 10, red as well, and the
        // point (50, 5) falls into the upper bar. Mirroring swaps the two edges.
        QCOMPARE(shown.pixelColor(5, 50), left);
        QCOMPARE(shown.pixelColor(94, 50), left == QColor(Qt::red) ? QColor(Qt::blue) : QColor(Qt::red));
        QCOMPARE(shown.pixelColor(50, 5) == QColor(Qt::black), barsAbove);
    }
};

PLIMOR_UI_TEST_MAIN(MediaSurfacesTest)
#include "tst_media_surfaces.moc"
