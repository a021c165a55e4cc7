/*
 * Plays two brand cards in sequence on a single progress value from 0 to 1, then reports the end
 * to its owner. The first show starts the preparation of the marks; start() follows when they are
 * ready or their time is up, and may wait for the first painted frame before andar() starts the
 * ticker. Each tick passes through frame(), which advances _progress, and the painting and the
 * skip hint derive from that value. Full progress or the watchdog leads to sair(), which blanks
 * the view, and then to concluir(), which calls aoTerminar. The flags make the steps single-use,
 * because several timers can reach the same one.
 */
#include "ui/kit/brand/vinheta_da_casa.h"

#include "core/async/async.h"
#include "ui/kit/images/svg_pictures.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qreal skipHintBottom = 28;
constexpr qreal skipHintSize = 13;
constexpr QRgb lightInk = 0xFFFFFFFF;
constexpr QRgb darkInk = 0xFF171531;

qreal clamp01(qreal value)
{
    return std::clamp(value, 0.0, 1.0);
}

qreal easeOutCubic(qreal t)
{
    const qreal u = 1 - t;
    return 1 - u * u * u;
}

qreal easeInCubic(qreal t)
{
    return t * t * t;
}

// The sRGB channel as light, for the luminance.
qreal linear(qreal channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QString languageCode(const QLocale &locale)
{
    // These two values name no real language; the empty result lets lingua() move on to its next
    // choice.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    return QLocale::languageToCode(locale.language());
}

// The skip hint: one button, its text faded in with the vignette.
class SkipHint : public QAbstractButton {
public:
    SkipHint(PlimorContext &context, QWidget *parent) : QAbstractButton(parent), _context(context)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName(u"vinheta-skip"_s);
    }

    void setLook(QColor ink, qreal opacity)
    {
        // placeSkipHint() calls this on every frame, so an unchanged look, such as after the fade
        // has reached its ceiling, asks for no further repaint.
        if (ink == _ink && opacity == _opacity)
            return;
        _ink = ink;
        _opacity = opacity;
        update();
    }

    QFont hintFont() const
    {
        PTextStyle style = _context.theme().text.bodyMedium.withSize(skipHintSize);
        style.letterSpacing = 0.6;
        return _context.font(style);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(hintFont());
        return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        painter.setFont(hintFont());
        painter.setPen(_ink);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    PlimorContext &_context;
    QColor _ink;
    qreal _opacity = 0;
};

} // namespace

// The initialisers build on each other in the order the members are declared: _lingua reads
// _params, and _texts reads _lingua. The params argument has been moved from by then, so they read
// the member instead.
VinhetaDaCasa::VinhetaDaCasa(PlimorContext &context, Params params, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _params(std::move(params)),
      _lingua(_params.lingua.value_or(lingua(QLocale::system(), QLocale()))),
      _texts(texts(_lingua)),
      _skip(new SkipHint(context, this)),
      _cardNode(new QWidget(this))
{
    setObjectName(u"vinheta"_s);
    _skip->setText(_texts.skip);
    _skip->setAccessibleName(_texts.skip);
    connect(_skip, &QAbstractButton::clicked, this, [this] { skip(); });
    // The card is one picture for assistive technology, named for its
    // brand; the drawing itself is the vignette's.
    _cardNode->setObjectName(u"vinheta-card"_s);
    _cardNode->setAttribute(Qt::WA_TransparentForMouseEvents);
    _cardNode->setAccessibleName(markLabel(0));
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        placeSkipHint();
        update();
    });
}

VinhetaDaCasa::~VinhetaDaCasa()
{
    // Removed from outside: nothing more runs, and the end is not reported.
    _concluded = true;
    // The timers' callbacks capture this view, so none of them may fire once it is being
    // destroyed.
    _watchdog.cancel();
    _ticker.cancel();
    _preparoLimit.cancel();
    _settle.cancel();
    _frameLimit.cancel();
    _exit.cancel();
    // The marks show nowhere else, and the opening plays once a start.
    for (int index = 0; index < 4; ++index)
        releaseSvgPicture(markAsset(index / 2, index % 2 == 0));
}

