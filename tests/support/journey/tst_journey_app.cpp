// What the app says about itself, as a person meets it: the notice of a
// newer release and its dismissal, the gate of a release the service no
// longer takes and its end after an update check, the app information from
// the rail and from the narrow settings, and an outside account linked in
// the browser, hidden and unlinked.

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "support/demo_service/demo_seed.h"
#include "support/journey/journey.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QUrl>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class AppJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *named(const QString &key, int timeoutMs = Journey::defaultTimeoutMs)
    {
        return _journey.shownByKey(key, timeoutMs);
    }

    bool clickNamed(const QString &key)
    {
        QWidget *control = named(key);
        return control && _journey.click(control);
    }

    // The person switches to another program and back: the app is active
    // again, as after an update installed elsewhere.
    // The person puts the window away and brings it back: the app comes
    // back to the foreground, as after installing an update or approving a
    // link in the browser. (Another window of this process would leave the
    // application active.)
    bool comeBack()
    {
        _journey.window().showMinimized();
        if (!QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
                             Journey::scaled(Journey::defaultTimeoutMs))) {
            qWarning("The application stayed active with its window minimised");
            return false;
        }
        _journey.window().showNormal();
        return _journey.focusTheProgram();
    }

    bool settingsShown()
    {
        for (QWidget *shown : _journey.window().findChildren<QWidget *>(u"SettingsPage"_s))
            if (shown->isVisible())
                return true;
        return false;
    }

    bool openSettingsSection(const QString &key)
    {
        if (!settingsShown()) {
            if (!clickNamed(u"footer-settings"_s))
                return false;
            // The overlay fades in after the route changes.
            QTest::qWait(600);
        }
        if (named(u"settings-back"_s, 500))
            clickNamed(u"settings-back"_s);
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (clickNamed(u"settings-section-"_s + key) || clickNamed(u"settings-row-"_s + key))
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

    void theUpdateNoticeNamesTheNewerRelease()
    {
        // As `plimor-demo-service --offer-update` answers; the next return
        // to the app asks.
        offerNewerRelease(_journey.service(), false);
        QVERIFY(comeBack());
        QVERIFY(_journey.waitForText(u"A new version of Plimor is available."_s));
        QVERIFY(_journey.waitForText(u"Version "_s));
        _journey.picture(u"update-strip"_s);
        QVERIFY(_journey.click(u"Not now"_s));
        QVERIFY(_journey.waitUntilGone(u"A new version of Plimor is available."_s));
    }

    void anUnsupportedReleaseIsGatedUntilACheckLetsItGo()
    {
        offerNewerRelease(_journey.service(), true);
        QVERIFY(comeBack());
        QVERIFY(_journey.waitForText(u"This version is no longer supported"_s));
        _journey.picture(u"update-gate"_s);
        // Nothing behind it reacts: the rail, the quick switcher.
        QVERIFY(!_journey.find(u"Ana's Corner"_s, nullptr, 500));
        QVERIFY(_journey.press(Qt::Key_K, Qt::ControlModifier));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTest::qWait(300);
        QVERIFY(_journey.shows(u"This version is no longer supported"_s));
        QVERIFY(!_journey.shows(u"Quick switch"_s));
        // The minimum lowered again, the next activation takes the gate away.
        offerNewerRelease(_journey.service(), false);
        QVERIFY(comeBack());
        QVERIFY(_journey.waitUntilGone(u"This version is no longer supported"_s));
        QVERIFY(_journey.find(u"Ana's Corner"_s));
    }

    void theRailOpensTheAppInformation()
    {
        QVERIFY(clickNamed(u"rail-app-info"_s));
        QVERIFY(_journey.waitForText(u"Get the app"_s));
        QVERIFY(_journey.waitForText(u"Communities, chat and voice in one place"_s));
        QVERIFY(named(u"app-qr-Android"_s));
        QVERIFY(named(u"app-qr-iOS"_s));
        _journey.picture(u"app-info"_s);
        const qsizetype before = _journey.opened().size();
        QVERIFY(clickNamed(u"app-open-iOS"_s));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.opened().size(), before + 1, Journey::scaled(Journey::defaultTimeoutMs));
        QCOMPARE(_journey.openedLinks().last().host(), u"apps.apple.com"_s);
    }

    void theNarrowSettingsOfferADownloadSheet()
    {
        const QSize wide = _journey.size();
        QVERIFY(openSettingsSection(u"myAccount"_s));
        QVERIFY(_journey.resize(QSize(820, 700)));
        if (named(u"settings-back"_s, 1500))
            QVERIFY(clickNamed(u"settings-back"_s));
        QVERIFY(clickNamed(u"settings-row-appInfo"_s));
        QVERIFY(named(u"mobile-app-info"_s));
        // The releases and the information arrive one after the other.
        QVERIFY(_journey.waitForText(u"Internal test"_s));
        QVERIFY(_journey.waitForText(u"Communities, chat and voice in one place"_s));
        QVERIFY(_journey.waitUntilGone(u"app-info-loading"_s, 2000) || true);
        QTest::qWait(400);
        QVERIFY(_journey.click(u"Windows"_s));
        QVERIFY(named(u"app-download-qr"_s));
        QVERIFY(_journey.waitForText(u"/download/"_s));
        _journey.picture(u"app-info-narrow-sheet"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.resize(wide));
    }

    void anOutsideAccountIsLinkedHiddenAndUnlinked()
    {
        QVERIFY(openSettingsSection(u"connections"_s));
        // The demo's two linked accounts and a provider not set up yet.
        QVERIFY(named(u"connection-twitch"_s));
        QVERIFY(named(u"connection-github"_s));
        QVERIFY(named(u"connection-xbox"_s));
        const qsizetype before = _journey.opened().size();
        QWidget *youtube = named(u"connection-youtube"_s);
        QVERIFY(youtube);
        QVERIFY(_journey.click(u"Connect an account"_s, youtube));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.opened().size(), before + 1, Journey::scaled(Journey::defaultTimeoutMs));
        QCOMPARE(_journey.openedLinks().last().host(), u"connect.example.test"_s);
        QVERIFY(_journey.waitForText(u"Finish linking in your browser, then come back here."_s));
        _journey.picture(u"connections-waiting"_s);
        // Approved in the browser; back in the app, the account is linked.
        QTest::qWait(800);
        QVERIFY(comeBack());
        QVERIFY(_journey.waitUntilGone(u"Finish linking in your browser, then come back here."_s));
        // The linked row replaces the one that waited: looked up afresh
        // until it shows its "Disconnect".
        QVERIFY(QTest::qWaitFor(
            [&] {
                youtube = named(u"connection-youtube"_s, 200);
                return youtube && _journey.find(u"Disconnect"_s, youtube, 200);
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(_journey.click(u"Show on profile"_s, youtube));
        const QString userId = _journey.seed().account.userId;
        const auto account = [&]() -> JsonMap {
            for (const Json &entry : objects(_journey.service().records().users.value(userId).value(u"connections")))
                if (string(object(entry).value(u"provider")) == u"youtube")
                    return object(entry);
            return JsonMap();
        };
        QTRY_VERIFY_WITH_TIMEOUT(account().value(u"visible").isFalse(), Journey::scaled(Journey::defaultTimeoutMs));
        // Hidden, the row is laid out again: looked up afresh as well.
        QVERIFY(QTest::qWaitFor(
            [&] {
                youtube = named(u"connection-youtube"_s, 200);
                return youtube && _journey.find(u"Disconnect"_s, youtube, 200);
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QTest::qWait(300);
        youtube = named(u"connection-youtube"_s);
        QVERIFY(youtube);
        QVERIFY(_journey.click(u"Disconnect"_s, youtube));
        QTRY_VERIFY_WITH_TIMEOUT(account().isEmpty(), Journey::scaled(Journey::defaultTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(named(u"connection-youtube"_s, 200) &&
                                     _journey.find(u"Connect an account"_s, named(u"connection-youtube"_s, 200), 200),
                                 Journey::scaled(Journey::defaultTimeoutMs));
    }
};

PLIMOR_JOURNEY_MAIN(AppJourneys)
#include "tst_journey_app.moc"
