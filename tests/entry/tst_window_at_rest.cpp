#include "engine/host_engine.h"
#include "entry/entry_options.h"
#include "entry/production_services.h"
#include "state/change_batcher.h"
#include "state/chat/chat_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_seed.h"
#include "support/recording_clock.h"
#include "support/test_main/test_main.h"
#include "ui/kit/theme/fonts.h"
#include "ui/root/plimor_app.h"
#include "ui/root/plimor_root.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr Milliseconds frame{16};

// Every paint a widget gets, and whether it could be seen then.
class PaintRecorder : public QObject {
public:
    PaintRecorder() { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    int paints = 0;
    QStringList hidden;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            ++paints;
            auto *widget = static_cast<QWidget *>(watched);
            if (!widget->isVisible() || widget->window()->isMinimized())
                hidden << QString::fromLatin1(widget->metaObject()->className());
        }
        return false;
    }
};

} // namespace

// The signed-in window over the demo service, with a channel open, left
// alone on a manual clock: what moves ticks once a frame in all, nothing
// hidden ticks or paints, and with motion off or the window hidden nothing
// does.
class WindowAtRestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_home.isValid());
        qputenv("XDG_DATA_HOME", (_home.path() + u"/data"_s).toUtf8());
    }

    void onlyWhatShowsMoves_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("shown") << u"shown"_s;
        QTest::newRow("reduced motion") << u"reduced motion"_s;
        QTest::newRow("window hidden") << u"window hidden"_s;
    }
    void onlyWhatShowsMoves()
    {
        QFETCH(QString, condition);
        FakeService service;
        QVERIFY(service.start());
        const DemoSeed seed = seedDemo(service, u"demo-password-1"_s);
        HostEngine engine;
        const QStringList arguments{u"--service-origin="_s + service.origin(),
                                    u"--i18n-public-key="_s + seed.languagePackKey};
        PlimorState state(productionServices(EntryOptions::from(arguments, {}), engine.libraryMessenger(), false));
        const auto disposed = qScopeGuard([&state] { state.dispose(); });
        await(state.initialize());
        await(state.signIn().auth(u"login"_s, JsonMap{{u"email"_s, seed.email}, {u"password"_s, seed.password}}));
        QVERIFY(spinUntil([&] { return state.session().signedIn() && state.guilds().guilds().size() >= 2; }, 10000));
        if (condition == u"reduced motion")
            await(state.settings().updateSettings(JsonMap{{u"reduce_motion"_s, true}}));

        // The views' animations run on the process clock; the state's on its own.
        RecordingClock clock;
        ScopedClock scoped(clock);
        registerPlimorFonts();
        {
            PlimorApp app(state, nullptr, false);
            app.resize(1200, 800);
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(&app));
            const QString guild = seed.account.guildIds.first();
            const QString general = seed.account.channelIds.value(guild).first();
            await(state.links().handleLink(u"plimor://channel/"_s + general, LinkSource::desktop, false));
            QTRY_VERIFY(state.navigation().channel() && state.navigation().channel()->id() == general);
            QTRY_VERIFY(!state.chat().messages(general).isEmpty());
            if (condition == u"window hidden")
                state.batcher().setAppVisible(false);
            // What arrives and lays out first settles.
            for (int i = 0; i < 60; ++i)
                step(clock);

            PaintRecorder recorder;
            const int ticksBefore = clock.scheduledCount(frame);
            constexpr int frames = 60;
            for (int i = 0; i < frames; ++i)
                step(clock);
            const int ticks = clock.scheduledCount(frame) - ticksBefore;
            QVERIFY2(recorder.hidden.isEmpty(), qPrintable(recorder.hidden.join(u", "_s)));
            if (condition == u"shown") {
                // The demo's own frame moves in the footer and beside its messages.
                QVERIFY(recorder.paints > 0);
                QVERIFY2(ticks <= frames + 1, qPrintable(u"%1 frame ticks in %2 frames"_s.arg(ticks).arg(frames)));
            } else {
                QCOMPARE(ticks, 0);
                QCOMPARE(recorder.paints, 0);
            }
        }
    }

private:
    // One display frame: the time moves on and what it asked for is painted.
    static void step(RecordingClock &clock)
    {
        clock.advance(frame);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }

    QTemporaryDir _home;
};

PLIMOR_TEST_MAIN(WindowAtRestTest)
#include "tst_window_at_rest.moc"
