/*
 * Keeps one registrar per plugin key, in registration order, and passes it to the plugin's entry,
 * which reaches the shared services and publishes objects through it. Lookups by key go through
 * registrarFor(), a walk over that list. The messenger and the registries are only borrowed, so
 * they must outlive this object.
 */
#include "engine/plugin_registry.h"

namespace plimor {

void PluginRegistrar::publish(std::unique_ptr<QObject> object)
{
    if (object)
        _published.push_back(std::move(object));
}

PluginRegistry::PluginRegistry(Messenger &messenger, TextureRegistry &textures, PlatformViewRegistry *platformViews)
    : _messenger(messenger),
      _textures(textures),
      _platformViews(platformViews)
{}

PluginRegistry::~PluginRegistry()
{
    // Later plugins may stand on earlier ones: tear down in reverse order.
    while (!_registrars.empty()) {
        auto &published = _registrars.back()->_published;
        // A vector does not promise in which order it destroys its elements, so they are popped
        // one at a time, last first.
        while (!published.empty())
            published.pop_back();
        _registrars.pop_back();
    }
}

bool PluginRegistry::registerPlugin(const QString &key, const Entry &entry)
{
    if (key.isEmpty() || hasPlugin(key))
        return false;
    // Stored before the entry runs, so hasPlugin() already answers true for this key inside the
    // entry.
    _registrars.push_back(std::make_unique<PluginRegistrar>(key, _messenger, _textures, _platformViews));
    if (entry)
        entry(*_registrars.back());
    return true;
}

bool PluginRegistry::hasPlugin(const QString &key) const
{
    return registrarFor(key) != nullptr;
}

PluginRegistrar *PluginRegistry::registrarFor(const QString &key) const
{
    for (const auto &registrar : _registrars)
        if (registrar->key() == key)
            return registrar.get();
    return nullptr;
}

QObject *PluginRegistry::valuePublishedByPlugin(const QString &key) const
{
    PluginRegistrar *registrar = registrarFor(key);
    // Null means an unknown key or a plugin that has published nothing; hasPlugin() tells them
    // apart.
    return registrar ? registrar->published() : nullptr;
}

QStringList PluginRegistry::keys() const
{
    QStringList keys;
    for (const auto &registrar : _registrars)
        keys.append(registrar->key());
    return keys;
}

} // namespace plimor
