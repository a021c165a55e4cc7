/*
 * Draws and lays out the parts a stream's card is put together from: the cover shown before
 * watching, the picture with its name and buttons, and the small overlay controls. The two
 * containers, WatchCover and VisibleCard, do their work in arrange(), which picks a form from the
 * current size and pushes it down to the button, badge or pill, so those children never choose it
 * alone. The numbers that measure a part are repeated where it is painted, and both places have to
 * change together. Widgets handed in are reparented and then belong to the card. Sound and tooltip
 * states are not stored but asked for again at each repaint.
 */
#include "ui/voice/stream_gallery_parts.h"

#include "core/async/async.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/images/image_decode.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace plimor::stream_parts {

using namespace Qt::StringLiterals;

// Takes no theme colour: overlayInk() is drawn on it in the light and the dark theme alike, so the
// two have to keep their contrast as a pair.
QColor overlaySurface(qreal opacity)
{
    return withOpacity(QColor(0x10, 0x15, 0x2B), opacity);
}

QColor overlayInk()
{
    return QColor(0xF9, 0xF8, 0xF0);
}

QColor liveOnVideo()
{
    // The dark theme's accent, whatever the theme: the overlay is dark in
    // both, and the light theme's accent does not read on it.
    return plimorTheme(Brightness::dark, u"en"_s, false).colors.primary;
}

// ---- LongPress -------------------------------------------------------------

LongPress::LongPress(QWidget *target, std::function<void()> action)
    : QObject(target),
      _target(target),
      _action(std::move(action))
{
    // One shot per press: a finger held on for longer does not repeat the action.
    _timer.setSingleShot(true);
    _timer.setInterval(holdMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Set before the action runs. An action that spins an event loop of its own, as a modal
        // menu does, lets the release arrive meanwhile, and that release must already count as the
        // end of a hold.
        _fired = true;
        if (_action)
            _action();
    });
    target->installEventFilter(this);
}

// Ends the gesture. The application-wide filter sees the events of every widget, so it is
// installed only from a press to its release.
void LongPress::stopFollowing()
{
    _timer.stop();
    if (_following)
        qApp->removeEventFilter(this);
    _following = false;
}

// Follows one left press at a time. The press is noticed on the target and passed on, so the
// target still reacts to it; after that the gesture is heard through the application's filter
// until the release. Returning true swallows an event, which happens only to the release of a
// completed hold; a short tap goes through untouched.
bool LongPress::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == _target && type == QEvent::MouseButtonPress && !_following) {
        auto *press = static_cast<QMouseEvent *>(event);
        // Other buttons start nothing, so a right click keeps its usual meaning.
        if (press->button() != Qt::LeftButton)
            return false;
        // The release may go to whichever widget takes the press: it is
        // heard wherever it lands.
        _pressedAt = press->globalPosition().toPoint();
        _fired = false;
        _following = true;
        qApp->installEventFilter(this);
        _timer.start();
        return false;
    }
    // While following, an event meant for the target passes here twice, through the application's
    // filter first and then the target's own. Once the release has ended the following, its second
    // pass stops at this line.
    if (!_following)
        return false;
    if (type == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // Leaving the spot turns the hold into a drag. With a drag distance of 10, a move of 6
        // across and 5 down (11 together) cancels, while 5 and 5 does not. Only the timer stops:
        // moving back does not start it again, and the release still has to end the following.
        if ((at - _pressedAt).manhattanLength() > QApplication::startDragDistance())
            _timer.stop();
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        const bool fired = _fired;
        stopFollowing();
        // The hold was the gesture: the release is no tap.
        return fired;
    }
    return false;
}

// ---- WaitingPlaceholder ----------------------------------------------------

WaitingPlaceholder::WaitingPlaceholder(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    plainToolTip(this, context.t(u"streamWaiting"_s));
    setAccessibleName(context.t(u"streamWaiting"_s));
}

void WaitingPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().card);
    // A theme may leave the variant colour unset; an invalid colour falls back to the plain text
    // colour.
    const QColor ink =
        _context.colors().onSurfaceVariant.isValid() ? _context.colors().onSurfaceVariant : _context.colors().onSurface;
    // A quarter of the height, held between 16 and 32: a height of 40 gives 16 rather than 10, 100
    // gives 25, and 400 gives 32.
    const qreal size = std::min<qreal>(32, std::max<qreal>(16, height() / 4.0));
    paintGlyph(painter, QRectF((width() - size) / 2, (height() - size) / 2, size, size),
               PGlyph::line(gallery_glyphs::waiting), size, ink);
}

// ---- PreviewView -----------------------------------------------------------

PreviewView::PreviewView(bool cover, qreal opacity, QWidget *parent) : QWidget(parent), _cover(cover), _opacity(opacity)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PreviewView::setImage(const QImage &image)
{
    _image = image;
    update();
}

// Paints nothing without an image or an area, so what lies behind shows through.
void PreviewView::paintEvent(QPaintEvent *)
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(_opacity);
    // Scales to fill or to fit, then centres. A 1600 by 900 still in a 300 by 300 view becomes 300
    // by 168.75 with about 66 free above and below when fitted; when covering it becomes about 533
    // by 300 and starts near x = -117, the overhang being cut off by the clip.
    const QSizeF size =
        QSizeF(_image.size())
            .scaled(QSizeF(this->size()), _cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.setClipRect(rect());
    painter.drawImage(target, _image);
}

// ---- WatchButton -----------------------------------------------------------

WatchButton::WatchButton(PlimorContext &context, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent)
{
    setCursor(Qt::PointingHandCursor);
    appearanceChanged();
}

void WatchButton::setForm(bool iconOnly, bool withIcon, bool small)
{
    // WatchCover::arrange() calls this on every resize; without the early return each one would
    // ask the layout for a new pass.
    if (iconOnly == _iconOnly && withIcon == _withIcon && small == _small)
        return;
    _iconOnly = iconOnly;
    _withIcon = withIcon;
    _small = small;
    appearanceChanged();
}

// Brings name, tooltip and size in line with the form and the language. The tooltip appears only
// in the icon form, where the word itself is not visible, and updateGeometry() is needed because
// sizeHint() depends on the form.
void WatchButton::appearanceChanged()
{
    const QString label = context().t(u"watch"_s);
    setAccessibleName(label);
    plainToolTip(this, _iconOnly ? label : QString());
    updateGeometry();
    update();
}

QFont WatchButton::labelFont() const
{
    const PTextStyle &style = context().theme().text.labelLarge;
    return context().font(_small ? style.withSize(14) : style);
}

QSize WatchButton::sizeHint() const
{
    if (_iconOnly)
        return {48, 48};
    const QFontMetricsF metrics(labelFont());
    const qreal text = metrics.horizontalAdvance(context().t(u"watch"_s));
    // Padding, icon with its gap, text, padding. A text 40.3 wide with the icon gives 12 + 24 +
    // 40.3 + 12 = 88.3, rounded up to 89; without the icon it is 65. Anything narrower than 48 is
    // widened to keep the touch target.
    const int width = int(std::ceil(12 + (_withIcon ? 18 + 6 : 0) + text + 12));
    return {std::max(48, width), 48};
}

void WatchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = context().colors().primary;
    if (underMouse() || isDown() || hasFocus()) {
        QPainterPath body;
        // The highlight is inset by 4 above and below, so a 48 high button shows a 40 high body,
        // and the radius of 20 makes its ends round.
        body.addRoundedRect(QRectF(rect()).adjusted(1, 4, -1, -4), 20, 20);
        painter.fillPath(body, withOpacity(accent, isDown() ? 0.16 : 0.10));
    }
    if (property("plimorKeyboardFocus").toBool() && hasFocus()) {
        painter.setPen(QPen(accent, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 4, -1, -4), 20, 20);
    }
    const qreal glyph = 18;
    if (_iconOnly) {
        paintGlyph(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph),
                   PGlyph::line(gallery_glyphs::watch), glyph, accent);
        return;
    }
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QString label = context().t(u"watch"_s);
    const qreal full = (_withIcon ? glyph + 6 : 0) + metrics.horizontalAdvance(label);
    // Centres icon and label together but never starts left of the padding. In the 89 wide example
    // the content starts at 12.35 and the text box is 44.65 wide, enough for 40.3. In a narrower
    // button the start stays at 12 and the label is elided.
    qreal left = std::max<qreal>(12, (width() - full) / 2);
    if (_withIcon) {
        paintGlyph(painter, QRectF(left, (height() - glyph) / 2, glyph, glyph), PGlyph::line(gallery_glyphs::watch),
                   glyph, accent);
        left += glyph + 6;
    }
    painter.setFont(font);
    painter.setPen(accent);
    const QRectF box(left, 0, std::max<qreal>(0, width() - left - 8), height());
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(label, Qt::ElideRight, box.width()));
}

// ---- WatchCover ------------------------------------------------------------

WatchCover::WatchCover(PlimorContext &context, Parts parts, bool strip, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _parts(std::move(parts)),
      _strip(strip)
{
    // The still starts outside the column's layout; arrange() replaces it and decides where it
    // goes. The name and the badge do not exist at all until then, because their font size depends
    // on the form.
    _preview = new PreviewView(false, 1, this);
    _preview->setAccessibleName(QString());
    _column = new QWidget(this);
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(8, 6, 8, 6);
    _columnLayout->setSpacing(4);
    _nameRow = new QWidget;
    _nameLayout = new QHBoxLayout(_nameRow);
    _nameLayout->setContentsMargins(0, 0, 0, 0);
    _nameLayout->setSpacing(4);
    _screenIcon = new GlyphView(PGlyph::line(gallery_glyphs::screen), 16, context.colors().onSurfaceVariant);
    _nameLayout->addStretch(1);
    _nameLayout->addWidget(_screenIcon);
    _nameLayout->addStretch(1);
    _watch = new WatchButton(context, _parts.onWatch);
    if (_parts.moreButton)
        _more = _parts.moreButton();
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    controls->addStretch(1);
    controls->addWidget(_watch, 0);
    if (_more)
        controls->addWidget(_more, 0);
    controls->addStretch(1);
    _columnLayout->addStretch(1);
    _columnLayout->addWidget(_nameRow);
    _columnLayout->addLayout(controls);
    _columnLayout->addStretch(1);
    // Comes after the widgets are built: decode() ends in arrange(), which uses them all. An
    // absent or empty still starts no decode, and the cover stays without a picture.
    if (_parts.preview && !_parts.preview->isEmpty()) {
        _decoding = true;
        runInBackground(decode(QPointer<WatchCover>(this), *_parts.preview), u"screen preview"_s);
    }
}

// The cover pointer and the bytes are taken by value, since the coroutine goes on after the
// constructor that started it has returned.
QCoro::Task<> WatchCover::decode(QPointer<WatchCover> cover, QByteArray bytes)
{
    // Another member's bytes: decoded off the event loop, with the kit's
    // guard against pictures whose size would exhaust memory.
    static const std::shared_ptr<const SizedImageSource> sized =
        decodeSizedImage(u"screen-preview"_s, BoxFit::contain, 960, std::nullopt);
    const std::shared_ptr<const SizedImageSource> source = sized;
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    QFuture<DecodedPicture> work =
        QtConcurrent::run([source, bytes]() -> DecodedPicture { return source->decode(bytes); });
    DecodedPicture decoded = co_await std::move(work);
    // The card may have been deleted while the worker was decoding, so nothing of the cover is
    // touched before this check.
    if (!cover)
        co_return;
    cover->_decoding = false;
    // A failed decode hands over a null image, which arrange() treats like no still and keeps
    // hidden.
    cover->_preview->setImage(decoded.ok() ? decoded.image : QImage());
    // Forgetting the arranged form makes arrange() rebuild the preview, name and badge even though
    // the size has not changed.
    cover->_arrangedSmall.reset();
    cover->arrange();
}

// The key lives as the preview's object name; arrange() carries it over whenever it replaces that
// widget.
void WatchCover::setPreviewKey(const QString &key)
{
    _preview->setObjectName(key);
}

bool WatchCover::small() const
{
    return _strip || height() < 120;
}

// Fits the cover to its size, on each resize and after a decode. The preview, name and badge are
// rebuilt only when the small form is entered or left, or after a reset; visibility and the
// button's form are settled every time.
void WatchCover::arrange()
{
    const bool isSmall = small();
    const bool hasImage = !_preview->image().isNull();
    _column->setGeometry(rect());
    // An empty optional differs from both true and false, so the first call always builds.
    if (_arrangedSmall != isSmall) {
        _arrangedSmall = isSmall;
        // The still: whole above the name, or faint behind the cover.
        const QImage image = _preview->image();
        // Image and key are read out before the delete, as the old preview is their only holder
        // here.
        const QString key = _preview->objectName();
        delete _preview;
        _preview = new PreviewView(isSmall, isSmall ? 0.26 : 1, this);
        _preview->setObjectName(key);
        _preview->setImage(image);
        if (isSmall) {
            _preview->stackUnder(_column);
        } else {
            // Placed above the upper stretch with a share of 4 against 1 for each stretch, so the
            // still takes most of the spare height. In the small form it stays out of the layout
            // and is stretched over the whole cover further down.
            _columnLayout->insertWidget(0, _preview, 4);
        }
        _preview->setVisible(hasImage);
        delete _name;
        const PTextStyle style = _context.theme().text.titleMedium.withSize(isSmall ? 11 : 13);
        _name = new ElidedLine(_parts.name, _context.font(style), _context.colors().onSurface);
        _name->setObjectName(u"stream-cover-name"_s);
        // Positions count the leading stretch and the screen icon: the name goes to 2 and the
        // badge to 3, both ahead of the closing stretch, which keeps the row centred.
        _nameLayout->insertWidget(2, _name, 0);
        delete _badge;
        _badge = _parts.liveBadge ? _parts.liveBadge(isSmall) : nullptr;
        if (_badge)
            _nameLayout->insertWidget(3, _badge);
    }
    if (isSmall)
        _preview->setGeometry(rect());
    _preview->setVisible(hasImage);
    _screenIcon->setVisible(!isSmall);
    if (_badge)
        _badge->setVisible(width() >= 96);
    const qreal scale = _context.textScaler().textScaleFactor();
    // The label gives way only when a second button needs the room. At text scale 1 and a width of
    // 200, a cover with that button shows the bare icon and one without it shows icon and label;
    // at 170 without it, the label stands alone. A text scale of 1.5 moves the first limit to 315.
    const bool iconOnly = _more && width() < 210 * scale;
    _watch->setForm(iconOnly, width() >= 180, isSmall);
}

void WatchCover::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), _context.surfaces().card);
}

