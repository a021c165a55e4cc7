// One speaking change in a room of 25 tiles: the time the stream gallery
// takes to show it (the ring of the speaker's card and tile), and how many
// widgets that makes, which should be none: the cards are updated in place.

#include "core/models/user.h"
#include "support/memory_preference_store.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/stream_gallery.h"
#include "ui/voice/voice_page_parts.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Switches one person between speaking and silent in a shown gallery and times each switch by
// hand, from the first call to the end of the event processing that follows. The gallery makes its
// tiles through the builders in the config, so the loop finds the speaker's tile in the widget
// tree and sets it separately from the gallery. Widgets and cards are counted before and after the
// loop, and the differences are reported.
void speakingChange(benchmark::State &run)
{
    constexpr int people = 25;
    PlimorContext context(nullptr, [](const QString &key) { return key; });
    context.setAnimationsDisabled(true);
    StreamGallery::Config config;
    for (int index = 0; index < people; ++index) {
        VoicePerson person;
        person.id = QString::number(1000 + index);
        person.name = u"Person %1"_s.arg(index);
        const User user(JsonMap{{u"id"_s, person.id}, {u"display_name"_s, person.name}});
        PlimorContext *plimor = &context;
        GalleryPerson entry;
        entry.id = person.id;
        entry.name = person.name;
        entry.contentKey = person.id;
        // Captured by value, since these locals end with the loop pass; the context behind the
        // pointer outlives the window, being declared first.
        entry.builder = [plimor, person, user, index](MosaicSlot) -> QWidget * {
            return new ParticipantTile(*plimor, person, user, index);
        };
        config.people.append(std::move(entry));
    }
    QWidget window;
    window.resize(1280, 720);
    auto *gallery = new StreamGallery(context, std::move(config), &window);
    gallery->setGeometry(window.rect());
    window.show();
    // Lets the first layout and paint finish, so that they enter neither the counts nor the first
    // time.
    QApplication::processEvents();

    const qsizetype widgetsBefore = window.findChildren<QWidget *>().size();
    const int cardsBefore = gallery->mosaic()->cardsMade();
    bool speaking = false;
    double slowest = 0;
    for (auto _ : run) {
        speaking = !speaking;
        // 1012 is the person at index 12, the middle of the 25.
        const QString id = QString::number(1000 + 12);
        QElapsedTimer elapsed;
        elapsed.start();
        gallery->setSpeaking({{id, speaking}});
        for (ParticipantTile *tile : gallery->findChildren<ParticipantTile *>())
            if (tile->participant().id == id)
                tile->setSpeaking(speaking);
        // The repaints it asked for.
        QApplication::processEvents();
        const double ms = double(elapsed.nsecsElapsed()) / 1e6;
        slowest = std::max(slowest, ms);
        // The library wants seconds: 2.5 ms is passed as 0.0025.
        run.SetIterationTime(ms / 1000);
    }
    run.counters["slowest_ms"] = slowest;
    // The net change over the whole run, not per switch: one widget kept from each of the 200
    // switches would show as 200.
    run.counters["widgets_made"] = double(window.findChildren<QWidget *>().size() - widgetsBefore);
    run.counters["cards_made"] = double(gallery->mosaic()->cardsMade() - cardsBefore);
}

} // namespace

BENCHMARK(speakingChange)
    ->Name("call_video/speaking_change_25_tiles")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
