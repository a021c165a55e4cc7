#pragma once

// Whether a gallery row's text stands out from what lies behind it: the row
// is drawn once as it is and once without any text; the pixels that differ
// are where the text shows, the same pixels of the second drawing are what
// lies behind it, and the paint engine tells in which colour each text was
// drawn and by which widget.

#include "ui/kit/theme/application_theme.h"
#include "ui/kit/theme/colour_rules.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace plimor::gallery {

// One run of text as it was handed to the paint engine, or (without text)
// anything else drawn; `order` says which came first.
struct Drawn {
    const QWidget *widget = nullptr;
    QRect area;
    int order = 0;
    QColor colour;
    // The colour at the painter's opacity.
    QColor ink;
    bool large = false;
    QString text;
};

// A run of icon-font glyphs (the private use area) or emoji: pictures, not
// text, so the text rule does not hold them.
inline bool pictures(const QString &run)
{
    bool any = false;
    for (const char32_t code : run.toUcs4()) {
        if (QChar::isSpace(code) || code == 0x200D || (code >= 0xFE00 && code <= 0xFE0F))
            continue;
        const bool picture = (code >= 0xE000 && code <= 0xF8FF) || code >= 0xF0000 ||
                             (code >= 0x2190 && code <= 0x2BFF) || (code >= 0x1F000 && code <= 0x1FAFF);
        if (!picture)
            return false;
        any = true;
    }
    return any;
}

