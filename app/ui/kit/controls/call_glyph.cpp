/*
 * Paints call-control icons as strokes on a 24-unit grid, in a widget or on a painter that the
 * caller hands in. An icon's font family and code point are looked up to give a kind and a slash
 * flag, and the kind selects shapes parsed from short path strings and kept for the life of the
 * process. Painting goes through an image layer, where the slash can erase part of the glyph, and
 * the layer is then copied to the target. The widget holds the match, size and colour, and settles
 * the final colour at paint time, so a theme change needs just a repaint.
 */
#include "ui/kit/controls/call_glyph.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// Painting divides the box by this, so coordinates and pen widths are in grid units: in a 48-pixel
// box one unit is 2 pixels and the 2-unit stroke is 4 pixels wide.
constexpr qreal glyphGrid = 24;
const QColor standardGrey = QColor::fromRgba(0xFF9E9E9E);

// Path data in the SVG manner, absolute coordinates on the 24-unit glyphGrid:
// M, L, Q, C and Z, numbers split by commas and spaces.
QPainterPath pathOf(QStringView data)
{
    QPainterPath path;
    std::vector<qreal> numbers;
    QChar command;
    // Draws the command read so far, once its numbers are complete. The count must match exactly,
    // so a second point after L is not taken as another line but trips the assertion; where
    // assertions are compiled out, that segment is dropped. Before the first letter the command is
    // null and nothing happens.
    const auto flush = [&] {
        const auto at = [&](size_t i) { return QPointF(numbers[i], numbers[i + 1]); };
        if (command == u'M' && numbers.size() == 2)
            path.moveTo(at(0));
        else if (command == u'L' && numbers.size() == 2)
            path.lineTo(at(0));
        else if (command == u'Q' && numbers.size() == 4)
            path.quadTo(at(0), at(2));
        else if (command == u'C' && numbers.size() == 6)
            path.cubicTo(at(0), at(2), at(4));
        else if (command == u'Z')
            path.closeSubpath();
        else if (!command.isNull())
            Q_ASSERT_X(false, "pathOf", "malformed glyph path");
        numbers.clear();
    };
    // A command is recognised only at the front of a token, and its numbers may run over several
    // tokens: "C5,21 19,21 19,12" is three tokens that leave six numbers for one curve.
    for (const QStringView token : data.tokenize(u' ', Qt::SkipEmptyParts)) {
        QStringView rest = token;
        // Skipping empty parts guarantees at least one character here, so front() is valid.
        if (rest.front().isLetter()) {
            flush();
            command = rest.front();
            rest = rest.mid(1);
        }
        for (const QStringView number : rest.tokenize(u',', Qt::SkipEmptyParts))
            numbers.push_back(number.toDouble());
    }
    // No letter follows the last command, so without this call the final segment would be lost.
    flush();
    return path;
}

// Takes the four edges, not a width and height: (2, 6, 15, 18) is 13 units wide and 12 high.
QPainterPath roundedRect(qreal left, qreal top, qreal right, qreal bottom, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(left, top), QPointF(right, bottom)), radius, radius);
    return path;
}

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// A filled shape is painted with the brush and no outline, any other with the pen and no fill.
struct Shape {
    QPainterPath path;
    bool filled = false;
};

