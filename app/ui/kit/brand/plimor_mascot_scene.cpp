/*
 * Lays out a mascot and a round glyph badge in a fixed box and paints a soft glow behind them. The
 * constructor fixes the box from sizeHint() and calls place(), which sets both children from the
 * widget's current size; resizeEvent() calls it again. The lengths are fractions of _size, so the
 * scene scales as one. Colours are read from the context while painting, which is why a change of
 * appearance needs just a repaint.
 */
#include "ui/kit/brand/plimor_mascot_scene.h"

#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHash>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The symbol's circle, its border and the glyph inside.
class SceneBadge : public QWidget {
public:
    SceneBadge(PlimorContext &context, char32_t glyph, qreal glyphSize, QWidget *parent)
        : QWidget(parent),
          _context(context),
          _glyph(PGlyph::line(glyph)),
          _glyphSize(glyphSize)
    {
        setObjectName(u"mascot-scene-badge"_s);
        // A badge on the mascot's corner, over it by design.
        markOverlay(this);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&_context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is one unit wide and centred on the outline, so half a unit of inset keeps the
        // border from being cut at the widget's edge.
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(_context.colors().outlineVariant, 1));
        painter.setBrush(_context.surfaces().card);
        painter.drawEllipse(circle);
        PAdaptiveIcon::paint(painter, QRectF(rect()), _glyph, _glyphSize, _context.colors().primary, _context, this);
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
    qreal _glyphSize;
};

} // namespace

PlimorMascotScene::PlimorMascotScene(PlimorContext &context, QString scene, QString mood, int size, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _scene(std::move(scene)),
      _size(size),
      _mascot(new PlimorMascot(context, size * 0.92, std::move(mood), true, this)),
      _badge(new SceneBadge(context, sceneGlyph(_scene), size * 0.15, this))
{
    setObjectName(u"mascot-scene"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    connect(&_context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
    place();
}

char32_t PlimorMascotScene::sceneGlyph(const QString &scene)
{
    static const QHash<QString, char32_t> glyphs{
        {u"no-friends"_s, 59733},    {u"empty-inbox"_s, 59688},     {u"search-empty"_s, 59719},
        {u"family-center"_s, 59723}, {u"no-one-in-voice"_s, 59699}, {u"no-servers"_s, 59734},
    };
    return glyphs.value(scene, 59727);
}

QSize PlimorMascotScene::sizeHint() const
{
    return {qCeil(_size * 1.45), _size};
}

void PlimorMascotScene::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void PlimorMascotScene::place()
{
    const QSize mascot = _mascot->size();
    _mascot->move((width() - mascot.width()) / 2, (height() - mascot.height()) / 2);
    // For a _size of 200 the diameter is 30 + 22 = 52. In the 290 by 200 box the badge's right
    // edge is at 272 and its bottom at 188, so it starts at (220, 136).
    const qreal diameter = _size * 0.15 + 2 * _size * 0.055;
    const qreal right = width() - _size * 0.09;
    const qreal bottom = height() - _size * 0.06;
    _badge->setGeometry(QRectF(right - diameter, bottom - diameter, diameter, diameter).toAlignedRect());
    // The badge overlaps the mascot's corner, so it has to stay above it in the stacking order.
    _badge->raise();
}

void PlimorMascotScene::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = _size * 0.88 / 2;
    const QPointF centre = QRectF(rect()).center();
    QColor inner = _context.colors().secondary;
    inner.setAlphaF(0.16);
    // The outer stop is the same colour at zero alpha, so the glow thins out without shifting
    // towards another hue.
    QColor outer = inner;
    outer.setAlphaF(0);
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0, inner);
    glow.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius, radius);
}

} // namespace plimor

#include "moc_plimor_mascot_scene.cpp"
