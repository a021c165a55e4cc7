/*
 * Paints the phone cards, art banners, guild icons and loading placeholder directly with QPainter.
 * The shared piece is RoundedPicture: a hidden PlimorImage loads and decodes, its update signal
 * asks for a repaint, and the paint handler draws the decoded image or the fallback inside a
 * rounded clip, then the wash. The card art and the guild icon are that widget with different
 * fallbacks, and the hero lays its content over the card art. Theme colours are read from the
 * context at paint time through a stored reference, so the context must outlive these widgets.
 */
#include "ui/kit/phone/mobile_cards.h"

#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QtMath>

namespace plimor {

namespace {

void fillAurora(PlimorContext &context, QPainter &painter, const QRectF &box)
{
    // A quiet stand-in for the art: the card colours with a primary glow.
    QLinearGradient base(box.topLeft(), box.bottomRight());
    base.setColorAt(0, context.surfaces().accentContainer);
    base.setColorAt(1, context.surfaces().highest);
    painter.fillRect(box, base);
    // The glow sits right of centre and high up, sized by the longer side: a 300 by 100 box at the
    // origin gets its centre at (210, 30) and a radius of 180.
    QRadialGradient glow(QPointF(box.left() + box.width() * 0.7, box.top() + box.height() * 0.3),
                         std::max(box.width(), box.height()) * 0.6);
    glow.setColorAt(0, withOpacity(context.colors().primary, 0.35));
    // The last stop is the same primary at zero opacity. A gradient carries its last stop on past
    // the radius, so the rest of the box keeps the base colours.
    glow.setColorAt(1, withOpacity(context.colors().primary, 0));
    painter.fillRect(box, glow);
}

} // namespace

// Looks the file up on the first call and keeps the answer for the life of the process, an empty
// one included.
QString mobileCardArtUrl()
{
    // The art is drawn as a vector picture; a bitmap of it may come later.
    static const QString url = [] {
        // The order is the preference: the first name that resolves to a path wins.
        for (const char *name : {"asset:assets/brand/server-aurora.svg", "asset:assets/community/server-aurora.svg",
                                 "asset:assets/community/server-aurora.webp"}) {
            const QString candidate = QString::fromLatin1(name);
            if (!PlimorImage::assetPath(candidate).isEmpty())
                return candidate;
        }
        return QString();
    }();
    return url;
}

RoundedPicture::RoundedPicture(PlimorContext &context, QString url, qreal radius, Painter fallback, Painter wash,
                               QWidget *parent)
    : QWidget(parent),
      _radius(radius),
      _fallback(std::move(fallback)),
      _wash(std::move(wash))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a URL `_image` stays null, and the fallback paints every time.
    if (url.isEmpty())
        return;
    // The view loads and decodes; this widget draws what it decoded, so that
    // the corners are cut smoothly.
    PlimorImage::Options options;
    options.url = std::move(url);
    options.fit = BoxFit::cover;
    _image = new PlimorImage(context, options, this);
    _image->hide();
    connect(_image, &PlimorImage::updated, this, qOverload<>(&QWidget::update));
}

void RoundedPicture::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The hidden view is never laid out: it is told the box it is drawn in.
    if (!_image || size().isEmpty())
        return;
    // Works on a copy of the current options, so the URL and the cover fit survive and only the
    // box changes.
    PlimorImage::Options options = _image->options();
    options.width = width();
    options.height = height();
    _image->setOptions(std::move(options));
}

PlimorImage *RoundedPicture::image() const
{
    return _image;
}

// A finished load with a null image still counts as no picture, so the fallback is painted rather
// than an empty box.
bool RoundedPicture::showsPicture() const
{
    return _image && _image->phase() == PlimorImage::Phase::loaded && !_image->image().isNull();
}

void RoundedPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, _radius, _radius);
    // Uniting the clip with the box's lower half fills in the two bottom corners. In a box 100
    // high the rectangle spans y 50 to 100, and the rounded top is untouched.
    if (_squareBottom) {
        QPainterPath lower;
        lower.addRect(box.adjusted(0, box.height() / 2, 0, 0));
        clip = clip.united(lower);
    }
    painter.setClipPath(clip);
    if (showsPicture()) {
        const QImage picture = _image->image();
        // Scales until both sides cover the box, then centres: a 400 by 200 picture in a 100 by
        // 100 box becomes 200 by 100, and the clip cuts 50 from the left and right.
        const QSizeF size = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), picture);
    } else if (_fallback) {
        _fallback(painter, box);
    }
    // The wash goes over picture and fallback alike, under the same clip. It gets the painter as
    // the fallback left it, so it should set the pen, brush or font it needs.
    if (_wash)
        _wash(painter, box);
}

void RoundedPicture::setSquareBottom(bool square)
{
    _squareBottom = square;
    update();
}

RoundedPicture *mobileCardArt(PlimorContext &context, qreal radius, RoundedPicture::Painter wash, QWidget *parent)
{
    auto *art = new RoundedPicture(
        context, mobileCardArtUrl(), radius,
        [&context](QPainter &painter, const QRectF &box) { fillAurora(context, painter, box); }, std::move(wash),
        parent);
    art->setObjectName(QStringLiteral("mobile-card-art"));
    return art;
}