QString VinhetaDaCasa::lingua(const QLocale &system, const QLocale &client)
{
    const QString preferred = languageCode(system);
    if (preferred == u"pt" || preferred == u"ja" || preferred == u"es" || preferred == u"en")
        return preferred;
    // A client language the vignette has no words for is still returned: a French system with a
    // German client gives "de", and texts() then answers in English.
    const QString current = languageCode(client);
    return current.isEmpty() ? u"en"_s : current;
}

VinhetaDaCasa::Texts VinhetaDaCasa::texts(const QString &lingua)
{
    // The maker's own words in its three languages and Spanish, chosen by
    // the system's language rather than the client's tables: the vignette
    // plays before the client has loaded any.
    if (lingua == u"pt")
        return {u"© Wendax. Todos os direitos reservados."_s, u"Desenvolvido por Tarmelio Studio"_s,
                u"Toque para pular"_s};
    if (lingua == u"es")
        return {u"© Wendax. Todos los derechos reservados."_s, u"Desarrollado por Tarmelio Studio"_s,
                u"Toca para saltar"_s};
    if (lingua == u"ja")
        return {u"© Wendax. 無断複製・転載を禁じます。"_s, u"開発：Tarmelio Studio"_s, u"タップでスキップ"_s};
    return {u"© Wendax. All rights reserved."_s, u"Developed by Tarmelio Studio"_s, u"Tap to skip"_s};
}

QSizeF VinhetaDaCasa::markSize(QSizeF area, qreal horizontalInsets)
{
    qreal w = std::clamp(0.32 * (area.width() - horizontalInsets), 110.0, 560.0);
    qreal h = 0.56 * w;
    // The height limit comes last and can push the width below 110. An area of 1000 by 400 first
    // gives 320 by 179.2, then is cut to a height of 144 and a width of about 257. An area with no
    // height gives an empty mark.
    if (0.36 * area.height() < h) {
        h = 0.36 * area.height();
        w = h / 0.56;
    }
    return {w, h};
}

const std::array<VinhetaDaCasa::Particle, 19> &VinhetaDaCasa::particles()
{
    static const std::array<Particle, 19> table = [] {
        // The raw 32-bit outputs, scaled by hand: a standard distribution may
        // draw differently from one library to the next.
        std::mt19937 generator(7);
        const auto draw = [&generator] { return qreal(generator()) / 4294967296.0; };
        std::array<Particle, 19> made;
        for (Particle &particle : made) {
            // The fields take successive outputs of one generator, so changing the order or number
            // of draws changes the whole table. A draw lies in [0, 1), which puts speed between
            // 0.6 and 1.6 and radius between 1.2 and 3.8.
            particle.x0 = draw();
            particle.y0 = draw();
            particle.speed = draw() + 0.6;
            particle.radius = draw() * 2.6 + 1.2;
            particle.phase = draw();
        }
        return made;
    }();
    return table;
}

QString VinhetaDaCasa::markAsset(int card, bool darkBackground)
{
    const QString brand = card == 0 ? u"wendax"_s : u"tarmelio"_s;
    return u":/assets/casa/%1-%2.svg"_s.arg(brand, darkBackground ? u"clara"_s : u"escura"_s);
}

QString VinhetaDaCasa::markLabel(int card)
{
    return card == 0 ? u"Wendax"_s : u"Tarmelio Studio"_s;
}

bool VinhetaDaCasa::isDark(const QColor &background)
{
    const qreal luminance =
        0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) + 0.0722 * linear(background.blueF());
    // The threshold is on light, not on channel values: a grey with channels at 0.5 has a
    // luminance near 0.21 and counts as dark, so it gets the light ink.
    return luminance < 0.5;
}

QRgb VinhetaDaCasa::inkFor(const QColor &background)
{
    return isDark(background) ? lightInk : darkInk;
}

void VinhetaDaCasa::preparar(std::function<void()> done)
{
    prepareMark(0, std::move(done));
}

void VinhetaDaCasa::prepareMark(int index, std::function<void()> done)
{
    // Once the view is hidden the chain ends here without calling done.
    if (!isVisible())
        return;
    // Indices 0 to 3 cover both cards in both variants: index / 2 is the card, and an even index
    // is the mark for a dark background. Index 4 means all four have been handled.
    if (index == 4) {
        if (done)
            done();
        return;
    }
    // A mark that does not parse is left out; the card shows its label
    // instead.
    svgPicture(markAsset(index / 2, index % 2 == 0));
    // A delay of zero still goes back to the event loop, so painting and input get their turn
    // between two marks.
    _preparing = Clock::instance().schedule(Milliseconds(0),
                                            [this, index, next = std::move(done)] { prepareMark(index + 1, next); });
}

