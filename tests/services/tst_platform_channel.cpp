/*
 * Checks what the awaiter of a platform method call gets back: the handler's value on success, or
 * a PlatformError with code, message and details on failure. Each case builds a HostEngine and
 * uses its two messengers as the two ends of one channel. The handler is set on the program side
 * first, then invokePlatformMethod calls from the library side under the same name, and
 * test::await hands out the value or lets the error through.
 */
#include "engine/host_engine.h"
#include "services/platform_channel.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

using namespace plimor;

namespace {

// Both ends have to use this same name to meet, and it is also part of two of the expected error
// messages.
const QString desktop = QStringLiteral("com.plimor.app/desktop");

} // namespace

class PlatformChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aReplyIsTheTasksValue()
    {
        HostEngine engine;
        // The MethodChannel is a temporary, yet its handler answers the later call, so the
        // registration has to outlast the channel object.
        MethodChannel(engine.programMessenger(), desktop)
            .setMethodCallHandler([](const MethodCall &call, MethodResult result) {
                // Echoing the method and the arguments lets one comparison cover both the way out
                // and the way back, including that an empty map stays a map.
                result.success(QVariantList{call.method, call.arguments});
            });
        const QVariant value = test::await(invokePlatformMethod(MethodChannel(engine.libraryMessenger(), desktop),
                                                                QStringLiteral("trayStatus"), QVariantMap{}));
        QCOMPARE(value, QVariant(QVariantList{QStringLiteral("trayStatus"), QVariantMap{}}));
    }

    // The answer column picks what the handler does; a null string means that no handler is set at
    // all. Details are compared as JSON text.
    void failuresThrowPlatformError_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("details");
        // Bytes have no JSON form, so they show up as Base64: 00 01 becomes "AAE=".
        QTest::newRow("error with map details")
            << QStringLiteral("map") << QStringLiteral("share_invalid") << QStringLiteral("Text too long")
            << QByteArray(R"({"limit":4096,"ratio":0.5,"raw":"AAE="})");
        // Details that are not a map are wrapped in one under the key "details", and the text
        // stays text.
        QTest::newRow("error with other details") << QStringLiteral("text") << QStringLiteral("vault_failed")
                                                  << QStringLiteral("Locked") << QByteArray(R"({"details":"-25308"})");
        QTest::newRow("not implemented") << QStringLiteral("unknown") << ChannelError::notImplemented
                                         << QStringLiteral("enableSpeakerphone is not implemented on ") + desktop
                                         << QByteArray("{}");
        QTest::newRow("no handler") << QString() << ChannelError::missingHandler
                                    << QStringLiteral("No handler on %1 for enableSpeakerphone").arg(desktop)
                                    << QByteArray("{}");
    }
    void failuresThrowPlatformError()
    {
        QFETCH(QString, answer);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QByteArray, details);
        HostEngine engine;
        // Tests for null, not for a known answer, so "unknown" still installs a handler, one that
        // declines the call.
        if (!answer.isNull())
            MethodChannel(engine.programMessenger(), desktop)
                .setMethodCallHandler([answer](const MethodCall &, MethodResult result) {
                    // The explicit length of the raw bytes is needed because the first one is zero
                    // and would otherwise end the string.
                    if (answer == QStringLiteral("map"))
                        result.error(QStringLiteral("share_invalid"), QStringLiteral("Text too long"),
                                     QVariantMap{{QStringLiteral("limit"), 4096},
                                                 {QStringLiteral("ratio"), 0.5},
                                                 {QStringLiteral("raw"), QByteArray("\x00\x01", 2)}});
                    else if (answer == QStringLiteral("text"))
                        result.error(QStringLiteral("vault_failed"), QStringLiteral("Locked"),
                                     QStringLiteral("-25308"));
                    else
                        result.notImplemented();
                });
        try {
            test::await(invokePlatformMethod(MethodChannel(engine.libraryMessenger(), desktop),
                                             QStringLiteral("enableSpeakerphone")));
            // Reached only if nothing was thrown; without it a call that succeeds would pass the
            // test unnoticed.
            QFAIL("the call succeeded");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, code);
            QCOMPARE(error.message, message);
            // Failures that carry no details must still give an empty map, "{}", not null.
            QCOMPARE(encodeJson(Json(error.details)), details);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(PlatformChannelTest)
#include "tst_platform_channel.moc"
