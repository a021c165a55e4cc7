/*
 * Shows notes in a dialog, one page at a time, and marks them as seen after it closes.
 * verificarNovidades() gets the notes from the service, and mostrarNovidades() opens the dialog
 * and waits for its result. ModalNovidades builds the title row and the buttons once, while
 * montarPagina() replaces the scrolled body for the page in _indice. The buttons close through
 * fechar(), whose result tells the waiting coroutine whether to call aoVerTodas.
 */
#include "ui/novidades/modal_novidades.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/novidades/imagem_novidade.h"
#include "ui/novidades/pecas_novidades.h"
#include "ui/novidades/rotulos_novidades.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t cruz = 59737;

// The row of page marks: the current one wider and in the primary colour.
class MarcasPagina : public QWidget {
public:
    MarcasPagina(int total, CoresNovidades cores, QWidget *parent = nullptr)
        : QWidget(parent),
          _total(total),
          _cores(cores)
    {
        setFixedHeight(7);
        // The marks themselves take 13 * total + 5, so this leaves 6 pixels to spare: 50 for three
        // marks that take 44.
        setMinimumWidth(total * 13 + 11);
    }
    void setAtual(int atual)
    {
        _atual = atual;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Every mark but the current one takes 7 plus a gap of 6, and the current one takes 18:
        // three marks make 2 * 13 + 18 = 44. The sum does not depend on which mark is current, so
        // the row stays in place from page to page.
        const int largura = (_total - 1) * (7 + 6) + 18;
        qreal x = (width() - largura) / 2.0;
        for (int i = 0; i < _total; ++i) {
            const qreal w = i == _atual ? 18 : 7;
            QColor cor = i == _atual ? _cores.primaria : _cores.textoSecundario;
            if (i != _atual)
                cor.setAlphaF(0.35);
            painter.setBrush(cor);
            painter.drawRoundedRect(QRectF(x, 0, w, 7), 3.5, 3.5);
            x += w + 6;
        }
    }

private:
    int _total;
    int _atual = 0;
    CoresNovidades _cores;
};

// A bullet's dot, on the middle of its item's first line.
class PontoItem : public QWidget {
public:
    PontoItem(QColor cor, int alturaLinha) : _cor(cor)
    {
        setObjectName(QStringLiteral("novidades-ponto"));
        setFixedSize(6, alturaLinha);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_cor);
        // With a line height of 20 the dot spans 7 to 13, centred on 10.
        painter.drawEllipse(QRectF(0, height() / 2.0 - 3, 6, 6));
    }

private:
    QColor _cor;
};

void depurar(const QString &linha)
{
    qDebug().noquote() << u"novidades: "_s + linha;
}

} // namespace

// The leading slash makes the folder replace the feed's whole path while its scheme and host stay:
// a feed at /a/b.json gives /assets/novidades/ on the same host.
QString pastaImagensNovidades(const FonteNovidades &fonte)
{
    return QUrl(fonte.url).resolved(QUrl(u"/assets/novidades/"_s)).toString(QUrl::FullyEncoded);
}