bool VinhetaDaCasa::event(QEvent *event)
{
    // Queued behind the paint, so it comes once the frame is drawn.
    if (event->type() == QEvent::Paint && !_painted) {
        _painted = true;
        QMetaObject::invokeMethod(this, &VinhetaDaCasa::firstFrameDrawn, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void VinhetaDaCasa::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A later show, after the view was hidden, must not start the sequence a second time.
    if (_surroundingsKnown)
        return;
    _surroundingsKnown = true;
    surroundingsKnown();
}

void VinhetaDaCasa::surroundingsKnown()
{
    // With no preparation time the ticker starts at once and start() is bypassed, so there is no
    // wait for a first frame even when suave is set. The marks are still loaded, with nothing
    // waiting on them.
    if (_params.preparo.count() == 0) {
        andar();
        preparar();
        return;
    }
    // The limit and the finished preparation race to call start(), and the later one finds
    // _started set. The limit is armed first because preparar() handles its first mark before it
    // returns.
    _preparoLimit = Clock::instance().schedule(_params.preparo, [this] { start(); });
    preparar([this] {
        _prepared = true;
        start();
    });
}

void VinhetaDaCasa::firstFrameDrawn()
{
    if (_firstFrameHandled)
        return;
    _firstFrameHandled = true;
    if (!isVisible() || _leaving)
        return;
    // Counted from the first frame, this covers the longest regular course plus a grace period.
    // With the default times it is 700 + 1800 + 2400 + 1000 = 5900 ms, after which the view leaves
    // even if the ticker has not finished.
    const Milliseconds limit = _params.preparo + firstFrameLimit + total() + watchdogGrace;
    _watchdog = Clock::instance().schedule(limit, [this] { sair(); });
    // The first frame and start() can come in either order. If start() came first the settling
    // time begins here; otherwise start() begins it itself.
    if (_waitingForFrame && !_settle.isActive())
        _settle = Clock::instance().schedule(settleAfterFirstFrame, [this] { settled(); });
}

void VinhetaDaCasa::settled()
{
    // Either timer may have led here, so both are cancelled to keep the other from arriving later.
    _settle.cancel();
    _frameLimit.cancel();
    _waitingForFrame = false;
    if (isVisible() && !_leaving)
        andar();
}

void VinhetaDaCasa::start()
{
    if (_started)
        return;
    _started = true;
    _preparoLimit.cancel();
    if (!isVisible() || _leaving)
        return;
    // Without suave the ticker does not wait for a drawn frame.
    if (!_params.suave) {
        andar();
        return;
    }
    // The first frame may be slow to come on a busy start; the vignette
    // waits for it, but not for ever.
    _waitingForFrame = true;
    _frameLimit = Clock::instance().schedule(firstFrameLimit, [this] { settled(); });
    if (_firstFrameHandled)
        _settle = Clock::instance().schedule(settleAfterFirstFrame, [this] { settled(); });
}

void VinhetaDaCasa::andar()
{
    // A second call while the ticker runs would reset its start time and upset the elapsed time
    // that frame() measures.
    if (_ticker.isActive() || _leaving)
        return;
    _tickerStart = Clock::instance().elapsed();
    _lastElapsed = 0;
    _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
}

void VinhetaDaCasa::tick()
{
    frame(Clock::instance().elapsed() - _tickerStart);
    // The timer is armed anew for each frame. Progress is tested as well as _leaving, because
    // sair() leaves the flag unset when the view is hidden.
    if (!_leaving && _progress < 1)
        _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
}

void VinhetaDaCasa::frame(qint64 elapsedMs)
{
    qint64 step = std::max<qint64>(elapsedMs - _lastElapsed, 0);
    // The full elapsed time is stored even when the step is shortened below, so time lost to a
    // stall is dropped and not caught up. With a total of 2400 ms, a 500 ms stall counts as 50 ms
    // and adds about 0.02 to the progress.
    _lastElapsed = elapsedMs;
    // A stall (a busy start-up, a suspended machine) must not skip a card.
    if (_params.suave)
        step = std::min(step, longestStepMs);
    _progress = clamp01(_progress + qreal(step) / qreal(total().count()));
    placeSkipHint();
    update();
    if (_progress >= 1) {
        _ticker.cancel();
        sair();
    }
}

void VinhetaDaCasa::sair()
{
    // Both the last frame and the watchdog call this; the first call wins. A hidden view does not
    // start leaving.
    if (_leaving || !isVisible())
        return;
    _leaving = true;
    _watchdog.cancel();
    _ticker.cancel();
    _skip->hide();
    _cardNode->hide();
    update();
    // The end is reported after this blank time, during which paintEvent() draws nothing.
    _exit = Clock::instance().schedule(_params.saida, [this] { concluir(); });
}

void VinhetaDaCasa::concluir()
{
    // A view hidden during the blank time does not report its end.
    if (_concluded || !isVisible())
        return;
    _concluded = true;
    // The last thing done here: the owner may remove the vignette.
    if (_params.aoTerminar)
        _params.aoTerminar();
}

void VinhetaDaCasa::skip()
{
    // Skipping changes nothing in the vignette itself: the owner is told and decides what follows,
    // while the timers run on.
    if (_params.aoPular)
        _params.aoPular();
}

void VinhetaDaCasa::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from travelling on to the parent widget.
    event->accept();
    skip();
}

void VinhetaDaCasa::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSkipHint();
}

