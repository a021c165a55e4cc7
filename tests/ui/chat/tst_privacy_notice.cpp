/*
 * Checks which help a closed direct conversation offers for each reason, and how the notice
 * behaves when its buttons are used. The tests follow one order: sign in, put the conversation
 * into both the service double and the client's state, add a relationship if the case needs one,
 * and then build the notice. The two sides hold separate data, so a test can change the service's
 * answer and watch the notice catch up after a request. Each test and data row starts with a new
 * service and state.
 */
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/dm_privacy_notice.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The channel id is also written out as "/channels/700" in the request checks below, so the two
// have to change together.
const QString privacyViewerId = u"100"_s;
const QString privacyPersonId = u"200"_s;
const QString privacyChannelId = u"700"_s;

} // namespace

class PrivacyNoticeTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // What the service double answers from; changing it does not by itself tell the client
    // anything.
    test::FakeRecords &records() { return _fixture.service->records(); }

    // Opens the conversation with the person as the double holds it.
    void openConversation(bool canSend, const QString &code, bool canRequestFriend)
    {
        // The person is copied into the user records and into the conversation, so that a change
        // to one does not show up in the other. relateTo reads the user record stored here, so
        // this has to run before it.
        const JsonMap person{{u"id"_s, privacyPersonId}, {u"username"_s, u"rita"_s}, {u"display_name"_s, u"Rita"_s}};
        records().users.insert(privacyPersonId, person.copy());
        JsonMap conversation{{u"id"_s, privacyChannelId},
                             {u"type"_s, u"dm"_s},
                             {u"recipients"_s, JsonList{JsonMap{{u"id"_s, privacyViewerId}}, person.copy()}},
                             {u"can_send"_s, canSend},
                             {u"dm_can_request_friend"_s, canRequestFriend}};
        // With an empty code the key is left out altogether, instead of being sent as an empty
        // string.
        if (!code.isEmpty())
            conversation.insert(u"dm_send_code"_s, code);
        records().channels.append(conversation);
        // The client gets its own copy of the conversation.
        // checkingAgainClosesTheNoticeOnceSendingIsAllowed relies on this: it edits the service's
        // record, and the client must not learn of it before it asks.
        _fixture.state->navigation().setChannel(Channel(conversation.copy(), privacyViewerId));
        _fixture.state->notifyListeners();
    }

    // Records a relationship of the given type from the viewer to the person, on the service's
    // side and in the client's state alike, so that a later reload would agree with what is shown.
    // An empty type means strangers and changes nothing.
    void relateTo(const QString &type)
    {
        if (type.isEmpty())
            return;
        const JsonMap relationship{
            {u"id"_s, privacyPersonId}, {u"type"_s, type}, {u"user"_s, records().user(privacyPersonId).copy()}};
        records().relationships[privacyViewerId].append(relationship);
        _fixture.state->directMessages().replaceRelationships(JsonList{relationship.copy()});
        // The list is replaced and its revision raised before the listeners are told, so that they
        // find both up to date when they react.
        _fixture.state->directMessages().bumpRelationshipsRevision();
        _fixture.state->notifyListeners();
    }

    // A widget counts as visible only when its parents are shown too, so the notice must be shown
    // before this is asked. A missing widget and a hidden one both give false.
    static bool shows(DmPrivacyNotice &notice, const QString &name)
    {
        QWidget *found = notice.findChild<QWidget *>(name);
        return found && found->isVisible();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
    }
    // The context was made from the fixture's state, so it goes first.
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    // The button is expected when there is no relationship yet, the service allows a request and
    // the viewer is under no restriction. An outgoing request shows as sent for the two
    // friends-only codes, but not for the blocked or server-members codes. The button and the sent
    // line are never expected together.
    void offersWhatHelpsForTheReason_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("relationship");
        QTest::addColumn<bool>("canRequestFriend");
        QTest::addColumn<QString>("restriction"); // "", "guardian", "standing", "sanction"
        QTest::addColumn<bool>("friendRequest");
        QTest::addColumn<bool>("requestSent");
        const QString none;
        QTest::newRow("friends only, strangers") << u"dm_friends_only"_s << none << true << none << true << false;
        QTest::newRow("friends only, request already sent")
            << u"dm_friends_only"_s << u"outgoing"_s << true << none << false << true;
        QTest::newRow("teen friends only, request already sent")
            << u"dm_teen_friends_only"_s << u"outgoing"_s << true << none << false << true;
        QTest::newRow("teen friends only, strangers")
            << u"dm_teen_friends_only"_s << none << true << none << true << false;
        QTest::newRow("blocked, request sent earlier")
            << u"dm_blocked"_s << u"outgoing"_s << true << none << false << false;
        QTest::newRow("server members only, request sent earlier")
            << u"dm_server_members_only"_s << u"outgoing"_s << true << none << false << false;
        QTest::newRow("server members only, strangers")
            << u"dm_server_members_only"_s << none << true << none << true << false;
        QTest::newRow("the service offers no request")
            << u"dm_friends_only"_s << none << false << none << false << false;
        // An incoming request gives neither the button nor the sent line: the viewer has sent
        // nothing, and a relationship already exists.
        QTest::newRow("they asked us first") << u"dm_friends_only"_s << u"incoming"_s << true << none << false << false;
        // This row and the next two match the first one except for the restriction on the viewer,
        // so each restriction must remove the button by itself.
        QTest::newRow("guardian-locked") << u"dm_friends_only"_s << none << true << u"guardian"_s << false << false;
        QTest::newRow("standing only") << u"dm_friends_only"_s << none << true << u"standing"_s << false << false;
        QTest::newRow("sanctioned") << u"dm_friends_only"_s << none << true << u"sanction"_s << false << false;
    }
    void offersWhatHelpsForTheReason()
    {
        QFETCH(QString, code);
        QFETCH(QString, relationship);
        QFETCH(bool, canRequestFriend);
        QFETCH(QString, restriction);
        QFETCH(bool, friendRequest);
        QFETCH(bool, requestSent);
        // The guardian restriction is part of the user's data and has to be there at sign-in,
        // while the other two are set on the session afterwards.
        JsonMap extra;
        if (restriction == u"guardian")
            extra.insert(u"guardian_link"_s, u"required"_s);
        _fixture.signIn(privacyViewerId, extra);
        _fixture.state->session().setStandingOnly(restriction == u"standing");
        if (restriction == u"sanction")
            _fixture.state->session().setSanction(JsonMap{{u"kind"_s, u"mute"_s}});
        openConversation(false, code, canRequestFriend);
        relateTo(relationship);

        // Built after the state is complete, so this test covers the first display and not later
        // updates. As a local it is destroyed before cleanup drops the context it refers to.
        DmPrivacyNotice notice(*_context, QString());
        notice.resize(520, 300);
        notice.show();
        QCoreApplication::processEvents();
        QVERIFY(notice.card());
        QCOMPARE(notice.card()->objectName(), u"dm-privacy-notice"_s);
        auto *reason = notice.findChild<QLabel *>(u"dm-privacy-reason"_s);
        QVERIFY(reason);
        // The code itself is the translation key for the reason.
        QCOMPARE(reason->text(), _fixture.state->t(code));
        QCOMPARE(reason->textFormat(), Qt::PlainText);
        // The button must not exist at all when it is not offered; the sent line is judged by
        // whether it is visible.
        QCOMPARE(notice.friendRequestButton() != nullptr, friendRequest);
        QCOMPARE(shows(notice, u"dm-privacy-request-sent"_s), requestSent);
        // An empty composer has nothing to keep.
        QVERIFY(!notice.findChild<QWidget *>(u"dm-privacy-draft"_s));
        // Checking again is offered in all rows, including those where nothing else helps.
        QVERIFY(notice.checkAgainButton());
    }

    // A send code is still present here, so this also checks that can_send decides and a leftover
    // code does not bring up the notice.
    void aConversationThatTakesMessagesShowsNothing()
    {
        _fixture.signIn(privacyViewerId);
        openConversation(true, u"dm_friends_only"_s, true);
        QWidget window;
        // The notice is a child of a shown window, which would normally show it too. That it stays
        // invisible means it hid itself; without the shown parent the check would prove nothing.
        auto *notice = new DmPrivacyNotice(*_context, u"hello"_s, &window);
        window.show();
        QVERIFY(!notice->card());
        QVERIFY(!notice->isVisible());
    }

    void keepsTheUnsentTextWithinReach()
    {
        _fixture.signIn(privacyViewerId);
        // A block without a friend request offers the least help, and the draft must be kept even
        // then.
        openConversation(false, u"dm_blocked"_s, false);
        const QString draft = u"Are we still on for Friday?"_s;
        DmPrivacyNotice notice(*_context, draft);
        notice.show();
        QVERIFY(shows(notice, u"dm-privacy-draft"_s));
        QVERIFY(notice.copyButton());
        // Emptied first, so that text left from earlier cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        notice.copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), draft);
    }

    void checkingAgainClosesTheNoticeOnceSendingIsAllowed()
    {
        _fixture.signIn(privacyViewerId);
        openConversation(false, u"dm_friends_only"_s, true);
        QWidget window;
        auto *notice = new DmPrivacyNotice(*_context, QString(), &window);
        window.show();
        QVERIFY(notice->card());
        // The service answers that the person accepts messages now.
        for (JsonMap &record : records().channels)
            if (string(record[u"id"]) == privacyChannelId)
                record.insert(u"can_send"_s, true);
        notice->checkAgainButton()->click();
        QVERIFY(test::spinUntil([&] { return !notice->card(); }));
        // One click makes exactly one request, and its answer alone is enough to close the notice.
        QCOMPARE(_fixture.service->count("GET", u"/channels/700"_s), 1);
        QVERIFY(!notice->isVisible());
    }

    void aFailedCheckLeavesTheNoticeAsItWas()
    {
        _fixture.signIn(privacyViewerId);
        openConversation(false, u"dm_friends_only"_s, true);
        DmPrivacyNotice notice(*_context, QString());
        notice.show();
        // Queued before the click, so that the check meets the error and not the record, which
        // would answer normally.
        _fixture.service->enqueue("GET", u"/channels/700"_s, test::FakeReply::error(500, u"boom"_s, u"Down"_s));
        notice.checkAgainButton()->click();
        QVERIFY(test::spinUntil([&] { return _fixture.service->count("GET", u"/channels/700"_s) == 1; }));
        // The request is counted when the service receives it, which can be before the client has
        // handled the reply. The short wait gives a wrong reaction time to show.
        QTest::qWait(20);
        QVERIFY(notice.card());
        QCOMPARE(notice.situation().code, std::optional<QString>(u"dm_friends_only"_s));
    }

    // relateTo is not called here, so the client knows of no request at first. The sent line can
    // appear only through what the service holds after the POST, which makes this a test of the
    // whole round trip.
    void theFriendRequestIsSentAndTheNoticeFollows()
    {
        _fixture.signIn(privacyViewerId);
        openConversation(false, u"dm_friends_only"_s, true);
        DmPrivacyNotice notice(*_context, QString());
        notice.show();
        QVERIFY(notice.friendRequestButton());
        notice.friendRequestButton()->click();
        QVERIFY(test::spinUntil([&] { return _fixture.service->count("POST", u"/relationships"_s) == 1; }));
        // The relationships are read again: the request shows as sent.
        QVERIFY(test::spinUntil([&] { return shows(notice, u"dm-privacy-request-sent"_s); }));
        QVERIFY(!notice.friendRequestButton());
    }
};

PLIMOR_UI_TEST_MAIN(PrivacyNoticeTest)
#include "tst_privacy_notice.moc"
