/*
 * Shows the newest frame of one registry texture, scaled to fit and centred. Registry signals
 * drive it: a marked frame is fetched and kept in _frame, and paintEvent draws that copy without
 * asking the registry. Changing or losing the texture replaces the kept frame.
 */
#include "ui/kit/images/video_texture_view.h"

#include <QPainter>

namespace plimor {

VideoTextureView::VideoTextureView(TextureRegistry *registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    if (!_registry)
        return;
    connect(_registry, &TextureRegistry::frameAvailable, this, [this](TextureId id) {
        // A frame marked while the view is hidden is not fetched, so the earlier picture stays
        // until the next mark.
        if (id != _texture || !isVisible())
            return;
        _frame = _registry->latestFrame(id);
        ++_framesShown;
        update();
    });
    connect(_registry, &TextureRegistry::textureUnregistered, this, [this](TextureId id) {
        // Clearing the texture also drops its last frame, so nothing of it is painted any more.
        if (id == _texture)
            setTexture(std::nullopt);
    });
}

void VideoTextureView::setTexture(std::optional<TextureId> texture)
{
    if (texture == _texture)
        return;
    _texture = texture;
    // A frame already there shows at once; the next mark brings the rest.
    _frame = _registry && _texture ? _registry->latestFrame(*_texture) : QImage();
    update();
}

void VideoTextureView::setMirrored(bool mirrored)
{
    if (mirrored == _mirrored)
        return;
    _mirrored = mirrored;
    update();
}

void VideoTextureView::paintEvent(QPaintEvent *)
{
    if (_frame.isNull() || width() <= 0 || height() <= 0)
        return;
    // A 1920 by 1080 frame in a 400 by 400 view becomes 400 by 225.
    const QSizeF fitted = QSizeF(_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(QRectF(rect()).center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (_mirrored) {
        // About the view's vertical middle, where the centred picture sits.
        painter.translate(width(), 0);
        // Together with the shift, x becomes width - x, which maps the centred target onto itself.
        painter.scale(-1, 1);
    }
    painter.drawImage(target, _frame);
}

} // namespace plimor

#include "moc_video_texture_view.cpp"
