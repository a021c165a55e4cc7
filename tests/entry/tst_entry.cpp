/*
 * Covers what happens between the command line and a running app. EntryOptions::from turns
 * arguments and an environment value into a service origin, and the API, gateway and language pack
 * addresses, the preferences key and the acceptance of a handed session file follow from that
 * origin. Other tests build the production services to follow a call's relay engine, and check the
 * window title and the licence list. The table-driven slots take their rows from the matching
 * _data slot.
 */
#include "core/build_constants.h"
#include "core/licence_registry.h"
#include "engine/host_engine.h"
#include "entry/entry_options.h"
#include "entry/plimor_entry.h"
#include "entry/production_services.h"
#include "services/adaptive_voice_engine.h"
#include "services/p2p_call_engine.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace plimor;
using namespace Qt::StringLiterals;

class EntryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serviceOrigin_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("other");
        QTest::addColumn<bool>("refused");
        // Taken from the build constants, so the rows hold whichever origin the build names.
        const QString release = build::serviceOrigin;
        QTest::newRow("nothing given") << QStringList{} << QString() << release << false << false;
        // Plain http is accepted for the loopback host here, while the same scheme with
        // example.org is refused below.
        QTest::newRow("loopback over http") << QStringList{u"--service-origin=http://127.0.0.1:8080"_s} << QString()
                                            << u"http://127.0.0.1:8080"_s << true << false;
        QTest::newRow("localhost, slash dropped") << QStringList{u"--service-origin=http://localhost:9/"_s} << QString()
                                                  << u"http://localhost:9"_s << true << false;
        QTest::newRow("from the environment")
            << QStringList{} << u"https://staging.example.org"_s << u"https://staging.example.org"_s << true << false;
        QTest::newRow("the option wins") << QStringList{u"--service-origin=https://a.example.org"_s}
                                         << u"https://b.example.org"_s << u"https://a.example.org"_s << true << false;
        // Spelling out the release origin is not a switch to another service, so the flag stays
        // false.
        QTest::newRow("the release origin named")
            << QStringList{u"--service-origin="_s + release} << QString() << release << false << false;
        // From here on the rows are refusals: the origin falls back to the release one, the
        // service does not count as another, and a refusal text is set.
        QTest::newRow("http across the network")
            << QStringList{u"--service-origin=http://example.org"_s} << QString() << release << false << true;
        QTest::newRow("credentials in the origin")
            << QStringList{u"--service-origin=https://user:pw@example.org"_s} << QString() << release << false << true;
        QTest::newRow("a path") << QStringList{u"--service-origin=https://example.org/api"_s} << QString() << release
                                << false << true;
        QTest::newRow("another scheme") << QStringList{u"--service-origin=ftp://127.0.0.1"_s} << QString() << release
                                        << false << true;
        QTest::newRow("not an address") << QStringList{u"--service-origin=plainly wrong"_s} << QString() << release
                                        << false << true;
    }
    void serviceOrigin()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, origin);
        QFETCH(bool, other);
        QFETCH(bool, refused);
        // The program name leads the list as in a real start. Other tests leave it out, so options
        // are found from the first position too.
        const EntryOptions options = EntryOptions::from(QStringList{u"plimor"_s} + arguments, environment);
        QCOMPARE(options.serviceOrigin, origin);
        QCOMPARE(options.otherService, other);
        QCOMPARE(!options.refusal.isEmpty(), refused);
    }

    void addressesFollowTheOrigin()
    {
        // The gateway keeps host and port but swaps the scheme: http becomes ws, and https becomes
        // wss further down. The pack key is accepted here because the origin is not the release
        // one.
        const EntryOptions local =
            EntryOptions::from({u"--service-origin=http://127.0.0.1:5000"_s, u"--i18n-public-key=abc"_s}, {});
        QCOMPARE(local.apiBaseUrl(), u"http://127.0.0.1:5000/api/v1"_s);
        QCOMPARE(local.gatewayUrl(), u"ws://127.0.0.1:5000/gateway"_s);
        QCOMPARE(local.languagePackBase(), u"http://127.0.0.1:5000/i18n/v1"_s);
        QCOMPARE(local.languagePackKey, u"abc"_s);
        const EntryOptions secure = EntryOptions::from({u"--service-origin=https://example.org"_s}, {});
        QCOMPARE(secure.gatewayUrl(), u"wss://example.org/gateway"_s);
        // A pack key alone never changes the release service's key.
        const EntryOptions release = EntryOptions::from({u"--i18n-public-key=abc"_s}, {});
        QVERIFY(release.languagePackKey.isEmpty());
    }

    // A service whose port changes every run (the demo) keeps one folder
    // when it is named; a name that could leave the folder is ignored.
    void preferencesKey_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        const QString demo = u"--service-origin=http://127.0.0.1:41234"_s;
        // The release service has an empty key, even when a name is given.
        QTest::newRow("release service") << QStringList{u"--service-name=demo"_s} << QString();
        QTest::newRow("host and port") << QStringList{demo} << u"127.0.0.1_41234"_s;
        // An origin without a port gets the scheme's default written out, so the key still has the
        // host_port form.
        QTest::newRow("default https port")
            << QStringList{u"--service-origin=https://example.org"_s} << u"example.org_443"_s;
        QTest::newRow("named") << QStringList{demo, u"--service-name=demo"_s} << u"named_demo"_s;
        // Same key as the row above although the port differs, which is what keeps the demo in one
        // folder.
        QTest::newRow("named on another port")
            << QStringList{u"--service-origin=http://127.0.0.1:5000"_s, u"--service-name=demo"_s} << u"named_demo"_s;
        // A rejected name does not fail the start; the key falls back to host and port.
        QTest::newRow("climbing name") << QStringList{demo, u"--service-name=../x"_s} << u"127.0.0.1_41234"_s;
        QTest::newRow("name with a slash") << QStringList{demo, u"--service-name=a/b"_s} << u"127.0.0.1_41234"_s;
        QTest::newRow("empty name") << QStringList{demo, u"--service-name="_s} << u"127.0.0.1_41234"_s;
    }
    void preferencesKey()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QCOMPARE(EntryOptions::from(arguments, {}).preferencesKey(), key);
    }

    // A QA run hands a client of another service its session in a file only
    // this user can read; anything else is ignored and the file left alone.
    void handedSession_data()
    {
        // The mode is the file's permission bits in octal, and "removed" tells whether the file
        // must be gone afterwards. A file that fails the checks on profile, service, permissions
        // or link stays in place; one that passes them is consumed.
        QTest::addColumn<bool>("qa");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("removed");
        const QString demo = u"http://127.0.0.1:41234"_s;
        const QString release = build::serviceOrigin;
        // The trailing newline is not part of the token.
        QTest::newRow("taken once") << true << demo << QByteArray("refresh-7\n") << 0600 << false << u"refresh-7"_s
                                    << true;
        // Removing a file needs write access to its folder, not to the file, so 0400 does not stop
        // the removal.
        QTest::newRow("read-only for its owner")
            << true << demo << QByteArray("refresh-7") << 0400 << false << u"refresh-7"_s << true;
        QTest::newRow("outside the QA profile")
            << false << demo << QByteArray("refresh-7") << 0600 << false << QString() << false;
        QTest::newRow("the release service")
            << true << release << QByteArray("refresh-7") << 0600 << false << QString() << false;
        QTest::newRow("readable by the group")
            << true << demo << QByteArray("refresh-7") << 0640 << false << QString() << false;
        QTest::newRow("writable by anyone")
            << true << demo << QByteArray("refresh-7") << 0602 << false << QString() << false;
        // The target itself has mode 0600 and would be accepted by its own path; the link alone
        // makes the difference.
        QTest::newRow("through a link") << true << demo << QByteArray("refresh-7") << 0600 << true << QString()
                                        << false;
        // This row and the next pass the file checks, so the file is removed even though its
        // content yields no token.
        QTest::newRow("empty") << true << demo << QByteArray("\n") << 0600 << false << QString() << true;
        QTest::newRow("too long for a token")
            << true << demo << QByteArray(5000, 'x') << 0600 << false << QString() << true;
    }
    void handedSession()
    {
        QFETCH(bool, qa);
        QFETCH(QString, origin);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, throughLink);
        QFETCH(QString, token);
        QFETCH(bool, removed);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString written = folder.filePath(u"written"_s);
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Set after writing, since a file of mode 0400 could not be opened for writing by an
        // ordinary user. An explicit chmod also gives the exact bits whatever the umask is.
        QCOMPARE(::chmod(QFile::encodeName(written).constData(), mode_t(mode)), 0);
        QString handed = written;
        if (throughLink) {
            handed = folder.filePath(u"link"_s);
            QVERIFY(QFile::link(written, handed));
        }
        const EntryOptions options = EntryOptions::from({u"--service-origin="_s + origin}, {});

        const std::optional<QString> taken = takeHandedSession(options, qa, handed);
        // No session and an empty token count as the same result here.
        QCOMPARE(taken.value_or(QString()), token);
        // In the link row the two paths differ and both must survive; in the other rows they name
        // the same file.
        QCOMPARE(!QFile::exists(handed), removed);
        QCOMPARE(QFile::exists(written), !removed);
    }

    void noHandedSessionWithoutAFile()
    {
        const EntryOptions options = EntryOptions::from({u"--service-origin=http://127.0.0.1:41234"_s}, {});
        // An empty path and a path to nothing both end in no session, although the profile and the
        // service would allow one.
        QVERIFY(!takeHandedSession(options, true, QString()));
        QVERIFY(!takeHandedSession(options, true, u"/nonexistent/plimor-session"_s));
    }

    void aPrivateCallMovesToTheVoiceFrontsCurrentRelayEngine()
    {
        // The preferences of this run stay out of the user's folders.
        QStandardPaths::setTestModeEnabled(true);
        HostEngine engine;
        StateServices services = productionServices(
            EntryOptions::from({u"--service-origin=http://127.0.0.1:41234"_s}, {}), engine.libraryMessenger(), false);
        // The casts borrow from the services, which keep ownership; a null result would mean
        // production wires up other engine types.
        auto *front = dynamic_cast<AdaptiveVoiceEngine *>(services.voice.get());
        auto *call = dynamic_cast<P2PCallEngine *>(services.callEngine.get());
        QVERIFY(front && call);
        // Holding this pointer keeps the first engine alive, so its address cannot be reused and
        // the inequality below really proves a new engine.
        const std::shared_ptr<VoiceEngine> first = call->sfu();
        QVERIFY(first && first == front->sfuEngine());
        // Every leave of a voice room gives the front a new relay engine;
        // the call follows it.
        test::await(front->leave());
        QVERIFY(call->sfu() == front->sfuEngine());
        QVERIFY(call->sfu() != first);
        services.voice->dispose();
        // The switch applies to the whole process, so it is put back for the tests that follow.
        QStandardPaths::setTestModeEnabled(false);
    }

    void windowTitleCarriesTheVersionWithoutTheBuild()
    {
        // Keeps the part before the first plus sign: a version such as 1.2.3+45 shows as 1.2.3.
        QCOMPARE(PlimorEntry::windowTitle(), u"Plimor by Wendax · "_s + build::clientVersion.section(u'+', 0, 0));
        QVERIFY(!PlimorEntry::windowTitle().contains(u'+'));
    }

    void fontLicencesAreRegisteredOnce()
    {
        // Called twice on purpose: the second call must not add another "fonts" collector to the
        // process-wide registry.
        PlimorEntry::registerLicenceCollectors();
        PlimorEntry::registerLicenceCollectors();
        QCOMPARE(LicenceRegistry::collectorNames().count(u"fonts"_s), 1);
        QStringList names;
        for (const ThirdPartyLicence &licence : LicenceRegistry::licences())
            names.append(licence.name);
        // On failure the collected names are printed, which shows whether the entry is absent or
        // merely spelled differently.
        QVERIFY2(names.contains(u"Sora (SIL Open Font License 1.1)"_s), qPrintable(names.join(u", "_s)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
