// Finding servers and the people in them: the rail's explore entry, a
// preview and a join, a server's first-open questions, its overview page
// and its member directory, in one program start.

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
};

PLIMOR_JOURNEY_MAIN(DiscoveryMembersJourneys)
#include "tst_journey_discovery_members.moc"
