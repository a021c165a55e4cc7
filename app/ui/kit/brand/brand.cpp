/*
 * Draws one SVG picture in a fixed-size widget, chosen by the symbol flag and the theme's
 * brightness. Both the size hint and the paint handler ask renderer() for the picture, which looks
 * up the theme anew at each call. An appearance change therefore needs only a repaint.
 */
#include "ui/kit/brand/brand.h"

#include "ui/kit/theme/plimor_context.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPointer>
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
    // One renderer per picture for the application: parsing is the costly
    // part. They go with the application object, not at process exit.
    static QHash<QString, QPointer<QSvgRenderer>> renderers;
    const QString path = assetPath(_symbolOnly, _context.theme().isDark());
    QPointer<QSvgRenderer> &renderer = renderers[path];
    // The application object owns the renderers, so the guarded pointer turns null once they are
    // deleted and a new one is made instead of a dangling one used.
    if (!renderer)
        renderer = new QSvgRenderer(path, QCoreApplication::instance());
    return renderer;
}

QSize Brand::sizeHint() const
{
    const QSizeF picture = renderer()->viewBoxF().size();
    // An empty view box would mean a division by zero below, so the hint falls back to a square.
    if (picture.isEmpty())
        return {qCeil(_width), qCeil(_width)};
    // With a width of 120, a view box of 300 by 100 gives 120 by 40.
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

#include "moc_brand.cpp"
