#include "ui/kit/page/lazy_rows_body.h"

#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <cmath>

namespace plimor {

namespace detail {

namespace {

// How often one pass may build, measure and hold the view before the rest
// waits for the next turn of the event loop.
constexpr int lazyRowsPassLimit = 8;

// How often a change held back for a press looks whether the button is up.
constexpr Milliseconds releaseLook(30);

} // namespace

LazyRowsBody::LazyRowsBody(PlimorContext &context, const LazyRows::Options &options, QScrollArea *ownArea,
                           QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(options),
      _ownArea(ownArea),
      _stick(options.bottomAnchored)
{
    // Without its own scroll area the list is part of a larger page: its height is set by
    // fitBody(), and the page's layout must not stretch it.
    if (!_ownArea)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A new text size or language wraps text anew; the rows' fonts change
    // first, so the list measures on the next turn.
    connect(&context, &PlimorContext::appearanceChanged, this, &LazyRowsBody::queueRemeasure);
    // A list inside a page looks for its scroll area when it is shown, as its ancestors need not
    // be in place yet.
    if (_ownArea)
        followScrollArea();
    PointerTracker::install();
}

LazyRowsBody::~LazyRowsBody() = default;

bool LazyRowsBody::pressHeldOnRow() const
{
    // A press on the body itself, in the padding or the lead, does not count: no row widget is at
    // stake there.
    QWidget *held = PointerTracker::heldPress();
    return held && held != this && isAncestorOf(held);
}

// A true result means the caller must hand itself to waitForRelease() and return without touching
// the rows.
bool LazyRowsBody::changeWaits()
{
    // The changes being replayed are the same public methods and pass through here again; they
    // must go straight ahead rather than queue once more.
    if (_applyingWaiting)
        return false;
    if (pressHeldOnRow())
        return true;
    // The button may be up while the timer has not fired yet. What waited runs now, so that the
    // caller's change lands on top of it in the order given.
    applyWaiting();
    return false;
}

void LazyRowsBody::waitForRelease(std::function<void()> change, bool whole)
{
    if (whole)
        _waiting.clear();
    _waiting.push_back(std::move(change));
    if (!_releaseWatch.isActive())
        watchRelease();
}

// Looks again every `releaseLook` until no row holds the press, each look scheduling the next one.
void LazyRowsBody::watchRelease()
{
    _releaseWatch = Clock::instance().schedule(releaseLook, [this] {
        if (pressHeldOnRow())
            watchRelease();
        else
            applyWaiting();
    });
}

void LazyRowsBody::applyWaiting()
{
    // changeWaits() can come here ahead of the timer, whose look is then needless.
    _releaseWatch.cancel();
    if (_waiting.empty())
        return;
    // Moved out first, so `_waiting` is empty while the changes run. Each of them runs once, which
    // lets the stored lambdas move their rows out.
    std::vector<std::function<void()>> waiting = std::exchange(_waiting, {});
    _applyingWaiting = true;
    for (const std::function<void()> &change : waiting)
        change();
    _applyingWaiting = false;
}

void LazyRowsBody::setRows(std::vector<LazyRows::RowBuilder> rows)
{
    if (changeWaits()) {
        waitForRelease([this, rows = std::move(rows)]() mutable { setRows(std::move(rows)); }, true);
        return;
    }
    // Nothing carries over, and the caller places the view where it wants.
    dropAll();
    // Rows given without keys get made-up ones. `_keySequence` goes on counting across calls, so a
    // new row does not match the key of one from an earlier call.
    std::vector<LazyRows::KeyedRow> keyed;
    keyed.reserve(rows.size());
    for (auto &build : rows)
        keyed.push_back({u"\u0001%1"_qs.arg(_keySequence++), std::move(build)});
    // Only a view stuck to the bottom is held. Otherwise relayout() gets no anchor and takes one
    // from the new rows at the present scroll value.
    const std::optional<Anchor> anchor = _stick ? std::optional(Anchor{.bottom = true}) : std::nullopt;
    _rows.clear();
    _stamps.clear();
    _shift = 0;
    std::vector<int> heights;
    heights.reserve(keyed.size());
    for (auto &row : keyed) {
        _stamps.insert(row.key, int(_rows.size()));
        _rows.push_back({row.key, std::move(row.build)});
        heights.push_back(_options.estimatedRowHeight);
    }
    _heights.assign(std::move(heights));
    relayout(anchor);
}

void LazyRowsBody::setKeyedRows(std::vector<LazyRows::KeyedRow> rows)
{
    if (changeWaits()) {
        waitForRelease([this, rows = std::move(rows)]() mutable { setKeyedRows(std::move(rows)); }, true);
        return;
    }
    // Must come before the edit: the anchor is read from the old rows and their old heights.
    const Anchor anchor = captureAnchor();
    QStringList edited;
    // extendRows() takes nothing out of `rows` when it returns false, so replaceRows() still gets
    // them whole.
    if (!extendRows(rows, edited))
        replaceRows(rows, edited);
    // Only edited rows that have a widget are built again here. The others already hold their new
    // builder and use it when they come into view.
    for (const QString &key : std::as_const(edited)) {
        if (QPointer<QWidget> widget = _live.take(key)) {
            discard(widget);
            buildRow(indexOf(key));
        }
    }
    relayout(anchor);
}

// Succeeds when the old keys appear unbroken and in the same order among the new ones. With c, d
// there and a, b, c, d, e given, `before` is 2 and `after` is 5 - 2 - 2 = 1.
bool LazyRowsBody::extendRows(std::vector<LazyRows::KeyedRow> &rows, QStringList &edited)
{
    const size_t count = _rows.size();
    if (count == 0 || rows.size() < count)
        return false;
    // Where the first row there now sits among the new ones.
    size_t before = 0;
    // Stops as soon as the old rows no longer fit in what is left, which keeps the index below
    // within `rows`.
    while (before + count <= rows.size() && rows[before].key != _rows.front().key)
        ++before;
    if (before + count > rows.size())
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (rows[before + i].key != _rows[i].key)
            return false;
    }
    const size_t after = rows.size() - before - count;
    QSet<QString> added;
    added.reserve(qsizetype(before + after));
    // An added key that is already listed or comes twice would give two rows a single stamp. Such
    // input is left to replaceRows(), which drops repeats.
    auto isNew = [&](const QString &key) {
        if (_stamps.contains(key) || added.contains(key))
            return false;
        added.insert(key);
        return true;
    };
    for (size_t i = 0; i < before; ++i)
        if (!isNew(rows[i].key))
            return false;
    for (size_t i = before + count; i < rows.size(); ++i)
        if (!isNew(rows[i].key))
            return false;

    // All checks have passed; from here on rows are moved out of `rows`, so there is no returning
    // false any more.
    for (size_t i = 0; i < count; ++i) {
        Row &row = _rows[i];
        LazyRows::KeyedRow &given = rows[before + i];
        // The builder may capture what the row shows now.
        row.build = std::move(given.build);
        if (row.revision != given.revision) {
            row.revision = given.revision;
            edited << row.key;
        }
    }
    // The middle part was emptied of its builders above and is left out; just the two ends move
    // on.
    std::vector<LazyRows::KeyedRow> front(std::make_move_iterator(rows.begin()),
                                          std::make_move_iterator(rows.begin() + qsizetype(before)));
    std::vector<LazyRows::KeyedRow> back(std::make_move_iterator(rows.begin() + qsizetype(before + count)),
                                         std::make_move_iterator(rows.end()));
    addAtEnds(std::move(front), std::move(back));
    return true;
}

// Places are kept by moving the shift. With a, b, c stamped 0, 1, 2 and two rows put in front,
// `_shift` becomes 2, the new rows get stamps -2 and -1, and a is found at 0 + 2 = 2 with its
// stamp untouched.
void LazyRowsBody::addAtEnds(std::vector<LazyRows::KeyedRow> front, std::vector<LazyRows::KeyedRow> back)
{
    const int before = int(front.size());
    std::vector<int> heights;
    heights.reserve(_rows.size() + front.size() + back.size());
    heights.insert(heights.end(), front.size(), _options.estimatedRowHeight);
    // `_heights` still describes the old rows here; it is replaced at the end, once the old values
    // are copied.
    for (int i = 0; i < _heights.count(); ++i)
        heights.push_back(_heights.height(i));
    heights.insert(heights.end(), back.size(), _options.estimatedRowHeight);
    _shift += before;
    // Runs backwards because push_front() reverses the order. The key is stamped before it is
    // moved into the row.
    for (int i = before - 1; i >= 0; --i) {
        _stamps.insert(front[size_t(i)].key, i - _shift);
        _rows.push_front(
            {std::move(front[size_t(i)].key), std::move(front[size_t(i)].build), front[size_t(i)].revision});
    }
    // The shift already counts the front rows, and the size does too, so the difference is the
    // right stamp: place 5 with a shift of 2 is stamped 3.
    for (auto &row : back) {
        _stamps.insert(row.key, int(_rows.size()) - _shift);
        _rows.push_back({std::move(row.key), std::move(row.build), row.revision});
    }
    _heights.assign(std::move(heights));
}

void LazyRowsBody::insertRows(int index, std::vector<LazyRows::KeyedRow> rows)
{
    if (changeWaits()) {
        waitForRelease([this, index, rows = std::move(rows)]() mutable { insertRows(index, std::move(rows)); }, false);
        return;
    }
    Anchor anchor = captureAnchor();
    // Keys already in the list are left out: their rows keep their place, builder and revision.
    std::erase_if(rows, [this](const LazyRows::KeyedRow &row) { return indexOf(row.key) >= 0; });
    if (rows.empty())
        return;
    if (_options.bottomAnchored && !anchor.bottom && !anchor.key.isEmpty() && indexOf(anchor.key) < index &&
        index < rowCount()) {
        // Rows put in under a row in view (an older page under the list's
        // header) leave the row below them where it is: the reader reads on
        // from there.
        const int top = visibleSpan().first;
        // With the view's top at 10 and the row at `index` starting at 40, the offset is 30. That
        // row stays 30 pixels below the view's top however tall the new rows turn out to be.
        const int below = _heights.top(index);
        if (below < visibleSpan().second)
            anchor = {.key = _rows[size_t(index)].key, .offset = below - top};
    }
    // An index below zero or past the end counts as the nearest end.
    if (index <= 0) {
        addAtEnds(std::move(rows), {});
    } else if (index >= rowCount()) {
        addAtEnds({}, std::move(rows));
    } else {
        // In the middle: the places of the shorter side move, through the
        // shift for the rows before.
        const int count = int(rows.size());
        // Put together before `_rows` changes, while the places in `_heights` still match the old
        // rows.
        std::vector<int> heights;
        heights.reserve(_rows.size() + rows.size());
        for (int i = 0; i < index; ++i)
            heights.push_back(_heights.height(i));
        heights.insert(heights.end(), rows.size(), _options.estimatedRowHeight);
        for (int i = index; i < _heights.count(); ++i)
            heights.push_back(_heights.height(i));
        std::vector<Row> added;
        added.reserve(rows.size());
        for (auto &row : rows)
            added.push_back({std::move(row.key), std::move(row.build), row.revision});
        _rows.insert(_rows.begin() + index, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        // Two rows put in at 3 among ten: 6 < 12, so the shift grows by 2 and places 0 to 4 are
        // stamped, while the old row 3 is found at 3 + 2 = 5. Put in at 8, the shift stays and
        // places 8 to 11 are stamped.
        if (index * 2 < rowCount()) {
            _shift += count;
            for (int i = 0; i < index + count; ++i)
                _stamps.insert(_rows[size_t(i)].key, i - _shift);
        } else {
            for (int i = index; i < rowCount(); ++i)
                _stamps.insert(_rows[size_t(i)].key, i - _shift);
        }
        _heights.assign(std::move(heights));
    }
    relayout(anchor);
}

void LazyRowsBody::removeRow(const QString &key)
{
    if (changeWaits()) {
        waitForRelease([this, key] { removeRow(key); }, false);
        return;
    }
    const int index = indexOf(key);
    if (index < 0)
        return;
    // When the removed row is itself the anchor, restoreAnchor() no longer finds it and leaves the
    // scroll value alone.
    const Anchor anchor = captureAnchor();
    discard(_live.take(key));
    _stamps.remove(key);
    std::vector<int> heights;
    heights.reserve(_rows.size() - 1);
    for (int i = 0; i < _heights.count(); ++i)
        if (i != index)
            heights.push_back(_heights.height(i));
    _rows.erase(_rows.begin() + index);
    // The shorter side is stamped again: the rows after move up one place,
    // or, through the shift, every row does and those before move back.
    if (size_t(index) * 2 < _rows.size()) {
        // Removing place 2 of ten: the row once at 5 is found at 5 - 1 = 4 without touching its
        // stamp, and the two rows before get stamps 1 and 2 so that they stay at 0 and 1.
        --_shift;
        for (size_t i = 0; i < size_t(index); ++i)
            _stamps[_rows[i].key] = int(i) - _shift;
    } else {
        for (size_t i = size_t(index); i < _rows.size(); ++i)
            _stamps[_rows[i].key] = int(i) - _shift;
    }
    _heights.assign(std::move(heights));
    relayout(anchor);
}

void LazyRowsBody::removeRows(const QStringList &keys)
{
    if (changeWaits()) {
        waitForRelease([this, keys] { removeRows(keys); }, false);
        return;
    }
    // Unknown and repeated keys fall away here, so the set's size is the number of rows that go
    // and the sizes reserved below are right.
    QSet<QString> gone;
    gone.reserve(keys.size());
    for (const QString &key : keys)
        if (indexOf(key) >= 0)
            gone.insert(key);
    if (gone.isEmpty())
        return;
    const Anchor anchor = captureAnchor();
    // The rows kept are gathered in one pass with fresh stamps and a shift of 0, instead of moving
    // the tail once for each key removed.
    std::deque<Row> kept;
    QHash<QString, int> stamps;
    stamps.reserve(qsizetype(_rows.size()) - gone.size());
    std::vector<int> heights;
    heights.reserve(_rows.size() - size_t(gone.size()));
    for (size_t i = 0; i < _rows.size(); ++i) {
        Row &row = _rows[i];
        if (gone.contains(row.key)) {
            discard(_live.take(row.key));
            continue;
        }
        stamps.insert(row.key, int(kept.size()));
        // `i` is the old place, and `_heights` keeps the old order until it is assigned below.
        heights.push_back(_heights.height(int(i)));
        kept.push_back(std::move(row));
    }
    _rows = std::move(kept);
    _stamps = std::move(stamps);
    _shift = 0;
    _heights.assign(std::move(heights));
    relayout(anchor);
}

// Builds the new order beside the old one, because heights and revisions are looked up by old
// place until the end. Widgets of keys that stay remain in `_live`, and the caller rebuilds those
// listed in `edited`.
void LazyRowsBody::replaceRows(std::vector<LazyRows::KeyedRow> &rows, QStringList &edited)
{
    std::deque<Row> next;
    QHash<QString, int> nextIndex;
    nextIndex.reserve(qsizetype(rows.size()));
    std::vector<int> heights;
    heights.reserve(rows.size());
    for (auto &row : rows) {
        // One look-up a row: a key already given keeps its first place.
        int &place = nextIndex[row.key];
        // A new key makes `nextIndex` one larger than `next`; a repeated one leaves them equal.
        // For a, b, a the third look-up finds 2 and 2, and the row is skipped.
        if (nextIndex.size() == qsizetype(next.size()))
            continue;
        place = int(next.size());
        const int old = _stamps.isEmpty() ? -1 : indexOf(row.key);
        Row entry{row.key, std::move(row.build), row.revision};
        if (old >= 0) {
            // The height it had, measured or not, is the best guess until it
            // is built again.
            heights.push_back(_heights.height(old));
            if (_rows[size_t(old)].revision != row.revision)
                edited << row.key;
        } else {
            heights.push_back(_options.estimatedRowHeight);
        }
        next.push_back(std::move(entry));
    }
    for (auto it = _live.begin(); it != _live.end();) {
        if (!nextIndex.contains(it.key())) {
            discard(it.value());
            it = _live.erase(it);
        } else {
            ++it;
        }
    }
    // The old places are no longer needed. Rows, stamps, shift and heights change over together,
    // or indexOf() would point at wrong rows.
    _rows = std::move(next);
    _stamps = std::move(nextIndex);
    _shift = 0;
    _heights.assign(std::move(heights));
}

void LazyRowsBody::rebuildRow(const QString &key)
{
    if (changeWaits()) {
        waitForRelease([this, key] { rebuildRow(key); }, false);
        return;
    }
    // A row without a widget needs nothing: its builder runs when it comes into view.
    const int index = indexOf(key);
    if (index < 0 || !_live.contains(key))
        return;
    const Anchor anchor = captureAnchor();
    discard(_live.take(key));
    buildRow(index);
    relayout(anchor);
}

QWidget *LazyRowsBody::liveRow(int index) const
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    return _live.value(_rows[size_t(index)].key);
}

std::optional<QRect> LazyRowsBody::rowGeometry(const QString &key) const
{
    const int index = indexOf(key);
    if (index < 0)
        return std::nullopt;
    // In list coordinates: 0 is the first row's top, without the padding or the lead. For a row
    // not built yet the height is a guess.
    return QRect(0, _heights.top(index), rowWidth(), _heights.height(index));
}

QSize LazyRowsBody::sizeHint() const
{
    return {200, contentHeight()};
}

QSize LazyRowsBody::minimumSizeHint() const
{
    return {0, _ownArea ? 0 : contentHeight()};
}

int LazyRowsBody::contentHeight() const
{
    return _options.padding.top() + _heights.total() + _options.padding.bottom();
}

int LazyRowsBody::rowWidth() const
{
    // With its own area the body gets the viewport's width only in fitBody(), so its own width may
    // lag behind during a resize.
    const int across = _ownArea && _viewport ? _viewport->width() : width();
    return std::max(0, across - _options.padding.left() - _options.padding.right());
}

int LazyRowsBody::viewportHeight() const
{
    return _viewport ? _viewport->height() : height();
}

// Pushes a short conversation to the bottom of its view: rows and padding of 200 in a viewport of
// 600 leave a lead of 400. It shrinks to 0 as the content fills the view.
int LazyRowsBody::lead() const
{
    if (!_ownArea || !_options.bottomAnchored)
        return 0;
    return std::max(0, viewportHeight() - contentHeight());
}

int LazyRowsBody::origin() const
{
    return _options.padding.top() + lead();
}

int LazyRowsBody::listTopInContent() const
{
    if (_ownArea || !_viewport || !_bar)
        return origin();
    // The mapped position falls as the bar's value rises, so adding the value cancels the
    // scrolling: a list 300 down the page, scrolled by 120, maps to 180, and 180 + 120 is 300
    // again.
    return mapTo(_viewport.data(), QPoint(0, origin())).y() + _bar->value();
}

std::pair<int, int> LazyRowsBody::visibleSpan() const
{
    // Without a scroll area to follow, the whole widget counts as in view.
    if (!_viewport || !_bar)
        return {0, height() - origin()};
    // The top is negative while the view starts above the list: with the list at 300, a value of
    // 120 and a viewport of 600, the span is [-180, 420).
    const int top = _bar->value() - listTopInContent();
    return {top, top + viewportHeight()};
}

void LazyRowsBody::followScrollArea()
{
    // Runs from the constructor and at every show; once a viewport is found, the signal and the
    // filter must not be connected a second time.
    if (_viewport)
        return;
    QAbstractScrollArea *area = _ownArea;
    for (QWidget *ancestor = parentWidget(); !area && ancestor; ancestor = ancestor->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(ancestor);
    if (!area)
        return;
    _viewport = area->viewport();
    _bar = area->verticalScrollBar();
    connect(_bar, &QScrollBar::valueChanged, this, [this] {
        // The value was set by relayout() itself while placing the view: that is no scrolling by
        // the reader and must not change `_stick`.
        if (_inRelayout)
            return;
        // The reader took over from a motion under way.
        if (_motion && !_moving)
            _motion->stop();
        // The reader moved the view: it holds on to the bottom only when
        // they went there.
        if (_options.bottomAnchored)
            _stick = atBottom();
        relayout();
    });
    // The viewport can change size without the body changing its own, so its resizes are watched
    // directly.
    _viewport->installEventFilter(this);
}

void LazyRowsBody::showEvent(QShowEvent *event)
{
    followScrollArea();
    QWidget::showEvent(event);
    // Comes before the waiting scroll, which needs the scroll range and the heights at the present
    // width.
    relayout();
    if (_pendingScroll) {
        const auto [key, fraction] = *_pendingScroll;
        _pendingScroll.reset();
        scrollInstantly(key, fraction);
    }
}

// A row may be the one whose click or wheel led here (a scroll, new rows):
// it goes once the event that reached it has returned.
void LazyRowsBody::discard(QWidget *row)
{
    // Null comes from a key without a widget, or from a widget destroyed elsewhere, whose QPointer
    // has cleared itself.
    if (!row)
        return;
    row->hide();
    row->deleteLater();
}

void LazyRowsBody::dropAll()
{
    for (const QPointer<QWidget> &widget : std::as_const(_live))
        discard(widget);
    _live.clear();
}

bool LazyRowsBody::event(QEvent *event)
{
    // A row's contents changed size (an image arrived, a reaction was
    // added): the rows are measured again, and the view holds its place.
    if (event->type() == QEvent::LayoutRequest) {
        // The flag outlives a relayout() that returns early, because the list is hidden or one is
        // already running, and is used by the next full one.
        _remeasure = true;
        relayout();
    }
    return QWidget::event(event);
}

void LazyRowsBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool LazyRowsBody::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && _viewport && watched == _viewport.data())
        relayout();
    // The frame that shows the rows in view is under way: the rows beyond
    // it come on the next turn, after it.
    if (event->type() == QEvent::Paint && _aheadWaiting && !_aheadQueued && _viewport && watched == _viewport.data()) {
        _aheadWaiting = false;
        _aheadQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _aheadQueued = false;
                _aheadNow = true;
                relayout();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void LazyRowsBody::queueRemeasure()
{
    // Several requests before the next turn lead to a single measuring.
    if (_remeasureQueued)
        return;
    _remeasureQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _remeasureQueued = false;
            _remeasure = true;
            relayout();
        },
        Qt::QueuedConnection);
}

int LazyRowsBody::measure(QWidget *row) const
{
    // A row of fixed height and no layout has no size hint: its bounds say it.
    const int wanted = row->hasHeightForWidth() ? row->heightForWidth(rowWidth()) : row->sizeHint().height();
    // A plain widget fixed at 48 hints -1, which the bounds raise to 48. An empty one without
    // bounds comes out as 0 and takes no space.
    return std::max(0, std::clamp(wanted, row->minimumHeight(), row->maximumHeight()));
}

// Callers make sure that the key has no widget in `_live`, as the insert would overwrite the entry
// without discarding the old one. The caller also has to lay the rows out again, since a new
// height moves those below.
QWidget *LazyRowsBody::buildRow(int index)
{
    Row &row = _rows[size_t(index)];
    // The row's own builder goes first, then the shared one by key. When neither gives a widget,
    // an empty one stands in, so the row still counts as built.
    QWidget *widget = row.build ? row.build() : _options.buildKeyed ? _options.buildKeyed(row.key) : nullptr;
    if (!widget)
        widget = new QWidget;
    widget->setParent(this);
    _live.insert(row.key, widget);
    _heights.setHeight(index, measure(widget));
    return widget;
}

bool LazyRowsBody::remeasureLive()
{
    bool changed = false;
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        if (!it.value())
            continue;
        // Relies on each live key still being listed: edits that remove a row take its widget out
        // of `_live` as well.
        const int index = indexOf(it.key());
        const int height = measure(it.value());
        if (_heights.height(index) != height) {
            _heights.setHeight(index, height);
            changed = true;
        }
    }
    return changed;
}

