/*
 * Covers the content with an opening in stages: an empty first frame, the vignette, the brand,
 * then the content itself. Changes of stage go through setStage(), which lets rebuild() set up the
 * widgets, focus and timers of the new stage and then emits the signal. `_timer` limits the
 * vignette and then the brand, while `_brandTicker` drives the brand's entrance. A click or Escape
 * can end the opening early. The content is built only on reaching the last stage, and only once.
 */
#include "ui/kit/brand/plimor_opening.h"

#include "ui/kit/brand/brand.h"
#include "ui/kit/brand/vinheta_da_casa.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr Milliseconds vignettePreparation{700};
constexpr Milliseconds vignetteExit{260};
constexpr Milliseconds vignetteCard{1200};

} // namespace

// When disabled, the widget starts in the last stage and the content is built before the
// constructor returns. rebuild() is called directly here, so no stageChanged is emitted for the
// initial stage.
PlimorOpening::PlimorOpening(PlimorContext &context, bool enabled, ChildBuilder child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _enabled(enabled),
      _build(std::move(child)),
      _stage(enabled ? Stage::firstFrame : Stage::done)
{
    setObjectName(u"plimorOpening"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        // The cached picture depends on the theme; emptied, it is drawn again at the next paint.
        if (_stage == Stage::plimor)
            _lockup = QPixmap();
        update();
    });
    rebuild();
}

PlimorOpening::~PlimorOpening() = default;

VinhetaDaCasa *PlimorOpening::vignette() const
{
    return _vignette;
}

void PlimorOpening::setOpeningEnabled(bool enabled)
{
    // Enabling later only stores the flag: an opening that has ended does not start again.
    _enabled = enabled;
    // The compact call window needs the screen: no brand in its way.
    if (!enabled && _stage != Stage::done) {
        _timer.cancel();
        setStage(Stage::done);
    }
}

