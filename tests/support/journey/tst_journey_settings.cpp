// The settings as a person uses them: opened from the footer's gear,
// two-factor authentication turned off and on with an authenticator's code,
// another device signed out, the age verification withdrawn, the narrow
// index searched, a search, the theme, notifications, spending caps and a
// refused write on the wide page, and the push-to-talk key recorded and
// used in a voice room.

#include "core/json/readers.h"
#include "services/focus_push_to_talk.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/radio_rows.h"
#include "ui/kit/controls/toggle_row.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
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
        return _journey.shownByKey(key, timeoutMs);
    }

    // Whether nothing lies over the middle of `control` (a toast, a menu).
    static bool uncovered(QWidget *control)
    {
        QWidget *top = control->window();
        QWidget *hit = top->childAt(control->mapTo(top, control->rect().center()));
        return hit && (hit == control || control->isAncestorOf(hit));
    }

    bool clickNamed(const QString &key) { return _journey.clickKey(key); }

    bool openSettings()
    {
        if (!clickNamed(u"footer-settings"_s))
            return false;
        if (!QTest::qWaitFor([&] { return page() && page()->isVisible(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        return true;
    }

    // A change of the settings builds the list again: a row taken away
    // under the pointer is looked for once more.
    bool openSection(const QString &key)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (clickNamed(u"settings-section-"_s + key))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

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
                                 Journey::scaled(Journey::defaultTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(named(u"account-two-factor"_s, 200), Journey::scaled(Journey::defaultTimeoutMs));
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
        QTRY_VERIFY_WITH_TIMEOUT(named(u"account-two-factor"_s, 200), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(clickNamed(u"account-two-factor"_s));
        QVERIFY(_journey.type(code()));
        QVERIFY(_journey.press(Qt::Key_Return));
        QTRY_VERIFY_WITH_TIMEOUT(!settingsRecords(_journey.service()).totpSecrets.contains(userId),
                                 Journey::scaled(Journey::defaultTimeoutMs));
    }

    void signsThePhoneOut()
    {
        QVERIFY(openSettings());
        QVERIFY(openSection(u"sessions"_s));
        QVERIFY(_journey.find(u"Pixel 8"_s, page()));
        // The first load on the wide page reaches the screen: the phone's
        // card shows its tile, in the window system's own pixels.
        QWidget *card = named(u"revoke-session-demo-phone"_s);
        while (card && card->objectName() != u"session-card")
            card = card->parentWidget();
        QVERIFY(card);
        QTest::qWait(300);
        const QPoint at = card->mapTo(card->window(), QPoint(0, 0));
        const QImage shown = card->window()
                                 ->screen()
                                 ->grabWindow(card->window()->winId(), at.x(), at.y(), card->width(), card->height())
                                 .toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < shown.height(); y += 2)
            for (int x = 0; x < shown.width(); x += 2)
                colours.insert(shown.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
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
                                 Journey::scaled(Journey::defaultTimeoutMs));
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
        QTRY_VERIFY_WITH_TIMEOUT(!named(u"settings-row-myAccount"_s, 100), Journey::scaled(Journey::defaultTimeoutMs));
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
        // The wide page shown at the new width shows the same search.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto *wideField = qobject_cast<QLineEdit *>(named(u"settings-search"_s, 200));
                return wideField && wideField->text() == u"voi"_s;
            }(),
            Journey::scaled(Journey::defaultTimeoutMs));
    }

    int settingsPatches() { return int(_journey.service().requestsTo("PATCH", u"/users/@me/settings"_s).size()); }
    JsonMap lastSettingsPatch()
    {
        return object(_journey.service().requestsTo("PATCH", u"/users/@me/settings"_s).last().json());
    }
    // Replaces what a field holds, as a person selects it all and types.
    bool retype(const QString &key, const QString &text)
    {
        QWidget *holder = named(key);
        auto *field = holder ? holder->findChild<QLineEdit *>() : nullptr;
        if (!field)
            field = qobject_cast<QLineEdit *>(holder);
        return field && _journey.click(field) && _journey.press(Qt::Key_A, Qt::ControlModifier) &&
               _journey.press(Qt::Key_Backspace) && _journey.type(text);
    }
    // How light the window's title bar is (the settings' dimming leaves it
    // out), 0 to 255.
    int windowLightness()
    {
        const QImage shot = _journey.window().grab().toImage();
        return shot.pixelColor(shot.width() / 2, 4).lightness();
    }

    // A search finds the account by its password row; the look, the
    // notifications and the spending caps change; a refused write puts its
    // switch back; Escape leaves for the channel.
    void searchesAndChangesTheLook()
    {
        if (page()) {
            QVERIFY(_journey.press(Qt::Key_Escape));
            QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        }
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(openSettings());
        QVERIFY(retype(u"settings-search"_s, u"Password"_s));
        QVERIFY(named(u"settings-section-myAccount"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!named(u"settings-section-appearance"_s, 100),
                                 Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(retype(u"settings-search"_s, QString()));
        QVERIFY(named(u"settings-section-appearance"_s));

        QVERIFY(openSection(u"appearance"_s));
        const int before = windowLightness();
        QVERIFY(clickNamed(u"theme-chip-light"_s));
        QTRY_VERIFY_WITH_TIMEOUT(windowLightness() > 128 && windowLightness() > before,
                                 Journey::scaled(Journey::defaultTimeoutMs));
        _journey.picture(u"settings-light"_s);

        QVERIFY(openSection(u"notifications"_s));
        int patches = settingsPatches();
        QVERIFY(clickNamed(u"notify-mention"_s));
        QTRY_VERIFY_WITH_TIMEOUT(settingsPatches() > patches, Journey::scaled(Journey::defaultTimeoutMs));
        QCOMPARE(object(lastSettingsPatch()[u"notifications"])[u"mention"], Json(false));

        QVERIFY(openSection(u"privacy"_s));
        patches = settingsPatches();
        QVERIFY(retype(u"spend-limit-USD"_s, u"150.00"_s));
        QVERIFY(clickNamed(u"spend-limits-save"_s));
        QVERIFY(_journey.waitForText(u"only"_s));
        QCOMPARE(settingsPatches(), patches);
        QVERIFY(retype(u"spend-limit-USD"_s, u"50.00"_s));
        QVERIFY(clickNamed(u"spend-limits-save"_s));
        QTRY_VERIFY_WITH_TIMEOUT(settingsPatches() > patches, Journey::scaled(Journey::defaultTimeoutMs));
        QCOMPARE(object(lastSettingsPatch()[u"spend_limit_monthly"])[u"USD"].toNumber(), 5000.0);
        // Raised again, above what was just saved though below the first
        // cap: refused too.
        QVERIFY(_journey.waitUntilGone(u"only"_s));
        patches = settingsPatches();
        QVERIFY(retype(u"spend-limit-USD"_s, u"100.00"_s));
        QVERIFY(clickNamed(u"spend-limits-save"_s));
        QVERIFY(_journey.waitForText(u"only"_s));
        QCOMPARE(settingsPatches(), patches);

        _journey.service().armFault("PATCH", u"/users/@me/settings"_s, FakeFault::Status500);
        const QString emailKey = u"settings-switch-discoverable_by_email"_s;
        auto *email = qobject_cast<ToggleRow *>(named(emailKey));
        QVERIFY(email);
        const bool shown = email->value();
        // The toast of the refused raise may lie over the switch: a person
        // waits for it to go before pressing what it hid. The saved limit
        // may build the list again meanwhile, so the switch is looked for
        // afresh each time.
        QTRY_VERIFY_WITH_TIMEOUT(named(emailKey, 200) && uncovered(named(emailKey, 200)),
                                 Journey::scaled(Journey::defaultTimeoutMs));
        patches = settingsPatches();
        QVERIFY(_journey.clickKey(emailKey));
        // The press reached the switch: its write went out (and was refused).
        QTRY_VERIFY_WITH_TIMEOUT(settingsPatches() > patches, Journey::scaled(Journey::defaultTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ToggleRow *>(named(emailKey, 200)) &&
                                     qobject_cast<ToggleRow *>(named(emailKey, 200))->value() == shown,
                                 Journey::scaled(Journey::defaultTimeoutMs));
        _journey.picture(u"settings-refused-switch"_s);

        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        QVERIFY(_journey.find(u"general"_s));
    }

    // Push-to-talk chosen on the voice page; its line leads to the
    // keybinds, where A is recorded and saved. In a voice room holding A
    // opens the microphone and letting go closes it.
    void recordsThePushToTalkKeyAndTalksWithIt()
    {
        if (page()) {
            QVERIFY(_journey.press(Qt::Key_Escape));
            QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        }
        QVERIFY(_journey.plugMicrophone());
        QVERIFY(openSettings());
        QVERIFY(openSection(u"voice"_s));
        QVERIFY(qobject_cast<RadioRows *>(named(u"voice-mode-radios"_s)));
        // Looked for by what it reads: the page may lay its rows out again
        // while the microphone's state arrives.
        QVERIFY(_journey.scrollTo(u"Push to talk"_s));
        QVERIFY(_journey.click(u"Push to talk"_s));
        QTRY_COMPARE_WITH_TIMEOUT(object(_journey.state().settings().settings()[u"voice"])[u"mode"].toText(),
                                  u"push_to_talk"_s, Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(clickNamed(u"voice-ptt-keybinds"_s));
        QVERIFY(named(u"KeybindSettings"_s));
        QVERIFY(named(u"key-recorder"_s));
        // The recorder records once asked to, not what is typed elsewhere.
        QVERIFY(clickNamed(u"key-recorder-toggle"_s));
        QVERIFY(_journey.press(Qt::Key_A));
        QTRY_VERIFY_WITH_TIMEOUT(named(u"keybind-save"_s, 200), Journey::scaled(Journey::defaultTimeoutMs));
        QWidget *keys = named(u"key-recorder-keys"_s);
        QVERIFY(keys);
        QCOMPARE(keys->accessibleName(), u"A"_s);
        _journey.picture(u"settings-keybinds-recorded"_s);
        QVERIFY(clickNamed(u"keybind-save"_s));
        QTRY_COMPARE_WITH_TIMEOUT(object(_journey.state().settings().settings()[u"keybinds"])[u"push_to_talk"].toText(),
                                  u"A"_s, Journey::scaled(Journey::defaultTimeoutMs));
        // The save leaves the section as it is: "Saved", and the key still
        // shown.
        QVERIFY(_journey.waitForText(u"Saved"_s));
        QVERIFY(named(u"key-recorder-keys"_s, 200));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));

        // A room of peers: the demo's relay (and Bruno's video) is not what
        // this journey is about.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        auto *pushToTalk = dynamic_cast<FocusPushToTalk *>(_journey.state().services().pushToTalk.get());
        QVERIFY(pushToTalk);
        QTRY_VERIFY_WITH_TIMEOUT(pushToTalk->active(), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(!pushToTalk->pressed());
        QVERIFY(_journey.hold(Qt::Key_A));
        QTRY_VERIFY_WITH_TIMEOUT(pushToTalk->pressed(), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.release(Qt::Key_A));
        QTRY_VERIFY_WITH_TIMEOUT(!pushToTalk->pressed(), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
    }
};

PLIMOR_JOURNEY_MAIN(SettingsJourneys)
#include "tst_journey_settings.moc"
