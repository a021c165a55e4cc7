/*
 * Registers plugins on a HostEngine and checks them from both ends: the registry's own lookups,
 * and a method call that enters by the library messenger and is answered by a handler set on the
 * program messenger. EchoPlugin is the shared probe: it replies with its key and the called
 * method, and notes its key in a list when destroyed. The registrar owns it once published, so it
 * lives until the engine goes. That list must outlive the engine.
 */
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <optional>

using namespace plimor;

namespace {

// A plugin in the usual shape: one object that answers its channel for as
// long as the registrar keeps it.
class EchoPlugin : public QObject {
public:
    EchoPlugin(PluginRegistrar &registrar, QString channel, QStringList &teardown)
        : _name(registrar.key()),
          _teardown(teardown)
    {
        // The channel object is a temporary, gone after this statement, yet the handler goes on
        // answering. The lambda holds its own copy of the name, so it does not reach into the
        // plugin.
        MethodChannel(registrar.messenger(), std::move(channel))
            .setMethodCallHandler(
                [name = _name](const MethodCall &call, MethodResult result) {
                    result.success(QVariantList{name, call.method});
                },
                this);
    }
    // Writes through a reference, so the list must still exist when the engine drops its plugins.
    ~EchoPlugin() override { _teardown.append(_name); }

private:
    QString _name;
    QStringList &_teardown;
};

// Builds an entry that creates and publishes one EchoPlugin when the registry runs it. The channel
// name is copied into the entry, while the list is held by reference and must outlast the plugin.
PluginRegistry::Entry echoPlugin(QString channel, QStringList &teardown)
{
    return [channel, &teardown](PluginRegistrar &registrar) {
        registrar.publish(std::make_unique<EchoPlugin>(registrar, channel, teardown));
    };
}

} // namespace

class PluginRegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pluginsAnswerTheLibraryByName()
    {
        // Declared before the engine, so it is destroyed after it and the plugins can still write
        // to it.
        QStringList teardown;
        HostEngine engine;
        QVERIFY(engine.plugins().registerPlugin(QStringLiteral("desktop_alerts"),
                                                echoPlugin(QStringLiteral("plimor/alerts"), teardown)));
        QVERIFY(engine.plugins().registerPlugin(QStringLiteral("FlutterWebRTCPlugin"),
                                                echoPlugin(QStringLiteral("FlutterWebRTC.Method"), teardown)));
        QCOMPARE(engine.plugins().keys(),
                 (QStringList{QStringLiteral("desktop_alerts"), QStringLiteral("FlutterWebRTCPlugin")}));
        QVERIFY(engine.plugins().hasPlugin(QStringLiteral("FlutterWebRTCPlugin")));
        QVERIFY(!engine.plugins().hasPlugin(QStringLiteral("missing")));
        QVERIFY(engine.plugins().valuePublishedByPlugin(QStringLiteral("desktop_alerts")) != nullptr);
        PluginRegistrar *registrar = engine.plugins().registrarFor(QStringLiteral("FlutterWebRTCPlugin"));
        QVERIFY(registrar);
        QCOMPARE(&registrar->messenger(), &engine.programMessenger());
        QCOMPARE(&registrar->textures(), &engine.textures());

        // The answer may arrive through the event loop, so it is polled for, and the optional is
        // read once it holds a value.
        std::optional<MethodReply> reply;
        MethodChannel(engine.libraryMessenger(), QStringLiteral("FlutterWebRTC.Method"))
            .invokeMethod(QStringLiteral("initialize"), {}, [&reply](const MethodReply &answer) { reply = answer; });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(reply->value(),
                 QVariant(QVariantList{QStringLiteral("FlutterWebRTCPlugin"), QStringLiteral("initialize")}));
    }

    void aKeyIsRegisteredOnce()
    {
        QStringList teardown;
        HostEngine engine;
        QVERIFY(engine.plugins().registerPlugin(QStringLiteral("media"), echoPlugin(QStringLiteral("a"), teardown)));
        bool secondEntryRan = false;
        QVERIFY(!engine.plugins().registerPlugin(QStringLiteral("media"),
                                                 [&secondEntryRan](PluginRegistrar &) { secondEntryRan = true; }));
        // An empty key is refused as well and leaves no trace in the key list.
        QVERIFY(!engine.plugins().registerPlugin(QString(), [](PluginRegistrar &) {}));
        QVERIFY(!secondEntryRan);
        QCOMPARE(engine.plugins().keys(), QStringList{QStringLiteral("media")});
    }

    void pluginsGoInReverseOrderAndTakeTheirHandlers()
    {
        // The inner scope ends the engine's life before the check, so the list holds the finished
        // order: registered first, second; destroyed second, first.
        QStringList teardown;
        {
            HostEngine engine;
            engine.plugins().registerPlugin(QStringLiteral("first"), echoPlugin(QStringLiteral("one"), teardown));
            engine.plugins().registerPlugin(QStringLiteral("second"), echoPlugin(QStringLiteral("two"), teardown));
            QVERIFY(engine.programMessenger().hasMethodCallHandler(QStringLiteral("one")));
        }
        QCOMPARE(teardown, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PluginRegistryTest)
#include "tst_plugin_registry.moc"
