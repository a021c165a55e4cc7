#include "engine/host_engine.h"
#include "entry/plimor_entry.h"
#include "services/desktop_channel.h"
#include "state/change_batcher.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/recording_clock.h"
#include "support/ui_test.h"

#include <QMainWindow>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// A start in the background hides into the tray when there is one: the app
// is then not visible, which sounds and notifications go by, while whether
// the window has the focus stays the window's own report.
class BackgroundStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hidesIntoTheTray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("visible");
        QTest::newRow("a tray to hide into") << true << false;
        QTest::newRow("no tray: the window shows") << false << true;
    }
    void hidesIntoTheTray()
    {
        QFETCH(bool, tray);
        QFETCH(bool, visible);
        HostEngine engine;
        desktopChannel(engine.programMessenger())
            .setMethodCallHandler([tray](const MethodCall &call, MethodResult result) {
                result.success(call.method == u"trayStatus" ? QVariant(tray) : QVariant());
            });
        RecordingClock clock;
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        await(preferences->load());
        StateServices services;
        services.clock = &clock;
        services.preferences = preferences;
        services.vault = std::make_shared<MemoryVault>();
        services.systemLanguages = [] { return QStringList{u"en-US"_s}; };
        QMainWindow window;
        auto *entry = new PlimorEntry(engine, window, std::move(services), &window);

        await(entry->run({u"--start-minimized"_s}));
        QCOMPARE(entry->state().batcher().appVisible(), visible);
        QCOMPARE(window.isVisible(), visible);
        // Hiding is not a loss of focus: that is the window's own event.
        QVERIFY(entry->state().windowActive());
    }
};

PLIMOR_UI_TEST_MAIN(BackgroundStartTest)
#include "tst_background_start.moc"
