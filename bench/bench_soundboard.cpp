// The soundboard sheet over 30 servers of 50 sounds each: from the
// catalogue's arrival to the first painted frame of the sheet at the phone
// size (aim: under 200 ms).

#include "core/json/json.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/soundboard_sheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// 30 servers of 50 sounds make 1500 entries, with ids such as "3-17" for sound 17 of server 3.
// Locked are the multiples of 7 from 0 to 49, 8 in each server.
JsonMap bigCatalogue()
{
    JsonList guilds;
    JsonList popular;
    for (int g = 0; g < 30; ++g) {
        JsonList sounds;
        for (int s = 0; s < 50; ++s) {
            const QString id = u"%1-%2"_s.arg(g).arg(s);
            JsonMap sound{{u"id"_s, id},
                          {u"name"_s, u"Sound %1"_s.arg(id)},
                          {u"emoji"_s, u"\U0001F389"_s},
                          {u"locked"_s, s % 7 == 0},
                          {u"url"_s, u"/files/"_s + id + u".ogg"_s}};
            sounds.append(sound);
            // The first five sounds of server 0 appear twice in the catalogue under the same ids,
            // here and in their server's own list.
            if (g == 0 && s < 5)
                popular.append(sound);
        }
        guilds.append(JsonMap{{u"id"_s, QString::number(1000 + g)},
                              {u"name"_s, u"Server %1"_s.arg(g)},
                              {u"locked"_s, false},
                              {u"sounds"_s, sounds}});
    }
    return JsonMap{{u"popular"_s, JsonMap{{u"name"_s, u"Server 0"_s}, {u"sounds"_s, popular}}}, {u"guilds"_s, guilds}};
}

void arrivalToFirstFrame(benchmark::State &run)
{
    test::StateFixture fixture;
    if (!fixture.start()) {
        run.SkipWithError("no service double");
        return;
    }
    fixture.signIn(u"100"_s);
    const std::unique_ptr<PlimorContext> context = test::stateContext(fixture.state.get());
    const JsonMap catalogue = bigCatalogue();
    for (auto _ : run) {
        // A new sheet each round, shown and settled before the clock starts, so the figure leaves
        // out building the empty sheet and allocating the image.
        auto sheet = std::make_unique<SoundboardSheet>(*context, u"1"_s);
        sheet->resize(430, 720);
        sheet->show();
        QCoreApplication::processEvents();
        QImage frame(sheet->size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer clock;
        clock.start();
        sheet->showCatalogue(catalogue.copy());
        QCoreApplication::processEvents();
        // Paints synchronously into the image, so the frame is complete when the clock is read.
        sheet->render(&frame);
        // Manual time is given in seconds: 150,000,000 ns becomes 0.15 and is reported as 150 ms.
        run.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // Torn down after the time is taken, and the events this leaves are handled before the
        // next round.
        sheet.reset();
        QCoreApplication::processEvents();
    }
    fixture.stop();
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerPlimorFonts();
    benchmark::RegisterBenchmark("soundboard/arrival_to_first_frame/30x50", arrivalToFirstFrame)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
