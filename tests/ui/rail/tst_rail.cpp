// The rail's entries: counts, pictures, activity, folder names, and entries
// kept in place across the state's changes.
#include "rail_fixture.h"

#include "state/navigation/navigation_state.h"
#include "state/voice/voice_states_state.h"
#include "support/ui_test.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/shell/rail/rail_folder.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/rail_guild_icon.h"
#include "ui/shell/rail/rail_item.h"
#include "ui/shell/rail/server_rail.h"

#include <QFontDatabase>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

// Checks the rail at two levels: small functions that turn counts, names and colours into what is
// shown, and a whole rail built in a window over a hand-filled state. There is no service here, so
// a test puts servers, pins and folders into the state first and then builds the rail from it.
// Later changes reach the rail through the state's notification. Several tests compare widget
// pointers before and after such a change, because an entry that is replaced instead of updated
// loses its hover and its running motion.
class RailTest : public QObject {
    Q_OBJECT

    test::RailFixture _rail;

    // Builds the rail from the state as it stands now, so servers and pins belong before this
    // call. The window owns the rail and deletes it in stop(). Showing the window does not mean it
    // is exposed yet: tests that move the pointer wait for that themselves.
    ServerRailView *showRail()
    {
        auto *rail = new ServerRailView(*_rail.context, _rail.window);
        rail->resize(68, 700);
        _rail.window->show();
        return rail;
    }

private Q_SLOTS:
    // Runs before each data row too, so servers, pins and open folders never carry over from one
    // row to the next.
    void init() { QVERIFY(_rail.start(false)); }
    void cleanup() { _rail.stop(); }

