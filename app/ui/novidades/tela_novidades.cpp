/*
 * Loads the notes in the background and lists them as clickable cards, switching a stack between a
 * spinner, an empty text and the list. _carregar starts a load under a new generation number, and
 * mostrar receives the result, rebuilds the cards and emits carregado. A card opens its note in
 * the dialog, while eventFilter turns wheel movement past the top of the list into another
 * _carregar. _estado and the stack's index change together, and the wheel only counts towards a
 * reload while the list is showing.
 */
#include "ui/novidades/tela_novidades.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/novidades/imagem_novidade.h"
#include "ui/novidades/modal_novidades.h"
#include "ui/novidades/pecas_novidades.h"
#include "ui/novidades/rotulos_novidades.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Two notches of a wheel past the top refresh, so that a list scrolled
// briskly to its top does not reload by itself.
constexpr int puxarParaAtualizar = 240;
// Upper limit of a card's width, and the width at which its size hint measures the height.
constexpr int larguraCartao = 720;

// A card: the surface, rounded, its children clipped to its corners, a click
// anywhere opens its note.
class Cartao : public QWidget {
public:
    Cartao(qreal raio, QColor fundo, std::function<void()> aoTocar)
        : _raio(raio),
          _fundo(fundo),
          _aoTocar(std::move(aoTocar))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMaximumWidth(larguraCartao);
        // The text wraps and the picture keeps its ratio, so the height depends on the width;
        // without this flag layouts would not ask for it.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // As wide as a card may be; the list narrows it to what it has.
    QSize sizeHint() const override { return {larguraCartao, layout() ? layout()->heightForWidth(larguraCartao) : 0}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fundo);
        painter.drawRoundedRect(QRectF(rect()), _raio, _raio);
    }
    // The painted background is rounded already, but children would still draw square corners over
    // it. The mask cuts them off, and has to be rebuilt for each size.
    void resizeEvent(QResizeEvent *) override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _raio, _raio);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    // Acts on release and only inside the card, so dragging off before letting go cancels the
    // click.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _aoTocar();
    }
    // Keyboard counterpart of the click. Other keys go to QWidget, which ignores them so that they
    // reach the parent widgets, such as the scroll area.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            _aoTocar();
        else
            QWidget::keyPressEvent(event);
    }

private:
    qreal _raio;
    QColor _fundo;
    std::function<void()> _aoTocar;
};

} // namespace

