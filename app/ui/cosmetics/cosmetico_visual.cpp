/*
 * Draws one catalogue item through a child picture view and moves it with a transform worked out
 * from the clock at paint time. Size, item and pixel ratio go through rechoose, which sets the
 * asked pixels, the view's options and the geometry; whether the loop runs is settled apart from
 * that, in atualizar. A tick changes no state here: it repaints the child, whose callback reads
 * the item and the phase afresh. The chosen picture depends on `_pixels`, so that field has to be
 * current before options or size hint are asked for.
 */
#include "cosmetico_visual.h"

#include "ui/kit/controls/hidden_from_readers.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/theme/plimor_context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plimor {

// The initialisers run in the order the fields are declared, so `_item` already holds the moved
// item when `_relogio` asks it for the cycle length.
CosmeticoVisual::CosmeticoVisual(PlimorContext &context, CosmeticoItem item, qreal tamanho, bool animar,
                                 QWidget *avatar, PlimorImage::ErrorBuilder reserva, QWidget *parent, Clock &clock)
    : QWidget(parent),
      _context(context),
      _item(std::move(item)),
      _tamanho(tamanho),
      _animar(animar),
      _reserva(std::move(reserva)),
      _relogio(clock, _item.duracao(), this),
      _emVista(new TickerWatch(context, this, TickerWatch::Scope::inView)),
      _avatar(avatar)
{
    // A picture: a screen reader passes over it and what it holds.
    hideFromScreenReaders(CosmeticoVisual::staticMetaObject);
    setObjectName(QStringLiteral("cosmetico-visual"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // At rest the picture stands at the start of its cycle.
    _relogio.stop(0);
    // Ticking is separate from running: this follows the view's visibility, while atualizar starts
    // and stops the loop.
    _relogio.setTicking(_emVista->enabled());
    if (_avatar)
        _avatar->setParent(this);
    // Has to come before imageOptions() and sizeHint(): both ask midia(), which chooses by
    // `_pixels`.
    _pixels = pixelsPara(_tamanho, devicePixelRatioF());
    _imagem = new PlimorImage(context, imageOptions(), this);
    _imagem->setObjectName(QStringLiteral("cosmetico-imagem"));
    connect(&_relogio, &DecorAnimation::ticked, _imagem, qOverload<>(&QWidget::update));
    connect(_emVista, &TickerWatch::changed, this, [this](bool seen) { _relogio.setTicking(seen); });
    connect(&_context, &PlimorContext::appearanceChanged, this, &CosmeticoVisual::atualizar);
    connect(&_context, &PlimorContext::tickersChanged, this, &CosmeticoVisual::atualizar);
    setFixedSize(sizeHint());
    place();
    atualizar();
}

CosmeticoVisual::~CosmeticoVisual()
{
    // A window closed as it is destroyed hides it once more, after its
    // clock has gone: the watch must not reach it then.
    disconnect(_emVista, nullptr, this, nullptr);
}

void CosmeticoVisual::setCampos(CosmeticoItem item, qreal tamanho, bool animar)
{
    // The three fields are set before the calls below, which read nothing but the fields. rechoose
    // comes first so that atualizar finds the picture view already holding the new options.
    _item = std::move(item);
    _tamanho = tamanho;
    _animar = animar;
    rechoose();
    atualizar();
}

int CosmeticoVisual::pixelsPara(qreal largura, qreal razao)
{
    // Rounded up, then held within the bounds: 100 at ratio 1.5 asks 150, 40 at ratio 1 is raised
    // to 64, and 600 at ratio 2 is cut from 1200 to 1024.
    const qreal pixels = std::ceil(largura * razao);
    return int(std::clamp<qreal>(pixels, menorPedido, maiorPedido));
}

QTransform CosmeticoVisual::transformacao(std::optional<CosmeticoMovimento> movimento, double t, const QRectF &box)
{
    // One cycle is `t` from 0 to 1, a full turn of `x`. Each movement gives the same picture at
    // both ends, so the loop closes without a jump.
    const double x = 2 * std::numbers::pi * t;
    const QPointF centre = box.center();
    QTransform transform;
    if (!movimento)
        return transform;
    switch (*movimento) {
    case CosmeticoMovimento::rotacao:
        // The last call acts on the picture first: its centre goes to the origin, is turned there
        // and is moved back.
        transform.translate(centre.x(), centre.y());
        transform.rotateRadians(x);
        transform.translate(-centre.x(), -centre.y());
        break;
    case CosmeticoMovimento::pulso: {
        // The scale is 1 at `t` 0 and shrinks to 0.94 at 0.5, so the picture never grows past its
        // box.
        const double scale = 0.97 + 0.03 * std::cos(x);
        transform.translate(centre.x(), centre.y());
        transform.scale(scale, scale);
        transform.translate(-centre.x(), -centre.y());
        break;
    }
    case CosmeticoMovimento::flutuar:
        // For a box 200 high the picture is 5 lower at `t` 0.25 and 5 higher at 0.75.
        transform.translate(0, 0.025 * std::sin(x) * box.height());
        break;
    }
    return transform;
}

QSize CosmeticoVisual::sizeHint() const
{
    const CosmeticoMidia &media = midia();
    // A picture of 400 by 300 shown 120 wide gets a height of 90; fractions are rounded up below
    // so the box is not smaller than the picture.
    const qreal height = _tamanho * qreal(media.altura()) / qreal(media.largura());
    return QSize(int(std::ceil(_tamanho)), int(std::ceil(height)));
}

PlimorImage::Options CosmeticoVisual::imageOptions() const
{
    const CosmeticoMidia &media = midia();
    PlimorImage::Options options;
    // The address is the picture's identity: another one loads anew rather
    // than showing the old picture under the new item.
    options.url = media.uri().toString();
    options.fit = BoxFit::contain;
    // Decoded no wider than the file itself.
    const qreal ratio = devicePixelRatioF();
    // In logical units: a file 200 pixels wide on a screen of ratio 2 is asked at 100, even when
    // `_tamanho` is 160.
    const qreal width = std::min<qreal>(_tamanho, qreal(media.largura()) / ratio);
    options.width = width;
    options.height = width * qreal(media.altura()) / qreal(media.largura());
    options.errorBuilder = _reserva;
    const CosmeticoVisual *self = this;
    // Nothing is fixed when the options are built: each call reads the current movement and phase,
    // so a tick needs a repaint and no new options.
    options.paintTransform = [self](const QRectF &box) {
        return transformacao(self->_item.movimento(), self->_relogio.value(), box);
    };
    return options;
}

void CosmeticoVisual::rechoose()
{
    _pixels = pixelsPara(_tamanho, devicePixelRatioF());
    _imagem->setOptions(imageOptions());
    setFixedSize(sizeHint());
    place();
}

void CosmeticoVisual::atualizar()
{
    const bool corre = _animar && _item.movimento() && !_context.animationsDisabled() && _context.tickersEnabled();
    // An appearance change that alters neither the decision nor the cycle length ends here, so a
    // running loop is not restarted.
    if (corre == _corre && _relogio.duration() == _item.duracao())
        return;
    _corre = corre;
    if (corre) {
        // A new length applies from a new start; the loop goes on from where
        // it stood.
        const double phase = _relogio.value();
        _relogio.stop(phase);
        _relogio.setDuration(_item.duracao());
        _relogio.repeat();
    } else {
        _relogio.setDuration(_item.duracao());
        _relogio.stop(0);
    }
    // The phase may have gone back to 0, and the picture has to show that without waiting for a
    // tick.
    _imagem->update();
}

void CosmeticoVisual::place()
{
    const QRect box = rect();
    _imagem->setGeometry(box);
    if (_avatar) {
        QSize avatarSize = _avatar->size();
        // A size set on the avatar beforehand is kept; without one it takes its hint, cut to the
        // picture's box.
        if (!_avatar->testAttribute(Qt::WA_Resized))
            avatarSize = _avatar->sizeHint().boundedTo(box.size());
        QRect area(QPoint(0, 0), avatarSize);
        area.moveCenter(box.center());
        _avatar->setGeometry(area);
        // Keeps the avatar beneath the picture view, its sibling, so a frame or an effect is drawn
        // over it.
        _avatar->lower();
    }
}

void CosmeticoVisual::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void CosmeticoVisual::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The screen is known now: a sharper one asks for a larger picture.
    if (pixelsPara(_tamanho, devicePixelRatioF()) != _pixels)
        rechoose();
}

} // namespace plimor

#include "moc_cosmetico_visual.cpp"
