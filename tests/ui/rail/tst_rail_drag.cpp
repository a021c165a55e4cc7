// Rearranging the rail: where a drop lands, the drop zones, scrolling near
// the edges, and real drags with the pointer.
#include "rail_fixture.h"

#include "state/navigation/navigation_state.h"
#include "state/servers/server_rail.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/shell/rail/rail_drag.h"
#include "ui/shell/rail/rail_folder.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/server_rail.h"

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Turns a move into short text so that a table row can state its expected result as a string.
// Guild drops read "at 2", "on 1" or "in f1 at 0", folder moves read "folder f1 to 3", and an
// empty optional reads "none".
QString describe(const std::optional<RailMove> &move)
{
    if (!move)
        return u"none"_s;
    if (const auto *folder = std::get_if<RailMove::FolderMove>(&move->move))
        return u"folder %1 to %2"_s.arg(folder->folderId).arg(folder->index);
    const auto &guild = std::get<RailMove::GuildMove>(move->move);
    if (const auto *at = std::get_if<DropAt>(&guild.drop))
        return u"at %1"_s.arg(at->index);
    if (const auto *on = std::get_if<DropOnGuild>(&guild.drop))
        return u"on %1"_s.arg(on->guildId);
    // DropInFolder is the last alternative left, so std::get needs no check here; a further kind
    // of drop would make it throw until it gets a branch above.
    const auto &in = std::get<DropInFolder>(guild.drop);
    // An empty position means appending to the folder and is written as "end", which keeps it
    // distinct from any number.
    return u"in %1 at %2"_s.arg(in.folderId, in.position ? QString::number(*in.position) : u"end"_s);
}

// Every server and the rail as shown: a server is its id, a folder is
// "<id>(<servers>)".
QString railText(const Rail &rail)
{
    // Top-level entries are separated by spaces and a folder's servers by commas, so server 1,
    // folder f1 with 2 and 3, and server 4 read "1 f1(2,3) 4".
    QStringList parts;
    for (const RailNodePtr &node : rail) {
        if (const RailFolder *folder = node->asFolder())
            parts << folder->id() + u'(' + folder->guilds().join(u',') + u')';
        else
            parts << node->id();
    }
    return parts.join(u' ');
}

} // namespace

class RailDragTest : public QObject {
    Q_OBJECT

    test::RailFixture _rail;

    // Sizes the window and puts a rail along its left edge. QVERIFY returns without a value and
    // can't be used in a function with a result, so a window that never appears is reported as
    // null and each caller has to check for it.
    ServerRailView *showRail(int height = 700)
    {
        _rail.window->resize(300, height);
        auto *rail = new ServerRailView(*_rail.context, _rail.window);
        rail->setGeometry(0, 0, 68, height);
        _rail.window->show();
        if (!QTest::qWaitForWindowExposed(_rail.window))
            return nullptr;
        return rail;
    }
    // The pointer helpers below send their events to the window, so widget positions have to be
    // mapped into its coordinates first.
    QPoint inWindow(QWidget *widget, QPoint local) { return widget->mapTo(_rail.window, local); }
    // A tile's centre, in the window.
    QPoint tileCentre(RailGuildEntry *entry) { return inWindow(entry->item(), entry->item()->tileRect().center()); }

