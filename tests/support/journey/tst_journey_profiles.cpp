// Friends and profiles in the real window: the friends page from the
// sidebar, a request accepted, a friend added by handle, a friend written
// to, a group made from the header's icon, what a friend shares read on
// their full profile, the own profile edited from the footer, saved and
// refused, someone blocked from their full profile, the own profile and its
// account sheet on a narrow window, and an avatar uploaded.

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/images/avatar.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class ProfileJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *sidebar() { return _journey.window().findChild<QWidget *>(u"ChannelSidebar"_s); }
    QWidget *visible(const QString &objectName)
    {
        QWidget *widget = _journey.window().findChild<QWidget *>(objectName);
        return widget && widget->isVisible() ? widget : nullptr;
    }

    bool footerAvatarShows(const QString &url)
    {
        QWidget *footer = visible(u"UserFooter"_s);
        if (!footer)
            return false;
        for (auto *avatar : footer->findChildren<Avatar *>())
            if (avatar->options().imageUrl == url)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void keepsFriends()
    {
        QVERIFY(_journey.click(u"Friends"_s, sidebar()));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"FriendsPage"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"Pending"_s));
        QVERIFY(_journey.find(u"Davi"_s, visible(u"FriendsPage"_s)));
        _journey.picture(u"friends-pending"_s);
        // The row's actions show under the pointer.
        QVERIFY(_journey.hover(u"Davi"_s, visible(u"FriendsPage"_s)));
        QVERIFY(_journey.click(u"Accept"_s));
        QVERIFY(_journey.waitUntilGone(u"Incoming friend request"_s));

        QVERIFY(_journey.click(u"Add friend"_s, visible(u"desktop-friends-header"_s)));
        QVERIFY(_journey.click(u"Username or e-mail"_s));
        QVERIFY(_journey.type(u"@carla"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Friend request sent"_s));
        _journey.picture(u"friends-added"_s);
        // The notice stands over the header's chips until it goes.
        QVERIFY(_journey.waitUntilGone(u"Friend request sent"_s, 8000));

        QVERIFY(_journey.click(u"All"_s));
        QVERIFY(_journey.hover(u"Bruno"_s, visible(u"FriendsPage"_s)));
        QVERIFY(_journey.click(u"Message"_s, visible(u"FriendsPage"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"FriendsPage"_s), Journey::scaled(Journey::defaultTimeoutMs));
    }

    void editsTheOwnProfile()
    {
        QVERIFY(_journey.rightClick(u"Ana"_s, visible(u"UserFooter"_s)));
        QVERIFY(_journey.click(u"Profile"_s));
        QVERIFY(_journey.click(u"Edit profile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"profile-desktop-editor"_s), Journey::scaled(Journey::defaultTimeoutMs));
        // The editor opens on the avatar; the name and pronouns are under
        // the profile's own section.
        QVERIFY(_journey.click(u"Profile"_s, visible(u"profile-desktop-editor"_s)));
        QVERIFY(_journey.click(u"Pronouns"_s, visible(u"profile-desktop-editor"_s)));
        QVERIFY(_journey.type(u" (any)"_s));
        QVERIFY(_journey.click(u"Save changes"_s));
        QVERIFY(_journey.waitUntilGone(u"You have unsaved changes."_s));
        _journey.picture(u"profile-saved"_s);

        _journey.service().enqueue("PATCH", u"/users/@me"_s, FakeReply::error(400, u"bad_request"_s, u"No"_s));
        QVERIFY(_journey.click(u"Pronouns"_s, visible(u"profile-desktop-editor"_s)));
        QVERIFY(_journey.type(u"!"_s));
        QVERIFY(_journey.click(u"Save changes"_s));
        // Refused: a toast says so, and the save bar and the typed text stay.
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-toast"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.shows(u"You have unsaved changes."_s));
        _journey.picture(u"profile-refused"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"profile-desktop-editor"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(visible(u"plimor-toast-close"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"plimor-toast"_s), Journey::scaled(Journey::defaultTimeoutMs));
    }

    void makesAGroup()
    {
        QVERIFY(_journey.click(u"Friends"_s, sidebar()));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"FriendsPage"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"New group"_s, visible(u"desktop-friends-header"_s)));
        QVERIFY(_journey.find(u"Bruno"_s, visible(u"group-panel"_s)));
        QVERIFY(_journey.click(u"Bruno"_s, visible(u"group-panel"_s)));
        QVERIFY(_journey.click(u"Davi"_s, visible(u"group-panel"_s)));
        _journey.picture(u"group-picked"_s);
        QVERIFY(!visible(u"plimor-toast"_s));
        QVERIFY(_journey.click(visible(u"group-dialog-create"_s)));
        // The picker closes and the group opens, named after the two picked,
        // with its members beside it and no error.
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"group-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"group-dm-members"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"Davi"_s, visible(u"group-dm-members"_s)));
        auto *title = qobject_cast<ElidedLine *>(visible(u"channel-header-title"_s));
        QVERIFY(title);
        QCOMPARE(title->text(), u"Bruno, Davi"_s);
        // A group is its people: their face in the header, and a welcome
        // without a channel's "#".
        QVERIFY(visible(u"channel-header-avatar"_s));
        QVERIFY(!visible(u"channel-header-icon"_s));
        QVERIFY(_journey.waitForText(u"Welcome to Bruno, Davi!"_s));
        QVERIFY(_journey.shows(u"This is the start of the group conversation."_s));
        QVERIFY(!_journey.shows(u"#Bruno"_s));
        QVERIFY(_journey.find(u"Bruno, Davi"_s, sidebar()));
        QVERIFY(!_journey.shows(u"Loading"_s));
        QVERIFY(!visible(u"plimor-toast"_s));
        _journey.picture(u"group-members"_s);
    }

    void seesWhatAFriendShares()
    {
        QVERIFY(_journey.rightClick(u"Bruno"_s, visible(u"group-dm-members"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"Profile"_s, visible(u"plimor-menu-panel"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"desktop-full-profile"_s), Journey::scaled(Journey::defaultTimeoutMs));
        // Both servers are shared, and Eva is a friend of both.
        QVERIFY(_journey.click(u"Mutual servers"_s, visible(u"desktop-full-profile"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"card-mutual-servers"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"Ana's Corner"_s, visible(u"card-mutual-servers"_s)));
        QVERIFY(_journey.find(u"Bruno's Workshop"_s, visible(u"card-mutual-servers"_s)));
        _journey.picture(u"profile-mutual-servers"_s);
        QVERIFY(_journey.click(u"Mutual friends"_s, visible(u"desktop-full-profile"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"card-mutual-friends"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"Eva"_s, visible(u"card-mutual-friends"_s)));
        _journey.picture(u"profile-mutual-friends"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"desktop-full-profile"_s), Journey::scaled(Journey::defaultTimeoutMs));
    }

    void blocksFromTheFullProfile()
    {
        // The group's member column holds the person; the footer holds
        // "Profile" too, so each step stays inside what it opened.
        QVERIFY(_journey.rightClick(u"Davi"_s, visible(u"group-dm-members"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"Profile"_s, visible(u"plimor-menu-panel"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"desktop-full-profile"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"More"_s, visible(u"desktop-full-profile"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        _journey.picture(u"profile-more"_s);
        QVERIFY(_journey.click(u"Block"_s, visible(u"plimor-menu-panel"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        // The same menu offers to undo it now.
        QVERIFY(_journey.click(u"More"_s, visible(u"desktop-full-profile"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"Unblock"_s, visible(u"plimor-menu-panel"_s)));
        _journey.picture(u"profile-blocked"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"plimor-menu-panel"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"desktop-full-profile"_s), Journey::scaled(Journey::defaultTimeoutMs));
        // No longer among the friends.
        QVERIFY(_journey.click(u"Friends"_s, sidebar()));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"FriendsPage"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.find(u"Bruno"_s, visible(u"FriendsPage"_s)));
        QVERIFY(!_journey.find(u"Davi"_s, visible(u"FriendsPage"_s), 500));
    }

    void narrowsTheWindow()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(800, wide.height())));
        // The narrow window opens on the page shown; the list panel holds
        // the footer's avatar.
        if (!visible(u"mobile-footer-avatar"_s))
            QVERIFY(_journey.click(u"Back"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"mobile-footer-avatar"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(visible(u"mobile-footer-avatar"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"profile-account-sheet"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.waitForText(u"Available Pyrels"_s));
        _journey.picture(u"profile-phone"_s);
        QVERIFY(_journey.click(visible(u"profile-account-sheet"_s)));
        QVERIFY(_journey.waitForText(u"Set a custom status"_s));
        // The sheet rises into place before the picture.
        QTest::qWait(600);
        _journey.picture(u"profile-account-sheet"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.resize(wide));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"UserFooter"_s), Journey::scaled(Journey::defaultTimeoutMs));
    }

    // Last: the settings stay open over the window afterwards.
    void uploadsAnAvatar()
    {
        const QString before = _journey.state().session().user()->avatar();
        QVERIFY(_journey.rightClick(u"Ana"_s, visible(u"UserFooter"_s)));
        QVERIFY(_journey.click(u"Profile"_s));
        QVERIFY(_journey.click(u"Edit profile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"profile-desktop-editor"_s), Journey::scaled(Journey::defaultTimeoutMs));
        QVERIFY(_journey.click(u"Avatar and decorations"_s, visible(u"profile-desktop-editor"_s)));
        QVERIFY(_journey.click(visible(u"profile-upload-avatar"_s)));
        QVERIFY(_journey.pickFile(_journey.makePicture(u"me.png"_s)));
        QVERIFY(_journey.find(u"Zoom"_s));
        _journey.picture(u"avatar-crop"_s);
        QVERIFY(_journey.click(visible(u"profile-crop-save"_s)));
        // The footer shows the new picture.
        QTRY_VERIFY_WITH_TIMEOUT(_journey.state().session().user()->avatar() != before,
                                 Journey::scaled(Journey::defaultTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(footerAvatarShows(_journey.state().session().user()->avatar()),
                                 Journey::scaled(Journey::defaultTimeoutMs));
        _journey.picture(u"avatar-uploaded"_s);
    }
};

PLIMOR_JOURNEY_MAIN(ProfileJourneys)
#include "tst_journey_profiles.moc"
