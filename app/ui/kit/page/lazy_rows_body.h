#pragma once

#include "core/async/clock.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/page/lazy_rows_heights.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class QScrollArea;
class QScrollBar;

namespace plimor {

class ClockTween;
class PlimorContext;

namespace detail {

class LazyRowsBody : public QWidget {
    Q_OBJECT

public:
    static constexpr int estimatedRowHeight = LazyRowHeights::defaultEstimate;
    static constexpr int bottomSlack = 4;
    static constexpr int scrollMotionMs = 180;

    LazyRowsBody(PlimorContext &context, const LazyRows::Options &options, QScrollArea *ownArea, QWidget *parent);
    ~LazyRowsBody() override;

    void setRows(std::vector<LazyRows::RowBuilder> rows);
    void setKeyedRows(std::vector<LazyRows::KeyedRow> rows);
    void rebuildRow(const QString &key);
    void insertRows(int index, std::vector<LazyRows::KeyedRow> rows);
    void removeRow(const QString &key);
    void removeRows(const QStringList &keys);
    int rowCount() const { return int(_rows.size()); }
    int liveRowCount() const { return int(_live.size()); }
    QWidget *liveRow(int index) const;
    QWidget *liveRowFor(const QString &key) const { return _live.value(key); }
    int indexOf(const QString &key) const
    {
        const auto found = _stamps.constFind(key);
        return found == _stamps.cend() ? -1 : *found + _shift;
    }
    std::optional<QRect> rowGeometry(const QString &key) const;

    void scrollToKey(const QString &key, qreal fraction, bool animated);
    void scrollToBottom();
    bool atBottom() const;
    int distanceToTop() const;
    int distanceToBottom() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void reachedTop();
    void reachedBottom();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QString key;
        LazyRows::RowBuilder build;
        quint64 revision = 0;
    };
    // Where the view holds on to while the rows change under it.
    struct Anchor {
        bool bottom = false;
        // A list read from its top stays there, whatever row comes first.
        bool top = false;
        QString key;
        // The row's top in viewport coordinates.
        int offset = 0;
    };

    // Whether a change must wait: a button is held on one of the rows,
    // whose widget the change could replace, and the click with it. Earlier
    // changes that waited are applied first once it may go ahead.
    bool changeWaits();
    // Keeps `change` until the release; a `whole` change (every row given
    // anew) makes those kept before it needless.
    void waitForRelease(std::function<void()> change, bool whole);
    void watchRelease();
    void applyWaiting();
    bool pressHeldOnRow() const;
    // The common change, rows added before and after the ones there, in
    // O(rows) comparisons and O(added) map updates; false when the change
    // is another one (nothing is changed then).
    bool extendRows(std::vector<LazyRows::KeyedRow> &rows, QStringList &edited);
    // Rows added before and after the ones there: only the new keys enter
    // the map.
    void addAtEnds(std::vector<LazyRows::KeyedRow> front, std::vector<LazyRows::KeyedRow> back);
    // Any other change: every row is found again by key.
    void replaceRows(std::vector<LazyRows::KeyedRow> &rows, QStringList &edited);
    void followScrollArea();
    // Lays the rows in view out, building and dropping rows, and holds the
    // view at `anchor` (where it is now when none is given).
    void relayout(std::optional<Anchor> anchor = std::nullopt);
    void queueRelayout();
    void queueRemeasure();
    bool remeasureLive();
    Anchor captureAnchor() const;
    void restoreAnchor(const Anchor &anchor);
    void fitBody();
    void scrollInstantly(const QString &key, qreal fraction);
    int scrollValueFor(const QString &key, qreal fraction) const;
    void reportEdges();
    int contentHeight() const;
    int rowWidth() const;
    int viewportHeight() const;
    // Space above the rows of a bottom-anchored list shorter than its view.
    int lead() const;
    // The first row's top in this widget.
    int origin() const;
    // The list's top in the scroll area's content, where scroll values count.
    int listTopInContent() const;
    // The part of the list in view, in list coordinates, as [top, bottom).
    std::pair<int, int> visibleSpan() const;
    QWidget *buildRow(int index);
    int measure(QWidget *row) const;
    void dropAll();
    static void discard(QWidget *row);

    PlimorContext &_context;
    LazyRows::Options _options;
    QScrollArea *_ownArea = nullptr;
    // A deque: pages come at both ends.
    std::deque<Row> _rows;
    // A key's place is its stamp plus `_shift`: a page put before the rows
    // moves every place at once without touching the map.
    QHash<QString, int> _stamps;
    int _shift = 0;
    LazyRowHeights _heights;
    QHash<QString, QPointer<QWidget>> _live;
    // The viewport, not the scroll area: it is still whole while the area
    // is half destroyed and sends its last events.
    QPointer<QWidget> _viewport;
    QPointer<QScrollBar> _bar;
    QPointer<ClockTween> _motion;
    // The motion, not the reader, is moving the view.
    bool _moving = false;
    int _lastWidth = -1;
    bool _relayoutQueued = false;
    bool _remeasureQueued = false;
    bool _inRelayout = false;
    bool _remeasure = false;
    // Rows beyond the view wait for its next frame (aheadAfterFrame), and
    // the pass after that frame builds them.
    bool _aheadWaiting = false;
    bool _aheadQueued = false;
    bool _aheadNow = false;
    // A bottom-anchored view that is at the bottom and stays there.
    bool _stick = false;
    std::optional<std::pair<QString, qreal>> _pendingScroll;
    bool _nearTop = false;
    bool _nearBottom = false;
    int _keySequence = 0;
    // Changes held back while a press on a row lasts, in the order given.
    std::vector<std::function<void()>> _waiting;
    bool _applyingWaiting = false;
    TimerHandle _releaseWatch;
};

} // namespace detail

} // namespace plimor
