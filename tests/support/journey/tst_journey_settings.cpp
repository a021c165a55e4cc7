// The settings as a person uses them: opened from the footer's gear,
// two-factor authentication turned off and on with an authenticator's code,
// another device signed out, the age verification withdrawn, and the narrow
// index searched.

#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/journey/journey.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class SettingsJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *page()
    {
        for (QWidget *shown : _journey.window().findChildren<QWidget *>(u"SettingsPage"_s))
            if (shown->isVisible())
                return shown;
        return nullptr;
    }

    // A control by its view key, once it is shown.
    QWidget *named(const QString &key, int timeoutMs = Journey::defaultTimeoutMs)
    {
        QWidget *found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (QWidget *widget : _journey.window().findChildren<QWidget *>(key))
                    if (widget->isVisible())
                        found = widget;
                return found != nullptr;
            },
            timeoutMs);
        if (!shown)
            return nullptr;
        // Scrolled into sight, as a person would before pressing it.
        for (QWidget *up = found ? found->parentWidget() : nullptr; up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(found, 40, 40);
                QCoreApplication::processEvents();
            }
        return found;
    }

    bool clickNamed(const QString &key)
    {
        QWidget *control = named(key);
        return control && _journey.click(control);
    }

    bool openSettings()
    {
        if (!clickNamed(u"footer-settings"_s))
            return false;
        if (!QTest::qWaitFor([&] { return page() && page()->isVisible(); }, Journey::defaultTimeoutMs))
            return false;
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        return true;
    }

    bool openSection(const QString &key) { return clickNamed(u"settings-section-"_s + key); }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void turnsTwoFactorOnAndOff()
    {
        QVERIFY(openSettings());
        const QString userId = _journey.seed().account.userId;
        const auto code = [&] {
            return totpCode(settingsRecords(_journey.service()).totpSecrets.value(userId),
                            _journey.service().clock().nowMs() / 1000);
        };
        // The demo account has it on: off first, with the authenticator's code.
        QVERIFY(settingsRecords(_journey.service()).totpSecrets.contains(userId));
        QVERIFY(clickNamed(u"account-two-factor"_s));
        QVERIFY(_journey.type(code()));
        QVERIFY(_journey.press(Qt::Key_Return));
        QTRY_VERIFY_WITH_TIMEOUT(!settingsRecords(_journey.service()).totpSecrets.contains(userId),
                                 Journey::defaultTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(named(u"account-two-factor"_s, 200), Journey::defaultTimeoutMs);
        QVERIFY(clickNamed(u"account-two-factor"_s));
        QVERIFY(named(u"account-qr"_s));
        QVERIFY(clickNamed(u"account-verify"_s));
        QVERIFY(_journey.type(code()));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(named(u"account-recovery-codes"_s));
        _journey.picture(u"settings-recovery-codes"_s);
        QVERIFY(openSection(u"privacy"_s));
        QVERIFY(openSection(u"myAccount"_s));
        QVERIFY(!named(u"account-recovery-codes"_s, 300));
        QTRY_VERIFY_WITH_TIMEOUT(named(u"account-two-factor"_s, 200), Journey::defaultTimeoutMs);
        QVERIFY(clickNamed(u"account-two-factor"_s));
        QVERIFY(_journey.type(code()));
        QVERIFY(_journey.press(Qt::Key_Return));
        QTRY_VERIFY_WITH_TIMEOUT(!settingsRecords(_journey.service()).totpSecrets.contains(userId),
                                 Journey::defaultTimeoutMs);
    }

    void signsThePhoneOut()
    {
        QVERIFY(openSettings());
        QVERIFY(openSection(u"sessions"_s));
        QVERIFY(_journey.find(u"Pixel 8"_s, page()));
        QVERIFY(clickNamed(u"revoke-session-demo-phone"_s));
        QVERIFY(_journey.waitUntilGone(u"Pixel 8"_s));
        QVERIFY(_journey.find(u"Firefox on a laptop"_s, page()));
        _journey.picture(u"settings-sessions"_s);
    }

    // The demo account is a verified adult: the safety section offers to
    // withdraw the verification, and once withdrawn offers to verify again.
    void withdrawsTheAgeVerification()
    {
        const QString userId = _journey.seed().account.userId;
        QVERIFY(settingsRecords(_journey.service()).ageVerifications.contains(userId));
        QVERIFY(openSettings());
        QVERIFY(openSection(u"safety"_s));
        QVERIFY(clickNamed(u"age-status-withdraw"_s));
        QVERIFY(clickNamed(u"plimor-dialog-confirm"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!settingsRecords(_journey.service()).ageVerifications.contains(userId),
                                 Journey::defaultTimeoutMs);
        QVERIFY(named(u"age-status-verify"_s));
        _journey.picture(u"settings-safety-withdrawn"_s);
    }

    // On a narrow window the settings are an index and one section at a
    // time; the way back to the index keeps what was searched.
    void narrowIndexKeepsTheSearchOnTheWayBack()
    {
        QVERIFY(openSettings());
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        if (named(u"settings-back"_s, 1500))
            QVERIFY(clickNamed(u"settings-back"_s));
        QWidget *search = named(u"settings-search"_s);
        QVERIFY(search);
        QVERIFY(_journey.click(search));
        QVERIFY(_journey.type(u"voi"_s));
        QVERIFY(named(u"settings-row-voice"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!named(u"settings-row-myAccount"_s, 100), Journey::defaultTimeoutMs);
        _journey.picture(u"settings-narrow-search"_s);
        QVERIFY(clickNamed(u"settings-row-voice"_s));
        QVERIFY(named(u"VoiceSettings"_s));
        QVERIFY(clickNamed(u"settings-back"_s));
        QVERIFY(named(u"settings-row-voice"_s));
        QWidget *again = named(u"settings-search"_s);
        QVERIFY(again);
        auto *field = again->findChild<QLineEdit *>();
        QVERIFY(field);
        QCOMPARE(field->text(), u"voi"_s);
        QVERIFY(_journey.resize(wide));
    }
};

PLIMOR_JOURNEY_MAIN(SettingsJourneys)
#include "tst_journey_settings.moc"
