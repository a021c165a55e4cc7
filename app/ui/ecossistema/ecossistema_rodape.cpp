/*
 * Builds the footer that lists the other brands, the social links and the maker's line. The
 * constructor lays out the fixed frame, fills it through mostrar with data it has at hand, then
 * starts _carregar, which shows stored data and newer data as each arrives. Every arrival goes
 * through mostrar, which throws away the cards and chips and makes new ones. Their presses end in
 * _abrir, which lets nothing but https addresses out. Because loading can outlast the widget, a
 * shared flag tells the coroutine whether the footer still exists.
 */
#include "ui/ecossistema/ecossistema_rodape.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/ecossistema/cartao_marca.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace detail {

// The brand cards in as many columns as the width holds, 10 apart.
class GradeMarcas : public QWidget {
public:
    static constexpr int espaco = 10;

    explicit GradeMarcas(QWidget *parent = nullptr) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Makes the surrounding layout ask heightForWidth, as the number of rows depends on the
        // width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes ownership of the new cards and deletes the old ones at once, so the new list must not
    // contain a card from the old one.
    void setCartoes(QList<CartaoMarca *> cartoes)
    {
        qDeleteAll(_cartoes);
        _cartoes = std::move(cartoes);
        for (CartaoMarca *cartao : _cartoes) {
            cartao->setParent(this);
            // A child added to a parent that is already visible stays hidden until it is shown.
            cartao->show();
        }
        posicionar();
        updateGeometry();
    }
    const QList<CartaoMarca *> &cartoes() const { return _cartoes; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int largura) const override
    {
        if (_cartoes.isEmpty())
            return 0;
        const int colunas = EcossistemaRodape::colunas(largura);
        // Rounds up to whole rows: 7 cards in 3 columns give (7 + 2) / 3 = 3. With 84 pixel cards
        // that is 3 * 84 + 2 * 10 = 272 pixels high.
        const int linhas = int((_cartoes.size() + colunas - 1) / colunas);
        return linhas * altura() + (linhas - 1) * espaco;
    }
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 600)}; }

protected:
    void resizeEvent(QResizeEvent *) override { posicionar(); }

private:
    // The row height is that of the tallest card, and at least 84. Each card has a fixed height,
    // so setGeometry cannot stretch a shorter one; it keeps its size at the top of its slot.
    int altura() const
    {
        int maior = 84;
        for (const CartaoMarca *cartao : _cartoes)
            maior = std::max(maior, cartao->height());
        return maior;
    }
    void posicionar()
    {
        const int colunas = EcossistemaRodape::colunas(width());
        const qreal largura = (width() - (colunas - 1) * espaco) / qreal(colunas);
        const int h = altura();
        for (qsizetype i = 0; i < _cartoes.size(); ++i) {
            const int coluna = int(i % colunas), linha = int(i / colunas);
            // The edges are rounded, not the widths, so no pixels are lost along the row. At 845
            // wide with 4 columns a card is 203.75: the first ends at 204, the second runs from
            // 214 to 418, and the last ends exactly at 845.
            const int x = qRound(coluna * (largura + espaco));
            _cartoes[i]->setGeometry(x, linha * (h + espaco), qRound((coluna + 1) * (largura + espaco) - espaco) - x,
                                     h);
        }
    }

    QList<CartaoMarca *> _cartoes;
};

namespace {

// A link chip: its label, a tap opens its address.
class ChipRede : public QAbstractButton {
public:
    ChipRede(PlimorContext &context, const QString &rotulo) : _context(context)
    {
        setText(rotulo);
        setAccessibleName(rotulo);
        setObjectName(u"ecossistema-rede-"_s + rotulo);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(_context.font(_context.theme().text.labelLarge));
        // Leaves 12 pixels at each side of the label and 6 above and below.
        return {qCeil(metrics.horizontalAdvance(text())) + 24, qCeil(metrics.height()) + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &scheme = _context.colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(scheme.outlineVariant, 1));
        painter.setBrush(stateLayer(scheme.onSurface, underMouse(), isDown()));
        painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        painter.setPen(scheme.onSurface);
        painter.setFont(_context.font(_context.theme().text.labelLarge));
        painter.drawText(body, Qt::AlignCenter, text());
        paintFocusRing(painter, this, body, body.height() / 2, _context);
    }

private:
    PlimorContext &_context;
};

QLabel *linhaSimples(PlimorContext &context, const QString &texto, const PTextStyle &style, const QColor &cor)
{
    auto *label = new QLabel(texto);
    // Shows the text literally. Some of it comes from loaded data, and QLabel would otherwise
    // render anything that looks like rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(context.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cor);
    label->setPalette(palette);
    return label;
}

// The card around the footer, announced as one group under its title.
class CartaoRodape : public QWidget {
public:
    explicit CartaoRodape(PlimorContext &context) : _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &scheme = _context.colors();
        painter.setPen(QPen(scheme.outlineVariant, 1));
        // Falls back to the plain surface when the scheme leaves the container colour unset.
        painter.setBrush(scheme.surfaceContainerLow.isValid() ? scheme.surfaceContainerLow : scheme.surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }

private:
    PlimorContext &_context;
};

} // namespace

} // namespace detail