void VinhetaDaCasa::placeSkipHint()
{
    // The cast relies on the constructor having put a SkipHint into _skip.
    auto *hint = static_cast<SkipHint *>(_skip);
    const int hintHeight = hint->sizeHint().height();
    hint->setGeometry(0, height() - int(skipHintBottom) - hintHeight, width(), hintHeight);
    // Faded in within the first quarter, to an opacity at which it keeps
    // 4.5:1 on the light card: it is there to be read while the card plays.
    hint->setLook(QColor::fromRgba(inkFor(_params.fundo)), std::clamp(6 * _progress - 0.6, 0.0, 0.85));
    const QSizeF mark = markSize(size());
    const QPointF centre = QRectF(rect()).center();
    _cardNode->setGeometry(QRectF(centre - QPointF(mark.width() / 2, mark.height() / 2), mark).toAlignedRect());
    // The name changes at the same halfway point at which paintEvent() changes cards, so the two
    // conditions must stay equal.
    _cardNode->setAccessibleName(markLabel(_progress < 0.5 ? 0 : 1));
}

void VinhetaDaCasa::paintEvent(QPaintEvent *)
{
    // Leaving, the vignette draws nothing and the page shows through.
    if (_leaving)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const qreal shorter = std::min(area.width(), area.height());
    painter.fillRect(area, _params.fundo);
    // The lower bound keeps the gradient's radius above zero when the widget has no area.
    QRadialGradient backdrop(area.center(), std::max(1.1 * shorter, 1.0));
    backdrop.setColorAt(0, _params.fundo);
    backdrop.setColorAt(1, _params.fundoExterno);
    painter.fillRect(area, backdrop);

    const bool reduced = _context.animationsDisabled();
    const qreal v = _progress;
    if (_params.comParticulas && !reduced) {
        // Time is taken from the progress and not from the clock, so the particles slow down with
        // the cards during a stall. Halfway through a total of 2400 ms this is 1.2 seconds.
        const qreal seconds = v * qreal(total().count()) / 1000;
        const qreal fade = clamp01(6 * v);
        painter.setPen(Qt::NoPen);
        for (const Particle &particle : particles()) {
            const qreal x = particle.x0 * area.width() + 10 * std::sin(6.28 * particle.phase + 1.3 * seconds);
            const qreal rise = particle.y0 + 0.09 * particle.speed * seconds;
            // Keeping just the fraction of rise wraps a particle from the top back to the bottom:
            // a rise of 1.2 becomes 0.2 and is drawn at 0.8 of the height.
            const qreal y = (1 - (rise - std::floor(rise))) * area.height();
            // The twinkle moves between 0.25 and 0.6, and the fade is complete after a sixth of
            // the progress.
            const qreal opacity = (0.25 + 0.35 * (0.5 + 0.5 * std::sin(6.28 * particle.phase + 3 * seconds))) * fade;
            QColor colour = _params.destaque;
            colour.setAlphaF(colour.alphaF() * opacity);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(x, y), particle.radius, particle.radius);
        }
    }
    const QRgb ink = inkFor(_params.fundo);
    const QSizeF mark = markSize(area.size());
    const qreal glowRadius = 0.42 * shorter;
    // Each card gets half of the progress, stretched to its own 0 to 1: a progress of 0.6 shows
    // the second card at 0.2.
    if (v < 0.5)
        paintCard(painter, 0, clamp01(2 * v), mark, glowRadius, ink, reduced);
    else
        paintCard(painter, 1, clamp01(2 * v - 1), mark, glowRadius, ink, reduced);
}

