/*
 * Draws the decoration worn around an avatar and stacks it over the picture. AvatarFrameLayout
 * builds the avatar, then hands an AvatarCosmetics to floatBeyond, which lets it reach past the
 * layout's own box. The cosmetics hold a frame layer and sometimes an effect layer, and a layer
 * settles in its constructor whether it shows built-in art, a picture or the painted shape. Sizes
 * flow down through the resize handlers, while the choice of who takes the pointer flows up from
 * the innermost children as the constructors finish.
 */
#include "ui/kit/images/avatar_frame.h"

#include "ui/kit/decor/decor_art.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace plimor {

namespace {

// The painted frame as a view, for where a picture could not be shown.
class OrvaneFrameView : public QWidget {
public:
    OrvaneFrameView(PlimorContext &context, int hue, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _hue(hue)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colours are read from the context at paint time, so a repaint after a theme change
        // picks up the new ones.
        QPainter painter(this);
        OrvaneAvatarFrame(_hue, _context.colors().primary, _context.colors().secondary).paint(painter, size());
    }

private:
    PlimorContext &_context;
    int _hue;
};

// Widget y grows downward, so angle 0 is the right edge and pi / 2 the bottom.
QPointF onCircle(QPointF centre, qreal radius, qreal angle)
{
    return centre + radius * QPointF(std::cos(angle), std::sin(angle));
}

} // namespace

OrvaneAvatarFrame::OrvaneAvatarFrame(int hue, QColor primary, QColor secondary)
    : _hue(hue),
      _primary(primary),
      _secondary(secondary)
{}

int OrvaneAvatarFrame::variant() const
{
    // C++ remainders keep the sign of the dividend, so a negative hue needs the shift: -1 gives
    // -1, then 2, then 2. The result stays within 0 to 2.
    return ((_hue % 3) + 3) % 3;
}

QColor OrvaneAvatarFrame::mainColour() const
{
    // The test is against 0 because a negative odd hue leaves -1, not 1.
    return _hue % 2 != 0 ? _secondary : _primary;
}

bool OrvaneAvatarFrame::shouldRepaint(const OrvaneAvatarFrame &old) const
{
    return _hue != old._hue || _primary != old._primary || _secondary != old._secondary;
}

void OrvaneAvatarFrame::paint(QPainter &painter, QSizeF size) const
{
    using std::numbers::pi;
    const QPointF c(size.width() / 2, size.height() / 2);
    const qreal s = std::min(size.width(), size.height());
    // The radius leaves room for strokes outside it: in a 100 px box it is 43, so an arc at r + 5
    // reaches 48 of the 50 available.
    const qreal r = 0.43 * s;
    const QColor main = mainColour();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(main, 2));
    switch (variant()) {
    case 0: {
        painter.drawEllipse(c, r, r);
        painter.setPen(Qt::NoPen);
        // Four dots sit a quarter turn apart, starting 0.45 rad below the right edge, in
        // alternating colours.
        for (int k = 0; k < 4; ++k) {
            painter.setBrush(k % 2 == 0 ? _primary : _secondary);
            painter.drawEllipse(onCircle(c, r, 0.45 + k * pi / 2), 3.2, 3.2);
        }
        // Angles grow clockwise on screen, so the arc is traced point by
        // point rather than through Qt's counter-clockwise arc angles.
        QPainterPath arc;
        constexpr int steps = 48;
        for (int i = 0; i <= steps; ++i) {
            // The 49 points run from -0.8 to 1.3 rad, which is the right side of the ring.
            const QPointF p = onCircle(c, r + 5, -0.8 + 2.1 * i / steps);
            i == 0 ? arc.moveTo(p) : arc.lineTo(p);
        }
        // The dots left a filled brush and no pen; without this reset the arc would be filled and
        // have no outline.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(main, 1));
        painter.drawPath(arc);
        break;
    }
    case 1: {
        // Starting at pi / 8 puts the corners at 22.5, 67.5, 112.5 degrees and so on, which gives
        // the octagon flat top and bottom sides.
        QPolygonF octagon;
        for (int k = 0; k < 8; ++k)
            octagon << onCircle(c, r, pi / 8 + k * pi / 4);
        painter.drawPolygon(octagon);
        QColor faint = _primary;
        // Scales the alpha the colour already has: 0.5 becomes 0.2.
        faint.setAlphaF(0.4f * faint.alphaF());
        painter.setPen(QPen(faint, 1));
        painter.drawEllipse(c, r + 5, r + 5);
        break;
    }
    default: {
        const QRectF square(c.x() - 0.95 * r, c.y() - 0.95 * r, 1.9 * r, 1.9 * r);
        painter.drawRoundedRect(square, 0.3 * r, 0.3 * r);
        // The small diamonds, 10 wide and 14 high, centre on the square's bounding corners,
        // slightly outside its rounded outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(_primary);
        for (const QPointF d : {square.topLeft(), square.bottomRight()})
            painter.drawPolygon(
                QPolygonF{d + QPointF(0, -7), d + QPointF(5, 0), d + QPointF(0, 7), d + QPointF(-5, 0)});
        break;
    }
    }
    painter.restore();
}