void WatchCover::resizeEvent(QResizeEvent *)
{
    arrange();
}

// ---- NamePill --------------------------------------------------------------

NamePill::NamePill(PlimorContext &context, QString label, bool screen, bool strip, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _label(std::move(label)),
      _screen(screen),
      _strip(strip)
{
    // Presses on the name go to what lies beneath the pill.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(_label);
}

bool NamePill::small() const
{
    return _strip || _available < 120;
}

bool NamePill::showsLive() const
{
    // Needs the room for both texts, which grows with the user's text scale: 220 at scale 1, 330
    // at 1.5.
    return _screen && !small() && _available >= 220 * _context.textScaler().textScaleFactor();
}

QFont NamePill::labelFont() const
{
    return _context.font(_context.theme().text.labelLarge.withSize(small() ? 11 : 13).withWeight(700));
}

QFont NamePill::liveFont() const
{
    return _context.font(_context.theme().text.labelLarge.withSize(12).withWeight(700));
}

// To be called before small(), naturalWidth() or a repaint is relied on: fonts, icon size and the
// live mark all follow from this width, not from the pill's own.
void NamePill::setAvailable(int available)
{
    _available = available;
    update();
}

// The width that shows everything unelided. With a 14 icon, a label 50 wide and a live mark 24
// wide it is 10 + 18 + 50 + 30 + 10 = 118, rounded up so that a fraction does not elide the label.
int NamePill::naturalWidth() const
{
    const qreal icon = showsIcon() ? (small() ? 12 : 14) + 4 : 0;
    const qreal live = showsLive() ? 6 + QFontMetricsF(liveFont()).horizontalAdvance(_context.t(u"live"_s)) : 0;
    const qreal text = QFontMetricsF(labelFont()).horizontalAdvance(_label);
    return int(std::ceil(10 + icon + text + live + 10));
}

void NamePill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), std::min<qreal>(20, height() / 2.0), std::min<qreal>(20, height() / 2.0));
    painter.fillPath(body, overlaySurface(0.9));
    qreal left = 10;
    const qreal right = width() - 10;
    if (showsIcon()) {
        const qreal size = small() ? 12 : 14;
        paintGlyph(painter, QRectF(left, (height() - size) / 2, size, size),
                   PGlyph::line(_screen ? gallery_glyphs::screen : gallery_glyphs::camera), size, overlayInk());
        left += size + 4;
    }
    qreal end = right;
    if (showsLive()) {
        const QFont font = liveFont();
        const QString live = _context.t(u"live"_s);
        const qreal liveWidth = QFontMetricsF(font).horizontalAdvance(live);
        painter.setFont(font);
        painter.setPen(liveOnVideo());
        painter.drawText(QRectF(right - liveWidth, 0, liveWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, live);
        // The label gets what is left between the icon and the live mark. In a pill 118 wide it
        // starts at 28, the mark at 84, and the end lies 6 before it at 78: exactly the 50 the
        // label measures. A pill held narrower shortens the label, never the mark.
        end = right - liveWidth - 6;
    }
    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(overlayInk());
    const QRectF box(left, 0, std::max<qreal>(0, end - left), height());
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(_label, Qt::ElideRight, box.width()));
}

