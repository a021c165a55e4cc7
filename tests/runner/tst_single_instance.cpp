/*
 * Checks that a second start passes its links to the one already running and ends. One test runs
 * the real program as the second start; the others use SingleInstance objects within this process.
 * The socket path follows from the environment, the profile and the service, so the variables have
 * to be set before socketPath is called. An empty path means that no fit folder was found, and
 * listen and handOver then both fail.
 */
#include "runner/desktop/single_instance.h"
#include "support/test_main/test_main.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace plimor;

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartHandsOverItsLinksAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList{"plimor://invite/abc"} << QStringList{"plimor://invite/abc"};
        // Only the links are handed over, in their order on the command line; the flag is dropped.
        QTest::newRow("flags stay behind")
            << QStringList{"--login-launch", "tarmelio-plimor://x", "https://plimor.app/u/abc"}
            << QStringList{"tarmelio-plimor://x", "https://plimor.app/u/abc"};
        // The empty list still has to arrive as a signal, since that is all the first start learns
        // of the second.
        QTest::newRow("no link asks to be shown") << QStringList{} << QStringList{};
    }
    void secondStartHandsOverItsLinksAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, links);
        // Declared before the instance so that the folder is deleted only after the socket in it
        // is closed.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

        // The first start: this process, on the socket the program uses.
        SingleInstance first(SingleInstance::socketPath(false));
        QVERIFY(first.listen());
        QCOMPARE(SingleInstance::socketPath(false), runtime.path() + "/plimor.socket");
        // Linux asks for write permission to connect to a local socket, so without these bits
        // other users cannot reach it.
        const QFile::Permissions others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(!(QFileInfo(SingleInstance::socketPath(false)).permissions() & others));
        // Attached before the second start so that no signal goes by uncounted.
        QSignalSpy received(&first, &SingleInstance::linksReceived);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        // With this variable left in place the second start could take the QA socket and never
        // meet the first.
        environment.remove("PLIMOR_QA_PROFILE");
        second.setProcessEnvironment(environment);
        second.start(PLIMOR_EXECUTABLE, arguments);
        QVERIFY(second.waitForStarted());
        // wait() reports only a signal that comes while it runs, so one that came earlier is found
        // by the size. It also runs the event loop in which the first start takes the connection;
        // waitForFinished does not, so it has to come after.
        QVERIFY(received.wait(10000) || received.size() == 1);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // One start gives one signal, however many links it carries.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), links);
    }

    void qaProfileHasItsOwnSocket()
    {
        QVERIFY(SingleInstance::socketPath(true).section(u'/', -1).startsWith(QStringLiteral("plimor-qa")));
        QVERIFY(SingleInstance::socketPath(true) != SingleInstance::socketPath(false));
    }

    // A start against another service (a demo or a test service) never hands
    // its links to the client of the release service, nor the other way.
    void eachServiceHasItsOwnSocket_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("origin");
        const QString release = QStringLiteral("https://api.plimor.app");
        QTest::newRow("nothing named") << QStringList{} << QString() << QString();
        // The final slash is ignored, and the release service named outright gives the same empty
        // origin as no name at all.
        QTest::newRow("the release service named")
            << QStringList{"--service-origin=https://api.plimor.app/"} << QString() << QString();
        QTest::newRow("a demo on the command line")
            << QStringList{"--service-origin=http://127.0.0.1:8080"} << QString() << "http://127.0.0.1:8080";
        QTest::newRow("a demo in the environment") << QStringList{} << "http://127.0.0.1:8080/"
                                                   << "http://127.0.0.1:8080";
        // The environment names the release service, yet the origin from the command line is used.
        QTest::newRow("the command line wins")
            << QStringList{"--service-origin=https://qa.example.org"} << release << "https://qa.example.org";
    }
    void eachServiceHasItsOwnSocket()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, origin);
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString service =
            SingleInstance::serviceOrigin(QStringList{"plimor"} + arguments, environment, "https://api.plimor.app");
        QCOMPARE(service, origin);
        const QString releasePath = SingleInstance::socketPath(false);
        // Compares two truths: the path is the release path exactly when the origin is empty.
        QCOMPARE(SingleInstance::socketPath(false, service) == releasePath, origin.isEmpty());
        QVERIFY(SingleInstance::socketPath(true, service) != SingleInstance::socketPath(false, service));

        SingleInstance release(releasePath);
        QVERIFY(release.listen());
        SingleInstance other(SingleInstance::socketPath(false, service));
        // Only the release path has a listener. The hand-over therefore succeeds when both paths
        // are the same and fails for any other service, where nobody answers.
        QCOMPARE(other.handOver({"plimor://invite/abc"}, 500), origin.isEmpty());
    }

    // Without a runtime folder the socket goes into a folder of the shared
    // temporary folder that must be this user's alone: one that anybody else
    // could enter (or made first) is not used.
    void fallbackFolderIsPrivate()
    {
        QTemporaryDir temporary;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", temporary.path().toUtf8());
        // A failed check returns from the function at once, so a guard puts the variables back
        // rather than lines at the end.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            qputenv("TMPDIR", tmp);
        });
        const QString folder = temporary.path() + QStringLiteral("/plimor-%1").arg(::getuid());

        // Asking for the path also creates the folder, which the next checks rely on.
        const QString path = SingleInstance::socketPath(false);
        QCOMPARE(path, folder + "/plimor.socket");
        QCOMPARE(QFileInfo(folder).ownerId(), ::getuid());
        QCOMPARE(QFile::permissions(folder) & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                               QFileDevice::ExeOther | QFileDevice::WriteGroup),
                 QFile::Permissions());

        // Opens the existing folder to others. It is examined on every call, not only when it is
        // made, so the path now comes back empty.
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther));
        QVERIFY(SingleInstance::socketPath(false).isEmpty());
        SingleInstance refused(SingleInstance::socketPath(false));
        QVERIFY(!refused.listen());
        QVERIFY(!refused.handOver({}, 200));

        // Only root may give a folder to another user, so this part is left out for everybody
        // else.
        if (::getuid() == 0) {
            // Made first by somebody else, however private.
            QVERIFY(QFile::setPermissions(folder,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            // The permissions were made private again just before, so the refusal can only come
            // from the foreign owner.
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
            QVERIFY(SingleInstance::socketPath(false).isEmpty());
        }
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir runtime;
        const QString path = runtime.path() + "/plimor.socket";
        {
            SingleInstance crashed(path);
            QVERIFY(crashed.listen());
        }
        // Puts an ordinary file in the socket's place, as a leftover that nobody listens on.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance next(path);
        // The hand-over has to fail first, as that tells a leftover from a running program.
        // listen() must then clear the path, because a socket cannot be bound to a name that
        // exists.
        QVERIFY(!next.handOver({}, 200));
        QVERIFY(next.listen());
    }
};

PLIMOR_TEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
