/*
 * Draws the logo from an SVG resource picked by form and theme, at a width fixed by the caller.
 * The size hint and the painting ask the same shared renderer lookup, so both go by one picture,
 * and a theme change takes effect at the next repaint.
 */
#include "ui/design/brand.h"

#include "ui/design/plimor_context.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace plimor {

Brand::Brand(PlimorContext &context, qreal width, bool symbolOnly, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _width(width),
      _symbolOnly(symbolOnly)
{
    setAccessibleName(QStringLiteral("Plimor"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QString Brand::assetPath(bool symbolOnly, bool darkTheme)
{
    const char *name = symbolOnly ? "symbol-color" : darkTheme ? "lockup-color" : "lockup-on-light";
    return QStringLiteral(":/assets/brand/%1.svg").arg(QLatin1String(name));
}

QSvgRenderer *Brand::renderer() const
{
    // One renderer per picture for the process: parsing is the costly part.
    static QHash<QString, QSvgRenderer *> renderers;
    const QString path = assetPath(_symbolOnly, _context.theme().isDark());
    // The entry is held by reference so that a new renderer lands in the table itself. Renderers
    // are kept for good and shared by widgets of the same picture.
    QSvgRenderer *&renderer = renderers[path];
    if (!renderer)
        renderer = new QSvgRenderer(path);
    return renderer;
}

QSize Brand::sizeHint() const
{
    const QSizeF picture = renderer()->viewBoxF().size();
    // Guards the division below: a file without a usable view box gets a square instead.
    if (picture.isEmpty())
        return {qCeil(_width), qCeil(_width)};
    // A width of 100 with a 300 by 90 view box gives a height of 30.
    return {qCeil(_width), qCeil(_width * picture.height() / picture.width())};
}

void Brand::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer *svg = renderer();
    // Scaled to fit without cropping, centred.
    QSizeF picture = svg->viewBoxF().size();
    picture.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - picture.width()) / 2, (height() - picture.height()) / 2), picture);
    svg->render(&painter, box);
}

} // namespace plimor