// ---- LiveBadge -------------------------------------------------------------

LiveBadge::LiveBadge(PlimorContext &context, bool small, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _small(small)
{
    setObjectName(u"stream-live"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont LiveBadge::font() const
{
    return _context.font(_context.theme().text.labelLarge.withSize(_small ? 11 : 12).withWeight(700));
}

QSize LiveBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(_context.t(u"live"_s)))),
            int(std::ceil(_small ? metrics.ascent() + metrics.descent() : metrics.height()))};
}

void LiveBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(_context.colors().primary);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, _context.t(u"live"_s));
}

// ---- OverlayIconButton -----------------------------------------------------

OverlayIconButton::OverlayIconButton(PlimorContext &context, PGlyph icon, QString tooltip, Action onPressed, int size,
                                     QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _icon(icon)
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tooltip);
    plainToolTip(this, tooltip);
    // It sits in a corner of the video or card it acts on.
    markOverlay(this);
}

void OverlayIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 12, 12);
    // The plate grows denser from rest to hover to press, so the state is readable over any
    // picture.
    painter.fillPath(plate, overlaySurface(isDown() ? 0.95 : underMouse() ? 0.9 : 0.8));
    if (property("plimorKeyboardFocus").toBool() && hasFocus()) {
        painter.setPen(QPen(overlayInk(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }
    const qreal glyph = 20;
    paintGlyph(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), _icon, glyph,
               overlayInk());
}

// ---- OverlayPlate ----------------------------------------------------------

OverlayPlate::OverlayPlate(QList<QWidget *> buttons, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    // Adding a button to the row makes the plate its parent, which then deletes it.
    for (QWidget *button : buttons)
        row->addWidget(button);
}

void OverlayPlate::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(plate, overlaySurface());
}

// ---- SmallIconButton -------------------------------------------------------

