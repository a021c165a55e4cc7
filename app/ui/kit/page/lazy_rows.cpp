/*
 * Sets up the frame of a long list and leaves the row work to a LazyRowsBody. Both constructors
 * call build(), which makes the body, before they hand over rows; the row methods use _body
 * without a check, so that order must stay. In the plain form the body sits in a scroll area made
 * here, in the sliver form directly in this widget's layout, and scrollArea() is then null. Calls
 * go down to the body, and its two end signals come back up as this widget's own.
 */
#include "ui/kit/page/lazy_rows.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/page/lazy_rows_body.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

// Only the padding and the form are set here. The other options keep their defaults, so such a
// list is not anchored to the bottom and builds no rows ahead.
LazyRows::LazyRows(PlimorContext &context, std::vector<RowBuilder> rows, QMargins padding, bool sliver, QWidget *parent)
    : QWidget(parent)
{
    build(context, Options{.padding = padding, .sliver = sliver});
    setRows(std::move(rows));
}

LazyRows::LazyRows(PlimorContext &context, Options options, std::vector<KeyedRow> rows, QWidget *parent)
    : QWidget(parent)
{
    build(context, options);
    setKeyedRows(std::move(rows));
}

void LazyRows::build(PlimorContext &context, Options options)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (options.sliver) {
        // Cleared before the body receives the options, so a caller that asks for both gets a
        // sliver without anchoring.
        options.bottomAnchored = false;
        _body = new detail::LazyRowsBody(context, options, nullptr, nullptr);
        layout->addWidget(_body);
    } else {
        _scrollArea = new QScrollArea(this);
        _scrollArea->setFrameShape(QFrame::NoFrame);
        // The body sizes itself: its height follows the rows as they are
        // measured, at once, so that the view can hold its place.
        _scrollArea->setWidgetResizable(false);
        _scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        themeScrollBars(_scrollArea, context);
        _body = new detail::LazyRowsBody(context, options, _scrollArea, nullptr);
        // The scroll area takes ownership of the body here and deletes it along with itself.
        _scrollArea->setWidget(_body);
        // The surface behind the list shows through: the platform's palette
        // knows nothing of the theme.
        _scrollArea->viewport()->setAutoFillBackground(false);
        // setWidget() turns this on for the widget it is given, so it must be cleared after that
        // call, not before.
        _body->setAutoFillBackground(false);
        layout->addWidget(_scrollArea);
    }
    connect(_body, &detail::LazyRowsBody::reachedTop, this, &LazyRows::reachedTop);
    connect(_body, &detail::LazyRowsBody::reachedBottom, this, &LazyRows::reachedBottom);
}

void LazyRows::setRows(std::vector<RowBuilder> rows)
{
    _body->setRows(std::move(rows));
}

void LazyRows::setKeyedRows(std::vector<KeyedRow> rows)
{
    _body->setKeyedRows(std::move(rows));
}

void LazyRows::rebuildRow(const QString &key)
{
    _body->rebuildRow(key);
}

void LazyRows::insertRows(int index, std::vector<KeyedRow> rows)
{
    _body->insertRows(index, std::move(rows));
}

void LazyRows::removeRow(const QString &key)
{
    _body->removeRow(key);
}

void LazyRows::removeRows(const QStringList &keys)
{
    _body->removeRows(keys);
}

int LazyRows::rowCount() const
{
    return _body->rowCount();
}

int LazyRows::liveRowCount() const
{
    return _body->liveRowCount();
}

// The pointer is not for keeping: the row's widget is deleted when it scrolls out and built anew
// when it returns.
QWidget *LazyRows::liveRow(int index) const
{
    return _body->liveRow(index);
}

// A row's index shifts when rows above it come or go, while its key stays, so look rows up by key
// across changes.
QWidget *LazyRows::liveRowFor(const QString &key) const
{
    return _body->liveRowFor(key);
}

int LazyRows::indexOf(const QString &key) const
{
    return _body->indexOf(key);
}

std::optional<QRect> LazyRows::rowGeometry(const QString &key) const
{
    return _body->rowGeometry(key);
}

// In a view 600 high, a fraction of 0.35 aims the row's top 210 below the view's top, and 0 aims
// it at the very top.
void LazyRows::scrollToKey(const QString &key, qreal fraction, bool animated)
{
    _body->scrollToKey(key, fraction, animated);
}

void LazyRows::scrollToBottom()
{
    _body->scrollToBottom();
}

bool LazyRows::atBottom() const
{
    return _body->atBottom();
}

int LazyRows::distanceToTop() const
{
    return _body->distanceToTop();
}

int LazyRows::distanceToBottom() const
{
    return _body->distanceToBottom();
}

} // namespace plimor

#include "moc_lazy_rows.cpp"
