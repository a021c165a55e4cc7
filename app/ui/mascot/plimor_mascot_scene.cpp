/*
 * Draws one shared picture in the largest square that fits the widget, centred, so it is never
 * stretched; the scene and mood reach only the accessible description.
 */
#include "ui/mascot/plimor_mascot_scene.h"

#include <QPainter>
#include <QSvgRenderer>

namespace plimor {

PlimorMascotScene::PlimorMascotScene(PlimorContext &, QString scene, QString mood, int size, QWidget *parent)
    : QWidget(parent),
      _size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleDescription(scene + u'/' + mood);
}

void PlimorMascotScene::paintEvent(QPaintEvent *)
{
    // Static, so the file is loaded on the first paint only.
    static QSvgRenderer renderer(QStringLiteral(":/assets/brand/mascot.svg"));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    renderer.render(&painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

} // namespace plimor

#include "moc_plimor_mascot_scene.cpp"
