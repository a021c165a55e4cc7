// The self-updater against the double's download area: which signed
// manifests it accepts and what it reports for those it refuses, the cache
// it verifies and resumes, pause and the attempt marker, the failure log,
// and what it hands the desktop's opener.
#include "core/json/json.h"
#include "services/update/package_updater.h"
#include "services/update/update_manifest.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/memory_preference_store.h"
#include "support/recording_clock.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString running = u"0.3.88+101"_s;
const QString packagePath = u"/download/linux/Plimor-0.3.90+104.deb"_s;
const QString mirrorPath = u"/download/linux/mirror/Plimor-0.3.90+104.deb"_s;

// Fixed contents, so the digest is the same in each run: byte 1 is 7919 >> 3 = 989, kept as 221.
// The pattern repeats every 2048 bytes, and half of 50000 is no multiple of that, so a download
// joined at the wrong offset changes the digest. From a size of about 271,000 the product would
// overflow int.
QByteArray packageBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

// Lower-case hex, the form the cache's file names use.
QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A missing file and an empty one both read as empty; where the difference matters a test has to
// ask for existence as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders, so a test can plant a cache file before the updater has made its
    // folder. A failed check below ends this helper, not the test that called it, though the test
    // is still marked as failed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

int modeOf(const QString &path)
{
    struct stat status {};
    // lstat looks at a link itself and not at what it points to. The mask keeps the nine
    // permission bits, and -1 stands for a path that is not there.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

QCoro::Task<bool> answeredAtOnce(bool taken)
{
    co_return taken;
}

QList<JsonMap> logLines(const QString &path)
{
    QList<JsonMap> lines;
    // The newline that ends the last record leaves an empty piece after the split, which is
    // skipped.
    for (const QByteArray &line : readFile(path).split('\n'))
        if (!line.isEmpty())
            lines.append(decodeJson(line).toMap());
    return lines;
}

} // namespace

// The usual course of a test is to publish a signed manifest, run a check and then compare the
// stage, the cache folder, the failure log and the package requests the double counted. Network
// and files are real while time comes from the recording clock, so a test waits for a timer to be
// set and then advances the clock.
class PackageUpdaterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingClock> _clock;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<MemoryPreferenceStore> _preferences;
    std::unique_ptr<FakeUpdateSigner> _signer;
    // Tests replace this to play a restart: the new updater gets the same folder and preferences,
    // so what it knows of the earlier one comes from there.
    std::shared_ptr<PackageUpdater> _updater;
    // What the desktop's opener was handed, and whether it takes it.
    QStringList _opened;
    // Read at the moment the opener is called, so a test can change it after the updater was
    // built.
    bool _openerTakes = true;
    // The stages the listener heard, without direct repeats.
    QList<UpdateStage> _stages;
    QByteArray _package;
    // Copied into the settings by makeUpdater(), so a test that changes it has to build a new
    // updater.
    bool _openFolderOnly = false;

    QString origin() const { return _service->origin(); }
    QString supportFolder() const { return _dir->filePath(u"support"_s); }
    QString updatesFolder() const { return supportFolder() + u"/updates"_s; }
    QString logPath() const { return supportFolder() + u"/client-errors.jsonl"_s; }
    QString installerFile() const
    {
        // The name carries version, build and digest, so a package with other contents under the
        // same version gets another file. An unfinished download has the same name with ".partial"
        // added.
        return updatesFolder() + u"/Plimor-0.3.90+104-"_s + digestOf(_package) + u".deb"_s;
    }

    JsonMap manifest() const
    {
        // Describes the package that init() serves. The digest is in capitals while the cache's
        // file names use lower case, so these tests also require that its case makes no
        // difference.
        return JsonMap{{u"version"_s, u"0.3.90"_s},
                       {u"build"_s, 104},
                       {u"size"_s, qint64(_package.size())},
                       {u"url"_s, origin() + packagePath},
                       {u"sha256"_s, digestOf(_package).toUpper()}};
    }

    void publish(const JsonMap &released)
    {
        // Encoded once, so that the signature covers exactly the bytes that are served.
        const QByteArray bytes = encodeJson(released);
        publishFakeManifest(*_service, bytes, _signer->sign(bytes));
    }

    std::shared_ptr<PackageUpdater> makeUpdater()
    {
        PackageUpdaterSettings settings;
        settings.manifestUrl = QUrl(origin() + QString::fromLatin1(fakeManifestPath));
        const QUrl base(origin());
        // The base address is copied into the function, because the settings outlive this call.
        settings.installerAllowed = [base](const QUrl &url) { return installerUrlAllowedOn(url, base); };
        settings.publicKey = _signer->publicKeyBase64();
        settings.supportFolder = supportFolder();
        settings.preferences = _preferences;
        settings.open = [this](QString target) {
            _opened.append(target);
            return answeredAtOnce(_openerTakes);
        };
        settings.openFolderOnly = _openFolderOnly;
        settings.runningRelease = running;
        settings.clock = _clock.get();
        auto updater = std::make_shared<PackageUpdater>(settings);
        // A plain pointer on purpose: a shared one, held by a listener that the updater itself
        // holds, would keep the updater alive for ever.
        PackageUpdater *seen = updater.get();
        updater->addListener([this, seen] {
            // Listeners are also told of changes within a stage, such as progress, so a stage is
            // noted just when it differs from the last one.
            if (_stages.isEmpty() || _stages.last() != seen->stage())
                _stages.append(seen->stage());
        });
        return updater;
    }

    // Without flags this is a check a person asked for; automatic ones say so.
    void runCheck(UpdateCheck flags = {}) { await(_updater->check(flags)); }

    // Counts requests for the package's own address, whether for the whole file or for a range.
    int packageRequests() const { return int(fakePackageRanges(*_service, packagePath).size()); }

