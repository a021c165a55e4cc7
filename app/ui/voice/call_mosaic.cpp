/*
 * Shows call tiles as a grid, as one focused tile above a strip of the others, or as a page
 * covering the window. Changes to tiles, focus, size or labels lead to arrange(), which computes
 * the geometry, fetches or makes a card for each tile and slot, and drops the cards it did not
 * use. A card rebuilds its content only when the content key changes, so video survives a layout
 * pass. The full-window page builds content of its own from the same tiles while the mosaic's card
 * goes black, and a coroutine spans its life from opening to closing.
 */
#include "ui/voice/call_mosaic.h"

#include "core/async/async.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QAccessibleWidget>
#include <QCoro/QCoroSignal>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace mosaic_glyphs {
inline constexpr char32_t openFullscreen = 59744;
inline constexpr char32_t close = 59737;
} // namespace mosaic_glyphs

// These names are part of the card keys and object names, so a slot must keep a name different
// from the others or two cards would share a key.
QString mosaicSlotName(MosaicSlot slot)
{
    switch (slot) {
    case MosaicSlot::grid:
        return u"grid"_s;
    case MosaicSlot::strip:
        return u"strip"_s;
    case MosaicSlot::main:
        return u"main"_s;
    case MosaicSlot::fullscreen:
        return u"fullscreen"_s;
    }
    return {};
}

// Finds the column count that gives the widest 16:9 tile. Four tiles in 1280 by 720 with a gap of
// 8 and no tighter cap: one column allows 309 by height, two allow 633, three allow 421 by width
// and four 314, so two columns win.
MosaicGrid mosaicGrid(int count, QSizeF size, bool compact, double minTileWidth, double gap, double maxTileWidth)
{
    const double width = size.width();
    const double height = size.height();
    // Written as a negation so that a NaN width is refused along with zero and negative ones. The
    // answer keeps one column, which lets callers divide by it.
    if (count <= 0 || !(width > 0))
        return {1, 0};
    // The gaps lie between columns, so three columns lose two of them. The floor at 0 covers a
    // width smaller than its gaps.
    const auto widthFor = [&](int columns) { return std::max(0.0, (width - (columns - 1) * gap) / columns); };
    if (compact) {
        const int columns = count > 2 ? 2 : 1;
        return {columns, std::min(widthFor(columns), maxTileWidth)};
    }
    MosaicGrid best{1, 0};
    const bool unbounded = std::isinf(height) || std::isnan(height);
    for (int columns = 1; columns <= count; ++columns) {
        // Rounds up: five tiles in two columns need three rows.
        const int rows = (count + columns - 1) / columns;
        // Turns the height left for one row into a width at 16:9. Without a bounded height only
        // the width and the cap count. Where the gaps alone exceed the height the value is
        // negative, and such a column count cannot win.
        const double heightCap =
            unbounded ? std::numeric_limits<double>::infinity() : (height - (rows - 1) * gap) / rows * 16 / 9;
        const double tile = std::min({widthFor(columns), heightCap, maxTileWidth});
        // A wider grid wins only by more than half a pixel: ties keep the
        // fewer columns.
        if (tile > best.tileWidth + 0.5)
            best = {columns, tile};
    }
    // The second test leaves a single tile that already has the full width alone, as no layout
    // could make it wider. For 20 tiles in 400 by 300 with a minimum of 180 and a gap of 8, the
    // best fit is 94 wide, so floor(408 / 188) = 2 columns of 196 are used instead.
    if (best.tileWidth < minTileWidth && best.tileWidth < widthFor(1)) {
        // Too small to read: keep a readable width and let the grid scroll.
        int columns = int(std::floor((width + gap) / (minTileWidth + gap)));
        columns = std::max(1, std::min(columns, count));
        return {columns, std::min(widthFor(columns), maxTileWidth)};
    }
    return best;
}

