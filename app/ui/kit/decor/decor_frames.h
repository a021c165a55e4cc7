#pragma once

#include "core/models/decor_spec.h"
#include "ui/kit/layout/round_clip.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QSize>

#include <optional>

namespace plimor {

// The frames of moving decorations, each drawn once per size and scale and
// then only copied to the screen: a decoration costs about a millisecond a
// frame to draw, and dozens of them stand in a channel. A loop is cut into a
// few dozen frames at the art's own period; the frames of a size nobody shows
// any more go at once, and all of them together stay within a budget in
// bytes, the least recently shown going first.
class DecorFrameCache {
public:
    static constexpr qsizetype defaultBudget = 16 * 1024 * 1024;
    // Distinct frames per second of a loop, and never fewer than
    // `minimumFrames` a loop.
    static constexpr int framesPerSecond = 12;
    static constexpr int minimumFrames = 24;

    // One size of one decoration at one scale.
    struct Strip {
        QString id;
        QString style;
        QList<quint32> palette;
        DecorKind kind = DecorKind::frame;
        QSize size;
        // The device pixel ratio, and the corners' radius (-1 for none), in
        // hundredths.
        int scale = 100;
        int corners = -1;
        RoundCorners rounded = RoundCorners::all;

        static Strip of(const DecorSpec &spec, QSize size, qreal devicePixelRatio,
                        std::optional<qreal> cornerRadius = {}, RoundCorners rounded = RoundCorners::all);
        friend bool operator==(const Strip &, const Strip &) = default;
        friend size_t qHash(const Strip &strip, size_t seed = 0)
        {
            return qHashMulti(seed, strip.id, strip.style, strip.palette, int(strip.kind), strip.size.width(),
                              strip.size.height(), strip.scale, strip.corners, int(strip.rounded));
        }
    };

    // The one every decoration view shares.
    static DecorFrameCache &shared();

    explicit DecorFrameCache(qsizetype budget = defaultBudget);

    static int framesPerLoop(const DecorSpec &spec);
    // The start of the shared frame slot `elapsed` falls in: decorations
    // take their frames at these instants, so that all of them move on in one
    // repaint instead of each at its own moment.
    static qint64 frameInstant(qint64 elapsed);
    // The first shared instant after `elapsed`: nothing moving can show a
    // new frame before it, so the frame pulse need not wake sooner.
    static qint64 nextFrameInstant(qint64 elapsed);
    // The frame a phase in [0, 1) shows, and the phase a frame is drawn at.
    static int frameAt(const DecorSpec &spec, double phase);
    static double phaseOf(const DecorSpec &spec, int frame);

    // `spec` at `phase` drawn into a new picture of `size` at
    // `devicePixelRatio`, cut to corners of `cornerRadius` when given (the
    // `rounded` ones).
    static QImage draw(const DecorSpec &spec, QSize size, qreal devicePixelRatio, double phase,
                       std::optional<qreal> cornerRadius = {}, RoundCorners rounded = RoundCorners::all);

    // A frame and the part of its box it draws on, in the box's units: a
    // view moving from one frame to the next repaints only what either
    // draws, so that what lies under the art's empty middle (an avatar, a
    // name beside it) is left alone.
    struct Frame {
        QImage image;
        QRegion inked;
    };

    // Frame `frame` of `spec` as `draw` makes it, drawn now if it was not
    // kept; a null image when the size is empty or one frame alone would
    // pass the budget (the caller then paints it live).
    Frame frame(const DecorSpec &spec, QSize size, qreal devicePixelRatio, int frame,
                std::optional<qreal> cornerRadius = {}, RoundCorners rounded = RoundCorners::all);
    // The tiles of `image` (at its own ratio) that hold anything not clear.
    static QRegion inkedTiles(const QImage &image);

    // A view shows `strip` from `hold` until the matching `release`; the
    // last release drops its frames.
    void hold(const Strip &strip);
    void release(const Strip &strip);

    qsizetype bytes() const { return _frames.totalCost(); }
    qsizetype budget() const { return _frames.maxCost(); }
    int framesKept(const Strip &strip) const;

private:
    struct Key {
        Strip strip;
        int frame = 0;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, key.strip, key.frame); }
    };

    QCache<Key, Frame> _frames;
    QHash<Strip, int> _holders;
};

} // namespace plimor