// WCAG's large text: 24 px, or 18.66 px bold (18 and 14 points).
inline bool largeText(const QFont &font)
{
    const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

// Draws what it is handed through a painter on an image, notes every run of
// text with the widget that painted it, and leaves the text out when told
// to. The kit's painted controls pick their own text colours, so the text is
// caught where every widget's drawing meets: the paint engine.
class TextEngine final : public QPaintEngine {
public:
    TextEngine(QImage &image, bool drawText) : QPaintEngine(AllFeatures), _image(image), _drawText(drawText) {}

    std::vector<Drawn> texts;
    std::vector<Drawn> others;

    bool begin(QPaintDevice *) override
    {
        _userClip.reset();
        _clipEnabled = false;
        _clipChanged = true;
        return _painter.begin(&_image);
    }
    bool end() override { return _painter.end(); }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState &state) override
    {
        const DirtyFlags dirty = state.state();
        // A clip is given in the coordinates of its own moment, so the
        // transform comes first.
        if (dirty & (DirtyTransform | DirtyClipRegion | DirtyClipPath))
            _painter.setTransform(state.transform());
        if (dirty & DirtyPen)
            _painter.setPen(state.pen());
        if (dirty & DirtyBrush)
            _painter.setBrush(state.brush());
        if (dirty & DirtyBrushOrigin)
            _painter.setBrushOrigin(state.brushOrigin());
        if (dirty & DirtyBackground)
            _painter.setBackground(state.backgroundBrush());
        if (dirty & DirtyBackgroundMode)
            _painter.setBackgroundMode(state.backgroundMode());
        if (dirty & DirtyHints) {
            _painter.setRenderHints(_painter.renderHints(), false);
            _painter.setRenderHints(state.renderHints());
        }
        if (dirty & DirtyCompositionMode)
            _painter.setCompositionMode(state.compositionMode());
        if (dirty & DirtyOpacity)
            _painter.setOpacity(state.opacity());
        if (dirty & DirtyClipRegion) {
            QPainterPath area;
            area.addRegion(state.clipRegion());
            clip(state.transform().map(area), state.clipOperation());
        }
        if (dirty & DirtyClipPath)
            clip(state.transform().map(state.clipPath()), state.clipOperation());
        if (dirty & DirtyClipEnabled) {
            _clipEnabled = state.isClipEnabled();
            _clipChanged = true;
        }
    }

    void drawRects(const QRect *rects, int count) override { note(rects, count).drawRects(rects, count); }
    void drawRects(const QRectF *rects, int count) override { note(rects, count).drawRects(rects, count); }
    void drawLines(const QLine *lines, int count) override { note(everywhere()).drawLines(lines, count); }
    void drawLines(const QLineF *lines, int count) override { note(everywhere()).drawLines(lines, count); }
    void drawEllipse(const QRectF &rect) override { note(rect).drawEllipse(rect); }
    void drawEllipse(const QRect &rect) override { note(rect).drawEllipse(rect); }
    void drawPath(const QPainterPath &path) override { note(path.controlPointRect()).drawPath(path); }
    void drawPoints(const QPointF *points, int count) override { note(everywhere()).drawPoints(points, count); }
    void drawPoints(const QPoint *points, int count) override { note(everywhere()).drawPoints(points, count); }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override { polygon(points, count, mode); }
    void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override { polygon(points, count, mode); }
    void drawPixmap(const QRectF &rect, const QPixmap &pixmap, const QRectF &source) override
    {
        note(rect).drawPixmap(rect, pixmap, source);
    }
    void drawTiledPixmap(const QRectF &rect, const QPixmap &pixmap, const QPointF &offset) override
    {
        note(rect).drawTiledPixmap(rect, pixmap, offset);
    }
    void drawImage(const QRectF &rect, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags flags) override
    {
        note(rect).drawImage(rect, image, source, flags);
    }

    void drawTextItem(const QPointF &origin, const QTextItem &item) override
    {
        const QRectF box(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        if (pictures(item.text())) {
            note(box).drawTextItem(origin, item);
            return;
        }
        const QColor colour = _painter.pen().color();
        QColor ink = colour;
        ink.setAlphaF(colour.alphaF() * _painter.opacity());
        texts.push_back({painting(), _painter.transform().mapRect(box.normalized()).toAlignedRect(), _order++, colour,
                         ink, largeText(item.font()), item.text()});
        if (_drawText)
            prepare().drawTextItem(origin, item);
    }

private:
    const QWidget *painting() const
    {
        const QPainter *outer = painter();
        return outer ? dynamic_cast<const QWidget *>(outer->device()) : nullptr;
    }

    // Lines, points and polygons count as covering the widget's whole area.
    QRectF everywhere() const { return _painter.transform().inverted().mapRect(QRectF(_image.rect())); }

    // Notes where a drawing falls (in logical coordinates `bounds`), within
    // the painting widget's own area.
    QPainter &note(const QRectF &bounds)
    {
        QPainter &painter = prepare();
        QRect area = painter.transform().mapRect(bounds).toAlignedRect().adjusted(-1, -1, 1, 1);
        if (!_systemClip.isEmpty())
            area &= _systemClip.boundingRect();
        if (!area.isEmpty())
            others.push_back({painting(), area, _order++});
        return painter;
    }
    template <typename Rect>
    QPainter &note(const Rect *rects, int count)
    {
        QRectF bounds;
        for (int i = 0; i < count; ++i)
            bounds |= QRectF(rects[i]);
        return note(bounds);
    }

    void clip(const QPainterPath &area, Qt::ClipOperation operation)
    {
        if (operation == Qt::NoClip)
            _userClip.reset();
        else if (operation == Qt::IntersectClip && _userClip)
            _userClip = _userClip->intersected(area);
        else
            _userClip = area;
        _clipChanged = true;
    }

    // The painter with the clip of this moment: a widget's own area (the
    // system clip, set for each widget as it paints) and its painter's clip.
    QPainter &prepare()
    {
        const QRegion system = systemClip();
        if (!_clipChanged && system == _systemClip)
            return _painter;
        _systemClip = system;
        _clipChanged = false;
        const QTransform transform = _painter.transform();
        _painter.resetTransform();
        if (!system.isEmpty())
            _painter.setClipRegion(system);
        else
            _painter.setClipping(false);
        if (_clipEnabled && _userClip)
            _painter.setClipPath(*_userClip, system.isEmpty() ? Qt::ReplaceClip : Qt::IntersectClip);
        _painter.setTransform(transform);
        return _painter;
    }

    template <typename Point>
    void polygon(const Point *points, int count, PolygonDrawMode mode)
    {
        QPainter &painter = note(everywhere());
        switch (mode) {
        case ConvexMode:
            painter.drawConvexPolygon(points, count);
            break;
        case PolylineMode:
            painter.drawPolyline(points, count);
            break;
        default:
            painter.drawPolygon(points, count, mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        }
    }

    QImage &_image;
    bool _drawText;
    QPainter _painter;
    std::optional<QPainterPath> _userClip;
    bool _clipEnabled = false;
    bool _clipChanged = true;
    QRegion _systemClip;
    int _order = 0;
};

// An image that widgets render into through a TextEngine.
class TextCanvas final : public QPaintDevice {
public:
    TextCanvas(QSize size, const QColor &background, bool drawText)
        : image(size, QImage::Format_ARGB32_Premultiplied),
          engine(image, drawText)
    {
        image.fill(background);
    }

    QImage image;
    mutable TextEngine engine;

    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return image.width();
        case PdmHeight:
            return image.height();
        case PdmWidthMM:
            return image.widthMM();
        case PdmHeightMM:
            return image.heightMM();
        case PdmNumColors:
            return image.colorCount();
        case PdmDepth:
            return image.depth();
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return image.logicalDpiX();
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return image.logicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }
};

// The colours of the platform's own palette that a widget draws text in when
// no theme gave it one.
inline bool platformTextColour(const QColor &colour)
{
    const QPalette platform = plimor::platformPalette();
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText, QPalette::ToolTipText})
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            if (platform.color(group, role).rgba() == colour.rgba())
                return true;
    return false;
}

