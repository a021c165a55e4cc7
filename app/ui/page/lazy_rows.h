#pragma once

#include "ui/page/lazy_rows_heights.h"

#include <QHash>
#include <QMargins>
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
class LazyRowsBody;
}

// A long list built row by row: row i is `rows[i]()`, created only while it
// is in view (or within `buildAhead` of it) and deleted when it scrolls out,
// so ten thousand rows cost the widgets of one screen. The plain form scrolls
// by itself with `padding`; the sliver form sits in an enclosing scroll area
// (a PageFrame) and follows that one's scrolling.
//
// Rows may carry keys: a change of the list then finds each row again by its
// key, so a row that stays keeps its widget, its measured height and whatever
// state the widget holds; only new keys are built and removed keys dropped.
class LazyRows : public QWidget {
    Q_OBJECT

public:
    using RowBuilder = std::function<QWidget *()>;

    struct KeyedRow {
        QString key;
        RowBuilder build;
        // A row whose revision differs from the one it was built with is
        // built again in place (an edit); its key keeps its place.
        quint64 revision = 0;
    };

    struct Options {
        QMargins padding;
        bool sliver = false;
        // The newest row at the bottom, as in a conversation: a list shorter
        // than its view sits at the bottom, a view at the bottom stays there
        // as rows arrive or grow, and rows added above the first row in view
        // leave that row where it is. Plain form only.
        bool bottomAnchored = false;
        // Rows this far above and below the view are built too, so that a
        // scroll shows rows that are already laid out.
        int buildAhead = 0;
        // The height assumed for a row that was never built.
        int estimatedRowHeight = detail::LazyRowHeights::defaultEstimate;
        // How close to an end counts as reaching it (`reachedTop`, `reachedBottom`).
        int edgeDistance = 40;
    };

    static constexpr int conversationBuildAhead = 300;

    LazyRows(PlimorContext &context, std::vector<RowBuilder> rows, QMargins padding = {}, bool sliver = false,
             QWidget *parent = nullptr);
    LazyRows(PlimorContext &context, Options options, std::vector<KeyedRow> rows, QWidget *parent = nullptr);

    // Replaces every row: none is kept.
    void setRows(std::vector<RowBuilder> rows);
    // Changes the rows by key (keys are unique; a repeated key keeps its
    // first place).
    void setKeyedRows(std::vector<KeyedRow> rows);
    // Builds the row of `key` again now if it is built (else when it is).
    void rebuildRow(const QString &key);
    // The same changes one at a time, for a caller that knows what changed:
    // rows at either end cost only themselves (keys already there are
    // skipped).
    void insertRows(int index, std::vector<KeyedRow> rows);
    void removeRow(const QString &key);

    int rowCount() const;
    // Rows that have a widget right now.
    int liveRowCount() const;
    QWidget *liveRow(int index) const;
    QWidget *liveRowFor(const QString &key) const;
    int indexOf(const QString &key) const;
    // The row's top and height in list coordinates (0 is the first row's
    // top); estimated for rows not measured yet. Empty for an unknown key.
    std::optional<QRect> rowGeometry(const QString &key) const;

    // Brings the row's top to `fraction` of the view's height from its top;
    // with `animated`, over a short motion unless animations are off.
    void scrollToKey(const QString &key, qreal fraction = 0.35, bool animated = false);
    void scrollToBottom();
    // Within a few pixels of the bottom end.
    bool atBottom() const;
    int distanceToTop() const;
    int distanceToBottom() const;

    QScrollArea *scrollArea() const { return _scrollArea; }

Q_SIGNALS:
    // The view came within `edgeDistance` of the first row's top (older
    // rows can be loaded) or of the last row's bottom.
    void reachedTop();
    void reachedBottom();

private:
    void build(PlimorContext &context, Options options);

    detail::LazyRowsBody *_body = nullptr;
    QScrollArea *_scrollArea = nullptr;
};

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
        QString key;
        // The row's top in viewport coordinates.
        int offset = 0;
    };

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
    // A bottom-anchored view that is at the bottom and stays there.
    bool _stick = false;
    std::optional<std::pair<QString, qreal>> _pendingScroll;
    bool _nearTop = false;
    bool _nearBottom = false;
    int _keySequence = 0;
};

} // namespace detail

} // namespace plimor