ModalNovidades::ModalNovidades(PlimorContext &context, QList<Novidade> novidades, QString idioma, TemaNovidades tema,
                               std::function<void()> aoVerTodas, QString pastaImagens, DialogRoute *route,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _novidades(std::move(novidades)),
      _idioma(std::move(idioma)),
      _tema(std::move(tema)),
      _aoVerTodas(std::move(aoVerTodas)),
      _pastaImagens(std::move(pastaImagens)),
      _route(route)
{
    setObjectName(u"novidades-modal"_s);
    const RotulosNovidades &rotulos = RotulosNovidades::de(_idioma);
    const CoresNovidades cores = _tema.resolver(_context);
    const TextTheme &text = _context.theme().text;
    setAccessibleName(rotulos.tituloModal);

    auto *icone = new GlyphView(PGlyph::fill(glifoEstrelas), 22, cores.primaria);
    QFont fonteTitulo = fonteNovidades(_context, _tema, text.titleMedium);
    fonteTitulo.setBold(true);
    QLabel *titulo = textoNovidades(rotulos.tituloModal, fonteTitulo, cores.primaria);
    titulo->setWordWrap(false);
    auto *x = new BotaoNovidades(_context, PGlyph::lineOnly(cruz), rotulos.fechar, cores.textoSecundario,
                                 [this] { fechar(); });
    x->setObjectName(u"novidades-x"_s);

    _rolagem = new QScrollArea;
    _rolagem->setWidgetResizable(true);
    _rolagem->setFrameShape(QFrame::NoFrame);
    _rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport stays unfilled so that the rounded surface drawn in paintEvent() shows through.
    _rolagem->viewport()->setAutoFillBackground(false);
    themeScrollBars(_rolagem, _context);

    // A single note gets no marks, so _marcas has to be tested before each use.
    if (_novidades.size() > 1) {
        auto *marcas = new MarcasPagina(int(_novidades.size()), cores);
        marcas->setObjectName(u"novidades-marcas"_s);
        _marcas = marcas;
    }
    const QFont fonteBotao = fonteNovidades(_context, _tema, text.labelLarge);
    auto *pular = new BotaoNovidades(_context, rotulos.pular, fonteBotao, cores.textoSecundario, std::nullopt,
                                     [this] { fechar(); });
    pular->setObjectName(u"novidades-pular"_s);
    _anterior = new BotaoNovidades(_context, rotulos.anterior, fonteBotao, cores.primaria, std::nullopt,
                                   [this] { irPara(_indice - 1); });
    _anterior->setObjectName(u"novidades-anterior"_s);
    // One button serves as next and as finish. The choice is made on the click from the current
    // _indice, by the same last-page test that montarPagina() uses for the label.
    _principal = new BotaoNovidades(_context, rotulos.proxima, fonteBotao, cores.sobrePrimaria, cores.primaria, [this] {
        if (_indice >= _novidades.size() - 1)
            fechar();
        else
            irPara(_indice + 1);
    });
    _principal->setObjectName(u"novidades-ok"_s);
    // Both labels fit: the button keeps its width from page to page.
    _principal->setText(rotulos.entendi.size() > rotulos.proxima.size() ? rotulos.entendi : rotulos.proxima);
    // The longer label, by number of characters, is in place only for this measurement;
    // montarPagina() then sets the one that fits the page.
    _principal->setMinimumWidth(_principal->sizeHint().width());

    layout::Column{
        layout::Row{icone, layout::Space{8}, titulo, layout::Stretch{}, x}.padding(QMargins(20, 14, 12, 4)),
        layout::Expanded{_rolagem},
        _marcas ? layout::Item(layout::Aligned{_marcas, Qt::AlignHCenter}) : layout::Item(layout::Space{0}),
        layout::Row{pular, layout::Stretch{}, _anterior, layout::Space{8}, _principal}.padding(
            QMargins(16, 12, 20, 18)),
    }
        .attachTo(this);
    // Has to come last, as it uses the scroll area, the marks and both buttons made above. It also
    // reads the first note, so the list must not be empty; mostrarNovidades() returns early in
    // that case.
    montarPagina();
}

void ModalNovidades::irPara(int indice)
{
    // An index outside the list or equal to the current one is ignored, so _indice stays valid for
    // montarPagina().
    if (indice < 0 || indice >= _novidades.size() || indice == _indice)
        return;
    _indice = indice;
    montarPagina();
}

void ModalNovidades::montarPagina()
{
    const RotulosNovidades &rotulos = RotulosNovidades::de(_idioma);
    const CoresNovidades cores = _tema.resolver(_context);
    const TextTheme &text = _context.theme().text;
    const Novidade &nota = _novidades[_indice];
    const TextoNovidade texto = nota.texto(_idioma);

    // The body is made anew for each note: its picture is the note's own.
    auto *corpo = new QWidget;
    corpo->setObjectName(u"novidades-corpo"_s);
    corpo->setAutoFillBackground(false);
    auto *coluna = new QVBoxLayout(corpo);
    coluna->setContentsMargins(20, 8, 20, 8);
    coluna->setSpacing(8);
    coluna->addWidget(new ImagemNovidade(_context, nota, _idioma, 14, _tema, _pastaImagens));
    coluna->addSpacing(4);
    QLabel *rotulo = textoNovidades(rotuloNovidade(nota, _idioma), fonteNovidades(_context, _tema, text.bodySmall),
                                    cores.textoSecundario);
    rotulo->setObjectName(u"novidades-rotulo"_s);
    coluna->addWidget(rotulo);
    QFont fonteTitulo = fonteNovidades(_context, _tema, text.headlineSmall);
    fonteTitulo.setWeight(QFont::ExtraBold);
    QLabel *titulo = textoNovidades(texto.titulo, fonteTitulo, cores.texto);
    titulo->setObjectName(u"novidades-titulo"_s);
    coluna->addWidget(titulo);
    coluna->addWidget(textoNovidades(texto.frase, fonteNovidades(_context, _tema, text.bodyLarge), cores.texto));
    const QFont fonteItem = fonteNovidades(_context, _tema, text.bodyMedium);
    for (const QString &item : texto.itens) {
        // The dot is as tall as one line of the item's font and aligned to the top, so it stays
        // beside the first line when the text wraps.
        auto *ponto = new PontoItem(cores.primaria, QFontMetrics(fonteItem).height());
        auto *linha = new QHBoxLayout;
        linha->setSpacing(10);
        linha->setContentsMargins(2, 0, 0, 0);
        linha->addWidget(ponto, 0, Qt::AlignTop);
        linha->addWidget(textoNovidades(item, fonteItem, cores.texto), 1);
        coluna->addLayout(linha);
    }
    // Here the callback only decides whether the button exists. The click closes the dialog with a
    // result, and mostrarNovidades() makes the call.
    if (_aoVerTodas) {
        auto *verTodas =
            new BotaoNovidades(_context, rotulos.verTodas, fonteNovidades(_context, _tema, text.labelLarge),
                               cores.primaria, std::nullopt, [this] { fechar(true); });
        verTodas->setObjectName(u"novidades-ver-todas"_s);
        coluna->addWidget(verTodas, 0, Qt::AlignLeft);
    }
    coluna->addStretch(1);
    if (_corpo)
        _corpo->deleteLater();
    _corpo = corpo;
    // The scroll area owns the body from here on and destroys the one it held, so no pointer to a
    // widget of an earlier page may be kept.
    _rolagem->setWidget(corpo);
    // QScrollArea::setWidget() turns the automatic background on, so it has to be switched off
    // again after the call.
    corpo->setAutoFillBackground(false);

    // The cast holds because the constructor stores nothing but a MarcasPagina in _marcas.
    if (_marcas)
        static_cast<MarcasPagina *>(_marcas)->setAtual(_indice);
    _anterior->setVisible(_indice >= 1);
    // With three notes, index 2 is the last page and shows the closing label; indices 0 and 1 show
    // the one for the next page.
    const bool ultima = _indice == _novidades.size() - 1;
    _principal->setText(ultima ? rotulos.entendi : rotulos.proxima);
    _principal->setAccessibleName(_principal->text());
    _principal->update();
    // The new note may need another height: the dialog places itself again.
    if (_route)
        QCoreApplication::postEvent(_route.data(), new QEvent(QEvent::LayoutRequest));
}

QSize ModalNovidades::sizeHint() const
{
    const int largura = _tema.larguraMaxima;
    return {largura, heightForWidth(largura)};
}

// If the layout asks for 400 and the scroll area for 250 of that, the fixed rows take 150. A body
// of 500 then gives 150 + 500 + 2 = 652, which a parent 700 high limits to 630.
int ModalNovidades::heightForWidth(int width) const
{
    // The fixed rows as they ask, the body as tall as its text wraps at this
    // width (it scrolls past 90 % of the window).
    const int fixas = layout()->sizeHint().height() - _rolagem->sizeHint().height();
    int corpo = 0;
    if (_corpo && _corpo->layout()) {
        // The picture and wrapped text make the height depend on the width. When the layout gives
        // no positive height for it, the body's plain size hint is used.
        const int hfw = _corpo->layout()->hasHeightForWidth() ? _corpo->layout()->heightForWidth(width) : -1;
        corpo = hfw > 0 ? hfw : _corpo->sizeHint().height();
    }
    int altura = fixas + corpo + 2;
    if (const QWidget *janela = parentWidget())
        altura = std::min(altura, int(janela->height() * 0.9));
    return altura;
}

// The panel draws its own rounded surface, which is why the viewport and the body must not fill
// theirs.
void ModalNovidades::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_tema.resolver(_context).superficie);
    painter.drawRoundedRect(QRectF(rect()), _tema.raio, _tema.raio);
}

