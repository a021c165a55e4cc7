// The group picker: the nine-friend rule, recipients in the order picked,
// the invitation notice, cancel, no friends, and one group per double
// press against the service double.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/social/new_group.h"

#include <QCheckBox>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Exercises the group picker at three depths: the pick rule as a plain function, the dialog on its
// own, and the dialog inside the panel that newGroup() opens. befriend() fills the double and the
// device's state, picker() shows a dialog whose callback sets a flag, and check() clicks a
// friend's box. The results are read from the dialog's picks, from the requests logged by the
// double and from the channel left open in the state. befriend() has to run before the picker is
// made, since the boxes come from the state's relationships.
class NewGroupTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // Ids in the order befriend() made them, strangers last, so index n belongs to "friend-n". The
    // test object is shared by all the tests, which is why init() clears it.
    QStringList _friends;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // `count` friends named "friend-0" and on, and `strangers` more users who
    // are not friends but are listed as such on this device.
    void befriend(int count, int strangers = 0)
    {
        JsonList relationships;
        FakeRecords &records = service().records();
        for (int index = 0; index < count + strangers; ++index) {
            // The index is padded to two digits: 0 gives "7000" and 9 gives "7009".
            const QString id = u"70%1"_s.arg(index, 2, 10, QChar(u'0'));
            const JsonMap user = records.addUser(id, u"friend-%1"_s.arg(index));
            const JsonMap relationship{{u"id"_s, id}, {u"type"_s, u"friend"_s}, {u"user"_s, user.copy()}};
            // A friendship is stored on both sides in the double. A stranger gets a user record
            // but no relationship there, so the service sees someone who still has to be invited.
            if (index < count) {
                records.relationships[_account.userId].append(relationship.copy());
                records.relationships[id].append(JsonMap{{u"id"_s, _account.userId},
                                                         {u"type"_s, u"friend"_s},
                                                         {u"user"_s, records.user(_account.userId).copy()}});
            }
            relationships.append(relationship);
            _friends << id;
        }
        // The device's list holds friends and strangers alike, so the picker offers both and
        // cannot tell them apart.
        state().directMessages().replaceRelationships(relationships);
    }

    // The callback keeps the pointer, so the flag must outlive the dialog; the tests declare it
    // first for that reason. Null comes back if the window never appears.
    std::unique_ptr<detail::GroupDialog> picker(bool *closed)
    {
        auto dialog = std::make_unique<detail::GroupDialog>(*_context, false, [closed] { *closed = true; });
        dialog->resize(1000, 600);
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog;
    }

    void check(detail::GroupDialog &dialog, const QString &id)
    {
        QCheckBox *box = dialog.box(id);
        QVERIFY(box);
        // Clicks near the left edge, at mid height, where the tick mark sits: a check box ignores
        // clicks on the blank space past its text. It is a real toggle, so a second call for the
        // same id unchecks it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _friends.clear();
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void pickRule_data()
    {
        QTest::addColumn<int>("alreadyPicked");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("holdsNew");
        QTest::newRow("a first pick") << 0 << true << 1 << true;
        QTest::newRow("the ninth") << 8 << true << 9 << true;
        // Nine is the most a group takes: the tenth is dropped without pushing out an earlier
        // pick.
        QTest::newRow("a tenth stays out") << 9 << true << 9 << false;
        QTest::newRow("unchecking something not picked") << 3 << false << 3 << false;
    }
    void pickRule()
    {
        QFETCH(int, alreadyPicked);
        QFETCH(bool, checked);
        QFETCH(int, after);
        QFETCH(bool, holdsNew);
        QStringList picked;
        for (int index = 0; index < alreadyPicked; ++index)
            picked << QString::number(index);
        // The list is changed in place. The picks before it are named by numbers, so "new" can be
        // there only if this call added it.
        pickGroupFriend(picked, u"new"_s, checked);
        QCOMPARE(picked.size(), after);
        QCOMPARE(picked.contains(u"new"_s), holdsNew);
    }

    void tenthAfterUncheckingOne()
    {
        befriend(10);
        bool closed = false;
        auto dialog = picker(&closed);
        QVERIFY(dialog);
        for (int index = 0; index < 10; ++index)
            check(*dialog, _friends.at(index));
        // Ten clicks but nine picks; the box of the refused friend must also go back to unchecked,
        // or it would show a pick that is not held.
        QCOMPARE(dialog->picked().size(), 9);
        QVERIFY(!dialog->box(_friends.at(9))->isChecked());
        // Unchecking the first leaves 8, so the tenth now fits as the ninth and joins at the end
        // of the order.
        check(*dialog, _friends.at(0));
        check(*dialog, _friends.at(9));
        QVERIFY(dialog->box(_friends.at(9))->isChecked());
        QCOMPARE(dialog->picked().last(), _friends.at(9));
    }

    // In its anchored panel on a wide window, as the header opens it, a
    // box takes a real pointer click.
    void anchoredPanelTakesAClick()
    {
        befriend(2);
        QWidget window;
        window.resize(1200, 800);
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(1100, 10, 40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Held but not awaited: the test has to go on and click while the picker is open.
        QCoro::Task<> opening = newGroup(anchor, _context.get());
        QCheckBox *box = nullptr;
        // The macro evaluates its expression again on each try, so the box is assigned in the turn
        // it first appears.
        QTRY_VERIFY((box = window.findChild<QCheckBox *>(u"group-friend-"_s + _friends.at(1))));
        QTRY_VERIFY(box->isVisible());
        // Gives the panel time to come to rest, as the click point is worked out from the box's
        // position just after.
        QTest::qWait(400);
        const QPoint centre = box->mapTo(&window, box->rect().center());
        // Asks the window which widget really lies at that point. Something covering the box would
        // be found here and named in the failure message, whereas a click sent straight to the box
        // would hide it.
        QWidget *under = window.childAt(centre);
        QVERIFY2(under == box || box->isAncestorOf(under),
                 qPrintable(under ? QString::fromLatin1(under->metaObject()->className()) + u" "_s + under->objectName()
                                  : u"none"_s));
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&window, centre));
        QTRY_VERIFY(box->isChecked());
        auto *dialog = window.findChild<detail::GroupDialog *>();
        QCOMPARE(dialog->picked(), QStringList{_friends.at(1)});
    }

    void noFriendsLeavesCreateOff()
    {
        bool closed = false;
        auto dialog = picker(&closed);
        QVERIFY(dialog);
        // Nobody was befriended, so there are no boxes, and with nothing to pick the create button
        // stays off.
        QVERIFY(dialog->findChildren<QCheckBox *>().isEmpty());
        QVERIFY(!dialog->createButton()->isEnabled());
    }

    void cancelSendsNothing()
    {
        befriend(2);
        bool closed = false;
        auto dialog = picker(&closed);
        // One friend is picked first, so cancelling has something to throw away.
        check(*dialog, _friends.at(0));
        QTest::mouseClick(dialog->findChild<PButton *>(u"group-dialog-cancel"_s), Qt::LeftButton);
        QVERIFY(closed);
        QVERIFY(service().requestsTo("POST", u"/dms"_s).isEmpty());
    }

    void createsInPickOrderOnce_data()
    {
        QTest::addColumn<int>("strangers");
        QTest::addColumn<bool>("notice");
        QTest::newRow("friends only: no notice") << 0 << false;
        QTest::newRow("two invited") << 2 << true;
    }
    void createsInPickOrderOnce()
    {
        QFETCH(int, strangers);
        QFETCH(bool, notice);
        // With two strangers the picker lists four people, 7000 to 7003, of whom the last two are
        // not friends on the service.
        befriend(2, strangers);
        bool closed = false;
        auto dialog = picker(&closed);
        QVERIFY(dialog);
        // Picked from the bottom up: the rows' order is not the request's.
        QStringList order = _friends;
        std::reverse(order.begin(), order.end());
        for (const QString &id : order)
            check(*dialog, id);
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        // The second click comes at once, before the reply to the first; the dialog must ignore
        // it, so that one request is logged.
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return closed; }));
        const QList<FakeRequest> sent = service().requestsTo("POST", u"/dms"_s);
        QCOMPARE(sent.size(), 1);
        const JsonMap body = object(sent.first().json());
        QCOMPARE(string(body[u"type"]), u"group_dm"_s);
        QStringList recipients;
        for (const Json &entry : body[u"recipients"].toList())
            recipients << string(entry);
        // With two strangers this is 7003, 7002, 7001, 7000: people to be invited are sent in the
        // same list as friends.
        QCOMPARE(recipients, order);
        const std::optional<Channel> &open = state().navigation().channel();
        QVERIFY(open);
        // The opened group must also be in the conversation list, matched by id.
        bool listed = false;
        for (const Channel &dm : state().directMessages().dms())
            listed = listed || dm.id() == open->id();
        QVERIFY(listed);
        // Named after the friends in it, in the order they were picked; the
        // service sends others' public records only.
        QCOMPARE(open->name(), u"Friend-1, Friend-0"_s);
        const JsonList members = objects(open->record()[u"recipients"]);
        // Three in both rows: the two friends and the user who made the group. Strangers are not
        // members yet.
        QCOMPARE(members.size(), 3);
        for (const Json &member : members)
            QVERIFY(!object(member).contains(u"email"));
        bool noticed = false;
        // Compared with the translated text, so the check holds in whichever language the state
        // uses.
        for (const ToastPointer &toast : PToasts::of(dialog.get(), *_context)->toasts())
            noticed = noticed || toast->message == state().t(u"socialInviteSent"_s);
        QCOMPARE(noticed, notice);
    }

    void refusedKeepsThePicks()
    {
        befriend(2);
        // Queued before the click, so the double answers the creation with this error.
        service().enqueue("POST", u"/dms"_s, FakeReply::error(400, u"bad_request"_s, u"No"_s));
        bool closed = false;
        auto dialog = picker(&closed);
        check(*dialog, _friends.at(1));
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        // The dialog stays open after a refusal, so the end of the request is seen by creating()
        // turning false and not by the closed flag.
        QVERIFY(spinUntil([&] { return !dialog->creating(); }));
        QVERIFY(!closed);
        // The pick and the button are both still there, so the user can try again at once, and no
        // channel has been opened.
        QCOMPARE(dialog->picked(), QStringList{_friends.at(1)});
        QVERIFY(dialog->createButton()->isEnabled());
        QVERIFY(!state().navigation().channel());
    }
};

PLIMOR_TEST_MAIN(NewGroupTest)
#include "tst_new_group.moc"