bool LazyRowsBody::atBottom() const
{
    // The bar's range includes the padding. A list inside a page compares its own end with the
    // view instead, since the page may go on below it.
    if (_ownArea && _bar)
        return _bar->maximum() - _bar->value() <= bottomSlack;
    return distanceToBottom() <= bottomSlack;
}

int LazyRowsBody::distanceToTop() const
{
    return std::max(0, visibleSpan().first);
}

int LazyRowsBody::distanceToBottom() const
{
    return std::max(0, _heights.total() - visibleSpan().second);
}

LazyRowsBody::Anchor LazyRowsBody::captureAnchor() const
{
    // A view stuck to the bottom follows it whatever row is there, so this goes before the checks
    // on what is in view.
    if (_stick)
        return {.bottom = true};
    const auto [top, bottom] = visibleSpan();
    // An empty anchor makes restoreAnchor() leave the scroll value as it is.
    if (_rows.empty() || top >= bottom || !isVisible())
        return {};
    // A list read from its top (a member list whose presences arrive and
    // regroup it) stays there rather than follow its first row down; a
    // conversation at its top holds its row, since older pages arrive there.
    if (!_options.bottomAnchored && _ownArea && _bar && _bar->value() <= _bar->minimum())
        return {.top = true};
    const int index = _heights.rowAt(std::max(0, top));
    // A row starting at 480 under a view that starts at 500 gets the offset -20: it is partly
    // scrolled out and will stay so by the same amount.
    return {.key = _rows[size_t(index)].key, .offset = _heights.top(index) - top};
}

