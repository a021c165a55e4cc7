#include "services/screen_projection.h"

#include <QString>

#include <map>
#include <utility>

namespace plimor {

namespace {

struct ScreenProjectionEntry {
    std::function<void()> ended;
    QString trackId;
};

// Every projection of the process: at most a few shares run at once, and
// all of them on the event loop.
struct ScreenProjections {
    std::map<quint64, ScreenProjectionEntry> running;
    quint64 last = 0;
};

ScreenProjections &screenProjections()
{
    static ScreenProjections all;
    return all;
}

} // namespace

quint64 beginScreenProjection(std::function<void()> ended)
{
    ScreenProjections &all = screenProjections();
    const quint64 projection = ++all.last;
    all.running.emplace(projection, ScreenProjectionEntry{std::move(ended), QString()});
    return projection;
}

void followScreenCapture(quint64 projection, const QString &trackId)
{
    auto found = screenProjections().running.find(projection);
    if (found != screenProjections().running.end())
        found->second.trackId = trackId;
}

void endScreenProjection(quint64 projection)
{
    screenProjections().running.erase(projection);
}

void screenCaptureEnded(const QString &trackId)
{
    if (trackId.isEmpty())
        return;
    std::map<quint64, ScreenProjectionEntry> &running = screenProjections().running;
    for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->second.trackId != trackId)
            continue;
        // Gone before it runs: the callback may begin or end projections,
        // and a second report of the same end finds nothing.
        const std::function<void()> ended = std::move(it->second.ended);
        running.erase(it);
        if (ended)
            ended();
        return;
    }
}

} // namespace plimor
