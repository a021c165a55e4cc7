// Message search paged to 1 000 results, 20 pages of 50: the time to append
// one page (its reply from the local service double, the rows and the
// painted frame) and the time to scroll one page's height through the full
// list to the next painted frame. Rows are built only while in view, so
// both follow what is on screen rather than the results held (aim: 16 ms).

#include "core/json/json.h"
#include "core/models/message_search.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/kit/theme/fonts.h"
#include "ui/social/search_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int pageSize = 50;
constexpr int pageCount = 20;

struct SearchBench {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<SearchPage> page;

    bool start()
    {
        if (!fixture.start())
            return false;
        fixture.signIn(u"1001"_s);
        // Pages of 50 by an index cursor, each message a line of its own.
        fixture.service->route("GET", u"/search"_s, [](const FakeRequest &request) {
            const QString cursor = request.query.queryItemValue(u"cursor"_s);
            const int start = cursor.isEmpty() ? 0 : cursor.toInt();
            JsonList messages;
            for (int n = start; n < start + pageSize; ++n)
                messages.append(
                    JsonMap{{u"id"_s, QString::number(100000 + n)},
                            {u"channel_id"_s, u"77"_s},
                            {u"content"_s, u"Meetup note %1: who brings the projector and the long cable?"_s.arg(n)},
                            {u"author"_s, JsonMap{{u"id"_s, u"55"_s}, {u"username"_s, u"bruno"_s}}},
                            {u"timestamp"_s, u"2026-02-01T10:00:00Z"_s}});
            JsonMap reply{{u"messages"_s, messages}, {u"total"_s, pageSize * pageCount}};
            if (start + pageSize < pageSize * pageCount)
                reply.insert(u"next_before"_s, QString::number(start + pageSize));
            return FakeReply::json(reply);
        });
        context = stateContext(fixture.state.get());
        page = std::make_unique<SearchPage>(*context);
        page->resize(900, 800);
        page->show();
        QCoreApplication::processEvents();
        return true;
    }

    bool firstPage()
    {
        page->queryField()->setText(u"meetup"_s);
        page->search();
        return spinUntil([this] { return page->currentSearch() && !page->currentSearch()->loading(); }) &&
               page->currentSearch()->results().size() == pageSize;
    }

    // The frame as the event loop gives it: the layout requests the change
    // posted first, then one paint. Painting before them would paint the
    // rows twice, once where they stood and once where they land.
    //
    // Rows that scrolled out are deleted later; the bench runs no event
    // loop, which is where that happens, so it deletes them itself rather
    // than let a thousand hidden rows slow every frame after.
    void paint()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page->repaint();
    }

    // The bar of the scroll area that holds the results: the list is a
    // sliver of the page's frame and has none of its own.
    QScrollBar *scrollBar() const
    {
        auto *results = page->findChild<QWidget *>(u"message-search-results"_s);
        for (QWidget *ancestor = results ? results->parentWidget() : nullptr; ancestor;
             ancestor = ancestor->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(ancestor))
                return area->verticalScrollBar();
        return nullptr;
    }
};

void appendPage(benchmark::State &run)
{
    SearchBench bench;
    if (!bench.start() || !bench.firstPage()) {
        run.SkipWithError("no search");
        return;
    }
    for (auto _ : run) {
        if (!bench.page->currentSearch()->nextCursor()) {
            run.PauseTiming();
            if (!bench.firstPage()) {
                run.SkipWithError("no first page");
                return;
            }
            run.ResumeTiming();
        }
        await(bench.page->update([](MessageSearch &search) { return search.more(); }));
        bench.paint();
    }
    run.counters["results"] = double(bench.page->currentSearch()->results().size());
}

void scrollPage(benchmark::State &run)
{
    SearchBench bench;
    if (!bench.start() || !bench.firstPage()) {
        run.SkipWithError("no search");
        return;
    }
    while (bench.page->currentSearch()->nextCursor())
        await(bench.page->update([](MessageSearch &search) { return search.more(); }));
    bench.paint();
    QScrollBar *bar = bench.scrollBar();
    if (!bar || bar->maximum() == 0 || bench.page->currentSearch()->results().size() != pageSize * pageCount) {
        run.SkipWithError("no list to scroll");
        return;
    }
    for (auto _ : run) {
        // One page's height down, back to the top at the end.
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        bench.paint();
    }
    run.counters["results"] = double(bench.page->currentSearch()->results().size());
    run.counters["scroll_height"] = double(bar->maximum());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The client's own faces, as the program has them: without them the
    // theme's family list falls through to the colour emoji face, whose
    // digits and spaces are pictures decoded at every text layout.
    registerPlimorFonts();
    benchmark::RegisterBenchmark("message_search/append_page_of_50_to_1000", appendPage)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("message_search/scroll_page_of_1000", scrollPage)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
