/*
 * Draws looping decorations one frame at a time and keeps the pictures in a cache whose cost is
 * counted in bytes. Clock time is snapped to shared instants, a phase picks a frame number, and a
 * request for a frame not yet kept draws it through `paintDecor` and stores it with the region it
 * inks. Holder counts run beside the cache: they do not stop eviction, but the last release of a
 * strip drops its frames. Cache and counts change without a lock, so one thread has to own them.
 */
#include "ui/kit/decor/decor_frames.h"

#include "ui/kit/decor/decor_painter.h"
#include "ui/kit/layout/round_clip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace plimor {

// Rounding to hundredths lets nearly equal values share a key: a ratio of 1.5 gives 150, a radius
// of 12.5 gives 1250. A negative radius counts as 0, so it cannot be mistaken for the -1 of no
// radius. Without a radius the choice of corners has no effect, so it is set to one value and
// equal pictures share a strip.
DecorFrameCache::Strip DecorFrameCache::Strip::of(const DecorSpec &spec, QSize size, qreal devicePixelRatio,
                                                  std::optional<qreal> cornerRadius, RoundCorners rounded)
{
    return {.id = spec.id,
            .style = spec.style,
            .palette = spec.palette,
            .kind = spec.kind,
            .size = size,
            .scale = int(std::lround(devicePixelRatio * 100)),
            .corners = cornerRadius ? int(std::lround(std::max(0.0, *cornerRadius) * 100)) : -1,
            .rounded = cornerRadius ? rounded : RoundCorners::all};
}

DecorFrameCache &DecorFrameCache::shared()
{
    // Kept to the very end: views may still let their frames go while the
    // program's statics are destroyed.
    static auto *cache = new DecorFrameCache;
    return *cache;
}

DecorFrameCache::DecorFrameCache(qsizetype budget) : _frames(budget) {}

int DecorFrameCache::framesPerLoop(const DecorSpec &spec)
{
    // A negative, infinite or NaN period counts as 0 and so gets the minimum. The cap of 3600
    // seconds keeps the conversion to int in range. A 4 s loop has 48 frames, a 1 s loop 24 rather
    // than 12.
    const double period = std::isfinite(spec.period) ? std::max(0.0, spec.period) : 0.0;
    return std::max(minimumFrames, int(std::lround(std::min(period, 3600.0) * framesPerSecond)));
}

qint64 DecorFrameCache::frameInstant(qint64 elapsed)
{
    // At 100 ms the slot is 1200 / 1000 = 1, which starts at 1011 / 12 = 84 ms. Rounding down to
    // 83 would land back in slot 0.
    const qint64 slot = std::max<qint64>(0, elapsed) * framesPerSecond / 1000;
    // The first whole millisecond of the slot: every moment in it gives the
    // same instant.
    return (slot * 1000 + framesPerSecond - 1) / framesPerSecond;
}

qint64 DecorFrameCache::nextFrameInstant(qint64 elapsed)
{
    const qint64 slot = std::max<qint64>(0, elapsed) * framesPerSecond / 1000;
    // Later than `elapsed` even on a slot's first millisecond: 84 gives 167.
    return ((slot + 1) * 1000 + framesPerSecond - 1) / framesPerSecond;
}

int DecorFrameCache::frameAt(const DecorSpec &spec, double phase)
{
    const int frames = framesPerLoop(spec);
    const double wrapped = phase - std::floor(phase);
    // A tiny negative phase can wrap to exactly 1.0 in floating point; the clamp then gives the
    // last frame instead of one past it.
    return std::clamp(int(wrapped * frames), 0, frames - 1);
}

double DecorFrameCache::phaseOf(const DecorSpec &spec, int frame)
{
    return double(frame) / framesPerLoop(spec);
}

