#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>

#include <memory>

namespace plimor {

// What a texture shows. The registry asks for the current frame on the
// consumer's thread while the producer may be writing the next one, so
// copyFrame() must be safe against the producer.
class TextureSource {
public:
    virtual ~TextureSource() = default;
    virtual QImage copyFrame() = 0;
};

// The usual source: the producer hands over whole frames and the consumer
// reads the newest. QImage shares its pixels, so reading costs no copy; the
// producer must not paint into an image it already handed over.
class LatestFrameSource final : public TextureSource {
public:
    void publish(QImage frame);
    QImage copyFrame() override;

private:
    QMutex _lock;
    QImage _frame;
};

using TextureId = qint64;

// Textures that producers (video renderers on their own threads) fill and
// the user interface reads. Registering, marking a frame and unregistering
// may happen on any thread; frameAvailable and textureUnregistered are
// emitted on the registry's thread. Marks made while one is still on its way
// are merged: a consumer always reads the newest frame, never a queue.
class TextureRegistry : public QObject {
    Q_OBJECT
public:
    explicit TextureRegistry(QObject *parent = nullptr);

    // Ids start at 1 and are never given twice.
    TextureId registerTexture(std::shared_ptr<TextureSource> source);
    void unregisterTexture(TextureId id);
    void markFrameAvailable(TextureId id);

    bool contains(TextureId id) const;
    // The current frame of the texture; a null image for an unknown id or a
    // source that has nothing yet.
    QImage latestFrame(TextureId id) const;
    // How many marks the texture has received, merged or not.
    quint64 frameCount(TextureId id) const;

Q_SIGNALS:
    void frameAvailable(plimor::TextureId id);
    void textureUnregistered(plimor::TextureId id);

private:
    struct Entry {
        std::shared_ptr<TextureSource> source;
        quint64 frames = 0;
        bool notifying = false;
    };
    void notify(TextureId id);

    mutable QMutex _lock;
    QHash<TextureId, Entry> _textures;
    TextureId _nextId = 1;
};

} // namespace plimor
