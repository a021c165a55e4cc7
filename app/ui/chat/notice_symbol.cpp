/*
 * Chooses a glyph and colour for a notice's kind and paints them centred on a filled surface,
 * growing once. The animation's current time is the only record of progress: 0 means not yet
 * played, motionMs means done, and painting derives the scale from it. The constructor, every show
 * and every appearance change go through settleMotion, which decides whether to start, finish or
 * leave the motion.
 */
#include "ui/chat/notice_symbol.h"

#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal noticeSymbolStartScale = 0.78;

} // namespace

NoticeKindLook noticeKindLook(const QString &kind, const ColorScheme &colors)
{
    if (kind == u"update")
        return {59727, colors.primary};
    if (kind == u"alert")
        return {59723, colors.error};
    // The scheme has no tertiary colour; the secondary one takes its place.
    if (kind == u"finance")
        return {59718, colors.secondary};
    if (kind == u"game")
        return {59675, colors.primary};
    return {59653, colors.secondary};
}

NoticeSymbol::NoticeSymbol(PlimorContext &context, QString kind, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _kind(std::move(kind)),
      _motion(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _motion->setDuration(motionMs);
    _motion->setStartValue(0.0);
    _motion->setEndValue(1.0);
    // The animated value itself is not used; its change only asks for a repaint, which reads the
    // current time.
    connect(_motion, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Still while the window is hidden, as every animation of the kit.
    context.followTickers(_motion);
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        settleMotion();
        update();
    });
    // The widget is not visible yet, so only the animations-off branch can act here; otherwise
    // showEvent starts the motion.
    settleMotion();
}

qreal NoticeSymbol::progress() const
{
    // A finished animation is also stopped, so the time tells it from one that never ran. While it
    // runs, 325 ms gives 0.5.
    if (_motion->state() == QAbstractAnimation::Stopped)
        return _motion->currentTime() >= motionMs ? 1.0 : 0.0;
    return qreal(_motion->currentTime()) / motionMs;
}

qreal NoticeSymbol::scale() const
{
    static const QEasingCurve curve(QEasingCurve::OutBack);
    // The curve rises to about 1.1 before it settles, so the scale peaks near 0.78 + 0.22 * 1.1 =
    // 1.02.
    return noticeSymbolStartScale + (1 - noticeSymbolStartScale) * curve.valueForProgress(progress());
}

void NoticeSymbol::settleMotion()
{
    if (_context.animationsDisabled()) {
        if (_motion->state() != QAbstractAnimation::Stopped)
            _motion->stop();
        // Moving the time to the end also keeps the motion from playing later if animations are
        // turned on again, since the start below requires time 0.
        _motion->setCurrentTime(motionMs);
        return;
    }
    // Plays once: a symbol that has grown (or is growing) stays as it is.
    if (isVisible() && _motion->state() == QAbstractAnimation::Stopped && _motion->currentTime() == 0)
        _motion->start();
}

void NoticeSymbol::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    settleMotion();
}

QSize NoticeSymbol::sizeHint() const
{
    return {144, 112};
}

void NoticeSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Filled before the painter is transformed, so the surface keeps its size while the glyph
    // grows.
    painter.fillRect(rect(), _context.surfaces().input);
    const NoticeKindLook look = noticeKindLook(_kind, _context.colors());
    const QPointF centre = QRectF(rect()).center();
    // The origin moves to the centre before scaling, so the glyph grows from its middle; its box
    // runs from -19 to 19.
    painter.translate(centre);
    painter.scale(scale(), scale());
    const QRectF box(-glyphSize / 2, -glyphSize / 2, glyphSize, glyphSize);
    PAdaptiveIcon::paint(painter, box, PGlyph::line(look.glyph), glyphSize, look.colour, _context, this);
}

} // namespace plimor

#include "moc_notice_symbol.cpp"
