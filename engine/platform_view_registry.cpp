#include "engine/platform_view_registry.h"

namespace plimor {

PlatformViewRegistry::PlatformViewRegistry(QObject *parent) : QObject(parent) {}

bool PlatformViewRegistry::registerViewFactory(const QString &viewType, Factory factory, QObject *context)
{
    if (viewType.isEmpty() || !factory || _factories.contains(viewType))
        return false;
    Entry entry{std::move(factory), {}};
    if (context)
        entry.contextWatch =
            connect(context, &QObject::destroyed, this, [this, viewType] { unregisterViewFactory(viewType); });
    _factories.insert(viewType, std::move(entry));
    return true;
}

void PlatformViewRegistry::unregisterViewFactory(const QString &viewType)
{
    const auto found = _factories.find(viewType);
    if (found == _factories.end())
        return;
    disconnect(found->contextWatch);
    _factories.erase(found);
}

PlatformViewRegistry::View PlatformViewRegistry::createView(const QString &viewType, const QVariant &arguments)
{
    const auto found = _factories.constFind(viewType);
    if (found == _factories.cend())
        return {};
    // The id is taken even when the factory fails, so that an id is never
    // seen twice by a plugin.
    const PlatformViewId id = _nextId++;
    // A copy: the factory may register or unregister factories itself.
    const Factory factory = found->factory;
    QObject *object = factory(id, arguments);
    if (!object)
        return {};
    return View{id, object};
}

} // namespace plimor

#include "moc_platform_view_registry.cpp"
