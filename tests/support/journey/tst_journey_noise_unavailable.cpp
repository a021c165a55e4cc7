// Noise suppression on a machine where the noise engine cannot be had: the
// program starts in an address space too small for the engine's memory, as
// under a limit a user or a container sets (ulimit -v), so the real plugin
// comes up without its engine. Its own program start, since the limit holds
// for the whole process.

#include "services/noise_suppression.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/journey/journey.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>

#include <sys/resource.h>
#include <unistd.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The process's address space now, in bytes; none when it cannot be read.
std::optional<quint64> addressSpaceInUse()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool read = false;
    const quint64 pages = QString::fromLatin1(statm.readAll()).section(u' ', 0, 0).toULongLong(&read);
    if (!read)
        return std::nullopt;
    return pages * quint64(sysconf(_SC_PAGESIZE));
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace

class NoiseUnavailableJourneys : public QObject {
    Q_OBJECT

    QWidget *shownNow(const QString &key) { return _journey.shownNow(key); }

    bool menuShown() { return shownNow(u"plimor-menu-host"_s) != nullptr; }

    bool settingsShown() { return shownNow(u"SettingsPage"_s) != nullptr; }

    // The rows that need the engine are disabled, the others are not, and
    // the notice says why.
    void checkNoiseRowsIn(const QString &where)
    {
        for (const QString &mode : {u"off"_s, u"standard"_s})
            QVERIFY2(_journey.shownByKey(u"noise-mode-"_s + mode)->isEnabled(), qPrintable(where + u' ' + mode));
        for (const QString &mode : {u"strong"_s, u"automatic"_s, u"isolation"_s}) {
            QWidget *row = _journey.shownByKey(u"noise-mode-"_s + mode);
            QVERIFY2(row && !row->isEnabled(), qPrintable(where + u' ' + mode));
        }
        auto *notice = qobject_cast<QLabel *>(_journey.shownByKey(u"noise-engine-unavailable"_s));
        QVERIFY2(notice, qPrintable(where));
        QCOMPARE(notice->text(), u"The noise engine is not available on this device."_s);
        QVERIFY(_journey.shows(u"The noise engine is not available on this device."_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (sanitized())
            QSKIP("the sanitizers' shadow memory needs an address space without a limit");
        // The engine reserves 8 GiB of address space for its memory; the
        // rest of the program gets 6 GiB more than it holds now.
        const std::optional<quint64> inUse = addressSpaceInUse();
        QVERIFY(inUse);
        const rlim_t limit = rlim_t(*inUse + 6ull * 1024 * 1024 * 1024);
        rlimit space{};
        QCOMPARE(getrlimit(RLIMIT_AS, &space), 0);
        if (space.rlim_max != RLIM_INFINITY && space.rlim_max < limit)
            QSKIP("the machine's own address-space limit is below what the journey sets");
        space.rlim_cur = limit;
        QCOMPARE(setrlimit(RLIMIT_AS, &space), 0);
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // The footer's microphone menu and its noise row: the modes that need
    // the engine cannot be chosen, and the menu says the engine is missing.
    void theNoiseMenuOffersNoEngineModes()
    {
        QVERIFY(_journey.clickKey(u"footer-mic-arrow"_s));
        QVERIFY(_journey.clickKey(u"voice-menu-profile"_s));
        QVERIFY(_journey.shownByKey(u"noise-controls"_s));
        // What the plugin itself reports: no engine, and why.
        NoiseSuppression &noise = *_journey.state().services().noiseSuppression;
        await(noise.refreshStatus(true));
        QCOMPARE(noise.status().value(u"available"_s), QVariant(false));
        QCOMPARE(noise.status().value(u"reason"_s).toString(), u"rnnoise_initialization_failed"_s);
        QVERIFY(!noise.available());
        checkNoiseRowsIn(u"menu"_s);
        _journey.picture(u"noise-menu-no-engine"_s);
        QVERIFY(_journey.clickKey(u"voice-menu-profile"_s));
        for (int level = 0; level < 3 && menuShown(); ++level) {
            QVERIFY(_journey.press(Qt::Key_Escape));
            QTest::qWait(300);
        }
        QVERIFY(QTest::qWaitFor([&] { return !menuShown(); }, Journey::scaled(3000)));
    }

    // The voice settings say the same.
    void theVoiceSettingsOfferNoEngineModes()
    {
        QVERIFY(_journey.clickKey(u"footer-settings"_s));
        QVERIFY(QTest::qWaitFor([&] { return settingsShown(); }, Journey::scaled(Journey::defaultTimeoutMs)));
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        QVERIFY(_journey.clickKey(u"settings-section-voice"_s));
        QVERIFY(_journey.shownByKey(u"noise-controls"_s));
        checkNoiseRowsIn(u"settings"_s);
        _journey.picture(u"voice-settings-no-engine"_s);
        QVERIFY(_journey.escapeUntil([&] { return !settingsShown(); }));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(NoiseUnavailableJourneys)
#include "tst_journey_noise_unavailable.moc"
