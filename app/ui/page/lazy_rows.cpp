#include "ui/page/lazy_rows.h"

#include "ui/design/plimor_context.h"
#include "ui/design/scroll_bars.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace plimor {

LazyRows::LazyRows(PlimorContext &context, std::vector<RowBuilder> rows, QMargins padding, bool sliver, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _body = new detail::LazyRowsBody(std::move(rows), nullptr);
    if (sliver) {
        layout->addWidget(_body);
        return;
    }
    _scrollArea = new QScrollArea(this);
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->setWidgetResizable(true);
    _scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(_scrollArea, context);
    auto *padded = new QWidget;
    auto *inner = new QVBoxLayout(padded);
    inner->setContentsMargins(padding);
    inner->addWidget(_body);
    inner->addStretch();
    _scrollArea->setWidget(padded);
    // The surface behind the list shows through: the platform's palette
    // knows nothing of the theme.
    _scrollArea->viewport()->setAutoFillBackground(false);
    padded->setAutoFillBackground(false);
    layout->addWidget(_scrollArea);
}

void LazyRows::setRows(std::vector<RowBuilder> rows)
{
    _body->setRows(std::move(rows));
}

int LazyRows::rowCount() const
{
    return _body->rowCount();
}

int LazyRows::liveRowCount() const
{
    return _body->liveRowCount();
}

QWidget *LazyRows::liveRow(int index) const
{
    return _body->liveRow(index);
}

namespace detail {

LazyRowsBody::LazyRowsBody(std::vector<LazyRows::RowBuilder> rows, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setRows(std::move(rows));
}

void LazyRowsBody::setRows(std::vector<LazyRows::RowBuilder> rows)
{
    for (auto &[index, widget] : _live)
        discard(widget);
    _live.clear();
    _rows = std::move(rows);
    _heights.assign(_rows.size(), -1);
    recomputeOffsets();
    setFixedHeight(totalHeight());
    relayout();
}

QWidget *LazyRowsBody::liveRow(int index) const
{
    auto found = _live.find(index);
    return found == _live.end() ? nullptr : found->second.data();
}

QSize LazyRowsBody::sizeHint() const
{
    return {200, totalHeight()};
}

void LazyRowsBody::recomputeOffsets()
{
    _offsets.resize(_rows.size() + 1);
    int y = 0;
    for (size_t i = 0; i < _rows.size(); ++i) {
        _offsets[i] = y;
        y += _heights[i] >= 0 ? _heights[i] : estimatedRowHeight;
    }
    _offsets[_rows.size()] = y;
}

int LazyRowsBody::totalHeight() const
{
    return _offsets.empty() ? 0 : _offsets.back();
}

int LazyRowsBody::rowTop(int index) const
{
    return _offsets[size_t(index)];
}

int LazyRowsBody::rowHeight(int index) const
{
    return _offsets[size_t(index) + 1] - _offsets[size_t(index)];
}

int LazyRowsBody::rowAt(int y) const
{
    // The last row whose top is at or above y.
    auto it = std::upper_bound(_offsets.begin(), _offsets.end() - 1, y);
    return std::max(0, int(it - _offsets.begin()) - 1);
}

void LazyRowsBody::followScrollArea()
{
    if (_viewport)
        return;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor)) {
            _viewport = area->viewport();
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyRowsBody::relayout);
            _viewport->installEventFilter(this);
            return;
        }
    }
}

void LazyRowsBody::showEvent(QShowEvent *event)
{
    followScrollArea();
    QWidget::showEvent(event);
    relayout();
}

// A row may be the one whose click or wheel led here (a scroll, new rows):
// it goes once the event that reached it has returned.
void LazyRowsBody::discard(QWidget *row)
{
    if (!row)
        return;
    row->hide();
    row->deleteLater();
}

void LazyRowsBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width())
        remeasure();
    relayout();
}

void LazyRowsBody::remeasure()
{
    // Heights measured at the old width no longer hold: wrapped text takes
    // more or fewer lines. Built rows are measured again now; the others are
    // estimated until they are built.
    for (size_t i = 0; i < _heights.size(); ++i)
        _heights[i] = -1;
    for (auto &[index, widget] : _live) {
        if (widget)
            _heights[size_t(index)] = measure(widget);
    }
    recomputeOffsets();
    setFixedHeight(totalHeight());
}

int LazyRowsBody::measure(QWidget *row) const
{
    // A row of fixed height and no layout has no size hint: its bounds say it.
    const int wanted = row->hasHeightForWidth() ? row->heightForWidth(width()) : row->sizeHint().height();
    return std::max(0, std::clamp(wanted, row->minimumHeight(), row->maximumHeight()));
}

bool LazyRowsBody::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && _viewport && watched == _viewport.data())
        relayout();
    return QWidget::eventFilter(watched, event);
}

void LazyRowsBody::relayout()
{
    if (_inRelayout || _rows.empty() || !isVisible()) {
        if (_rows.empty()) {
            for (auto &[index, widget] : _live)
                discard(widget);
            _live.clear();
        }
        return;
    }
    _inRelayout = true;
    // The part of this body inside the scroll area's viewport, or all of it
    // when nothing scrolls it.
    QRect visible = rect();
    if (_viewport) {
        QWidget *viewport = _viewport;
        const QRect inBody(mapFrom(viewport, QPoint(0, 0)), viewport->size());
        visible = inBody.intersected(rect());
    }
    int first = 0;
    int last = -1;
    if (!visible.isEmpty()) {
        first = rowAt(visible.top());
        last = rowAt(visible.bottom());
    }
    // Build what came into view, measuring each new row; measuring may move
    // rows below, so the range is recomputed until it holds.
    bool measured = false;
    for (int i = first; i <= last && i < int(_rows.size()); ++i) {
        if (_live.count(i))
            continue;
        QWidget *row = _rows[size_t(i)] ? _rows[size_t(i)]() : nullptr;
        if (!row)
            row = new QWidget;
        row->setParent(this);
        const int height = measure(row);
        if (_heights[size_t(i)] != height) {
            _heights[size_t(i)] = height;
            measured = true;
        }
        _live.emplace(i, row);
    }
    if (measured) {
        recomputeOffsets();
        setFixedHeight(totalHeight());
        if (!visible.isEmpty()) {
            visible.setBottom(std::min(visible.bottom(), totalHeight() - 1));
            last = rowAt(visible.bottom());
        }
    }
    for (auto it = _live.begin(); it != _live.end();) {
        if (it->first < first || it->first > last || !it->second) {
            discard(it->second);
            it = _live.erase(it);
        } else {
            it->second->setGeometry(0, rowTop(it->first), width(), rowHeight(it->first));
            it->second->show();
            ++it;
        }
    }
    _inRelayout = false;
    if (measured && !_relayoutQueued) {
        // Rows that slid into view after measuring get built on the next turn.
        _relayoutQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _relayoutQueued = false;
                relayout();
            },
            Qt::QueuedConnection);
    }
}

} // namespace detail

} // namespace plimor

#include "moc_lazy_rows.cpp"