QImage DecorFrameCache::draw(const DecorSpec &spec, QSize size, qreal devicePixelRatio, double phase,
                             std::optional<qreal> cornerRadius, RoundCorners rounded)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the art need not cover them all.
    drawn.fill(Qt::transparent);
    // Either way the art is painted in the box's units. Uncut, the image carries the ratio itself;
    // to be cut, it stays at ratio 1 with a scaled painter, and the ratio goes to `roundClipped`
    // separately.
    if (!cornerRadius)
        drawn.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter painter(&drawn);
        if (cornerRadius)
            painter.scale(devicePixelRatio, devicePixelRatio);
        paintDecor(painter, QSizeF(size), spec, phase);
    }
    return cornerRadius ? roundClipped(drawn, devicePixelRatio, cornerRadius, rounded) : drawn;
}

DecorFrameCache::Frame DecorFrameCache::frame(const DecorSpec &spec, QSize size, qreal devicePixelRatio, int frame,
                                              std::optional<qreal> cornerRadius, RoundCorners rounded)
{
    if (size.isEmpty() || devicePixelRatio <= 0)
        return {};
    Key key{Strip::of(spec, size, devicePixelRatio, cornerRadius, rounded), frame};
    // Returned by value, since a later insert or release may delete the cached object.
    if (const Frame *kept = _frames.object(key))
        return *kept;
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    const qsizetype cost = qsizetype(pixels.width()) * pixels.height() * 4;
    // QCache deletes an object costing more than its whole budget at once, so such a frame is
    // turned down before the work of drawing it.
    if (pixels.isEmpty() || cost > _frames.maxCost())
        return {};
    QImage drawn = draw(spec, size, devicePixelRatio, phaseOf(spec, frame), cornerRadius, rounded);
    auto made = std::make_unique<Frame>(Frame{.image = drawn, .inked = inkedTiles(drawn)});
    // Copied before the insert, which hands the object over to the cache.
    const Frame shown = *made;
    _frames.insert(std::move(key), made.release(), cost);
    return shown;
}

QRegion DecorFrameCache::inkedTiles(const QImage &image)
{
    // Tiles of eight device pixels: fine enough to leave a ring's middle
    // out, coarse enough to keep the region to a few rectangles a row.
    constexpr int tile = 8;
    const qreal scale = image.devicePixelRatio();
    QRegion inked;
    for (int top = 0; top < image.height(); top += tile) {
        const int bottom = std::min(image.height(), top + tile);
        int runStart = -1;
        for (int left = 0; left <= image.width(); left += tile) {
            bool any = false;
            for (int y = top; y < bottom && !any && left < image.width(); ++y) {
                // Reading pixels as QRgb needs a 32-bit format with alpha on top, such as the one
                // `draw` paints into.
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = left; x < std::min(image.width(), left + tile) && !any; ++x)
                    any = qAlpha(line[x]) != 0;
            }
            if (any && runStart < 0)
                runStart = left;
            if (!any && runStart >= 0) {
                const QRectF run(QPointF(runStart, top) / scale, QPointF(left, bottom) / scale);
                // Rounds outwards to whole units: pixels 8 to 24 at ratio 1.5 become 5 to 16.
                inked |= run.toAlignedRect();
                runStart = -1;
            }
        }
    }
    return inked;
}

void DecorFrameCache::hold(const Strip &strip)
{
    ++_holders[strip];
}

void DecorFrameCache::release(const Strip &strip)
{
    const auto holder = _holders.find(strip);
    // A release without a hold is ignored, so the count never goes below zero.
    if (holder == _holders.end())
        return;
    if (--*holder > 0)
        return;
    _holders.erase(holder);
    // `keys()` returns a list of its own, so removing entries does not disturb the loop.
    for (const Key &key : _frames.keys())
        if (key.strip == strip)
            _frames.remove(key);
}

int DecorFrameCache::framesKept(const Strip &strip) const
{
    const QList<Key> keys = _frames.keys();
    return int(std::ranges::count_if(keys, [&strip](const Key &key) { return key.strip == strip; }));
}

} // namespace plimor
