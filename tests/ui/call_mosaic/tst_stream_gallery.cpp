// The stream gallery: the items made of the engine's participants, the
// order of the tiles, what an item offers, the sound toggle and the volume
// the menu shows, the menu against the sheet at the desktop edge, and a
// refused watch that reaches the user as a toast.
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/stream_gallery_parts.h"

#include <QBuffer>
#include <QLabel>
#include <QPointer>

#include <stdexcept>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Checks the stream gallery from two sides: the conversion of voice people into stream items as
// plain data, and the built widgets driven with mouse clicks. Small builders fill in only the
// fields a case needs, and labelled stub views show which callback made a view. For the widget
// tests, config() ties the gallery's callbacks to recorders on the test object, show() puts the
// gallery into a new window, and find() reaches its parts by object name. init() renews the
// context and the recorders before each test or data row. cleanup() then closes a menu left open,
// destroys the window, and drops the context last.
MediaTrackRef track(const QString &id)
{
    return {id, u"stream-"_s + id, {}};
}

// Leaving out `audio` makes a screen count as silent, while a camera made here still counts as
// having sound. The track takes its id from the sid, so a test can later swap the track alone and
// keep the publication the same.
VoicePublication publication(const QString &sid, bool screen, std::optional<QString> audio = {})
{
    VoicePublication made;
    made.sid = sid;
    made.screen = screen;
    made.audioSid = std::move(audio);
    made.track = track(sid);
    return made;
}

// Carries no track, so the item made from it has no builder and describe() prints "waiting" for
// its view.
PendingVoicePublication pending(const QString &sid, bool screen)
{
    PendingVoicePublication made;
    made.sid = sid;
    made.screen = screen;
    return made;
}

// Leaves every media field at its default, so a row adds exactly the sources it is about. A person
// with none of them yields no item at all.
VoicePerson person(const QString &id)
{
    VoicePerson made;
    made.id = id;
    made.name = u"Person "_s + id;
    return made;
}

// One item as "id screen audio watchId view", the view being the frame,
// the fallback media or the waiting placeholder.
QString describe(const StreamItem &item)
{
    QString view = u"waiting"_s;
    // The builder hands over a new widget without a parent. The unique_ptr deletes it at the end
    // of this block, and only its object name is carried out.
    if (item.builder) {
        std::unique_ptr<QWidget> built(item.builder());
        view = built->objectName();
    }
    return item.id + (item.screen ? u" screen"_s : u" camera"_s) + (item.audio ? u" audio"_s : u""_s) + u" "_s +
           item.watchId() + u" "_s + view;
}

// The stub views name their origin: "frame-" plus the sid for a real publication, "media-screen"
// or "media-camera" for the fallback media. A mix-up between the two callbacks therefore shows up
// in the text describe() returns.
QList<StreamItem> itemsOf(const QList<VoicePerson> &people, const QString &ownId = u"me"_s)
{
    return voiceStreamItems(
        people,
        [](const VoicePerson &, bool screen) {
            auto *view = new QWidget;
            view->setObjectName(screen ? u"media-screen"_s : u"media-camera"_s);
            return view;
        },
        ownId,
        [](const VoicePerson &, const VoicePublication &shown) {
            auto *view = new QWidget;
            view->setObjectName(u"frame-"_s + shown.sid);
            return view;
        },
        [](const VoicePerson &shown) -> std::optional<QString> {
            // Only this id gets a name of its own. For the others the empty optional leaves the
            // item with the name on the person, which itemsNameTheirOwner checks.
            if (shown.id == u"me")
                return u"My own name"_s;
            return std::nullopt;
        });
}

// Bypasses voiceStreamItems, so a test can combine the flags freely. The id joins person and key:
// "a" and "s" give "a:s", the suffix of widget names such as "stream-more-a:s", while the watch id
// is just "s".
StreamItem item(const QString &personId, const QString &key, bool screen, bool own = false, bool watched = false,
                bool audio = true)
{
    StreamItem made;
    made.id = personId + u':' + key;
    made.personId = personId;
    made.name = u"Person "_s + personId;
    made.screen = screen;
    made.own = own;
    made.watched = watched;
    made.audio = audio;
    made.sourceId = key;
    made.subscribed = true;
    made.builder = [] { return new QWidget; };
    return made;
}

