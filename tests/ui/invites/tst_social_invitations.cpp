// The invitations page against the double: its list and detail modes, the
// origin line, the banner and its author's name, and the answers of the
// detail card.
#include "core/async/async.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/social_invitations_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/invites/invitation_detail.h"
#include "ui/invites/social_invitations_page.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The signed-in user, and also the key under which the service keeps this user's invitations.
const QString userId = u"7"_s;
// The list is read here. One invitation is read with GET, and answered with POST, at this path
// plus a slash and its id.
const QString listPath = u"/users/@me/invitations"_s;

// The display name key is left out when none is given, but kept when the given one is empty. The
// banner rows need that difference.
JsonMap person(const QString &id, const QString &username, std::optional<QString> displayName = {})
{
    JsonMap user{{u"id"_s, id}, {u"username"_s, username}};
    if (displayName)
        user.insert(u"display_name"_s, *displayName);
    return user;
}

// Builds a record in the shape the service sends. Without an expiry the key is missing altogether,
// not null.
JsonMap invitation(const QString &id, const QString &kind, const QString &originKind, const QString &originName,
                   JsonMap from, std::optional<QDateTime> expiresAt)
{
    JsonMap record{{u"id"_s, id},
                   {u"kind"_s, kind},
                   {u"origin"_s, JsonMap{{u"kind"_s, originKind}, {u"name"_s, originName}}},
                   {u"sender"_s, from}};
    // Turned to UTC first, so that the text carries a Z and names the same moment in any time
    // zone.
    if (expiresAt)
        record.insert(u"expires_at"_s, expiresAt->toUTC().toString(Qt::ISODateWithMs));
    return record;
}

} // namespace

