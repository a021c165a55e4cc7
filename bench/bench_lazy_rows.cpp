// A conversation's history of 10 000 messages in the lazy list: what one
// scroll step, one arrival at the bottom and one older page of 50 cost (as a
// whole new list of keys, and as an insertion), and
// how many row widgets exist meanwhile. A step builds only the rows that
// come into reach and looks offsets up in a tree, so its cost follows the
// rows that enter and leave, not the length of the history.

#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

constexpr int lazyBenchRows = 10000;

// The bench's own copy of the rows, counters and the list under test. The row builders capture
// this object's address, so it must not be copied or moved. The list is declared last and so is
// destroyed first, while the context and the counter still exist.
struct LazyBench {
    PlimorContext context;
    std::vector<LazyRows::KeyedRow> rows;
    int built = 0;
    int nextOlder = -1;
    int nextNewer = lazyBenchRows;
    std::unique_ptr<LazyRows> list;

    // Shows the list and handles its events here, so the first screenful of rows is built before
    // any timing starts.
    LazyBench()
    {
        for (int id = 0; id < lazyBenchRows; ++id)
            rows.push_back(row(id));
        list = std::make_unique<LazyRows>(
            context, LazyRows::Options{.bottomAnchored = true, .buildAhead = LazyRows::conversationBuildAhead}, rows);
        list->resize(480, 800);
        list->show();
        QCoreApplication::processEvents();
    }

    // Returns only a key and a builder; the widget is made, and counted, when the list calls the
    // builder.
    LazyRows::KeyedRow row(int id)
    {
        return {u"m%1"_s.arg(id), [this, id] {
                    ++built;
                    auto *widget = new QWidget;
                    // Heights run from 24 to 119 and depend on the id alone, so a row that is
                    // built again has its old height. The second modulo is for the negative ids of
                    // older rows: for -1, -37 + 96 = 59, which gives 83.
                    widget->setFixedHeight(24 + ((id * 37) % 96 + 96) % 96);
                    return widget;
                }};
    }

    // The next 50 rows above the oldest, oldest first.
    std::vector<LazyRows::KeyedRow> olderPage()
    {
        // The first call returns ids -50 to -1 and leaves nextOlder at -51, so the next page ends
        // right above this one.
        std::vector<LazyRows::KeyedRow> page;
        for (int k = 0; k < 50; ++k)
            page.push_back(row(nextOlder - 49 + k));
        nextOlder -= 50;
        return page;
    }

    QScrollBar *bar() const { return list->scrollArea()->verticalScrollBar(); }

    void settle() const
    {
        // processEvents() alone doesn't carry out deleteLater() when no event loop is running, so
        // released widgets would pile up from one iteration to the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

// Moves up towards older rows by a positive step. On reaching the top it jumps to the bottom, so
// any number of iterations can run: from 100, a step of 120 gives -20 and so the maximum.
void scrollBy(benchmark::State &run, int step)
{
    LazyBench bench;
    // Rows built for the first view are taken off, so the counter covers scrolling only.
    const int builtBefore = bench.built;
    qint64 live = 0;
    for (auto _ : run) {
        int value = bench.bar()->value() - step;
        if (value <= 0)
            value = bench.bar()->maximum();
        bench.bar()->setValue(value);
        bench.settle();
        live += bench.list->liveRowCount();
    }
    // kAvgIterations divides by the iteration count, which is why live is a sum over all steps.
    run.counters["live_rows"] = benchmark::Counter(double(live), benchmark::Counter::kAvgIterations);
    run.counters["built_per_step"] =
        benchmark::Counter(double(bench.built - builtBefore), benchmark::Counter::kAvgIterations);
}

void scrollStep(benchmark::State &run)
{
    scrollBy(run, 120);
}

void scrollPage(benchmark::State &run)
{
    // This second list exists only to tell the height of the viewport, which is the length of one
    // page step. It is built outside the timed loop.
    LazyBench probe;
    scrollBy(run, probe.list->scrollArea()->viewport()->height());
}

// Passes the whole list of keys again for one new row at the end. The history grows by one per
// iteration, so the rows counter shows where it ended.
void arrival(benchmark::State &run)
{
    LazyBench bench;
    for (auto _ : run) {
        bench.rows.push_back(bench.row(bench.nextNewer++));
        bench.list->setKeyedRows(bench.rows);
        bench.settle();
    }
    run.counters["rows"] = double(bench.list->rowCount());
    run.counters["live_rows"] = double(bench.list->liveRowCount());
}

// The counterpart of arrival(): only the new row is handed over, at the index just past the end.
// bench.rows isn't updated and no longer matches the list.
void arrivalInserted(benchmark::State &run)
{
    LazyBench bench;
    for (auto _ : run) {
        bench.list->insertRows(bench.list->rowCount(), {bench.row(bench.nextNewer++)});
        bench.settle();
    }
    run.counters["rows"] = double(bench.list->rowCount());
    run.counters["live_rows"] = double(bench.list->liveRowCount());
}

void olderPageInserted(benchmark::State &run)
{
    LazyBench bench;
    // Goes to the oldest row before timing, so that the pages are inserted just above what is in
    // view, as when a reader has scrolled to the top.
    bench.list->scrollToKey(u"m0"_s, 0.0);
    bench.settle();
    for (auto _ : run) {
        std::vector<LazyRows::KeyedRow> page = bench.olderPage();
        bench.list->insertRows(0, std::move(page));
        bench.settle();
    }
    run.counters["rows"] = double(bench.list->rowCount());
    run.counters["live_rows"] = double(bench.list->liveRowCount());
}

void olderPage(benchmark::State &run)
{
    LazyBench bench;
    bench.list->scrollToKey(u"m0"_s, 0.0);
    bench.settle();
    for (auto _ : run) {
        std::vector<LazyRows::KeyedRow> page = bench.olderPage();
        // Putting the page in front shifts every row already in the vector. That shift is timed
        // here, unlike in olderPageInserted(), which never touches bench.rows.
        bench.rows.insert(bench.rows.begin(), std::make_move_iterator(page.begin()),
                          std::make_move_iterator(page.end()));
        bench.list->setKeyedRows(bench.rows);
        bench.settle();
    }
    run.counters["rows"] = double(bench.list->rowCount());
    run.counters["live_rows"] = double(bench.list->liveRowCount());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("lazy_rows/scroll_120px_10000_rows", scrollStep)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lazy_rows/scroll_page_10000_rows", scrollPage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lazy_rows/arrival_10000_rows", arrival)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lazy_rows/arrival_inserted_10000_rows", arrivalInserted)
        ->Unit(benchmark::kMicrosecond);
    // Each iteration adds 50 rows for good, so 100 of them take the list from 10000 to 15000. The
    // fixed count bounds that growth and gives both older-page benchmarks the same lengths to work
    // on.
    benchmark::RegisterBenchmark("lazy_rows/older_page_of_50_10000_rows", olderPage)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(100);
    benchmark::RegisterBenchmark("lazy_rows/older_page_of_50_inserted_10000_rows", olderPageInserted)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(100);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