void LazyRowsBody::fitBody()
{
    if (!_ownArea) {
        setFixedHeight(contentHeight());
        return;
    }
    // At least as tall as the viewport, which gives a short bottom-anchored list the room for its
    // lead.
    const QSize wanted(_viewport ? _viewport->width() : width(), std::max(viewportHeight(), contentHeight()));
    if (size() != wanted)
        resize(wanted);
    // The area learns the new range when it handles the resize; the view is
    // placed against it right now.
    if (_bar)
        _bar->setRange(0, std::max(0, wanted.height() - viewportHeight()));
}

void LazyRowsBody::restoreAnchor(const Anchor &anchor)
{
    // A list inside a page does not move the page's scroll bar to hold its rows.
    if (!_ownArea || !_bar)
        return;
    if (anchor.bottom) {
        // Relies on fitBody() having just set the range; with the old maximum the view would stop
        // short of new rows.
        _bar->setValue(_bar->maximum());
        return;
    }
    if (anchor.top) {
        _bar->setValue(_bar->minimum());
        return;
    }
    const int index = indexOf(anchor.key);
    if (anchor.key.isEmpty() || index < 0)
        return;
    // The inverse of captureAnchor(): with the list at 8, the row now at 900 and an offset of -20,
    // the value is 8 + 900 + 20 = 928.
    _bar->setValue(listTopInContent() + _heights.top(index) - anchor.offset);
}