bool PlimorOpening::event(QEvent *event)
{
    // Queued behind the paint, so it comes once the frame is drawn.
    if (event->type() == QEvent::Paint && !_painted) {
        _painted = true;
        QMetaObject::invokeMethod(this, &PlimorOpening::firstFrameDrawn, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void PlimorOpening::firstFrameDrawn()
{
    // The call was queued, so the widget may have been hidden or the opening ended since the
    // paint.
    if (!isVisible() || _stage == Stage::done)
        return;
    // Counted from the first frame, whatever the vignette is waiting for.
    _timer = Clock::instance().schedule(houseLimit, [this] { showBrand(); });
    if (_stage == Stage::firstFrame)
        setStage(Stage::house);
}

void PlimorOpening::showBrand()
{
    // Both the time limit and the vignette's own end lead here. Whichever comes second finds
    // another stage and is ignored.
    if (_stage != Stage::house)
        return;
    _timer.cancel();
    setStage(Stage::plimor);
    _timer = Clock::instance().schedule(brandDuration, [this] { finish(); });
}

void PlimorOpening::finish()
{
    _timer.cancel();
    setStage(Stage::done);
}

void PlimorOpening::setStage(Stage stage)
{
    // Makes a repeated finish() harmless: neither a rebuild nor a second signal follows.
    if (_stage == stage)
        return;
    // The stage is set before rebuild(), which switches on it. The signal comes last, so its
    // listeners find the new stage fully set up.
    _stage = stage;
    rebuild();
    Q_EMIT stageChanged(stage);
}

void PlimorOpening::dropVignette()
{
    if (!_vignette)
        return;
    // Hidden at once, deleted once the event loop is back: the change may
    // come from inside one of its own timers.
    _vignette->hide();
    _vignette->deleteLater();
    _vignette = nullptr;
}

void PlimorOpening::rebuild()
{
    switch (_stage) {
    case Stage::firstFrame:
        break;
    case Stage::house: {
        VinhetaDaCasa::Params params;
        params.preparo = vignettePreparation;
        params.suave = true;
        params.saida = vignetteExit;
        params.fundo = _context.theme().scaffoldBackground;
        params.fundoExterno = _context.surfaces().lowest;
        params.destaque = _context.colors().primary;
        params.comParticulas = true;
        params.porCartao = vignetteCard;
        // Skipping goes straight to the content, while running to the end goes on to the brand.
        params.aoPular = [this] { finish(); };
        params.aoTerminar = [this] { showBrand(); };
        _vignette = new VinhetaDaCasa(_context, std::move(params), this);
        layout()->addWidget(_vignette);
        _vignette->show();
        setFocusPolicy(Qt::StrongFocus);
        // Escape reaches keyPressEvent() only with the keyboard focus here.
        setFocus();
        break;
    }
    case Stage::plimor:
        dropVignette();
        setAccessibleName(u"Plimor"_s);
        _brandProgress = 0;
        _brandTicker.cancel();
        // With no duration for the fade there is nothing to animate: the brand appears at full
        // strength and no ticker runs.
        if (PMotion::of(_context, brandFade).count() == 0) {
            _brandProgress = 1;
        } else {
            _brandStart = Clock::instance().elapsed();
            _brandTicker = Clock::instance().schedule(VinhetaDaCasa::frameInterval, [this] { tickBrand(); });
        }
        setFocusPolicy(Qt::StrongFocus);
        setFocus();
        break;
    case Stage::done:
        _timer.cancel();
        _brandTicker.cancel();
        dropVignette();
        _lockup = QPixmap();
        setAccessibleName({});
        // The keys belong to the content from now on.
        setFocusPolicy(Qt::NoFocus);
        // Changing the policy does not take away a focus already held, so it is released
        // explicitly.
        if (hasFocus())
            clearFocus();
        // Without a builder the stage stays empty. An existing child is kept and not built twice.
        if (!_child && _build) {
            _child = _build();
            layout()->addWidget(_child);
            _child->show();
        }
        break;
    }
    update();
}

void PlimorOpening::tickBrand()
{
    // Read again at each tick: if the duration drops to zero during the fade, the next tick
    // completes it, and the division is avoided.
    const qint64 duration = PMotion::of(_context, brandFade).count();
    const qint64 elapsed = Clock::instance().elapsed() - _brandStart;
    _brandProgress = duration <= 0 ? 1 : std::clamp(qreal(elapsed) / qreal(duration), 0.0, 1.0);
    update();
    if (_brandProgress < 1)
        _brandTicker = Clock::instance().schedule(VinhetaDaCasa::frameInterval, [this] { tickBrand(); });
}

void PlimorOpening::paintEvent(QPaintEvent *)
{
    if (_stage == Stage::done)
        return;
    QPainter painter(this);
    // The background is filled in every stage before the last, so the wait for the first frame
    // already shows the theme's colour.
    painter.fillRect(rect(), _context.theme().scaffoldBackground);
    if (_stage != Stage::plimor)
        return;
    if (_lockup.isNull()) {
        // Drawn once per stage: the entrance only fades and scales it.
        Brand brand(_context, brandWidth);
        // This widget is never shown and no layout sizes it, so it takes its hinted size by hand.
        brand.resize(brand.sizeHint());
        const qreal ratio = devicePixelRatioF();
        // The pixmap has device pixels: a brand of 100 by 40 at a ratio of 1.5 needs 150 by 60,
        // and with the ratio set it still measures 100 by 40 when drawn.
        _lockup = QPixmap((QSizeF(brand.size()) * ratio).toSize());
        _lockup.setDevicePixelRatio(ratio);
        _lockup.fill(Qt::transparent);
        // Drawing children without the window background keeps the pixmap transparent around the
        // picture.
        brand.render(&_lockup, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal value = _brandProgress;
    const QPointF centre = QRectF(rect()).center();
    const QSizeF size = _lockup.deviceIndependentSize();
    painter.setOpacity(value);
    painter.translate(centre);
    // The origin is already at the centre, so the picture grows around its middle, from 0.94
    // through 0.97 at half way to full size.
    painter.scale(0.94 + 0.06 * value, 0.94 + 0.06 * value);
    painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), _lockup);
}

void PlimorOpening::keyPressEvent(QKeyEvent *event)
{
    // Escape alone: with a modifier it belongs to someone else's shortcut.
    const bool covering = _stage == Stage::house || _stage == Stage::plimor;
    // The keypad flag tells only where the key sits, so it is masked out before the modifiers are
    // compared.
    if (covering && event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A press of any mouse button ends the opening, in the first-frame stage too, where Escape is
// still passed on.
void PlimorOpening::mousePressEvent(QMouseEvent *event)
{
    if (_stage == Stage::done) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    finish();
}

} // namespace plimor

#include "moc_plimor_opening.cpp"
