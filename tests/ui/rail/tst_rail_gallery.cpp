// The server rail with pins, a closed and an open folder, counts, marks and
// two drop marks, in both brightnesses, three languages and two text sizes;
// saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "rail_fixture.h"

#include "state/voice/voice_states_state.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/shell/rail/rail_drag.h"
#include "ui/shell/rail/rail_folder.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/rail_item.h"
#include "ui/shell/rail/server_rail.h"

#include <QDir>

using namespace plimor;
using namespace Qt::StringLiterals;

// Unlike the drag tests, all rows share one fixture and one state, set up once. Each row builds
// its own context and rail on top, so a row must not change the shared state.
class RailGalleryTest : public QObject {
    Q_OBJECT

    test::RailFixture _rail;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_rail.start(false));
        using test::RailFixture;
        JsonMap official = RailFixture::guildRecord(u"1"_s, u"Plimor"_s);
        official.insert(u"verified_official"_s, true);
        // A count of 120 is over the two digits a badge shows, which rail() uses to check the
        // "99+" text.
        JsonMap busy = RailFixture::guildRecord(u"8"_s, u"Arcade"_s, 120);
        _rail.setGuilds(
            {official, RailFixture::guildRecord(u"2"_s, u"Books"_s, 0, true),
             RailFixture::guildRecord(u"3"_s, u"Chess"_s, 2), RailFixture::guildRecord(u"4"_s, u"Dance"_s, 0, true),
             RailFixture::guildRecord(u"5"_s, u"Earth"_s), RailFixture::guildRecord(u"6"_s, u"Films"_s, 0, true),
             RailFixture::guildRecord(u"7"_s, u"Games"_s), busy});
        _rail.state().voiceStates().setChannelStates(u"70"_s, JsonList{JsonMap{{u"user_id"_s, u"9"_s}}});
        _rail.setPins({u"1"_s});
        // Server 1 is pinned and left out of this list. The order given here, f1, f2, 8, 2, is the
        // one rail() expects among the keys.
        _rail.setRail(JsonList{RailFixture::folder(u"f1"_s, {u"3"_s, u"4"_s, u"5"_s}),
                               RailFixture::folder(u"f2"_s, {u"6"_s, u"7"_s}, u"Weekend"_s, 0xF3C969),
                               RailFixture::loose(u"8"_s), RailFixture::loose(u"2"_s)},
                      {u"f2"_s});
    }
    void cleanupTestCase() { _rail.stop(); }

    void rail_data() { addGalleryRows(); }
    void rail()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The context differs by row in brightness, language and text size but reads the shared
        // state. It is declared before the rail, so it is destroyed after it and the rail's
        // reference stays valid.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, &_rail.state());
        QVERIFY(made);
        PlimorContext &context = *made;

        ServerRailView rail(context);
        rail.resize(railWidth, 1180);
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        // The pins stand between the two dividers. A folder adds a single key even when open, as
        // its servers belong to its own view.
        QCOMPARE(rail.keys(), (QStringList{u"rail-divider-servers"_s, u"rail-pin-1"_s, u"rail-divider-pins"_s,
                                           u"rail-folder-view-f1"_s, u"rail-folder-view-f2"_s, u"rail-slot-8"_s,
                                           u"rail-slot-2"_s, u"rail-end"_s}));
        // Two drop marks as a drag would show them: a ring on one server,
        // a line after another.
        auto *on = rail.findChild<RailSlot *>(u"rail-slot-8"_s);
        auto *after = rail.findChild<RailSlot *>(u"rail-slot-2"_s);
        QVERIFY(on && after);
        // hover is called directly because a real drag marks one slot at a time, and the picture
        // needs two. The id "x" matches no server here, so neither slot is taken for the dragged
        // one's own. Half the height gives on; 4 pixels above the bottom gives after.
        on->hover(RailDrag::guild(u"x"_s), on->mapToGlobal(QPoint(34, on->height() / 2)));
        after->hover(RailDrag::guild(u"x"_s), after->mapToGlobal(QPoint(34, after->height() - 4)));
        QCOMPARE(on->zone(), std::optional<RailZone>(RailZone::on));
        QCOMPARE(after->zone(), std::optional<RailZone>(RailZone::after));
        // Handles the pending layout and paint events, so the sizes measured below and the picture
        // include the marks.
        QCoreApplication::processEvents();

        // Every entry is named for assistive technology and stays inside
        // the rail's width.
        for (RailItem *item : rail.findChildren<RailItem *>()) {
            // Prints the object name of a nameless entry, since the loop alone would not show
            // which one failed.
            QVERIFY2(!item->accessibleName().isEmpty(), qPrintable(item->objectName()));
            QVERIFY(item->width() <= railWidth);
        }
        RailGuildEntry *busy = rail.guildEntry(u"8"_s);
        QVERIFY(busy && busy->item()->badge());
        QCOMPARE(busy->item()->badge()->text(), u"99+"_s);
        // The badge fits its text.
        const QFontMetrics metrics(context.font(context.theme().text.labelSmall.withWeight(700)));
        // Measures with the row's own context, so the required width grows along with the large
        // text size.
        QVERIFY(busy->item()->badge()->width() >= metrics.horizontalAdvance(u"99+"_s));

        QVERIFY(saveGalleryShot(&rail, u"rail-"_s + gallerySuffix(dark, language, large)));
        on->clearZone();
        after->clearZone();
    }
};

PLIMOR_UI_TEST_MAIN(RailGalleryTest)
#include "tst_rail_gallery.moc"
