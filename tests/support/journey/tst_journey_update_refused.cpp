// A manifest whose signature does not hold is refused as a person sees it:
// the strip says the update did not finish and that the package is not
// valid, nothing is downloaded, and "Try again" checks once more, which
// goes on once the download area holds a manifest signed as it must be.

#include "core/version/client_version.h"
#include "support/demo_service/demo_update.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/journey/journey.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

QString refusedPackagePath()
{
    const ClientRelease built = builtInRelease();
    return u"/download/linux/Plimor-"_s +
           ClientRelease(built.major, built.minor, built.patch + 1, built.build + 1).label() + u".deb"_s;
}

} // namespace

class RefusedUpdateJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

private Q_SLOTS:
    void initTestCase()
    {
        _journey.offeredUpdate = Journey::OfferedUpdate::nextBuildWronglySigned;
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void aBadSignatureIsRefusedAndRetried()
    {
        QVERIFY(_journey.waitForText(u"The update did not finish"_s, 20000));
        QVERIFY(_journey.shows(u"The update package is not valid."_s));
        QVERIFY(!_journey.shows(u"Downloading the update…"_s));
        QVERIFY(fakePackageRanges(_journey.service(), refusedPackagePath()).isEmpty());
        _journey.picture(u"update-refused"_s);

        // Asked again with the same file, the answer is the same.
        const auto manifestReads = [this] {
            return _journey.service().requestsTo("GET", QString::fromLatin1(fakeManifestPath)).size();
        };
        const qsizetype readBefore = manifestReads();
        QVERIFY(_journey.click(u"Try again"_s));
        QVERIFY(QTest::qWaitFor([&] { return manifestReads() > readBefore; }, Journey::scaled(5000)));
        QVERIFY(_journey.waitForText(u"The update did not finish"_s));
        QVERIFY(_journey.shows(u"The update package is not valid."_s));
        QVERIFY(_journey.find(u"Try again"_s));
        QVERIFY(fakePackageRanges(_journey.service(), refusedPackagePath()).isEmpty());

        // The area now signs with the key the program knows.
        publishDemoUpdate(_journey.service(), _journey.updateSigner());
        QVERIFY(_journey.click(u"Try again"_s));
        QVERIFY(_journey.waitForText(u"Downloading the update…"_s));
        QVERIFY(_journey.waitUntilGone(u"The update did not finish"_s));
        QVERIFY(QTest::qWaitFor([&] { return !fakePackageRanges(_journey.service(), refusedPackagePath()).isEmpty(); },
                                Journey::scaled(5000)));
    }
};

PLIMOR_JOURNEY_MAIN(RefusedUpdateJourneys)
#include "tst_journey_update_refused.moc"
