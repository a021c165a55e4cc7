// The decoration picker over the demo-seeded double, in a shown window: 72
// frame tiles and the live card wearing the account's moving frame. The CPU
// share over 10 s at rest (aim: under 2 % of a core; the tiles move only
// under the pointer, so the card's frame is all that moves), the same with
// the picker scrolled out (aim: the frame pulse holds none), and a slot
// change and a "loadMore" each to the next painted frame (aim: 16 ms).

#include "ui/profile/decoration_picker.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_seed.h"
#include "support/fake_service/fake_cosmetics_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/kit/motion/frame_pulse.h"
#include "ui/profile/cosmetic_selection_grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int restSeconds = 10;

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct PickerBench {
    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QScrollArea> window;
    DecorationPicker *picker = nullptr;

    bool start()
    {
        if (!fixture.start())
            return false;
        const DemoSeed seed = seedDemo(*fixture.service, u"demo-password-1"_s);
        // The demo's two dozen frames, and more drawn by the built-in art,
        // so that three pages fill the grid.
        JsonList decorations = fakeStoreCatalog(*fixture.service)[u"decorations"].toList();
        const QStringList moving{u"frame_anim_aurora"_s, u"frame_anim_storm"_s, u"frame_anim_glitch"_s,
                                 u"frame_anim_sakura"_s};
        for (int index = 0; index < 50; ++index)
            decorations.append(JsonMap{{u"id"_s, u"frame_bench_"_s + QString::number(index)},
                                       {u"kind"_s, u"frame"_s},
                                       {u"name"_s, u"Bench frame "_s + QString::number(index)},
                                       {u"preview_url"_s, u"decor:"_s + moving[index % moving.size()]}});
        fixture.signIn(seed.account.userId, fixture.service->records().user(seed.account.userId).copy());
        context = stateContext(fixture.state.get());
        // Moving art moves here, as in the program.
        context->setAnimationsDisabled(false);
        window = std::make_unique<QScrollArea>();
        window->setWidgetResizable(true);
        auto *content = new QWidget;
        auto *lines = new QVBoxLayout(content);
        DecorationPicker::Options options;
        options.livePreview = true;
        options.compact = true;
        picker = new DecorationPicker(*context, options);
        lines->addWidget(picker);
        // Room below, to scroll the picker out of view.
        auto *below = new QWidget;
        below->setFixedHeight(6000);
        lines->addWidget(below);
        window->setWidget(content);
        window->resize(900, 900);
        window->show();
        if (!spinUntil([this] { return picker->loaded() && picker->grid(); }, 20000))
            return false;
        while (picker->grid()->tiles().size() < 73 && picker->visibleCount() < 96)
            picker->showMore();
        paint();
        return picker->grid()->tiles().size() >= 73;
    }

    void paint()
    {
        window->viewport()->repaint();
        QCoreApplication::processEvents();
    }

    // The share of one core the process spent while the loop ran.
    double restShare()
    {
        QEventLoop loop;
        QTimer::singleShot(restSeconds * 1000, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        wall.start();
        const double before = processSeconds();
        loop.exec();
        return (processSeconds() - before) / (double(wall.elapsed()) / 1000.0) * 100.0;
    }
};

void atRest(benchmark::State &run)
{
    PickerBench bench;
    if (!bench.start()) {
        run.SkipWithError("the picker did not load");
        return;
    }
    for (auto _ : run) {
        run.counters["cpu_percent"] = bench.restShare();
        run.counters["tiles"] = double(bench.picker->grid()->tiles().size());
        run.counters["pulse_members"] = double(FramePulse::of(Clock::instance()).memberCount());
    }
}

void scrolledOut(benchmark::State &run)
{
    PickerBench bench;
    if (!bench.start()) {
        run.SkipWithError("the picker did not load");
        return;
    }
    bench.window->verticalScrollBar()->setValue(bench.window->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    spinUntil([] { return false; }, 300);
    for (auto _ : run) {
        run.counters["cpu_percent"] = bench.restShare();
        run.counters["pulse_members"] = double(FramePulse::of(Clock::instance()).memberCount());
    }
}

void slotChange(benchmark::State &run)
{
    PickerBench bench;
    if (!bench.start()) {
        run.SkipWithError("the picker did not load");
        return;
    }
    int step = 0;
    for (auto _ : run) {
        bench.picker->chooseSlot(step % 2 ? u"frame"_s : u"theme"_s);
        bench.paint();
        ++step;
    }
}

void loadMore(benchmark::State &run)
{
    PickerBench bench;
    if (!bench.start()) {
        run.SkipWithError("the picker did not load");
        return;
    }
    for (auto _ : run) {
        run.PauseTiming();
        bench.picker->chooseSlot(u"frame"_s);
        bench.paint();
        const QList<QWidget *> shown = bench.picker->grid()->tiles();
        run.ResumeTiming();
        bench.picker->showMore();
        bench.paint();
        run.PauseTiming();
        if (bench.picker->grid()->tiles().mid(0, shown.size()) != shown)
            run.SkipWithError("the tiles shown were made anew");
        run.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("decoration_picker/at_rest_10s", atRest)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("decoration_picker/scrolled_out_10s", scrolledOut)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("decoration_picker/slot_change", slotChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decoration_picker/load_more", loadMore)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
