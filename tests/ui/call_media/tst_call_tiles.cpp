// The call page's tile (its avatar, name bar, badge and profile) and the
// framed participant and call streams: what each shows and its key.
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/people/person_region.h"
#include "ui/voice/call_media.h"
#include "ui/voice/processed_video_renderer.h"
#include "ui/voice/voice_page_parts.h"

using namespace plimor;
using namespace Qt::StringLiterals;

// Builds a CallTile, a ParticipantMedia or an RtcCallMedia on a fresh context, then reads back its
// geometry, its key and the type of view it chose. Qt Test runs init and cleanup around each data
// row, so no row sees another's state or source calls. The context is made from the fixture's
// state, so the fixture starts first and stops last.
class CallTilesTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // The width stays at 240 and the caller picks the height. A window that is not exposed in time
    // gives null rather than a failure, as QVERIFY cannot return from a function with a result, so
    // callers verify the tile before they touch it.
    std::unique_ptr<CallTile> shownTile(CallTile::Options options, int height)
    {
        auto tile = std::make_unique<CallTile>(*_context, std::move(options));
        tile->resize(240, height);
        tile->show();
        if (!QTest::qWaitForWindowExposed(tile.get()))
            return nullptr;
        return tile;
    }
    // The record starts with the same id and name the tiles are given, so tile and user speak of
    // one person. Extra entries go in after these two.
    static User userOf(JsonMap extra = JsonMap())
    {
        JsonMap record{{u"id"_s, u"5"_s}, {u"display_name"_s, u"Bruno"_s}};
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        return User(record);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context was made from the fixture's state, so it goes before the fixture stops.
        _context.reset();
        _fixture.stop();
    }

    void sizes_data()
    {
        // The expected avatar is 0.4 of the height, held between 28 and 96: 40 would give 16 and
        // is raised to 28, 130 gives 52, 400 would give 160 and is cut to 96. The rows 129 and 130
        // sit on either side of the height where the badge appears.
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<qreal>("avatar");
        QTest::addRow("40") << 40 << false << 28.0;
        QTest::addRow("129") << 129 << false << 0.4 * 129;
        QTest::addRow("130") << 130 << true << 52.0;
        QTest::addRow("400") << 400 << true << 96.0;
    }
    void sizes()
    {
        QFETCH(int, height);
        QFETCH(bool, badge);
        QFETCH(qreal, avatar);
        auto tile = shownTile({u"5"_s, u"Bruno"_s, {}, u"good"_s, false, nullptr, userOf()}, height);
        QVERIFY(tile);
        QCOMPARE(bool(tile->badge()), badge);
        QCOMPARE(tile->shownAvatarSize(), avatar);
        QVERIFY(qobject_cast<Avatar *>(tile->avatar()));
        // The bar lies 8 in from the sides and 6 up from the bottom.
        const QRect bar = tile->nameBar()->geometry();
        QCOMPARE(bar.left(), 8);
        // QRect::bottom() is the last row inside the bar, hence the extra 1: in a tile 130 high a
        // bar ending on row 123 leaves 130 - 123 - 1 = 6.
        QCOMPARE(tile->height() - bar.bottom() - 1, 6);
        // The badge is null in the low rows, so its quality is read just where one is expected.
        if (badge)
            QCOMPARE(tile->badge()->quality(), u"good"_s);
    }

    void withoutUser()
    {
        // At 300 a tile with a user would have its badge, so what is missing here is missing for
        // want of the user and not of room.
        auto tile = shownTile({u"5"_s, u"Bruno"_s, {}, u"good"_s, false, nullptr, std::nullopt}, 300);
        QVERIFY(tile);
        QVERIFY(!tile->badge());
        QVERIFY(tile->findChildren<PersonRegion *>().isEmpty());
        QCOMPARE(tile->nameBar()->focusPolicy(), Qt::NoFocus);
    }

    // A decorated user without a picture of their own wears the tile's.
    void cosmeticAvatar()
    {
        const User user = userOf({{u"avatar_url"_s, u""_s}, {u"decorations"_s, JsonMap{{u"frame"_s, u"f1"_s}}}});
        auto tile =
            shownTile({u"5"_s, u"Bruno"_s, u"https://cdn.example/a.png"_s, u"good"_s, false, nullptr, user}, 300);
        QVERIFY(tile);
        QVERIFY(tile->cosmetics());
        // A plain tile holds an Avatar directly, a decorated one a UserAvatar around it. The
        // picture's address is therefore read one level further in.
        auto *avatar = qobject_cast<UserAvatar *>(tile->avatar());
        QVERIFY(avatar);
        QCOMPARE(avatar->avatar()->options().imageUrl, u"https://cdn.example/a.png"_s);
    }

    void mediaFillsTheTile()
    {
        auto *media = new QWidget;
        auto tile = shownTile({u"5"_s, u"Bruno"_s, {}, u"good"_s, false, media, userOf()}, 300);
        QVERIFY(tile);
        QVERIFY(!tile->avatar());
        // Both rectangles are in the coordinates of the widget that holds the name bar, so
        // equality means that the media starts at its corner and covers it whole, with the bar
        // lying over the media.
        QCOMPARE(media->geometry(), tile->nameBar()->parentWidget()->rect());
        QVERIFY(tile->nameBar()->geometry().top() > 200);
    }

    void participantMedia_data()
    {
        // The key ends in whether a screen is really shown, not in whether one was asked for.
        // Asking person 7 for a screen they do not have falls back to the camera and gives
        // media-7-false.
        QTest::addColumn<bool>("askScreen");
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("view");
        QTest::addRow("camera stream") << false << true << true << u"media-7-false"_s << u"rtc"_s;
        QTest::addRow("screen stream") << true << true << true << u"media-7-true"_s << u"rtc"_s;
        QTest::addRow("screen asked, none") << true << false << true << u"media-7-false"_s << u"rtc"_s;
        QTest::addRow("relay camera") << false << true << false << u"media-7-false"_s << u"processed"_s;
        QTest::addRow("relay screen") << true << true << false << u"media-7-true"_s << u"processed"_s;
    }
    void participantMedia()
    {
        QFETCH(bool, askScreen);
        QFETCH(bool, hasScreen);
        QFETCH(bool, stream);
        QFETCH(QString, key);
        QFETCH(QString, view);
        VoicePerson person;
        person.id = u"7"_s;
        // A person gets either stream ids or track references, never both, so the type of the view
        // tells which of the two it was built from.
        if (stream) {
            person.cameraStream = u"cam"_s;
            if (hasScreen)
                person.screenStream = u"scr"_s;
        } else {
            person.cameraTrack = MediaTrackRef{u"ct"_s, u"cs"_s, u"sub"_s, MediaTrackSource::camera};
            if (hasScreen)
                person.screenTrack = MediaTrackRef{u"st"_s, u"ss"_s, u"sub"_s, MediaTrackSource::screen};
        }
        ParticipantMedia media(*_context, person, askScreen, false);
        media.resize(320, 180);
        media.show();
        QCOMPARE(media.key(), key);
        // A screen needs both the wish and the source: for "screen asked, none" this is true &&
        // false, so the camera is expected, filling its frame. A screen is shown whole instead.
        const bool screen = askScreen && hasScreen;
        QCOMPARE(media.frame()->fill(), !screen);
        if (view == u"rtc") {
            auto *shown = qobject_cast<RtcMediaView *>(media.frame()->video());
            QVERIFY(shown);
            QCOMPARE(shown->stream().id, screen ? u"scr"_s : u"cam"_s);
            QVERIFY(!shown->trackId());
        } else {
            auto *shown = qobject_cast<ProcessedVideoRenderer *>(media.frame()->video());
            QVERIFY(shown);
            QCOMPARE(shown->track().trackId, screen ? u"st"_s : u"ct"_s);
        }
    }

    void nothingToShow()
    {
        VoicePerson person;
        person.id = u"7"_s;
        // A screen is asked for, but the person has neither streams nor tracks, so the key falls
        // back to the camera's.
        ParticipantMedia media(*_context, person, true, true);
        media.resize(320, 180);
        media.show();
        QCOMPARE(media.key(), u"media-7-false"_s);
        QVERIFY(media.frame()->video());
        // The frame still gets a view, a box of no size, and so its mirror toggle stays.
        QCOMPARE(media.frame()->video()->size(), QSize(0, 0));
        QVERIFY(media.frame()->mirrorButton());
    }

    void callStream_data()
    {
        // The key is made of the stream and the screen flag alone: far and own camera share
        // rtc-s1-false, and the track v1 does not enter it.
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("key");
        QTest::addRow("far camera") << false << false << u"rtc-s1-false"_s;
        QTest::addRow("own camera") << false << true << u"rtc-s1-false"_s;
        QTest::addRow("far screen") << true << false << u"rtc-s1-true"_s;
    }
    void callStream()
    {
        QFETCH(bool, screen);
        QFETCH(bool, local);
        QFETCH(QString, key);
        RtcCallMedia media(*_context, u"s1"_s, u"v1"_s, screen, local);
        media.resize(320, 180);
        media.show();
        QCOMPARE(media.key(), key);
        QCOMPARE(media.frame()->fill(), !screen);
        // Of the three rows just the own camera may be mirrored; a screen turned round could not
        // be read.
        QCOMPARE(bool(media.frame()->mirrorButton()), local && !screen);
        QVERIFY(media.view());
        QCOMPARE(media.view()->stream(), (MediaStreamRef{u"s1"_s, local ? u"local"_s : QString()}));
        QCOMPARE(media.view()->trackId(), std::optional<QString>(u"v1"_s));
        // The toggle is offered, but the picture starts unturned until it is pressed.
        QVERIFY(!media.view()->mirror());
        // The binding comes later from the event loop. The track is changed once the first call
        // has been made, since a change before that could be folded into it and leave no second
        // call to wait for.
        QTRY_COMPARE(_fixture.videoSurfaces->sources.size(), 1);
        media.setTrackId(u"v2"_s);
        QTRY_COMPARE(_fixture.videoSurfaces->sources.size(), 2);
        // Two source calls on one renderer: a new track binds again and makes nothing new.
        QCOMPARE(_fixture.videoSurfaces->created, 1);
    }
};

PLIMOR_UI_TEST_MAIN(CallTilesTest)
#include "tst_call_tiles.moc"