    // Events go to the native window handle instead of a widget, so Qt itself works out which
    // widget is under the pointer and which one holds the grab, as with a real mouse.
    void press(QPoint at) { QTest::mousePress(_rail.window->windowHandle(), Qt::LeftButton, {}, at); }
    void move(QPoint at) { QTest::mouseMove(_rail.window->windowHandle(), at); }
    void release(QPoint at) { QTest::mouseRelease(_rail.window->windowHandle(), Qt::LeftButton, {}, at); }
    // Presses on `from`, moves in steps to `to` and, unless told, releases.
    void drag(QPoint from, QPoint to, bool drop = true)
    {
        press(from);
        // Multiplying before dividing makes the fourth step land exactly on `to`. From y 100 to y
        // 20 the steps are 80, 60, 40 and 20.
        for (int step = 1; step <= 4; ++step)
            move(from + (to - from) * step / 4);
        if (drop)
            release(to);
    }
    // Counts the PUT requests that reached the fake service. A save arrives some time after the
    // drop, so tests expecting one wait for the count instead of reading it at once.
    int railSaves() { return _rail.fixture.service->count("PUT", u"/users/@me/guild-rail"_s); }
    QString savedRail()
    {
        // Reads what the service has stored, not the client's state, and formats it through
        // railText so both sides can be compared as text.
        return railText(parseRail(_rail.fixture.service->records().guildRails.value(u"100"_s)[u"items"]));
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so each starts with a new fixture and a
    // save count of its own. If starting fails, QtTest skips the body.
    void init() { QVERIFY(_rail.start()); }
    void cleanup() { _rail.stop(); }

    void dropMoves_data()
    {
        // Whether f1 is open matters only to the spot built in dropMoves; the rail itself is the
        // same in every row.
        QTest::addColumn<bool>("folderOpen");
        QTest::addColumn<QString>("dragged"); // "f1" drags the folder
        QTest::addColumn<QString>("slot");    // "1", "f1", "in 3", "end"
        QTest::addColumn<RailZone>("zone");
        QTest::addColumn<QString>("move");
        // The rail: 1, f1(2, 3), 4.
        QTest::newRow("server before a server") << false << u"4"_s << u"1"_s << RailZone::before << u"at 0"_s;
        QTest::newRow("server on a server") << false << u"4"_s << u"1"_s << RailZone::on << u"on 1"_s;
        QTest::newRow("server after a server") << false << u"4"_s << u"1"_s << RailZone::after << u"at 1"_s;
        // The slot accepts this drag, as the railAccepts check in dropMoves expects, yet no move
        // results. Acceptance and the resulting move are separate answers.
        QTest::newRow("server on itself") << false << u"1"_s << u"1"_s << RailZone::on << u"none"_s;
        QTest::newRow("before a folder") << false << u"4"_s << u"f1"_s << RailZone::before << u"at 1"_s;
        QTest::newRow("on a folder appends") << false << u"4"_s << u"f1"_s << RailZone::on << u"in f1 at end"_s;
        // f1 has index 1, so the gap below it while closed is top-level position 2. The next row
        // uses the same slot and zone with the folder open, where that gap is the start of the
        // folder's contents.
        QTest::newRow("after a closed folder") << false << u"4"_s << u"f1"_s << RailZone::after << u"at 2"_s;
        QTest::newRow("after an open folder: first inside")
            << true << u"4"_s << u"f1"_s << RailZone::after << u"in f1 at 0"_s;
        // Server 3 is at position 1 in f1(2, 3), so before it is 1 and after it, in the next row,
        // is 2.
        QTest::newRow("before a server in a folder")
            << true << u"4"_s << u"in 3"_s << RailZone::before << u"in f1 at 1"_s;
        QTest::newRow("after a server in a folder")
            << true << u"4"_s << u"in 3"_s << RailZone::after << u"in f1 at 2"_s;
        // Server 2 leaves position 0 of the same folder, so the gap after 3 drops from 2 to 1.
        // Positions inside a folder are counted with the dragged server already taken out.
        QTest::newRow("within its own folder, counted without itself")
            << true << u"2"_s << u"in 3"_s << RailZone::after << u"in f1 at 1"_s;
        // At the top level the dragged entry is still counted: the rail holds three entries, so
        // the end is 3 even though server 1 leaves position 0.
        QTest::newRow("server on the end slot") << false << u"1"_s << u"end"_s << RailZone::after << u"at 3"_s;
        QTest::newRow("folder before a server")
            << false << u"f1"_s << u"1"_s << RailZone::before << u"folder f1 to 0"_s;
        QTest::newRow("folder after a server") << false << u"f1"_s << u"4"_s << RailZone::after << u"folder f1 to 3"_s;
        QTest::newRow("folder on its own header") << false << u"f1"_s << u"f1"_s << RailZone::after << u"none"_s;
        // Folders don't nest, so a slot inside a folder takes servers only. This is the one row
        // for which dropMoves expects railAccepts to be false.
        QTest::newRow("folder on a server inside a folder")
            << true << u"f1"_s << u"in 3"_s << RailZone::before << u"none"_s;
        // For a folder the after zone adds one to the slot's index: 2 + 1 = 3 for server 4, and 3
        // + 1 = 4 for the end slot. A server dropped on the end slot expects the plain 3.
        QTest::newRow("folder on the end slot")
            << false << u"f1"_s << u"end"_s << RailZone::after << u"folder f1 to 4"_s;
    }
    void dropMoves()
    {
        QFETCH(bool, folderOpen);
        QFETCH(QString, dragged);
        QFETCH(QString, slot);
        QFETCH(RailZone, zone);
        QFETCH(QString, move);
        const Rail rail({RailGuild::create(u"1"_s), RailFolder::create(u"f1"_s, {}, {}, {u"2"_s, u"3"_s}),
                         RailGuild::create(u"4"_s)});
        // The spot is filled in by hand as a slot would describe itself, so these rows need no
        // widgets. Fields left alone keep their defaults; the end slot, for one, has neither a
        // server nor a folder.
        RailSpot spot;
        if (slot == u"end") {
            spot.index = 3;
        } else if (slot == u"f1") {
            // A folder's header carries the folder's id but no server id, and inFolder stays
            // false, which tells it apart from the entries inside the folder.
            spot.index = 1;
            spot.folderId = u"f1"_s;
            spot.open = folderOpen;
        } else if (slot.startsWith(u"in "_s)) {
            // For an entry inside a folder, index is the folder's own place at the top level, here
            // 1, not the entry's place within the folder.
            spot.index = 1;
            // Skips the three characters of "in ", leaving the server's id.
            spot.guildId = slot.mid(3);
            spot.folderId = u"f1"_s;
            spot.inFolder = true;
        } else {
            spot.index = slot == u"1" ? 0 : 2;
            spot.guildId = slot;
        }
        const RailDrag payload = dragged.startsWith(u'f') ? RailDrag::folder(dragged) : RailDrag::guild(dragged);
        // Only a folder over an entry inside a folder is refused; all other pairs in the table
        // must be accepted, including those that end in no move.
        QCOMPARE(railAccepts(spot, payload), !(payload.folderId && spot.inFolder));
        QCOMPARE(describe(railDropMove(rail, payload, spot, zone)), move);
    }

    void dropInAFolderThatIsGoneDoesNothing()
    {
        // The dragged server is still in the rail, but the folder named by the spot is not, as
        // when the folder disappears while a drag is under way. The result has to be empty instead
        // of a move into an unknown folder.
        const Rail rail({RailGuild::create(u"1"_s)});
        RailSpot spot;
        spot.guildId = u"2"_s;
        spot.folderId = u"gone"_s;
        spot.inFolder = true;
        QCOMPARE(describe(railDropMove(rail, RailDrag::guild(u"1"_s), spot, RailZone::before)), u"none"_s);
    }

    void zones_data()
    {
        QTest::addColumn<bool>("folderDrag");
        QTest::addColumn<bool>("allowOn");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<RailZone>("zone");
        // A slot 100 high.
        QTest::newRow("top part") << false << true << qreal(27) << RailZone::before;
        // Both limits belong to the middle: 28 and 72 give on, while 27 and 73 fall outside it.
        QTest::newRow("middle from 28 %") << false << true << qreal(28) << RailZone::on;
        QTest::newRow("middle to 72 %") << false << true << qreal(72) << RailZone::on;
        QTest::newRow("lower part") << false << true << qreal(73) << RailZone::after;
        // Without a middle the slot splits at half its height, and the half itself counts as
        // lower: 40 is before and 50 is after.
        QTest::newRow("no middle without allowOn") << false << false << qreal(40) << RailZone::before;
        QTest::newRow("lower half without allowOn") << false << false << qreal(50) << RailZone::after;
        // A folder gets the same split at half even where allowOn is true, since it can't be put
        // into a server or another folder.
        QTest::newRow("a folder never lands on") << true << true << qreal(50) << RailZone::after;
    }
    void zones()
    {
        QFETCH(bool, folderDrag);
        QFETCH(bool, allowOn);
        QFETCH(qreal, y);
        QFETCH(RailZone, zone);
        const RailDrag payload = folderDrag ? RailDrag::folder(u"f"_s) : RailDrag::guild(u"1"_s);
        QCOMPARE(railZoneAt(payload, allowOn, y, 100), zone);
    }

    void scrollSpeedNearTheEdges_data()
    {
        // The speeds are pixels for each 16 ms step, negative towards the start. The expected
        // values lie on a line of 0.2 for each pixel inside a 56 pixel edge: (56 - 20) * 0.2 =
        // 7.2, and 56 * 0.2 = 11.2 at the edge itself.
        QTest::addColumn<qreal>("y");
        QTest::addColumn<qreal>("speed");
        // A box 400 high.
        QTest::newRow("20 below the top") << qreal(20) << qreal(-7.2);
        QTest::newRow("at the top") << qreal(0) << qreal(-11.2);
        // The speed keeps growing once the pointer is outside the box: (56 + 30) * 0.2 = 17.2.
        QTest::newRow("above the top") << qreal(-30) << qreal(-17.2);
        QTest::newRow("middle") << qreal(200) << qreal(0);
        QTest::newRow("20 above the bottom") << qreal(380) << qreal(7.2);
    }
    void scrollSpeedNearTheEdges()
    {
        QFETCH(qreal, y);
        QFETCH(qreal, speed);
        // Values such as 7.2 have no exact binary form, so the comparison allows a tiny
        // difference.
        QVERIFY(qAbs(RailAutoScroll::speedAt(y, 400) - speed) < 1e-9);
    }

    void nudgeScrollsInVirtualTime()
    {
        _rail.addGuilds(30);
        ServerRailView *rail = showRail(400);
        QVERIFY(rail);
        RailAutoScroll *scroll = rail->autoScroll();
        QScrollBar *bar = scroll->scrollArea()->verticalScrollBar();
        // A scroll bar clamps its value to its range. Without enough servers to scroll through,
        // the start at 200 would be cut short and the sums below would be wrong.
        QVERIFY(bar->maximum() > 300);
        bar->setValue(200);
        QWidget *viewport = scroll->scrollArea()->viewport();
        // nudge takes a global position. The point is 20 below the viewport's top, which gives
        // -7.2 a step whatever the viewport's height.
        scroll->nudge(viewport->mapToGlobal(QPoint(30, 20)));
        QVERIFY(scroll->scrolling());
        // 80 ms of the fixture's clock are five steps of 16 ms, so the offset goes from 200 to 200
        // - 36 = 164.
        _rail.fixture.clock->advance(Milliseconds(80));
        QVERIFY(qAbs(scroll->offset() - (200 - 5 * 7.2)) < 1e-6);
        // A later nudge changes the speed without restarting the steps.
        scroll->nudge(viewport->mapToGlobal(QPoint(30, 0)));
        _rail.fixture.clock->advance(Milliseconds(16));
        // One more step at the new speed gives 164 - 11.2 = 152.8. The scroll bar holds whole
        // numbers only, so the fraction has to be kept in offset().
        QVERIFY(qAbs(scroll->offset() - (200 - 5 * 7.2 - 11.2)) < 1e-6);
        // At half height the speed is zero, which has to end the scrolling altogether; the time
        // advanced afterwards shows that no step is still pending.
        scroll->nudge(viewport->mapToGlobal(QPoint(30, viewport->height() / 2)));
        QVERIFY(!scroll->scrolling());
        const qreal still = scroll->offset();
        _rail.fixture.clock->advance(Milliseconds(160));
        QCOMPARE(scroll->offset(), still);
        // Never past the start.
        scroll->nudge(viewport->mapToGlobal(QPoint(30, -200)));
        // Even at 11.2 a step, the speed at the very edge, 40 steps would cover 448 pixels, well
        // over the 152.8 left, so the offset has to be held at 0.
        _rail.fixture.clock->advance(Milliseconds(16 * 40));
        QCOMPARE(scroll->offset(), 0.0);
        scroll->stop();
    }

    void serverOntoAnotherMakesAFolder()
    {
        _rail.addGuilds(3);
        _rail.setRail(JsonList{test::RailFixture::loose(u"1"_s), test::RailFixture::loose(u"2"_s),
                               test::RailFixture::loose(u"3"_s)});
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        // The drop destroys these entries later on. QPointer turns null when that happens, which
        // the end of the test relies on; a plain pointer would dangle.
        QPointer<RailGuildEntry> dragged = rail->guildEntry(u"3"_s);
        QPointer<RailGuildEntry> target = rail->guildEntry(u"1"_s);
        // Keeps the button down, because the floating tile, its effect and the mark on the target
        // exist only while the drag lasts.
        drag(tileCentre(dragged), tileCentre(target), false);
        QVERIFY(dragged->source()->dragging());
        QVERIFY(dragged->source()->floating());
        QVERIFY(dragged->item()->graphicsEffect());
        // The zone belongs to the slot around an entry, not to the entry, so it is reached through
        // the parent widget.
        QPointer<RailSlot> slot = qobject_cast<RailSlot *>(target->parentWidget());
        QVERIFY(slot);
        QCOMPARE(slot->zone(), std::optional<RailZone>(RailZone::on));
        QVERIFY(slot->findChild<QWidget *>(u"rail-drop-on"_s)->isVisible());
        release(tileCentre(target));
        QVERIFY(test::spinUntil([&] { return railSaves() == 1; }));
        // The drop creates the folder's id, so it can't be known beforehand and is read from the
        // state. The folder takes the target's place at index 0.
        const QString folderId = _rail.state().rail().guildRail().at(0)->id();
        // The target comes first in the new folder and the dragged server second, whatever their
        // ids.
        QCOMPARE(railText(_rail.state().rail().guildRail()), folderId + u"(1,3) 2"_s);
        QVERIFY(test::spinUntil([&] { return savedRail() == folderId + u"(1,3) 2"_s; }));
        // The entry of the dragged server went into the new folder's view.
        QVERIFY(test::spinUntil([&] { return rail->folderView(folderId) != nullptr; }));
        // Both servers went into the new folder's view; their slots left
        // the top level.
        QVERIFY(test::spinUntil([&] { return !dragged && !target; }));
        QVERIFY(!rail->findChild<QWidget *>(u"rail-drag-feedback"_s));
    }

    void escapeCancelsTheDrag()
    {
        _rail.addGuilds(2);
        _rail.setRail(JsonList{test::RailFixture::loose(u"1"_s), test::RailFixture::loose(u"2"_s)});
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        QPointer<RailGuildEntry> dragged = rail->guildEntry(u"2"_s);
        QPointer<RailGuildEntry> target = rail->guildEntry(u"1"_s);
        drag(tileCentre(dragged), tileCentre(target), false);
        QVERIFY(dragged->source()->dragging());
        // The button is still down here, so Escape has to undo the dragging state, the floating
        // tile and its effect without waiting for a release.
        QTest::keyClick(_rail.window, Qt::Key_Escape);
        QVERIFY(!dragged->source()->dragging());
        QVERIFY(!dragged->source()->floating());
        QVERIFY(!dragged->item()->graphicsEffect());
        // The release that follows drops nothing.
        release(tileCentre(target));
        // A save that should not happen can't be waited for, so this gives a stray one time to
        // reach the service before the count is read.
        QTest::qWait(30);
        QCOMPARE(railSaves(), 0);
        QCOMPARE(railText(_rail.state().rail().guildRail()), u"1 2"_s);
    }

    void aTapIsNoDrag()
    {
        _rail.addGuilds(2);
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        RailGuildEntry *entry = rail->guildEntry(u"2"_s);
        // Press and release at one point, with no movement between them, must not start a drag.
        QTest::mouseClick(_rail.window->windowHandle(), Qt::LeftButton, {}, tileCentre(entry));
        QVERIFY(!entry->source()->dragging());
        QVERIFY(!entry->item()->graphicsEffect());
        // The tap opened the server instead.
        QVERIFY(test::spinUntil([&] {
            const std::optional<Guild> &open = _rail.state().navigation().guild();
            return open && open->id() == u"2";
        }));
        QCOMPARE(railSaves(), 0);
        // Lets the opening's own requests end before the double goes.
        QTest::qWait(200);
    }

    void folderOntoTheEndSlot()
    {
        _rail.addGuilds(3);
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s, u"2"_s}), test::RailFixture::loose(u"3"_s)});
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        RailFolderView *folder = rail->folderView(u"f1"_s);
        QWidget *end = rail->findChild<QWidget *>(u"rail-end"_s);
        QVERIFY(folder && end);
        // A folder is dragged by its header; its view also contains the servers when it is open.
        const QPoint from = inWindow(folder->header(), folder->header()->tileRect().center());
        drag(from, inWindow(end, end->rect().center()));
        QVERIFY(test::spinUntil([&] { return railSaves() == 1; }));
        QCOMPARE(railText(_rail.state().rail().guildRail()), u"3 f1(1,2)"_s);
        // The same view object must still be there after the move: the rail reorders its views by
        // folder instead of building new ones.
        QCOMPARE(rail->folderView(u"f1"_s), folder);
    }

    void folderDragLeavesServersInsideFoldersUnmarked()
    {
        _rail.addGuilds(3);
        // f2 is the open folder, so server 3 has an entry of its own that the drag can be held
        // over.
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s, u"2"_s}),
                               test::RailFixture::folder(u"f2"_s, {u"3"_s})},
                      {u"f2"_s});
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        RailFolderView *folder = rail->folderView(u"f1"_s);
        RailGuildEntry *inside = rail->guildEntry(u"3"_s);
        QVERIFY(inside);
        drag(inWindow(folder->header(), folder->header()->tileRect().center()), tileCentre(inside), false);
        auto *slot = qobject_cast<RailSlot *>(inside->parentWidget());
        QVERIFY(slot);
        // The slot refuses the folder and so has no zone. Releasing there then has nothing to
        // carry out, and no save may follow.
        QVERIFY(!slot->zone());
        release(tileCentre(inside));
        QTest::qWait(20);
        QCOMPARE(railSaves(), 0);
    }

    void scrollsNearAnEdgeDuringADrag()
    {
        _rail.addGuilds(30);
        ServerRailView *rail = showRail(520);
        QVERIFY(rail);
        RailAutoScroll *scroll = rail->autoScroll();
        QWidget *viewport = scroll->scrollArea()->viewport();
        RailGuildEntry *entry = rail->guildEntry(u"1"_s);
        // 16 pixels above the viewport's bottom gives (56 - 16) * 0.2 = 8 pixels a step. Measuring
        // from the viewport matters, as the edge that counts is the list's and not the window's.
        const QPoint nearBottom = viewport->mapTo(_rail.window, QPoint(34, viewport->height() - 16));
        drag(tileCentre(entry), nearBottom, false);
        QVERIFY(scroll->scrolling());
        QVERIFY(qAbs(scroll->speed() - 8) < 1e-9);
        // Ten steps of 8 pixels give 80. The clock moves only when told to, so the offset is still
        // 0 when the drag reaches the edge.
        _rail.fixture.clock->advance(Milliseconds(16 * 10));
        QVERIFY(qAbs(scroll->offset() - 80) < 1e-6);
        // Releasing has to stop the scrolling too, or the list would go on moving with no drag
        // left to stop it.
        release(nearBottom);
        QVERIFY(!scroll->scrolling());
        const qreal stopped = scroll->offset();
        _rail.fixture.clock->advance(Milliseconds(160));
        QCOMPARE(scroll->offset(), stopped);
    }

    // The list scrolling under a pointer that stands still brings other
    // slots under it; the marks move with them.
    void marksFollowTheScrollingUnderAStillPointer()
    {
        _rail.addGuilds(30);
        ServerRailView *rail = showRail(520);
        QVERIFY(rail);
        QWidget *viewport = rail->autoScroll()->scrollArea()->viewport();
        const QPoint nearBottom = viewport->mapTo(_rail.window, QPoint(34, viewport->height() - 16));
        drag(tileCentre(rail->guildEntry(u"1"_s)), nearBottom, false);
        // Collects every slot that shows a zone, so the test also catches a mark left behind on
        // the previous slot, not just a missing new one.
        const auto marked = [rail] {
            QList<RailSlot *> slots;
            for (RailSlot *slot : rail->findChildren<RailSlot *>())
                if (slot->zone())
                    slots << slot;
            return slots;
        };
        QCOMPARE(marked().size(), 1);
        QPointer<RailSlot> first = marked().constFirst();
        // No pointer event is sent during these 20 steps, so the change of slot can come only from
        // the scrolling itself.
        _rail.fixture.clock->advance(Milliseconds(16 * 20));
        QCOMPARE(marked().size(), 1);
        QVERIFY(marked().constFirst() != first);
        // The list moves towards its end, so the slot now under the pointer must stand later in
        // the rail than the first one.
        QVERIFY(marked().constFirst()->spot().index > first->spot().index);
        release(nearBottom);
        QVERIFY(marked().isEmpty());
    }

    // A slot's gap opens over a short time and closes the same way.
    void gapOpensOverItsTime()
    {
        // Turns animations on for this test, since with them off there would be no partly open gap
        // to see.
        _rail.context->setAnimationsDisabled(false);
        _rail.addGuilds(3);
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        RailGuildEntry *target = rail->guildEntry(u"1"_s);
        auto *slot = qobject_cast<RailSlot *>(target->parentWidget());
        QVERIFY(slot);
        // 2 pixels below the slot's top lies in its before zone, which opens the gap above the
        // slot.
        const QPoint upper = inWindow(slot, QPoint(34, 2));
        drag(tileCentre(rail->guildEntry(u"3"_s)), upper, false);
        QCOMPARE(slot->zone(), std::optional<RailZone>(RailZone::before));
        // The zone is set at once, but the gap grows with the clock, which has not moved yet.
        QCOMPARE(slot->gapAbove(), 0.0);
        _rail.fixture.clock->advance(Milliseconds(48));
        QVERIFY(slot->gapAbove() > 0 && slot->gapAbove() < RailSlot::gap);
        // 48 + 112 = 160 ms is the whole opening time, and the gap must then be exactly full.
        _rail.fixture.clock->advance(Milliseconds(112));
        QCOMPARE(slot->gapAbove(), qreal(RailSlot::gap));
        // The space is made of two parts, the slot's own margin and its layout's margin. Only
        // their sum has to equal the gap, so changing one means adjusting the other.
        QCOMPARE(slot->contentsMargins().top() + slot->layout()->contentsMargins().top(), RailSlot::gap);
        // Away from the slot the gap closes again, over the same time.
        move(inWindow(rail, QPoint(34, rail->height() - 4)));
        QVERIFY(!slot->zone());
        QCOMPARE(slot->gapAbove(), qreal(RailSlot::gap));
        _rail.fixture.clock->advance(Milliseconds(160));
        QCOMPARE(slot->gapAbove(), 0.0);
        release(inWindow(rail, QPoint(34, rail->height() - 4)));
    }

    void aRefusedMoveShowsItsToastAndKeepsTheRail()
    {
        _rail.addGuilds(3);
        _rail.setRail(JsonList{test::RailFixture::loose(u"1"_s), test::RailFixture::loose(u"2"_s),
                               test::RailFixture::loose(u"3"_s)});
        // The refusal has to be in place before the drag, because the drop sends its save without
        // further prompting.
        _rail.fixture.service->route("PUT", u"/users/@me/guild-rail"_s, [](const test::FakeRequest &) {
            return test::FakeReply::error(403, u"forbidden"_s, u"No"_s);
        });
        // showRail sets the window to 300 wide, so the wider size below has to come after it.
        ServerRailView *rail = showRail();
        QVERIFY(rail);
        // Wide enough for the desktop's toasts.
        _rail.window->resize(1000, 700);
        drag(tileCentre(rail->guildEntry(u"3"_s)), tileCentre(rail->guildEntry(u"1"_s)));
        QList<ToastPointer> toasts;
        QVERIFY(test::spinUntil([&] {
            toasts = PToasts::of(_rail.window, *_rail.context)->toasts();
            return !toasts.isEmpty();
        }));
        QVERIFY(toasts.first()->error);
        // The service's own rail (here none kept) replaces the refused one.
        QCOMPARE(railText(_rail.state().rail().guildRail()), u"1 2 3"_s);
        // Checks the widgets as well as the state: the slots must be back in the old order too.
        // The first key is not a server's slot and is left out.
        QCOMPARE(rail->keys().mid(1, 3), (QStringList{u"rail-slot-1"_s, u"rail-slot-2"_s, u"rail-slot-3"_s}));
    }

    void noNewFolderPastTheLimit()
    {
        // Two loose servers, plus one for each folder, so that the rail already holds as many
        // folders as are allowed.
        _rail.addGuilds(2 + int(railFolderLimit));
        JsonList items{test::RailFixture::loose(u"1"_s), test::RailFixture::loose(u"2"_s)};
        // Folder x0 holds server 3, x1 holds server 4 and so on, after the loose servers 1 and 2.
        for (int k = 0; k < railFolderLimit; ++k)
            items.append(test::RailFixture::folder(u"x%1"_s.arg(k), {QString::number(k + 3)}));
        _rail.setRail(items);
        const QString before = railText(_rail.state().rail().guildRail());
        RailSpot spot;
        spot.guildId = u"1"_s;
        // Calls railDrop directly, with no widgets involved. A server dropped on another would
        // normally make a folder, as in dropMoves; awaiting the result makes sure any save would
        // have been sent before the count is read.
        test::await(railDrop(_rail.state(), RailDrag::guild(u"2"_s), spot, RailZone::on));
        QCOMPARE(railSaves(), 0);
        QCOMPARE(railText(_rail.state().rail().guildRail()), before);
    }
};

// The test class is declared in a .cpp, so moc's output for it has to be included at the end,
// after the class is complete.
PLIMOR_UI_TEST_MAIN(RailDragTest)
#include "tst_rail_drag.moc"
