/*
 * Paints two call icons, a trophy and a handset, and a blurred glow around the card of a speaking
 * participant. For the glow, setSpeaking turns the audio level into a target, and the tween hands
 * the steps towards it to present, which records the shown glow, places the halo and asks for a
 * repaint. The halo's paint event then calls back into paintHalo, which blurs a rounded rectangle
 * and keeps the picture until something it depends on changes. The halo is a child of one of the
 * aura's ancestors, not of the aura, so the aura has to move it, restack it and delete it by
 * itself.
 */
#include "ui/kit/controls/call_symbols.h"

#include "ui/kit/controls/call_glyph.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/place_events.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

constexpr qreal symbolGrid = 24;
constexpr char32_t phoneTrophy = 59764;

QRectF centredSquare(const QRect &area, qreal size)
{
    // QRectF gives the true middle, where QRect::center() rounds to a whole pixel: for a 24 pixel
    // wide area at 0 it is 12, not 11.
    return QRectF(QRectF(area).center() - QPointF(size / 2, size / 2), QSizeF(size, size));
}

// Three box blurs of an alpha mask come close to a Gaussian blur of
// deviation `sigma`; each pass runs along rows, then along columns.
void blurAlpha(QImage &mask, qreal sigma)
{
    // Three boxes of width w have a combined variance of (w * w - 1) / 4, so w = sqrt(4 * sigma *
    // sigma + 1) and the radius is (w - 1) / 2. A blur of 16 arrives here as sigma 9.74, which
    // gives w = 19.5 and a radius of 9.
    const int radius = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    if (radius < 1)
        return;
    const int width = mask.width();
    const int height = mask.height();
    std::vector<int> line(size_t(std::max(width, height)));
    // Averages one row or column in place. The step is 1 along a row and bytesPerLine down a
    // column, since QImage pads its rows to four bytes: a mask 101 pixels wide takes 104 bytes a
    // row.
    const auto pass = [&](uchar *first, int count, qsizetype step) {
        // The results overwrite the source, so the window has to read from a copy.
        for (int i = 0; i < count; ++i)
            line[size_t(i)] = first[i * step];
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += i >= 0 && i < count ? line[size_t(i)] : 0;
        // Pixels past the ends count as 0 but the divisor stays the full window, so the glow thins
        // out towards the image's edge and the average never exceeds 255.
        const int window = 2 * radius + 1;
        for (int i = 0; i < count; ++i) {
            first[i * step] = uchar(sum / window);
            // Slides the window instead of summing it anew, which keeps the cost independent of
            // the radius: with radius 2, going from pixel 5 to 6 drops pixel 3 and adds pixel 8.
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < count ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < height; ++y)
            pass(mask.scanLine(y), width, 1);
        for (int x = 0; x < width; ++x)
            pass(mask.bits() + x, height, mask.bytesPerLine());
    }
}

} // namespace

CallSymbol::CallSymbol(PlimorContext &context, qreal size, std::optional<QColor> colour, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _size(size),
      _colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void CallSymbol::setColour(std::optional<QColor> colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

QSize CallSymbol::sizeHint() const
{
    // Rounded up so that a fractional size is not cut: 18.5 asks for 19 pixels, and centredSquare
    // leaves a quarter pixel on either side.
    const int side = qCeil(_size);
    return {side, side};
}

void CallSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Resolved at paint time, so a theme change needs no more than the repaint connected in the
    // constructor.
    const QColor colour = CallGlyph::colourOf(_colour, _context.theme().iconColor);
    const QRectF square = centredSquare(rect(), _size);
    if (_context.mobile()) {
        paintGlyph(painter, square, PGlyph::fill(phoneTrophy), _size, colour);
        return;
    }
    static const QPainterPath trophy = [] {
        QPainterPath path;
        path.moveTo(7, 4);
        path.lineTo(17, 4);
        path.lineTo(17, 9);
        path.quadTo(17, 15, 12, 15);
        path.quadTo(7, 15, 7, 9);
        path.closeSubpath();
        path.moveTo(7, 6);
        path.lineTo(3, 6);
        path.lineTo(3, 8);
        path.quadTo(3, 12, 8, 12);
        path.moveTo(17, 6);
        path.lineTo(21, 6);
        path.lineTo(21, 8);
        path.quadTo(21, 12, 16, 12);
        path.moveTo(12, 15);
        path.lineTo(12, 20);
        path.moveTo(8, 21);
        path.lineTo(16, 21);
        return path;
    }();
    painter.translate(square.topLeft());
    // The scale applies to the pen too: its width of 1.8 units becomes 3.6 pixels at a size of 48.
    painter.scale(_size / symbolGrid, _size / symbolGrid);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trophy);
}

