/*
 * Shows a modal bottom sheet over a window and hands back the value it is closed with.
 * showMobileSheet() builds a route that covers the window, gives it a sheet through setSheet(),
 * which slides it in, and waits for finished(). Two numbers place the sheet: _size, its share of
 * the height, and _offset, the pixels it is pushed down. Drags, tweens, window resizes and
 * keyboard changes go through place(), which turns them into a geometry. close() emits the result
 * first, then slides the sheet out and deletes the route.
 */
#include "ui/kit/phone/mobile_sheet.h"

#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/view_look.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

// The toolkit's modal barrier: black at 54 %.
constexpr QColor scrimColour(0, 0, 0, 0x8A);
constexpr int barGap = 10;
constexpr QSizeF barSize(36, 4);
// Movement below this is a tap, not a drag.
constexpr qreal dragSlop = 4;

// One source shared by every route. While it holds an empty function, keyboardRectangle() asks the
// input method instead.
std::function<QRectF()> &keyboardSource()
{
    static std::function<QRectF()> source;
    return source;
}

} // namespace

MobileSheetHandle::MobileSheetHandle(PlimorContext &context, std::function<void()> onTap, QWidget *parent, Look look)
    : QAbstractButton(parent),
      _context(context),
      _onTap(std::move(onTap)),
      _look(look)
{
    setObjectName(QStringLiteral("mobile-sheet-handle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (_onTap) {
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(context.t(_labelKey));
        // The lambda reads _onTap at each click, so an action put in later by setOnTap() works
        // without connecting again.
        connect(this, &QAbstractButton::clicked, this, [this] { _onTap(); });
        connect(&context, &PlimorContext::appearanceChanged, this,
                [this] { setAccessibleName(_context.t(_labelKey)); });
    } else {
        setFocusPolicy(Qt::NoFocus);
        // Presses pass through the bar to the sheet and on to its parent, the route, whose filter
        // on itself can still start a drag there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void MobileSheetHandle::setLabelKey(QString key)
{
    _labelKey = std::move(key);
    if (_onTap)
        setAccessibleName(_context.t(_labelKey));
}

QSize MobileSheetHandle::sizeHint() const
{
    // 36 wide and 4 + 2 * 10 = 24 high, so the gap above the bar is repeated below it.
    return {int(barSize.width()), int(barSize.height()) + 2 * barGap};
}

void MobileSheetHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF bar(QPointF((width() - barSize.width()) / 2, barGap), barSize);
    if (_look == Look::desktop) {
        QColor colour = _context.colors().onSurfaceVariant;
        // Multiplied rather than set, so a theme colour that is already translucent stays so in
        // proportion.
        colour.setAlphaF(colour.alphaF() * 0.5);
        painter.setBrush(colour);
        painter.drawRoundedRect(bar, 4, 4);
        return;
    }
    painter.setBrush(_context.colors().onSurfaceVariant);
    painter.drawRoundedRect(bar, 2, 2);
}

// The layout is read once, here: a handle keeps the bar and the tap it was made with.
SheetHandle::SheetHandle(PlimorContext &context, std::function<void()> onTap, QWidget *parent)
    : MobileSheetHandle(context, context.mobile() ? std::move(onTap) : std::function<void()>(), parent,
                        context.mobile() ? Look::phone : Look::desktop)
{}

MobileSheet::MobileSheet(PlimorContext &context, QString title, QScrollArea *controller,
                         const MobileSheetBuilder &builder, QWidget *trailing, QWidget *parent, MobileSheetLook look)
    : QWidget(parent),
      _context(context),
      _controller(controller),
      _look(look)
{
    setObjectName(QStringLiteral("mobile-sheet"));
    // The desktop bar only shows where to drag; its sheet closes elsewhere.
    if (look.handle == MobileSheetHandle::Look::desktop && !context.mobile())
        _handle = new SheetHandle(context);
    else
        _handle = new MobileSheetHandle(context, [this] {
            // Looked up at the tap, because the sheet gets its route only later, in setSheet().
            if (MobileSheetRoute *route = MobileSheetRoute::of(this))
                route->close();
        });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_handle);
    if (!title.isEmpty()) {
        auto *row = new QGridLayout;
        row->setContentsMargins(16, 0, 16, 16);
        auto *label = new QLabel(title);
        label->setObjectName(QStringLiteral("mobile-sheet-title"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        _title = label;
        styleTitle();
        // With a trailing view the title keeps clear of it, and of as much
        // room on its other side, so that it stays centred on the sheet.
        row->addWidget(label, 0, 1);
        row->setColumnStretch(1, 1);
        if (trailing) {
            row->setHorizontalSpacing(8);
            // With a trailing view 40 wide, an empty 40 on the left and the spacing of 8 on both
            // sides keep the title 48 clear at each end. The width is measured once, here.
            row->addItem(new QSpacerItem(trailing->sizeHint().width(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0,
                         0);
            row->addWidget(trailing, 0, 2, Qt::AlignVCenter);
        }
        column->addLayout(row);
    }
    // The sheet becomes the scroll area's parent and so owns it, and the content through it.
    controller->setParent(this);
    controller->setFrameShape(QFrame::NoFrame);
    controller->setWidgetResizable(true);
    controller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controller->viewport()->setAutoFillBackground(false);
    controller->setAutoFillBackground(false);
    themeScrollBars(controller, context);
    // A builder may return the content or put it into the area itself. setWidget() is called only
    // for a view the area does not hold yet, and the lines after it work on whatever the area
    // holds.
    if (QWidget *content = builder ? builder(context, controller) : nullptr; content && controller->widget() != content)
        controller->setWidget(content);
    if (QWidget *content = controller->widget())
        adopt(content);
    column->addWidget(controller, 1);
    _builder = builder;
    // Remembered so that remake() can tell a real change of look from a signal that changed
    // nothing here.
    _madeIn = viewLook(context);
    connect(&context, &PlimorContext::appearanceChanged, this, &MobileSheet::followSwitch);
    context.watchLanguage(this, [this] { followSwitch(); });
}

// Looks for the mark of fitSheetToContent() on the content and on everything inside it. The search
// happens only here, so the mark has to be set before the builder hands the content over.
void MobileSheet::adopt(QWidget *content)
{
    content->setAutoFillBackground(false);
    const auto marked = [](const QWidget *widget) { return widget->property("plimorSheetFits").toBool(); };
    _fits = marked(content);
    for (const QWidget *inside : content->findChildren<QWidget *>())
        _fits = _fits || marked(inside);
    // A content that grows or shrinks moves the sheet's top with it.
    if (_fits)
        content->installEventFilter(this);
}

void MobileSheet::styleTitle()
{
    PTextStyle style = _context.theme().text.titleLarge;
    style.size = 20;
    style.weight = 700;
    _title->setFont(_context.font(style));
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, _context.colors().onSurface);
    _title->setPalette(palette);
}

void MobileSheet::followSwitch()
{
    // A switch arrives as several signals in a row: the content is made
    // again once, after the last, in the whole new look.
    if (_switchPending)
        return;
    _switchPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a switch signalled during remake() queues another
            // pass instead of being dropped.
            _switchPending = false;
            remake();
        },
        Qt::QueuedConnection);
}

void MobileSheet::remake()
{
    const QString look = viewLook(_context);
    if (look == _madeIn)
        return;
    _madeIn = look;
    if (_title)
        styleTitle();
    if (!_builder)
        return;
    // Read before the content is taken out, since the bar's range follows the content.
    const int offset = _controller->verticalScrollBar()->value();
    // Taken out first: a builder that sets the area's widget itself would
    // otherwise delete the old content while it is still being read.
    QWidget *old = _controller->takeWidget();
    QWidget *content = _builder(_context, _controller);
    if (!content)
        content = _controller->widget();
    // Either the builder made nothing or it returned the view it made before. That view goes back
    // into the area, unless the builder already put it there, and its filter and fit mark stay as
    // they were.
    if (!content || content == old) {
        if (old && _controller->widget() != old)
            _controller->setWidget(old);
        return;
    }
    if (_controller->widget() != content)
        _controller->setWidget(content);
    // Made again, the content is short or not as it now says.
    adopt(content);
    // Deleted from the event loop, so a call still running inside the old content can return
    // first.
    if (old)
        old->deleteLater();
    // The bar limits the value to its range, so a shorter content ends up at its end rather than
    // past it.
    _controller->verticalScrollBar()->setValue(offset);
}

void fitSheetToContent(QWidget *content)
{
    content->setProperty("plimorSheetFits", true);
}

// Adds up the column's items: a handle of 24, a title row of 40 and a content of 200 give 264. The
// scroll area counts with its content's height, because its own hint does not say how tall the
// whole content is. Spacing between items is not added, which holds as long as the column's
// spacing is 0.
int MobileSheet::neededHeight(int width) const
{
    const QLayout *column = layout();
    const QMargins margins = column->contentsMargins();
    int height = margins.top() + margins.bottom();
    // At least 1, so that a sheet not yet given a width never asks for a height at zero or less.
    const int inner = std::max(1, width - margins.left() - margins.right());
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem *item = column->itemAt(i);
        if (item->widget() == _controller) {
            if (const QWidget *content = _controller->widget()) {
                // A content that wraps says its height at this width; its
                // minimum is taken at its narrowest, where every text wraps
                // most, and left a band under a short sheet's content.
                const int byWidth = content->hasHeightForWidth() ? content->heightForWidth(inner) : -1;
                height += byWidth >= 0 ? byWidth
                                       : std::max(content->sizeHint().height(), content->minimumSizeHint().height());
            }
            continue;
        }
        // Hidden widgets count as empty and take no room in the column either.
        if (item->isEmpty())
            continue;
        height += item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
    }
    return height;
}

bool MobileSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (_fits && watched == _controller->widget() && event->type() == QEvent::LayoutRequest) {
        QPointer<MobileSheet> self(this);
        // Put off to a later turn of the event loop: the filter runs before the content has
        // handled the request, and the height should be measured after it. The event itself is
        // passed on.
        QTimer::singleShot(0, this, [self] {
            if (MobileSheetRoute *route = self ? MobileSheetRoute::of(self) : nullptr)
                route->refit();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void MobileSheet::setFooter(QWidget *footer)
{
    footer->setParent(this);
    // The cast relies on the constructor's QVBoxLayout. Added without stretch, the footer keeps
    // its own height while the scroll area takes the rest, and neededHeight() counts it as one
    // more item.
    static_cast<QVBoxLayout *>(layout())->addWidget(footer);
}

void MobileSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rounded at the top only: the bottom runs off the window's edge.
    QPainterPath path;
    const QRectF box(rect());
    const qreal radius = _look.cornerRadius;
    // The shape reaches one radius below the sheet: at 400 high with a radius of 24 it is 424
    // high, so its lower corners fall outside the clip and the bottom edge stays square.
    path.addRoundedRect(box.adjusted(0, 0, 0, radius), radius, radius);
    painter.setClipRect(box);
    painter.fillPath(path, _context.surfaces().raised);
}

MobileSheetRoute::MobileSheetRoute(PlimorContext &context, QWidget *window, qreal initialSize)
    : QWidget(window),
      _context(context),
      _size(clampedSize(initialSize))
{
    setObjectName(QStringLiteral("mobile-sheet-route"));
    // The scrim lies over the page by design.
    markOverlay(this);
    setAccessibleName(context.t(QStringLiteral("dismiss")));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // Lets eventFilter() keep the route as large as the window.
    window->installEventFilter(this);
    connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this, [this] { place(); });
}

MobileSheetRoute::~MobileSheetRoute()
{
    // A window closed under the sheet still ends the wait.
    if (!_finished) {
        _finished = true;
        // Connections still stand at this point, since QObject drops them in its own destructor,
        // which runs after this one.
        Q_EMIT finished(QVariant());
    }
}

// Uses the default range, not limits set on a route: 1.0 becomes 0.95 and 0.1 becomes 0.3.
qreal MobileSheetRoute::clampedSize(qreal initialSize)
{
    return std::clamp(initialSize, minSize, maxSize);
}

void MobileSheetRoute::setKeyboardRectangleSource(std::function<QRectF()> source)
{
    keyboardSource() = std::move(source);
}

QRectF MobileSheetRoute::keyboardRectangle() const
{
    if (keyboardSource())
        return keyboardSource()();
    return QGuiApplication::inputMethod()->keyboardRectangle();
}

// With no keyboard the rectangle is empty and the full height is left. In a window 800 high, a
// keyboard whose top is at 500.4 leaves 500; the clamp covers a keyboard that starts outside the
// window.
int MobileSheetRoute::availableHeight() const
{
    const QRectF keyboard = keyboardRectangle();
    if (!keyboard.isValid() || keyboard.isEmpty())
        return height();
    return std::clamp(int(std::floor(keyboard.top())), 0, height());
}

// For a window 800 high, a keyboard top at 500 and a size of 0.78, a share of the window gives 624
// - 300 = 324, while a share of the available height gives 390. A sheet that fits its content
// treats this as an upper bound.
int MobileSheetRoute::sheetHeight() const
{
    const int available = availableHeight();
    // A share of the whole window, less what the keyboard covers of it.
    const int share = _shareOfWindow
                          ? std::clamp(int(std::round(_size * height())) - (height() - available), 0, available)
                          : int(std::round(_size * available));
    if (_sheet && _sheet->fitsContent())
        return std::min(share, _sheet->neededHeight(width()));
    return share;
}

void MobileSheetRoute::setSizeLimits(qreal minimum, qreal maximum, QList<qreal> snaps)
{
    _minimum = minimum;
    // The upper limit is never below the lower one, which the std::clamp calls here and in
    // resizeTo() require.
    _maximum = std::max(minimum, maximum);
    _snaps = std::move(snaps);
    _size = std::clamp(_size, _minimum, _maximum);
    place();
}

void MobileSheetRoute::resizeTo(qreal size, std::chrono::milliseconds duration)
{
    if (_closing)
        return;
    delete _tween;
    const qreal from = _size;
    const qreal to = std::clamp(size, _minimum, _maximum);
    // A sheet that is partly pulled down returns to its place while it changes size. From size 0.5
    // and offset 40 towards 0.9, an eased value of 0.5 gives size 0.7 and offset 20.
    const qreal fromOffset = _offset;
    if (duration.count() <= 0) {
        _size = to;
        _offset = 0;
        place();
        return;
    }
    _tween = new ClockTween(
        duration, QEasingCurve(QEasingCurve::OutCubic),
        [this, from, to, fromOffset](qreal value) {
            _size = from + (to - from) * value;
            _offset = fromOffset * (1 - value);
            place();
        },
        {}, this);
    _tween->followTickers(_context);
    _tween->start();
}

MobileSheetRoute *MobileSheetRoute::of(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *route = qobject_cast<MobileSheetRoute *>(at))
            return route;
    return nullptr;
}

// Searches the window's direct children from the last one, so the later of two open sheets is
// found first. A route that is still sliding out is passed over.
MobileSheetRoute *MobileSheetRoute::current(QWidget *window)
{
    const auto routes = window->window()->findChildren<MobileSheetRoute *>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if (!(*it)->closing())
            return *it;
    return nullptr;
}

void MobileSheetRoute::setSheet(MobileSheet *sheet)
{
    _sheet = sheet;
    sheet->setParent(this);
    // The route filters its own events too, which lets it see presses that the title, the
    // drawn-only bar or the content left unhandled before mousePressEvent() gets them.
    installEventFilter(this);
    sheet->handle()->installEventFilter(this);
    sheet->controller()->viewport()->installEventFilter(this);
    sheet->show();
    OverlayHost::of(parentWidget())->addInteractiveLayer(this);
    setFocus(Qt::OtherFocusReason);
    const qreal height = sheetHeight();
    // Pushed down by its full height, the sheet's top lies at the bottom of the available area, so
    // it is placed out of view there before the slide brings it to offset 0.
    _offset = height;
    place();
    slide(height, 0);
}

// Only the first call counts. The waiter gets its result at once, while the sheet is still on its
// way out. From here on resizeTo() and dragBy() return early because of _closing, so they do not
// disturb the slide whose end deletes the route.
void MobileSheetRoute::close(QVariant result)
{
    if (_finished)
        return;
    _finished = true;
    _closing = true;
    // Presses reach the page again while the scrim is still leaving.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Q_EMIT finished(result);
    QPointer<MobileSheetRoute> self(this);
    const qreal height = _sheet ? _sheet->height() : 0;
    // The distance is a full sheet height from wherever the sheet is: a sheet 600 high and already
    // pulled down by 100 moves from 100 to 700.
    slide(_offset, height + _offset, [self] {
        if (self)
            self->deleteLater();
    });
}

// Animates the offset alone; _size keeps its value.
void MobileSheetRoute::slide(qreal from, qreal to, std::function<void()> done)
{
    delete _tween;
    _offset = from;
    const auto duration = PMotion::of(_context, transitionDuration);
    _tween = new ClockTween(
        duration, QEasingCurve(_sheet ? _sheet->look().curve : QEasingCurve::OutCubic),
        [this, from, to](qreal value) {
            _offset = from + (to - from) * value;
            place();
        },
        std::move(done), this);
    _tween->followTickers(_context);
    _tween->start();
}

// Does nothing until a sheet is set, so the setters may be called before that. With 800 available,
// a height of 624 and an offset of 100, the sheet's top is at 276.
void MobileSheetRoute::place()
{
    if (!_sheet)
        return;
    const int available = availableHeight();
    const int height = sheetHeight();
    _sheet->setGeometry(0, available - height + int(std::round(_offset)), width(), height);
    update();
}

void MobileSheetRoute::dragBy(qreal dy)
{
    if (_closing)
        return;
    if (_tween)
        _tween->stop();
    // At least 1, as it divides below and a keyboard may leave no height at all.
    const qreal available = std::max(1, availableHeight());
    // A sheet that fits its content keeps its height and only slides.
    if (_sheet && _sheet->fitsContent()) {
        _offset = std::max(0.0, _offset + dy);
        place();
        return;
    }
    if (dy < 0) {
        // Up: the sheet first comes back into place, then grows.
        const qreal back = std::min(_offset, -dy);
        // With 800 available, an offset of 30 and a move of -50, the first 30 bring the offset to
        // 0 and the other 20 add 20 / 800 = 0.025 to the size.
        _offset -= back;
        _size = std::min(_maximum, _size + (-dy - back) / available);
    } else {
        // With 800 available, a size of 0.35 and a minimum of 0.3, a move of 60 shrinks the sheet
        // by 0.05, which is 40 pixels, and the remaining 20 go into the offset.
        const qreal shrink = std::min(dy / available, _size - _minimum);
        _size -= std::max(0.0, shrink);
        _offset += dy - std::max(0.0, shrink) * available;
    }
    place();
}

void MobileSheetRoute::endDrag()
{
    if (_closing || !_sheet)
        return;
    // Pulled down past half of its smallest height: the sheet goes.
    if (_offset > std::min(_minimum * availableHeight(), qreal(sheetHeight())) / 2) {
        // The test above takes the smaller of two heights: with 800 available and a minimum of 0.3
        // the limit is 120 pixels, but for a fitted sheet only 100 high it is 50.
        close();
        return;
    }
    if (!_snaps.isEmpty()) {
        // With snaps 0.5 and 0.9 a size of 0.75 goes to 0.9. At equal distance the earlier entry
        // wins. resizeTo() also takes the offset back to 0.
        qreal nearest = _snaps.first();
        for (qreal snap : _snaps)
            if (std::abs(snap - _size) < std::abs(nearest - _size))
                nearest = snap;
        resizeTo(nearest, PMotion::of(_context, transitionDuration));
        return;
    }
    // Without snaps the size stays as the drag left it, and only a remaining offset is undone.
    if (_offset > 0)
        slide(_offset, 0);
}

void MobileSheetRoute::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), scrimColour);
}

