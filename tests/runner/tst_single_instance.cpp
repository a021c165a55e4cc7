#include "runner/desktop/single_instance.h"
#include "support/test_main/test_main.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartHandsOverItsLinksAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList{"plimor://invite/abc"} << QStringList{"plimor://invite/abc"};
        QTest::newRow("flags stay behind")
            << QStringList{"--login-launch", "tarmelio-plimor://x", "https://plimor.app/u/abc"}
            << QStringList{"tarmelio-plimor://x", "https://plimor.app/u/abc"};
        QTest::newRow("no link asks to be shown") << QStringList{} << QStringList{};
    }
    void secondStartHandsOverItsLinksAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, links);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

        // The first start: this process, on the socket the program uses.
        SingleInstance first(SingleInstance::socketPath(false));
        QVERIFY(first.listen());
        QCOMPARE(SingleInstance::socketPath(false), runtime.path() + "/plimor.socket");
        const QFile::Permissions others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(!(QFileInfo(SingleInstance::socketPath(false)).permissions() & others));
        QSignalSpy received(&first, &SingleInstance::linksReceived);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.remove("PLIMOR_QA_PROFILE");
        second.setProcessEnvironment(environment);
        second.start(PLIMOR_EXECUTABLE, arguments);
        QVERIFY(second.waitForStarted());
        QVERIFY(received.wait(10000) || received.size() == 1);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), links);
    }

    void qaProfileHasItsOwnSocket()
    {
        QVERIFY(SingleInstance::socketPath(true).section(u'/', -1).startsWith(QStringLiteral("plimor-qa")));
        QVERIFY(SingleInstance::socketPath(true) != SingleInstance::socketPath(false));
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir runtime;
        const QString path = runtime.path() + "/plimor.socket";
        {
            SingleInstance crashed(path);
            QVERIFY(crashed.listen());
        }
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance next(path);
        QVERIFY(!next.handOver({}, 200));
        QVERIFY(next.listen());
    }
};

PLIMOR_TEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
