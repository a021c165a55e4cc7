// The tour's invitation: who is invited, what its buttons save and open,
// where the anchored card hangs, and Escape and presses outside the card
// as a person makes them.
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_invitation.h"
#include "ui/shell/root_shortcuts.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The invitation's answer is saved with the user's other settings, so this is the only route the
// tests have to count.
const QString invitedPath = u"/users/@me/settings"_s;

// Counts the presses it receives.
class PressTarget : public QWidget {
public:
    // Read directly by pressOutside(), which expects exactly one.
    int presses = 0;

protected:
    // Does not call the base class, which would ignore the event and let it travel on to the
    // parent; the press ends here and is counted once.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

// One object runs all the tests, so init() resets the counters and flags, and the route it
// registers reads them at each request. A test steers the server by setting a flag before the
// action that saves.
class LearningInvitationTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Counts the requests that arrive, refused ones included, so a retry after a refusal brings it
    // to 2.
    int _patches = 0;
    bool _refuse = false;
    // Keeps the answer back until releaseHeld(), which gives a test time to act while a save is
    // under way.
    bool _hold = false;

    PlimorState &state() { return *_fixture.state; }

    // Signs in an account of the given age on the home page with no invitation answered yet. The
    // creation time is what learningInvitationEligible() judges.
    void signInCreated(const QString &createdAt)
    {
        const QString userId = _fixture.service->seedAccount().userId;
        _fixture.signIn(userId, JsonMap{{u"created_at"_s, createdAt}});
        // An answer without a "learning" entry leaves the invitation unanswered; with it answered,
        // the card would not show.
        state().settings()._mergeSettingsFromServer(JsonMap());
        state().navigation().open(u"home"_s);
    }

    // Gives null when no such button exists, and the tests use the result directly, so a renamed
    // button stops a test at its click.
    PButton *button(QWidget *root, const QString &name) { return root->findChild<PButton *>(name); }

    // Waits for a running save, then gives one more turn to what follows it, such as the change of
    // page. It passes at once if no save has begun, so a test whose save starts late must wait for
    // the request first.
    void settle()
    {
        QVERIFY(spinUntil([this] { return !state().settings().learningSaving(); }));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        _patches = 0;
        _refuse = false;
        _hold = false;
        QVERIFY(_fixture.start());
        // Registered after start(), which readies the service, and anew for each test, as
        // cleanup() stops the fixture.
        _fixture.service->route("PATCH", invitedPath, [this](const FakeRequest &request) {
            // Counted before the flags are looked at, so refused and held requests count too.
            ++_patches;
            if (_refuse)
                return FakeReply::error(500, u"internal"_s, u"Refused"_s);
            FakeReply reply = FakeReply::json(request.json());
            if (_hold)
                reply.held();
            return reply;
        });
        _context = stateContext(_fixture.state.get());
    }
    // Qt Test calls this after a failed test as well, so the next init() starts from a stopped
    // fixture. The context goes first because it was built on the fixture's state.
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void eligible_data()
    {
        // The column holds Json and not text, so that a missing value can be passed as the null it
        // would be in the account's data.
        QTest::addColumn<Json>("createdAt");
        QTest::addColumn<bool>("invited");
        // The limit itself is included; the next row, one second less, is refused.
        QTest::newRow("at the cut-off") << Json(u"2026-11-01T04:14:48Z"_s) << true;
        QTest::newRow("one second before") << Json(u"2026-11-01T04:14:47Z"_s) << false;
        // 02:14:48 at two hours behind UTC is 04:14:48 UTC, exactly the limit. Compared as text it
        // would sort before the first row and be refused, so this row proves that the offset is
        // reckoned in.
        QTest::newRow("later, another offset") << Json(u"2026-11-01T02:14:48-02:00"_s) << true;
        QTest::newRow("missing") << Json() << false;
        QTest::newRow("not a date") << Json(u"yesterday"_s) << false;
    }
    void eligible()
    {
        QFETCH(Json, createdAt);
        QFETCH(bool, invited);
        QCOMPARE(learningInvitationEligible(createdAt), invited);
    }

    // "learnStartHere": the dismissal is saved, then the Learn page opens.
    void startHereOpensTheLearnPage()
    {
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        LearningInvitation invitation(*_context);
        // The widget is not shown in this test: shownNow() tells whether the invitation wants to
        // be seen, not whether it is on screen.
        QVERIFY(invitation.shownNow());
        button(&invitation, u"learning-start-here"_s)->click();
        settle();
        QCOMPARE(_patches, 1);
        // Read from the state and not from the request, so it also proves that the server's answer
        // was taken in.
        QVERIFY(state().settings().learning().invited());
        QCOMPARE(state().navigation().page(), u"learn"_s);
        QVERIFY(!invitation.shownNow());
    }