void MobileSheetRoute::mousePressEvent(QMouseEvent *event)
{
    // Every press stops here, so nothing under the scrim sees it.
    const bool outside = !_sheet || !_sheet->geometry().contains(event->position().toPoint());
    // Other buttons are swallowed without closing, and so is a press on the sheet that nothing in
    // it took.
    if (outside && event->button() == Qt::LeftButton)
        close();
    event->accept();
}

void MobileSheetRoute::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MobileSheetRoute::eventFilter(QObject *watched, QEvent *event)
{
    // Handled before the checks below, so the route follows the window's size even while it is
    // closing.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            place();
        }
        return QWidget::eventFilter(watched, event);
    }
    if (!_sheet || _closing)
        return QWidget::eventFilter(watched, event);
    // Presses are seen where they end up (the route, or the grab bar, which
    // takes them); moves are seen first by the content's viewport, so that
    // the content scrolls before the sheet moves.
    const bool viewport = watched == _sheet->controller()->viewport();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A press on the content is recorded when it arrives at the route. If a control in the
        // content keeps the press for itself, it does not get that far and no drag begins.
        if (viewport || mouse->button() != Qt::LeftButton)
            break;
        const QPoint at = static_cast<QWidget *>(watched)->mapTo(this, mouse->position().toPoint());
        if (!_sheet->geometry().contains(at))
            break;
        const QWidget *contentView = _sheet->controller()->viewport();
        // Kept in global coordinates, because the bar moves along with the sheet and a position
        // inside it would shift during the drag.
        _dragY = mouse->globalPosition().y();
        _draggingSheet = false;
        _dragFromContent = QRect(contentView->mapTo(this, QPoint(0, 0)), contentView->size()).contains(at);
        break;
    }
    case QEvent::MouseMove: {
        // A move the viewport lets through can arrive again at the route. Comparing with where the
        // drag began lets only one of them act on it: the viewport for a drag from the content,
        // the bar or the route otherwise.
        if (!_dragY || viewport != _dragFromContent)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const qreal y = mouse->globalPosition().y();
        const qreal dy = y - *_dragY;
        // _dragY stays unchanged here, so slow moves add up: steps of 2, 1 and 1 pixels reach the
        // 4 that start a drag.
        if (!_draggingSheet && std::abs(dy) < dragSlop)
            return false;
        if (!_draggingSheet && viewport) {
            // At the content's top a pull down moves the sheet, and a push
            // up grows the sheet before the content scrolls.
            const QScrollBar *bar = _sheet->controller()->verticalScrollBar();
            const bool atTop = bar->value() <= bar->minimum();
            // The start point follows the pointer while the content scrolls. When the top is
            // reached, the sheet moves on from there and does not jump by the distance already
            // scrolled.
            if (!((dy > 0 && atTop) || (dy < 0 && (_size < _maximum || _offset > 0)))) {
                *_dragY = y;
                return false;
            }
        }
        *_dragY = y;
        // The bar took the press as a button. Releasing it here keeps the end of the drag from
        // counting as a click, which would close the sheet.
        if (!_draggingSheet)
            _sheet->handle()->setDown(false);
        _draggingSheet = true;
        dragBy(dy);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // Copied before the state is reset. A release without a drag goes on to its widget, so a
        // plain tap on the bar still clicks.
        const bool dragged = _draggingSheet;
        _dragY.reset();
        _draggingSheet = false;
        if (dragged) {
            _sheet->handle()->setDown(false);
            endDrag();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<QVariant> showMobileSheet(QPointer<QWidget> context, PlimorContext *plimor, MobileSheetBuilder builder,
                                      QString title, qreal initialSize,
                                      std::function<QWidget *(PlimorContext &context)> trailing, bool shareOfWindow,
                                      MobileSheetLook look)
{
    // With no widget or no context there is nothing to open, and the caller gets the same invalid
    // value as for a dismissal.
    if (!context || !plimor)
        co_return QVariant();
    auto *route = new MobileSheetRoute(*plimor, context->window(), initialSize);
    route->setShareOfWindow(shareOfWindow);
    // The wait listens to an object of its own: the route may be destroyed
    // with its window while the wait is on.
    auto relay = std::make_unique<MobileSheetResultRelay>();
    // Connected before the sheet is shown. The relay belongs to this coroutine, and the route's
    // destructor still reports through it when the window goes first.
    QObject::connect(route, &MobileSheetRoute::finished, relay.get(), &MobileSheetResultRelay::finished);
    auto *controller = new QScrollArea;
    // The sheet is made without a parent; setSheet() makes the route its parent and starts the
    // opening slide.
    route->setSheet(
        new MobileSheet(*plimor, title, controller, builder, trailing ? trailing(*plimor) : nullptr, nullptr, look));
    const QVariant result = co_await qCoro(relay.get(), &MobileSheetResultRelay::finished);
    co_return result;
}

} // namespace plimor

#include "moc_mobile_sheet.cpp"
