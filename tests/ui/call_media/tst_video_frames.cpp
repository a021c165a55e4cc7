// The video frame's fit and mirror toggles and what a host's rebuild keeps
// of them, the video-card marker, the processed renderer's idle box,
// listener and mirroring, and the full-screen hook.
#include "support/async_test.h"
#include "support/scripted_video_surfaces.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/voice/call_fullscreen.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/processed_video_renderer.h"

#include <QMouseEvent>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A view that says which fit it was built for, and whether it was turned.
class FitProbe : public QWidget {
public:
    explicit FitProbe(VideoFit fit) : fit(fit) {}
    VideoFit fit;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// A local track is one without a peer connection; a far one names "subscriber", which later turns
// up as the owner tag of the bound stream. The stream id is derived from the track id, so t1
// belongs to stream-t1.
MediaTrackRef trackRef(const QString &id, bool local, MediaTrackSource source)
{
    MediaTrackRef track;
    track.trackId = id;
    track.streamId = u"stream-"_s + id;
    track.peerConnectionId = local ? QString() : u"subscriber"_s;
    track.source = source;
    return track;
}

} // namespace

// Checks the frame around a video and the renderer for processed tracks, each apart from real
// video. Frames are filled with a FitProbe, which records the fit it was built for, so a test can
// tell what the frame asked of its builder. The processed renderer runs on the fixture's scripted
// surfaces, where bindings can be held and renderer events sent by hand. Toggles are pressed as a
// user would press them, and host rebuilds are played by calling setOptions again.
class VideoFramesTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // The builder makes a new probe at each call. The first text is the fit toggle's while the
    // video fills the frame, the second while it is shown whole.
    CallVideoFrame::Options options(bool contain, bool mirrorable)
    {
        return {[](VideoFit fit, QWidget *) { return new FitProbe(fit); },
                u"Show whole"_s,
                u"Fill"_s,
                u"Mirror"_s,
                contain,
                mirrorable};
    }
    // FitProbe has no Q_OBJECT, so qobject_cast cannot be used; the cast holds just for frames
    // built from options(). Ask again after each change of fit, since the frame then builds
    // another probe and an old pointer is no longer good.
    static FitProbe *probeOf(const CallVideoFrame &frame) { return static_cast<FitProbe *>(frame.video()); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void modes_data()
    {
        // The tip and the glyph stand for what a press would do, not for the present state: a
        // filled camera offers "Show whole". The own screen is mirrorable and still gets no mirror
        // toggle, as being a screen wins.
        QTest::addColumn<bool>("contain");
        QTest::addColumn<bool>("mirrorable");
        QTest::addColumn<VideoFit>("fit");
        QTest::addColumn<QString>("fitTip");
        QTest::addColumn<uint>("fitGlyph");
        QTest::addColumn<bool>("mirror");
        QTest::addRow("camera") << false << false << VideoFit::cover << u"Show whole"_s
                                << uint(CallVideoFrame::fitGlyph) << false;
        QTest::addRow("own camera") << false << true << VideoFit::cover << u"Show whole"_s
                                    << uint(CallVideoFrame::fitGlyph) << true;
        QTest::addRow("screen") << true << false << VideoFit::contain << u"Fill"_s << uint(CallVideoFrame::fillGlyph)
                                << false;
        QTest::addRow("own screen") << true << true << VideoFit::contain << u"Fill"_s << uint(CallVideoFrame::fillGlyph)
                                    << false;
    }
    void modes()
    {
        QFETCH(bool, contain);
        QFETCH(bool, mirrorable);
        QFETCH(VideoFit, fit);
        QFETCH(QString, fitTip);
        QFETCH(uint, fitGlyph);
        QFETCH(bool, mirror);
        CallVideoFrame frame(*_context, options(contain, mirrorable));
        frame.resize(320, 180);
        frame.show();
        QCOMPARE(probeOf(frame)->fit, fit);
        QVERIFY(frame.fitButton());
        QCOMPARE(frame.fitButton()->accessibleName(), fitTip);
        QCOMPARE(uint(frame.fitButton()->icon().codePoint), fitGlyph);
        QCOMPARE(bool(frame.mirrorButton()), mirror);
        // Mapped into the frame because the toggle may sit inside another widget: what counts is 4
        // from the left and 4 from the top of the frame.
        QCOMPARE(frame.fitButton()->mapTo(&frame, QPoint(0, 0)), QPoint(4, 4));

        QTest::mouseClick(frame.fitButton(), Qt::LeftButton);
        // The probe's fit is set in its constructor, so a changed value here means that the video
        // was built again for the other fit.
        QCOMPARE(probeOf(frame)->fit, fit == VideoFit::cover ? VideoFit::contain : VideoFit::cover);
        QCOMPARE(frame.fitButton()->accessibleName(), fitTip == u"Fill"_s ? u"Show whole"_s : u"Fill"_s);
    }

    // The user's choices live across rebuilds until the host changes what
    // they were made for.
    void rebuildRules()
    {
        CallVideoFrame frame(*_context, options(false, true));
        frame.resize(320, 180);
        frame.show();
        QTest::mouseClick(frame.mirrorButton(), Qt::LeftButton);
        QVERIFY(frame.mirrored());
        // The frame tells its view to turn by way of a dynamic property, which works for a widget
        // of any class.
        QCOMPARE(probeOf(frame)->property("flipped").toBool(), true);
        QTest::mouseClick(frame.fitButton(), Qt::LeftButton);
        QVERIFY(!frame.fill());

        // The same options again, as from a host that merely rebuilds: both choices stay.
        frame.setOptions(options(false, true));
        QVERIFY(frame.mirrored());
        QVERIFY(!frame.fill());

        // With mirroring no longer offered the choice is dropped together with its toggle, as the
        // user would have no way left to undo it.
        frame.setOptions(options(false, false));
        QVERIFY(!frame.mirrored());
        QVERIFY(!frame.mirrorButton());
        QCOMPARE(probeOf(frame)->property("flipped").toBool(), false);

        // The host turns it into a screen: whole, whatever was chosen.
        frame.setOptions(options(false, false));
        // One press leads to filling, so the frame was still whole before it: the loss of
        // mirroring did not touch the chosen fit.
        QTest::mouseClick(frame.fitButton(), Qt::LeftButton);
        QVERIFY(frame.fill());
        // Here the host's kind of video changes, which outweighs the fit chosen for the kind
        // before.
        frame.setOptions(options(true, false));
        QVERIFY(!frame.fill());
        QCOMPARE(probeOf(frame)->fit, VideoFit::contain);
    }

    void emptyBuilderKeepsTheToggles()
    {
        CallVideoFrame frame(*_context,
                             {[](VideoFit, QWidget *) { return nullptr; }, u"a"_s, u"b"_s, u"c"_s, false, true});
        frame.resize(200, 100);
        frame.show();
        QVERIFY(!frame.video());
        QVERIFY(frame.fitButton() && frame.mirrorButton());
        // The point has to lie clear of the toggles. In a window this narrow they are 48 wide, so
        // the two end at 4 + 48 + 4 + 48 = 104 across and 52 down, well short of (150, 80).
        QCOMPARE(frame.grab().toImage().pixelColor(150, 80), QColor::fromRgba(CallVideoFrame::background));
    }

    void toggleSide_data()
    {
        // The window's width decides and not the frame's, which is 320 in both rows. From 900 up
        // the toggles are 36 wide, below that 48.
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("side");
        QTest::addRow("900") << 900 << 36;
        QTest::addRow("899") << 899 << 48;
    }
    void toggleSide()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, side);
        QWidget window;
        window.resize(windowWidth, 500);
        auto *frame = new CallVideoFrame(*_context, options(false, true), &window);
        frame->setGeometry(0, 0, 320, 180);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(frame->controlSide(), side);
        QCOMPARE(frame->fitButton()->size(), QSize(side, side));
        // The second toggle follows the first after a gap of 4: at 36 it starts at 4 + 36 + 4 =
        // 44, at 48 it starts at 56.
        QCOMPARE(frame->mirrorButton()->mapTo(frame, QPoint(0, 0)), QPoint(4 + side + 4, 4));
    }

    // Inside a card the frame shows no toggles and lets presses through;
    // taken out of it, they come back.
    void insideACard()
    {
        QWidget window;
        window.resize(400, 300);
        // The holder has no parent yet, so the frame is made outside any card and has its toggles
        // at first. The frame must notice the card later, when an ancestor and not the frame
        // itself is moved.
        auto *holder = new QWidget;
        auto *frame = new CallVideoFrame(*_context, options(false, true), holder);
        frame->resize(200, 100);
        QVERIFY(frame->fitButton());
        auto *card = new CallVideoCard(holder, &window);
        card->setGeometry(0, 0, 200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(CallVideoCard::of(frame));
        QVERIFY(frame->insideCard());
        QVERIFY(!frame->fitButton() && !frame->mirrorButton());
        // With this attribute the presses pass the video by and reach what lies around it, so the
        // card can take them.
        QVERIFY(probeOf(*frame)->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Again just the holder moves. The frame takes back its toggles and its mouse input at
        // once, without being built anew.
        holder->setParent(&window);
        QVERIFY(!frame->insideCard());
        QVERIFY(frame->fitButton());
        QVERIFY(!probeOf(*frame)->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void idleBox()
    {
        ProcessedVideoRenderer renderer(*_context, trackRef(u"t1"_s, false, MediaTrackSource::camera), VideoFit::cover,
                                        ProcessedVideoRenderer::MirrorMode::automatic);
        renderer.resize(120, 80);
        // Turned off before the first show, so the renderer never becomes active. That is why the
        // journal must be empty and not merely balanced.
        _context->setTickersEnabled(false);
        renderer.show();
        QVERIFY(!renderer.active());
        QCOMPARE(renderer.grab().toImage().pixelColor(60, 40), QColor::fromRgba(ProcessedVideoRenderer::idleColour));
        QVERIFY(_fixture.videoSurfaces->journal.isEmpty());

        _context->setTickersEnabled(true);
        // The active part appears within the call, but its binding comes through the event loop
        // and is waited for below.
        QVERIFY(renderer.active());
        QTRY_COMPARE(_fixture.videoSurfaces->sources.size(), 1);
        const test::ScriptedVideoSurfaces::SourceCall call = _fixture.videoSurfaces->sources.first();
        // The stream's owner tag is the track's peer connection id, while the track id is passed
        // on its own.
        QCOMPARE(call.stream, (MediaStreamRef{u"stream-t1"_s, u"subscriber"_s}));
        QCOMPARE(call.trackId, u"t1"_s);

        _context->setTickersEnabled(false);
        // As with the start, the active part is gone at once and the disposal of its renderer
        // follows later.
        QVERIFY(!renderer.active());
        QTRY_COMPARE(_fixture.videoSurfaces->disposed, 1);
    }

    // One listener, on the track now shown: the old track's reports no
    // longer redraw.
    void listensToOneTrack()
    {
        ProcessedVideoRenderer renderer(*_context, trackRef(u"t1"_s, false, MediaTrackSource::camera), VideoFit::cover,
                                        ProcessedVideoRenderer::MirrorMode::automatic);
        renderer.resize(120, 80);
        renderer.show();
        // Events are addressed to a renderer by its number, so one has to exist and be bound
        // before the first event can be sent.
        QTRY_VERIFY(renderer.active()->view()->surface()->attached());
        const qint64 id = *renderer.active()->view()->surface()->renderer();
        test::ScriptedVideoSurfaces &surfaces = *_fixture.videoSurfaces;
        surfaces.pushEvent(id, u"didFirstFrameRendered"_s);
        QCOMPARE(renderer.active()->refreshes(), 1);

        // The hold keeps the renderer bound to t1 while the widget already wants t2, which is the
        // gap the next event falls into.
        surfaces.holdSources = true;
        renderer.setTrack(trackRef(u"t2"_s, false, MediaTrackSource::camera));
        QCOMPARE(renderer.active()->listened().trackId, u"t2"_s);
        // Still bound to the first track: its report is not the new one's.
        surfaces.pushEvent(id, u"didTextureChangeVideoSize"_s);
        // The event arrives from the same renderer number, so the number alone cannot tell the
        // tracks apart. What is bound is still t1, so the report is dropped and the count stays at
        // 1.
        QCOMPARE(renderer.active()->refreshes(), 1);
        surfaces.releaseSource();
        // The second part of the bound pair is the track id. Once it reads t2, reports count again
        // and the next one brings the count to 2.
        QTRY_VERIFY(renderer.active()->view()->surface()->bound()->second == u"t2"_s);
        surfaces.pushEvent(id, u"didTextureChangeVideoSize"_s);
        QCOMPARE(renderer.active()->refreshes(), 2);
        // The same renderer, bound again.
        QCOMPARE(surfaces.created, 1);
    }

    void automaticMirroring_data()
    {
        // Automatic mirroring needs both a local track and the camera as its source. An unknown
        // source is left unturned even when it is local.
        QTest::addColumn<bool>("local");
        QTest::addColumn<MediaTrackSource>("source");
        QTest::addColumn<bool>("mirrored");
        QTest::addRow("own camera") << true << MediaTrackSource::camera << true;
        QTest::addRow("own screen") << true << MediaTrackSource::screen << false;
        QTest::addRow("far camera") << false << MediaTrackSource::camera << false;
        QTest::addRow("unknown source") << true << MediaTrackSource::unknown << false;
    }
    void automaticMirroring()
    {
        QFETCH(bool, local);
        QFETCH(MediaTrackSource, source);
        QFETCH(bool, mirrored);
        ProcessedVideoRenderer renderer(*_context, trackRef(u"t"_s, local, source), VideoFit::contain,
                                        ProcessedVideoRenderer::MirrorMode::automatic);
        renderer.show();
        QCOMPARE(renderer.mirrored(), mirrored);
        // The decision is made by the renderer and has to reach the view inside it, which does the
        // turning, so both are checked.
        QCOMPARE(renderer.active()->view()->mirror(), mirrored);
        QCOMPARE(renderer.active()->view()->stream().ownerTag, local ? u"local"_s : u"subscriber"_s);
    }

    void fullscreenHookCompletesAtOnce()
    {
        // Neither task is awaited and no event loop runs in between, so both must be complete by
        // the time their calls return.
        QCoro::Task<> entering = callSystemFullscreen(true, u"stream-1"_s);
        QVERIFY(entering.isReady());
        QVERIFY(mediaSystemFullscreen().isReady());
    }
};

PLIMOR_UI_TEST_MAIN(VideoFramesTest)
#include "tst_video_frames.moc"
