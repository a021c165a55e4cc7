/*
 * Drives a keyed list that keeps widgets just for rows in or near its view, and checks scroll
 * position, widget identity, row geometry and build counts after changes. Most tests make a
 * HistoryView, wait until its window is exposed, let queued events run, record widgets or
 * positions, change the list and compare. Rows come from historyRows, whose key doubles as the
 * widget's object name, so a widget found in the view leads back to its key. QPointers show which
 * widgets survived, and a counter inside the builders shows how many were made. Tests of motion
 * install a manual clock before the list exists and step it by hand.
 */
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/page/lazy_rows_heights.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace plimor;

namespace {

// Varied heights, as a conversation's messages have: 24 to 119 px.
int historyRowHeight(int id)
{
    // In C++ the remainder of a negative number is negative, so 96 is added and the remainder
    // taken again; this keeps rows with negative ids in range. Id -1 gives -37, then 59, so 83 px;
    // id 2 gives 74, so 98 px.
    return 24 + ((id * 37) % 96 + 96) % 96;
}

QString historyKey(int id)
{
    // The same string is the row's key and its widget's object name, and it must be unique within
    // a list. Negative ids give keys such as "m-50", which never meet those of the rows counted
    // from 0.
    return u"m%1"_qs.arg(id);
}

// Rows `from` .. `to` - 1 of a history; `built` counts the widgets made.
std::vector<LazyRows::KeyedRow> historyRows(int from, int to, int *built = nullptr, quint64 revision = 0)
{
    std::vector<LazyRows::KeyedRow> rows;
    // The difference is held at 0 or above before the cast, since a negative int turned into
    // size_t would ask for an enormous reserve.
    rows.reserve(size_t(std::max(0, to - from)));
    for (int id = from; id < to; ++id) {
        // The builder runs later, when the list needs the widget, so it holds the id by value. It
        // holds the counter by address, so the counter must outlive each list that may still call
        // the builder.
        rows.push_back({historyKey(id),
                        [id, built]() -> QWidget * {
                            if (built)
                                ++*built;
                            auto *row = new QWidget;
                            // Tests go from a widget back to its key through this name; without
                            // it, lookups by objectName() would find no row.
                            row->setObjectName(historyKey(id));
                            // A fixed height makes the measured height predictable, whatever the
                            // list's width.
                            row->setFixedHeight(historyRowHeight(id));
                            return row;
                        },
                        revision});
    }
    return rows;
}

// A conversation-shaped list on screen: bottom-anchored, building ahead.
struct HistoryView {
    static constexpr int viewHeight = 600;

    // The rows and the size are set while the list is still hidden, when keyed rows build nothing,
    // so the first widgets are made for the final 400 by 600 size.
    explicit HistoryView(PlimorContext &context, int count = 10000)
        : list(context, LazyRows::Options{.bottomAnchored = true, .buildAhead = LazyRows::conversationBuildAhead}, {})
    {
        rows = historyRows(0, count, &built);
        list.setKeyedRows(rows);
        list.resize(400, viewHeight);
        list.show();
    }

    QScrollBar *bar() const { return list.scrollArea()->verticalScrollBar(); }
    QWidget *viewport() const { return list.scrollArea()->viewport(); }
    // Relative to the viewport, not to the scrolled content: 0 is the view's top edge, and a row
    // that starts above it has a negative y.
    int yInView(QWidget *row) const { return row->mapTo(viewport(), QPoint(0, 0)).y(); }
    // The first row whose bottom is below the view's top.
    QWidget *firstVisibleRow() const
    {
        // Rows that aren't built have no widget and are skipped, as are rows built ahead that end
        // at or above the top edge. A row at y -30 with a height of 40 ends at 10, so it counts as
        // visible. Of the rows left, the one with the smallest y wins; the result is null when
        // there is none.
        QWidget *best = nullptr;
        for (int i = 0; i < list.rowCount(); ++i) {
            QWidget *row = list.liveRow(i);
            if (row && yInView(row) + row->height() > 0 && (!best || yInView(row) < yInView(best)))
                best = row;
        }
        return best;
    }
    void append(std::vector<LazyRows::KeyedRow> more)
    {
        // `rows` mirrors what the list was last given, because setKeyedRows takes the whole
        // sequence. Tests that call insertRows or removeRow on the list itself leave this copy
        // behind, so they must not pass it to setKeyedRows afterwards unless that is the change
        // they want.
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        list.setKeyedRows(rows);
    }