namespace detail {

namespace {

// A card that focuses its tile is a button to assistive technology; the
// focused tile's card, which does nothing when pressed, is a group.
QAccessibleInterface *mosaicCardAccessible(const QString &className, QObject *object)
{
    // Qt asks the factory with the class names of an object's hierarchy. Null for any other class
    // lets Qt go on to its other factories, and the name check is what makes the cast below valid.
    if (className != QLatin1String(MosaicCard::staticMetaObject.className()) || !object->isWidgetType())
        return nullptr;
    auto *card = static_cast<MosaicCard *>(object);
    const bool pressable = card->slot() == MosaicSlot::grid || card->slot() == MosaicSlot::strip;
    return new QAccessibleWidget(card, pressable ? QAccessible::Button : QAccessible::Grouping);
}

} // namespace

// ---- OverlayButton ---------------------------------------------------------

OverlayButton::OverlayButton(PlimorContext &context, char32_t icon, QString label, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _icon(icon)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    plainToolTip(this, label);
}

void OverlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 10, 10);
    // Pressed is tested before hover, since a pressed button is usually under the mouse too and
    // the darker plate should show.
    painter.fillPath(plate, QColor(0, 0, 0, isDown() ? 190 : underMouse() ? 175 : 158));
    if (property("plimorKeyboardFocus").toBool() && hasFocus()) {
        painter.setPen(QPen(QColor(Qt::white), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
    const qreal glyph = 22;
    paintGlyph(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), PGlyph::line(_icon), glyph,
               Qt::white);
}

// ---- MosaicCard ------------------------------------------------------------

// Drawn over the content: the backdrop in the corners outside the rounded
// card, then the border. A mask would cut the corners without smoothing;
// painting them keeps the edge anti-aliased over any renderer.
class CardFrame : public QWidget {
public:
    explicit CardFrame(MosaicCard *card) : QWidget(card), _card(card)
    {
        // The frame covers the whole card, so without this it would take the presses meant for the
        // card and its content.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        const qreal radius = _card->borderRadius();
        QPainterPath rounded;
        rounded.addRoundedRect(box, radius, radius);
        QPainterPath outside;
        outside.addRect(box);
        // The content is a plain rectangle; painting the backdrop over what lies outside the
        // rounded path makes it look cut. The backdrop must therefore match what is behind the
        // card.
        painter.fillPath(outside.subtracted(rounded), _card->_backdrop);
        const qreal line = _card->_borderWidth;
        if (line > 0.01 && _card->_borderColor.alpha() > 0) {
            // A pen is centred on its path, so half its width is taken off each side to keep the
            // whole line inside. A line of 3 on a radius of 14 is drawn 1.5 in with a radius of
            // 12.5, and its outer edge meets the card's corner.
            const qreal inset = line / 2;
            painter.setPen(QPen(_card->_borderColor, line));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset),
                                    std::max(0.0, radius - inset));
        }
    }

private:
    MosaicCard *_card;
};

