/*
 * Checks how a failure becomes the text a user reads. Service errors go in through errorMessage(),
 * while platform errors and other exceptions go in as exception pointers through failureMessage().
 * The expected side comes from fixture.state->t() with a text key, so wording can change without
 * breaking a test; the lock test looks for a time inside the text instead. The fixture starts
 * before each data row and stops after it, so nothing set on the state carries over.
 */
#include "core/platform_error.h"
#include "data/http/http_errors.h"
#include "state/error_texts.h"
#include "state/session/session_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class ErrorTextsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

private Q_SLOTS:
    void init() { QVERIFY(fixture.start(false)); }
    void cleanup() { fixture.stop(); }

    void errorMessage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("key");
        // The text belonging to the code must win here over one chosen by the 403.
        QTest::newRow("code before status") << u"dm_blocked"_s << 403 << u"dm_blocked"_s;
        // With status 200 the code alone can lead to the not-found text.
        QTest::newRow("not found by code") << u"not_found"_s << 200 << u"resourceNotFound"_s;
        QTest::newRow("unauthorized") << u"unauthorized"_s << 401 << u"sessionRevoked"_s;
        QTest::newRow("standing only") << u"standing_only"_s << 403 << u"noPermission"_s;
        QTest::newRow("rate limited") << u"slow_down"_s << 429 << u"actionRateLimited"_s;
        QTest::newRow("server error") << u"boom"_s << 500 << u"error"_s;
        // Same code as the row above, so the status alone separates "error" (500) from "offline"
        // (503).
        QTest::newRow("bad gateway") << u"boom"_s << 503 << u"offline"_s;
        QTest::newRow("voice") << u"voice_unavailable"_s << 404 << u"voiceUnavailable"_s;
        QTest::newRow("link") << u"link_forbidden"_s << 400 << u"messageLinkForbidden"_s;
        QTest::newRow("unknown local") << u"whatever"_s << 0 << u"error"_s;
        QTest::newRow("wrong two-factor code") << u"invalid_code"_s << 400 << u"authInvalidCode"_s;
        // This row and the next differ in status only: invalid_password gives one text for 403 and
        // 400.
        QTest::newRow("wrong password, refused") << u"invalid_password"_s << 403 << u"wrongPassword"_s;
        QTest::newRow("password missing") << u"invalid_password"_s << 400 << u"wrongPassword"_s;
    }
    void errorMessage()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, key);
        const QString text = fixture.state->errors().errorMessage(ApiError(code, u"raw"_s, status));
        QCOMPARE(text, fixture.state->t(key));
        // Were t() to hand back the key for a missing text, the comparison above would still pass;
        // this line catches that.
        QVERIFY(text != key);
    }

    void failuresOtherThanTheServicesAreOfflineOrError()
    {
        const ErrorTexts &errors = fixture.state->errors();
        QCOMPARE(errors.failureMessage(std::make_exception_ptr(TimeoutError())), fixture.state->t(u"offline"));
        QCOMPARE(errors.failureMessage(std::make_exception_ptr(std::logic_error("bug"))), fixture.state->t(u"error"));
    }

    // The program's own failures say what failed where a text names it.
    void platformFailuresNameTheirCause_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("no microphone or camera") << u"Error DOMException"_s << u"webMediaUnavailable"_s;
        QTest::newRow("no screen") << u"getDisplayMediaFailed"_s << u"webScreenUnavailable"_s;
        QTest::newRow("no voice") << u"voice_unavailable"_s << u"voiceUnavailable"_s;
        QTest::newRow("no calls") << u"call_unavailable"_s << u"voiceUnavailable"_s;
        QTest::newRow("unknown") << u"whatever"_s << u"error"_s;
    }
    void platformFailuresNameTheirCause()
    {
        QFETCH(QString, code);
        QFETCH(QString, key);
        const QString text =
            fixture.state->errors().failureMessage(std::make_exception_ptr(PlatformError(code, u"raw"_s)));
        QCOMPARE(text, fixture.state->t(key));
    }

    void mfaLockShowsTheTimeLeft_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("shown");
        // 3725 s is 1 h, 2 min and 5 s. The next rows pin the limits: 48 hours show as 24:00:00,
        // and a lock already over as zero.
        QTest::newRow("an hour and a bit") << qint64(3725) << u"01:02:05"_s;
        QTest::newRow("two days") << qint64(172800) << u"24:00:00"_s;
        QTest::newRow("past") << qint64(-30) << u"00:00:00"_s;
    }
    void mfaLockShowsTheTimeLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, shown);
        // Counted from the fixture's clock, so the time left is exact while nothing advances that
        // clock before the text is made.
        fixture.state->session().setMfaLockedUntil(fixture.clock->now().addSecs(seconds));
        const QString text = fixture.state->errors().errorMessage(ApiError(u"mfa_locked"_s, u"x"_s, 429));
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY(!text.contains(u"{time}"));
    }
};

PLIMOR_TEST_GUILESS_MAIN(ErrorTextsTest)
#include "tst_error_texts.moc"
