#include "core/async/async.h"
#include "core/build_constants.h"
#include "engine/host_engine.h"
#include "entry/entry_options.h"
#include "entry/plimor_entry.h"
#include "entry/production_services.h"
#include "services/video_surfaces.h"
#include "services/webrtc_binding.h"
#include "services/window_call_presentation.h"
#include "ui/kit/theme/fonts.h"
#include "ui/root/main_call_window.h"

#include <QCoreApplication>
#include <QMainWindow>

// The one entry that the program calls once its window and plugins are up.
// It is looked up by this unmangled name, so the program needs none of the
// library's headers.
extern "C" __attribute__((visibility("default"))) void plimor_app_start(plimor::HostEngine *engine,
                                                                        QMainWindow *window);

void plimor_app_start(plimor::HostEngine *engine, QMainWindow *window)
{
    using namespace plimor;
    // Missing fonts fall back to the system's; start-up goes on. Only the
    // start-up view's faces here: the run registers the rest.
    registerStartupFonts();
    const QStringList arguments = QCoreApplication::arguments();
    const EntryOptions options = EntryOptions::from(arguments, qEnvironmentVariable("PLIMOR_SERVICE_ORIGIN"));
    if (!options.refusal.isEmpty())
        qWarning("%s", qPrintable(options.refusal));
    StateServices services = productionServices(options, engine->libraryMessenger(), build::qaRuntime(),
                                                qEnvironmentVariable("PLIMOR_QA_SESSION_FILE"));
    services.callPresentation = std::make_shared<WindowCallPresentation>(std::make_shared<MainCallWindow>(*window));
    services.textures = &engine->textures();
    services.videoSurfaces =
        std::make_shared<PluginVideoSurfaces>(WebRtcBinding(engine->libraryMessenger()), engine->textures());
    // A child of the window: it goes with it, before the engine.
    auto *entry = new PlimorEntry(*engine, *window, std::move(services), window);
    runInBackground(entry->run(arguments), QStringLiteral("start-up"));
}
