// The session as a person lives it: signing in with Enter, signing out
// and signing in again, in one program start.

#include "support/journey/journey.h"

#include <QPointer>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class SessionJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PLIMOR_JOURNEY_START(_journey); }

    // The e-mail and password typed in, Enter in the password field: the
    // signed-in window with the account's servers.
    void signsInWithEnter()
    {
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        _journey.picture(u"session-signed-in"_s);
    }

    // Signing out from the settings leads back to the sign-in screen, and
    // signing in again to the account's window.
    void signsOutAndInAgain()
    {
        QVERIFY(_journey.click(u"User settings"_s));
        // The last row of the list, further down than the window shows:
        // scrolled into sight as a person would before pressing it.
        QVERIFY(_journey.scrollTo(u"Sign out"_s));
        QVERIFY(_journey.click(u"Sign out"_s));
        QVERIFY(_journey.find(u"Email"_s, nullptr, 20000));
        // The sign-in screen may be built once more while the ended session
        // is put away: a person starts typing once it stands.
        QPointer<QWidget> shown;
        int still = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *now = _journey.find(u"Email"_s, nullptr, 0);
                still = now && now == shown ? still + 1 : 0;
                shown = now;
                QTest::qWait(50);
                return still >= 10;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"session-signed-out"_s);
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        _journey.picture(u"session-signed-in-again"_s);
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(SessionJourneys)
#include "tst_session.moc"