void VinhetaDaCasa::paintCard(QPainter &painter, int card, qreal a, QSizeF mark, qreal glowRadius, QRgb ink,
                              bool reduced)
{
    // A card fades in up to 0.26, holds, and fades out from 0.8. At 0.13 the entrance is half run
    // and eases to 0.875; at 0.9 the exit has eased to 0.125, leaving an opacity of 0.875. The
    // scale meanwhile grows from 0.9 to 1 and ends at 1.04.
    const qreal fadeIn = easeOutCubic(clamp01(a / 0.26));
    const qreal fadeOut = easeInCubic(clamp01((a - 0.8) / 0.2));
    const qreal opacity = clamp01((1 - fadeOut) * fadeIn);
    const qreal scale = reduced ? 1 : 0.9 + 0.1 * fadeIn + 0.04 * fadeOut;
    const QPointF centre = QRectF(rect()).center();

    if (glowRadius > 0) {
        QColor inner = _params.destaque;
        // The entrance counts twice here, as opacity already contains it, so the glow lags behind
        // the mark: at 0.13 its alpha is about 0.23 of a peak of 0.3.
        inner.setAlphaF(clamp01(fadeIn * 0.3 * opacity));
        QColor outer = _params.destaque;
        outer.setAlphaF(0);
        QRadialGradient glow(centre, glowRadius);
        glow.setColorAt(0, inner);
        glow.setColorAt(1, outer);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, glowRadius, glowRadius);
    }

    const QRectF box(centre - QPointF(mark.width() / 2, mark.height() / 2), mark);
    painter.save();
    // Moving the origin to the centre and back makes the mark scale about its middle and not about
    // the widget's corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    painter.setOpacity(opacity);
    QSvgRenderer &picture = svgPicture(markAsset(card, isDark(_params.fundo)));
    if (picture.isValid()) {
        // The picture keeps its own proportions inside the box and is centred in whatever room is
        // left over.
        QSizeF fitted = picture.viewBoxF().size();
        fitted.scale(box.size(), Qt::KeepAspectRatio);
        picture.render(&painter, QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted));
    } else {
        painter.setFont(_context.font(_context.theme().text.bodyMedium.withSize(26).withWeight(700)));
        painter.setPen(QColor::fromRgba(ink));
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, markLabel(card));
    }
    painter.restore();

    // The caption may be wider than the mark, by at least 70 on each side so that small marks
    // still leave room for text. A mark 320 wide gets 128 on each side, a caption of 576.
    const qreal overhang = std::max(0.4 * mark.width(), 70.0);
    PTextStyle style = _context.theme().text.bodyMedium.withSize(std::clamp(0.085 * mark.height(), 10.0, 14.0));
    style = style.withWeight(500);
    style.letterSpacing = 0.4;
    const QFont font = _context.font(style);
    const QFontMetricsF metrics(font);
    // The caption begins a tenth of the mark's height below it and is two lines high; the clip set
    // below cuts off any further lines. It is drawn after the restore, so it fades with the card
    // but does not scale with it.
    const QRectF caption(box.left() - overhang, box.top() + 1.1 * mark.height(), mark.width() + 2 * overhang,
                         std::ceil(metrics.lineSpacing() * 2 + 1));
    painter.save();
    painter.setOpacity(0.75 * opacity);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(ink));
    painter.setClipRect(caption);
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     card == 0 ? _texts.makerCaption : _texts.developerCaption);
    painter.restore();
}

} // namespace plimor

#include "moc_vinheta_da_casa.cpp"