    // Another page opened while the save runs: the Learn page stays shut.
    void anotherPageBeforeTheSaveEnds()
    {
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        // Without the hold the answer could arrive before the other page opens, and the test would
        // prove nothing.
        _hold = true;
        LearningInvitation invitation(*_context);
        button(&invitation, u"learning-start-here"_s)->click();
        QVERIFY(_fixture.service->waitForRequests(1));
        // The request has reached the route but has no answer yet; only then is the page changed,
        // so the change falls inside the save.
        QVERIFY(spinUntil([this] { return _patches == 1; }));
        state().navigation().open(u"friends"_s);
        _fixture.service->releaseHeld();
        settle();
        // The save succeeded, yet the user had moved on: the page chosen last wins over the one
        // the button would open.
        QCOMPARE(state().navigation().page(), u"friends"_s);
    }

    // A refused dismissal brings the card back with "retry", which repeats
    // the same choice.
    void refusedDismissal()
    {
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        _refuse = true;
        LearningInvitation invitation(*_context);
        button(&invitation, u"learning-start-here"_s)->click();
        settle();
        QVERIFY(invitation.shownNow());
        QVERIFY(invitation.failed());
        QVERIFY(invitation.findChild<QWidget *>(u"learning-invitation-failed"_s));
        // The Learn page waits for a successful save, so a refusal leaves the user where they
        // were.
        QCOMPARE(state().navigation().page(), u"home"_s);
        _refuse = false;
        button(&invitation, u"learning-invitation-retry"_s)->click();
        settle();
        // One refused request and one repeated. The Learn page below shows that the retry does the
        // opening too, not just the saving.
        QCOMPARE(_patches, 2);
        QCOMPARE(state().navigation().page(), u"learn"_s);
    }

    // The invitation shows only while its route is current: a dialog or a
    // phone sheet over the window puts the inline invitation and the
    // anchored card aside, and closing it brings them back.
    void standsAsideUnderARoute_data()
    {
        QTest::addColumn<bool>("anchored");
        QTest::addColumn<bool>("sheet");
        QTest::newRow("inline, a dialog") << false << false;
        QTest::newRow("inline, a phone sheet") << false << true;
        QTest::newRow("anchored, a dialog") << true << false;
        QTest::newRow("anchored, a phone sheet") << true << true;
    }
    void standsAsideUnderARoute()
    {
        QFETCH(bool, anchored);
        QFETCH(bool, sheet);
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *anchor = new QPushButton(u"inbox"_s);
        anchor->setFixedSize(32, 32);
        // A null anchor gives the inline form. The anchor button is in the window in both cases,
        // so the two forms are tried in the same layout.
        auto *invitation = new LearningInvitation(*_context, anchored ? anchor : nullptr);
        column->addWidget(anchor, 0, Qt::AlignRight | Qt::AlignTop);
        column->addWidget(invitation, 0, Qt::AlignRight | Qt::AlignTop);
        column->addStretch();
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Has the invitation look again now that the window is exposed and its anchor has a place
        // on screen.
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The inline form is the invitation widget itself, the anchored one a separate layer found
        // by name in the window. The lookup is repeated at each call, as the layer may be missing
        // or built anew.
        const auto cardShown = [&] {
            if (!anchored)
                return invitation->isVisible() && invitation->shownNow();
            QWidget *layer = window.findChild<QWidget *>(u"learning-invitation-layer"_s);
            return layer && layer->isVisible() && invitation->shownNow();
        };
        QVERIFY(cardShown());
        // Becomes null if the route deletes itself, and deleting null does nothing, so the delete
        // below works in either case.
        QPointer<QWidget> route;
        if (sheet)
            route = new MobileSheetRoute(*_context, &window, MobileSheetRoute::defaultSize);
        else
            route = new DialogRoute(*_context, &window, true);
        route->show();
        // The card learns of the route in a later turn of the event loop, so both its going and
        // its return are waited for.
        QVERIFY(spinUntil([&] { return !invitation->shownNow(); }));
        QVERIFY(!cardShown());
        delete route.data();
        QVERIFY(spinUntil([&] { return cardShown(); }));
        // Standing aside is not a dismissal: if it were saved as one, the card would not come
        // back.
        QCOMPARE(_patches, 0);
    }

