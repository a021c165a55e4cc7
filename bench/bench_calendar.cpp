// A server's calendar of 300 events, 100 of which recur (daily and weekly,
// each up to the 1 000-occurrence limit): the occurrences of one month
// grid, and the rebuild of the month view over them, as the page does on
// every change it shows.

#include "core/json/json.h"
#include "core/rules/calendar_layout.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/events/events_page.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QTest>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

const QDate benchMonth(2026, 3, 1);

QString stamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// 200 single events spread over a year around the month and 50 daily and 50
// weekly series without an end, begun up to six months before it, so that
// the earliest run into the expansion's limit of 1 000 occurrences; a few of
// them last several days.
JsonList calendarEvents(const QString &guildId)
{
    JsonList events;
    const QDateTime origin(benchMonth.addMonths(-6), QTime(0, 0), QTimeZone::utc());
    for (int index = 0; index < 300; ++index) {
        const QDateTime start = origin.addDays((index * 7) % 365).addSecs(3600 * (8 + index % 12));
        const qint64 length = index % 25 == 0 ? 3 * 86400 : 3600 + 600 * (index % 4);
        JsonMap event{
            {u"id"_s, QString::number(1000 + index)}, {u"guild_id"_s, guildId},
            {u"name"_s, u"Event %1"_s.arg(index)},    {u"kind"_s, index % 3 == 0 ? u"weekly"_s : u"community"_s},
            {u"starts_at"_s, stamp(start)},           {u"ends_at"_s, stamp(start.addSecs(length))}};
        if (index < 50)
            event.insert(u"rrule"_s, u"FREQ=DAILY"_s);
        else if (index < 100)
            event.insert(u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO,WE,FR"_s);
        events.append(event);
    }
    return events;
}

void monthEntries(benchmark::State &run)
{
    const JsonList events = calendarEvents(u"1"_s);
    const CalendarRange range = calendarRange(CalendarView::month, benchMonth, 1);
    const QTimeZone zone("America/Sao_Paulo");
    qsizetype shown = 0;
    for (auto _ : run) {
        const QList<CalendarEntry> entries = calendarEntries(events, range.from, range.to, zone);
        shown = entries.size();
        benchmark::DoNotOptimize(shown);
    }
    run.counters["entries"] = double(shown);
}

struct PageBench {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;
    EventsPage *page = nullptr;

    bool start()
    {
        if (!fixture.start(true, true))
            return false;
        fixture.clock->setNow(QDateTime(benchMonth.addDays(9), QTime(12, 0), QTimeZone::utc()));
        FakeRecords &records = fixture.service->records();
        records.addUser(u"100"_s, u"viewer"_s);
        const QString guildId = string(records.addGuild(u"Corner"_s, u"100"_s)[u"id"]);
        records.addChannel(guildId, u"general"_s);
        for (const Json &event : calendarEvents(guildId))
            records.guildEvents[guildId].append(*event.asMap());
        fixture.signIn(u"100"_s);
        fixture.loadGuildsOf(u"100"_s);
        context = stateContext(fixture.state.get());
        fixture.state->navigation().setGuild(fixture.state->guilds().guild(guildId));
        fixture.state->notifyListeners();
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        page = new EventsPage(*context, window.get());
        page->resize(window->size());
        window->show();
        if (!QTest::qWaitFor([this] { return !page->loading() && page->events().size() == 300; }, 20000))
            return false;
        page->setFocusedDay(benchMonth.addDays(9));
        QTest::qWait(50);
        return page->events().size() == 300;
    }
};

void monthRebuild(benchmark::State &run)
{
    PageBench bench;
    if (!bench.start()) {
        run.SkipWithError("the page did not load the events");
        return;
    }
    int day = 0;
    for (auto _ : run) {
        // Another day of the same month: the same grid, built again.
        bench.page->setFocusedDay(benchMonth.addDays(day++ % 28));
        run.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        run.ResumeTiming();
    }
    run.counters["entries"] = double(bench.page->entries().size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "America/Sao_Paulo");
    QApplication app(argc, argv);
    // The program's own faces, as it registers them: without them the
    // fallback for the product's families was a colour emoji face, whose
    // glyphs are pictures decoded on every measure, half the rebuild.
    registerPlimorFonts();
    benchmark::RegisterBenchmark("calendar/month_entries_300_events", monthEntries)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("calendar/month_view_rebuild_300_events", monthRebuild)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(50);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