// Each test first sets what the service holds or how it will fail, then places the page, card or
// banner, and drives it by mouse or through the state. Widgets are found by object name, and
// changes that arrive later are waited for with spinUntil. Time comes from the fixture's fake
// clock, so expiries and stalled requests move on only when a test advances it.
class SocialInvitationsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Depends on the fixture's state and is used by the placed widgets, so it is released after
    // the window and before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    PlimorState &state() { return *_fixture.state; }
    SocialInvitationsState &invitations() { return state().socialInvitations(); }
    FakeService &service() { return *_fixture.service; }
    // A reference into the service's own records: appending or clearing here changes what it
    // answers to later requests.
    QList<JsonMap> &held() { return service().records().socialInvitations[userId]; }
    // Expiries have to be counted from this clock, not the real one, or advancing it would not
    // make them pass.
    QDateTime now() { return _fixture.clock->now(); }
    QString answerPath(const QString &id) { return listPath + u'/' + id; }

    // Calls no show() of its own, because that would bring up a banner that hid itself for having
    // nothing to say.
    template <typename T>
    T *place(T *view)
    {
        // A layout shows what it is given unless the view hid itself.
        _window->layout()->addWidget(view);
        return view;
    }
    // Gives the first widget of that name and type, hidden or not, and null if there is none. Wait
    // with shown before pressing what this returns.
    template <typename T>
    T *find(const QString &name)
    {
        return _window->findChild<T *>(name);
    }
    // Only what is still in the window counts: a rebuild takes retired
    // widgets out at once and deletes them later.
    bool shown(const QString &name)
    {
        // Goes through all widgets of the name, since an old and a new one can exist side by side
        // during a rebuild. isHidden reads the widget's own flag, not whether a parent is hidden.
        for (QWidget *widget : _window->findChildren<QWidget *>(name))
            if (widget->window() == _window && !widget->isHidden())
                return true;
        return false;
    }
    // The messages now showing, for tests that wait for one text or make sure that there is none.
    QStringList toastTexts()
    {
        QStringList texts;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            texts << toast->message;
        return texts;
    }
    // Puts one server invitation from Eva into the service, with the id invite-11 that openDetail
    // and most answer checks rely on. Call it before the state asks for it.
    void holdEva(std::optional<QDateTime> expiresAt)
    {
        held().append(invitation(u"invite-11"_s, u"invite"_s, u"guild"_s, u"Book club"_s,
                                 person(u"30"_s, u"eva"_s, u"Eva"_s), expiresAt));
    }
    // Opens invite-11 and waits for its card in the window. The page must have been placed first,
    // as this only tells the state what to open. The card can come back null, so callers check it.
    InvitationDetail *openDetail()
    {
        await(invitations().openSocialInvitation(u"invite-11"_s));
        InvitationDetail *detail = nullptr;
        // QVERIFY leaves its function with a bare return, which does not compile in one that
        // returns a pointer. The lambda gives it a void function to leave.
        [&] {
            QVERIFY(spinUntil([&] {
                // Looked up again on each turn, because a rebuild may replace the card while this
                // waits.
                detail = find<InvitationDetail>(u"social-invitation-detail"_s);
                return detail && detail->window() == _window;
            }));
        }();
        return detail;
    }
    // Replaces the whole relationship list with incoming requests whose ids count up from 400. A
    // count of 0 leaves the user without any.
    void giveFriendRequests(int count)
    {
        JsonList relationships;
        for (int index = 0; index < count; ++index)
            relationships.append(JsonMap{{u"id"_s, QString::number(400 + index)}, {u"type"_s, u"incoming"_s}});
        state().directMessages().setRelationships(relationships);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // Signing in comes before the context and the widgets, so that they start out with a user.
        _fixture.signIn(userId);
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _window->resize(900, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Deleting the window takes the placed widgets along while the context and state they use
        // still exist.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // The kind of request is looked at first, then the kind of origin. The name is trimmed and
    // follows after a dot; if nothing is left of it, the dot goes too.
    void originLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("originKind");
        QTest::addColumn<QString>("originName");
        QTest::addColumn<QString>("line");
        QTest::newRow("group named with spaces only")
            << u"invite"_s << u"group_dm"_s << u"   "_s << u"Group conversation"_s;
        // A contact request ignores the origin's name, which here would only repeat the sender.
        QTest::newRow("contact request with a name")
            << u"contact"_s << u"relationship"_s << u"Eva"_s << u"Contact request"_s;
        QTest::newRow("server, trimmed name")
            << u"invite"_s << u"guild"_s << u"  Book club "_s << u"Server · Book club"_s;
        // Origins that are neither a group nor a server are called a team, and so is an empty
        // kind.
        QTest::newRow("another kind is a team") << u"invite"_s << u"workspace"_s << u"Ops"_s << u"Team · Ops"_s;
        QTest::newRow("no kind is a team") << u"invite"_s << QString() << QString() << u"Team"_s;
    }
    void originLine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, originKind);
        QFETCH(QString, originName);
        QFETCH(QString, line);
        // The sender and the expiry stay empty because the line is made from the kind and the
        // origin alone.
        const SocialInvitation shown(invitation(u"invite-1"_s, kind, originKind, originName, JsonMap(), {}));
        QCOMPARE(origin(*_context, shown), line);
    }

    // The page shows one of four things at a time, so each row names the one expected and the
    // three that must be absent. Friend requests step in only when the list is not found.
    void listModes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("friendRequests");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        const QString loading = u"social-invitations-loading"_s;
        const QString retry = u"social-invitation-retry"_s;
        const QString pending = u"social-invitations-pending"_s;
        const QString empty = u"social-invitations-empty"_s;
        QTest::newRow("loading") << u"stall"_s << 0 << QStringList{loading} << QStringList{retry, pending, empty};
        QTest::newRow("failed") << u"500"_s << 0 << QStringList{retry} << QStringList{loading, pending, empty};
        QTest::newRow("not found, two friend requests")
            << u"404"_s << 2 << QStringList{pending} << QStringList{loading, retry, empty};
        QTest::newRow("not found, no friend request")
            << u"404"_s << 0 << QStringList{empty} << QStringList{loading, retry, pending};
        // A list, even an empty one, is the answer: friend requests go to the
        // friends page.
        QTest::newRow("empty list, friend requests")
            << u"list"_s << 2 << QStringList{empty} << QStringList{loading, retry, pending};
    }
    // Sets the friend requests and the fault, refreshes the list and compares what the page shows
    // with the row.
    void listModes()
    {
        QFETCH(QString, how);
        QFETCH(int, friendRequests);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        giveFriendRequests(friendRequests);
        // The fault has to be armed before the refresh, so that the first request for the list
        // meets it.
        if (how == u"stall")
            service().armFault("GET", listPath, FakeFault::Stall);
        else if (how == u"500")
            service().armFault("GET", listPath, FakeFault::Status500);
        else if (how == u"404")
            service().enqueue("GET", listPath, FakeReply::error(404, u"not_found"_s, u"Unknown"_s));
        place(new SocialInvitationsPage(*_context));
        // Not awaited, because with a stalled request the refresh would not finish while the fake
        // clock stands still.
        runInBackground(invitations().refreshSocialInvitations(), u"test"_s);
        if (how == u"stall")
            QVERIFY(spinUntil([&] { return invitations().socialInvitationsLoading(); }));
        else
            QVERIFY(spinUntil([&] { return !invitations().socialInvitationsLoading(); }));
        // The page may follow the state a little later, so the expected part is waited for. The
        // others are checked only after that, once the page has changed over.
        for (const QString &name : visible)
            QVERIFY2(spinUntil([&] { return shown(name); }), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!shown(name), qPrintable(name));
        // The way back belongs to detail mode, so none of the list modes may show it.
        QVERIFY(!shown(u"social-invitations-back"_s));
    }

    void retryReloadsTheList()
    {
        // The fault meets only the first request. The invitation is already held, so the second
        // one finds it.
        service().armFault("GET", listPath, FakeFault::Status500);
        holdEva(now().addDays(2));
        place(new SocialInvitationsPage(*_context));
        await(invitations().refreshSocialInvitations());
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-retry"_s); }));
        QTest::mouseClick(find<PButton>(u"social-invitation-retry-button"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-invite-11"_s); }));
        QVERIFY(!shown(u"social-invitation-retry"_s));
        // One failed request and one from the button: the retry asks exactly once.
        QCOMPARE(service().count("GET", listPath), 2);
    }

    void tilesOpenTheirInvitation()
    {
        holdEva(now().addDays(2));
        // This second tile shows which mode the page is in, as it is there in the list and gone
        // beside the card of the first.
        held().append(invitation(u"contact-12"_s, u"contact"_s, u"relationship"_s, u"Felipe"_s,
                                 person(u"31"_s, u"felipe"_s), now().addDays(1)));
        place(new SocialInvitationsPage(*_context));
        await(invitations().refreshSocialInvitations());
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-contact-12"_s); }));
        QVERIFY(shown(u"social-invitation-invite-11"_s));
        QVERIFY(!shown(u"social-invitations-empty"_s));
        QTest::mouseClick(find<PlimorTile>(u"social-invitation-invite-11"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-detail"_s); }));
        // Detail mode shows no tiles, and a way back to the list.
        QVERIFY(!shown(u"social-invitation-contact-12"_s));
        QVERIFY(shown(u"social-invitations-back"_s));
        QTest::mouseClick(find<PButton>(u"social-invitations-back"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-contact-12"_s); }));
        // Going back has to clear the opened id in the state too, not just change what the page
        // shows.
        QVERIFY(!invitations().openedInvitationId());
    }

    // With the list not found and two friend requests waiting, the page offers one tile that leads
    // to them.
    void pendingTileOpensFriendsOnTheirPendingTab()
    {
        giveFriendRequests(2);
        service().enqueue("GET", listPath, FakeReply::error(404, u"not_found"_s, u"Unknown"_s));
        place(new SocialInvitationsPage(*_context));
        await(invitations().refreshSocialInvitations());
        QVERIFY(spinUntil([&] { return shown(u"social-invitations-pending"_s); }));
        QTest::mouseClick(find<PlimorTile>(u"social-invitations-pending"_s), Qt::LeftButton);
        // Checked without waiting, so the press itself has to change the page and set the flag for
        // the pending tab.
        QCOMPARE(state().navigation().page(), u"friends"_s);
        QVERIFY(state().notifications().showPendingFriends());
    }

    // An invitation that is missing and one that has run out look the same to the user: both are
    // unavailable.
    void detailModes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("visible");
        QTest::newRow("loading") << u"stall"_s << u"social-invitation-loading"_s;
        QTest::newRow("loaded") << u"held"_s << u"social-invitation-detail"_s;
        QTest::newRow("failed") << u"500"_s << u"social-invitation-retry"_s;
        QTest::newRow("not found") << u"gone"_s << u"social-invitation-unavailable"_s;
        QTest::newRow("expired at the service") << u"expired"_s << u"social-invitation-unavailable"_s;
    }
    void detailModes()
    {
        QFETCH(QString, how);
        QFETCH(QString, visible);
        // Nothing is held for the missing one. The expired one ended a minute ago on the fake
        // clock, the others have two days left.
        if (how != u"gone")
            holdEva(how == u"expired" ? now().addSecs(-60) : now().addDays(2));
        const QString path = answerPath(u"invite-11"_s);
        // Faults are armed for the route's pattern with {id} in it, while requests are counted by
        // the path that was really asked for.
        if (how == u"stall")
            service().armFault("GET", u"/users/@me/invitations/{id}"_s, FakeFault::Stall);
        if (how == u"500")
            service().armFault("GET", u"/users/@me/invitations/{id}"_s, FakeFault::Status500);
        place(new SocialInvitationsPage(*_context));
        runInBackground(invitations().openSocialInvitation(u"invite-11"_s), u"test"_s);
        // Once the expected part shows, the other three must be absent, and the way back is
        // offered in each of the modes.
        QVERIFY(spinUntil([&] { return shown(visible); }));
        QVERIFY(shown(u"social-invitations-back"_s));
        for (const QString &other : {u"social-invitation-loading"_s, u"social-invitation-detail"_s,
                                     u"social-invitation-retry"_s, u"social-invitation-unavailable"_s})
            if (other != visible)
                QVERIFY2(!shown(other), qPrintable(other));
        QVERIFY(!shown(u"social-invitations-empty"_s));
        if (how == u"500") {
            // Trying again asks for the same invitation.
            QTest::mouseClick(find<PButton>(u"social-invitation-retry-button"_s), Qt::LeftButton);
            QVERIFY(spinUntil([&] { return shown(u"social-invitation-detail"_s); }));
            // Both requests went to the path of invite-11: the one that failed and the one from
            // the retry button.
            QCOMPARE(service().count("GET", path), 2);
        }
    }

    void detailLines_data()
    {
        QTest::addColumn<JsonMap>("from");
        QTest::addColumn<bool>("expires");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("username");
        QTest::newRow("all of it") << person(u"30"_s, u"eva"_s, u"Eva"_s) << true << u"Eva"_s << u"@eva"_s;
        QTest::newRow("no expiry") << person(u"30"_s, u"eva"_s, u"Eva"_s) << false << u"Eva"_s << u"@eva"_s;
        QTest::newRow("no user name") << JsonMap{{u"id"_s, u"30"_s}, {u"display_name"_s, u"Eva"_s}} << true << u"Eva"_s
                                      << QString();
    }
    // Places the card by itself, without the page or a request, to check its lines against a given
    // record.
    void detailLines()
    {
        QFETCH(JsonMap, from);
        QFETCH(bool, expires);
        QFETCH(QString, name);
        QFETCH(QString, username);
        const QDateTime expiry = now().addDays(2);
        const SocialInvitation shown(invitation(u"invite-11"_s, u"invite"_s, u"guild"_s, u"Book club"_s, from,
                                                expires ? std::optional(expiry) : std::nullopt));
        auto *detail = place(new InvitationDetail(*_context, shown));
        QCOMPARE(detail->findChild<QLabel *>(u"social-invitation-detail-name"_s)->text(), name);
        auto *user = detail->findChild<QLabel *>(u"social-invitation-detail-username"_s);
        // The row without a user name expects an empty text, which a missing label satisfies as
        // well.
        QCOMPARE(user ? user->text() : QString(), username);
        QCOMPARE(detail->findChild<QLabel *>(u"social-invitation-detail-origin"_s)->text(), u"Server · Book club"_s);
        auto *expiryLine = detail->findChild<QLabel *>(u"social-invitation-detail-expiry"_s);
        QCOMPARE(expiryLine != nullptr, expires);
        // Only the year is looked for, because the rest of the date depends on the language. It is
        // taken in local time, since around New Year the UTC year can be another one.
        if (expiryLine)
            QVERIFY(expiryLine->text().contains(QString::number(expiry.toLocalTime().date().year())));
        // Names and origins come from other users, so markup in them has to show as typed.
        for (QLabel *label : detail->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // The button's name and the word sent can differ: reject sends "decline".
    void answers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::newRow("accept") << u"social-invitation-accept"_s << u"accept"_s;
        QTest::newRow("reject declines") << u"social-invitation-reject"_s << u"decline"_s;
        QTest::newRow("block, confirmed") << u"social-invitation-block"_s << u"block"_s;
    }
    // Follows an answer all the way: the press, for a block also its confirmation, one POST with
    // the action, the toast, and the return to a list that is now empty.
    void answers()
    {
        QFETCH(QString, button);
        QFETCH(QString, action);
        holdEva(now().addDays(2));
        place(new SocialInvitationsPage(*_context));
        InvitationDetail *detail = openDetail();
        QVERIFY(detail);
        QTest::mouseClick(detail->findChild<PButton *>(button), Qt::LeftButton);
        // Only blocking asks first. The other two send their answer on the press, so waiting for a
        // dialog would fail there.
        if (action == u"block") {
            QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
            QTest::mouseClick(DialogRoute::current(_window)->findChild<PButton *>(u"plimor-dialog-confirm"_s),
                              Qt::LeftButton);
        }
        const QString path = answerPath(u"invite-11"_s);
        QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
        // The body must hold the action and nothing else. The parentheses keep the macro from
        // taking the comma inside the braces as the start of another argument.
        QCOMPARE(service().requestsTo("POST", path).first().json().toMap(), (JsonMap{{u"action"_s, action}}));
        QVERIFY(spinUntil([&] { return toastTexts().contains(u"Saved"_s); }));
        // Answered: back to the list, which no longer holds it.
        QVERIFY(spinUntil([&] { return shown(u"social-invitations-empty"_s); }));
        QVERIFY(!invitations().openedInvitationId());
    }

    // The card is busy from the moment the question opens, not from the moment something is sent.
    // Cancelling must undo that, or its buttons would stay disabled.
    void blockCancelledSendsNothing()
    {
        holdEva(now().addDays(2));
        place(new SocialInvitationsPage(*_context));
        InvitationDetail *detail = openDetail();
        QVERIFY(detail);
        QTest::mouseClick(detail->findChild<PButton *>(u"social-invitation-block"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        QVERIFY(detail->busy());
        QTest::mouseClick(DialogRoute::current(_window)->findChild<PButton *>(u"plimor-dialog-cancel"_s),
                          Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !detail->busy(); }));
        QCOMPARE(service().count("POST", answerPath(u"invite-11"_s)), 0);
        for (PButton *button : detail->findChildren<PButton *>())
            QVERIFY(button->isEnabled());
        // The invitation stays open, as no answer was given.
        QCOMPARE(invitations().openedInvitation()->id, u"invite-11"_s);
    }

    void secondPressWhileAnsweringDoesNothing()
    {
        holdEva(now().addDays(2));
        place(new SocialInvitationsPage(*_context));
        InvitationDetail *detail = openDetail();
        QVERIFY(detail);
        // The stalled request keeps the first answer under way, so that the second one falls in
        // the middle of it.
        service().armFault("POST", u"/users/@me/invitations/{id}"_s, FakeFault::Stall);
        QTest::mouseClick(detail->findChild<PButton *>(u"social-invitation-accept"_s), Qt::LeftButton);
        const QString path = answerPath(u"invite-11"_s);
        // The service counts a request when it arrives, so this holds although the answer is still
        // outstanding.
        QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
        for (PButton *button : detail->findChildren<PButton *>())
            QVERIFY(!button->isEnabled());
        // Called directly because a disabled button ignores the mouse. This shows that the method
        // itself turns down a second answer; the press on the next line tests the button.
        detail->respond(u"decline"_s);
        QTest::mouseClick(detail->findChild<PButton *>(u"social-invitation-reject"_s), Qt::LeftButton);
        // Another notification rebuilds the page: the card and its busy
        // state stay.
        state().notifyListeners();
        QTest::qWait(20);
        // The same pointer as before: had the rebuild made a new card, its buttons would be
        // enabled again while the first answer is still out.
        QCOMPARE(find<InvitationDetail>(u"social-invitation-detail"_s), detail);
        QCOMPARE(service().count("POST", path), 1);
        // Moving the fake clock on by three seconds lets the stalled request finish, and the first
        // answer is then reported as saved.
        _fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return toastTexts().contains(u"Saved"_s); }));
        QCOMPARE(service().count("POST", path), 1);
    }

    // The invitation disappears between opening the card and answering. The answer then empties
    // the list and loads it again, without claiming that something was saved.
    void answerToAGoneInvitationShowsNoToast()
    {
        holdEva(now().addDays(2));
        place(new SocialInvitationsPage(*_context));
        // This is the first request for the list, and it also gives the state an entry that has to
        // disappear later.
        await(invitations().refreshSocialInvitations());
        InvitationDetail *detail = openDetail();
        QVERIFY(detail);
        // Gone at the service meanwhile.
        held().clear();
        QTest::mouseClick(detail->findChild<PButton *>(u"social-invitation-accept"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return invitations().socialInvitations().isEmpty(); }));
        // One request from the refresh above and one that follows the failed answer.
        QVERIFY(spinUntil([&] { return service().count("GET", listPath) == 2; }));
        // Leaves a toast that should not come a moment to appear before the list of them is
        // checked.
        QTest::qWait(20);
        QVERIFY(toastTexts().isEmpty());
    }

    void expiringWhileShownTurnsUnavailable()
    {
        holdEva(now().addSecs(90));
        place(new SocialInvitationsPage(*_context));
        QVERIFY(openDetail());
        // One second past the 90 the invitation had left. Only the clock moves here, so the card
        // has to give way by itself, without a press or a new notification from the test.
        _fixture.clock->advance(Milliseconds(91'000));
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-unavailable"_s); }));
        QVERIFY(!shown(u"social-invitation-detail"_s));
    }

    // The display name comes first, then the user name, then the word Plimor. A name that is empty
    // or only spaces counts as missing: spaces with the user name eva give eva.
    void bannerNamesTheAuthor_data()
    {
        QTest::addColumn<JsonMap>("author");
        QTest::addColumn<QString>("name");
        QTest::newRow("display name") << person(u"30"_s, u"eva"_s, u"Eva"_s) << u"Eva"_s;
        QTest::newRow("empty display name") << person(u"30"_s, u"eva"_s, QString()) << u"eva"_s;
        QTest::newRow("display name of spaces") << person(u"30"_s, u"eva"_s, u"  "_s) << u"eva"_s;
        QTest::newRow("no display name") << person(u"30"_s, u"eva"_s) << u"eva"_s;
        QTest::newRow("no names at all") << JsonMap{{u"id"_s, u"30"_s}, {u"display_name"_s, QString()}} << u"Plimor"_s;
        QTest::newRow("no author") << JsonMap() << u"Plimor"_s;
    }
    void bannerNamesTheAuthor()
    {
        QFETCH(JsonMap, author);
        QFETCH(QString, name);
        place(new SocialInvitationBanner(*_context));
        // The test notifies the listeners itself after setting the record, and then waits for the
        // banner to take it up.
        invitations().setSocialInvitationBanner(JsonMap{{u"invite_id"_s, u"invite-11"_s}, {u"author"_s, author}});
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-banner"_s); }));
        // The accessible name holds the whole sentence in one text, so it shows which name was
        // chosen without a look at the single labels.
        QCOMPARE(find<PlimorTile>(u"social-invitation-banner"_s)->accessibleName(),
                 name + u" sent you an invitation"_s);
    }

    void bannerComesAndGoes()
    {
        holdEva(now().addDays(2));
        auto *banner = place(new SocialInvitationBanner(*_context));
        // The window is already showing, so an invisible banner means that it hid itself for want
        // of a record.
        QVERIFY(!banner->isVisible());
        // Kept for the whole test, as the banner is filled twice from the same sender.
        const JsonMap record = held().first();
        invitations().setSocialInvitationBanner(
            JsonMap{{u"invite_id"_s, u"invite-11"_s}, {u"author"_s, object(record[u"sender"]).copy()}});
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return banner->isVisible(); }));
        // Closing hides it; the invitation stays.
        find<PIcon>(u"social-invitation-banner-close"_s)->click();
        QVERIFY(spinUntil([&] { return !banner->isVisible(); }));
        // Closing also clears the record in the state; otherwise the next notification would bring
        // the banner back.
        QVERIFY(!invitations().socialInvitationBanner());
        QCOMPARE(held().size(), 1);
        // Pressed, it opens the invitation and goes.
        invitations().setSocialInvitationBanner(
            JsonMap{{u"invite_id"_s, u"invite-11"_s}, {u"author"_s, object(record[u"sender"]).copy()}});
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-banner"_s); }));
        QTest::mouseClick(find<PlimorTile>(u"social-invitation-banner"_s), Qt::LeftButton);
        // Waits for the invitation itself, not just its id, so the request for it has been
        // answered by then.
        QVERIFY(spinUntil([&] { return invitations().openedInvitation().has_value(); }));
        QCOMPARE(state().navigation().page(), u"invitations"_s);
        QVERIFY(spinUntil([&] { return !banner->isVisible(); }));
    }

    // Placed in a path as it is, this id would climb from /users/@me/invitations to
    // /users/guilds/1. The banner still shows, but pressing it must neither ask the service nor
    // open anything.
    void bannerWithABadIdAsksNothing()
    {
        place(new SocialInvitationBanner(*_context));
        invitations().setSocialInvitationBanner(
            JsonMap{{u"invite_id"_s, u"../../guilds/1"_s}, {u"author"_s, person(u"30"_s, u"eva"_s)}});
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return shown(u"social-invitation-banner"_s); }));
        // Forgets the requests made so far, so that the check below covers only what the press
        // causes.
        service().clearRequests();
        QTest::mouseClick(find<PlimorTile>(u"social-invitation-banner"_s), Qt::LeftButton);
        QTest::qWait(20);
        // No request at all is allowed, not just none for an invitation, since a wrong path could
        // lead anywhere.
        QVERIFY(service().requests().isEmpty());
        QVERIFY(!invitations().openedInvitationId());
    }
};

PLIMOR_UI_TEST_MAIN(SocialInvitationsTest)
#include "tst_social_invitations.moc"
