#include "runner/desktop/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace plimor {

QImage appIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/plimor/icons/plimor.svg"));
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QIcon appIcon()
{
    QIcon icon;
    // Drawn at each size instead of scaled from one, so small sizes stay sharp.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}

} // namespace plimor