void LazyRowsBody::relayout(std::optional<Anchor> anchor)
{
    if (_inRelayout)
        return;
    if (!isVisible() || _rows.empty()) {
        if (_rows.empty())
            dropAll();
        _inRelayout = true;
        fitBody();
        restoreAnchor(anchor.value_or(Anchor{.bottom = _stick}));
        _inRelayout = false;
        return;
    }
    _inRelayout = true;
    if (!anchor)
        anchor = captureAnchor();
    if (rowWidth() != _lastWidth || _remeasure) {
        // Heights measured at the old width no longer hold: wrapped text
        // takes more or fewer lines. Built rows are measured now; the others
        // keep their old height as a guess until they are built.
        _lastWidth = rowWidth();
        _remeasure = false;
        remeasureLive();
    }
    fitBody();
    restoreAnchor(*anchor);
    // Build what came into view, measuring each new row; measuring moves
    // the rows after it, so the view is held and the range found again
    // until it holds. Rows beyond the view may wait for its next frame,
    // unless the view holds the bottom: rows measured above it later would
    // move the scroll value under a reader who did not move.
    const bool aheadNow = !_options.aheadAfterFrame || !_ownArea || _aheadNow || anchor->bottom;
    _aheadNow = false;
    int first = 0;
    int last = -1;
    bool settled = false;
    for (int pass = 0; pass < lazyRowsPassLimit && !settled; ++pass) {
        const auto [top, bottom] = visibleSpan();
        first = 0;
        last = -1;
        int buildFirst = 0;
        int buildLast = -1;
        if (top < bottom && bottom + _options.buildAhead > 0 && top - _options.buildAhead < _heights.total()) {
            first = _heights.rowAt(top - _options.buildAhead);
            last = _heights.rowAt(bottom - 1 + _options.buildAhead);
            buildFirst = first;
            buildLast = last;
            if (!aheadNow && bottom > 0 && top < _heights.total()) {
                buildFirst = _heights.rowAt(top);
                buildLast = _heights.rowAt(bottom - 1);
            } else if (!aheadNow) {
                buildLast = -1;
            }
        }
        settled = true;
        for (int i = buildFirst; i <= buildLast; ++i) {
            if (_live.contains(_rows[size_t(i)].key))
                continue;
            const int before = _heights.height(i);
            buildRow(i);
            if (_heights.height(i) != before)
                settled = false;
        }
        if (!settled) {
            fitBody();
            restoreAnchor(*anchor);
        }
    }
    if (!settled) {
        const auto [top, bottom] = visibleSpan();
        first = _heights.rowAt(top - _options.buildAhead);
        last = _heights.rowAt(bottom - 1 + _options.buildAhead);
        queueRelayout();
    }
    if (!aheadNow) {
        for (int i = first; i <= last && !_aheadWaiting; ++i)
            _aheadWaiting = !_live.contains(_rows[size_t(i)].key);
    }
    for (auto it = _live.begin(); it != _live.end();) {
        const int index = indexOf(it.key());
        if (index < first || index > last || !it.value()) {
            discard(it.value());
            it = _live.erase(it);
            continue;
        }
        it.value()->setGeometry(_options.padding.left(), origin() + _heights.top(index), rowWidth(),
                                _heights.height(index));
        it.value()->show();
        ++it;
    }
    if (_options.bottomAnchored && _ownArea)
        _stick = atBottom();
    _inRelayout = false;
    reportEdges();
}