// A listed person whose content key is simply the id and whose builder gives an empty widget for
// whichever slot is asked, since these tests look at order and flags and not at the tile's
// picture.
GalleryPerson listed(const QString &id, bool speaking = false)
{
    GalleryPerson made;
    made.id = id;
    made.name = u"Person "_s + id;
    made.speaking = speaking;
    made.contentKey = id;
    made.builder = [](MosaicSlot) { return new QWidget; };
    return made;
}

QByteArray png(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into `bytes` and has to be open for writing before the image is
    // saved into it. No file is touched.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// QtTest uses this one object for all test functions and rows, so whatever a test leaves in these
// fields would be seen by the next one unless init() clears it.
class StreamGalleryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // Parent of the gallery and of the menus, sheets and toasts the tests look for, which is why
    // find() searches from here.
    std::unique_ptr<QWidget> _window;
    // Borrowed from _window, which deletes it as its child. The pointer is good from show() until
    // the window is replaced or reset.
    StreamGallery *_gallery = nullptr;
    // What volumeOf answers for any item. onVolume writes it back, so a second press on the sound
    // button starts from the result of the first.
    double _volume = 1;
    QList<double> _volumesSet;
    QList<std::pair<QString, bool>> _watches;
    QStringList _stops;

    // Builds a host that records requests and refuses none. onWatch only notes the request and
    // leaves the item as it was, so an unwatched screen stays unwatched after a click.
    StreamGallery::Config config(QList<StreamItem> items, QList<GalleryPerson> people = {}, bool stop = false)
    {
        StreamGallery::Config made;
        made.items = std::move(items);
        made.people = std::move(people);
        made.volumeOf = [this](const StreamItem &) { return _volume; };
        made.onVolume = [this](const StreamItem &, double volume) -> QCoro::Task<> {
            _volume = volume;
            _volumesSet.append(volume);
            co_return;
        };
        made.onWatch = [this](const StreamItem &shown, bool on) -> QCoro::Task<> {
            _watches.append({shown.id, on});
            co_return;
        };
        // onStop stays unset unless asked for. The gallery takes its absence as having no right to
        // stop a stream, and the menu then has no stop entry.
        if (stop)
            made.onStop = [this](const QString &personId) -> QCoro::Task<> {
                _stops.append(personId);
                co_return;
            };
        return made;
    }
    // Replacing _window destroys the previous window together with its gallery. The width matters
    // beyond the looks, because it decides between the menu and the sheet.
    void show(StreamGallery::Config shown, int width = 1000, int height = 600)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, height);
        _gallery = new StreamGallery(*_context, std::move(shown), _window.get());
        // No layout manages the gallery here, so it gets the window's whole area by hand.
        _gallery->setGeometry(_window->rect());
        _window->show();
        // Clicks and visibility checks need a window that is really on screen. The events
        // processed afterwards let posted layout work finish before a test looks for widgets.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCoreApplication::processEvents();
    }
    // Passes over widgets that carry the name but are hidden within the window, and returns null
    // when none is left. Tests rely on the null both to poll for something that opens later and to
    // prove that an entry is not offered.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        for (T *widget : _window->findChildren<T *>(name))
            if (widget->isVisibleTo(_window.get()))
                return widget;
        return nullptr;
    }
    // Reads the messages from the toast host of this window, in the order the host keeps them.
    QStringList toasts() const
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

