/*
 * Drives the platform view registry of a fresh HostEngine through its public calls. A factory goes
 * in under a type name, createView runs it and hands back an id with an object, and the tests
 * compare both halves with what the factory saw. Objects come back as raw pointers that the caller
 * must own, while a factory can be bound to the life of a QObject. A plugin reaches the same
 * registry through its registrar.
 */
#include "engine/host_engine.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <memory>

using namespace plimor;

// Platform views: one factory per view type, views under ids never given
// twice, and a factory that goes with its owner.
class PlatformViewRegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void viewsComeFromTheirFactory()
    {
        HostEngine engine;
        PlatformViewRegistry &views = engine.platformViews();
        QList<PlatformViewId> asked;
        QVERIFY(views.registerViewFactory(QStringLiteral("clock"), [&asked](PlatformViewId id, const QVariant &) {
            asked.append(id);
            return new QObject;
        }));
        QVERIFY(!views.registerViewFactory(QStringLiteral("clock"),
                                           [](PlatformViewId, const QVariant &) { return new QObject; }));

        const auto first = views.createView(QStringLiteral("clock"));
        const auto second = views.createView(QStringLiteral("clock"));
        // Ownership is taken before the first check, because a failing QVERIFY returns from the
        // slot at once and would leak both objects.
        std::unique_ptr<QObject> firstObject(first.object);
        std::unique_ptr<QObject> secondObject(second.object);
        QVERIFY(first.object && second.object);
        // The id handed to the factory must be the one the caller receives, in call order.
        QCOMPARE(asked, QList<PlatformViewId>({first.id, second.id}));
        QVERIFY(first.id > 0 && second.id > first.id);
        QVERIFY(!views.createView(QStringLiteral("calendar")).object);
    }

    void factoryGoesWithItsOwner()
    {
        HostEngine engine;
        auto owner = std::make_unique<QObject>();
        QVERIFY(engine.platformViews().registerViewFactory(
            QStringLiteral("clock"), [](PlatformViewId, const QVariant &) { return new QObject; }, owner.get()));
        // Destroying the owner is the whole trigger; no unregister call is made.
        owner.reset();
        QVERIFY(!engine.platformViews().hasViewFactory(QStringLiteral("clock")));
        QVERIFY(!engine.platformViews().createView(QStringLiteral("clock")).object);
    }

    void pluginsReachTheViews()
    {
        HostEngine engine;
        PlatformViewRegistry *seen = nullptr;
        engine.plugins().registerPlugin(QStringLiteral("views"),
                                        [&seen](PluginRegistrar &registrar) { seen = registrar.platformViews(); });
        QCOMPARE(seen, &engine.platformViews());
    }
};

PLIMOR_TEST_GUILESS_MAIN(PlatformViewRegistryTest)
#include "tst_platform_view_registry.moc"