void LazyRowsBody::queueRelayout()
{
    if (_relayoutQueued)
        return;
    _relayoutQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _relayoutQueued = false;
            relayout();
        },
        Qt::QueuedConnection);
}

void LazyRowsBody::reportEdges()
{
    // The flags stay as they were while hidden or empty, so nearness is judged afresh against them
    // once there are rows in view.
    if (_rows.empty() || !_bar || !isVisible())
        return;
    const bool nearTop = distanceToTop() <= _options.edgeDistance;
    const bool nearBottom = distanceToBottom() <= _options.edgeDistance;
    // Signals on coming near, not on being near: with an edge distance of 500, going from 700 to
    // 450 emits, going on to 300 does not. The view has to leave the zone before the signal comes
    // again.
    const bool enteredTop = nearTop && !_nearTop;
    const bool enteredBottom = nearBottom && !_nearBottom;
    // Stored before emitting, since a slot that adds rows comes back into this method.
    _nearTop = nearTop;
    _nearBottom = nearBottom;
    if (enteredTop)
        Q_EMIT reachedTop();
    if (enteredBottom)
        Q_EMIT reachedBottom();
}

// Needs a listed key and a scroll bar, which the callers check. The fraction is how far down the
// view the row's top goes: a row at 2000 in a list at 0, with 0.25 of a 600 high view, gives 2000
// - 150 = 1850.
int LazyRowsBody::scrollValueFor(const QString &key, qreal fraction) const
{
    const int index = indexOf(key);
    const int wanted = listTopInContent() + _heights.top(index) - int(std::lround(fraction * viewportHeight()));
    return std::clamp(wanted, _bar->minimum(), _bar->maximum());
}