private Q_SLOTS:
    void init()
    {
        // The order matters: the service takes the clock by reference, the package must exist
        // before it is served, and makeUpdater() reads the origin, the folder and the signer's
        // key.
        _clock = std::make_unique<RecordingClock>();
        _service = std::make_unique<FakeService>(*_clock);
        QVERIFY(_service->start());
        _dir = std::make_unique<QTemporaryDir>();
        _preferences = std::make_shared<MemoryPreferenceStore>();
        _signer = std::make_unique<FakeUpdateSigner>();
        _package = packageBytes(50000);
        _opened.clear();
        _openerTakes = true;
        _stages.clear();
        _openFolderOnly = false;
        addFakePackage(*_service, packagePath, _package);
        addFakePackage(*_service, mirrorPath, _package);
        _updater = makeUpdater();
    }

    void cleanup()
    {
        // A check a failed test left running ends before the double and
        // the clock it waits on go.
        _updater->dispose();
        QVERIFY(spinUntil([this] { return !_updater->busy(); }));
        // The updater goes before the service and the clock, since it holds a plain pointer to
        // that clock.
        _updater.reset();
        _service.reset();
        _clock.reset();
        _dir.reset();
    }

    // What the check makes of a manifest: each row changes the release's
    // fields ("-" removes one; "{origin}" is the double's origin).
    void manifestRules_data()
    {
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<QString>("failureStep"); // "" when the check did not fail
        // The running release is 0.3.88+101. With the same version the build decides: 102 is an
        // update and 101 is not. An older version is no update however high its build.
        QTest::newRow("same version, next build")
            << QByteArray(R"({"version":"0.3.88","build":102})") << UpdateStage::ready << QString();
        QTest::newRow("same version, same build")
            << QByteArray(R"({"version":"0.3.88","build":101})") << UpdateStage::current << QString();
        QTest::newRow("older version, higher build")
            << QByteArray(R"({"version":"0.3.87","build":500})") << UpdateStage::current << QString();
        // Equal to the running version as numbers but not as text. The build, though higher, does
        // not make it an update.
        QTest::newRow("written differently")
            << QByteArray(R"({"version":"0.3.088","build":500})") << UpdateStage::current << QString();
        QTest::newRow("next patch, build 1")
            << QByteArray(R"({"version":"0.3.89","build":1})") << UpdateStage::ready << QString();
        // Two parts are refused in a manifest, although compareVersions() can order such a text.
        QTest::newRow("two-part version")
            << QByteArray(R"({"version":"0.4"})") << UpdateStage::error << u"manifest_decode"_s;
        // The \n is inside a raw string, so JSON decoding turns it into a real line break at the
        // end of an otherwise good version.
        QTest::newRow("version with a line break")
            << QByteArray(R"({"version":"0.3.90\n"})") << UpdateStage::error << u"manifest_decode"_s;
        QTest::newRow("build 0") << QByteArray(R"({"build":0})") << UpdateStage::error << u"manifest_decode"_s;
        QTest::newRow("size 0") << QByteArray(R"({"size":0})") << UpdateStage::error << u"manifest_decode"_s;
        QTest::newRow("fractional size") << QByteArray(R"({"size":50000.5})") << UpdateStage::error
                                         << u"manifest_decode"_s;
        // With size null the value is taken from "bytes".
        QTest::newRow("bytes instead of size")
            << QByteArray(R"({"size":null,"bytes":50000})") << UpdateStage::ready << QString();
        QTest::newRow("no size") << QByteArray(R"({"size":"-"})") << UpdateStage::ready << QString();
        // The manifest is well formed and passes; the mismatch with the 50000 bytes served shows
        // only once the package is requested, hence the later step.
        QTest::newRow("size disagrees") << QByteArray(R"({"size":49999})") << UpdateStage::error
                                        << u"installer_request"_s;
        // This row and those after it have a readable manifest whose installer details are
        // refused, so they fail under a step of their own.
        QTest::newRow("installer outside the folder") << QByteArray(R"({"url":"{origin}/download/macos/Plimor.deb"})")
                                                      << UpdateStage::error << u"installer_metadata"_s;
        QTest::newRow("digest of 63 digits")
            << QByteArray(R"({"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"})")
            << UpdateStage::error << u"installer_metadata"_s;
        QTest::newRow("five mirrors")
            << QByteArray(
                   R"({"mirrors":["{origin}/download/linux/a.deb","{origin}/download/linux/b.deb","{origin}/download/linux/c.deb","{origin}/download/linux/d.deb","{origin}/download/linux/e.deb"]})")
            << UpdateStage::error << u"installer_metadata"_s;
        QTest::newRow("a mirror that is not a text")
            << QByteArray(R"({"mirrors":[7]})") << UpdateStage::error << u"installer_metadata"_s;
    }
    void manifestRules()
    {
        QFETCH(QByteArray, changes);
        QFETCH(UpdateStage, stage);
        QFETCH(QString, failureStep);
        JsonMap released = manifest();
        // The data function runs before init(), when there is no service yet, so the rows hold a
        // placeholder that is filled in here.
        changes.replace("{origin}", origin().toUtf8());
        for (const JsonEntry &change : decodeJson(changes).toMap()) {
            // "-" takes the field out, while a JSON null is put in as null; the rows for a missing
            // size and for "bytes" depend on that difference.
            if (change.value.toText() == u"-")
                released.remove(change.key);
            else
                released.insert(change.key, change.value);
        }
        publish(released);
        runCheck();
        QCOMPARE(_updater->stage(), stage);
        QVERIFY(!_updater->busy());
        const QList<JsonMap> log = logLines(logPath());
        // Being up to date is no failure, so neither outcome without a failed step may write a
        // record or leave a message key.
        if (failureStep.isEmpty()) {
            QVERIFY(log.isEmpty());
            QCOMPARE(_updater->failureKey(), std::optional<QString>());
            if (stage == UpdateStage::current)
                QCOMPARE(_updater->manifest(), std::optional<JsonMap>());
            return;
        }
        // What the person is told is the same for each of these failures; the step in the log
        // tells them apart.
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailurePackage"_s));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().value(u"step").toText(), failureStep);
        QCOMPARE(log.first().value(u"kind").toText(),
                 failureStep == u"installer_request" ? u"platform"_s : u"invalid_data"_s);
    }

    void signature_data()
    {
        QTest::addColumn<int>("form"); // 0 missing, 1 another key's, 2 of other bytes, 3 not Base64, 4 good
        QTest::addColumn<bool>("accepted");
        QTest::newRow("missing") << 0 << false;
        QTest::newRow("another key's") << 1 << false;
        QTest::newRow("of other bytes") << 2 << false;
        QTest::newRow("not Base64") << 3 << false;
        QTest::newRow("good, with a trailing line break") << 4 << true;
    }
    void signature()
    {
        QFETCH(int, form);
        QFETCH(bool, accepted);
        const QByteArray bytes = encodeJson(manifest());
        // Stays empty for form 0, which publishes the manifest with no signature at all.
        std::optional<QByteArray> signature;
        // A new signer has a key of its own, so this signature is well formed and covers the right
        // bytes but does not fit the updater's public key.
        if (form == 1)
            signature = FakeUpdateSigner().sign(bytes);
        else if (form == 2)
            signature = _signer->sign(bytes + ' ');
        else if (form == 3)
            signature = QByteArray("not a signature");
        else if (form == 4)
            signature = _signer->sign(bytes) + '\n';
        publishFakeManifest(*_service, bytes, signature);
        runCheck();
        if (accepted) {
            QCOMPARE(_updater->stage(), UpdateStage::ready);
            return;
        }
        // Nothing of an unsigned manifest is kept or fetched.
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailurePackage"_s));
        QCOMPARE(_updater->manifest(), std::optional<JsonMap>());
        // The refusal comes before anything the manifest names is fetched.
        QCOMPARE(packageRequests(), 0);
        const QList<JsonMap> log = logLines(logPath());
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().value(u"step").toText(), u"manifest_decode"_s);
        QCOMPARE(log.first().value(u"kind").toText(), u"invalid_data"_s);
    }

    void withoutKeyNothingIsTaken()
    {
        publish(manifest());
        PackageUpdaterSettings settings;
        settings.manifestUrl = QUrl(origin() + QString::fromLatin1(fakeManifestPath));
        // Accepts any address, and the manifest is properly signed, so the missing public key is
        // the one thing left to cause the refusal.
        settings.installerAllowed = [](const QUrl &) { return true; };
        settings.supportFolder = supportFolder();
        settings.preferences = _preferences;
        settings.runningRelease = running;
        settings.clock = _clock.get();
        _updater = std::make_shared<PackageUpdater>(settings);
        runCheck();
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailurePackage"_s));
        QCOMPARE(packageRequests(), 0);
    }

    void manifestReplies_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<std::optional<qint64>>("status");
        FakeReply oversized = FakeReply::bytes("{}", "application/json");
        // Declares more than it sends: a client that waited for the body
        // would wait for ever.
        oversized.announcedLength = 131073;
        QTest::newRow("404") << FakeReply::text(404, "not found") << std::optional<qint64>(404);
        QTest::newRow("redirect not followed") << FakeReply::redirect(u"/elsewhere"_s) << std::optional<qint64>(302);
        // The status in the record is 200 because the request itself went well and the size was
        // refused.
        QTest::newRow("declared over 131072") << oversized << std::optional<qint64>(200);
        // No length declared: the body is cut off at the chunk that passes
        // the bound.
        FakeReply endless = FakeReply::bytes(QByteArray(131073, ' '), "application/json");
        endless.omitLength = true;
        QTest::newRow("body over 131072") << endless << std::optional<qint64>(200);
    }
    void manifestReplies()
    {
        QFETCH(FakeReply, reply);
        QFETCH(std::optional<qint64>, status);
        // Answers the next request for the manifest in place of a published one.
        _service->enqueueRaw("GET", QString::fromLatin1(fakeManifestPath), reply);
        runCheck();
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailurePackage"_s));
        const QList<JsonMap> log = logLines(logPath());
        QCOMPARE(log.size(), 1);
        // The exact list and order of keys, so a field added to the record, such as an address,
        // fails here.
        QCOMPARE(log.first().keys(),
                 (QList<QString>{u"event"_s, u"at"_s, u"platform"_s, u"step"_s, u"kind"_s, u"http_status"_s}));
        QCOMPARE(log.first().value(u"event").toText(), u"updater_check"_s);
        // The recording clock's start time, which no step of this test moves.
        QCOMPARE(log.first().value(u"at").toText(), u"2026-01-01T12:00:00.000Z"_s);
        QCOMPARE(log.first().value(u"platform").toText(), u"linux"_s);
        QCOMPARE(log.first().value(u"step").toText(), u"manifest_request"_s);
        QCOMPARE(log.first().value(u"kind").toText(), u"invalid_data"_s);
        QCOMPARE(std::optional<qint64>(log.first().value(u"http_status").toInteger()), status);
    }

    void manifestSilenceTimesOut()
    {
        publish(manifest());
        _service->enqueueRaw("GET", QString::fromLatin1(fakeManifestPath),
                             FakeReply::bytes(encodeJson(manifest())).held());
        // Kept as a completion and not awaited, because the reply is held back and the check can
        // end just when the test moves the clock.
        Completion<void> done = share(_updater->check());
        // The timeout has to be set before the clock moves, or the 30 seconds would pass unnoticed
        // and the check would go on waiting.
        QVERIFY(_clock->waitForScheduled(30s));
        _clock->advance(30s);
        QVERIFY(spinUntil([&] { return done.isDone(); }));
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureTimeout"_s));
        QCOMPARE(logLines(logPath()).first().value(u"kind").toText(), u"timeout"_s);
    }

    void downloadsIntoAPrivateCache()
    {
        JsonMap released = manifest();
        // Tried once only, though named twice.
        released.insert(u"mirrors"_s, JsonList{Json(origin() + packagePath)});
        publish(released);
        runCheck();
        // The full way through a fresh download; the tests with a filled cache skip the stages for
        // offering and downloading.
        QCOMPARE(_stages, (QList<UpdateStage>{UpdateStage::checking, UpdateStage::available, UpdateStage::downloading,
                                              UpdateStage::verifying, UpdateStage::ready}));
        QCOMPARE(_updater->readyInstaller(), installerFile());
        QVERIFY(readFile(installerFile()) == _package);
        // The partial file has become the installer and must not stay beside it.
        QVERIFY(!QFile::exists(installerFile() + u".partial"_s));
        QCOMPARE(_updater->received(), _package.size());
        QCOMPARE(_updater->total(), std::optional<qint64>(_package.size()));
        QCOMPARE(packageRequests(), 1);
        // Nobody but the user may list the folder or read the package.
        QCOMPARE(modeOf(updatesFolder()), 0700);
        QCOMPARE(modeOf(installerFile()), 0600);
        // Ready stays ready: no further check runs.
        runCheck();
        QCOMPARE(packageRequests(), 1);
    }

    void validCacheIsVerifiedNotFetched_data()
    {
        QTest::addColumn<bool>("asPartial");
        QTest::newRow("installer") << false;
        QTest::newRow("complete partial") << true;
    }
    void validCacheIsVerifiedNotFetched()
    {
        QFETCH(bool, asPartial);
        publish(manifest());
        // The same good bytes are planted under the final name or the partial one. Either way they
        // are verified and no request is made, and a complete partial ends up under the final
        // name.
        writeFile(installerFile() + (asPartial ? u".partial"_s : QString()), _package);
        runCheck();
        QCOMPARE(_stages, (QList<UpdateStage>{UpdateStage::checking, UpdateStage::verifying, UpdateStage::ready}));
        QCOMPARE(packageRequests(), 0);
        QVERIFY(readFile(installerFile()) == _package);
    }

    // Installers of releases the check did not settle on, and downloads
    // another release replaced, are removed; the settled one's stay.
    void onlyTheSettledReleaseStays_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("a newer release is offered") << true;
        QTest::newRow("the running build is the latest") << false;
    }
    void onlyTheSettledReleaseStays()
    {
        QFETCH(bool, offered);
        JsonMap released = manifest();
        if (!offered) {
            // Turns the manifest into the running release itself, so nothing is offered.
            released.insert(u"version"_s, u"0.3.88"_s);
            released.insert(u"build"_s, 101);
        }
        publish(released);
        const QString older = updatesFolder() + u"/Plimor-0.3.88+101-"_s + digestOf("installed") + u".deb"_s;
        writeFile(older, "installed");
        writeFile(updatesFolder() + u"/Plimor-0.3.87+99-"_s + digestOf("old") + u".deb.partial"_s, "old");
        // A valid package of 0.3.90 is in the folder in both rows. It is kept when that release is
        // offered and removed when the check settles on the running one.
        writeFile(installerFile(), _package);
        runCheck();
        const QStringList expected = offered ? QStringList{QFileInfo(installerFile()).fileName()} : QStringList{};
        // Hidden files are listed too, so nothing can be left behind under a dotted name.
        QCOMPARE(QDir(updatesFolder()).entryList(QDir::Files | QDir::Hidden), expected);
        QCOMPARE(_updater->stage(), offered ? UpdateStage::ready : UpdateStage::current);
    }

    void othersFilesAreRefused_data()
    {
        QTest::addColumn<int>("what"); // 0 the folder a link, 1 the partial a link
        QTest::newRow("updates folder is a link") << 0;
        QTest::newRow("partial is a link") << 1;
    }
    void othersFilesAreRefused()
    {
        QFETCH(int, what);
        publish(manifest());
        const QString elsewhere = _dir->filePath(u"elsewhere"_s);
        QDir().mkpath(elsewhere);
        // The support folder must exist before a link can be made in it, as the updater has not
        // created it yet.
        QDir().mkpath(supportFolder());
        if (what == 0) {
            QVERIFY(QFile::link(elsewhere, updatesFolder()));
        } else {
            QDir().mkpath(updatesFolder());
            writeFile(elsewhere + u"/target"_s, "x");
            QVERIFY(QFile::link(elsewhere + u"/target"_s, installerFile() + u".partial"_s));
        }
        runCheck();
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureDisk"_s));
        QCOMPARE(logLines(logPath()).first().value(u"kind").toText(), u"filesystem"_s);
        // Where the partial is a link, its target must still hold "x": nothing was written or
        // emptied through the link. In the other row no such file exists and the read gives an
        // empty result, so nothing was put there either.
        QCOMPARE(readFile(elsewhere + u"/target"_s), what == 1 ? QByteArray("x") : QByteArray());
        QCOMPARE(packageRequests(), 0);
    }

    void digestMismatchEmptiesThePartial()
    {
        JsonMap released = manifest();
        // The served bytes are intact and the manifest's digest is another's, so the download
        // completes and the verification fails.
        released.insert(u"sha256"_s, digestOf("something else"));
        publish(released);
        runCheck();
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureHash"_s));
        const JsonMap record = logLines(logPath()).first();
        QCOMPARE(record.value(u"step").toText(), u"installer_verify"_s);
        QCOMPARE(record.value(u"kind").toText(), u"invalid_data"_s);
        // The file is named after the digest the manifest gives, not the one of the bytes
        // received, so installerFile() does not fit here.
        const QString partial =
            updatesFolder() + u"/Plimor-0.3.90+104-"_s + digestOf("something else") + u".deb.partial"_s;
        // Needed beside the size check, because the size of a missing file is reported as 0 as
        // well.
        QVERIFY(QFile::exists(partial));
        QCOMPARE(QFileInfo(partial).size(), 0);
        // The next check starts from byte 0.
        runCheck();
        // Two requests without a range: bytes that failed the digest are not resumed.
        QCOMPARE(fakePackageRanges(*_service, packagePath), (QList<QByteArray>{"", ""}));
    }

    void pauseSurvivesARestartAndResumesOnRequest()
    {
        publish(manifest());
        cueFakePackage(*_service, packagePath, FakePackageCue::stallHalfway);
        Completion<void> done = share(_updater->check());
        const QString partial = installerFile() + u".partial"_s;
        // The double sends 25000 of the 50000 bytes and stalls, so the pause falls at a known
        // place.
        QVERIFY(spinUntil([&] { return QFileInfo(partial).size() == _package.size() / 2; }));
        QCOMPARE(_updater->stage(), UpdateStage::downloading);
        _updater->cancel();
        // The stage changes within cancel() itself, while the check behind it ends later; both
        // moments are compared.
        QCOMPARE(_updater->stage(), UpdateStage::paused);
        QCOMPARE(_updater->bytesPerSecond(), 0.0);
        QVERIFY(spinUntil([&] { return done.isDone(); }));
        QCOMPARE(_updater->stage(), UpdateStage::paused);
        // The pause is stored as version and build, so it holds for this one release.
        QCOMPARE(_preferences->text(u"update.paused"_s), std::optional<QString>(u"0.3.90+104"_s));
        QVERIFY(logLines(logPath()).isEmpty());
        // Automatic checks leave the pause alone.
        runCheck({.automatic = true});
        QCOMPARE(packageRequests(), 1);

        // After a restart the first automatic check shows the pause again.
        _updater = makeUpdater();
        _stages.clear();
        runCheck({.automatic = true});
        QCOMPARE(_updater->stage(), UpdateStage::paused);
        // Taken from the partial file's size, as the request count below shows that nothing was
        // fetched.
        QCOMPARE(_updater->received(), _package.size() / 2);
        QCOMPARE(_updater->total(), std::optional<qint64>(_package.size()));
        QCOMPARE(packageRequests(), 1);

        // A person's check resumes by Range.
        runCheck();
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        // The range is open-ended and starts at the first missing byte: "bytes=25000-".
        QCOMPARE(fakePackageRanges(*_service, packagePath).last(),
                 "bytes=" + QByteArray::number(_package.size() / 2) + '-');
        QCOMPARE(_preferences->text(u"update.paused"_s), std::optional<QString>());
        QVERIFY(readFile(installerFile()) == _package);
    }

    void automaticCheckOfAnotherBuildDropsThePause()
    {
        publish(manifest());
        // A pause for 0.3.89+103 says nothing about the offered 0.3.90+104, so the automatic check
        // goes on to download and clears the entry.
        _preferences->seed(u"update.paused"_s, u"0.3.89+103"_s);
        runCheck({.automatic = true});
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        QCOMPARE(_preferences->text(u"update.paused"_s), std::optional<QString>());
    }

    void attemptMarker_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("automatic") << false;
        QTest::newRow("a person retries") << true;
    }
    void attemptMarker()
    {
        QFETCH(bool, retry);
        publish(manifest());
        // The marker names the offered release while 0.3.88 is still running: an install of it was
        // begun and did not take effect. An automatic check reports that and fetches nothing; a
        // person's retry clears the marker and downloads.
        _preferences->seed(u"update.attempt"_s, u"0.3.90+104"_s);
        runCheck({.automatic = !retry, .retryFailedInstall = retry});
        if (!retry) {
            QCOMPARE(_updater->stage(), UpdateStage::error);
            QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureInstall"_s));
            const JsonMap record = logLines(logPath()).first();
            QCOMPARE(record.value(u"step").toText(), u"preferences"_s);
            QCOMPARE(record.value(u"kind").toText(), u"failed_update_attempt"_s);
            QCOMPARE(packageRequests(), 0);
            return;
        }
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        QCOMPARE(_preferences->text(u"update.attempt"_s), std::optional<QString>());
    }

    void failureLogRotates_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("lines");
        QTest::newRow("below the limit: appended") << 262143 << 3;
        QTest::newRow("at the limit: written anew") << 262144 << 1;
    }
    void failureLogRotates()
    {
        QFETCH(int, existing);
        QFETCH(int, lines);
        // A log of whole lines, padded out to the size.
        QByteArray log = encodeJson(JsonMap{{u"event"_s, u"old"_s}}) + '\n';
        // The padding line makes the file exactly the wanted size: the spaces, their newline and
        // the record add up to existing. That gives two lines, so an appended record makes three
        // and a log written anew has one.
        log.prepend(QByteArray(existing - log.size() - 1, ' ') + '\n');
        writeFile(logPath(), log);
        _service->enqueueRaw("GET", QString::fromLatin1(fakeManifestPath), FakeReply::text(503, "busy"));
        runCheck();
        const QByteArray after = readFile(logPath());
        QCOMPARE(int(after.count('\n')), lines);
        QVERIFY(after.endsWith("\"http_status\":503}\n"));
        // Kept the user's alone, though the old one was not.
        QCOMPARE(modeOf(logPath()), 0600);
    }

    void installOpensTheVerifiedPackage_data()
    {
        QTest::addColumn<bool>("folderOnly");
        QTest::newRow("release service: the package") << false;
        QTest::newRow("another service: its folder") << true;
    }
    void installOpensTheVerifiedPackage()
    {
        QFETCH(bool, folderOnly);
        _openFolderOnly = folderOnly;
        // Built again because the folder setting is copied when the updater is made.
        _updater = makeUpdater();
        publish(manifest());
        runCheck();
        QVERIFY(await(_updater->install()));
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        QCOMPARE(_opened, QStringList{folderOnly ? updatesFolder() : installerFile()});
        // The marker stays after the package was handed over. If the old release is still running
        // at a later check, it shows that the install failed.
        QCOMPARE(_preferences->text(u"update.attempt"_s), std::optional<QString>(u"0.3.90+104"_s));
    }

    // The opener ran and said it failed (no program takes the package):
    // that is no install attempt, so the next start has nothing to report
    // and offers the package again.
    void installThatNoProgramTakesIsNoAttempt()
    {
        _openerTakes = false;
        publish(manifest());
        runCheck();
        QVERIFY(!await(_updater->install()));
        // The opener was reached, so the failure comes from its answer and not from the
        // verification before it.
        QCOMPARE(_opened, QStringList{installerFile()});
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureInstall"_s));
        QCOMPARE(_preferences->text(u"update.attempt"_s), std::optional<QString>());

        // The old updater is disposed of before the new one works in the same folder, as at a
        // restart.
        _updater->dispose();
        _updater = makeUpdater();
        runCheck({.automatic = true});
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        QCOMPARE(_updater->failureKey(), std::optional<QString>());
        QVERIFY(logLines(logPath()).isEmpty());
    }

    void installRefusesAnAlteredPackage()
    {
        publish(manifest());
        runCheck();
        QByteArray altered = _package;
        // One byte differs and the size is the same, so just a fresh digest can notice it. The
        // package has to be verified again at install, not trusted from the earlier check.
        altered[100] = char(altered[100] + 1);
        writeFile(installerFile(), altered);
        QVERIFY(!await(_updater->install()));
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(_updater->failureKey(), std::optional<QString>(u"updateFailureInstall"_s));
        QVERIFY(_opened.isEmpty());
        QCOMPARE(_preferences->text(u"update.attempt"_s), std::optional<QString>());
        // No failure record for an install.
        QVERIFY(logLines(logPath()).isEmpty());
    }

    void installOutsideReadyDoesNothing()
    {
        // No check has run, so there is no package to open; the stage stays at its initial value
        // and no listener is called.
        QVERIFY(!await(_updater->install()));
        QCOMPARE(_updater->stage(), UpdateStage::current);
        QVERIFY(_stages.isEmpty());
        QVERIFY(_opened.isEmpty());
    }

    void cancelElsewhereDoesNothing()
    {
        _service->enqueueRaw("GET", QString::fromLatin1(fakeManifestPath), FakeReply::text(500, "down"));
        runCheck();
        QCOMPARE(_updater->stage(), UpdateStage::error);
        // The number of stages heard so far; an ignored cancel() must not add one.
        const int heard = int(_stages.size());
        _updater->cancel();
        QCOMPARE(_updater->stage(), UpdateStage::error);
        QCOMPARE(int(_stages.size()), heard);

        publish(manifest());
        runCheck();
        QCOMPARE(_updater->stage(), UpdateStage::ready);
        _updater->cancel();
        QCOMPARE(_updater->stage(), UpdateStage::ready);
    }

    void disposeEndsACheckQuietly()
    {
        publish(manifest());
        cueFakePackage(*_service, packagePath, FakePackageCue::stallHalfway);
        Completion<void> done = share(_updater->check());
        // Waits until the download is truly under way, so the check is ended in the middle of a
        // transfer.
        QVERIFY(spinUntil([&] { return QFileInfo(installerFile() + u".partial"_s).size() == _package.size() / 2; }));
        const int heard = int(_stages.size());
        _updater->dispose();
        QVERIFY(spinUntil([&] { return done.isDone(); }));
        QCOMPARE(int(_stages.size()), heard);
        QVERIFY(logLines(logPath()).isEmpty());
        // Nobody is there to hear of it, so the pause is not kept either.
        QCOMPARE(_preferences->text(u"update.paused"_s), std::optional<QString>());
    }

    void checksHourlyAfterStart()
    {
        publish(manifest());
        // The queued 503 answers the first request; the next one gets the published manifest.
        _service->enqueueRaw("GET", QString::fromLatin1(fakeManifestPath), FakeReply::text(503, "busy"));
        _updater->start();
        // The next check's timer appears once the first check is over, so the error can be
        // compared without a further wait.
        QVERIFY(_clock->waitForScheduled(PackageUpdater::checkInterval));
        QCOMPARE(_updater->stage(), UpdateStage::error);
        _clock->advance(PackageUpdater::checkInterval);
        QVERIFY(spinUntil([&] { return _updater->stage() == UpdateStage::ready; }));
    }

    void installerAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("allowed");
        // An address must match the origin in scheme, host and port, lie in the Linux folder and
        // end in .deb, whatever the case of that suffix.
        const QString local = u"http://127.0.0.1:8080"_s;
        QTest::newRow("loopback origin") << u"http://127.0.0.1:8080/download/linux/P.deb"_s << local << true;
        QTest::newRow("upper-case suffix") << u"http://127.0.0.1:8080/download/linux/P.DEB"_s << local << true;
        QTest::newRow("another port") << u"http://127.0.0.1:8081/download/linux/P.deb"_s << local << false;
        QTest::newRow("https on the http origin") << u"https://127.0.0.1:8080/download/linux/P.deb"_s << local << false;
        QTest::newRow("user") << u"http://me@127.0.0.1:8080/download/linux/P.deb"_s << local << false;
        QTest::newRow("fragment") << u"http://127.0.0.1:8080/download/linux/P.deb#x"_s << local << false;
        // Hosts are compared as written, so localhost does not stand for 127.0.0.1.
        QTest::newRow("another host") << u"http://localhost:8080/download/linux/P.deb"_s << local << false;
        QTest::newRow("another folder") << u"http://127.0.0.1:8080/download/macos/P.deb"_s << local << false;
        QTest::newRow("another suffix") << u"http://127.0.0.1:8080/download/linux/P.dmg"_s << local << false;
        // The encoded dots are refused although the text begins with the right folder.
        QTest::newRow("dot-dot") << u"http://127.0.0.1:8080/download/linux/%2e%2e/P.deb"_s << local << false;
        QTest::newRow("dot-dot with a parameter")
            << u"http://127.0.0.1:8080/download/linux/..;/macos/P.deb"_s << local << false;
        QTest::newRow("not UTF-8") << u"http://127.0.0.1:8080/download/linux/%FF.deb"_s << local << false;
        // The address fits its origin, yet plain http is accepted for the loopback alone.
        QTest::newRow("plain http off the loopback")
            << u"http://demo.example/download/linux/P.deb"_s << u"http://demo.example"_s << false;
        QTest::newRow("https origin") << u"https://demo.example/download/linux/P.deb"_s << u"https://demo.example"_s
                                      << true;
    }
    void installerAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        QFETCH(bool, allowed);
        QCOMPARE(installerUrlAllowedOn(QUrl(address), QUrl(origin)), allowed);
    }

    void versionOrder_data()
    {
        // The order is that of the text against 0.3.88: 1 is newer, -1 older, 0 equal.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("order");
        QTest::newRow("same") << u"0.3.88"_s << 0;
        // The part after "+" plays no role here; builds are weighed separately, as manifestRules()
        // shows.
        QTest::newRow("build ignored") << u"0.3.88+500"_s << 0;
        QTest::newRow("higher patch") << u"0.3.89"_s << 1;
        // As text "100" would sort before "88"; as numbers 100 is the higher.
        QTest::newRow("numbers, not text") << u"0.3.100"_s << 1;
        QTest::newRow("lower minor") << u"0.2.99"_s << -1;
        // Reads as 0.3.0, and 0 is below 88.
        QTest::newRow("missing part counts 0") << u"0.3"_s << -1;
        QTest::newRow("extra zero part") << u"0.3.88.0"_s << 0;
        // Reads as 0.0.88, so the second part, 0 against 3, already decides.
        QTest::newRow("not a number counts 0") << u"0.x.88"_s << -1;
    }
    void versionOrder()
    {
        QFETCH(QString, text);
        QFETCH(int, order);
        QCOMPARE(compareVersions(text, u"0.3.88"_s), order);
    }
};

PLIMOR_TEST_GUILESS_MAIN(PackageUpdaterTest)
#include "tst_package_updater.moc"