// Closes with the text "verTodas" or with an empty value. mostrarNovidades() compares against that
// exact text, so both places have to change together. Without a route nothing happens.
void ModalNovidades::fechar(bool verTodas)
{
    if (_route)
        _route->close(verTodas ? QVariant(u"verTodas"_s) : QVariant());
}

// The parameters are taken by value because the coroutine goes on using them after it suspends.
// The context is a plain pointer and has to outlive the dialog.
QCoro::Task<> mostrarNovidades(QPointer<QWidget> view, PlimorContext *context, QString idioma,
                               QList<Novidade> novidades, TemaNovidades tema, std::function<void()> aoVerTodas,
                               QString pastaImagens)
{
    if (novidades.isEmpty() || !view)
        co_return;
    const bool comVerTodas = bool(aoVerTodas);
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const DialogBuilder builder = [context, idioma, novidades, tema, comVerTodas,
                                   pastaImagens](DialogRoute &route) -> QWidget * {
        // The dialog gets an empty function that merely marks the button as wanted; the real
        // callback stays in this coroutine.
        return new ModalNovidades(*context, novidades, idioma, tema, comVerTodas ? [] {} : std::function<void()>(),
                                  pastaImagens, &route);
    };
    const QVariant resultado = co_await plimorDialog(view, context, builder);
    // Called only after the dialog has closed, so whatever the callback opens does not compete
    // with it. Any other result ends here without a call.
    if (resultado.toString() == u"verTodas" && aoVerTodas)
        aoVerTodas();
}

QCoro::Task<> verificarNovidades(QPointer<QWidget> view, PlimorContext *context, std::function<void()> aoVerTodas,
                                 FonteNovidades fonte, QString idioma, TemaNovidades tema,
                                 std::shared_ptr<PreferenceStore> preferencias)
{
    // Whatever is thrown below ends in the debug log, so a failed check does not reach the caller.
    try {
        if (!preferencias)
            co_return;
        // The service works on a reference to the store; the shared pointer held by this coroutine
        // keeps the store alive across the waits.
        const QList<Novidade> novidades = co_await ServicoNovidades::paraMostrar(fonte, *preferencias);
        // The view is tested after the wait, as it may have been destroyed in the meantime; its
        // QPointer is then null.
        if (novidades.isEmpty() || !view)
            co_return;
        co_await mostrarNovidades(view, context, idioma, novidades, tema, aoVerTodas, pastaImagensNovidades(fonte));
        // Runs once the dialog is over and covers the whole list, including pages that were not
        // opened. An exception before this point skips it, leaving the notes unmarked.
        co_await ServicoNovidades::marcarVista(novidades, *preferencias);
    } catch (...) {
        depurar(describeException(std::current_exception()));
    }
}

} // namespace plimor

#include "moc_modal_novidades.cpp"