void passPointerUnlessChildTakes(QWidget *widget)
{
    // Qt withholds the mouse from the children of a transparent widget too, so one child that
    // takes the pointer must keep the parent open. Call this after the children exist and have set
    // their own attribute; with no children the widget lets the pointer through.
    bool takes = false;
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        takes = takes || !child->testAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
}

AvatarFrame::AvatarFrame(PlimorContext &context, int hue, QString art, DecorMotion motion, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _hue(hue)
{
    // A frame lies over its avatar by design.
    markOverlay(this);
    // Art that resolves to a theme is treated like unknown art and loaded as a picture. Empty art
    // without a usable spec keeps the default painted form.
    const DecorSpec *spec = decorSpecFor(art);
    if (spec && spec->kind != DecorKind::theme) {
        _form = Form::builtIn;
        _decorArt = new DecorArt(context, *spec, motion, this);
    } else if (!art.isEmpty()) {
        _form = Form::picture;
        // No width or height is given, so the decode size comes from the box that resizeEvent
        // sets. The hue is captured by value because the error view may be built long after this
        // constructor has returned.
        _picture = new PlimorImage(context,
                                   {.url = art,
                                    .fit = BoxFit::contain,
                                    .errorBuilder = [hue](PlimorContext &c, const QString &) -> QWidget * {
                                        return new OrvaneFrameView(c, hue);
                                    }},
                                   this);
        // Set before the children are checked below, so a picture does not make the frame take the
        // pointer.
        _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    passPointerUnlessChildTakes(this);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void AvatarFrame::resizeEvent(QResizeEvent *)
{
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setGeometry(rect());
}

void AvatarFrame::paintEvent(QPaintEvent *)
{
    // In the other forms a child covers the whole rect and does the drawing.
    if (_form != Form::painted)
        return;
    QPainter painter(this);
    OrvaneAvatarFrame(_hue, _context.colors().primary, _context.colors().secondary).paint(painter, size());
}

AvatarCosmetics::AvatarCosmetics(PlimorContext &context, Options options, QWidget *parent) : QWidget(parent)
{
    markOverlay(this);
    // Qt stacks later siblings higher, so creating the frame first puts the effect on top of it.
    _layers << new AvatarFrame(context, options.hue, options.frameArt, options.motion, this);
    if (!options.effectArt.isEmpty() && options.effectArt != options.frameArt)
        _layers << new AvatarFrame(context, options.hue, options.effectArt, options.motion, this);
    passPointerUnlessChildTakes(this);
}

void AvatarCosmetics::resizeEvent(QResizeEvent *)
{
    for (AvatarFrame *layer : std::as_const(_layers))
        layer->setGeometry(rect());
}

QRectF AvatarFrameLayout::cosmeticsBox(qreal size)
{
    // The avatar starts at 1, so for size 40 the corner is 1 - 5 = -4 and the side 50: the box
    // spans -4 to 46 around an avatar at 1 to 41.
    const qreal corner = 1 - 0.125 * size;
    return {corner, corner, 1.25 * size, 1.25 * size};
}

AvatarFrameLayout::AvatarFrameLayout(PlimorContext &context, qreal size, Avatar::Options avatar,
                                     AvatarCosmetics::Options cosmetics, QWidget *parent)
    : QWidget(parent),
      _size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The layout's size replaces whatever the options carried, so the avatar and the cosmetics box
    // agree.
    avatar.size = size;
    _avatar = new Avatar(context, std::move(avatar), this);
    _avatar->setGeometry(QRectF(1, 1, size, size).toAlignedRect());
    setAccessibleName(_avatar->accessibleName());
    // Built without a parent because floatBeyond decides which widget it is placed in.
    _cosmetics = new AvatarCosmetics(context, std::move(cosmetics));
    floatBeyond(this, _cosmetics, cosmeticsBox(size));
}

QSize AvatarFrameLayout::sizeHint() const
{
    return QSizeF(_size + 2, _size + 2).toSize();
}

} // namespace plimor

#include "moc_avatar_frame.cpp"