CallHangUp::CallHangUp(qreal size, QColor colour, QWidget *parent) : QWidget(parent), _size(size), _colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CallHangUp::sizeHint() const
{
    const int side = qCeil(_size);
    return {side, side};
}

void CallHangUp::paintEvent(QPaintEvent *)
{
    static const QPainterPath handset = [] {
        QPainterPath path;
        path.moveTo(2, 17);
        path.quadTo(1, 17, 1, 16);
        path.lineTo(1, 12);
        path.quadTo(1, 7, 12, 7);
        path.quadTo(23, 7, 23, 12);
        path.lineTo(23, 16);
        path.quadTo(23, 17, 22, 17);
        path.lineTo(18, 17);
        path.quadTo(17, 17, 17, 16);
        path.lineTo(17, 12);
        path.quadTo(12, 10, 7, 12);
        path.lineTo(7, 16);
        path.quadTo(7, 17, 6, 17);
        path.closeSubpath();
        return path;
    }();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square = centredSquare(rect(), _size);
    painter.translate(square.topLeft());
    painter.scale(_size / symbolGrid, _size / symbolGrid);
    // Without a pen the shape ends exactly on its path; an outline would thicken it by half the
    // pen's width.
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour);
    painter.drawPath(handset);
}

std::optional<SpeakingGlow> speakingGlow(bool speaking, double level)
{
    if (!speaking)
        return std::nullopt;
    // The finite check has to come first because std::clamp passes NaN through; it also makes an
    // infinite level 0, not 1.
    const qreal l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // Level 0 gives 0.18, 4 and 1, level 0.5 gives 0.355, 10 and 2, and level 1 gives 0.53, 16 and
    // 3. The last blur and spread add up to glowRoom, so raising them means raising it too.
    return SpeakingGlow{0.18 + 0.35 * l, 4 + 12 * l, 1 + 2 * l};
}