using detail::CartaoMarca;

// The limits are inclusive: 560 gives 3 columns and 559 gives 2. The result is never below 1,
// which the grid relies on when it divides by it.
int EcossistemaRodape::colunas(int largura)
{
    return largura >= 840 ? 4 : largura >= 560 ? 3 : largura >= 340 ? 2 : 1;
}

// Resolving "/" against the address drops its path, query and fragment and keeps the scheme, host
// and port. A source at /a/b.json therefore yields the root of its host, and the cards accept
// logos from there.
QString EcossistemaRodape::pastaLogos(const QString &url)
{
    return QUrl(url).resolved(QUrl(u"/"_s)).toString(QUrl::FullyEncoded);
}

EcossistemaRodape::EcossistemaRodape(PlimorContext &context, QString produto, QString assinatura,
                                     EcossistemaFonte fonte, std::shared_ptr<PreferenceStore> preferencias,
                                     QWidget *parent)
    : QWidget(parent),
      _context(context),
      _produto(std::move(produto)),
      _assinatura(std::move(assinatura)),
      _fonte(std::move(fonte)),
      _preferencias(std::move(preferencias)),
      _dados(ecossistemaRetrato())
{
    setObjectName(u"ecossistema-rodape"_s);
    const ColorScheme &scheme = _context.colors();
    const TextTheme &text = _context.theme().text;
    const QString titulo = rotuloEcossistema(u"titulo"_s, idioma());
    auto *cartao = new detail::CartaoRodape(_context);
    cartao->setAccessibleName(titulo);
    QLabel *rotuloTitulo = detail::linhaSimples(_context, titulo, text.titleMedium, scheme.onSurface);
    rotuloTitulo->setObjectName(u"ecossistema-titulo"_s);
    _grade = new detail::GradeMarcas;
    _redesTitulo = detail::linhaSimples(_context, rotuloEcossistema(u"redes"_s, idioma()), text.labelLarge,
                                        scheme.onSurfaceVariant);
    _redes = new QWidget;
    _chips = new WrapLayout(8, 8, WrapLayout::Lines::packed, _redes);
    auto *divisor = new QFrame;
    divisor->setFixedHeight(1);
    divisor->setAutoFillBackground(true);
    QPalette palette = divisor->palette();
    palette.setColor(QPalette::Window, scheme.outlineVariant);
    divisor->setPalette(palette);
    _empresa = detail::linhaSimples(_context, QString(), text.bodySmall, scheme.onSurfaceVariant);
    _empresa->setObjectName(u"ecossistema-empresa"_s);
    QLabel *assinaturaLinha = detail::linhaSimples(_context, _assinatura, text.bodySmall, scheme.onSurfaceVariant);
    assinaturaLinha->setObjectName(u"ecossistema-assinatura"_s);
    layout::Column{rotuloTitulo,   layout::Space{12}, _grade,  layout::Space{14}, _redesTitulo, layout::Space{6},
                   _redes,         layout::Space{14}, divisor, layout::Space{10}, _empresa,     layout::Space{4},
                   assinaturaLinha}
        .padding(18)
        .attachTo(cartao);
    layout::Column{cartao}.attachTo(this);
    // Needs the grid, chips and labels made above. The argument is a copy, so mostrar can move it
    // back into _dados.
    mostrar(_dados);
    // Started last, because the task calls mostrar and must find the widgets in place.
    runInBackground(_carregar(), u"ecossistema"_s);
}

// The flag is shared with _carregar, which may still be waiting. It reads the flag after each wait
// and leaves the footer alone once it is false.
EcossistemaRodape::~EcossistemaRodape()
{
    *_vivo = false;
}

// Portuguese stands in while the context names no language.
QString EcossistemaRodape::idioma() const
{
    const QString language = _context.language();
    return language.isEmpty() ? u"pt"_s : language;
}