SmallIconButton::SmallIconButton(PlimorContext &context, std::function<PGlyph()> icon,
                                 std::function<QString()> tooltipKey, Action onPressed, bool desktop, bool onVideo,
                                 QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _icon(std::move(icon)),
      _tooltipKey(std::move(tooltipKey)),
      _desktop(desktop),
      _onVideo(onVideo)
{
    setCursor(Qt::PointingHandCursor);
    if (desktop)
        setMinimumSize(32, 40);
    else
        setMinimumSize(48, 48);
    // Sets the first tooltip and accessible name at once, so they are there before anything is
    // painted. The key function is called unchecked and must not be empty.
    followTip();
}

QSize SmallIconButton::sizeHint() const
{
    return _desktop ? QSize(32, 40) : QSize(48, 48);
}

// Compares keys, so the frequent calls from painting touch the tooltip only when the state it
// describes has changed.
void SmallIconButton::followTip()
{
    const QString key = _tooltipKey();
    if (key == _tipShown)
        return;
    _tipShown = key;
    plainToolTip(this, context().t(key));
    setAccessibleName(context().t(key));
}

void SmallIconButton::paintEvent(QPaintEvent *)
{
    // Icon and tooltip come from functions asked at paint time, so update() alone is enough to
    // show a changed state.
    followTip();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = _onVideo ? overlayInk() : context().colors().onSurface;
    if (underMouse() || isDown()) {
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        painter.fillPath(body, withOpacity(ink, isDown() ? 0.18 : 0.10));
    }
    if (property("plimorKeyboardFocus").toBool() && hasFocus()) {
        painter.setPen(QPen(ink, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    const qreal glyph = _desktop ? 18 : 22;
    paintGlyph(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), _icon(), glyph, ink);
}

// ---- VisibleCard -----------------------------------------------------------

VisibleCard::VisibleCard(PlimorContext &, QWidget *view, QWidget *parent) : QWidget(parent), _view(view)
{
    _view->setParent(this);
}

void VisibleCard::setPill(QWidget *pill)
{
    // The cast is unchecked: the widget passed in has to be a NamePill.
    _pill = static_cast<NamePill *>(pill);
    _pill->setParent(this);
    // The name and the buttons lie over the picture's corners by design.
    markOverlay(_pill);
    arrange();
}

// Buttons stand from left to right in the order they are added, the last one in the corner.
// `fromWidth` is the card width from which the button is shown.
void VisibleCard::addButton(QWidget *button, int fromWidth)
{
    button->setParent(this);
    markOverlay(button);
    _buttons.append({button, fromWidth});
    arrange();
}

// Places the buttons from the right edge inwards and gives the pill the rest. On a card 300 wide
// with two 48 wide buttons the last one added spans 244 to 292, the other 190 to 238, and the pill
// may use 184 - 8 = 176.
void VisibleCard::arrange()
{
    _view->setGeometry(rect());
    const int margin = 8;
    const int gap = 6;
    int right = width() - margin;
    const int bottom = height() - margin;
    for (auto it = _buttons.crbegin(); it != _buttons.crend(); ++it) {
        QWidget *button = it->first;
        const bool shown = width() >= it->second;
        button->setVisible(shown);
        // A hidden button takes no room, so the buttons before it and the pill move into its
        // place.
        if (!shown)
            continue;
        // A button with a fixed size counts through its minimum size, whatever its hint says.
        const QSize size = button->sizeHint().expandedTo(button->minimumSize());
        button->setGeometry(right - size.width(), bottom - size.height(), size.width(), size.height());
        button->raise();
        right -= size.width() + gap;
    }
    if (_pill) {
        const int available = std::max(0, right - margin);
        // Must come first: the pill's height and natural width below are both worked out from this
        // value.
        _pill->setAvailable(available);
        const int pillHeight = _pill->small() ? 24 : 30;
        _pill->setGeometry(margin, bottom - pillHeight, std::min(available, _pill->naturalWidth()), pillHeight);
        _pill->raise();
    }
}

void VisibleCard::resizeEvent(QResizeEvent *)
{
    arrange();
}

} // namespace plimor::stream_parts

#include "moc_stream_gallery_parts.cpp"
