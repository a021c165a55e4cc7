#pragma once

#include "ui/kit/page/lazy_rows_heights.h"

#include <QMargins>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace plimor {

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
//
// While a button is held on one of its rows, every change waits for the
// release and is applied then, in order: a row built again or dropped under
// the press would take the click with it. The list reads as it was until
// then (`rowCount`, `indexOf`).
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
        // as rows arrive or grow, and rows added above a row in view leave
        // that row where it is (rows put in between rows in view leave the
        // ones below them in place). Plain form only.
        bool bottomAnchored = false;
        // Rows this far above and below the view are built too, so that a
        // scroll shows rows that are already laid out.
        int buildAhead = 0;
        // Those rows wait for the view's next frame: a change (a page put
        // above, a jump) draws what is in view first, and the rows beyond it
        // are built right after. A view held at the bottom builds them at
        // once. Plain form only.
        bool aheadAfterFrame = false;
        // The height assumed for a row that was never built.
        int estimatedRowHeight = detail::LazyRowHeights::defaultEstimate;
        // How close to an end counts as reaching it (`reachedTop`, `reachedBottom`).
        int edgeDistance = 40;
        // Builds a keyed row given without a builder of its own: ten
        // thousand rows then hold no function each.
        std::function<QWidget *(const QString &key)> buildKeyed;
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
    // rows at either end cost only themselves, rows elsewhere the places of
    // the rows on their shorter side (keys already there are skipped).
    void insertRows(int index, std::vector<KeyedRow> rows);
    void removeRow(const QString &key);
    // Many rows at once, in one pass over the list: a channel that drops
    // thousands of older messages does not pay a pass for each.
    void removeRows(const QStringList &keys);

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

} // namespace plimor
