#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class ClockTween;
class PlimorContext;

// A sheet that lies over the bottom of its parent and takes a share of the
// parent's height: dragged up or down, it settles on the nearest of its snap
// sizes when let go. Its moves run on the injectable clock through
// `ClockTween`, so tests step them in virtual time; with animations off it
// jumps.
class DraggableSheet : public QWidget {
    Q_OBJECT

public:
    // Shares of the parent's height, 0 … 1.
    struct Sizes {
        qreal initial = 0.5;
        qreal minimum = 0.25;
        qreal maximum = 1;
        QList<qreal> snaps;
    };

    // `content` fills the sheet; the sheet places itself over `parent`.
    DraggableSheet(PlimorContext &context, QWidget *content, Sizes sizes, QWidget *parent);
    ~DraggableSheet() override;

    // The share of the parent the sheet takes now.
    qreal size() const { return _size; }
    const Sizes &sizes() const { return _sizes; }
    // New limits: the current size moves into them, a sheet at its old
    // minimum stays at the new one.
    void setSizes(Sizes sizes);

    // Moves to `size` (kept within the limits) over `duration` ms, eased
    // out; at once when the context's motion gives zero.
    void animateTo(qreal size, int durationMs = 180);
    void jumpTo(qreal size);
    bool moving() const;

    // The snap size nearest `size`; `size` itself without snaps.
    static qreal nearestSnap(qreal size, const QList<qreal> &snaps);

    QWidget *content() const { return _content; }

    // A drag from a point inside the sheet, in the parent's coordinates:
    // handed on by children that take the press themselves.
    void dragStart(qreal y);
    void dragMove(qreal y);
    void dragEnd();

Q_SIGNALS:
    void sizeChanged(qreal size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    void setSize(qreal size);
    qreal clamp(qreal size) const;

    PlimorContext &_context;
    QWidget *_content;
    Sizes _sizes;
    qreal _size;
    QPointer<ClockTween> _tween;
    std::optional<qreal> _dragFrom;
    qreal _dragSize = 0;
};

} // namespace plimor
