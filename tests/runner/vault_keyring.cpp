// The refresh token's secret item against a real Secret Service. Run through
// with_keyring.sh, which provides the session bus and an unlocked keyring.

#include "delegate_harness.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace plimor;
using namespace plimor::test;

namespace {
QVariantMap qaSlot(QVariantMap arguments = {})
{
    arguments.insert(QStringLiteral("qa"), true);
    return arguments;
}
} // namespace

class VaultKeyringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("PLIMOR_KEYRING_SESSION"))
            return;
        // The unlocked daemon claims its bus name a moment after it prints
        // its environment. A call made before then makes the bus start a
        // second, locked daemon that can only ask for a password on screen.
        // Asking whether the name has an owner starts nothing.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        QTRY_VERIFY2_WITH_TIMEOUT(bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(),
                                  "the unlocked keyring never appeared on the session bus", 15000);
    }

    void init()
    {
        if (!qEnvironmentVariableIsSet("PLIMOR_KEYRING_SESSION") &&
            QString::fromLatin1(QTest::currentTestFunction()) != QStringLiteral("noSecretServiceFails"))
            QSKIP("needs the keyring session of with_keyring.sh");
    }

    void readWriteDelete()
    {
        DelegateHarness harness;
        QVERIFY(harness.call(QStringLiteral("vaultWrite")).isSuccess());
        QVERIFY(harness.call(QStringLiteral("vaultWrite"), qaSlot()).isSuccess());

        MethodReply reply = harness.call(QStringLiteral("vaultRead"));
        QVERIFY2(reply.isSuccess(), qPrintable(reply.error().code));
        QVERIFY(reply.value().isNull());

        const QString token = QStringLiteral("refresh-ünïcode-token");
        QVERIFY(harness.call(QStringLiteral("vaultWrite"), QVariantMap{{"refresh", token}}).isSuccess());
        QCOMPARE(harness.call(QStringLiteral("vaultRead")).value(), QVariant(token));
        // The QA slot is a separate item.
        QVERIFY(harness.call(QStringLiteral("vaultRead"), qaSlot()).value().isNull());
        QVERIFY(harness.call(QStringLiteral("vaultWrite"), qaSlot({{"refresh", "qa-token"}})).isSuccess());
        QCOMPARE(harness.call(QStringLiteral("vaultRead"), qaSlot()).value(), QVariant(QStringLiteral("qa-token")));
        QCOMPARE(harness.call(QStringLiteral("vaultRead")).value(), QVariant(token));

        // Anything but text deletes.
        QVERIFY(harness.call(QStringLiteral("vaultWrite"), QVariantMap{{"refresh", 5}}).isSuccess());
        QVERIFY(harness.call(QStringLiteral("vaultRead")).value().isNull());
        QCOMPARE(harness.call(QStringLiteral("vaultRead"), qaSlot()).value(), QVariant(QStringLiteral("qa-token")));
    }

    void qaProfileUsesTheQaSlot()
    {
        DelegateHarness normal;
        DelegateHarness qaProfile(true);
        QVERIFY(qaProfile.call(QStringLiteral("vaultWrite"), QVariantMap{{"refresh", "from-qa"}}).isSuccess());
        QCOMPARE(normal.call(QStringLiteral("vaultRead"), qaSlot()).value(), QVariant(QStringLiteral("from-qa")));
        QVERIFY(qaProfile.call(QStringLiteral("vaultWrite")).isSuccess());
    }

    void emptyTokenStaysEmpty()
    {
        DelegateHarness harness;
        QVERIFY(harness.call(QStringLiteral("vaultWrite"), QVariantMap{{"refresh", ""}}).isSuccess());
        const MethodReply reply = harness.call(QStringLiteral("vaultRead"));
        QVERIFY(reply.isSuccess());
        QCOMPARE(reply.value(), QVariant(QString()));
        // Empty, not absent: the reply is a text.
        QCOMPARE(reply.value().typeId(), int(QMetaType::QString));
        QVERIFY(harness.call(QStringLiteral("vaultWrite")).isSuccess());
    }

    void noSecretServiceFails()
    {
        // Run on its own with a session bus that is not there: the store
        // fails instead of falling back to a file.
        if (qEnvironmentVariableIsSet("PLIMOR_KEYRING_SESSION"))
            QSKIP("needs a session without a Secret Service");
        DelegateHarness harness(false, QStringLiteral("app.plimor.test.unreachable"));
        const MethodReply write = harness.call(QStringLiteral("vaultWrite"), QVariantMap{{"refresh", "x"}});
        QCOMPARE(write.error().code, QStringLiteral("vault_write"));
        QCOMPARE(write.error().message, QStringLiteral("Secure session storage unavailable"));
        QCOMPARE(harness.call(QStringLiteral("vaultRead")).error().code, QStringLiteral("vault_read"));
    }
};

QTEST_MAIN(VaultKeyringTest)
#include "vault_keyring.moc"
