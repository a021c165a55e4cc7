// The self-update as a person meets it: the download area offers the next
// build, signed; the strip at the top of the window downloads it with its
// figures, pauses and resumes it, and holds it ready; during a call the
// installer waits, and after it the desktop's opener gets the folder that
// holds the verified package (this is another service than the release
// one, so the package itself is never opened). An opener that takes
// nothing is an error there and then, and no unfinished update after a
// restart.

#include "core/version/client_version.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

QString offeredLabel()
{
    const ClientRelease built = builtInRelease();
    return ClientRelease(built.major, built.minor, built.patch + 1, built.build + 1).label();
}

QString offeredPackagePath()
{
    return u"/download/linux/Plimor-"_s + offeredLabel() + u".deb"_s;
}

} // namespace

class UpdateJourneys : public QObject {
    Q_OBJECT

    Journey _journey;
    // What the opener was handed before the package was opened for real.
    QStringList _openedBefore;

private Q_SLOTS:
    void initTestCase()
    {
        _journey.offeredUpdate = Journey::OfferedUpdate::nextBuild;
        PLIMOR_JOURNEY_START(_journey);
        // A room of peers, which needs no relay.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
    }

    // The package comes at about a twentieth of its size a second: the
    // strip shows how far it is, the size, the rate and the time left.
    void theStripDownloadsWithItsFigures()
    {
        QVERIFY(_journey.waitForText(u"Downloading the update…"_s, 20000));
        QVERIFY(_journey.waitForText(u"/ 2.0 MB"_s));
        QVERIFY(_journey.waitForText(u"KB/s"_s));
        QVERIFY(_journey.waitForText(u"Time left:"_s));
        QVERIFY(_journey.shows(u"Version "_s + offeredLabel()));
        _journey.picture(u"update-downloading"_s);
    }

    // Pause keeps what came; resume asks the service for the rest only.
    void pauseAndResumeGoOnFromWhereItStopped()
    {
        QVERIFY(_journey.click(u"Pause"_s));
        QVERIFY(_journey.waitForText(u"Download paused"_s));
        QVERIFY(_journey.find(u"Resume"_s));
        QVERIFY(!_journey.shows(u"KB/s"_s));
        _journey.picture(u"update-paused"_s);
        const qsizetype asked = fakePackageRanges(_journey.service(), offeredPackagePath()).size();
        QCOMPARE(asked, 1);
        QVERIFY(_journey.click(u"Resume"_s));
        QVERIFY(_journey.waitForText(u"Downloading the update…"_s));
        QVERIFY(
            QTest::qWaitFor([&] { return fakePackageRanges(_journey.service(), offeredPackagePath()).size() > asked; },
                            Journey::scaled(5000)));
        const QByteArray range = fakePackageRanges(_journey.service(), offeredPackagePath()).at(asked);
        QVERIFY2(range.startsWith("bytes=") && range != "bytes=0-", range.constData());
        QVERIFY(_journey.waitForText(u"The update is ready to install"_s, 40000));
        QVERIFY(_journey.find(u"Open installer"_s));
        _journey.picture(u"update-ready"_s);
    }

    // No program takes the package (the opener ends with 3): the strip says
    // the installer could not start, and as nothing was opened the next
    // start reports no unfinished update but holds the package ready again.
    void anInstallerNothingOpensIsNoAttempt()
    {
        QVERIFY(_journey.setOpenerExit(3));
        QVERIFY(_journey.click(u"Open installer"_s));
        QVERIFY(_journey.waitForText(u"The installer could not start. Try again."_s));
        QVERIFY(_journey.shows(u"The update did not finish"_s));
        QCOMPARE(_journey.opened().size(), 1);
        _journey.picture(u"update-no-installer"_s);

        QVERIFY(_journey.setOpenerExit(0));
        const QString restarted = _journey.restart();
        QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
        // Against another service the session lasts one run.
        if (!_journey.state().session().signedIn())
            QVERIFY(_journey.signIn());
        QVERIFY(_journey.waitForText(u"The update is ready to install"_s, 40000));
        QVERIFY(!_journey.shows(u"The update did not finish"_s));
        QVERIFY(!_journey.shows(u"The installer could not start. Try again."_s));
        _openedBefore = _journey.opened();
    }

    // In a call the installer would end it: the action waits and says so.
    void theInstallerWaitsForTheCallToEnd()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(_journey.waitForText(u"You can install it when your call ends."_s));
        QWidget *install = _journey.find(u"Open installer"_s);
        QVERIFY(install);
        QVERIFY(!install->isEnabled());
        _journey.picture(u"update-after-call"_s);
        QCOMPARE(_journey.opened(), _openedBefore);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
        QVERIFY(_journey.waitUntilGone(u"You can install it when your call ends."_s));
    }

    // The opener gets the private folder holding the package that passed
    // its check, and nothing else.
    void theOpenerGetsTheVerifiedPackagesFolder()
    {
        QWidget *install = _journey.find(u"Open installer"_s);
        QVERIFY(install);
        QVERIFY(QTest::qWaitFor([install] { return install->isEnabled(); }, Journey::scaled(5000)));
        QVERIFY(_journey.click(install));
        QVERIFY(
            QTest::qWaitFor([&] { return _journey.opened().size() > _openedBefore.size(); }, Journey::scaled(10000)));
        const QStringList opened = _journey.opened().mid(_openedBefore.size());
        QCOMPARE(opened.size(), 1);
        const QFileInfo folder(opened.first());
        QVERIFY2(folder.isDir(), qPrintable(opened.first()));
        QCOMPARE(folder.fileName(), u"updates"_s);
        QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        const QStringList packages = QDir(folder.filePath()).entryList({u"*.deb"_s}, QDir::Files);
        QCOMPARE(packages.size(), 1);
        QFile package(QDir(folder.filePath()).filePath(packages.first()));
        QVERIFY(package.open(QIODevice::ReadOnly));
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(package.readAll(), QCryptographicHash::Sha256).toHex());
        // The name carries the manifest's digest, which the file's own
        // bytes give.
        QCOMPARE(packages.first(), u"Plimor-"_s + offeredLabel() + u'-' + digest + u".deb"_s);
        QCOMPARE(package.size(), qint64(2 * 1024 * 1024));
        QVERIFY(_journey.waitForText(u"The update is ready to install"_s));
    }
};

PLIMOR_JOURNEY_MAIN(UpdateJourneys)
#include "tst_journey_update.moc"
