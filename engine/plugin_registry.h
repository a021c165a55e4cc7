#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace plimor {

class Messenger;
class PlatformViewRegistry;
class TextureRegistry;

// What one plugin receives at start-up: the program's messenger on which it
// creates its channels, the texture registry, the platform views (none when
// the host offers none), and a place to keep the objects that answer those
// channels for as long as the program runs.
class PluginRegistrar {
public:
    PluginRegistrar(QString key, Messenger &messenger, TextureRegistry &textures,
                    PlatformViewRegistry *platformViews = nullptr)
        : _key(std::move(key)),
          _messenger(messenger),
          _textures(textures),
          _platformViews(platformViews)
    {}

    const QString &key() const { return _key; }
    Messenger &messenger() const { return _messenger; }
    TextureRegistry &textures() const { return _textures; }
    PlatformViewRegistry *platformViews() const { return _platformViews; }

    // The registrar owns what the plugin publishes; the objects are destroyed
    // with the registry, the last published first.
    void publish(std::unique_ptr<QObject> object);
    QObject *published() const { return _published.empty() ? nullptr : _published.back().get(); }

private:
    friend class PluginRegistry;
    QString _key;
    Messenger &_messenger;
    TextureRegistry &_textures;
    PlatformViewRegistry *_platformViews = nullptr;
    std::vector<std::unique_ptr<QObject>> _published;
};

// The plugins of the program, by key, in the order they were registered.
class PluginRegistry {
public:
    using Entry = std::function<void(PluginRegistrar &)>;

    PluginRegistry(Messenger &messenger, TextureRegistry &textures, PlatformViewRegistry *platformViews = nullptr);
    ~PluginRegistry();
    PluginRegistry(const PluginRegistry &) = delete;
    PluginRegistry &operator=(const PluginRegistry &) = delete;

    // Calls the plugin's registration entry with a registrar of its own.
    // A key can be registered once; a second registration is refused and
    // returns false, so that two plugins never fight over one name.
    bool registerPlugin(const QString &key, const Entry &entry);

    bool hasPlugin(const QString &key) const;
    PluginRegistrar *registrarFor(const QString &key) const;
    QObject *valuePublishedByPlugin(const QString &key) const;
    QStringList keys() const;

private:
    Messenger &_messenger;
    TextureRegistry &_textures;
    PlatformViewRegistry *_platformViews = nullptr;
    std::vector<std::unique_ptr<PluginRegistrar>> _registrars;
};

} // namespace plimor