    void badgeText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << qint64(1) << u"1"_s;
        QTest::newRow("99") << qint64(99) << u"99"_s;
        // The first count past the limit: 99 is still written out, 100 and above share one text,
        // so the badge's width stays bounded.
        QTest::newRow("100") << qint64(100) << u"99+"_s;
        QTest::newRow("thousands") << qint64(12000) << u"99+"_s;
    }
    void badgeText()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(railBadgeText(count), text);
    }

    void fallbackColoursRepeatEveryThree_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("color");
        QTest::newRow("0") << 0 << QColor(0xEF, 0xFF, 0x91);
        QTest::newRow("1") << 1 << QColor(0x8C, 0xE9, 0xE0);
        QTest::newRow("2") << 2 << QColor(0x91, 0xE3, 0xAC);
        QTest::newRow("3 repeats 0") << 3 << QColor(0xEF, 0xFF, 0x91);
        // In C++ -1 % 3 is -1, so a plain remainder would point before the first colour. The index
        // has to wrap around to 2, the third colour.
        QTest::newRow("never negative") << -1 << QColor(0x91, 0xE3, 0xAC);
    }
    void fallbackColoursRepeatEveryThree()
    {
        QFETCH(int, index);
        QFETCH(QColor, color);
        QCOMPARE(railFallbackColor(index), color);
    }

    // The picture's name comes from the service: only the built-in server
    // pictures may be named, nothing else in the program's resources.
    void assetPicturesNameOnlyServerPictures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("picture");
        QTest::newRow("built-in server picture") << u"asset:assets/community/server-aurora.svg"_s << true;
        // The same picture is reachable under its bitmap name, so a server record may use either
        // ending.
        QTest::newRow("its bitmap name") << u"asset:assets/community/server-aurora.webp"_s << true;
        QTest::newRow("brand artwork") << u"asset:assets/brand/symbol-color.svg"_s << false;
        // Starts with the allowed folder and then leaves it, so comparing the beginning of the
        // path is not enough.
        QTest::newRow("climbing out") << u"asset:assets/community/../brand/symbol-color.svg"_s << false;
        QTest::newRow("another resource") << u"asset:flags/br.svg"_s << false;
        // Right folder, but no such picture: the name must match an existing one, or the entry
        // would be left without any image.
        QTest::newRow("unknown server picture") << u"asset:assets/community/nothing.svg"_s << false;
        QTest::newRow("absolute") << u"asset:/assets/community/server-aurora.svg"_s << false;
        QTest::newRow("none") << QString() << false;
    }
    void assetPicturesNameOnlyServerPictures()
    {
        QFETCH(QString, url);
        QFETCH(bool, picture);
        // Checked twice, first on the function that resolves the name and then on the finished
        // icon, so that the icon cannot accept an address the function turned down.
        QCOMPARE(railServerPicture(url).has_value(), picture);
        JsonMap record = test::RailFixture::guildRecord(u"1"_s, u"S1"_s);
        record.insert(u"icon_url"_s, url);
        std::unique_ptr<QWidget> icon(railGuildIcon(*_rail.context, Guild(record), 0));
        QCOMPARE(qobject_cast<PlimorImage *>(icon.get()) != nullptr, picture);
        // A refused address is not an error. The entry falls back to a tinted icon, which is
        // recognised by the start of its key.
        QCOMPARE(icon->property("railIconKey").toString().startsWith(u"tint:"_s), !picture);
    }

    void labelsAndBadgesFollowTheCounts_data()
    {
        QTest::addColumn<qint64>("mentions");
        QTest::addColumn<int>("unreadChannels");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<qint64>("badge");
        QTest::addColumn<bool>("red");
        QTest::newRow("unread only") << qint64(0) << 3 << u"3 unread messages"_s << qint64(3) << false;
        QTest::newRow("one unread") << qint64(0) << 1 << u"1 unread message"_s << qint64(1) << false;
        // Mentions replace the unread count and are not added to it: with five unread channels and
        // two mentions, both label and badge say 2, and the badge turns red.
        QTest::newRow("mentions win") << qint64(2) << 5 << u"2 mentions"_s << qint64(2) << true;
        QTest::newRow("one mention") << qint64(1) << 1 << u"1 mention"_s << qint64(1) << true;
        QTest::newRow("nothing") << qint64(0) << 0 << QString() << qint64(0) << false;
    }
    void labelsAndBadgesFollowTheCounts()
    {
        QFETCH(qint64, mentions);
        QFETCH(int, unreadChannels);
        QFETCH(QString, ending);
        QFETCH(qint64, badge);
        QFETCH(bool, red);
        JsonList channels;
        // At least one channel is made even when none is unread, since the mentions are put on the
        // first. Three unread channels, for example, give k = 0, 1 and 2, each marked unread.
        for (int k = 0; k < std::max(unreadChannels, 1); ++k)
            channels.append(JsonMap{{u"id"_s, u"c%1"_s.arg(k)},
                                    {u"type"_s, u"text"_s},
                                    {u"unread"_s, k < unreadChannels},
                                    {u"mention_count"_s, k == 0 ? mentions : qint64(0)}});
        const JsonMap record{{u"id"_s, u"1"_s}, {u"name"_s, u"S1"_s}, {u"channels"_s, channels}};
        // The state and the entry are given the same record, so it makes no difference to the
        // result which of them the counts are read from.
        _rail.setGuilds({record});
        RailGuildEntry entry(*_rail.context, Guild(record), 0, false, false);
        // Without counts the label is the bare name, with no separator left hanging at its end.
        const QString label = ending.isEmpty() ? u"S1"_s : u"S1 · "_s + ending;
        QCOMPARE(entry.item()->look().label, label);
        QCOMPARE(entry.item()->accessibleName(), label);
        RailCountBadge *shown = entry.item()->badge();
        // A count of zero means no badge at all, not a badge that shows 0.
        QCOMPARE(shown != nullptr, badge > 0);
        if (shown) {
            QCOMPARE(shown->count(), badge);
            QCOMPARE(shown->fill(), red ? QColor(0xB3, 0x26, 0x35) : QColor(0xEF, 0xFF, 0x91));
        }
    }

    void activityGlyphPrefersVoice_data()
    {
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("eventToday");
        QTest::addColumn<int>("glyph"); // 0: none
        // With both going on, the voice glyph is expected; the event's own glyph appears in the
        // next row, where nobody is in voice.
        QTest::newRow("voice and an event") << true << true << 59736;
        QTest::newRow("event today") << false << true << 59657;
        QTest::newRow("quiet") << false << false << 0;
    }
    void activityGlyphPrefersVoice()
    {
        QFETCH(bool, voice);
        QFETCH(bool, eventToday);
        QFETCH(int, glyph);
        JsonMap record = test::RailFixture::guildRecord(u"1"_s, u"S1"_s);
        // The day is passed in, so the result does not depend on the clock. The event starts at
        // noon UTC, which is still 10 March at offsets from -12 to just under +12 hours.
        const QDate today(2026, 3, 10);
        if (eventToday) {
            const JsonMap event{{u"id"_s, u"e1"_s},
                                {u"starts_at"_s, u"2026-03-10T12:00:00Z"_s},
                                {u"ends_at"_s, u"2026-03-10T13:00:00Z"_s}};
            record.insert(u"events"_s, JsonList{event});
        }
        _rail.setGuilds({record});
        // Channel "10" is the one that guildRecord() makes for server "1": the server's id with a
        // 0 appended.
        if (voice)
            _rail.state().voiceStates().setChannelStates(u"10"_s, JsonList{JsonMap{{u"user_id"_s, u"7"_s}}});
        const RailItemLook look = railGuildLook(*_rail.context, Guild(record), false, today);
        QCOMPARE(look.activityIcon.has_value(), glyph != 0);
        if (glyph)
            QCOMPARE(int(look.activityIcon->codePoint), glyph);
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << u"Games"_s << QStringList{u"1"_s} << u"Games"_s;
        QTest::newRow("three servers") << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s} << u"S1, S2, S3"_s;
        // Three names are the limit. A fourth server adds just the ellipsis, not its name.
        QTest::newRow("four servers") << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s} << u"S1, S2, S3…"_s;
        // Unknown ids are dropped before the names are joined, so they leave no gap or stray
        // comma.
        QTest::newRow("unknown ids skipped") << QString() << QStringList{u"9"_s, u"2"_s} << u"S2"_s;
        QTest::newRow("none known") << QString() << QStringList{u"8"_s, u"9"_s} << u"Server folder"_s;
    }
    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, ids);
        QFETCH(QString, shown);
        // Makes S1 to S4, which is why ids 8 and 9 in the rows above are unknown.
        _rail.addGuilds(4);
        const RailFolder folder(u"f1"_s, name, std::nullopt, ids);
        QCOMPARE(railFolderName(*_rail.context, folder), shown);
    }

    // The folder's header counts its servers and mentions in words that
    // agree with the numbers.
    void folderLabelCounts_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<qint64>("mentions");
        QTest::addColumn<QString>("label");
        QTest::newRow("one server, one mention")
            << QStringList{u"1"_s} << qint64(1) << u"S1 · Server folder · 1 server · 1 mention"_s;
        QTest::newRow("two servers, five mentions")
            << QStringList{u"1"_s, u"2"_s} << qint64(5) << u"S1, S2 · Server folder · 2 servers · 5 mentions"_s;
    }
    void folderLabelCounts()
    {
        QFETCH(QStringList, ids);
        QFETCH(qint64, mentions);
        QFETCH(QString, label);
        // The mentions sit on server 1, which is in both rows; server 2 has none. The folder's
        // total is thus 5 + 0 = 5 in the second row.
        _rail.setGuilds({test::RailFixture::guildRecord(u"1"_s, u"S1"_s, mentions),
                         test::RailFixture::guildRecord(u"2"_s, u"S2"_s)});
        // No folder is named as open, so this one stays closed, and its header speaks for the
        // servers inside.
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, ids)});
        ServerRailView *rail = showRail();
        QCOMPARE(rail->folderView(u"f1"_s)->header()->look().label, label);
    }

    // Explore wears a picture of its own: not the home page's house, nor
    // another fixed entry's.
    void exploreWearsAGlyphOfItsOwn()
    {
        // Needed for the comparisons below to mean anything: without the icon font, the glyphs
        // drawn would not be the intended pictures.
        QVERIFY(QFontDatabase::families().contains(u"PlimorLine"_s));
        ServerRailView *rail = showRail();
        const auto picture = [rail](const QString &name) {
            auto *item = rail->findChild<RailItem *>(name);
            // A missing entry or icon gives a single transparent pixel instead of a crash, and the
            // test then fails at the comparison with the blank image.
            QImage image(item && item->icon() ? item->icon()->size() : QSize(1, 1),
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            // Empty flags leave out the widget's background and children, so what lands on the
            // transparent image is the icon's own painting.
            if (item && item->icon())
                item->icon()->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        const QImage explore = picture(u"rail-explore"_s);
        // Two images are equal only if size, format and pixels agree, so the comparison images are
        // made from the explore picture's own size and format.
        QImage blank(explore.size(), explore.format());
        blank.fill(Qt::transparent);
        QImage house = blank;
        {
            // The extra scope ends the painter before the image is compared; an image should not
            // be read while a painter is still active on it.
            QPainter painter(&house);
            painter.setRenderHint(QPainter::Antialiasing);
            paintGlyph(painter, QRectF(house.rect()), routeIcon(u"home"_s), 24, _rail.context->colors().onSurface);
        }
        QVERIFY(explore != blank);
        QVERIFY(explore != house);
        QVERIFY(explore != picture(u"rail-home"_s));
        QVERIFY(explore != picture(u"rail-create"_s));
    }

    // Every fixed entry is announced by its label, the home entry included.
    void fixedEntriesAreNamed()
    {
        ServerRailView *rail = showRail();
        // Pairs each entry's object name with the key of its text. Comparing with the translated
        // text keeps the test valid in whichever language the context uses.
        for (const auto &[name, key] :
             {std::pair(u"rail-home"_s, u"directMessages"_s), std::pair(u"rail-explore"_s, u"explore"_s),
              std::pair(u"rail-create"_s, u"createServer"_s)}) {
            auto *item = rail->findChild<RailItem *>(name);
            QVERIFY(item);
            QVERIFY(!item->accessibleName().isEmpty());
            QCOMPARE(item->accessibleName(), _rail.context->t(key));
        }
    }

    void folderColour()
    {
        // The number holds one byte per channel: 0xF3C969 splits into red F3, green C9 and blue
        // 69. A folder with no colour set takes the theme's primary colour.
        QCOMPARE(railFolderColor(*_rail.context, RailFolder(u"f"_s, {}, 0xF3C969, {})), QColor(0xF3, 0xC9, 0x69));
        QCOMPARE(railFolderColor(*_rail.context, RailFolder(u"f"_s, {}, std::nullopt, {})),
                 _rail.context->colors().primary);
    }

    void withoutServersOnlyTheFixedEntriesShow()
    {
        ServerRailView *rail = showRail();
        // keys() covers the server part alone, so it is empty here although the search entry and
        // the live signal are found by name.
        QVERIFY(rail->keys().isEmpty());
        QVERIFY(rail->findChild<QWidget *>(u"rail-search"_s));
        QVERIFY(rail->findChild<QWidget *>(u"LiveRailSignal"_s));
        QVERIFY(!rail->findChild<QWidget *>(u"rail-end"_s));
    }

    void sectionsAndKeys_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("no pins") << QStringList()
                                 << QStringList{u"rail-divider-servers"_s, u"rail-slot-1"_s, u"rail-slot-2"_s,
                                                u"rail-end"_s};
        // Server 2 moves from the slots to the pins and is not listed twice. Its pin takes colour
        // place 0, so server 1, the first slot, gets place 1.
        QTest::newRow("one pin") << QStringList{u"2"_s}
                                 << QStringList{u"rail-divider-servers"_s, u"rail-pin-2"_s, u"rail-divider-pins"_s,
                                                u"rail-slot-1"_s, u"rail-end"_s};
        // With no slot left, the second divider and the end entry disappear too; they would
        // enclose an empty section.
        QTest::newRow("every server pinned: no second divider")
            << QStringList{u"1"_s, u"2"_s} << QStringList{u"rail-divider-servers"_s, u"rail-pin-1"_s, u"rail-pin-2"_s};
    }
    void sectionsAndKeys()
    {
        QFETCH(QStringList, pins);
        QFETCH(QStringList, keys);
        _rail.addGuilds(2);
        // No arrangement is set in this test, so servers that are not pinned simply follow as
        // slots in their own order.
        _rail.setPins(pins);
        ServerRailView *rail = showRail();
        QCOMPARE(rail->keys(), keys);
        // Colour places run on from the pins into the arranged rail.
        if (!pins.isEmpty() && keys.contains(u"rail-slot-1"_s))
            QCOMPARE(rail->guildEntry(u"1"_s)->colorIndex(), 1);
    }

    void hoverSurvivesAnUnreadChange()
    {
        _rail.addGuilds(3);
        // Just servers 2 and 3 are arranged, in an open folder. Server 1 is in no list and still
        // has to get an entry, as the lookups below require.
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"2"_s, u"3"_s})}, {u"f1"_s});
        ServerRailView *rail = showRail();
        QVERIFY(QTest::qWaitForWindowExposed(_rail.window));
        RailGuildEntry *before = rail->guildEntry(u"1"_s);
        RailGuildEntry *inFolder = rail->guildEntry(u"3"_s);
        // Both must exist before the change; two null pointers would compare equal afterwards and
        // prove nothing.
        QVERIFY(before && inFolder);
        RailItem *item = before->item();
        QWidget *picture = item->icon();
        QTest::mouseMove(item, item->rect().center());
        // Enter events arrive through the event loop, so the hover has to be awaited before it can
        // be shown to last.
        QVERIFY(test::spinUntil([&] { return item->hovered(); }));
        // The number of full layouts so far. It must stand still below, since a new count changes
        // an entry and not the arrangement.
        const int layouts = rail->rebuilds();

        // A mention arrives in server 3, inside the open folder.
        JsonMap channel = _rail.state().guilds().guilds()[2].channels().at(0).record();
        // The channel is not handed back to the state. The test relies on this write reaching the
        // record the state itself holds; otherwise the count of 4 expected below could not appear.
        channel.insert(u"mention_count"_s, qint64(4));
        // Raises the unread signal without marking the rail as changed, which is the case where
        // entries are to be updated in place.
        _rail.raiseUnread();

        // The same object, not an equal one: a rebuilt entry would look alike and still lose the
        // pointer's hover.
        QCOMPARE(rail->guildEntry(u"1"_s), before);
        QCOMPARE(rail->guildEntry(u"3"_s), inFolder);
        QCOMPARE(before->item(), item);
        QCOMPARE(item->icon(), picture);
        QVERIFY(item->hovered());
        QCOMPARE(rail->rebuilds(), layouts);
        QVERIFY(inFolder->item()->badge());
        QCOMPARE(inFolder->item()->badge()->count(), qint64(4));
    }

    void folderMovesItsBadgesToItsServersWhenOpened()
    {
        _rail.addGuilds(2);
        // Server 1 has two mentions, server 2 is merely unread. The closed folder must show 2 as a
        // mention badge, so the unread server neither adds to the number nor changes its kind.
        _rail.setGuilds({test::RailFixture::guildRecord(u"1"_s, u"S1"_s, 2),
                         test::RailFixture::guildRecord(u"2"_s, u"S2"_s, 0, true)});
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s, u"2"_s})});
        ServerRailView *rail = showRail();
        RailFolderView *folder = rail->folderView(u"f1"_s);
        QVERIFY(folder && !folder->open());
        QVERIFY(folder->header()->badge());
        QCOMPARE(folder->header()->badge()->count(), qint64(2));
        QVERIFY(folder->header()->badge()->mention());
        // A closed folder has no entries for its servers, so the lookup gives null until the
        // folder is opened.
        QVERIFY(!rail->guildEntry(u"1"_s));

        // Three steps belong together: set the folder's flag, mark the rail as changed, then
        // notify. The rail is looked at only after the last of them.
        _rail.state().unread()._setOpenRailFolder(u"f1"_s, true);
        _rail.state().unread()._railChanged();
        _rail.notify();
        // Opening keeps the folder's view and changes it in place. The badge passes from the
        // header to the server's entry, so the two mentions are never shown twice.
        QCOMPARE(rail->folderView(u"f1"_s), folder);
        QVERIFY(folder->open());
        QVERIFY(!folder->header()->badge());
        QVERIFY(rail->guildEntry(u"1"_s));
        QCOMPARE(rail->guildEntry(u"1"_s)->item()->badge()->count(), qint64(2));
    }

    void closedFolderHoldingTheOpenServerIsSelected()
    {
        _rail.addGuilds(2);
        // Index 1 is server "2", chosen before the rail is built, so its folder has to come up
        // selected from the start.
        _rail.state().navigation().setGuild(_rail.state().guilds().guilds()[1]);
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s, u"2"_s})});
        ServerRailView *rail = showRail();
        QVERIFY(rail->folderView(u"f1"_s)->header()->look().selected);
        _rail.state().unread()._setOpenRailFolder(u"f1"_s, true);
        _rail.state().unread()._railChanged();
        _rail.notify();
        // Once open, the folder passes the selection on to the server's own entry, so that one
        // place in the rail is marked and not two.
        QVERIFY(!rail->folderView(u"f1"_s)->header()->look().selected);
        QVERIFY(rail->guildEntry(u"2"_s)->item()->look().selected);
    }

    void pillHeights_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<qreal>("height");
        // Sets all three conditions to fix their order: selected beats hovered, which beats
        // unread. The height is 0.66 * 48 = 31.68, against 20 and 8 for the others.
        QTest::newRow("selected wins over hover") << true << true << true << 0.66 * 48;
        QTest::newRow("hovered") << false << true << true << qreal(20);
        QTest::newRow("unread") << false << true << false << qreal(8);
        QTest::newRow("nothing") << false << false << false << qreal(0);
    }
    void pillHeights()
    {
        QFETCH(bool, selected);
        QFETCH(bool, unread);
        QFETCH(bool, hover);
        QFETCH(qreal, height);
        RailItemLook look;
        look.label = u"S1"_s;
        look.selected = selected;
        look.unread = unread;
        _rail.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_rail.window));
        // The pointer away from where the entry will stand.
        QTest::mouseMove(_rail.window, QPoint(500, 500));
        // Delivers the move before the entry exists. A pointer left at its place by an earlier row
        // would otherwise hover it from the start and spoil the rows without hover.
        QCoreApplication::processEvents();
        const RailItem::Action none = [] {};
        // The window is the parent and deletes the entry in stop(), so the test does not.
        auto *item = new RailItem(*_rail.context, look, nullptr, none, _rail.window);
        item->show();
        QCoreApplication::processEvents();
        // Confirms the starting point, without which the hovered height could be right by
        // accident.
        QVERIFY(!item->hovered());
        if (hover) {
            QTest::mouseMove(item, item->rect().center());
            QVERIFY(test::spinUntil([&] { return item->hovered(); }));
        }
        // Still: the motion is off in tests, so the pill is at its target.
        QCOMPARE(item->pillHeight(), height);
    }

    // With motion on, hovering an entry tightens its corners and raises its
    // tile over the pill's time, not at once; selected entries start raised.
    void theTileMovesWithThePill()
    {
        // The context is made anew for each test, so turning the motion on here does not reach the
        // others.
        _rail.context->setAnimationsDisabled(false);
        _rail.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_rail.window));
        QTest::mouseMove(_rail.window, QPoint(500, 500));
        QCoreApplication::processEvents();
        RailItemLook look;
        look.label = u"S1"_s;
        const RailItem::Action none = [] {};
        auto *item = new RailItem(*_rail.context, look, nullptr, none, _rail.window);
        item->show();
        QCoreApplication::processEvents();
        // Values at rest: tile not raised, corner radius 16. They are the starting point of the
        // motion measured below.
        QCOMPARE(item->raise(), 0.0);
        QCOMPARE(item->tileRadius(), 16.0);
        QTest::mouseMove(item, item->rect().center());
        QVERIFY(test::spinUntil([&] { return item->hovered(); }));
        // Hover is on but the motion has not finished. A tile that jumped straight to its end
        // would already be at 1 here.
        QVERIFY(item->raise() < 1);
        // The motion has to land on exactly 1, not merely near it, or this wait would run out. At
        // that point the radius has gone from 16 down to 10.
        QVERIFY(test::spinUntil([&] { return item->raise() == 1; }));
        QCOMPARE(item->tileRadius(), 10.0);

        look.selected = true;
        auto *selected = new RailItem(*_rail.context, look, nullptr, none, _rail.window);
        // Read straight after construction, with no event loop in between, so a selected entry
        // cannot be getting there by motion.
        QCOMPARE(selected->raise(), 1.0);
    }

    void homeCountsOnlyFriendRequests()
    {
        ServerRailView *rail = showRail();
        // With no friend requests in the state, both numbers stay at zero.
        QCOMPARE(rail->homeEntry()->look().mentions, qint64(0));
        QCOMPARE(rail->homeEntry()->look().unreadCount, qint64(0));
        // No server has been opened, so the selection falls to the home entry.
        QVERIFY(rail->homeEntry()->look().selected);
    }
};

PLIMOR_UI_TEST_MAIN(RailTest)
#include "tst_rail.moc"