MosaicCard::MosaicCard(PlimorContext &context, MosaicSlot slot, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _slot(slot),
      _frame(new CardFrame(this))
{
    // Runs once for the whole process. Installing the factory in each constructor would add it
    // again for each card made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(mosaicCardAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Moves the border from the stored start to the stored target; followBorder() sets both before
    // it starts the run.
    _tween = new ClockTween(
        std::chrono::milliseconds(120), QEasingCurve::OutCubic,
        [this](qreal t) {
            _borderWidth = _fromWidth + (_toWidth - _fromWidth) * t;
            _borderColor = lerpColor(_fromColor, _toColor, t);
            _frame->update();
        },
        {}, this);
    _tween->followTickers(context);
}

MosaicCard::~MosaicCard() = default;

QString MosaicCard::keyOf(MosaicSlot slot, const QString &id)
{
    // Gives for instance mosaic-grid-7. It is the card's object name as well as its key in the
    // mosaic's map, and dropUnused() relies on the two being equal.
    return u"mosaic-"_s + mosaicSlotName(slot) + u"-"_s + id;
}

qreal MosaicCard::borderRadius() const
{
    return _slot == MosaicSlot::strip ? 10 : 14;
}

bool MosaicCard::speaking() const
{
    // A shared screen never gets the speaking border, even when its tile carries the flag.
    return _tile.speaking && _tile.kind != MosaicKind::screen;
}

void MosaicCard::setBackdrop(QColor backdrop)
{
    if (backdrop == _backdrop)
        return;
    _backdrop = backdrop;
    _frame->update();
}

// Brings the card up to a tile. Content and overlay are replaced only when their keys change;
// names, tap, focus policy and border follow on each call. The tile is stored before anything is
// built, since speaking() reads it.
void MosaicCard::update(const MosaicTile &tile, bool blank, QColor speakingColor, std::function<void()> onTap,
                        const QString &overlayKey, const std::function<QWidget *()> &overlay)
{
    const bool wasSpeaking = speaking();
    const QColor oldSpeakingColor = _speakingColor;
    _tile = tile;
    _speakingColor = speakingColor;
    setObjectName(keyOf(_slot, tile.id));
    setAccessibleName(tile.label);
    _onTap = std::move(onTap);
    setFocusPolicy(_onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (_onTap)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();

    // The blank card has a key of its own, so going to full window and coming back both count as a
    // change: the first drops the content, the second has the builder make it anew. An unchanged
    // key keeps the widget and its renderer.
    const QString builtFor = blank ? u"\x01blank"_s : tile.contentKey;
    if (!_content || builtFor != _builtFor) {
        if (_content)
            retireWidget(_content);
        _content = nullptr;
        _builtFor = builtFor;
        _blank = blank;
        QWidget *made = nullptr;
        if (blank) {
            made = new QWidget;
            made->setObjectName(u"mosaic-blank"_s);
            made->setAutoFillBackground(true);
            QPalette black = made->palette();
            black.setColor(QPalette::Window, Qt::black);
            made->setPalette(black);
        } else if (tile.builder) {
            made = tile.builder(_slot);
        }
        // A tile without a builder, or a builder that returns null, gets an empty widget, so the
        // code below always has content to place.
        if (!made)
            made = new QWidget;
        _content = made;
        _content->setParent(this);
        _content->show();
    }
    // Rebuilt for a new key, or when an overlay is wanted and none is there. An empty key removes
    // it. The factory has to return a widget, as its result is used at once.
    if (overlayKey != _overlayKey || (!overlayKey.isEmpty() && !_overlay)) {
        if (_overlay)
            retireWidget(_overlay);
        _overlay = nullptr;
        _overlayKey = overlayKey;
        if (!overlayKey.isEmpty() && overlay) {
            _overlay = overlay();
            _overlay->setParent(this);
            _overlay->show();
        }
    }
    // Newly built content lies on top of its siblings. The order from the bottom is content,
    // frame, overlay, so the corners stay covered and the buttons stay visible.
    _frame->raise();
    if (_overlay)
        _overlay->raise();
    arrange();
    // The border is retargeted only when speaking or its colour changed. Doing it on each update
    // would restart the animation at each layout pass.
    if (wasSpeaking != speaking() || (speaking() && oldSpeakingColor != speakingColor))
        followBorder();
}

// Sets the border's target and starts the move to it. Speaking (3) goes before keyboard focus (2),
// which goes before none (0). The start is whatever shows now, so a change in the middle of a run
// goes on without a jump.
void MosaicCard::followBorder()
{
    _fromWidth = _borderWidth;
    _toWidth = speaking() ? 3 : _focusHighlight ? 2 : 0;
    _toColor = speaking() ? _speakingColor : _focusHighlight ? _context.colors().primary : _borderColor;
    // A border fading out keeps its colour; one coming in starts from it.
    _fromColor = _borderWidth > 0.01 ? _borderColor : _toColor;
    // Reached when the border has had no colour yet and none is wanted; the interpolation then
    // works with the same value at both ends.
    if (!_toColor.isValid())
        _toColor = _fromColor;
    // The tween is stopped first, or a run already under way would write its own values over the
    // final ones.
    if (_context.animationsDisabled()) {
        _tween->stop();
        _borderWidth = _toWidth;
        _borderColor = _toColor;
        _frame->update();
        return;
    }
    _tween->start();
}

void MosaicCard::tap()
{
    if (_onTap)
        _onTap();
}

void MosaicCard::arrange()
{
    if (_content)
        _content->setGeometry(rect());
    _frame->setGeometry(rect());
    if (_overlay) {
        // The overlay keeps its preferred size in the top right corner. In a card 320 wide, an
        // overlay 84 wide starts at x 230.
        const QSize size = _overlay->sizeHint();
        _overlay->setGeometry(width() - 6 - size.width(), 6, size.width(), size.height());
    }
}

void MosaicCard::resizeEvent(QResizeEvent *)
{
    arrange();
}

void MosaicCard::mousePressEvent(QMouseEvent *event)
{
    // An ignored press travels on to the parent. The main card has no tap, so presses on it end up
    // there.
    if (!_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressed = true;
    event->accept();
}

void MosaicCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared on any release, so a press cannot pair with a later one. The tap counts only when
    // the button comes up inside the card, which lets the user drag off to cancel.
    const bool pressed = std::exchange(_pressed, false);
    if (!pressed || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    // The tap may rebuild the mosaic around this card.
    QTimer::singleShot(0, this, [this] { tap(); });
}

void MosaicCard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Auto-repeat is left out, so holding the key focuses the tile once.
    if (_onTap && !event->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        QTimer::singleShot(0, this, [this] { tap(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void MosaicCard::focusInEvent(QFocusEvent *event)
{
    // The highlight is for the keyboard only, as the kit's focus rings are.
    const Qt::FocusReason reason = event->reason();
    // Focus from a click or from code is left out. The border is touched only when the highlight
    // changes.
    const bool keyboard =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    if (keyboard != _focusHighlight) {
        _focusHighlight = keyboard;
        followBorder();
    }
    QWidget::focusInEvent(event);
}

void MosaicCard::focusOutEvent(QFocusEvent *event)
{
    if (_focusHighlight) {
        _focusHighlight = false;
        followBorder();
    }
    QWidget::focusOutEvent(event);
}

// ---- MosaicFullscreen ------------------------------------------------------

MosaicFullscreen::MosaicFullscreen(PlimorContext &context, QString id, QList<MosaicTile> tiles, MosaicLabels labels,
                                   QWidget *window)
    : QWidget(window),
      _context(context),
      _id(std::move(id)),
      _labels(std::move(labels))
{
    setObjectName(u"call-mosaic-fullscreen"_s);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The page hides the window's every other video: their renderers go
    // while it is open.
    TickerWatch::markOpaqueLayer(this);
    setFocusPolicy(Qt::StrongFocus);
    QPointer<MosaicFullscreen> self(this);
    // Made before setTiles() below, which raises the button and lays it out. The page needs its
    // size before that as well.
    _exit = new OverlayButton(
        context, mosaic_glyphs::close, _labels.exitFullscreen,
        [self] {
            if (self)
                self->close();
        },
        this);
    _exit->setObjectName(u"mosaic-exit-fullscreen"_s);
    // The page is a plain child and no layout resizes it; the filter keeps it as large as the
    // window.
    window->installEventFilter(this);
    setGeometry(window->rect());
    setTiles(std::move(tiles));
    OverlayHost::of(window)->addInteractiveLayer(this);
    show();
    raise();
    // Escape reaches the page only while the keyboard focus is on it or on one of its children.
    setFocus(Qt::OtherFocusReason);
    if (!context.animationsDisabled()) {
        // Fades in; closing is at once. The effect goes once the page is
        // opaque, so that video draws straight to the window again.
        auto *fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0);
        setGraphicsEffect(fade);
        auto *tween = new ClockTween(
            std::chrono::milliseconds(160), QEasingCurve::OutCubic, [fade](qreal value) { fade->setOpacity(value); },
            [this] { setGraphicsEffect(nullptr); }, this);
        tween->followTickers(context);
        tween->start();
    }
}

// Looks up the page's own tile by id. A missing one, as with an empty list, swaps the content for
// the notice; if the tile returns later, the notice goes and the content is built again. The same
// content key leaves the running picture alone.
void MosaicFullscreen::setTiles(QList<MosaicTile> tiles)
{
    const MosaicTile *shown = nullptr;
    for (const MosaicTile &tile : tiles)
        if (tile.id == _id) {
            shown = &tile;
            break;
        }
    if (!shown) {
        if (_content)
            retireWidget(_content);
        _content = nullptr;
        // Forgets the old key along with the content it described.
        _builtFor.clear();
        if (!_ended) {
            auto *ended = new QLabel(_labels.ended, this);
            ended->setObjectName(u"mosaic-fullscreen-ended"_s);
            ended->setTextFormat(Qt::PlainText);
            ended->setAlignment(Qt::AlignCenter);
            ended->setWordWrap(true);
            ended->setFont(_context.font(_context.theme().text.titleMedium));
            QPalette white = ended->palette();
            white.setColor(QPalette::WindowText, Qt::white);
            ended->setPalette(white);
            _ended = ended;
            _ended->show();
        }
    } else if (!_content || shown->contentKey != _builtFor) {
        if (_ended)
            retireWidget(_ended);
        _ended = nullptr;
        if (_content)
            retireWidget(_content);
        _content = shown->builder ? shown->builder(MosaicSlot::fullscreen) : nullptr;
        if (!_content)
            _content = new QWidget;
        _builtFor = shown->contentKey;
        _content->setParent(this);
        _content->show();
    }
    // Content or notice made above would otherwise cover the button.
    _exit->raise();
    arrange();
}

void MosaicFullscreen::close()
{
    // Both the button and Escape can get here. The guard keeps closed() to one emission, and that
    // signal is what the waiting fullscreen() run resumes on.
    if (_closed)
        return;
    _closed = true;
    hide();
    Q_EMIT closed();
    // Deferred because the call may come from the exit button's own handler, and the button is a
    // child of this page.
    deleteLater();
}

void MosaicFullscreen::arrange()
{
    if (_content)
        _content->setGeometry(rect());
    _exit->move(width() - 8 - _exit->width(), 8);
    // Centred in the band below the exit button, clear of it, and as far
    // from the bottom, so that a long notice wraps rather than running
    // under the button.
    if (_ended) {
        // QRect::bottom() is the last row inside the rectangle, hence the 1; the 8 is the distance
        // kept. With a button 40 high at y 8, bottom is 47 and the band starts at 56.
        const int clear = _exit->geometry().bottom() + 1 + 8;
        _ended->setGeometry(rect().adjusted(24, clear, -24, -clear));
    }
}

void MosaicFullscreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void MosaicFullscreen::keyPressEvent(QKeyEvent *event)
{
    // Repeats close it too: a held key must not fall through to the window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MosaicFullscreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The filter only watches: returning true would keep the window from seeing its own resize.
    return false;
}

void MosaicFullscreen::resizeEvent(QResizeEvent *)
{
    arrange();
}

} // namespace detail

// ---- CallMosaic ------------------------------------------------------------

namespace {

class MosaicScrollArea : public QScrollArea {
public:
    explicit MosaicScrollArea(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The bodies get their size from arrangeGrid() and arrangeFocus(); a resizable area would
        // stretch them to the viewport instead.
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
    }
};

} // namespace

// Builds both layouts once, and arrange() switches between them by visibility. The two bodies made
// without a parent pass to their scroll areas through setWidget().
CallMosaic::CallMosaic(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _gridScroll(new MosaicScrollArea(this)),
      _gridBody(new QWidget),
      _focusBody(new QWidget(this)),
      _stripScroll(new MosaicScrollArea(_focusBody)),
      _stripBody(new QWidget)
{
    setObjectName(u"call-mosaic"_s);
    // Takes the keyboard when a tile is focused, so that Escape comes here
    // first; Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    _gridScroll->setObjectName(u"call-mosaic-scroll"_s);
    _gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _gridBody->setObjectName(u"call-mosaic-grid"_s);
    _gridScroll->setWidget(_gridBody);
    _focusBody->setObjectName(u"call-mosaic-focus"_s);
    _stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _stripBody->setObjectName(u"call-mosaic-strip"_s);
    _stripScroll->setWidget(_stripBody);
    _focusBody->hide();
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        update();
        arrange();
    });
}

CallMosaic::~CallMosaic()
{
    // An open page outlives the mosaic: it says the stream has ended until
    // it is closed, after the frame that takes the mosaic down.
    if (QPointer<detail::MosaicFullscreen> page = _page)
        QTimer::singleShot(0, page.data(), [page] {
            if (page)
                page->setTiles({});
        });
}

QColor CallMosaic::backdrop() const
{
    // An invalid colour means none was given, and the theme's is read afresh each time, so it
    // follows a change of appearance.
    return _options.backdrop.isValid() ? _options.backdrop : _context.theme().scaffoldBackground;
}

void CallMosaic::setTiles(QList<MosaicTile> tiles)
{
    _tiles = std::move(tiles);
    // A focused tile that has left takes the focus with it, and the layout returns to the grid.
    // The reset comes before arrange(), so a tile that comes back later is not focused by
    // surprise.
    if (_focusedId &&
        std::none_of(_tiles.begin(), _tiles.end(), [&](const MosaicTile &tile) { return tile.id == *_focusedId; }))
        _focusedId.reset();
    followInPage();
    arrange();
}

void CallMosaic::followInPage()
{
    if (!_page)
        return;
    // After the frame, and only for the page that is still this mosaic's.
    QPointer<CallMosaic> self(this);
    QPointer<detail::MosaicFullscreen> page = _page;
    QTimer::singleShot(0, page.data(), [self, page] {
        if (self && page && self->_page == page)
            page->setTiles(self->_tiles);
    });
}

void CallMosaic::setLabels(MosaicLabels labels)
{
    _options.labels = std::move(labels);
    // The overlay's key holds the labels: the buttons are made again.
    arrange();
}

void CallMosaic::setCompact(bool compact)
{
    if (compact == _options.compact)
        return;
    _options.compact = compact;
    arrange();
}

// Focuses a tile, or returns to the grid for an empty id. An id not among the tiles still shows
// the grid, since arrange() checks for it.
void CallMosaic::focus(std::optional<QString> id)
{
    if (id == _focusedId)
        return;
    _focusedId = std::move(id);
    arrange();
    if (_focusedId)
        setFocus(Qt::OtherFocusReason);
}

QWidget *CallMosaic::fullscreenPage() const
{
    return _page;
}

// Opens the page for one tile and returns once it is closed: block the tile's card, ask the
// system, show the page, wait for closed(), then undo all of it in turn. The later steps also run
// after a failure, which is thrown again at the end.
QCoro::Task<> CallMosaic::fullscreen(QString id)
{
    const auto found =
        std::find_if(_tiles.begin(), _tiles.end(), [&](const MosaicTile &tile) { return tile.id == id; });
    // One page at a time. The id set below serves as the lock, and it is taken before the first
    // wait so that a second call made meanwhile returns here.
    if (found == _tiles.end() || !found->canFullscreen || _fullscreenId)
        co_return;
    QPointer<CallMosaic> self(this);
    _fullscreenId = id;
    // The card whose id matches _fullscreenId goes black, which releases its content before the
    // page builds its own.
    arrange();
    // Copied out of the object, because the mosaic may be deleted during the waits and the closing
    // call still has to be made.
    const SystemFullscreen hook = _options.systemFullscreen;
    PlimorContext *plimor = &_context;
    std::exception_ptr failure;
    QPointer<detail::MosaicFullscreen> page;
    try {
        if (hook)
            co_await hook(true);
        // Checked again after the wait, as the mosaic may have been deleted or hidden in the
        // meantime. Throwing takes the common way out, so the system's mode is still handed back.
        if (!self || !self->isVisible())
            throw std::runtime_error("the full-window page has no window to open in");
        page = new detail::MosaicFullscreen(*plimor, id, self->_tiles, self->_options.labels, self->window());
        self->_page = page;
        co_await qCoro(page.data(), &detail::MosaicFullscreen::closed);
    } catch (...) {
        // Kept for later, since C++ does not allow co_await inside a catch block and the hook
        // below has to be awaited.
        failure = std::current_exception();
    }
    if (hook)
        co_await hook(false);
    if (self) {
        if (self->_page == page)
            self->_page = nullptr;
        // Released before arranging, so the card trades its black content for the real one.
        self->_fullscreenId.reset();
        self->arrange();
        // Back to the focused tile, the keyboard with it: Escape returns to
        // the grid next.
        if (self->_focusedId)
            self->setFocus(Qt::OtherFocusReason);
    }
    if (failure)
        std::rethrow_exception(failure);
}

detail::MosaicCard *CallMosaic::card(MosaicSlot slot, const QString &id) const
{
    // Null when no card exists for that slot and id.
    return _cards.value(detail::MosaicCard::keyOf(slot, id));
}

// Builds the buttons of the focused tile. The row comes back without a parent and the card takes
// it over. The handlers hold the id by value and the mosaic weakly, as both are used long after
// this call.
QWidget *CallMosaic::mainOverlay(const MosaicTile &tile)
{
    auto *row = new QWidget;
    row->setObjectName(u"mosaic-overlay"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QPointer<CallMosaic> self(this);
    if (tile.canFullscreen) {
        const QString id = tile.id;
        auto *open = new detail::OverlayButton(_context, mosaic_glyphs::openFullscreen, _options.labels.openFullscreen,
                                               [self, id] {
                                                   if (self)
                                                       runInBackground(self->fullscreen(id), u"full window"_s);
                                               });
        open->setObjectName(u"fullscreen-"_s + id);
        layout->addWidget(open);
    }
    auto *back = new detail::OverlayButton(_context, mosaic_glyphs::close, _options.labels.backToGrid, [self] {
        if (self)
            self->focus(std::nullopt);
    });
    back->setObjectName(u"mosaic-back-to-grid"_s);
    layout->addWidget(back);
    row->adjustSize();
    return row;
}

// Returns the card for a tile in a slot, made on first use and updated each time. The slot is part
// of the key, so a tile that moves from the grid to the main place gets another card and its
// content is built anew.
detail::MosaicCard *CallMosaic::cardFor(const MosaicTile &tile, MosaicSlot slot)
{
    const QString key = detail::MosaicCard::keyOf(slot, tile.id);
    detail::MosaicCard *card = _cards.value(key);
    QWidget *parent = slot == MosaicSlot::grid ? _gridBody : slot == MosaicSlot::strip ? _stripBody : _focusBody;
    if (!card) {
        card = new detail::MosaicCard(_context, slot, parent);
        _cards.insert(key, card);
        ++_cardsMade;
    }
    card->setBackdrop(backdrop());
    std::function<void()> onTap;
    if (slot != MosaicSlot::main) {
        QPointer<CallMosaic> self(this);
        const QString id = tile.id;
        onTap = [self, id] {
            if (self)
                self->focus(id);
        };
    }
    QString overlayKey;
    // Holds what the overlay is made from. When a tile gains or loses full window, or a label
    // changes, the key changes and the buttons are made again; otherwise they keep their hover and
    // focus.
    if (slot == MosaicSlot::main)
        overlayKey = (tile.canFullscreen ? u"full:"_s : u"back:"_s) + _options.labels.openFullscreen + u':' +
                     _options.labels.backToGrid;
    card->update(tile, tile.id == _fullscreenId, _options.speakingColor, std::move(onTap), overlayKey,
                 [this, tile] { return mainOverlay(tile); });
    card->show();
    return card;
}

// Must run after the layout has collected its keys: a card missing from the set is retired.
// Erasing through the returned iterator keeps the walk valid.
void CallMosaic::dropUnused(const QSet<QString> &used)
{
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (used.contains(it.key())) {
            ++it;
            continue;
        }
        retireWidget(it.value());
        it = _cards.erase(it);
    }
}

void CallMosaic::arrange()
{
    // arrangeFocus() dereferences the focused tile without a check of its own, so it may run only
    // when this search has found one.
    const bool focused = _focusedId && std::any_of(_tiles.begin(), _tiles.end(),
                                                   [&](const MosaicTile &t) { return t.id == *_focusedId; });
    _gridScroll->setVisible(!focused);
    _focusBody->setVisible(focused);
    if (focused)
        arrangeFocus();
    else
        arrangeGrid();
}

// Places the tiles in centred runs. Sizes are first computed for the whole area, then once more if
// the result is too tall and a scroll bar takes some width.
void CallMosaic::arrangeGrid()
{
    _gridScroll->setGeometry(rect());
    const int count = int(_tiles.size());
    const int gap = _options.spacing;
    const QSize area = size();
    const double minTileWidth = _options.compact ? 120 : 180;
    MosaicGrid grid = mosaicGrid(count, QSizeF(area), _options.compact, minTileWidth, gap, _options.maxTileWidth);
    // Uses the same rounding down to whole pixels as the tile height further on, so the scroll
    // decision agrees with what is laid out.
    const auto tallness = [&](const MosaicGrid &chosen) {
        const int rows = (count + chosen.columns - 1) / std::max(1, chosen.columns);
        return rows * int(std::floor(chosen.tileWidth * 9 / 16)) + std::max(0, rows - 1) * gap;
    };
    const bool scrolls = count > 0 && tallness(grid) > area.height();
    const int width = std::max(0, area.width() - (scrolls ? _gridScroll->verticalScrollBar()->sizeHint().width() : 0));
    // A grid that scrolls has the scroll bar's width less: its columns are
    // chosen again for what is left, or tiles sized for the whole width
    // would each take a run of their own.
    if (scrolls)
        grid =
            mosaicGrid(count, QSizeF(width, area.height()), _options.compact, minTileWidth, gap, _options.maxTileWidth);
    const int tileWidth = int(std::floor(grid.tileWidth));
    const int tileHeight = int(std::floor(grid.tileWidth * 9 / 16));
    // The wrap fits as many tiles in a run as the width takes, which may be
    // more than the columns when the height or the cap set the width.
    const int perRun = std::max(1, tileWidth > 0 ? (width + gap) / (tileWidth + gap) : count);
    const int runs = count > 0 ? (count + perRun - 1) / perRun : 0;
    const int used = runs * tileHeight + std::max(0, runs - 1) * gap;
    // The runs decide the height: with the scroll bar's width taken they
    // may be more than the grid's rows, and a body sized by the rows would
    // push the first and last cards outside it.
    const int bodyHeight = std::max(area.height(), used);
    _gridBody->resize(width, bodyHeight);
    QSet<QString> keep;
    // Centres the runs when they are shorter than the area; when they scroll, body and runs are
    // equally high and this is 0.
    int top = (bodyHeight - used) / 2;
    for (int run = 0; run < runs; ++run) {
        const int first = run * perRun;
        // The last run may be short, and it is centred by its own number of tiles: two tiles of
        // 400 with a gap of 8 in 1280 start at x 236.
        const int inRun = std::min(perRun, count - first);
        int left = (width - (inRun * tileWidth + (inRun - 1) * gap)) / 2;
        for (int index = first; index < first + inRun; ++index) {
            detail::MosaicCard *card = cardFor(_tiles[index], MosaicSlot::grid);
            card->setGeometry(left, top, tileWidth, tileHeight);
            keep.insert(card->objectName());
            left += tileWidth + gap;
        }
        top += tileHeight + gap;
    }
    dropUnused(keep);
}

// Gives the focused tile the largest 16:9 box above the strip and puts the others in the strip in
// their list order. Precondition: _focusedId names a tile in _tiles.
void CallMosaic::arrangeFocus()
{
    _focusBody->setGeometry(rect());
    const MosaicTile *focused = nullptr;
    QList<const MosaicTile *> others;
    for (const MosaicTile &tile : std::as_const(_tiles)) {
        if (tile.id == *_focusedId)
            focused = &tile;
        else
            others.append(&tile);
    }
    const int gap = 8;
    const int strip = _options.compact ? compactStrip : stripHeight;
    const int stripTile = int(std::lround(strip * 16.0 / 9));
    const int areaWidth = width();
    const int areaHeight = height();
    const double mainHeight = std::max(0, areaHeight - (others.isEmpty() ? 0 : strip + gap));
    // Either side can be the limit. In 1280 by 720 with a strip of 90, 622 remain in height, which
    // gives 1105.8 in width and so a box of 1106 by 622. The height comes from the exact width, so
    // rounding is not applied twice.
    const double exactWidth = std::min<double>(areaWidth, mainHeight * 16 / 9);
    const int mainWidth = int(std::lround(exactWidth));
    const int mainTall = int(std::lround(exactWidth * 9 / 16));
    QSet<QString> keep;
    detail::MosaicCard *main = cardFor(*focused, MosaicSlot::main);
    keep.insert(main->objectName());
    const int stripBlock = others.isEmpty() ? 0 : gap + strip;
    int mainTop = 0;
    if (_options.compact)
        mainTop = std::max(0, (areaHeight - mainTall - stripBlock) / 2);
    else
        mainTop = std::max(0, (areaHeight - stripBlock - mainTall) / 2);
    main->setGeometry((areaWidth - mainWidth) / 2, mainTop, mainWidth, mainTall);
    // A lone tile has no strip, and no room was set aside for one above.
    _stripScroll->setVisible(!others.isEmpty());
    if (!others.isEmpty()) {
        // Compact keeps the strip right under the main tile, so the two are centred as one block;
        // otherwise the strip stays at the bottom edge.
        const int stripTop = _options.compact ? mainTop + mainTall + gap : areaHeight - strip;
        const int inner = int(others.size()) * stripTile + int(others.size() - 1) * gap;
        const bool scrolls = inner > areaWidth;
        const int bar = scrolls ? _stripScroll->horizontalScrollBar()->sizeHint().height() : 0;
        _stripScroll->setGeometry(0, stripTop, areaWidth, strip + bar);
        _stripBody->resize(std::max(inner, areaWidth), strip);
        // A strip that fits is centred: three tiles of 160 with gaps of 8 take 496, so in 1280
        // they start at 392. One that scrolls starts at 0, or its first tiles could not be
        // reached.
        int left = scrolls ? 0 : (areaWidth - inner) / 2;
        for (const MosaicTile *tile : std::as_const(others)) {
            detail::MosaicCard *card = cardFor(*tile, MosaicSlot::strip);
            card->setGeometry(left, 0, stripTile, strip);
            keep.insert(card->objectName());
            left += stripTile + gap;
        }
    }
    dropUnused(keep);
}

void CallMosaic::resizeEvent(QResizeEvent *)
{
    arrange();
}

void CallMosaic::keyPressEvent(QKeyEvent *event)
{
    // Only Escape while a tile is focused is the mosaic's; the rest goes on
    // to the window's handlers.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && _focusedId) {
        event->accept();
        focus(std::nullopt);
        return;
    }
    event->ignore();
}

void CallMosaic::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), backdrop());
}

} // namespace plimor

#include "moc_call_mosaic.cpp"
