/*
 * Drives the follow button against a fake service: when it shows, what a tap sends, and what a
 * refused request leaves behind. Each test signs a viewer in and sets up the person, follows,
 * relationships and membership before it makes the button, because the button reads the following
 * list once it is made. The fake service counts requests by method and path, and a reply queued
 * for a path replaces its usual answer. The fixture, context and window are made anew around every
 * test.
 */
#include "state/chat/direct_messages_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/follow_button.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The request paths in the tests spell out 200, so they must change along with personId.
const QString viewerId = u"100"_s;
const QString personId = u"200"_s;

} // namespace

// Qt Test calls init before each row and cleanup after it, so no follow or queued reply passes
// from one row to the next.
class FollowButtonTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Made from the fixture's state and used by the widgets in the window, so it has to end
    // between the two.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    test::FakeService &service() { return *_fixture.service; }

    // The person as the double and the button know them.
    User person(JsonMap extra = JsonMap())
    {
        // An adult named rita unless extra says otherwise: an entry in extra replaces the default
        // with the same key, as the teen rows rely on for age_group.
        JsonMap record{{u"id"_s, personId}, {u"username"_s, u"rita"_s}, {u"age_group"_s, u"adult"_s}};
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        // The service gets a copy, so its record and the button's User are not one shared map.
        service().records().users.insert(personId, record.copy());
        return User(record);
    }

    // A button whose following list has been read.
    FollowButton *loadedButton(const User &user)
    {
        // The count is taken before the button exists, so an earlier read of the list cannot pass
        // for this one. A timeout still returns the button, which leaves it to the tests to notice
        // through loaded() or the label.
        const int before = service().count("GET", u"/users/@me/following"_s);
        auto *button = new FollowButton(*_context, user, _window);
        button->show();
        test::spinUntil([&] { return service().count("GET", u"/users/@me/following"_s) > before && button->loaded(); });
        // A control added to a shown widget is shown by a queued call.
        QCoreApplication::processEvents();
        return button;
    }

    // An empty text means that there is no inner button at all, which is how the tests read
    // "hidden".
    static QString shown(FollowButton *button) { return button->button() ? button->button()->label() : QString(); }

    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    // Takes things down from the outside in: the window with its buttons, then the context they
    // were made with, then the fixture whose state the context was built from.
    void cleanup()
    {
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Each row sets the two ages and the facts that may allow or forbid a follow, then names the
    // expected label. Being a fellow member or follow_allowed is enough by itself, but a system
    // account, a block or the age rule overrides both.
    void showsOnlyWhereFollowingIsAllowed_data()
    {
        QTest::addColumn<QString>("viewerAge");
        QTest::addColumn<QString>("personAge");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("followAllowed");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("relationship"); // empty: none
        QTest::addColumn<bool>("following");
        QTest::addColumn<QString>("label"); // empty: hidden
        const QString adult = u"adult"_s;
        const QString teen = u"teen"_s;
        const QString none;
        QTest::newRow("member of the open server")
            << adult << adult << false << false << true << none << false << u"follow"_s;
        QTest::newRow("allowed outside the server")
            << adult << adult << false << true << false << none << false << u"follow"_s;
        QTest::newRow("neither member nor allowed")
            << adult << adult << false << false << false << none << false << none;
        // Neither member nor allowed, yet the button shows, because a follow that exists must be
        // possible to end.
        QTest::newRow("an existing follow can be undone anywhere")
            << adult << adult << false << false << false << none << true << u"unfollow"_s;
        // Everything else speaks for the button in this row, even an existing follow, and the
        // system flag still hides it.
        QTest::newRow("system account") << adult << adult << true << true << true << none << true << none;
        QTest::newRow("blocked, even when followed")
            << adult << adult << false << true << true << u"blocked"_s << true << none;
        // Member and allowed are both true, so only the age rule can be what hides the button. The
        // next rows lift it through an existing follow, a friendship and equal ages.
        QTest::newRow("teen and an adult stranger") << teen << adult << false << true << true << none << false << none;
        QTest::newRow("teen already following an adult")
            << teen << adult << false << true << true << none << true << u"unfollow"_s;
        QTest::newRow("teen and an adult friend")
            << teen << adult << false << true << true << u"friend"_s << false << u"follow"_s;
        QTest::newRow("teen and a teen") << teen << teen << false << true << true << none << false << u"follow"_s;
        // The same as the friend row but for the relationship type, so it shows that just any
        // relationship does not lift the age rule.
        QTest::newRow("a pending request is no friendship")
            << teen << adult << false << true << true << u"outgoing"_s << false << none;
    }
    void showsOnlyWhereFollowingIsAllowed()
    {
        QFETCH(QString, viewerAge);
        QFETCH(QString, personAge);
        QFETCH(bool, system);
        QFETCH(bool, followAllowed);
        QFETCH(bool, member);
        QFETCH(QString, relationship);
        QFETCH(bool, following);
        QFETCH(QString, label);
        _fixture.signIn(viewerId, JsonMap{{u"age_group"_s, viewerAge}});
        JsonMap extra{{u"age_group"_s, personAge}, {u"follow_allowed"_s, followAllowed}};
        if (system)
            extra.insert(u"flags"_s, JsonMap{{u"system"_s, true}});
        const User user = person(extra);
        // Follows go into the service's records, since the button learns of them by request;
        // relationships and members go straight into the client's state.
        if (following)
            service().records().follows[viewerId] = QStringList{personId};
        if (!relationship.isEmpty())
            _fixture.state->directMessages().setRelationships(
                JsonList{JsonMap{{u"type"_s, relationship}, {u"user"_s, user.record().copy()}}});
        if (member)
            _fixture.state->guilds().setMembers(JsonList{JsonMap{{u"user"_s, user.record().copy()}}});
        FollowButton *button = loadedButton(user);
        QVERIFY(button->loaded());
        QCOMPARE(shown(button), label);
        // The size hint is empty exactly when there is no label, so a hidden button leaves no gap.
        QCOMPARE(button->sizeHint().isEmpty(), label.isEmpty());
        // Without its button the box takes no place in its row.
        QCOMPARE(button->isHidden(), label.isEmpty());
    }

    // follow_allowed is true here, so the matching id alone must hide the button.
    void neverShowsOnTheUsersOwnRecord()
    {
        _fixture.signIn(viewerId);
        FollowButton *button = loadedButton(User(JsonMap{{u"id"_s, viewerId}, {u"follow_allowed"_s, true}}));
        QVERIFY(button->loaded());
        QCOMPARE(shown(button), QString());
    }

    // Both failures hide the button without a toast, but only 403 marks it as unavailable; after a
    // 500 it has simply not loaded.
    void aRefusedListHidesTheButton_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("forbidden for good") << 403 << true;
        QTest::newRow("any other failure: nothing loaded") << 500 << false;
    }
    void aRefusedListHidesTheButton()
    {
        QFETCH(int, status);
        QFETCH(bool, unavailable);
        _fixture.signIn(viewerId);
        // Queued before the button is made, so that its first read of the list meets the error.
        service().enqueue("GET", u"/users/@me/following"_s, test::FakeReply::error(status, u"refused"_s, u"No"_s));
        // Not made through loadedButton, which would wait for a loaded() that never comes here.
        auto *button = new FollowButton(*_context, person(JsonMap{{u"follow_allowed"_s, true}}), _window);
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/users/@me/following"_s) == 1; }));
        // In the 500 row this holds from the start, so it proves nothing by itself. The pause and
        // the second comparison give a late change time to show.
        QVERIFY(test::spinUntil([&] { return button->unavailable() == unavailable; }));
        QTest::qWait(20);
        QCOMPARE(button->unavailable(), unavailable);
        QVERIFY(!button->loaded());
        QCOMPARE(shown(button), QString());
        QVERIFY(toasts().isEmpty());
    }

    void aTapFollowsAndUnfollows()
    {
        _fixture.signIn(viewerId);
        FollowButton *button = loadedButton(person(JsonMap{{u"follow_allowed"_s, true}}));
        QCOMPARE(shown(button), u"follow"_s);
        // Held, so the pending state can be seen.
        service().enqueue("PUT", u"/users/200/follow"_s, test::FakeReply::noContent().held());
        // The click marks the button busy before it returns, so the next two checks need no wait.
        button->button()->click();
        QVERIFY(button->busy());
        QVERIFY(!button->button()->isEnabled());
        // The request has reached the service and its reply is being kept back, which holds the
        // button in its pending state.
        QVERIFY(test::spinUntil([&] { return service().heldCount() == 1; }));
        // A second tap while pending must send nothing, so the count stays at 1.
        button->button()->click();
        QCOMPARE(service().count("PUT", u"/users/200/follow"_s), 1);
        service().releaseHeld();
        QVERIFY(test::spinUntil([&] { return !button->busy(); }));
        QVERIFY(button->following());
        QCOMPARE(shown(button), u"unfollow"_s);
        QVERIFY(button->button()->isEnabled());

        button->button()->click();
        // The click has already set busy, so this wait cannot pass before the request is under
        // way.
        QVERIFY(test::spinUntil([&] { return !button->busy(); }));
        QCOMPARE(service().count("DELETE", u"/users/200/follow"_s), 1);
        QVERIFY(!button->following());
        QCOMPARE(shown(button), u"follow"_s);
        // Looks at the service's own records as well, so the unfollow took effect there and not
        // just on the button.
        QVERIFY(service().records().follows.value(viewerId).isEmpty());
    }

    // Following and not following are each tried with 403, 404 and 500. The first two hide the
    // button without a word; the last keeps it and reports the failure.
    void aRefusedChange_data()
    {
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("forbidden: the button goes quietly") << false << 403 << true;
        QTest::newRow("not found: the button goes quietly") << false << 404 << true;
        QTest::newRow("anything else is reported") << false << 500 << false;
        QTest::newRow("an unfollow forbidden: the button goes quietly") << true << 403 << true;
        QTest::newRow("an unfollow not found: the button goes quietly") << true << 404 << true;
        QTest::newRow("an unfollow failing otherwise is reported") << true << 500 << false;
    }
    void aRefusedChange()
    {
        QFETCH(bool, following);
        QFETCH(int, status);
        QFETCH(bool, hidden);
        _fixture.signIn(viewerId);
        if (following)
            service().records().follows[viewerId] = QStringList{personId};
        FollowButton *button = loadedButton(person(JsonMap{{u"follow_allowed"_s, true}}));
        QCOMPARE(button->following(), following);
        // A tap on a person already followed sends DELETE, otherwise PUT; the error must be queued
        // for the method that will be used.
        const QByteArray method = following ? "DELETE" : "PUT";
        service().enqueue(method, u"/users/200/follow"_s, test::FakeReply::error(status, u"refused"_s, u"No"_s));
        button->button()->click();
        QVERIFY(test::spinUntil([&] { return !button->busy(); }));
        QCOMPARE(service().count(method, u"/users/200/follow"_s), 1);
        // A refused change leaves the following state as it was before the tap.
        QCOMPARE(button->following(), following);
        QCOMPARE(button->unavailable(), hidden);
        // If the button stays, its label is still the one from before the tap.
        QCOMPARE(shown(button), hidden ? QString() : following ? u"unfollow"_s : u"follow"_s);
        QCOMPARE(toasts().size(), hidden ? 0 : 1);
        // Only the 500 rows still have an inner button to look at, and it must be ready for
        // another try.
        if (!hidden)
            QVERIFY(button->button()->isEnabled());
    }
};

// The class declares Q_OBJECT in a .cpp file, so its generated moc file is included after it.
PLIMOR_UI_TEST_MAIN(FollowButtonTest)
#include "tst_follow_button.moc"