    // Declared before the list, since the builders write to it by address and members are
    // destroyed in reverse order.
    int built = 0;
    std::vector<LazyRows::KeyedRow> rows;
    LazyRows list;
};

} // namespace

class LazyRowsTest : public QObject {
    Q_OBJECT

    PlimorContext _context;

private Q_SLOTS:
    // Qt Test runs this before each test function and each of its data rows. The context is shared
    // by them all, so a test that turns animations off would otherwise change the ones after it.
    void init() { _context.setAnimationsDisabled(false); }

    void heightsFindRowsAndOffsets()
    {
        detail::LazyRowHeights heights;
        // With no rows there is no index to clamp to, hence -1.
        QCOMPARE(heights.rowAt(10), -1);
        // The tops are 0, 10, 10, 40 and 60, and the total is 65. A y above the first row or below
        // the last gives the nearest row rather than -1, as -5 and 1000 show.
        heights.assign({10, 0, 30, 20, 5});
        QCOMPARE(heights.total(), 65);
        QCOMPARE(heights.top(3), 40);
        QCOMPARE(heights.rowAt(-5), 0);
        QCOMPARE(heights.rowAt(9), 0);
        // A row of no height holds no y: the next one does.
        QCOMPARE(heights.rowAt(10), 2);
        QCOMPARE(heights.rowAt(40), 3);
        QCOMPARE(heights.rowAt(1000), 4);
        // Growing the empty row moves each later top down by 100: row 2 goes from 10 to 110 and
        // the total from 65 to 165. Row 1 now covers 10 to 109, so y 50 belongs to it.
        heights.setHeight(1, 100);
        QCOMPARE(heights.top(2), 110);
        QCOMPARE(heights.rowAt(50), 1);
        QCOMPARE(heights.total(), 165);
    }

    void liveRowsStayFewOverTenThousand()
    {
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        // What fits in the view and the build-ahead on either side, in rows of
        // the smallest height, and the two rows cut at the edges.
        const int bound = (HistoryView::viewHeight + 2 * LazyRows::conversationBuildAhead) / 24 + 2;
        QVERIFY(view.list.atBottom());
        QVERIFY(view.list.liveRowFor(historyKey(9999)));
        QVERIFY2(view.list.liveRowCount() <= bound, qPrintable(QString::number(view.list.liveRowCount())));
        // Rows within the build-ahead above the view are built already.
        const QRect last = *view.list.rowGeometry(historyKey(9999));
        // An index, not a key: that of the row just above the newest. The loop walks up from
        // there.
        const int aheadKey = view.list.indexOf(historyKey(9999)) - 1;
        QVERIFY(last.height() < HistoryView::viewHeight);
        for (int i = aheadKey; i >= 0; --i) {
            const QRect geometry = *view.list.rowGeometry(historyKey(i));
            // At the bottom, the view's top lies one view height above the end of the newest row.
            // The walk ends at the first row that lies wholly more than the build-ahead above that
            // edge; each row before it must have a widget.
            if (geometry.bottom() < last.bottom() - HistoryView::viewHeight - LazyRows::conversationBuildAhead)
                break;
            QVERIFY2(view.list.liveRow(i), qPrintable(historyKey(i)));
        }
        // 50 steps of 120 px go 6000 px up, far enough for the newest row to lose its widget. No
        // queued events run between the steps.
        for (int step = 0; step < 50; ++step)
            view.bar()->setValue(view.bar()->value() - 120);
        QCoreApplication::processEvents();
        QVERIFY(!view.list.liveRowFor(historyKey(9999)));
        QVERIFY2(view.list.liveRowCount() <= bound, qPrintable(QString::number(view.list.liveRowCount())));
        // One jump over thousands of rows. The live count must hold here too, and the limit on
        // `built` below shows that the rows jumped over weren't built on the way.
        view.bar()->setValue(view.bar()->maximum() / 2);
        QCoreApplication::processEvents();
        QVERIFY2(view.list.liveRowCount() <= bound, qPrintable(QString::number(view.list.liveRowCount())));
        QVERIFY2(view.built < 8 * bound, qPrintable(QString::number(view.built)));
    }

