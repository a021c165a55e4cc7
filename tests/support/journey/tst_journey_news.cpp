// What's new and the maker's brands, as a person meets them: the dialog
// after the first sign-in with the service's message and this build's note,
// paged forward and back, its see-all link to the news page with every note,
// the brands footer under About whose cards open in the browser, and no
// dialog once the program starts again.

#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/journey/journey.h"

#include <QScrollArea>
#include <QUrl>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class NewsJourneys : public QObject {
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

private Q_SLOTS:
    void initTestCase()
    {
        _journey.showWhatsNew = true;
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // The service's newer message first, then this build's note; skip is
    // there on every page.
    void theDialogShowsTheUnseenNotesAfterSignIn()
    {
        QVERIFY(_journey.waitForText(u"Scheduled maintenance"_s));
        QVERIFY(_journey.shows(u"New in the app · 2026-12-22"_s));
        QVERIFY(_journey.shows(u"Next"_s));
        _journey.picture(u"whats-new-first"_s);
        QVERIFY(clickNamed(u"novidades-ok"_s));
        QVERIFY(_journey.waitForText(u"What's new, on screen"_s));
        QVERIFY(_journey.shows(u"Got it"_s));
        QVERIFY(clickNamed(u"novidades-anterior"_s));
        QVERIFY(_journey.waitForText(u"Scheduled maintenance"_s));
        QVERIFY(_journey.shows(u"Skip"_s));
    }

    // The link closes the dialog and the news page lists every note that
    // applies here, the older one too.
    void seeAllOpensTheNewsPage()
    {
        QVERIFY(clickNamed(u"novidades-ver-todas"_s));
        QVERIFY(named(u"novidades-tela"_s));
        QVERIFY(_journey.waitUntilGone(u"Skip"_s));
        QVERIFY(named(u"novidades-cartao-srv:demo-manutencao"_s));
        QVERIFY(_journey.waitForText(u"Scheduled maintenance"_s));
        _journey.picture(u"news-page"_s);
        QVERIFY(named(u"novidades-cartao-0.3.87"_s));
        QVERIFY(_journey.waitForText(u"Steadier calls"_s));
    }

    // Under About, the brands of the demo's feed but the product's own; a
    // card hands the browser its https address.
    void theAboutSectionShowsTheBrands()
    {
        QVERIFY(clickNamed(u"footer-settings"_s));
        QTest::qWait(600);
        for (int attempt = 0; attempt < 5 && !named(u"settings-section-about"_s, 500); ++attempt)
            if (named(u"settings-back"_s, 500))
                clickNamed(u"settings-back"_s);
        QVERIFY(clickNamed(u"settings-section-about"_s) || clickNamed(u"settings-row-about"_s));
        QVERIFY(named(u"ecossistema-rodape"_s));
        QVERIFY(_journey.waitForText(u"Wendax (demo)"_s));
        QVERIFY(named(u"ecossistema-marca-studio"_s));
        QVERIFY(named(u"ecossistema-marca-tarmelio"_s));
        QVERIFY(!named(u"ecossistema-marca-plimor"_s, 300));
        QVERIFY(_journey.shows(u"Plimor by Wendax"_s));
        _journey.picture(u"about-brands"_s);
        const qsizetype before = _journey.opened().size();
        QVERIFY(clickNamed(u"ecossistema-marca-studio"_s));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.opened().size(), before + 1, Journey::scaled(Journey::defaultTimeoutMs));
        QCOMPARE(_journey.openedLinks().last().scheme(), u"https"_s);
        QCOMPARE(_journey.openedLinks().last().host(), u"studio.wendax.com"_s);
    }

    // The notes seen count as seen in what the program stored: started
    // again, the signed-in window comes without the dialog, and the news
    // page still lists every note.
    void theDialogDoesNotShowAgainAfterARestart()
    {
        const QString problem = _journey.restart();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (!_journey.state().session().signedIn())
            QVERIFY(_journey.signIn());
        QVERIFY(named(u"footer-settings"_s));
        // The check runs once after the shell's first frame and reads the
        // demo's feed; the dialog would be up well within this.
        QTest::qWait(3000);
        QVERIFY(!named(u"novidades-modal"_s, 0));
        QVERIFY(!_journey.shows(u"Skip"_s));
        _journey.picture(u"whats-new-after-restart"_s);
    }
};

PLIMOR_JOURNEY_MAIN(NewsJourneys)
#include "tst_journey_news.moc"