void LazyRowsBody::scrollToKey(const QString &key, qreal fraction, bool animated)
{
    if (indexOf(key) < 0)
        return;
    // Stopped before the new target is worked out, or the old motion would go on setting the bar.
    if (_motion)
        _motion->stop();
    if (!_bar || !isVisible()) {
        // Kept for showEvent(), as the view can be placed only once it is shown. A later request
        // replaces this one.
        _pendingScroll = std::pair(key, fraction);
        return;
    }
    if (!animated || _context.animationsDisabled()) {
        scrollInstantly(key, fraction);
        return;
    }
    const int from = _bar->value();
    // Worked out from heights that may still be guesses, so it is good enough to move towards but
    // not to land on.
    const int to = scrollValueFor(key, fraction);
    if (_motion)
        _motion->deleteLater();
    _motion = new ClockTween(
        Milliseconds(scrollMotionMs), QEasingCurve(QEasingCurve::OutCubic),
        [this, from, to](qreal progress) {
            if (!_bar)
                return;
            // Tells the bar's valueChanged handler that this step is not the reader's, so it does
            // not stop the motion.
            _moving = true;
            _bar->setValue(from + int(std::lround((to - from) * progress)));
            _moving = false;
        },
        // Rows measured on the way may have moved the row: it lands exactly.
        [this, key, fraction] { scrollInstantly(key, fraction); }, this);
    _motion->followTickers(_context);
    _motion->start();
}

