#include "runner/generated_plugins.h"

#include "engine/plugin_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>

namespace plimor {

namespace {

Q_LOGGING_CATEGORY(pluginsLog, "plimor.plugins", QtWarningMsg)

using RegisterEntry = void (*)(PluginRegistrar &);

// A plugin module lies next to the executable (the build tree) or in the
// installed library folder. Only these two folders are searched: a module
// found anywhere else would be code nobody installed.
RegisterEntry loadModuleEntry(const QString &fileName, const char *symbol)
{
    const QDir executableFolder(QCoreApplication::applicationDirPath());
    const QStringList candidates{executableFolder.filePath(fileName),
                                 executableFolder.filePath(QStringLiteral("../lib/") + fileName)};
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: the plugin's objects live as long as the engine.
        QLibrary module(path);
        module.setLoadHints(QLibrary::PreventUnloadHint);
        if (auto entry = reinterpret_cast<RegisterEntry>(module.resolve(symbol)))
            return entry;
        qCWarning(pluginsLog, "%s", qPrintable(module.errorString()));
    }
    return nullptr;
}

} // namespace

void registerGeneratedPlugins(PluginRegistry &registry)
{
    // The media plugin first: the library's voice and call engines reach it
    // over its channel as soon as they start. The desktop channel is not a
    // plugin: the application delegate attaches it to the messenger itself.
    const RegisterEntry media =
        loadModuleEntry(QStringLiteral("libplimor_media_plugin.so"), "plimor_media_plugin_register");
    if (!media) {
        // Calls then fail as unanswered on the media channel; the rest of
        // the client works.
        qCWarning(pluginsLog, "The media plugin could not be loaded; voice and calls are unavailable");
        return;
    }
    if (registry.registerPlugin(QStringLiteral("media"), media))
        qCInfo(pluginsLog, "registered: media");
}

} // namespace plimor