std::vector<Shape> shapesOf(CallGlyphKind kind)
{
    const auto camera = [] {
        return std::vector<Shape>{{roundedRect(2, 6, 15, 18, 2)}, {pathOf(u"M15,10 L22,6 L22,18 L15,14")}};
    };
    switch (kind) {
    case CallGlyphKind::microphone:
        return {{roundedRect(9, 3, 15, 15, 3)},
                {pathOf(u"M5,11 L5,12 C5,21 19,21 19,12 L19,11")},
                {pathOf(u"M12,19 L12,22 M8,22 L16,22")}};
    case CallGlyphKind::camera:
        return camera();
    // The camera's outline with an arrow drawn inside its body.
    case CallGlyphKind::flip: {
        std::vector<Shape> shapes = camera();
        shapes.push_back({pathOf(u"M5,12 L12,12 M10,10 L12,12 L10,14")});
        return shapes;
    }
    case CallGlyphKind::speaker:
        return {{pathOf(u"M3,9 L7,9 L12,4 L12,20 L7,15 L3,15 Z")},
                {pathOf(u"M16,8 C19,10 19,14 16,16")},
                {pathOf(u"M19,5 C24,9 24,15 19,19")}};
    case CallGlyphKind::headphones:
        return {{pathOf(u"M3,14 L3,11 C3,0 21,0 21,11 L21,14")},
                {roundedRect(3, 12, 7, 20, 2)},
                {roundedRect(17, 12, 21, 20, 2)}};
    case CallGlyphKind::hangUp:
        return {{pathOf(u"M2,17 L2,12 C2,6 22,6 22,12 L22,17 L17,17 L17,13 Q12,11 7,13 L7,17 Z")}};
    case CallGlyphKind::invite:
        return {{circle({9, 7}, 3)},
                {pathOf(u"M2,21 L2,19 C2,11 16,11 16,19 L16,21")},
                {pathOf(u"M17,8 L23,8 M20,5 L20,11")}};
    case CallGlyphKind::chat:
        return {{pathOf(u"M5,4 L19,4 Q21,4 21,6 L21,15 Q21,17 19,17 L10,17 L4,21 L4,17 Q2,17 2,15 L2,6 Q2,4 5,4 Z")}};
    case CallGlyphKind::screen:
        // A screen open at the top, where the arrow leaves it.
        return {{pathOf(u"M8,4 L4,4 Q2,4 2,6 L2,16 Q2,18 4,18 L20,18 Q22,18 22,16 L22,6 Q22,4 20,4 L16,4")},
                {pathOf(u"M12,13 L12,2 M8,6 L12,2 L16,6 M12,18 L12,22 M8,22 L16,22")}};
    // The dot is filled without a pen, so it keeps its radius of 0.9; the 2-unit stroke would grow
    // it to 1.9.
    case CallGlyphKind::party:
        return {{pathOf(u"M3,21 L7,8 L16,17 Z")},
                {pathOf(u"M13,3 L12,6 M18,8 L22,6 M18,13 L21,14")},
                {circle({18, 3}, 0.9), true}};
    }
    return {};
}

// Builds the shapes of every kind on the first call and then indexes them by enum value. The loop
// ends at party, so party has to stay the last enumerator: a kind added after it would index past
// the end of the table.
const std::vector<Shape> &cachedShapes(CallGlyphKind kind)
{
    static const auto table = [] {
        std::vector<std::vector<Shape>> all;
        for (int each = 0; each <= int(CallGlyphKind::party); ++each)
            all.push_back(shapesOf(CallGlyphKind(each)));
        return all;
    }();
    return table[size_t(kind)];
}

using IconKey = std::pair<QString, char32_t>;

// The call-control icons of the two fonts, each with its filled twin.
const QHash<IconKey, CallGlyphMatch> &symbols()
{
    using enum CallGlyphKind;
    const QString line = u"PlimorLine"_s;
    const QString fill = u"PlimorFill"_s;
    // The family has to be part of the key, because the fonts reuse code points: 59700 is the
    // slashed microphone in PlimorLine and the screen in PlimorFill. The flip and party kinds have
    // no entry, so they are reached only by passing a match directly.
    static const QHash<IconKey, CallGlyphMatch> table{
        {{line, 59699}, {microphone, false}}, {{fill, 59695}, {microphone, false}},
        {{line, 59700}, {microphone, true}},  {{fill, 59696}, {microphone, true}},
        {{line, 59735}, {camera, false}},     {{fill, 59730}, {camera, false}},
        {{line, 59658}, {camera, false}},     {{fill, 59657}, {camera, false}},
        {{fill, 59741}, {camera, true}},      {{line, 59736}, {speaker, false}},
        {{fill, 59681}, {speaker, false}},    {{fill, 59761}, {speaker, false}},
        {{fill, 59762}, {speaker, true}},     {{line, 59682}, {headphones, false}},
        {{fill, 59678}, {headphones, false}}, {{line, 59683}, {headphones, true}},
        {{fill, 59680}, {headphones, true}},  {{line, 59711}, {hangUp, false}},
        {{fill, 59706}, {hangUp, false}},     {{line, 59733}, {invite, false}},
        {{fill, 59728}, {invite, false}},     {{line, 59698}, {chat, false}},
        {{fill, 59694}, {chat, false}},       {{line, 59704}, {screen, false}},
        {{fill, 59700}, {screen, false}},     {{fill, 59758}, {screen, false}},
    };
    return table;
}

} // namespace

