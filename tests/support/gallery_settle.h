#pragma once

// Waits until what a gallery row began has landed, instead of pausing for a
// fixed time: a fixed pause long enough for a loaded machine costs every
// row that long on an idle one, and is still too short on a machine loaded
// more.

#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "ui/kit/page/async_content.h"

#include <QElapsedTimer>
#include <QList>
#include <QWidget>

#include <algorithm>

namespace plimor::test {

// True once no loader under `root` is still loading and no request has
// reached `service` (when given) for `quietMs`: a reply may lead its view
// to ask for more, so one quiet span after the last request, not the first
// answer, says that the views are done. The double answers in this process,
// so a view's next request follows its reply within a few turns of the
// event loop; the span also counts turns, so that a process the machine
// left waiting for a while does not take the wait for quiet. A reply the double holds on purpose
// keeps its loader loading, so loaders count only while the double holds
// none. False when that does not happen within `realTimeLimitMs`.
inline bool galleryQuiet(QWidget *root, const FakeService *service, int quietMs = 30, int realTimeLimitMs = 15000)
{
    constexpr int quietTurns = 4;
    QElapsedTimer quiet;
    quiet.start();
    int turns = 0;
    qsizetype seen = service ? service->requests().size() : 0;
    // The loaders are looked for only once the double has been quiet: a
    // search of a page's widgets on every turn of the event loop costs more
    // than the row's drawing.
    const auto loading = [&] {
        if (!root || (service && (service->heldCount() > 0 || service->stalledCount() > 0)))
            return false;
        const QList<AsyncContent *> loaders = root->findChildren<AsyncContent *>();
        return std::any_of(loaders.begin(), loaders.end(),
                           [](const AsyncContent *loader) { return loader->phase() == AsyncContent::Phase::loading; });
    };
    return spinUntil(
        [&] {
            const qsizetype arrived = service ? service->requests().size() : 0;
            if (arrived != seen) {
                seen = arrived;
                quiet.restart();
                turns = 0;
                return false;
            }
            if (++turns < quietTurns || quiet.elapsed() < quietMs)
                return false;
            if (loading()) {
                quiet.restart();
                turns = 0;
                return false;
            }
            return true;
        },
        realTimeLimitMs);
}

} // namespace plimor::test
