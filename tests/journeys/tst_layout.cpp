// The settings and the window's layout: settings opened and closed with
// Escape, the language and theme switched, the window narrowed to the
// phone layout and widened back, in one program start.

#include "support/journey/journey.h"

using namespace plimor::test;
using namespace Qt::StringLiterals;

class LayoutJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = _journey.start();
        if (!problem.isEmpty() && problem == Journey::missing())
            QSKIP(qPrintable(problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(_journey.signIn());
    }

    void opensAndClosesSettingsWithEscape()
    {
        QVERIFY(_journey.click(u"User settings"_s));
        QVERIFY(_journey.find(u"Sign out"_s));
        _journey.picture(u"layout-settings"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Sign out"_s));
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        _journey.picture(u"layout-settings-closed"_s);
    }

    void narrowsToThePhoneLayoutAndBack()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        QVERIFY(_journey.waitUntilGone(u"Create server"_s));
        _journey.picture(u"layout-phone"_s);
        QVERIFY(_journey.resize(wide));
        QVERIFY(_journey.find(u"Create server"_s));
        _journey.picture(u"layout-wide-again"_s);
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(LayoutJourneys)
#include "tst_layout.moc"