CallGlyph::CallGlyph(PlimorContext &context, CallGlyphMatch match, qreal size, std::optional<QColor> colour,
                     QString label, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _match(match),
      _size(size),
      _colour(colour)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void CallGlyph::setMatch(CallGlyphMatch match)
{
    if (match == _match)
        return;
    _match = match;
    update();
}

void CallGlyph::setColour(std::optional<QColor> colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

// Rounds up so that a fractional glyph still fits: a size of 18.5 asks for 19 pixels.
QSize CallGlyph::sizeHint() const
{
    const int side = qCeil(_size);
    return {side, side};
}

std::optional<CallGlyphMatch> CallGlyph::forIcon(const std::optional<PGlyph> &icon)
{
    if (!icon)
        return std::nullopt;
    const auto found = symbols().constFind({icon->family(), icon->codePoint});
    if (found == symbols().constEnd())
        return std::nullopt;
    return *found;
}

QColor CallGlyph::colourOf(const std::optional<QColor> &colour, const QColor &themeIconColour)
{
    // An optional that holds an invalid QColor falls through to the theme just as an empty one
    // does.
    if (colour && colour->isValid())
        return *colour;
    return themeIconColour.isValid() ? themeIconColour : standardGrey;
}

void CallGlyph::paint(QPainter &painter, const QRectF &box, CallGlyphMatch match, const QColor &colour)
{
    if (box.isEmpty())
        return;
    // The glyph is drawn into a layer of its own, so that the slash's eraser
    // clears the glyph and never what the painter drew below it. The layer
    // sits on whole device pixels so that it is not resampled.
    const QTransform toDevice = painter.deviceTransform();
    // The determinant is an area factor, so its root is the length factor: a uniform scale of 2
    // has determinant 4 and gives 2, with or without rotation. A result of 0 means the transform
    // cannot be inverted, which the placement below relies on.
    const qreal scale = std::sqrt(std::abs(toDevice.determinant()));
    if (scale <= 0)
        return;
    const QPointF corner = toDevice.map(box.topLeft());
    const QPointF snapped(std::round(corner.x()), std::round(corner.y()));
    const QSizeF pixels = box.size() * scale;
    // The layer is rounded up to whole pixels, 30.5 becoming 31, while the glyph is scaled by the
    // exact size, so rounding adds an empty margin instead of stretching the drawing.
    QImage layer(qCeil(pixels.width()), qCeil(pixels.height()), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // This painter must end before the layer is drawn, hence the block around it.
        QPainter glyph(&layer);
        glyph.setRenderHint(QPainter::Antialiasing);
        glyph.scale(pixels.width() / glyphGrid, pixels.height() / glyphGrid);
        QPen stroke(colour.isValid() ? colour : standardGrey, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        for (const Shape &shape : cachedShapes(match.kind)) {
            glyph.setPen(shape.filled ? Qt::NoPen : stroke);
            glyph.setBrush(shape.filled ? stroke.brush() : Qt::NoBrush);
            glyph.drawPath(shape.path);
        }
        if (match.slashed) {
            // The eraser is wider than the slash: a gap on either side keeps
            // the slash apart from the strokes it crosses.
            const QLineF slash(3, 3, 21, 21);
            glyph.setBrush(Qt::NoBrush);
            // Clear mode wipes whatever the pen covers, so the pen's black does not show. The
            // eraser is 5 units wide and the slash 2, which leaves a gap of 1.5 units on either
            // side.
            glyph.setCompositionMode(QPainter::CompositionMode_Clear);
            glyph.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap));
            glyph.drawLine(slash);
            // Still in clear mode, the slash itself would erase instead of being drawn.
            glyph.setCompositionMode(QPainter::CompositionMode_SourceOver);
            glyph.setPen(stroke);
            glyph.drawLine(slash);
        }
    }
    // Drawn at the scale it was made for, its corner on a device pixel.
    const QPointF origin = toDevice.inverted().map(snapped);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Dividing by the scale gives one layer pixel per device pixel: 31 pixels at a scale of 2
    // cover 15.5 logical units.
    painter.drawImage(QRectF(origin, QSizeF(layer.size()) / scale), layer);
    painter.restore();
}

void CallGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF square(QRectF(rect()).center() - QPointF(_size / 2, _size / 2), QSizeF(_size, _size));
    paint(painter, square, _match, colourOf(_colour, _context.theme().iconColor));
}

} // namespace plimor

#include "moc_call_glyph.cpp"
