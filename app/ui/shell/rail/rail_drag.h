#pragma once

#include "core/async/clock.h"
#include "core/rules/guild_rail.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace plimor {

class ClockTween;
class PlimorContext;
class PlimorState;

// What is dragged: a server or a folder, never both.
struct RailDrag {
    std::optional<QString> guildId;
    std::optional<QString> folderId;

    static RailDrag guild(QString id) { return RailDrag{std::move(id), std::nullopt}; }
    static RailDrag folder(QString id) { return RailDrag{std::nullopt, std::move(id)}; }
};

// Where an entry of the arranged rail stands; `index` is its top-level
// position in the rail as shown.
struct RailSpot {
    qsizetype index = 0;
    std::optional<QString> guildId;
    std::optional<QString> folderId;
    bool inFolder = false;
    bool open = false;

    friend bool operator==(const RailSpot &, const RailSpot &) = default;
};

enum class RailZone { before, on, after };

// Folders move only among the top-level entries.
bool railAccepts(const RailSpot &spot, const RailDrag &drag);
// The zone of a pointer `y` pixels down a slot `height` high.
RailZone railZoneAt(const RailDrag &drag, bool allowOn, qreal y, qreal height);

// The move a drop makes of `rail`, or nothing when it would change nothing.
struct RailMove {
    struct GuildMove {
        QString guildId;
        RailDrop drop;
    };
    struct FolderMove {
        QString folderId;
        qsizetype index = 0;
    };
    std::variant<GuildMove, FolderMove> move;
};
std::optional<RailMove> railDropMove(const Rail &rail, const RailDrag &drag, const RailSpot &spot, RailZone zone);

// Carries out a drop on the state's rail as it stands now.
QCoro::Task<> railDrop(PlimorState &state, RailDrag drag, RailSpot spot, RailZone zone);

// The scrolling list of the rail and its scrolling while a drag nears an
// edge. The scroll steps run on the state's clock.
class RailAutoScroll : public QWidget {
    Q_OBJECT

public:
    static constexpr int edge = 56;
    static constexpr Milliseconds tick{16};

    RailAutoScroll(PlimorContext &context, QWidget *content, QWidget *parent = nullptr);
    ~RailAutoScroll() override;

    static RailAutoScroll *maybeOf(const QWidget *widget);

    QScrollArea *scrollArea() const { return _area; }
    // Pixels per tick; negative upwards.
    qreal speed() const { return _speed; }
    bool scrolling() const { return _timer.isActive(); }
    // The scroll offset, with its fraction.
    qreal offset() const;

    // The speed for a pointer at `globalPosition`, starting or stopping the
    // steps.
    void nudge(QPoint globalPosition);
    void stop();
    // The speed for a pointer `y` pixels down a box `height` high.
    static qreal speedAt(qreal y, qreal height);

Q_SIGNALS:
    // A step moved the list under a pointer that may be standing still.
    void scrolled();

private:
    void step();
    Clock &clock() const;

    PlimorContext &_context;
    QScrollArea *_area;
    qreal _speed = 0;
    qreal _offset = 0;
    TimerHandle _timer;
};

// A drop place around one entry: it opens a gap and draws the insertion line
// or the ring while an accepted drag is over it.
class RailSlot : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 12;
    static constexpr Milliseconds gapMotion{140};

    RailSlot(PlimorContext &context, RailSpot spot, bool allowOn, QWidget *child, QWidget *parent = nullptr);

    const RailSpot &spot() const { return _spot; }
    void setSpot(RailSpot spot) { _spot = std::move(spot); }
    bool allowOn() const { return _allowOn; }
    QWidget *child() const { return _child; }
    std::optional<RailZone> zone() const { return _zone; }
    // The room opened above and below the entry, as far as it has opened.
    qreal gapAbove() const { return _gapAbove; }
    qreal gapBelow() const { return _gapBelow; }

    bool accepts(const RailDrag &drag) const { return railAccepts(_spot, drag); }
    RailZone zoneAt(const RailDrag &drag, QPoint globalPosition) const;
    // A drag moved over the slot; a zone change relays it out.
    void hover(const RailDrag &drag, QPoint globalPosition);
    void clearZone();
    // Takes the zone (or the one under the pointer), clears it and drops.
    void drop(const RailDrag &drag, QPoint globalPosition);

private:
    void setZone(std::optional<RailZone> zone);
    void setGaps(qreal above, qreal below);
    void placeMarks();

    PlimorContext &_context;
    RailSpot _spot;
    bool _allowOn;
    QWidget *_child;
    std::optional<RailZone> _zone;
    qreal _gapAbove = 0;
    qreal _gapBelow = 0;
    ClockTween *_gapTween = nullptr;
    QWidget *_line;
    QWidget *_ring;
};

// Makes its entry draggable: the pointer moving with the button held picks
// it up, a picture of it follows the pointer in the window's overlay, the
// slot under the pointer shows where it would land, and releasing drops it
// there. The pointer is followed inside the window rather than through the
// platform's drag and drop, which offers no way to follow it in tests.
class RailDragSource : public QWidget {
    Q_OBJECT

public:
    using Feedback = std::function<QWidget *()>;

    RailDragSource(PlimorContext &context, RailDrag drag, Feedback feedback, QWidget *child, QWidget *parent = nullptr);
    ~RailDragSource() override;

    const RailDrag &drag() const { return _drag; }
    void setDrag(RailDrag drag) { _drag = std::move(drag); }
    void setFeedback(Feedback feedback) { _feedback = std::move(feedback); }
    bool dragging() const { return _dragging; }
    QWidget *child() const { return _child; }
    // The picture following the pointer during a drag.
    QWidget *floating() const { return _floating; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void begin(QPoint globalPosition);
    void follow(QPoint globalPosition);
    // Marks the slot under the pointer.
    void hoverAt(QPoint globalPosition);
    void end(QPoint globalPosition, bool dropped);
    RailSlot *slotAt(QPoint globalPosition) const;

    PlimorContext &_context;
    RailDrag _drag;
    Feedback _feedback;
    QWidget *_child;
    std::optional<QPoint> _pressAt;
    QPoint _pointer;
    bool _dragging = false;
    QPointer<QWidget> _floating;
    QPointer<RailSlot> _over;
};

// The picture under the pointer: `picture` on a raised tile with a shadow,
// slightly enlarged.
QWidget *railFeedback(PlimorContext &context, QWidget *picture);

} // namespace plimor
