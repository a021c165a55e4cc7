// The video frames in their modes (a camera filled with its toggles, the
// user's own camera mirrored, a screen whole, a frame in a video card, a
// relay room's track) and the call page's tiles (avatar, decorated
// avatar, camera), in both brightnesses, three languages and two text
// sizes, over scripted pictures; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set, and fails on a child outside its parent, an
// interactive control without a name, cut text or text that does not
// stand out.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/scripted_video_surfaces.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/layouting.h"
#include "ui/voice/call_media.h"
#include "ui/voice/call_video_frame.h"
#include "ui/voice/processed_video_renderer.h"

#include <QGridLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

class CallMediaGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // Takes the picture only when every video surface in the window has a frame, so that no shot
    // shows an empty one. Gives false if the window is not exposed or a frame does not come in
    // time.
    bool check(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // The scripted renderers answer on the event loop.
        if (!test::spinUntil([&] {
                // Looked up again on each try, so a surface made while waiting is counted as well.
                // A window with none passes at once.
                const QList<detail::RtcMediaSurface *> surfaces = window->findChildren<detail::RtcMediaSurface *>();
                return std::all_of(surfaces.begin(), surfaces.end(),
                                   [](detail::RtcMediaSurface *surface) { return !surface->frame().isNull(); });
            }))
            return false;
        // The frames have arrived but may not be painted yet; this works off the repaints they
        // asked for.
        QCoreApplication::processEvents();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

    // Builds the stream's name from the person's id, so id 2 gets camera-2 and no two people of a
    // window share a stream.
    static VoicePerson cameraPerson(const QString &id, const QString &name)
    {
        VoicePerson person = test::voicePerson(id, name);
        person.cameraStream = u"camera-"_s + id;
        return person;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(false));
        // Set before any window is built, so that the first surface already gets a scripted
        // picture, chosen by its stream and track.
        _fixture.videoSurfaces->pictureFor = [](const MediaStreamRef &stream, const QString &trackId) {
            return test::scriptedPicture(stream, trackId);
        };
    }
    void cleanupTestCase() { _fixture.stop(); }

    void frames_data() { addGalleryRows(); }
    // Builds five frames in one window, brings the user's own into its mirrored state by a real
    // click, checks the modes and then takes one picture of them all.
    void frames()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(960, 560), context.theme().scaffoldBackground));
        auto *grid = new QGridLayout(window.get());
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setSpacing(16);

        // Of the two flags, the first asks for the screen instead of the camera and the second
        // marks the picture as the user's own.
        auto *camera = new ParticipantMedia(context, cameraPerson(u"2"_s, u"Rita"_s), false, false);
        auto *own = new ParticipantMedia(context, cameraPerson(u"1"_s, u"Me"_s), false, true);
        // This person has a camera and a screen stream, so the flag below has a real choice to
        // make.
        VoicePerson sharing = cameraPerson(u"3"_s, u"Kenji"_s);
        sharing.screenStream = u"screen-3"_s;
        auto *screen = new ParticipantMedia(context, sharing, true, false);
        auto *card = new CallVideoCard(new ParticipantMedia(context, cameraPerson(u"4"_s, u"Lúcia"_s), false, false));
        // Takes a track of a relay room directly instead of a person, with its fit and mirroring
        // given by hand.
        auto *relay = new ProcessedVideoRenderer(
            context, MediaTrackRef{u"t5"_s, u"s5"_s, u"subscriber"_s, MediaTrackSource::camera}, VideoFit::contain,
            ProcessedVideoRenderer::MirrorMode::automatic);
        grid->addWidget(camera, 0, 0);
        grid->addWidget(own, 0, 1);
        grid->addWidget(screen, 0, 2);
        grid->addWidget(card, 1, 0);
        grid->addWidget(relay, 1, 1);
        // Shown here already, before check does so, because the click below needs an exposed
        // window. Showing it again in check changes nothing.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The mirroring is switched through the button, as a user would do it, and the next line
        // makes sure that the click turned it on and not off.
        QTest::mouseClick(own->frame()->mirrorButton(), Qt::LeftButton);
        QVERIFY(own->frame()->mirrored());
        // A shared screen is shown whole, since filling the frame would cut off its edges.
        QVERIFY(!screen->frame()->fill());
        // Inside a card the frame must offer no button to change the fit, unlike a frame that
        // stands alone.
        QVERIFY(!card->findChild<CallVideoFrame *>()->fitButton());
        QVERIFY(check(window.get(), u"call-video-frames"_s, dark, language, large));
    }

    void tiles_data() { addGalleryRows(); }
    // The first row holds three large tiles, the second three small ones in a strip. The fixed
    // sizes force both forms into one picture.
    void tiles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(960, 420), context.theme().scaffoldBackground));
        auto *grid = new QGridLayout(window.get());
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setSpacing(12);
        const User rita(JsonMap{{u"id"_s, u"2"_s}, {u"display_name"_s, u"Rita Moreno"_s}});
        // Combines two cases in one tile: an avatar with a decoration, and a name that has to be
        // cut short.
        const User decorated(JsonMap{{u"id"_s, u"3"_s},
                                     {u"display_name"_s, u"A member with a name far too long for one tile"_s},
                                     {u"decorations"_s, JsonMap{{u"frame"_s, u"sunrise"_s}}}});
        // Without media the tile falls back to the avatar of the user given last. The camera tile
        // below is the reverse: it has media and no user.
        grid->addWidget(new CallTile(context, {u"2"_s, u"Rita Moreno"_s, {}, u"good"_s, false, nullptr, rita}), 0, 0);
        grid->addWidget(new CallTile(context, {u"3"_s, decorated.name(), {}, u"medium"_s, false, nullptr, decorated}),
                        0, 1);
        grid->addWidget(
            new CallTile(context, {u"4"_s,
                                   u"Lúcia"_s,
                                   {},
                                   u"good"_s,
                                   true,
                                   new ParticipantMedia(context, cameraPerson(u"4"_s, u"Lúcia"_s), false, false),
                                   std::nullopt}),
            0, 2);
        // Small tiles: no badge, the smallest avatar.
        auto *small = new QWidget;
        auto *row = new QHBoxLayout(small);
        row->setContentsMargins(0, 0, 0, 0);
        // The name also serves as the id, which is enough here because the three differ. With
        // neither media nor user, these tiles have only the name to go by.
        for (const QString &name : {u"Ana"_s, u"李"_s, u"Bruno"_s})
            row->addWidget(new CallTile(context, {name, name, {}, u"good"_s, false, nullptr, std::nullopt}));
        // The limit that makes the tiles small: the strip would otherwise take its share of the
        // window's 420 pixels.
        small->setFixedHeight(100);
        // Spans all three columns, so the strip does not widen the first one and push the large
        // tiles aside.
        grid->addWidget(small, 1, 0, 1, 3);
        QVERIFY(check(window.get(), u"call-tiles"_s, dark, language, large));
    }
};

PLIMOR_UI_TEST_MAIN(CallMediaGalleryTest)
#include "tst_call_media_gallery.moc"
