// Finding servers and the people in them: the rail's explore entry, a
// preview and a join, a server's first-open questions, its overview page
// and its member directory, in one program start.

#include "support/fake_service/fake_faults.h"
#include "support/journey/journey.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class DiscoveryMembersJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *rail() { return _journey.window().findChild<QWidget *>(u"ServerRail"_s); }
    QWidget *sidebar() { return _journey.window().findChild<QWidget *>(u"ChannelSidebar"_s); }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void findsAFanCommunityAndJoinsIt()
    {
        QVERIFY(_journey.click(u"Explore"_s, rail()));
        QVERIFY(_journey.waitForText(u"Find your community"_s));
        QVERIFY(_journey.find(u"Plimor Official"_s));
        QVERIFY(_journey.click(u"Fan communities"_s));
        QVERIFY(_journey.waitForText(u"Anime Night"_s));
        QVERIFY(_journey.click(u"Search public servers"_s));
        QVERIFY(_journey.type(u"sora"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitUntilGone(u"Anime Night"_s));
        QVERIFY(_journey.find(u"Sora Fan Hub"_s));
        QVERIFY(_journey.click(u"Show as list"_s));
        QVERIFY(_journey.find(u"Sora Fan Hub"_s));
        QVERIFY(!_journey.shows(u"Velvet Strings Fans"_s));
        _journey.picture(u"discovery-fans-list"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
        QVERIFY(_journey.click(u"Sora Fan Hub"_s));
        QVERIFY(_journey.click(u"Join"_s));
        QVERIFY(_journey.find(u"Sora Fan Hub"_s, rail()));
        QVERIFY(_journey.find(u"general"_s, sidebar()));
        _journey.picture(u"discovery-joined"_s);
    }

    void recoversWhenTheListFails()
    {
        _journey.service().armFault("GET", u"/discovery/guilds"_s, FakeFault::Status503);
        QVERIFY(_journey.click(u"Explore"_s, rail()));
        QVERIFY(_journey.waitForText(u"Could not load servers"_s));
        _journey.picture(u"discovery-unavailable"_s);
        QVERIFY(_journey.click(u"Try again"_s));
        QVERIFY(_journey.waitUntilGone(u"Could not load servers"_s));
        QVERIFY(_journey.find(u"Plimor Official"_s));
    }
};

PLIMOR_JOURNEY_MAIN(DiscoveryMembersJourneys)
#include "tst_journey_discovery_members.moc"