TelaNovidades::TelaNovidades(PlimorContext &context, FonteNovidades fonte, QString idioma, TemaNovidades tema,
                             QString plataforma, std::shared_ptr<PreferenceStore> preferencias, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fonte(std::move(fonte)),
      _idioma(std::move(idioma)),
      _tema(std::move(tema)),
      _plataforma(std::move(plataforma)),
      _preferencias(std::move(preferencias))
{
    setObjectName(u"novidades-tela"_s);
    const RotulosNovidades &rotulos = RotulosNovidades::de(_idioma);
    const CoresNovidades cores = _tema.resolver(_context);
    const TextTheme &text = _context.theme().text;

    QFont fonteTitulo = fonteNovidades(_context, _tema, text.titleLarge);
    QLabel *titulo = textoNovidades(rotulos.tituloPagina, fonteTitulo, cores.texto);
    titulo->setObjectName(u"novidades-tela-titulo"_s);

    auto *carregando = new QWidget;
    layout::Column{layout::Stretch{}, layout::Aligned{new Spinner(_context), Qt::AlignHCenter}, layout::Stretch{}}
        .attachTo(carregando);
    QLabel *vazio =
        textoNovidades(rotulos.vazio, fonteNovidades(_context, _tema, text.bodyLarge), cores.textoSecundario);
    vazio->setAlignment(Qt::AlignCenter);
    vazio->setObjectName(u"novidades-vazio"_s);

    _rolagem = new QScrollArea;
    _rolagem->setObjectName(u"novidades-lista"_s);
    _rolagem->setWidgetResizable(true);
    _rolagem->setFrameShape(QFrame::NoFrame);
    _rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheel events of a scroll area arrive at its viewport, so the filter sits there and not on
    // _rolagem itself.
    _rolagem->viewport()->installEventFilter(this);
    themeScrollBars(_rolagem, _context);
    auto *lista = new QWidget;
    lista->setAutoFillBackground(false);
    _cartoes = new QVBoxLayout(lista);
    _cartoes->setContentsMargins(20, 8, 20, 24);
    _cartoes->setSpacing(14);
    _rolagem->setWidget(lista);
    _rolagem->viewport()->setAutoFillBackground(false);

    auto *corpo = new QWidget;
    _pilha = new QStackedLayout(corpo);
    // The order fixes the indices used elsewhere: 0 is the spinner in _carregar, 1 the empty text
    // and 2 the list in mostrar.
    _pilha->addWidget(carregando);
    _pilha->addWidget(vazio);
    _pilha->addWidget(_rolagem);

    layout::Column{layout::Row{titulo, layout::Stretch{}}.padding(QMargins(24, 18, 24, 10)), layout::Expanded{corpo}}
        .attachTo(this);
    // Has to come last: without a preference store the load has nothing to wait for and may reach
    // mostrar within this call, which needs _pilha and _cartoes.
    _carregar();
}

void TelaNovidades::_carregar()
{
    // Each load takes the next number and delivers only if it is still the latest. If load 1 is
    // waiting when a pull starts load 2, _geracao is 2, so load 1 finds its own 1 outdated and
    // drops its notes.
    const quint64 geracao = ++_geracao;
    _estado = Estado::carregando;
    _pilha->setCurrentIndex(0);
    // Everything the coroutine needs is a parameter, not a capture: parameters are copied into its
    // frame, while captures would die with this local lambda as soon as _carregar returns. The
    // QPointer tells it whether the page still exists after the wait.
    auto tarefa = [](FonteNovidades fonte, std::shared_ptr<PreferenceStore> preferencias, QString plataforma,
                     QPointer<TelaNovidades> tela, quint64 pedido) -> QCoro::Task<> {
        QList<Novidade> notas;
        try {
            if (preferencias)
                for (const Novidade &nota : co_await fonte.carregar(*preferencias))
                    if (nota.valeEm(plataforma) && nota.completa())
                        notas.append(nota);
        } catch (...) {
            // A failed load ends as an empty list, so the page shows the empty text and not an
            // error; a missing preference store has the same result.
            notas.clear();
        }
        // A newer load, or a page left meanwhile, drops this one.
        if (tela && tela->_geracao == pedido)
            tela->mostrar(std::move(notas));
    };
    runInBackground(tarefa(_fonte, _preferencias, _plataforma, this, geracao), u"novidades"_s);
}

void TelaNovidades::mostrar(QList<Novidade> notas)
{
    _notas = std::move(notas);
    // takeAt hands over the layout item but not its widget, so both are released separately.
    // Hiding takes the old row off the screen before its deferred deletion. The closing stretch
    // has no widget, and only its item is deleted.
    while (QLayoutItem *item = _cartoes->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const Novidade &nota : _notas) {
        // Centred in a row of its own: the column would measure an aligned
        // card's height at the column's width, wider than the card may be,
        // and the card would hold the difference as a gap.
        auto *linha = new QWidget;
        auto *centro = new QHBoxLayout(linha);
        centro->setContentsMargins(0, 0, 0, 0);
        centro->addStretch(1);
        centro->addWidget(cartao(nota));
        centro->addStretch(1);
        _cartoes->addWidget(linha);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading its
    // rows.
    _cartoes->addStretch(1);
    _estado = _notas.isEmpty() ? Estado::vazio : Estado::lista;
    _pilha->setCurrentIndex(_notas.isEmpty() ? 1 : 2);
    // The pull starts from zero on the new list, and the signal goes out last so that listeners
    // read the finished state and notes.
    _puxado = 0;
    Q_EMIT carregado();
}

QWidget *TelaNovidades::cartao(const Novidade &nota)
{
    const CoresNovidades cores = _tema.resolver(_context);
    const TextTheme &text = _context.theme().text;
    const TextoNovidade texto = nota.texto(_idioma);
    QPointer<TelaNovidades> tela(this);
    const QColor fundo =
        _context.colors().surfaceContainerLow.isValid() ? _context.colors().surfaceContainerLow : cores.superficie;
    // The callback owns a copy of the note and only a guarded pointer to the page, so it depends
    // on neither _notas nor the page staying alive. The dialog gets this single note and, with an
    // empty callback, no see-all link.
    auto *card = new Cartao(_tema.raio, fundo, [tela, nota] {
        if (!tela)
            return;
        runInBackground(mostrarNovidades(tela.data(), &tela->_context, tela->_idioma, {nota}, tela->_tema, {},
                                         pastaImagensNovidades(tela->_fonte)),
                        u"novidades"_s);
    });
    card->setObjectName(u"novidades-cartao-"_s + nota.chave());
    markCard(card);
    card->setAccessibleName(texto.titulo);
    // Radius 0 because the card's mask already clips the picture's corners.
    auto *imagem = new ImagemNovidade(_context, nota, _idioma, 0, _tema, pastaImagensNovidades(_fonte));
    // Clicks pass through the picture, and through the texts below, to the card, which is the one
    // widget that handles them.
    imagem->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont fonteTitulo = fonteNovidades(_context, _tema, text.titleMedium);
    fonteTitulo.setWeight(QFont::ExtraBold);
    auto *textos = new QWidget;
    textos->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout::Column{
        textoNovidades(rotuloNovidade(nota, _idioma), fonteNovidades(_context, _tema, text.bodySmall),
                       cores.textoSecundario),
        textoNovidades(texto.titulo, fonteTitulo, cores.texto),
        textoNovidades(texto.frase, fonteNovidades(_context, _tema, text.bodyMedium), cores.texto),
    }
        .spacing(6)
        .padding(QMargins(18, 14, 18, 18))
        .attachTo(textos);
    layout::Column{imagem, textos}.attachTo(card);
    // Comes to 280 at present; the min keeps the minimum from exceeding the card's maximum width
    // should that constant drop below 280.
    card->setMinimumWidth(std::min(larguraCartao, 280));
    return card;
}

bool TelaNovidades::eventFilter(QObject *watched, QEvent *event)
{
    // Adds up upward wheel movement while the list rests at its top. A usual notch is 120, so the
    // first brings _puxado to 120 and the second to 240, which resets it and reloads. These events
    // are consumed; any other wheel event on the list clears the sum and scrolls as usual, so only
    // an unbroken pull counts.
    if (watched == _rolagem->viewport() && event->type() == QEvent::Wheel && _estado == Estado::lista) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const int dy = wheel->angleDelta().y();
        QScrollBar *barra = _rolagem->verticalScrollBar();
        if (dy > 0 && barra->value() == barra->minimum()) {
            _puxado += dy;
            if (_puxado >= puxarParaAtualizar) {
                _puxado = 0;
                _carregar();
            }
            return true;
        }
        _puxado = 0;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_tela_novidades.cpp"
