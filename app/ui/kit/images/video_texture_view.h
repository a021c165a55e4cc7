#pragma once

#include "engine/texture_registry.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

// The picture of one video renderer of the media plugin: the newest frame of
// its texture, scaled to fit inside the view and centred, mirrored when
// asked. It reads a frame only when the registry marks one and the view is
// visible, so a hidden view costs nothing and a slow one skips frames.
class VideoTextureView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored)

public:
    explicit VideoTextureView(TextureRegistry *registry, QWidget *parent = nullptr);

    void setTexture(std::optional<TextureId> texture);
    const std::optional<TextureId> &texture() const { return _texture; }
    void setMirrored(bool mirrored);
    bool mirrored() const { return _mirrored; }
    // The frames taken for painting so far.
    quint64 framesShown() const { return _framesShown; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<TextureRegistry> _registry;
    std::optional<TextureId> _texture;
    bool _mirrored = false;
    quint64 _framesShown = 0;
    QImage _frame;
};

} // namespace plimor