private Q_SLOTS:
    void init()
    {
        _context = galleryContext(false, u"en"_s, false);
        QVERIFY(_context);
        _volume = 1;
        _volumesSet.clear();
        _watches.clear();
        _stops.clear();
    }
    void cleanup()
    {
        // The open menu is reachable through a static accessor, so one left over would still be
        // current in the next test. It is closed while its window still exists.
        if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current())
            menu->close();
        _window.reset();
        // Runs the pending deleteLater() deletions now. Widgets waiting for deletion may still
        // refer to the context, which goes on the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _context.reset();
    }

    void itemsFollowTheParticipants_data()
    {
        QTest::addColumn<QList<VoicePerson>>("people");
        QTest::addColumn<QStringList>("items");

        VoicePerson cameraAndPendingScreen = person(u"a"_s);
        cameraAndPendingScreen.publications = {publication(u"c1"_s, false)};
        cameraAndPendingScreen.pendingPublications = {pending(u"s1"_s, true)};
        // The fallbacks are not looked at beside a publication.
        cameraAndPendingScreen.cameraStream = u"cs"_s;
        QTest::newRow("a camera publication and a screen on its way")
            << QList<VoicePerson>{cameraAndPendingScreen}
            << QStringList{u"a:c1 camera audio c1 frame-c1"_s, u"a:s1 screen s1 waiting"_s};

        // Without publications the older fields count. The screen comes first under its screen id,
        // giving "b:scr9", and the camera gets the fixed key "camera". screenAudio is what adds
        // "audio" to the screen.
        VoicePerson peer = person(u"b"_s);
        peer.cameraStream = u"cs"_s;
        peer.screenId = u"scr9"_s;
        peer.screenAudio = true;
        QTest::newRow("a peer's camera stream and screen id")
            << QList<VoicePerson>{peer}
            << QStringList{u"b:scr9 screen audio scr9 media-screen"_s, u"b:camera camera audio camera media-camera"_s};

        // With no screen id the key falls back to the word "screen", which is then the watch id
        // too. screenAudio is not set, so the item is silent.
        VoicePerson screenOnly = person(u"c"_s);
        screenOnly.screenStream = u"ss"_s;
        QTest::newRow("a screen stream without an id")
            << QList<VoicePerson>{screenOnly} << QStringList{u"c:screen screen screen media-screen"_s};

        // The two kinds differ here. The pending screen s4 keeps the screen id scr4 from making an
        // item, but the pending camera c4 does not hold back the camera track, so three items come
        // out and not two.
        VoicePerson pendingScreen = person(u"d"_s);
        pendingScreen.pendingPublications = {pending(u"s4"_s, true), pending(u"c4"_s, false)};
        pendingScreen.screenId = u"scr4"_s;
        pendingScreen.cameraTrack = track(u"t4"_s);
        QTest::newRow("a pending screen stands for the screen, the camera falls back")
            << QList<VoicePerson>{pendingScreen}
            << QStringList{u"d:s4 screen s4 waiting"_s, u"d:c4 camera c4 waiting"_s,
                           u"d:camera camera audio camera media-camera"_s};

        // The audio sid a5 gives s5 its sound, and s6 without one is silent. Person f has no media
        // and adds nothing to the list.
        VoicePerson withSound = person(u"e"_s);
        withSound.publications = {publication(u"s5"_s, true, u"a5"_s), publication(u"s6"_s, true)};
        QTest::newRow("screens with and without their sound")
            << QList<VoicePerson>{withSound, person(u"f"_s)}
            << QStringList{u"e:s5 screen audio s5 frame-s5"_s, u"e:s6 screen s6 frame-s6"_s};
    }
    void itemsFollowTheParticipants()
    {
        QFETCH(QList<VoicePerson>, people);
        QFETCH(QStringList, items);
        QStringList made;
        for (const StreamItem &shown : itemsOf(people))
            made.append(describe(shown));
        // Comparing the whole lists checks the order and the number of items as well as their
        // content.
        QCOMPARE(made, items);
    }

    void itemsNameTheirOwner()
    {
        VoicePerson me = person(u"me"_s);
        // A camera track alone is enough for an item, so each of the two people yields exactly
        // one.
        me.cameraTrack = track(u"t"_s);
        VoicePerson other = person(u"b"_s);
        other.cameraTrack = track(u"u"_s);
        const QList<StreamItem> made = itemsOf({me, other});
        QCOMPARE(made.size(), 2);
        QCOMPARE(made[0].name, u"My own name"_s);
        QVERIFY(made[0].own);
        QCOMPARE(made[1].name, u"Person b"_s);
        QVERIFY(!made[1].own);
    }

    // A speaking change keeps an item's view; a new track for the same
    // publication builds it again.
    void theViewFollowsItsTrack()
    {
        VoicePerson bruno = person(u"b"_s);
        bruno.publications = {publication(u"c1"_s, false)};
        const QString before = itemsOf({bruno}).first().contentKey();
        bruno.speaking = true;
        bruno.level = 0.7;
        QCOMPARE(itemsOf({bruno}).first().contentKey(), before);
        // The sid stays c1 and only the track changes from c1 to "another", so a key made of the
        // sid alone would fail here.
        bruno.publications[0].track = track(u"another"_s);
        QVERIFY(itemsOf({bruno}).first().contentKey() != before);
    }

    // A source id wins outright. Without one, the person's prefix is cut from the item id, so
    // "a:camera" of person a gives "camera". An id that starts with another person's prefix is
    // kept whole: "x:1" stays "x:1".
    void watchIdNamesTheSource_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("personId");
        QTest::addColumn<std::optional<QString>>("sourceId");
        QTest::addColumn<QString>("watchId");
        QTest::newRow("the source") << u"a:pub"_s << u"a"_s << std::optional<QString>(u"pub"_s) << u"pub"_s;
        QTest::newRow("the fallback camera") << u"a:camera"_s << u"a"_s << std::optional<QString>() << u"camera"_s;
        QTest::newRow("another person's prefix") << u"x:1"_s << u"a"_s << std::optional<QString>() << u"x:1"_s;
    }
    void watchIdNamesTheSource()
    {
        QFETCH(QString, id);
        QFETCH(QString, personId);
        QFETCH(std::optional<QString>, sourceId);
        QFETCH(QString, watchId);
        StreamItem made;
        made.id = id;
        made.personId = personId;
        made.sourceId = sourceId;
        QCOMPARE(made.watchId(), watchId);
    }

    // Tiles follow the order of the people, each with screens before the camera. A person without
    // a camera gets a "person:" tile after the screens. Items of people who are not listed follow
    // at the end: z comes first among the items of the third row, yet its tile is last and there
    // is no "person:z".
    void tilesFollowThePeople_data()
    {
        QTest::addColumn<QList<StreamItem>>("items");
        QTest::addColumn<QStringList>("people");
        QTest::addColumn<QStringList>("tiles");
        QTest::newRow("a screen and no camera: the screen, then the person")
            << QList<StreamItem>{item(u"a"_s, u"s"_s, true)} << QStringList{u"a"_s}
            << QStringList{u"a:s"_s, u"person:a"_s};
        QTest::newRow("a camera stands for the person")
            << QList<StreamItem>{item(u"a"_s, u"c"_s, false), item(u"a"_s, u"s"_s, true)} << QStringList{u"a"_s}
            << QStringList{u"a:s"_s, u"a:c"_s};
        QTest::newRow("the unlisted come last, without a person tile")
            << QList<StreamItem>{item(u"z"_s, u"c"_s, false), item(u"b"_s, u"c"_s, false)}
            << QStringList{u"a"_s, u"b"_s} << QStringList{u"person:a"_s, u"b:c"_s, u"z:c"_s};
        QTest::newRow("a repeated person once")
            << QList<StreamItem>{} << QStringList{u"a"_s, u"b"_s, u"a"_s} << QStringList{u"person:a"_s, u"person:b"_s};
    }
    void tilesFollowThePeople()
    {
        QFETCH(QList<StreamItem>, items);
        QFETCH(QStringList, people);
        QFETCH(QStringList, tiles);
        QList<GalleryPerson> entries;
        for (const QString &id : people)
            entries.append(listed(id));
        show(config(items, entries));
        QStringList made;
        for (const MosaicTile &shown : _gallery->tiles(false))
            made.append(shown.id);
        QCOMPARE(made, tiles);
    }

    // The expected order is a:s, a:w, person:a, b:c, me:s. The own screen comes last because "me"
    // is not among the listed people, although its item stands before b's. The two speakers come
    // from different places: a from the flag on its person entry, b from the config's `speaking`
    // set.
    void tilesSpeakAndOpenAsTheirItemAllows()
    {
        StreamGallery::Config shown = config({item(u"a"_s, u"s"_s, true), item(u"a"_s, u"w"_s, true, false, true),
                                              item(u"me"_s, u"s"_s, true, true), item(u"b"_s, u"c"_s, false)},
                                             {listed(u"a"_s, true), listed(u"b"_s)});
        shown.speaking = {u"b"_s};
        show(shown);
        const QList<MosaicTile> made = _gallery->tiles(false);
        QCOMPARE(made[0].label, u"Person a · Screen"_s);
        QVERIFY(made[0].speaking);
        // Somebody else's screen opens full only once it is watched, which is the difference
        // between a:s and a:w. Cameras and one's own screen need no watching and can open at once.
        QVERIFY(!made[0].canFullscreen);
        QVERIFY(made[1].canFullscreen);
        QCOMPARE(made[2].id, u"person:a"_s);
        QVERIFY(made[2].speaking);
        QCOMPARE(made[3].id, u"b:c"_s);
        QVERIFY(made[3].speaking);
        QVERIFY(made[3].canFullscreen);
        QCOMPARE(made[4].id, u"me:s"_s);
        QVERIFY(made[4].canFullscreen);
    }

    // The rows spell out three rules. Only another person's unwatched screen needs watching.
    // Volume needs another person's item with sound that is not waiting to be watched. Actions
    // exist for another person's screen in any state, but for a camera only if it has sound. One's
    // own items offer none of the three.
    void whatAnItemOffers_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("needsWatching");
        QTest::addColumn<bool>("hasVolume");
        QTest::addColumn<bool>("hasActions");
        QTest::newRow("another's camera") << false << false << false << true << false << true << true;
        QTest::newRow("another's silent camera") << false << false << false << false << false << false << false;
        QTest::newRow("another's unwatched screen") << false << true << false << true << true << false << true;
        QTest::newRow("another's watched screen with sound") << false << true << true << true << false << true << true;
        QTest::newRow("another's watched silent screen") << false << true << true << false << false << false << true;
        QTest::newRow("my camera") << true << false << false << true << false << false << false;
        QTest::newRow("my screen") << true << true << false << true << false << false << false;
    }
    void whatAnItemOffers()
    {
        QFETCH(bool, own);
        QFETCH(bool, screen);
        QFETCH(bool, watched);
        QFETCH(bool, audio);
        const StreamItem shown = item(u"a"_s, u"x"_s, screen, own, watched, audio);
        // The three checks are static and depend on the item alone, so no window is opened. QTEST
        // compares each result with the data column of that name.
        QTEST(StreamGallery::needsWatching(shown), "needsWatching");
        QTEST(StreamGallery::hasVolume(shown), "hasVolume");
        QTEST(StreamGallery::hasActions(shown), "hasActions");
    }

    // The sound button mutes and gives back the last audible volume.
    void theSoundToggleRemembers_data()
    {
        // Starting at 0.7, the presses send 0, then 0.7 again, then 0. Starting muted, there is no
        // earlier volume to return to, so the first press sends 1, and that becomes the value
        // remembered for the third.
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<double>>("set");
        QTest::newRow("from 0.7") << 0.7 << QList<double>{0, 0.7, 0};
        QTest::newRow("muted with nothing remembered") << 0.0 << QList<double>{1, 0, 1};
    }
    void theSoundToggleRemembers()
    {
        QFETCH(double, start);
        QFETCH(QList<double>, set);
        _volume = start;
        const StreamItem watched = item(u"a"_s, u"s"_s, true, false, true);
        show(config({watched}));
        auto *sound = find<stream_parts::SmallIconButton>(u"screen-sound-a:s"_s);
        QVERIFY(sound);
        // The tooltip names what the next press will do, so an audible stream reads "muteStream".
        QCOMPARE(sound->tooltipKey(), start > 0 ? u"muteStream"_s : u"unmuteStream"_s);
        for (int press = 0; press < set.size(); ++press) {
            QTest::mouseClick(sound, Qt::LeftButton);
            // The volume is set through a coroutine. Waiting for its record after each press makes
            // sure the next press starts from the new volume.
            QVERIFY(test::spinUntil([&] { return _volumesSet.size() == press + 1; }));
        }
        QCOMPARE(_volumesSet, set);
        QCOMPARE(sound->tooltipKey(), set.last() > 0 ? u"muteStream"_s : u"unmuteStream"_s);
    }

    void aLoudVolumeShowsAtTheTop()
    {
        // Above the top of the slider's range. The row has to show 2.0 and "200%", not 250%.
        _volume = 2.5;
        show(config({item(u"a"_s, u"c"_s, false)}));
        auto *more = find<QAbstractButton>(u"stream-more-a:c"_s);
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return find(u"volume-a:c"_s) != nullptr; }));
        QWidget *row = find(u"volume-a:c"_s);
        QCOMPARE(row->findChild<QLabel *>(u"volume-text"_s)->text(), u"200%"_s);
        QCOMPARE(row->findChild<PMenuSlider *>()->value(), 2.0);
        // A camera has no watch or stop entry.
        QVERIFY(!find(u"menu-watch-a:c"_s));
        QVERIFY(!find(u"stop-a:c"_s));
    }

    void stoppingIsOfferedOnlyWithTheRight_data()
    {
        QTest::addColumn<bool>("mayStop");
        QTest::newRow("a moderator") << true;
        QTest::newRow("anyone else") << false;
    }
    // The watch entry is required in both rows. It proves that the menu is filled, so a missing
    // stop entry really comes from the missing right.
    void stoppingIsOfferedOnlyWithTheRight()
    {
        QFETCH(bool, mayStop);
        show(config({item(u"a"_s, u"s"_s, true, false, true)}, {}, mayStop));
        QTest::mouseClick(find<QAbstractButton>(u"stream-more-a:s"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return find(u"stream-menu-a:s"_s) != nullptr; }));
        QVERIFY(find(u"menu-watch-a:s"_s));
        QCOMPARE(bool(find(u"stop-a:s"_s)), mayStop);
    }

    // At 900 the menu opens over the button; one pixel less, the sheet.
    void theMenuOrTheSheetByTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("menu");
        QTest::newRow("900: the menu") << 900 << true;
        QTest::newRow("899: the sheet") << 899 << false;
    }
    void theMenuOrTheSheetByTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, menu);
        show(config({item(u"a"_s, u"s"_s, true, false, true)}), width);
        // The gallery's own reading of the width is checked before the click, so a wrong
        // breakpoint is told apart from a button that opens the wrong thing.
        QCOMPARE(_gallery->compact(), !menu);
        QTest::mouseClick(find<QAbstractButton>(u"stream-more-a:s"_s), Qt::LeftButton);
        const QString wanted = menu ? u"stream-menu-a:s"_s : u"stream-sheet-a:s"_s;
        QVERIFY(test::spinUntil([&] { return find(wanted) != nullptr; }));
        // Only the anchored menu registers as the current route. With the sheet open, this stays
        // null.
        QCOMPARE(bool(AnchoredMenuRoute::current()), menu);
        // Choosing "stop watching" asks the host.
        auto *entry = find<QAbstractButton>(u"menu-watch-a:s"_s);
        QVERIFY(entry);
        QTest::mouseClick(entry, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !_watches.isEmpty(); }));
        // The item was built as watched, so the entry asks for the opposite and passes false.
        QCOMPARE(_watches.first(), std::pair(u"a:s"_s, false));
    }

    void aRefusedWatchToasts()
    {
        StreamGallery::Config shown = config({item(u"a"_s, u"s"_s, true)});
        // Replaces the recorder config() installed. The co_return after the throw is never
        // reached, but it makes the lambda a coroutine, so the exception is kept in the task and
        // comes out where the gallery awaits it and not at the call.
        shown.onWatch = [](const StreamItem &, bool) -> QCoro::Task<> {
            throw std::runtime_error("Screen publication unavailable");
            co_return;
        };
        show(shown);
        auto *watch = find<QAbstractButton>(u"watch-a:s"_s);
        QVERIFY(watch);
        QTest::mouseClick(watch, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        // The user sees the general "error" text in their language, exactly once. The message
        // inside the exception is not shown.
        QCOMPARE(toasts(), QStringList{_context->t(u"error"_s)});
    }

    // Another member's still is decoded off the event loop; bytes that are
    // no picture show nothing.
    void aPreviewIsDecodedAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a picture") << png(QSize(320, 180), QColor(0x20, 0x80, 0xC0)) << true;
        // Starts like a PNG signature and then breaks off, so it has to fail in the decoder
        // itself. The length of 15 covers the whole text without its closing zero.
        QTest::newRow("not a picture") << QByteArray("\x89PNG not really", 15) << false;
    }
    void aPreviewIsDecodedAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        // The screen is somebody else's and not watched, so its tile is the cover that carries the
        // preview.
        StreamItem screen = item(u"a"_s, u"s"_s, true);
        screen.preview = bytes;
        show(config({screen}));
        auto *cover = find<stream_parts::WatchCover>(u"stream-a:s"_s);
        QVERIFY(cover);
        // Settled means that decoding has ended either way. Without waiting for it, the second row
        // would pass merely because no image had arrived yet.
        QVERIFY(test::spinUntil([&] { return cover->previewSettled(); }));
        QCOMPARE(!cover->preview()->image().isNull(), shown);
        QCOMPARE(cover->preview()->objectName(), u"screen-preview-a:s"_s);
    }
};

PLIMOR_UI_TEST_MAIN(StreamGalleryTest)
#include "tst_stream_gallery.moc"