MobileCardSurface::MobileCardSurface(PlimorContext &context, QWidget *child, qreal radius, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _radius(radius)
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(16, 16, 16, 16);
    box->addWidget(child);
}

void MobileCardSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(path, _context.surfaces().card);
}

MobileCardArt::MobileCardArt(PlimorContext &context, QWidget *child, qreal height, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setFixedHeight(qCeil(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // Centring keeps the child from being stretched over the box; a null child leaves the bare art
    // box.
    if (child)
        box->addWidget(child, 0, Qt::AlignCenter);
}

void MobileCardArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, _context.surfaces().highest);
}

MobileArtHero::MobileArtHero(PlimorContext &context, qreal height, QWidget *content, QWidget *parent)
    : QWidget(parent),
      _content(content)
{
    setFixedHeight(qCeil(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _art = mobileCardArt(
        context, 16,
        [](QPainter &painter, const QRectF &box) {
            // Black at 60% opacity (0x99 of 0xFF) at the top deepens to about 87% (0xDD) at the
            // bottom.
            QLinearGradient shade(box.topLeft(), box.bottomLeft());
            shade.setColorAt(0, QColor::fromRgba(0x99000000));
            shade.setColorAt(1, QColor::fromRgba(0xDD000000));
            painter.fillRect(box, shade);
        },
        this);
    // The art is the hero's backdrop: its content lies over it by design.
    markOverlay(_art);
    if (_content) {
        _content->setParent(this);
        _content->raise();
    }
}

// The hero has no layout, so art and content get their geometry here; the content's own size hint
// plays no part.
void MobileArtHero::resizeEvent(QResizeEvent *)
{
    _art->setGeometry(rect());
    if (_content)
        _content->setGeometry(rect());
}

MobileServerIcon::MobileServerIcon(PlimorContext &context, QString name, QString iconUrl, qreal size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(QSizeF(size, size).toSize());
    setAccessibleName(name);
    // Tells only that a URL was given. The tile paints the letter until the icon has loaded, and
    // keeps it if loading fails.
    _picture = !iconUrl.isEmpty();
    const QString letter = initial(name);
    auto *tile = new RoundedPicture(
        context, iconUrl, 16,
        [&context, letter](QPainter &painter, const QRectF &box) {
            painter.fillRect(box, context.surfaces().highest);
            PTextStyle style = context.theme().text.titleLarge;
            style.size = 21.6;
            style.weight = 700;
            painter.setFont(context.font(style));
            painter.setPen(context.colors().onSurface);
            painter.drawText(box, Qt::AlignCenter, letter);
        },
        {}, this);
    tile->setObjectName(QStringLiteral("mobile-server-icon-tile"));
    // Placed once, since the icon's size is fixed.
    tile->setGeometry(rect());
}

QString MobileServerIcon::initial(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("P");
    // The first boundary after position 0 ends the first grapheme: an "e" with a combining accent
    // gives 2, so both code units are kept. If no boundary is found, the whole name is returned.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size());
}

MobileStoreSkeleton::MobileStoreSkeleton(PlimorContext &context, bool grid, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _grid(grid)
{
    setObjectName(QStringLiteral("store-skeleton"));
    // Drawn as one widget, so that assistive technology meets a single
    // "loading" node and none of the blocks.
    setAccessibleName(context.t(QStringLiteral("loading")));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&context, &PlimorContext::appearanceChanged, this,
            [this] { setAccessibleName(_context.t(QStringLiteral("loading"))); });
}

// Both the height and the painting come from this list, so a block changed here stays consistent
// in both.
QList<QRectF> MobileStoreSkeleton::blocks(qreal width) const
{
    QList<QRectF> result;
    const qreal banner = _grid ? 128 : 96;
    result << QRectF(0, 0, width, banner);
    const qreal titleTop = banner + 20;
    result << QRectF(0, titleTop, std::min<qreal>(140, width), 18);
    const qreal top = titleTop + 18 + 12;
    if (_grid) {
        // At width 360 the grid's tiles are (360 - 24) / 3 = 112 wide and start at 0, 124 and 248.
        // They begin at y 178 and end near 321.6, which makes the height 322. Below a width of 24
        // the tile size stops at 0 instead of going negative.
        const qreal tile = std::max<qreal>(0, (width - 2 * 12) / 3);
        for (int i = 0; i < 3; ++i)
            result << QRectF(i * (tile + 12), top, tile, tile / 0.78);
    } else {
        result << QRectF(0, top, width, 140);
    }
    return result;
}

QSize MobileStoreSkeleton::sizeHint() const
{
    return {360, heightForWidth(360)};
}

int MobileStoreSkeleton::heightForWidth(int width) const
{
    qreal bottom = 0;
    for (const QRectF &block : blocks(width))
        bottom = std::max(bottom, block.bottom());
    return qCeil(bottom);
}

void MobileStoreSkeleton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.surfaces().highest);
    for (const QRectF &block : blocks(width()))
        painter.drawRoundedRect(block, 12, 12);
}

} // namespace plimor

#include "moc_mobile_cards.cpp"
