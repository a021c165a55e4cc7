// Every routed page in the form its window's width calls for: at 1280 px,
// narrowed to 860 px and widened back, each page is opened as its entries
// open it and shows a control only its form has; a voice channel clicked
// in the wide window keeps the desktop preview and opens no phone sheet.
// One program start.

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/journey/journey.h"

#include <QMainWindow>

using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A routed page, the view that shows it, and a control that only its wide
// or only its narrow form has (empty where its forms share every control).
struct RoutedPage {
    QString key;
    QString view;
    QString wideOnly;
    QString narrowOnly;
};

// The pages the shell routes to that stand in this build, in an order a
// person may take them: the server's pages first, on the server and channel
// opened before, since the others leave the server.
const QList<RoutedPage> &routedPages()
{
    static const QList<RoutedPage> pages{
        {u"chat"_s, u"ChatPage"_s, {}, {}},
        {u"channelInfo"_s, u"ChannelInfoPage"_s, {}, {}},
        {u"guildOverview"_s, u"GuildOverviewPage"_s, {}, {}},
        {u"serverSettings"_s, u"GuildSettingsPage"_s, {}, {}},
        {u"home"_s, u"HomePage"_s, {}, {}},
        {u"friends"_s, u"FriendsPage"_s, u"desktop-friends-add"_s, u"friends-tab-addFriend"_s},
        {u"explore"_s, u"DiscoveryPage"_s, u"DesktopDiscoverySidebar"_s, u"discovery-title"_s},
        {u"events"_s, u"EventsPage"_s, {}, {}},
        {u"missions"_s, u"MissionsPage"_s, {}, {}},
        {u"learn"_s, u"LearnPage"_s, {}, {}},
        {u"inbox"_s, u"InboxPage"_s, {}, {}},
        {u"invitations"_s, u"SocialInvitationsPage"_s, {}, {}},
        {u"search"_s, u"SearchPage"_s, {}, {}},
        {u"family"_s, u"FamilyPage"_s, {}, {}},
        {u"help"_s, u"HelpPage"_s, {}, {}},
        {u"safety"_s, u"SafetyPage"_s, {}, {}},
        {u"news"_s, u"NewsPage"_s, {}, {}},
        {u"appInfo"_s, u"AppInfoPage"_s, {}, {}},
        {u"profile"_s, u"ProfilePage"_s, {}, {}},
        {u"createServer"_s, u"GuildCreatePage"_s, u"desktop-create-server"_s, {}},
        {u"settings"_s, u"SettingsPage"_s, {}, {}},
    };
    return pages;
}

} // namespace

class FormJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.resize(QSize(1280, 800)));
    }

    void wideVoiceClickKeepsTheDesktopPreview() { voiceClickKeepsTheDesktopPreview(u"wide"_s); }
    void pagesAreWideAt1280()
    {
        openGeneral();
        pagesTakeTheirForm(QSize(1280, 800));
    }
    void pagesAreNarrowAt860()
    {
        // The server's channel is opened in the wide window, and the window
        // narrowed over it.
        openGeneral();
        pagesTakeTheirForm(QSize(860, 800));
    }

    // At 860 the friends page carries its tabs: "Add friend" opens the form.
    void narrowFriendsAddAFriend()
    {
        QVERIFY(_journey.size().width() < 900);
        _journey.state().navigation().open(u"friends"_s);
        QVERIFY(_journey.clickKey(u"friends-tab-addFriend"_s));
        QVERIFY(_journey.shownByKey(u"friends-identifier"_s));
        QVERIFY(_journey.shownByKey(u"friends-tab-pending"_s));
        QVERIFY(_journey.shownByKey(u"friends-tab-blocked"_s));
        _journey.picture(u"forms-friends-860"_s);
    }

    void pagesAreWideAgainAt1280()
    {
        QVERIFY(_journey.resize(QSize(1280, 800)));
        openGeneral();
        pagesTakeTheirForm(QSize(1280, 800));
    }
    void wideVoiceClickKeepsTheDesktopPreviewAgain() { voiceClickKeepsTheDesktopPreview(u"wide-again"_s); }

private:
    // Opens each routed page at `size` and holds it to its form: the
    // shell's form (the rail column or the phone panels), the control only
    // the page's form has and none of the other's, and no phone sheet over a
    // wide page; the page stays where it was opened.
    void pagesTakeTheirForm(QSize size)
    {
        QVERIFY(_journey.resize(size));
        const bool wide = size.width() >= 900;
        for (const RoutedPage &page : routedPages()) {
            const QByteArray name = page.key.toUtf8();
            _journey.state().navigation().open(page.key);
            QVERIFY2(QTest::qWaitFor([&] { return viewShown(page.view); }, Journey::scaled(10000)), name.constData());
            QVERIFY2(_journey.shownByKey(wide ? u"rail-column"_s : u"MobilePanels"_s), name.constData());
            const QString own = wide ? page.wideOnly : page.narrowOnly;
            const QString other = wide ? page.narrowOnly : page.wideOnly;
            if (!own.isEmpty())
                QVERIFY2(_journey.shownByKey(own), name.constData());
            // Work a page defers has had its turn.
            QTest::qWait(Journey::scaled(300));
            if (!other.isEmpty())
                QVERIFY2(!_journey.shownNow(other), name.constData());
            if (wide)
                QVERIFY2(!_journey.shownNow(u"mobile-sheet"_s), name.constData());
            QCOMPARE(_journey.state().navigation().page(), page.key);
            _journey.picture(u"forms-"_s + page.key + u'-' + QString::number(size.width()));
        }
        _journey.state().navigation().open(u"home"_s);
        QVERIFY(QTest::qWaitFor([&] { return viewShown(u"HomePage"_s); }, Journey::scaled(10000)));
    }

    // The person opens the demo server's first text channel from the rail
    // and the channel list of the wide window.
    void openGeneral()
    {
        QVERIFY(_journey.size().width() >= 900);
        QVERIFY(_journey.click(u"Ana's Corner"_s, _journey.serverRail()));
        QVERIFY(_journey.click(u"general"_s));
        QVERIFY(_journey.waitForText(u"See you tonight"_s));
    }

    // A voice channel clicked in the wide window shows its desktop preview
    // and stays there: no join sheet of the phone form comes over it.
    void voiceClickKeepsTheDesktopPreview(const QString &when)
    {
        QVERIFY(_journey.size().width() >= 900);
        QVERIFY(_journey.click(u"Ana's Corner"_s, _journey.serverRail()));
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.shownByKey(u"voice-room-column"_s));
        QTest::qWait(Journey::scaled(1000));
        QVERIFY(!_journey.shows(phoneSheetText));
        QVERIFY(!_journey.shownNow(u"mobile-sheet"_s));
        QVERIFY(_journey.shownNow(u"voice-room-column"_s));
        QCOMPARE(_journey.state().navigation().page(), u"voice"_s);
        _journey.picture(u"forms-voice-preview-"_s + when);
    }

    // Whether a view of the class `view` is shown in the window.
    bool viewShown(const QString &view)
    {
        const QString className = u"plimor::"_s + view;
        for (QWidget *widget : _journey.window().findChildren<QWidget *>())
            if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == className)
                return true;
        return false;
    }

    // What only the phone's join sheet shows.
    static inline const QString phoneSheetText = u"Voice and video settings"_s;

    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(FormJourneys)
#include "tst_journey_forms.moc"
