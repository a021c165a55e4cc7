// The QR link page: each pasted link kind is read, shown and approved with
// the calls it needs; unreadable and own links are refused without a call;
// and an action read under one user is not carried out under another.
#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/qr_scanner_page.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Feeds link texts to the page and follows each one through its two stages: read() turns the text
// into an action and loads its details, and approve() then carries that action out. Tests wait for
// details() before approving and for busy() to clear before judging the outcome. The result is
// checked twice, by the page's message key and by what reached the service double. Refusals are
// proved by a request count that does not move.
class QrScannerPageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QrScannerPage> _page;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    // Shared by the link, the stored request and the later lookups, so a test can find the request
    // its link names.
    const QString loginId = u"qr-0000000000000000009"_s;

    // Counts requests to any route, so a refusal is caught out by whatever call it might make.
    int sent() const { return int(_fixture.service->requests().size()); }

    QString loginLink(bool mfa)
    {
        FakeQrRequest request;
        request.secret = u"s"_s;
        request.key = u"key-000000000000000009"_s;
        request.code = u"042"_s;
        request.expiresAtMs = 1;
        request.mfaRequired = mfa;
        records().qrRequests.insert(loginId, request);
        return u"plimor://login/%1?key=%2"_s.arg(loginId, request.key);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        // Signed in before the page is built, because the page reads links on behalf of the
        // current user.
        _fixture.signIn(_account.userId);
        _context = test::stateContext(_fixture.state.get());
        _page = std::make_unique<QrScannerPage>(*_context);
    }
    void cleanup()
    {
        // The page goes before its context, and the context before the state it was made from.
        _page.reset();
        _context.reset();
        _fixture.stop();
    }

    void refusedWithoutACall_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("garbage") << u"hello there"_s << u"qrInvalid"_s;
        QTest::newRow("foreign link") << u"https://example.com/invite/abc"_s << u"qrInvalid"_s;
        // The user id cannot be written here: the rows are built before init() has seeded the
        // account. The test fills the placeholder in.
        QTest::newRow("own friend link") << u"plimor://friend/%1"_s << u"qrOwnProfile"_s;
    }
    void refusedWithoutACall()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        const int before = sent();
        // Just the row with a placeholder goes through arg(), which would print a warning for a
        // text that has none.
        _page->read(text.contains(u"%1"_s) ? text.arg(_account.userId) : text);
        QCOMPARE(_page->messageKey(), message);
        QVERIFY(!_page->action());
        // Runs the event loop for a moment, so a call that was merely queued would still show up
        // in the count.
        QTest::qWait(20);
        QCOMPARE(sent(), before);
    }

    void approves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("done");
        QTest::newRow("login") << u"login"_s << u"qrApproved"_s;
        QTest::newRow("login with two-factor") << u"login mfa"_s << u"qrApproved"_s;
        QTest::newRow("friend") << u"friend"_s << u"saved"_s;
        QTest::newRow("friend who asked first") << u"requester"_s << u"saved"_s;
    }
    void approves()
    {
        QFETCH(QString, kind);
        QFETCH(QString, done);
        QString link;
        // Matches both login rows. The ending then decides whether the request demands a code:
        // "login mfa" gives true, "login" false.
        if (kind.startsWith(u"login"_s)) {
            link = loginLink(kind.endsWith(u"mfa"_s));
        } else if (kind == u"friend") {
            // Not a friend yet: the seeded friend already is one.
            link = u"plimor://friend/"_s + service().addAccount(u"cleo@example.com"_s, u"secret-pass"_s);
        } else {
            link = u"plimor://friend/"_s + _account.requesterId;
            JsonList incoming{JsonMap{{u"id"_s, _account.requesterId},
                                      {u"type"_s, u"incoming"_s},
                                      {u"user"_s, JsonMap{{u"id"_s, _account.requesterId}}}}};
            // Puts the incoming request into the local state, which is how the page can tell that
            // this friend has already asked and should be accepted, not asked in turn.
            state().directMessages().replaceRelationships(std::move(incoming));
        }
        // Wrapped in blanks and a line break, as pasted text often is. The page has to read the
        // link all the same.
        _page->read(u"  "_s + link + u"\n"_s);
        QVERIFY(spinUntil([this] { return _page->details().has_value(); }));
        if (kind == u"login mfa") {
            auto *mfa = _page->findChild<PField *>(u"qr-mfa"_s);
            QVERIFY(mfa);
            mfa->setText(u"123456"_s);
        } else {
            // The code field must be absent when no code is needed, not just left empty.
            QVERIFY(!_page->findChild<PField *>(u"qr-mfa"_s));
        }
        _page->approve();
        // Busy has to be set before approve() returns, or the next wait would end before the work
        // had begun.
        QVERIFY(_page->busy());
        QVERIFY(spinUntil([this] { return !_page->busy(); }));
        QCOMPARE(_page->messageKey(), done);
        // The action is spent once carried out, so a second approve() has nothing to repeat.
        QVERIFY(!_page->action());

        if (kind.startsWith(u"login"_s)) {
            QCOMPARE(records().qrRequests[loginId].approvedBy, _account.userId);
            const FakeRequest &approval = service().requests().constLast();
            // The code is sent just when it was asked for; a plain login must leave the key out
            // altogether.
            QCOMPARE(approval.json().toMap().contains(u"code"), kind == u"login mfa");
        } else {
            // Accepting is a PUT on the requester's id, asking is a POST to the list. So
            // "requester" gives one PUT and no POST, and "friend" the reverse. Either way the list
            // is fetched once.
            const bool accepted = service().count("PUT", u"/relationships/"_s + _account.requesterId) == 1;
            QCOMPARE(accepted, kind == u"requester");
            QCOMPARE(service().count("POST", u"/relationships"_s), kind == u"friend" ? 1 : 0);
            QCOMPARE(service().count("GET", u"/relationships"_s), 1);
        }
    }

    void webLoginGoesToTheRouter()
    {
        const QString token(43, u'a');
        _page->read(u"plimor://web-login/"_s + token);
        // This kind leaves nothing to approve on the page. The token travels through the sign-in
        // state instead and must arrive there unchanged.
        QVERIFY(!_page->action());
        QVERIFY(spinUntil([this] { return state().signIn().webLoginCode().has_value(); }));
        QCOMPARE(*state().signIn().webLoginCode(), token);
    }

    void anotherUserCannotApprove()
    {
        _page->read(loginLink(false));
        QVERIFY(spinUntil([this] { return _page->details().has_value(); }));
        // Changes the user after the link was read and its details shown, so the action now
        // belongs to somebody else.
        _fixture.signIn(_account.friendId);
        // Counted after the switch, so requests made by the sign-in itself are not held against
        // the page.
        const int before = sent();
        _page->approve();
        QCOMPARE(_page->messageKey(), u"qrExpired"_s);
        QVERIFY(!_page->action());
        QTest::qWait(20);
        QCOMPARE(sent(), before);
        // The untouched record confirms it from the service's side: neither user has approved the
        // request.
        QVERIFY(records().qrRequests[loginId].approvedBy.isEmpty());
    }
};

PLIMOR_UI_TEST_MAIN(QrScannerPageTest)
#include "tst_qr_scanner_page.moc"