    void arrivalAtTheBottomKeepsEveryRowAndStaysInView_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("short row") << 30 << false;
        QTest::newRow("short row, inserted") << 30 << true;
        QTest::newRow("taller than the view") << 900 << false;
    }
    void arrivalAtTheBottomKeepsEveryRowAndStaysInView()
    {
        QFETCH(int, height);
        QFETCH(bool, inserted);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        // A QPointer turns null when its widget is destroyed, so this list later tells which rows
        // were kept and which were dropped.
        QList<QPointer<QWidget>> before;
        for (int i = 0; i < view.list.rowCount(); ++i) {
            if (QWidget *row = view.list.liveRow(i)) {
                // The index is stored on the widget itself, so the check afterwards shows that the
                // widget still stands for the same row. Rows added at the end don't shift earlier
                // indexes.
                row->setProperty("seen", i);
                before << row;
            }
        }
        QVERIFY(!before.isEmpty());
        const int builtBefore = view.built;

        // This builder doesn't touch the counter, so an unchanged `built` means that no history
        // row was made again.
        LazyRows::KeyedRow arrival{u"new"_qs, [height] {
                                       auto *row = new QWidget;
                                       row->setFixedHeight(height);
                                       return row;
                                   }};
        if (inserted)
            view.list.insertRows(view.list.rowCount(), {arrival});
        else
            view.append({arrival});
        // Plain processEvents doesn't deliver deferred deletes posted at this same loop level.
        // Sending them here destroys widgets given up with deleteLater, so the QPointers are up to
        // date when they are read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        QCOMPARE(view.built, builtBefore);
        QWidget *arrived = view.list.liveRowFor(u"new"_qs);
        QVERIFY(arrived);
        QVERIFY(view.list.atBottom());
        // The row's end meets the view's end whatever its height. The 900 px row therefore starts
        // at y -300 in the 600 px view.
        QCOMPARE(view.yInView(arrived) + arrived->height(), view.viewport()->height());
        // Rows still in view or within the build-ahead are the same objects.
        for (const QPointer<QWidget> &row : before) {
            if (!row)
                continue;
            QCOMPARE(view.list.liveRowFor(row->objectName()), row.data());
            QCOMPARE(row->property("seen").toInt(), view.list.indexOf(row->objectName()));
        }
        // The arrival pushes the others up by its height, and the smallest row is 24 px. So 30 px
        // may cost 30 / 24 + 1 = 2 rows at most, and 900 px may cost 38.
        const int kept =
            int(std::count_if(before.begin(), before.end(), [](const auto &row) { return !row.isNull(); }));
        // Only what the arrival pushed beyond the build-ahead went.
        QVERIFY2(kept >= before.size() - height / 24 - 1, qPrintable(u"%1 of %2"_qs.arg(kept).arg(before.size())));
    }

    void rowsAddedAboveLeaveTheFirstVisibleRowInPlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<qreal>("fraction");
        QTest::addColumn<bool>("inserted");
        // Reading the oldest rows: the page asked for when the top is reached.
        QTest::newRow("at the top") << historyKey(0) << 0.0 << false;
        QTest::newRow("at the top, inserted") << historyKey(0) << 0.0 << true;
        QTest::newRow("in the middle") << historyKey(5000) << 0.35 << false;
        // Rows 9990 to 9999 add up to 669 px, more than the 540 px below a row placed at y 60. The
        // row can thus reach its place without the view ending up at the bottom, which the test
        // requires.
        QTest::newRow("near the bottom") << historyKey(9990) << 0.1 << false;
    }
    void rowsAddedAboveLeaveTheFirstVisibleRowInPlace()
    {
        QFETCH(QString, target);
        QFETCH(qreal, fraction);
        QFETCH(bool, inserted);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        view.list.scrollToKey(target, fraction);
        QCoreApplication::processEvents();
        QVERIFY(!view.list.atBottom());
        // Not always the target: at a fraction of 0.35 other rows fill the space above it, and the
        // topmost of those is the one that must hold still.
        QPointer<QWidget> first = view.firstVisibleRow();
        QVERIFY(first);
        const int y = view.yInView(first);

        std::vector<LazyRows::KeyedRow> older = historyRows(-50, 0);
        if (inserted) {
            view.list.insertRows(0, older);
        } else {
            // The present rows go after the older page, and the whole sequence is handed over. The
            // list has to find out by key that 50 rows came in front.
            older.insert(older.end(), view.rows.begin(), view.rows.end());
            view.rows = std::move(older);
            view.list.setKeyedRows(view.rows);
        }
        QCoreApplication::processEvents();

        QVERIFY(first);
        QCOMPARE(view.list.liveRowFor(first->objectName()), first.data());
        // One pixel of difference is allowed here, but the widget has to be the very same object.
        QVERIFY2(std::abs(view.yInView(first) - y) <= 1, qPrintable(u"%1 -> %2"_qs.arg(y).arg(view.yInView(first))));
        QCOMPARE(view.list.rowCount(), 10050);
        QCOMPARE(view.list.indexOf(historyKey(-50)), 0);
        QCOMPARE(view.list.indexOf(historyKey(0)), 50);
        // QRect's bottom() is top + height - 1, so the next row starts at bottom() + 1. This
        // proves that the new page and the old rows meet with no gap or overlap.
        QCOMPARE(view.list.rowGeometry(historyKey(0))->top(), view.list.rowGeometry(historyKey(-1))->bottom() + 1);
    }

    // Rows put in between others: every key keeps its place in order, and
    // the row below them stays where the reader saw it.
    void rowsPutInBetweenLeaveTheRowBelowInPlace_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("target");
        QTest::newRow("under the first row, at the top") << 1 << historyKey(0);
        QTest::newRow("near the start, the view there") << 20 << historyKey(15);
        QTest::newRow("near the end, the view there") << 9990 << historyKey(9985);
    }
    void rowsPutInBetweenLeaveTheRowBelowInPlace()
    {
        QFETCH(int, index);
        QFETCH(QString, target);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        view.list.scrollToKey(target, 0.0);
        QCoreApplication::processEvents();
        // Before the insertion, the row at `index` has the id `index`. The new rows go in right
        // above it, so it is the first row that they could push down.
        QPointer<QWidget> below = view.list.liveRowFor(historyKey(index));
        QVERIFY(below);
        const int y = view.yInView(below);
        // Checks the premise: the row must start inside the view, or its staying in place would
        // say nothing about what the reader sees. In the first case it starts at y 24, the height
        // of row 0.
        QVERIFY(y >= 0 && y < HistoryView::viewHeight);
        view.list.insertRows(index, historyRows(-30, 0));
        QCoreApplication::processEvents();
        QCOMPARE(view.list.liveRowFor(historyKey(index)), below.data());
        QCOMPARE(view.yInView(below), y);
        QCOMPARE(view.list.rowCount(), 10030);
        for (int i = 0; i < 10030; ++i) {
            // Gives the id expected at each position: unchanged before the gap, -30 to -1 inside
            // it, shifted by 30 after it. With index 20, position 20 holds id -30, position 49
            // holds -1 and position 50 holds 20.
            const int id = i < index ? i : i < index + 30 ? i - index - 30 : i - 30;
            if (view.list.indexOf(historyKey(id)) != i)
                QFAIL(qPrintable(
                    u"%1 at %2, not %3"_qs.arg(historyKey(id)).arg(view.list.indexOf(historyKey(id))).arg(i)));
        }
    }

    void scrollToKeyPlacesTheRowAtAFraction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qreal>("fraction");
        QTest::addColumn<bool>("animated");
        QTest::newRow("far up") << historyKey(120) << 0.35 << false;
        QTest::newRow("far up, in motion") << historyKey(120) << 0.35 << true;
        QTest::newRow("near, at the top of the view") << historyKey(9980) << 0.0 << false;
        QTest::newRow("near, in motion") << historyKey(9950) << 0.35 << true;
    }
    void scrollToKeyPlacesTheRowAtAFraction()
    {
        QFETCH(QString, key);
        QFETCH(qreal, fraction);
        QFETCH(bool, animated);
        // Time passes for the motion just when the test advances this clock. The clock and its
        // scope come before the view so that they outlive it.
        ManualClock clock;
        ScopedClock scope(clock);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();

        view.list.scrollToKey(key, fraction, animated);
        if (animated) {
            // In motion: neither there at once nor still at the bottom after a frame.
            QVERIFY(!view.list.liveRowFor(key) || view.yInView(view.list.liveRowFor(key)) != qRound(fraction * 600));
            clock.advance(Milliseconds(16));
            QVERIFY(!view.list.atBottom());
            // With the frame above this makes 16 frames of 16 ms, so the motion has to be over
            // within 256 ms, for the far row as for the near ones.
            for (int frame = 0; frame < 15; ++frame)
                clock.advance(Milliseconds(16));
        }
        QCoreApplication::processEvents();
        QWidget *row = view.list.liveRowFor(key);
        QVERIFY(row);
        // 0.35 of a 600 px viewport puts the row's top at y 210.
        const int wanted = qRound(fraction * view.viewport()->height());
        QVERIFY2(std::abs(view.yInView(row) - wanted) <= 1,
                 qPrintable(u"%1 != %2"_qs.arg(view.yInView(row)).arg(wanted)));
    }

    void theReaderTakesOverFromAMotion()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        view.list.scrollToKey(historyKey(100), 0.35, true);
        clock.advance(Milliseconds(32));
        // Setting the bar's value stands in for the reader scrolling in the middle of the motion,
        // 32 ms after its start.
        view.bar()->setValue(view.bar()->value() - 50);
        QCoreApplication::processEvents();
        QPointer<QWidget> first = view.firstVisibleRow();
        const int y = view.yInView(first);
        // Longer than the 256 ms in which the other motions of this class must end. A motion still
        // alive would have carried the view to row 100 by now.
        clock.advance(Milliseconds(400));
        QCoreApplication::processEvents();
        QVERIFY(first);
        QCOMPARE(view.firstVisibleRow(), first.data());
        QCOMPARE(view.yInView(first), y);
        QVERIFY(!view.list.liveRowFor(historyKey(100)));
    }

    void scrollToKeyIsInstantWithoutAnimations()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        // Has to come before the scroll, which asks for animation and must jump all the same.
        // init() turns animations on again for the next test.
        _context.setAnimationsDisabled(true);
        HistoryView view(_context);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        view.list.scrollToKey(historyKey(300), 0.35, true);
        // Read with no clock step and no event processing in between, so the row must be built and
        // in place by the time scrollToKey returns.
        QWidget *row = view.list.liveRowFor(historyKey(300));
        QVERIFY(row);
        QVERIFY(std::abs(view.yInView(row) - qRound(0.35 * view.viewport()->height())) <= 1);
    }

    void aChangeByKeyTouchesOnlyItsRow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("removed") << u"remove"_qs;
        QTest::newRow("removed by call") << u"removeRow"_qs;
        QTest::newRow("removed with older rows") << u"removeRows"_qs;
        QTest::newRow("edited") << u"revision"_qs;
        QTest::newRow("rebuilt") << u"rebuild"_qs;
    }
    void aChangeByKeyTouchesOnlyItsRow()
    {
        QFETCH(QString, change);
        // Splits the cases in two: an edit keeps the key and replaces its widget, a removal takes
        // the key away. The expectations below follow from this flag.
        const bool edit = !change.startsWith(u"remove"_qs);
        HistoryView view(_context, 200);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        const QString key = historyKey(195);
        QPointer<QWidget> changed = view.list.liveRowFor(key);
        QVERIFY(changed);
        QList<QPointer<QWidget>> others;
        for (int i = 0; i < view.list.rowCount(); ++i)
            if (QWidget *row = view.list.liveRow(i); row && row != changed)
                others << row;
        const int builtBefore = view.built;

        auto it = std::find_if(view.rows.begin(), view.rows.end(), [&](const auto &row) { return row.key == key; });
        if (change == u"rebuild"_qs) {
            view.list.rebuildRow(key);
        } else if (change == u"removeRow"_qs) {
            view.list.removeRow(key);
        } else if (change == u"removeRows"_qs) {
            // Rows far above the view go with it, as a trimmed history's do.
            QStringList keys{key};
            // These 150 rows and the one near the end go in a single call. The newest row's index
            // falls from 199 to 199 - 151 = 48.
            for (int id = 0; id < 150; ++id)
                keys << historyKey(id);
            view.list.removeRows(keys);
        } else {
            // The key and the builder stay the same; the changed revision alone tells the list
            // that this row needs a new widget.
            if (edit)
                it->revision = 1;
            else
                view.rows.erase(it);
            view.list.setKeyedRows(view.rows);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The old widget must be gone even after an edit, where liveRowFor(key) then returns a
        // different object.
        QVERIFY(!changed);
        // An edit costs exactly one build and a removal none, so no neighbour was made again.
        QCOMPARE(view.built, builtBefore + (edit ? 1 : 0));
        QCOMPARE(bool(view.list.liveRowFor(key)), edit);
        QCOMPARE(view.list.indexOf(key), edit ? 195 : -1);
        QCOMPARE(view.list.indexOf(historyKey(199)), edit ? 199 : change == u"removeRows"_qs ? 48 : 198);
        for (const QPointer<QWidget> &row : others) {
            QVERIFY(row);
            QCOMPARE(view.list.liveRowFor(row->objectName()), row.data());
        }
        QVERIFY(view.list.atBottom());
    }

    // A list read from the top down (a member list, grouped by presence)
    // regroups: at its top it stays at its top, wherever its first row went;
    // scrolled into it, the first row shown stays where the reader saw it.
    void aRegroupedListKeepsTheReadersPlace_data()
    {
        QTest::addColumn<int>("scrolled");
        QTest::newRow("at the top") << 0;
        QTest::newRow("scrolled in") << 2000;
    }
    void aRegroupedListKeepsTheReadersPlace()
    {
        QFETCH(int, scrolled);
        // Everyone offline first; then most come online and go ahead of
        // the offline group's heading.
        std::vector<LazyRows::KeyedRow> offline = historyRows(1000, 1130);
        LazyRows list(_context, LazyRows::Options{}, {});
        list.setKeyedRows(offline);
        list.resize(400, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCoreApplication::processEvents();
        QScrollBar *bar = list.scrollArea()->verticalScrollBar();
        bar->setValue(scrolled);
        QCoreApplication::processEvents();
        // A scroll bar clamps values beyond its range, so this proves that the list is long enough
        // for the case to mean what it says.
        QCOMPARE(bar->value(), scrolled);
        // Geometry is known for rows without a widget too, so row 1100 can serve as a reference
        // whether or not it is live.
        const std::optional<QRect> before = list.rowGeometry(historyKey(1100));

        std::vector<LazyRows::KeyedRow> regrouped = historyRows(0, 100);
        std::vector<LazyRows::KeyedRow> rest = historyRows(1000, 1130);
        regrouped.insert(regrouped.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        list.setKeyedRows(regrouped);
        QCoreApplication::processEvents();

        if (scrolled == 0) {
            // At the top the view doesn't follow the row that used to be first: the value stays 0
            // and the new first row is shown.
            QCOMPARE(bar->value(), 0);
            QVERIFY(list.liveRowFor(historyKey(0)));
        } else {
            QVERIFY(before);
            const std::optional<QRect> after = list.rowGeometry(historyKey(1100));
            QVERIFY(after);
            // A row's top minus the scroll value is its place in the view. Whatever height the 100
            // new rows take up, both numbers must grow by it.
            QCOMPARE(after->top() - bar->value(), before->top() - scrolled);
        }
    }

    void anyOtherChangeFindsRowsByKey()
    {
        HistoryView view(_context, 200);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        QPointer<QWidget> newest = view.list.liveRowFor(historyKey(199));
        QPointer<QWidget> before = view.list.liveRowFor(historyKey(198));
        QVERIFY(newest && before);
        // Two rows trade places, one goes from the middle, a key comes twice.
        std::swap(view.rows[198], view.rows[199]);
        view.rows.erase(view.rows.begin() + 100);
        view.rows.push_back(historyRows(5, 6).front());
        view.list.setKeyedRows(view.rows);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(view.list.rowCount(), 199);
        QCOMPARE(view.list.indexOf(historyKey(5)), 5);
        QCOMPARE(view.list.indexOf(historyKey(199)), 197);
        QCOMPARE(view.list.liveRowFor(historyKey(199)), newest.data());
        QCOMPARE(view.list.liveRowFor(historyKey(198)), before.data());
        QVERIFY(newest->y() < before->y());
        // A removal at the top end, then pages at both ends, in place.
        view.list.removeRow(historyKey(0));
        view.list.insertRows(0, historyRows(-3, 0));
        view.list.insertRows(view.list.rowCount(), historyRows(300, 302));
        QCOMPARE(view.list.indexOf(historyKey(-3)), 0);
        QCOMPARE(view.list.indexOf(historyKey(1)), 3);
        QCOMPARE(view.list.indexOf(historyKey(301)), view.list.rowCount() - 1);
        QCOMPARE(view.list.liveRowFor(historyKey(199)), newest.data());
        QVERIFY(view.list.atBottom());
    }

    void rowsAreMeasuredAgain_data()
    {
        QTest::addColumn<bool>("appearance");
        QTest::newRow("narrower") << false;
        QTest::newRow("text size") << true;
    }
    void rowsAreMeasuredAgain()
    {
        QFETCH(bool, appearance);
        const QString words = u"a row of words that wraps onto more lines when the list grows narrow"_qs;
        std::vector<LazyRows::KeyedRow> rows;
        for (int i = 0; i < 400; ++i) {
            rows.push_back({historyKey(i), [words] {
                                auto *row = new QLabel(words);
                                row->setWordWrap(true);
                                return row;
                            }});
        }
        LazyRows list(_context, LazyRows::Options{.bottomAnchored = true, .buildAhead = 300}, {});
        list.setKeyedRows(rows);
        list.resize(700, 500);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCoreApplication::processEvents();
        // The last row but one, so that there is a row below it whose top can be checked against
        // its new end.
        const QString key = historyKey(398);
        QLabel *row = qobject_cast<QLabel *>(list.liveRowFor(key));
        QVERIFY(row);
        const int before = list.rowGeometry(key)->height();

        if (appearance) {
            // Just the live rows have a widget whose font can change. The signal sent afterwards
            // is what tells the list that its measured heights no longer hold.
            for (int i = 0; i < list.rowCount(); ++i) {
                if (QWidget *live = list.liveRow(i)) {
                    QFont font = live->font();
                    font.setPointSizeF(font.pointSizeF() * 2);
                    live->setFont(font);
                }
            }
            Q_EMIT _context.appearanceChanged();
        } else {
            list.resize(180, 500);
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        // The same label must still be there: the row is measured again, not built again.
        QCOMPARE(list.liveRowFor(key), row);
        const QRect geometry = *list.rowGeometry(key);
        QVERIFY2(geometry.height() > before, qPrintable(u"%1 <= %2"_qs.arg(geometry.height()).arg(before)));
        // The list's record, the widget's real height and the height the label needs at its width
        // have to agree, or the wrapped text would be cut off or leave a gap.
        QCOMPARE(geometry.height(), row->heightForWidth(row->width()));
        QCOMPARE(row->height(), geometry.height());
        QCOMPARE(list.rowGeometry(historyKey(399))->top(), geometry.bottom() + 1);
        QVERIFY(list.atBottom());
    }

    void aRowThatGrowsAtTheBottomKeepsTheViewThere()
    {
        HistoryView view(_context, 300);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        QWidget *last = view.list.liveRowFor(historyKey(299));
        QVERIFY(last);
        // The row changes its own height and no call tells the list. The list has to notice,
        // record the new height and keep the end of the row at the view's end.
        last->setFixedHeight(last->height() + 200);
        QCoreApplication::processEvents();
        QCOMPARE(view.list.rowGeometry(historyKey(299))->height(), last->height());
        QVERIFY(view.list.atBottom());
        QCOMPARE(view.yInView(last) + last->height(), view.viewport()->height());
    }

    void aShortListSitsAtTheBottom()
    {
        HistoryView view(_context, 3);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        QWidget *last = view.list.liveRowFor(historyKey(2));
        QVERIFY(last);
        // The three rows are 24, 61 and 98 px high, 183 in all, so the 417 px left over in the 600
        // px view lie above them.
        QCOMPARE(view.yInView(last) + last->height(), view.viewport()->height());
        QCOMPARE(view.bar()->maximum(), 0);
    }

    void theEndsAreReported()
    {
        HistoryView view(_context, 2000);
        QVERIFY(QTest::qWaitForWindowExposed(&view.list));
        QCoreApplication::processEvents();
        // The spies start after the view has settled, so signals from the first layout aren't
        // counted.
        QSignalSpy top(&view.list, &LazyRows::reachedTop);
        QSignalSpy bottom(&view.list, &LazyRows::reachedBottom);
        // The edge is wider than the very end: 30 px from the top already counts as reached, while
        // 500 px is outside it. Each signal must arrive within setValue, as no events are
        // processed in between.
        view.bar()->setValue(30);
        QCOMPARE(top.count(), 1);
        // Moving within the edge reports nothing new; leaving and coming back does.
        view.bar()->setValue(0);
        QCOMPARE(top.count(), 1);
        view.bar()->setValue(500);
        view.bar()->setValue(10);
        QCOMPARE(top.count(), 2);
        QCOMPARE(view.list.distanceToTop(), 10);
        QCOMPARE(bottom.count(), 0);
        // The same holds at the other end: 20 px away reports the bottom as reached, though
        // atBottom() is still false.
        view.bar()->setValue(view.bar()->maximum() - 20);
        QCOMPARE(bottom.count(), 1);
        QCOMPARE(view.list.distanceToBottom(), 20);
        QVERIFY(!view.list.atBottom());
    }

    // A list that waits for its frame builds the rows in view at once and
    // the rows beyond it once the view has drawn; held at the bottom it
    // builds them at once, so rows measured later never move its scroll
    // value.
    void rowsBeyondTheViewWaitForItsFrame_data()
    {
        QTest::addColumn<bool>("heldAtBottom");
        QTest::newRow("read in the middle") << false;
        QTest::newRow("held at the bottom") << true;
    }
    void rowsBeyondTheViewWaitForItsFrame()
    {
        QFETCH(bool, heldAtBottom);
        LazyRows list(_context, LazyRows::Options{.bottomAnchored = true, .buildAhead = 300, .aheadAfterFrame = true},
                      {});
        list.setKeyedRows(historyRows(0, 2000));
        list.resize(400, 600);
        // Finds the row 10 px above the view's top by its geometry, so it works for a row without
        // a widget. The key is empty when no row lies there, which the callers check first.
        const auto rowAbove = [&list] {
            const int top = list.scrollArea()->verticalScrollBar()->value();
            for (int i = 0; i < list.rowCount(); ++i)
                if (const std::optional<QRect> box = list.rowGeometry(historyKey(i)); box && box->contains(0, top - 10))
                    return historyKey(i);
            return QString();
        };
        list.show();
        if (heldAtBottom) {
            // Looked up straight after show(), before any event processing, so the row above the
            // view can't have waited for a frame.
            const QString above = rowAbove();
            QVERIFY(!above.isEmpty());
            QVERIFY(list.liveRowFor(above));
            return;
        }
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCoreApplication::processEvents();
        // At the view's top: the rows built for the view are all below it.
        list.scrollToKey(historyKey(1000), 0.0);
        const QString above = rowAbove();
        QVERIFY(!above.isEmpty());
        QVERIFY(list.liveRowFor(historyKey(1000)));
        // The row above has a place but no widget yet. The wait below runs the event loop until
        // the list has built it.
        QVERIFY(!list.liveRowFor(above));
        QVERIFY(QTest::qWaitFor([&] { return list.liveRowFor(above) != nullptr; }));
        QVERIFY(list.liveRowFor(historyKey(1000)));
    }

    void keyedRowsBuildNothingWhileHidden()
    {
        int built = 0;
        LazyRows list(_context, LazyRows::Options{.bottomAnchored = true, .buildAhead = 300}, {});
        list.setKeyedRows(historyRows(0, 1000, &built));
        QCOMPARE(list.rowCount(), 1000);
        QCOMPARE(built, 0);
        // Before rows are measured, each counts with the default estimate, so row 10 starts at ten
        // times that value.
        QCOMPARE(list.rowGeometry(historyKey(10))->top(), 10 * detail::LazyRowHeights::defaultEstimate);
        // An unknown key gives an empty optional rather than an empty rectangle, so callers must
        // check it before reading it.
        QVERIFY(!list.rowGeometry(u"unknown"_qs));
    }

    void rowsWithoutABuilderAreBuiltByTheListsOwn()
    {
        QStringList asked;
        const auto build = [&asked](const QString &key) {
            asked.append(key);
            auto *row = new QWidget;
            row->setObjectName(key);
            row->setFixedHeight(40);
            return row;
        };
        // Rows "a" and "c" carry an empty builder and fall back on buildKeyed; the row between
        // them brings its own. The rows are given to the constructor here, not to setKeyedRows.
        LazyRows list(_context, LazyRows::Options{.bottomAnchored = true, .buildKeyed = build},
                      {{u"a"_qs, {}}, historyRows(1, 2).front(), {u"c"_qs, {}}});
        list.resize(400, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Comparing the whole list of calls shows that each key was asked for once, in row order,
        // and that the row with its own builder never was.
        QCOMPARE(asked, (QStringList{u"a"_qs, u"c"_qs}));
        QCOMPARE(list.liveRowFor(historyKey(1))->objectName(), historyKey(1));
        QCOMPARE(list.liveRowFor(u"c"_qs)->height(), 40);
    }
};

// The include after it is needed because the Q_OBJECT class is declared in a .cpp file, so its
// generated code has to be compiled right here.
PLIMOR_UI_TEST_MAIN(LazyRowsTest)
#include "tst_lazy_rows.moc"