    // A window too short to leave room under the anchor shows no card.
    void anchoredCardNeedsRoom_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("shown");
        QTest::newRow("room below") << 600 << true;
        // The anchor is 32 high, so a window of 40 leaves 8 pixels under it, against 568 in the
        // other row.
        QTest::newRow("too short") << 40 << false;
    }
    void anchoredCardNeedsRoom()
    {
        QFETCH(int, height);
        QFETCH(bool, shown);
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *anchor = new QPushButton(u"inbox"_s);
        anchor->setFixedSize(32, 32);
        auto *invitation = new LearningInvitation(*_context, anchor);
        // Only the invitation is put in the layout. The anchor reaches the window through it, and
        // mapTo() below needs the window to be the anchor's ancestor.
        column->addWidget(invitation, 0, Qt::AlignRight | Qt::AlignTop);
        column->addStretch();
        window.resize(800, height);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        state().notifyListeners();
        QCoreApplication::processEvents();
        QWidget *layer = window.findChild<QWidget *>(u"learning-invitation-layer"_s);
        // The layer exists in both rows; for want of room it stays hidden and is not left unbuilt.
        QVERIFY(layer);
        QCOMPARE(layer->isVisible(), shown);
        if (shown) {
            QCOMPARE(layer->width(), LearningInvitation::cardWidth);
            // The point (32, 32) lies just past the anchor's last pixel, so this is its outer
            // bottom right corner in the window's coordinates.
            const QPoint anchorCorner = anchor->mapTo(&window, QPoint(anchor->width(), anchor->height()));
            // QRect::right() is the last pixel inside, one less than the outer edge: with the
            // anchor's edge at 800, right() is 799 and the added 1 makes them meet.
            QCOMPARE(layer->geometry().right() + 1, anchorCorner.x());
            QCOMPARE(layer->geometry().top(), anchorCorner.y() + LearningInvitation::anchorGap);
        }
    }

    // An anchored card built while its anchor was never on screen goes with
    // the invitation, as does one it replaced meanwhile: the event loop may
    // not turn again (the window closed as the program ends).
    void anchoredCardGoesWithTheInvitation_data()
    {
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("built once") << false;
        QTest::newRow("built again before it showed") << true;
    }
    void anchoredCardGoesWithTheInvitation()
    {
        QFETCH(bool, rebuilt);
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        auto *anchor = new QPushButton(u"inbox"_s);
        auto *invitation = new LearningInvitation(*_context, anchor);
        QVERIFY(invitation->shownNow());
        // A QPointer turns null when its widget is destroyed, which is how the end of the test
        // sees the cards go.
        QPointer<QWidget> first = invitation->card();
        QVERIFY(first);
        if (rebuilt) {
            // Emitted by hand to have the card rebuilt. The new one is there as soon as the signal
            // returns, with no turn of the event loop between.
            Q_EMIT _context->appearanceChanged();
            QVERIFY(invitation->card() != first);
        }
        QPointer<QWidget> last = invitation->card();
        QVERIFY(last);
        QVERIFY(!last->isVisible());
        // No events run from here to the checks, so a card left to deleteLater() would still be
        // alive and fail them; both have to go within this delete.
        delete invitation;
        QVERIFY(!first);
        QVERIFY(!last);
    }

    // Escape with the card half scrolled away does nothing; fully visible it
    // puts the card away without opening the Learn page.
    void escape_data()
    {
        QTest::addColumn<bool>("halfAway");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("half scrolled away") << true << false;
        QTest::newRow("fully visible") << false << true;
    }
    void escape()
    {
        QFETCH(bool, halfAway);
        QFETCH(bool, dismissed);
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        QWidget window;
        auto *scroll = new QScrollArea(&window);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *invitation = new LearningInvitation(*_context);
        column->addWidget(invitation);
        auto *filler = new QWidget;
        // Much taller than the 500-high window, so the content can be scrolled far enough whatever
        // height the card has.
        filler->setFixedHeight(1200);
        column->addWidget(filler);
        scroll->setWidget(content);
        scroll->setWidgetResizable(true);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scroll);
        window.resize(400, 500);
        // Declared after the window, so it is destroyed first, while the window it was given still
        // exists.
        RootShortcuts shortcuts(*_context, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // Half the card's own height puts its upper half out of view: a card 200 high is scrolled
        // by 100. Measured, because text and theme decide the height.
        if (halfAway)
            scroll->verticalScrollBar()->setValue(invitation->card()->height() / 2);
        QCoreApplication::processEvents();
        QCOMPARE(invitation->canDismiss(), !halfAway);
        window.setFocus();
        // The key goes to the focused widget, as from a keyboard. A test window may not have
        // become active, and then nothing has focus and the window itself gets the key.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        settle();
        QCOMPARE(!invitation->shownNow(), dismissed);
        // A save that should not have happened would show here as 1, even if the card still stood.
        QCOMPARE(_patches, dismissed ? 1 : 0);
        QCOMPARE(state().navigation().page(), u"home"_s);
    }

    // A press outside the card puts it away and still reaches what it
    // pressed.
    void pressOutside()
    {
        signInCreated(u"2026-12-20T10:00:00Z"_s);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *invitation = new LearningInvitation(*_context);
        // Stands for any control beside the card. It keeps a count because a press that is
        // swallowed and one delivered twice would both be wrong.
        auto *other = new PressTarget;
        other->setFixedHeight(80);
        layout->addWidget(invitation);
        layout->addWidget(other);
        window.resize(400, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(10, 10));
        // The request is waited for first: settle() alone would pass straight away if the save had
        // not begun yet.
        QVERIFY(spinUntil([this] { return _patches == 1; }));
        settle();
        QCOMPARE(other->presses, 1);
        QVERIFY(!invitation->shownNow());
        // Checked again after the save: the release that ends the click must not dismiss a second
        // time.
        QCOMPARE(_patches, 1);
    }
};

// The moc output for this class is included below because the class lives in a .cpp.
PLIMOR_UI_TEST_MAIN(LearningInvitationTest)
#include "tst_learning_invitation.moc"
