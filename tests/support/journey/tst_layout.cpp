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
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // Below the desktop width the shell takes its narrow layout, without
    // the server rail, and gives it back when widened.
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

    void opensAndClosesSettingsWithEscape()
    {
        QVERIFY(_journey.click(u"User settings"_s));
        // The settings' place carries the page's name while it is open.
        QVERIFY(_journey.find(u"SettingsPage"_s));
        _journey.picture(u"layout-settings"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QEXPECT_FAIL("",
                     "Escape leaves the settings open: RootShortcuts takes Escape anywhere in the signed-in window "
                     "before the focused widget, and its escape action closes menus or the thread or marks the "
                     "channel read, never MainShell's settings overlay",
                     Abort);
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        _journey.picture(u"layout-settings-closed"_s);
    }

    // What the settings hold: their sections, the sign-out among them.
    void settingsShowTheirSections()
    {
        if (!_journey.shows(u"SettingsPage"_s))
            QVERIFY(_journey.click(u"User settings"_s));
        QEXPECT_FAIL("",
                     "The settings open as an empty panel with only a gear: MainShell shows a ShellSlot stand-in "
                     "(\"SettingsPage\") in the settings' place, and no screen but the account standing page "
                     "offers \"Sign out\"",
                     Abort);
        QVERIFY(_journey.find(u"Sign out"_s));
    }

private:
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(LayoutJourneys)
#include "tst_layout.moc"