QList<CartaoMarca *> EcossistemaRodape::cartoes() const
{
    return _grade->cartoes();
}

// Replaces what the footer shows and tells listeners through atualizado. Old cards and chips are
// deleted immediately, so this must not be called from within one of their own clicks.
void EcossistemaRodape::mostrar(EcossistemaDados dados)
{
    _dados = std::move(dados);
    const QString confiavel = pastaLogos(_fonte.url);
    QList<CartaoMarca *> cartoes;
    for (const EcossistemaMarca &marca : _dados.marcas) {
        // The product the footer sits in is not listed among its own links.
        if (marca.id == _produto)
            continue;
        const QString url = marca.url;
        cartoes.append(new CartaoMarca(
            _context, marca, marca.texto(idioma()), [this, url] { _abrir(url); }, confiavel));
    }
    _grade->setCartoes(std::move(cartoes));
    while (QLayoutItem *item = _chips->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the chip goes first and the item
        // after it.
        delete item->widget();
        delete item;
    }
    const QList<QPair<QString, QString>> redes = _dados.todasRedes();
    for (const auto &[rotulo, endereco] : redes) {
        auto *chip = new detail::ChipRede(_context, rotulo);
        connect(chip, &QAbstractButton::clicked, this, [this, url = endereco] { _abrir(url); });
        _chips->addWidget(chip);
    }
    // The heading and the chips are hidden together, so a list without links leaves no lone title.
    _redesTitulo->setVisible(!redes.isEmpty());
    _redes->setVisible(!redes.isEmpty());
    // The registration number stays off the line until the maker gives one.
    _empresa->setText(_dados.cnpj.isEmpty() ? _dados.razaoSocial : _dados.razaoSocial + u" · CNPJ "_s + _dados.cnpj);
    updateGeometry();
    // Sent last, so listeners find the new cards and the new size hint.
    Q_EMIT atualizado();
}

QCoro::Task<> EcossistemaRodape::_carregar()
{
    // Everything used across the waits is copied into the coroutine's frame, since the footer and
    // its members may be destroyed meanwhile. After a wait, no member may be touched before *vivo
    // has been checked.
    const std::shared_ptr<bool> vivo = _vivo;
    const std::shared_ptr<PreferenceStore> preferencias = _preferencias;
    const EcossistemaFonte fonte = _fonte;
    // Without a preference store neither step can run, and the footer keeps the data it started
    // with.
    if (!preferencias)
        co_return;
    std::optional<EcossistemaDados> guardados = co_await fonte.carregarRapido(*preferencias);
    if (!*vivo)
        co_return;
    // Shown before the second request starts, so the user need not wait for it. An empty result
    // leaves the present content as it is.
    if (guardados)
        mostrar(std::move(*guardados));
    std::optional<EcossistemaDados> novos = co_await fonte.atualizar(*preferencias);
    if (*vivo && novos)
        mostrar(std::move(*novos));
}

// Opens a link in the system browser. The addresses come from loaded data, so one that fails
// strict parsing or has a scheme other than https is dropped without a message, as is a press
// while there is no app state.
void EcossistemaRodape::_abrir(const QString &endereco)
{
    const QUrl url(endereco, QUrl::StrictMode);
    PlimorState *state = _context.app();
    if (!url.isValid() || url.scheme() != u"https" || !state)
        return;
    // A browser that does not start is no news worth a message here.
    runInBackground(state->settings().openExternal(endereco), u"ecossistema link"_s);
}

// Makes the footer for this client, owned by `parent`. Without an app state it gets the default
// source and no preference store, so _carregar returns at once and the starting data stays.
EcossistemaRodape *ecossistemaDoCliente(PlimorContext &context, QWidget *parent)
{
    PlimorState *state = context.app();
    const QString releaseOrigin = u"https://"_s + build::webHost;
    // True only when the app runs against an origin other than the release host. The source then
    // receives that origin, and so the logo folder can follow it.
    const bool outroServico = state && state->services().publicOrigin != releaseOrigin;
    EcossistemaFonte fonte = state ? EcossistemaFonte::padrao(outroServico ? state->services().publicOrigin : QString(),
                                                              *state->services().clock)
                                   : EcossistemaFonte::padrao();
    // The first text is the product id that mostrar compares with each brand to leave this app's
    // own card out.
    return new EcossistemaRodape(context, u"plimor"_s, u"Plimor by Wendax"_s, std::move(fonte),
                                 state ? state->services().preferences : nullptr, parent);
}

} // namespace plimor

#include "moc_ecossistema_rodape.cpp"
