// Finding servers and the people in them: the rail's explore entry, a
// preview and a join, a server's first-open questions, its overview page
// and its member directory, in one program start.

#include "support/fake_service/fake_faults.h"
#include "support/journey/journey.h"

#include <QMainWindow>
#include <QScopeGuard>
#include <QWidget>

using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives the running client as one signed-in person, against the service double that the shared
// Journey holds, and judges each step by what the window shows. Qt Test runs the slots in the
// order they are declared, and all of them use the same window and session, so what one leaves
// behind is where the next begins. The order matters for Bruno's Workshop: its questions come only
// at the first opening, so the slot that answers them has to run before the member search, which
// opens that server and expects none.
class DiscoveryMembersJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    // Looked up by object name at each call, so no step holds a pointer from an earlier one; the
    // result is null while no such widget exists.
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
        // The click comes first because type() is given no target: the text goes to the field that
        // was clicked.
        QVERIFY(_journey.click(u"Search public servers"_s));
        QVERIFY(_journey.type(u"sora"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitUntilGone(u"Anime Night"_s));
        QVERIFY(_journey.find(u"Sora Fan Hub"_s));
        QVERIFY(_journey.click(u"Show as list"_s));
        QVERIFY(_journey.find(u"Sora Fan Hub"_s));
        // Checked only after a find has succeeded, so a page still empty cannot pass for a
        // filtered one.
        QVERIFY(!_journey.shows(u"Velvet Strings Fans"_s));
        _journey.picture(u"discovery-fans-list"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
        QVERIFY(_journey.click(u"Sora Fan Hub"_s));
        QVERIFY(_journey.click(u"Join"_s));
        // Limited to the rail, because the server's name was just on the discovery page and could
        // match there without any join.
        QVERIFY(_journey.find(u"Sora Fan Hub"_s, rail()));
        QVERIFY(_journey.find(u"general"_s, sidebar()));
        _journey.picture(u"discovery-joined"_s);
    }

    void recoversWhenTheListFails()
    {
        // Armed before the click, since opening the page is what asks for the list. Nothing here
        // disarms it, so the retry below counts on the fault being spent by then.
        _journey.service().armFault("GET", u"/discovery/guilds"_s, FakeFault::Status503);
        QVERIFY(_journey.click(u"Explore"_s, rail()));
        QVERIFY(_journey.waitForText(u"Could not load servers"_s));
        _journey.picture(u"discovery-unavailable"_s);
        QVERIFY(_journey.click(u"Try again"_s));
        QVERIFY(_journey.waitUntilGone(u"Could not load servers"_s));
        QVERIFY(_journey.find(u"Plimor Official"_s));
    }

    void opensTheServerOverviewFromTheSidebar()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.click(u"Server overview"_s, sidebar()));
        QWidget *page = nullptr;
        // The macro evaluates this again at each poll, so `page` is refreshed until it is found
        // and visible; a null result stops before isVisible(). On a timeout the slot returns, so
        // `page` is never null below.
        QTRY_VERIFY_WITH_TIMEOUT((page = _journey.window().findChild<QWidget *>(u"GuildOverviewPage"_s)) &&
                                     page->isVisible(),
                                 Journey::scaled(Journey::defaultTimeoutMs));
        // The event running now and those to come; the one long over is not.
        QVERIFY(_journey.find(u"Clip review night"_s, page));
        QVERIFY(_journey.find(u"Speedrun practice"_s, page));
        QVERIFY(!_journey.shows(u"Last season's finals"_s));
        QVERIFY(_journey.find(u"Games, clips and a quiet corner to talk."_s, page));
        // The page fades in after the route changes.
        QTest::qWait(600);
        _journey.picture(u"server-overview"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
        // A channel on the page opens its conversation.
        QVERIFY(_journey.click(u"clips"_s, page));
        // The name was found on the page above, so its going shows that the page was left.
        QVERIFY(_journey.waitUntilGone(u"Clip review night"_s));
    }

    // Bruno's Workshop asks its questions the first time it opens; once they
    // are answered, opening it again asks nothing.
    void answersTheWorkshopsQuestionsOnce()
    {
        QVERIFY(_journey.click(u"Bruno's Workshop"_s, rail()));
        QVERIFY(_journey.waitForText(u"What do you make?"_s));
        QVERIFY(_journey.waitForText(u"Question 1 of 3"_s));
        QVERIFY(_journey.click(u"🪵 Woodwork"_s));
        QVERIFY(_journey.click(u"🔩 Metalwork"_s));
        _journey.picture(u"onboarding-first-open"_s);
        QVERIFY(_journey.click(u"Next"_s));
        QVERIFY(_journey.waitForText(u"How long have you been at it?"_s));
        QVERIFY(_journey.click(u"🔧 A few years"_s));
        QVERIFY(_journey.click(u"Next"_s));
        QVERIFY(_journey.waitForText(u"Hear about the workshop evenings?"_s));
        _journey.picture(u"onboarding-last-question"_s);
        // No answer is picked for the third question, so Finish has to work without one.
        QVERIFY(_journey.click(u"Finish"_s));
        QVERIFY(_journey.waitUntilGone(u"Hear about the workshop evenings?"_s));
        // Going to another server first makes the next click a real reopening.
        QVERIFY(_journey.click(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.waitForText(u"general"_s));
        QVERIFY(_journey.click(u"Bruno's Workshop"_s, rail()));
        QVERIFY(_journey.waitForText(u"benchwork"_s));
        // Waits the whole 1500 ms for a text that must not come; a single look could pass before
        // late questions appeared.
        QVERIFY(!_journey.waitForText(u"What do you make?"_s, 1500));
    }

    // The workshop's people from the channel information page of the narrow
    // layout: the directory lists them by role, a typed name leaves one row,
    // and the row opens the person's profile.
    void findsAMemberInTheChannelInformation()
    {
        QVERIFY(_journey.click(u"Bruno's Workshop"_s, rail()));
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        // Restores the size on every way out, including the early return of a failed QVERIFY.
        // `wide` is declared earlier and so outlives the guard that refers to it.
        const auto widen = qScopeGuard([&] { _journey.resize(wide); });
        QVERIFY(_journey.click(u"Members"_s));
        QVERIFY(_journey.find(u"Search members"_s));
        QVERIFY(_journey.waitForText(u"Master builders"_s));
        // The panel has slid in.
        QTest::qWait(600);
        _journey.picture(u"members-directory"_s);
        QVERIFY(_journey.click(u"Search members"_s));
        QVERIFY(_journey.type(u"clampbot"_s));
        // Counts visible rows only: three matching names with one hidden give 2.
        const auto rows = [this] {
            int shown = 0;
            for (QWidget *widget : _journey.window().findChildren<QWidget *>())
                if (widget->objectName().startsWith(u"guild-member-row-"_s) && widget->isVisible())
                    ++shown;
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, Journey::scaled(5000));
        QVERIFY(_journey.waitUntilGone(u"Master builders"_s));
        _journey.picture(u"members-search"_s);
        QVERIFY(_journey.click(u"Clampbot"_s));
        // Gives null for a missing page and a hidden one alike, so the wait after Escape holds
        // whether closing hides the page or destroys it.
        const auto profile = [this] {
            QWidget *page = _journey.window().findChild<QWidget *>(u"ProfilePage"_s);
            return page && page->isVisible() ? page : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(profile(), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"@clampbot"_s, profile()));
        QTest::qWait(400);
        _journey.picture(u"members-profile"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!profile(), Journey::scaled(Journey::defaultTimeoutMs));
    }
};

PLIMOR_JOURNEY_MAIN(DiscoveryMembersJourneys)
#include "tst_journey_discovery_members.moc"