void LazyRowsBody::scrollInstantly(const QString &key, qreal fraction)
{
    if (!_bar)
        return;
    // Otherwise the next relayout() would anchor to the bottom and pull the view away from the
    // target.
    _stick = false;
    // The rows around the target are built and measured when the view gets
    // there, which may move it: a few steps find its place.
    for (int pass = 0; pass < lazyRowsPassLimit && indexOf(key) >= 0; ++pass) {
        const int wanted = scrollValueFor(key, fraction);
        // The row must also be built: before that its place rests on guessed heights, even when
        // the value already fits.
        if (std::abs(_bar->value() - wanted) <= 1 && _live.contains(key))
            break;
        _bar->setValue(wanted);
        // Needed besides setValue(), which signals nothing when the value stays the same, while
        // the target row may still have to be built.
        relayout();
    }
}

void LazyRowsBody::scrollToBottom()
{
    if (_motion)
        _motion->stop();
    // Only a bottom-anchored list goes on following its end; another list just jumps there this
    // once.
    _stick = _options.bottomAnchored;
    if (_bar)
        _bar->setValue(_bar->maximum());
    // With `_stick` set this anchors to the bottom, so rows that turn out taller than guessed do
    // not leave the view short of the end.
    relayout();
}

} // namespace detail

} // namespace plimor

#include "moc_lazy_rows_body.cpp"
