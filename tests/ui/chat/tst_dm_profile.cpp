// The side profile of a direct conversation and the order of member lists.
#include "core/rules/member_order.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_page.h"
#include "ui/chat/desktop_dm_profile.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_profile_card.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Checks how member names are ordered and how the side profile of a direct conversation gets its
// person. The profile cases put a person into the fake service, open a conversation in the
// navigation state and build the panel or the whole chat page on it. They then compare the user
// shown on the card and count the requests for that person, since a repeated request gives away a
// rebuilt card. The conversation must be open before the widget is made.
const QString viewerId = u"100"_s;
const QString personId = u"200"_s;

JsonMap memberNamed(const QString &displayName, const QString &username)
{
    JsonMap user{{u"username"_s, username}};
    // A null name leaves the key out altogether, which gives a user record without a display name.
    // An empty but non-null string would still be written.
    if (!displayName.isNull())
        user.insert(u"display_name"_s, displayName);
    return JsonMap{{u"user"_s, user}};
}

} // namespace

// Every case gets a fresh fixture, context and window. Widgets made in a case are children of the
// window and are deleted with it, so the cases don't delete them.
class DmProfileTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Owned by the test and deleted by hand in cleanup(), because it has to go before the context
    // its children refer to.
    QWidget *_window = nullptr;

    // Writes the conversation straight into the navigation state. The viewer's id goes along with
    // the record, so that the channel can tell the viewer from the other recipients.
    void openConversation(JsonList recipients)
    {
        const JsonMap record{{u"id"_s, u"900"_s}, {u"type"_s, u"dm"_s}, {u"recipients"_s, recipients}};
        _fixture.state->navigation().setChannel(Channel(record, viewerId));
        _fixture.state->notifyListeners();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(viewerId);
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Taken down in reverse order of creation: the widgets refer to the context, and the
        // context was made from the fixture's state.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void nameOrder_data()
    {
        QTest::addColumn<JsonMap>("a");
        QTest::addColumn<JsonMap>("b");
        QTest::addColumn<int>("sign");
        // The usernames would give the opposite order, "zed" after "abe", so -1 shows that the
        // display name decides.
        QTest::newRow("by display name") << memberNamed(u"Ana"_s, u"zed"_s) << memberNamed(u"Bia"_s, u"abe"_s) << -1;
        // Equal apart from case gives 0 even though the usernames differ, so the username does not
        // break a tie.
        QTest::newRow("case does not count") << memberNamed(u"ana"_s, u"x"_s) << memberNamed(u"ANA"_s, u"y"_s) << 0;
        // "carla" stands in for the missing display name and is compared with "Bruno"; c comes
        // after b, hence 1.
        QTest::newRow("username without display name")
            << memberNamed(QString(), u"carla"_s) << memberNamed(u"Bruno"_s, u"a"_s) << 1;
        // Code units, not the locale's collation.
        QTest::newRow("accented e after z")
            << memberNamed(u"\u00e9lio"_s, u"x"_s) << memberNamed(u"zoe"_s, u"y"_s) << 1;
        // A record without a user has no name at all and sorts before every real one, here before
        // "a", without failing.
        QTest::newRow("no user record") << JsonMap() << memberNamed(u"a"_s, u"a"_s) << -1;
    }
    void nameOrder()
    {
        QFETCH(JsonMap, a);
        QFETCH(JsonMap, b);
        QFETCH(int, sign);
        const int order = memberNameOrder(a, b);
        // Only the sign matters, so a result of any size is reduced to -1, 0 or 1: for -7 this is
        // 0 - 1 = -1.
        QCOMPARE((order > 0) - (order < 0), sign);
    }

    // The loaded profile wins; what only the conversation knows stays. The
    // card asks for the person, the panel asks for nothing more.
    void loadedProfileWritesOverTheConversationsCopy()
    {
        // The two copies differ on purpose. The service has a new username and a bio but no
        // nickname, while the conversation has the old username and the nickname.
        _fixture.service->records().users.insert(
            personId, JsonMap{{u"id"_s, personId}, {u"username"_s, u"rita2"_s}, {u"bio"_s, u"hello"_s}});
        openConversation(JsonList{JsonMap{{u"id"_s, viewerId}},
                                  JsonMap{{u"id"_s, personId}, {u"username"_s, u"rita"_s}, {u"nickname"_s, u"Ri"_s}}});
        auto *panel = new DesktopDmProfile(*_context, _window);
        panel->show();
        auto *card = panel->findChild<UserProfileCard *>();
        QVERIFY(card);
        // The bio exists only in the service's record, so seeing it on the card means that the
        // load has arrived and the merged user can be checked.
        QVERIFY(test::spinUntil([&] { return string(card->shownUser().record()[u"bio"]) == u"hello"_s; }));
        QCOMPARE(string(card->shownUser().record()[u"username"]), u"rita2"_s);
        QCOMPARE(string(card->shownUser().record()[u"nickname"]), u"Ri"_s);
        // Panel and card together make one request; two would mean that the panel loads the person
        // as well.
        QCOMPARE(_fixture.service->count("GET", u"/users/"_s + personId), 1);
    }

    void showsTheOtherPersonsCard()
    {
        _fixture.service->records().users.insert(
            personId, JsonMap{{u"id"_s, personId}, {u"username"_s, u"rita"_s}, {u"bio"_s, u"from the service"_s}});
        // The viewer comes first in the list, so taking the first recipient would show the wrong
        // person. The other entry holds only an id, and the rest has to come from the service.
        openConversation(JsonList{JsonMap{{u"id"_s, viewerId}}, JsonMap{{u"id"_s, personId}}});
        auto *panel = new DesktopDmProfile(*_context, _window);
        panel->show();
        QCOMPARE(panel->width(), DesktopDmProfile::panelWidth);
        QVERIFY(panel->findChild<UserProfileCard *>());
        QVERIFY(test::spinUntil([&] { return _fixture.service->count("GET", u"/users/"_s + personId) == 1; }));
        QVERIFY(panel->findChild<QWidget *>(u"dm-profile-full"_s));
    }

    // The chat page rebuilds for the member list, the language and more; the
    // side profile it holds stays, and the person is asked for once.
    void profileOutlivesPageRebuilds()
    {
        _fixture.service->records().users.insert(personId, JsonMap{{u"id"_s, personId}, {u"username"_s, u"rita"_s}});
        // Named and with a picture, so the conversation has no need to look
        // the person up itself.
        openConversation(
            JsonList{JsonMap{{u"id"_s, viewerId}},
                     JsonMap{{u"id"_s, personId}, {u"username"_s, u"rita"_s}, {u"avatar_url"_s, QString()}}});
        auto *page = new ChatPage(*_context, false, _window);
        page->resize(1000, 600);
        page->show();
        // The card's load of the person.
        const QString path = u"/users/"_s + personId;
        // Waits for the first load to be counted, so that the rebuilds below start from a known
        // count of 1.
        QVERIFY(test::spinUntil([&] { return _fixture.service->count("GET", path) == 1; }));
        NavigationState &navigation = _fixture.state->navigation();
        // The state is notified and events are processed on every turn, so that each of the three
        // changes reaches the page separately and they are not merged into one rebuild.
        for (int toggle = 0; toggle < 3; ++toggle) {
            navigation.setMembersOpen(!navigation.membersOpen());
            _fixture.state->notifyListeners();
            QCoreApplication::processEvents();
        }
        QVERIFY(page->findChild<UserProfileCard *>());
        auto *panel = page->findChild<DesktopDmProfile *>();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        // A panel or card made anew would ask again.
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        // The extra turns of the event loop give a late second request time to show up; the count
        // must still be 1.
        QCOMPARE(_fixture.service->count("GET", path), 1);
    }

    // Nobody else in the conversation (only the viewer, or an id "0"):
    // nothing is drawn and nothing is asked for.
    void drawsNothingWithoutAnotherPerson()
    {
        // The viewer is not another person, and the id "0" counts as nobody, so two recipients
        // still leave no one to show.
        openConversation(JsonList{JsonMap{{u"id"_s, viewerId}}, JsonMap{{u"id"_s, u"0"_s}}});
        auto *panel = new DesktopDmProfile(*_context, _window);
        QVERIFY(panel->isHidden());
        // Without an AsyncContent in the panel there is nothing that could load or show a person,
        // and the count below confirms that id "0" was not requested.
        QVERIFY(!panel->findChild<AsyncContent *>());
        QCOMPARE(_fixture.service->count("GET", u"/users/0"_s), 0);
    }
};

PLIMOR_UI_TEST_MAIN(DmProfileTest)
#include "tst_dm_profile.moc"
