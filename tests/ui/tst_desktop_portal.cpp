#include "support/ui_test.h"
#include "ui/kit/theme/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The settings portal as the desktop offers it, answering every key it
// knows wrapped once more, as older portals do.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QVariantMap values;
    int reads = 0;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(group + u'/' + key))));
    }
};

} // namespace

// Against a portal on a private session bus (ui_desktop_portal_bus); with
// no session bus it has nothing to talk to and skips.
class DesktopPortalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("No session bus");
        _portal.values = {{u"org.freedesktop.appearance/color-scheme"_s, 2u},
                          {u"org.gnome.desktop.interface/enable-animations"_s, false}};
        QVERIFY(
            bus.registerObject(u"/org/freedesktop/portal/desktop"_s, &_portal, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(u"org.freedesktop.portal.Desktop"_s));
    }

    // Asking waits for the first frame: until start() nothing is asked,
    // and then the answers come without the caller waiting for them.
    void readsThePortalOnlyOnceStarted()
    {
        DesktopAppearanceWatcher watcher;
        QTest::qWait(50);
        QCOMPARE(_portal.reads, 0);
        QCOMPARE(watcher.appearance(), DesktopAppearance());

        int changes = 0;
        connect(&watcher, &DesktopAppearanceWatcher::changed, this, [&changes] { ++changes; });
        watcher.start();
        QCOMPARE(watcher.appearance(), DesktopAppearance());
        QTRY_COMPARE(_portal.reads, 2);
        QTRY_COMPARE(watcher.appearance(), (DesktopAppearance{Brightness::light, false}));
        QCOMPARE(changes, 2);

        watcher.start();
        QTest::qWait(50);
        QCOMPARE(_portal.reads, 2);
    }

private:
    FakePortal _portal;
};

PLIMOR_UI_TEST_MAIN(DesktopPortalTest)
#include "tst_desktop_portal.moc"
