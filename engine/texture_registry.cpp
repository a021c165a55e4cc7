/*
 * Passes the newest picture from producers to consumers, through sources found by id under one
 * lock. A mark counts the frame and posts notify() to the registry's thread, which emits the
 * signal; a consumer then fetches the picture with latestFrame(). The registry's lock is released
 * before a signal is emitted or a source copied, so a slot may call back into the registry.
 */
#include "engine/texture_registry.h"

#include <QMutexLocker>

namespace plimor {

void LatestFrameSource::publish(QImage frame)
{
    QMutexLocker locker(&_lock);
    _frame = std::move(frame);
}

QImage LatestFrameSource::copyFrame()
{
    QMutexLocker locker(&_lock);
    return _frame;
}

TextureRegistry::TextureRegistry(QObject *parent) : QObject(parent) {}

TextureId TextureRegistry::registerTexture(std::shared_ptr<TextureSource> source)
{
    // Real ids start at 1, so 0 can stand for a refused source.
    if (!source)
        return 0;
    QMutexLocker locker(&_lock);
    const TextureId id = _nextId++;
    _textures.insert(id, Entry{std::move(source), 0, false});
    return id;
}

void TextureRegistry::unregisterTexture(TextureId id)
{
    std::shared_ptr<TextureSource> released;
    {
        QMutexLocker locker(&_lock);
        auto found = _textures.find(id);
        if (found == _textures.end())
            return;
        released = std::move(found->source);
        _textures.erase(found);
    }
    // The source may be the producer's last reference: release it outside
    // the lock, and tell the consumers on the registry's thread.
    released.reset();
    QMetaObject::invokeMethod(
        this, [this, id] { Q_EMIT textureUnregistered(id); }, Qt::QueuedConnection);
}

void TextureRegistry::markFrameAvailable(TextureId id)
{
    {
        QMutexLocker locker(&_lock);
        auto found = _textures.find(id);
        if (found == _textures.end())
            return;
        ++found->frames;
        // With a notice still on its way only the count grows: three quick marks give a count of 3
        // and one signal.
        if (found->notifying)
            return;
        found->notifying = true;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { notify(id); }, Qt::QueuedConnection);
}

void TextureRegistry::notify(TextureId id)
{
    {
        QMutexLocker locker(&_lock);
        auto found = _textures.find(id);
        // The texture may have been unregistered while the notice was queued; its signal is then
        // dropped.
        if (found == _textures.end())
            return;
        // Cleared before the signal goes out, so a mark made while the slots run posts a fresh
        // notice instead of being merged into this one.
        found->notifying = false;
    }
    Q_EMIT frameAvailable(id);
}

bool TextureRegistry::contains(TextureId id) const
{
    QMutexLocker locker(&_lock);
    return _textures.contains(id);
}

QImage TextureRegistry::latestFrame(TextureId id) const
{
    std::shared_ptr<TextureSource> source;
    {
        QMutexLocker locker(&_lock);
        auto found = _textures.constFind(id);
        if (found == _textures.cend())
            return {};
        source = found->source;
    }
    // Outside the lock: a source's copy takes its own lock, and a producer
    // marking a frame must never wait for a consumer's copy.
    return source->copyFrame();
}

quint64 TextureRegistry::frameCount(TextureId id) const
{
    QMutexLocker locker(&_lock);
    auto found = _textures.constFind(id);
    return found == _textures.cend() ? 0 : found->frames;
}

} // namespace plimor

#include "moc_texture_registry.cpp"
