/*
 * Paints one brand as a clickable card: a logo or a badge on top, then the name and up to two
 * lines of description. The constructor fixes the height from the font metrics, picks the logo for
 * the theme and starts loading it as a child image. The badge is the fallback, used when there is
 * no logo, no folder to take it from, or the load fails. paintEvent draws all but the logo, so its
 * offsets must agree with the height and the image position set in the constructor.
 */
#include "ui/ecossistema/cartao_marca.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace plimor::detail {

namespace {

constexpr int margem = 12;
constexpr int alturaLogo = 30;

// At most `linhas` lines of `texto` in `largura`, the last cut with an
// ellipsis when more would follow.
QStringList linhasCortadas(const QString &texto, const QFont &fonte, qreal largura, int linhas)
{
    QStringList resultado;
    QTextLayout layout(texto, fonte);
    layout.beginLayout();
    qsizetype inicio = 0;
    while (resultado.size() < linhas) {
        QTextLine linha = layout.createLine();
        if (!linha.isValid())
            break;
        linha.setLineWidth(largura);
        resultado.append(texto.mid(linha.textStart(), linha.textLength()).trimmed());
        // Marks the first character not yet placed on a line; anything from here on did not fit.
        inicio = linha.textStart() + linha.textLength();
    }
    layout.endLayout();
    if (inicio < texto.size() && !resultado.isEmpty()) {
        const QFontMetricsF metrics(fonte);
        // The remaining text is joined to the last line so that eliding has something to cut. If
        // two lines hold characters 0 to 69 of 80, the second gets the last ten appended and is
        // cut back to the width with an ellipsis.
        resultado.last() =
            metrics.elidedText(resultado.last() + u' ' + texto.mid(inicio).trimmed(), Qt::ElideRight, largura);
    }
    return resultado;
}

} // namespace

CartaoMarca::CartaoMarca(PlimorContext &context, EcossistemaMarca marca, std::optional<QString> descricao,
                         std::function<void()> aoTocar, QString confiavel, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _marca(std::move(marca)),
      _descricao(std::move(descricao))
{
    setObjectName(u"ecossistema-marca-"_s + _marca.id);
    setAccessibleName(_marca.nome);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const TextTheme &text = _context.theme().text;
    const int textos = QFontMetrics(_context.font(text.titleMedium)).height() + 2 +
                       (_descricao ? 2 * QFontMetrics(_context.font(text.bodySmall)).height() : 0);
    // With a 20 pixel name and 16 pixel description lines this gives 24 + 30 + 8 + 54 = 116.
    // Without a description it is 24 + 30 + 8 + 22 = 84. Two lines are reserved even if the
    // description fills one.
    setFixedHeight(std::max(84, margem * 2 + alturaLogo + 8 + textos));
    connect(this, &QAbstractButton::clicked, this, [acao = std::move(aoTocar)] { acao(); });
    // The white logo is used on a dark theme if the brand has one; otherwise the colour logo,
    // which may be missing as well.
    _logo = _context.theme().isDark() && _marca.logoBranco ? _marca.logoBranco : _marca.logoCor;
    if (!_logo || confiavel.isEmpty())
        return;
    PlimorImage::Options options;
    options.url = *_logo;
    options.height = alturaLogo;
    options.width = 96;
    options.fit = BoxFit::contain;
    options.trusted = confiavel;
    // A failed image shows an empty widget, as the card draws its own badge instead.
    options.errorBuilder = [](PlimorContext &, const QString &) { return new QWidget; };
    _imagem = new PlimorImage(_context, options, this);
    // Lets clicks and hover on the logo reach the card beneath it.
    _imagem->setAttribute(Qt::WA_TransparentForMouseEvents);
    _imagem->setAccessibleName(QString());
    _imagem->setGeometry(margem, margem, 96, alturaLogo);
    // Must come before the phase check below, which may turn the badge back on.
    _selo = false;
    connect(_imagem, &PlimorImage::updated, this, [this] {
        if (_imagem && _imagem->phase() == PlimorImage::Phase::failed)
            mostrarSelo();
    });
    // The load may have failed before the signal was connected, so the phase is also checked once
    // by hand.
    if (_imagem->phase() == PlimorImage::Phase::failed)
        mostrarSelo();
}

void CartaoMarca::mostrarSelo()
{
    _selo = true;
    if (_imagem) {
        _imagem->hide();
        // Deleted later because this can run inside the image's own updated signal. Clearing the
        // pointer makes a further call harmless.
        _imagem->deleteLater();
        _imagem = nullptr;
    }
    update();
}

void CartaoMarca::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = _context.colors();
    const TextTheme &text = _context.theme().text;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one pixel outline on whole pixels.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(scheme.outlineVariant, 1));
    painter.setBrush(stateLayer(scheme.onSurface, underMouse(), isDown()));
    painter.drawRoundedRect(body, 12, 12);
    if (_selo) {
        // A brand without a colour of its own borrows the theme's primary; the badge is filled
        // with it at 18 percent opacity.
        const QColor destaque = _marca.cor ? QColor::fromRgba(*_marca.cor) : scheme.primary;
        QColor fundo = destaque;
        fundo.setAlphaF(0.18);
        const QRectF selo(margem, margem, alturaLogo, alturaLogo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fundo);
        painter.drawRoundedRect(selo, 8, 8);
        painter.setPen(scheme.onSurface);
        painter.setFont(_context.font(text.titleMedium));
        painter.drawText(selo, Qt::AlignCenter, _marca.nome.left(1).toUpper());
    }
    const qreal largura = width() - 2 * margem;
    // Starts at 12 + 30 + 8 = 50, the same sum the constructor used for the height.
    qreal y = margem + alturaLogo + 8;
    const QFont fonteNome = _context.font(text.titleMedium);
    painter.setFont(fonteNome);
    painter.setPen(scheme.onSurface);
    const QFontMetricsF metricsNome(fonteNome);
    painter.drawText(QRectF(margem, y, largura, metricsNome.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metricsNome.elidedText(_marca.nome, Qt::ElideRight, largura));
    y += metricsNome.height() + 2;
    if (_descricao) {
        const QFont fonteDescricao = _context.font(text.bodySmall);
        painter.setFont(fonteDescricao);
        painter.setPen(scheme.onSurfaceVariant);
        const qreal altura = QFontMetricsF(fonteDescricao).height();
        for (const QString &linha : linhasCortadas(*_descricao, fonteDescricao, largura, 2)) {
            painter.drawText(QRectF(margem, y, largura, altura), Qt::AlignLeft | Qt::AlignVCenter, linha);
            y += altura;
        }
    }
    paintFocusRing(painter, this, body, 12, _context);
}

} // namespace plimor::detail

#include "moc_cartao_marca.cpp"