// The colour of middle luminance among `colours`, each colour's luminance
// worked out once rather than at every comparison.
inline QColor medianByLuminance(const std::vector<QRgb> &colours)
{
    std::vector<std::pair<qreal, QRgb>> keyed;
    keyed.reserve(colours.size());
    for (const QRgb colour : colours)
        keyed.emplace_back(relativeLuminance(QColor::fromRgba(colour)), colour);
    const auto middle = keyed.begin() + std::ptrdiff_t(keyed.size() / 2);
    std::nth_element(keyed.begin(), middle, keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return QColor::fromRgba(middle->second);
}

// The same for the pixels of `image` at `points`.
inline QColor medianByLuminance(const std::vector<QPoint> &points, const QImage &image)
{
    std::vector<QRgb> colours;
    colours.reserve(points.size());
    for (const QPoint &point : points)
        colours.push_back(image.pixel(point));
    return medianByLuminance(colours);
}

// The check boxes and radio buttons of `root` whose mark does not stand out
// from what lies behind it (3:1, WCAG's rule for the parts of a control a
// person needs to see): the mark is what a button draws before its text, in
// the strip left of that text; what lies behind it is the strip's edge in
// the drawing without text, and the mark's strongest pixel is held to it. A
// platform style's square drawn in colours no theme chose fails here.
inline QStringList indicatorFaults(QWidget *root, const QImage &shown, const QImage &bare,
                                   const std::vector<Drawn> &texts, const std::set<const QWidget *> &covered)
{
    QStringList found;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!qobject_cast<QCheckBox *>(button) && !qobject_cast<QRadioButton *>(button))
            continue;
        if (!button->isVisibleTo(root) || !button->isEnabled() || button->visibleRegion().isEmpty() ||
            covered.count(button))
            continue;
        const QRect area(button->mapTo(root, QPoint(0, 0)), button->size());
        int textLeft = area.right() + 1;
        for (const Drawn &text : texts)
            if (text.widget == button)
                textLeft = std::min(textLeft, text.area.left());
        const QRect strip = QRect(area.topLeft(), QPoint(textLeft - 2, area.bottom())) & shown.rect();
        if (strip.width() < 4 || strip.height() < 4)
            continue;
        std::vector<QRgb> edge;
        for (int x = strip.left(); x <= strip.right(); ++x) {
            edge.push_back(bare.pixel(x, strip.top()));
            edge.push_back(bare.pixel(x, strip.bottom()));
        }
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            edge.push_back(bare.pixel(strip.left(), y));
        const QColor behind = medianByLuminance(edge);
        qreal best = 1;
        QColor mark = behind;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const QColor pixel = QColor::fromRgba(shown.pixel(x, y));
                if (const qreal ratio = contrastRatio(pixel, behind); ratio > best) {
                    best = ratio;
                    mark = pixel;
                }
            }
        if (best < 3.0)
            found << QStringLiteral("indicator contrast %1:1 below 3.0:1, %2 on %3: %4 %5 \"%6\"")
                         .arg(best, 0, 'f', 2)
                         .arg(mark.name(), behind.name(), QLatin1String(button->metaObject()->className()),
                              button->objectName(), button->text());
    }
    return found;
}

} // namespace plimor::gallery

