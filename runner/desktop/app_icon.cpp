#include "runner/desktop/app_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace plimor {

namespace {

QIcon drawnIcon()
{
    QIcon icon;
    // Drawn at each size instead of scaled from one, so small sizes stay sharp.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}

// The icon is set before the window shows, but drawing eight sizes of the
// picture costs more than a tenth of the first frame, and only some window
// systems ever ask for it (X11 does as the window opens; Wayland and the
// offscreen platform never do). So the sizes are drawn on the first
// question, and every answer is that of the drawn icon.
class MarkIconEngine final : public QIconEngine {
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("PlimorMark"); }
    QIconEngine *clone() const override { return new MarkIconEngine(*this); }

private:
    const QIcon &drawn()
    {
        if (_drawn.isNull())
            _drawn = drawnIcon();
        return _drawn;
    }

    QIcon _drawn;
};

} // namespace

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
    return QIcon(new MarkIconEngine);
}

} // namespace plimor