// The glow behind one aura, in an ancestor of it; it never takes the
// pointer and lies under its siblings' content by design.
class AuraHalo : public QWidget {
public:
    AuraHalo(CallSpeakingAura *aura, QWidget *parent) : QWidget(parent), _aura(aura)
    {
        setObjectName(QStringLiteral("call-speaking-halo"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        markOverlay(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_aura)
            return;
        QPainter painter(this);
        _aura->paintHalo(painter, this);
    }

private:
    QPointer<CallSpeakingAura> _aura;
};

CallSpeakingAura::CallSpeakingAura(PlimorContext &context, QWidget *child, QColor colour, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _colour(colour),
      _tween(new ClockTween(
          std::chrono::milliseconds(140), QEasingCurve::Linear,
          [this](qreal t) {
              // Reads _from and _target at each step, so both must be set before the tween starts.
              const auto between = [t](qreal from, qreal to) { return from + (to - from) * t; };
              present({between(_from.alpha, _target.alpha), between(_from.blur, _target.blur),
                       between(_from.spread, _target.spread)});
          },
          {}, this))
{
    _tween->followTickers(context);
    auto *layout = new QHBoxLayout(this);
    // Without margins the child fills the aura, which lets the code below take the aura's own size
    // as the card's.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

CallSpeakingAura::~CallSpeakingAura()
{
    // The halo belongs to an ancestor and would outlive the aura there; if that ancestor has
    // already deleted it, the QPointer is null and this does nothing.
    delete _halo.data();
}

void CallSpeakingAura::setSpeaking(bool speaking, double level)
{
    // Silence fades the glow out where it stands.
    const SpeakingGlow target = speakingGlow(speaking, level).value_or(SpeakingGlow{0, _shown.blur, _shown.spread});
    // Repeating a level does not restart the glide. Repeated silence does not either, because blur
    // and spread stay constant during the fade and the target comes out the same.
    if (target == _target)
        return;
    _target = target;
    if (PMotion::of(_context, std::chrono::milliseconds(140)).count() <= 0) {
        // Stopped first, so that a glide still under way cannot overwrite the glow set here.
        _tween->stop();
        present(target);
        return;
    }
    // Starts from what is drawn now rather than from the old target, so a change in the middle of
    // a glide does not jump.
    _from = _shown;
    _tween->start();
}

void CallSpeakingAura::setColour(QColor colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    if (_halo)
        _halo->update();
}

void CallSpeakingAura::present(SpeakingGlow glow)
{
    if (glow == _shown)
        return;
    // Stored before placeHalo, which reads the alpha from it to decide whether the halo shows.
    _shown = glow;
    placeHalo();
    if (_halo)
        _halo->update();
}

bool CallSpeakingAura::event(QEvent *event)
{
    if (changesPlace(event))
        placeHalo();
    return QWidget::event(event);
}

bool CallSpeakingAura::eventFilter(QObject *watched, QEvent *event)
{
    // A watched ancestor can move or resize inside the host while the aura keeps its place in its
    // own parent, so the aura's own events would miss it.
    if (changesPlace(event))
        placeHalo();
    return QWidget::eventFilter(watched, event);
}

void CallSpeakingAura::placeHalo()
{
    // The first ancestor where the aura does not fill the whole view: a card
    // that the aura fills leaves the glow no room.
    QWidget *host = parentWidget();
    QList<QWidget *> chain;
    // The one pixel of tolerance lets a thin border count as filled: an aura of 198 by 98 at (1,
    // 1) fills a host of 200 by 100. A window ends the climb even when the aura fills it.
    while (host && !host->isWindow() &&
           QRect(mapTo(host, QPoint(0, 0)), size()).adjusted(-1, -1, 1, 1).contains(host->rect())) {
        chain << host;
        host = host->parentWidget();
    }
    // The chain may have changed since the last call, so the old filters go before the new ones
    // are installed.
    for (const QPointer<QWidget> &old : std::as_const(_watched))
        if (old)
            old->removeEventFilter(this);
    _watched.clear();
    for (QWidget *step : std::as_const(chain)) {
        step->installEventFilter(this);
        _watched << step;
    }
    const bool shows = host && _shown.alpha > 0 && isVisibleTo(host) && width() > 0 && height() > 0;
    if (!shows) {
        if (_halo)
            _halo->hide();
        return;
    }
    if (!_halo)
        _halo = new AuraHalo(this, host);
    else if (_halo->parentWidget() != host)
        _halo->setParent(host);
    const QRect card(mapTo(host, QPoint(0, 0)), size());
    _halo->setGeometry(card.adjusted(-glowRoom, -glowRoom, glowRoom, glowRoom) & host->rect());
    // Under the aura's own branch of the ancestor, so the card covers it.
    QWidget *branch = this;
    // stackUnder works only between siblings, so this climbs to the host's direct child that holds
    // the aura.
    while (branch->parentWidget() && branch->parentWidget() != host)
        branch = branch->parentWidget();
    _halo->stackUnder(branch);
    // Needed after a change of host as well, since setParent hides a widget.
    _halo->show();
}

void CallSpeakingAura::paintHalo(QPainter &painter, QWidget *halo)
{
    // The halo lies beside the aura in one of its ancestors, so the card is
    // found through that ancestor.
    QWidget *host = halo->parentWidget();
    if (_shown.alpha <= 0 || !_child || !host || !host->isAncestorOf(this))
        return;
    // The card in the halo's coordinates. It normally starts at (19, 19), but for a card 5 pixels
    // from the host's left edge the halo is clipped at 0 and the card's x is 5.
    const QRect card(mapTo(host, QPoint(0, 0)) - halo->pos(), size());
    if (_picturedSize != halo->size() || _picturedCard != card || _pictured != _shown || _picturedColour != _colour) {
        QImage mask(halo->size(), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter shape(&mask);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.setPen(Qt::NoPen);
            shape.setBrush(Qt::black);
            // The corner radius grows with the spread, so the corners stay concentric with the
            // card's: 16 becomes 19 at a spread of 3.
            const QRectF spread = QRectF(card).adjusted(-_shown.spread, -_shown.spread, _shown.spread, _shown.spread);
            shape.drawRoundedRect(spread, radius + _shown.spread, radius + _shown.spread);
        }
        // A blur radius stands for a deviation of about 0.58 of it.
        blurAlpha(mask, _shown.blur * 0.57735 + 0.5);
        QColor ink = _colour;
        ink.setAlphaF(float(std::clamp(_shown.alpha, 0.0, 1.0)));
        _picture = QImage(halo->size(), QImage::Format_ARGB32_Premultiplied);
        _picture.fill(ink);
        QPainter tint(&_picture);
        // Keeps the ink only as far as the mask covers it, so the glow's opacity is multiplied by
        // the blurred shape.
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
        _pictured = _shown;
        _picturedColour = _colour;
        _picturedSize = halo->size();
        _picturedCard = card;
    }
    painter.drawImage(0, 0, _picture);
}

} // namespace plimor

#include "moc_call_symbols.cpp"
