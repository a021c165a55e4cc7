/*
 * Turns the module's theme into fonts, labels and hand-painted buttons. A caller takes a font from
 * fonteNovidades and passes it to textoNovidades or to the text form of BotaoNovidades. Whether
 * the button holds a valid glyph then decides its size, corner radius and content, so sizeHint and
 * paintEvent must agree on that test.
 */
#include "ui/novidades/pecas_novidades.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

namespace plimor {

QFont fonteNovidades(const PlimorContext &context, const TemaNovidades &tema, const PTextStyle &style)
{
    PTextStyle proprio = style;
    // The theme's face goes in front and the style's own families stay behind it as fallbacks. A
    // face already in the list keeps its place, even when it is not first.
    if (!tema.fonte.isEmpty() && !proprio.families.contains(tema.fonte))
        proprio.families.prepend(tema.fonte);
    return context.font(proprio);
}

QLabel *textoNovidades(const QString &texto, const QFont &fonte, const QColor &cor, QWidget *parent)
{
    auto *label = new QLabel(texto, parent);
    // QLabel's default is to guess the format, which would render markup found in a note's text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fonte);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cor);
    label->setPalette(palette);
    return label;
}

BotaoNovidades::BotaoNovidades(PlimorContext &context, QString texto, QFont fonte, QColor cor,
                               std::optional<QColor> fundo, Action aoTocar, QWidget *parent)
    : PControl(context, std::move(aoTocar), parent),
      _fonte(std::move(fonte)),
      _cor(cor),
      _fundo(fundo)
{
    setText(texto);
    setAccessibleName(texto);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

BotaoNovidades::BotaoNovidades(PlimorContext &context, PGlyph glifo, QString dica, QColor cor, Action aoTocar,
                               QWidget *parent)
    : PControl(context, std::move(aoTocar), parent),
      _cor(cor),
      _glifo(glifo)
{
    setAccessibleName(dica);
    plainToolTip(this, dica);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize BotaoNovidades::sizeHint() const
{
    if (_glifo.isValid())
        return {36, 36};
    const QFontMetricsF metrics(_fonte);
    // Text 60.2 wide and 17.5 high gives 61 + 36 = 97 by max(40, 18 + 20) = 40; the height grows
    // past 40 only with a larger font.
    return {qCeil(metrics.horizontalAdvance(text())) + 36, std::max(40, qCeil(metrics.height()) + 20)};
}

void BotaoNovidades::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height makes the icon form a circle: 36 less the 1-pixel inset on each side is 34,
    // so the radius is 17.
    const qreal raio = _glifo.isValid() ? body.height() / 2 : 12;
    painter.setPen(Qt::NoPen);
    if (_fundo)
        painter.setBrush(*_fundo);
    else
        painter.setBrush(Qt::NoBrush);
    if (_fundo)
        painter.drawRoundedRect(body, raio, raio);
    // The hover and press tint goes over the fill but under the label, so the text keeps its full
    // colour.
    painter.setBrush(stateLayer(_fundo ? context().colors().onPrimary : _cor, underMouse(), isDown()));
    painter.drawRoundedRect(body, raio, raio);
    if (_glifo.isValid()) {
        paintGlyph(painter, body, _glifo, 20, _cor);
    } else {
        painter.setFont(_fonte);
        painter.setPen(_cor);
        painter.drawText(body, Qt::AlignCenter, text());
    }
    paintFocusRing(painter, this, body, raio, context());
}

} // namespace plimor

#include "moc_pecas_novidades.cpp"
