#pragma once

// Where a video track's frames meet what shows or keeps them. A camera or a
// far end's decoder delivers each frame once, on its streaming thread; every
// renderer and still capture attached to the track receives it there and
// copies nothing (a QImage shares its pixels).

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace plimor {

struct VideoFrame {
    // BGRA in memory (QImage::Format_ARGB32 on a little-endian machine), as
    // the source delivered it, not yet turned upright.
    QImage image;
    // Clockwise degrees (0, 90, 180 or 270) that turn the picture upright.
    int rotation = 0;
    // The frame's presentation time in microseconds; -1 when unknown.
    std::int64_t timestampUs = -1;
};

class VideoFrameFanOut {
public:
    using Sink = std::function<void(const VideoFrame &frame)>;

    // The sink receives every frame delivered from now on, on the
    // delivering thread. Never call `detach` from inside a sink: detaching
    // waits for deliveries under way.
    std::uint64_t attach(Sink sink)
    {
        std::unique_lock lock(_mutex);
        const std::uint64_t id = _nextId++;
        _sinks.emplace_back(id, std::move(sink));
        return id;
    }

    // Once this returns, the sink is not running and is never called again,
    // so its owner may go.
    void detach(std::uint64_t id)
    {
        std::unique_lock lock(_mutex);
        std::erase_if(_sinks, [id](const auto &entry) { return entry.first == id; });
    }

    void deliver(const VideoFrame &frame) const
    {
        std::shared_lock lock(_mutex);
        for (const auto &entry : _sinks)
            entry.second(frame);
    }

    bool hasSinks() const
    {
        std::shared_lock lock(_mutex);
        return !_sinks.empty();
    }

private:
    mutable std::shared_mutex _mutex;
    std::vector<std::pair<std::uint64_t, Sink>> _sinks;
    std::uint64_t _nextId = 1;
};

} // namespace plimor
