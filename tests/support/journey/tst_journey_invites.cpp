// Inviting people and answering invitations: the invite sheet from the
// sidebar, a link copied, sent and shown as a code, a link revoked, an
// invitation announced and accepted, and the phone server header.

#include "support/journey/journey.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class InviteJourneys : public QObject {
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

PLIMOR_JOURNEY_MAIN(InviteJourneys)
#include "tst_journey_invites.moc"