namespace plimor {

// The texts of `root` that a person may not read: below 4.5:1 against what
// lies behind them (3:1 for large text), or drawn in the platform's default
// colour, which no theme chose. A widget's texts are judged by colour and
// size: the pixels where they show say what lies behind them (the median of
// the bare drawing there), and the ink is the colour they were drawn in at
// the painter's opacity, laid over that; no pixel of a 10 px stroke is
// wholly covered, so the glyphs' own pixels read fainter than the text is.
// Disabled controls are left out, as WCAG leaves out inactive controls; a
// field's placeholder is held to the rule, since it often is the only thing
// that says what the field is for.
inline QStringList contrastFaults(QWidget *root)
{
    using namespace gallery;
    const QColor background = root->palette().color(root->backgroundRole());
    TextCanvas shown(root->size(), background, true);
    TextCanvas bare(root->size(), background, false);
    root->render(&shown);
    root->render(&bare);

    // The texts of a widget in one colour and size are one group; a pixel
    // that two groups' runs cover belongs to neither.
    using Key = std::tuple<const QWidget *, QRgb, bool>;
    std::map<Key, int> groupOf;
    std::vector<const Drawn *> first;
    const int width = shown.image.width();
    std::vector<int> owner(size_t(width) * shown.image.height(), -1);
    // Text that something else was drawn over afterwards (a dialog's veil,
    // a menu and its shadow) is behind what a person is meant to read.
    const auto covered = [&](const Drawn &text) {
        const std::vector<Drawn> &others = shown.engine.others;
        auto later = std::lower_bound(others.begin(), others.end(), text.order,
                                      [](const Drawn &drawn, int order) { return drawn.order < order; });
        return std::any_of(later, others.end(), [&](const Drawn &drawn) {
            return drawn.widget != text.widget && !text.widget->isAncestorOf(drawn.widget) &&
                   drawn.area.intersects(text.area);
        });
    };
    std::set<const QWidget *> veiled;
    for (const Drawn &text : shown.engine.texts) {
        if (text.widget && covered(text))
            veiled.insert(text.widget);
        if (!text.widget || !text.widget->isEnabled() || covered(text))
            continue;
        const auto [it, added] = groupOf.try_emplace(Key(text.widget, text.ink.rgba(), text.large), int(first.size()));
        if (added)
            first.push_back(&text);
        const QRect area = text.area & shown.image.rect();
        const int group = it->second;
        // Plain pointers: the test programs are built unoptimised, where
        // every indexing of a vector is a call.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int *claim = owner.data() + size_t(y) * width + area.left();
            for (int x = area.left(); x <= area.right(); ++x, ++claim)
                *claim = *claim == -1 || *claim == group ? group : -2;
        }
    }

    std::vector<std::vector<QPoint>> pixels(first.size());
    for (int y = 0; y < shown.image.height(); ++y) {
        const auto *drawn = reinterpret_cast<const QRgb *>(shown.image.constScanLine(y));
        const auto *behind = reinterpret_cast<const QRgb *>(bare.image.constScanLine(y));
        const int *claims = owner.data() + size_t(y) * width;
        for (int x = 0; x < width; ++x)
            if (const int group = claims[x]; group >= 0 && drawn[x] != behind[x])
                pixels[size_t(group)].push_back(QPoint(x, y));
    }

    QStringList found;
    const auto describe = [](const Drawn &text) {
        return QStringLiteral("%1 %2 \"%3\"")
            .arg(QLatin1String(text.widget->metaObject()->className()), text.widget->objectName(), text.text);
    };
    for (size_t group = 0; group < first.size(); ++group) {
        const Drawn &text = *first[group];
        if (platformTextColour(text.colour))
            found << QStringLiteral("platform text colour %1: ").arg(text.colour.name(QColor::HexArgb)) +
                         describe(text);
        const std::vector<QPoint> &points = pixels[group];
        if (points.empty())
            continue;
        const QColor behind = medianByLuminance(points, bare.image);
        const qreal alpha = text.ink.alphaF();
        const auto over = [alpha](int ink, int back) { return int(std::lround(ink * alpha + back * (1 - alpha))); };
        const QColor ink(over(text.ink.red(), behind.red()), over(text.ink.green(), behind.green()),
                         over(text.ink.blue(), behind.blue()));
        const qreal ratio = contrastRatio(ink, behind);
        const qreal needed = text.large ? 3.0 : 4.5;
        if (ratio < needed)
            found << QStringLiteral("contrast %1:1 below %2:1, %3 on %4: ")
                             .arg(ratio, 0, 'f', 2)
                             .arg(needed, 0, 'f', 1)
                             .arg(ink.name(), behind.name()) +
                         describe(text);
    }
    found << indicatorFaults(root, shown.image, bare.image, shown.engine.texts, veiled);
    return found;
}

} // namespace plimor
