/*
 * Shows a note's picture by walking down a chain of sources: remote, built-in, then a drawn
 * placeholder. The constructor picks where the chain starts, mostrar builds the view for one
 * source, and falhou steps on when the image reports a failure. After construction _fonte only
 * moves forward along that chain, so the placeholder is its end and is built once.
 */
#include "ui/novidades/imagem_novidade.h"

#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/novidades/pecas_novidades.h"
#include "ui/novidades/rotulos_novidades.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QRegion cantos(const QRect &rect, qreal raio)
{
    // A radius of 0 gives the plain rectangle; the page's cards pass 0 because they clip their own
    // corners.
    if (raio <= 0)
        return QRegion(rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), raio, raio);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

ImagemNovidade::ImagemNovidade(PlimorContext &context, Novidade novidade, QString idioma, qreal raio,
                               TemaNovidades tema, QString confiavel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _novidade(std::move(novidade)),
      _idioma(std::move(idioma)),
      _raio(raio),
      _tema(std::move(tema)),
      _confiavel(std::move(confiavel))
{
    setObjectName(u"novidade-imagem-"_s + _novidade.chave());
    setAccessibleName(_novidade.texto(_idioma).titulo);
    setAccessibleDescription(RotulosNovidades::de(_idioma).tituloModal);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // imagem wins over imagemLocal, and a value that does not begin with "http" counts as a
    // built-in path even when it sits in imagem. With a remote imagem and imagemLocal "a.png",
    // _local keeps "a.png" as the fallback; with imagem "b.png", _local is "b.png" and imagemLocal
    // goes unused.
    const QString fonte = _novidade.imagem.isEmpty() ? _novidade.imagemLocal : _novidade.imagem;
    _local = fonte.startsWith(u"http") ? _novidade.imagemLocal : fonte;
    if (fonte.isEmpty())
        mostrar(Fonte::nenhuma);
    else if (fonte.startsWith(u"http"))
        mostrar(Fonte::remota);
    else
        mostrar(Fonte::local);
}

void ImagemNovidade::mostrar(Fonte fonte)
{
    _fonte = fonte;
    // Deleted later, not at once: falhou can bring control here from inside the old image's own
    // updated signal.
    if (_imagem) {
        _imagem->deleteLater();
        _imagem = nullptr;
    }
    if (fonte == Fonte::nenhuma) {
        if (!_marcador) {
            const CoresNovidades cores = _tema.resolver(_context);
            _marcador = new QWidget(this);
            _marcador->setObjectName(u"novidade-imagem-indisponivel"_s);
            auto *icone = new GlyphView(PGlyph::fill(glifoEstrelas), 44, cores.primaria);
            QLabel *linha =
                textoNovidades(RotulosNovidades::de(_idioma).imagemIndisponivel,
                               fonteNovidades(_context, _tema, _context.theme().text.bodySmall), cores.textoSecundario);
            linha->setAlignment(Qt::AlignCenter);
            layout::Column{layout::Stretch{}, layout::Aligned{icone, Qt::AlignHCenter}, layout::Space{8},
                           layout::Aligned{linha, Qt::AlignHCenter}, layout::Stretch{}}
                .padding(12)
                .attachTo(_marcador);
            _marcador->setGeometry(rect());
            _marcador->show();
        }
        update();
        return;
    }
    PlimorImage::Options options;
    const QString endereco = fonte == Fonte::remota ? _novidade.imagem : _local;
    // Built-in pictures are files of the program's resources.
    options.url = fonte == Fonte::remota ? endereco : u"asset:"_s + endereco;
    options.fit = BoxFit::cover;
    options.trusted = _confiavel;
    // No error view: a failure moves on to the next source.
    options.errorBuilder = [](PlimorContext &, const QString &) { return new QWidget; };
    _imagem = new PlimorImage(_context, options, this);
    _imagem->setGeometry(rect());
    _imagem->setMask(cantos(rect(), _raio));
    _imagem->show();
    // Comparing the pointer keeps a late signal from a replaced image from moving the chain on a
    // second time.
    connect(_imagem, &PlimorImage::updated, this, [this, imagem = _imagem] {
        if (imagem == _imagem && imagem->phase() == PlimorImage::Phase::failed)
            falhou();
    });
    // A failure during construction precedes the connection above, so the phase is read here as
    // well. Queuing lets this call, and the constructor that may have made it, finish before
    // falhou replaces the image.
    if (_imagem->phase() == PlimorImage::Phase::failed)
        QMetaObject::invokeMethod(
            this, [this] { falhou(); }, Qt::QueuedConnection);
}

void ImagemNovidade::falhou()
{
    // A remote picture without a _local goes straight to the placeholder; once there, further
    // failures change nothing.
    if (_fonte == Fonte::remota && !_local.isEmpty())
        mostrar(Fonte::local);
    else if (_fonte != Fonte::nenhuma)
        mostrar(Fonte::nenhuma);
}

void ImagemNovidade::resizeEvent(QResizeEvent *)
{
    if (_imagem) {
        _imagem->setGeometry(rect());
        // A mask is a fixed region that does not follow the widget's size, so it is computed again
        // on each resize.
        _imagem->setMask(cantos(rect(), _raio));
    }
    if (_marcador)
        _marcador->setGeometry(rect());
}

void ImagemNovidade::paintEvent(QPaintEvent *)
{
    // A picture fills the widget by itself; the rounded surface is painted only behind the
    // placeholder.
    if (_fonte != Fonte::nenhuma)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = _context.colors();
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface);
    painter.drawRoundedRect(QRectF(rect()), _raio, _raio);
}

} // namespace plimor

#include "moc_imagem_novidade.cpp"
