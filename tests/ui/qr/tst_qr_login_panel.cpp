// The QR sign-in panel: a request shown, polled until approved, then its
// session taken over; expiry, failures and retries; polling paused while the
// application is hidden; and a session that comes back when nobody wants it
// any more is ended on the service instead of adopted.
#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/qr_login_panel.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/theme/plimor_context.h"

#include <QGuiApplication>
#include <QSignalSpy>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs the real sign-in panel against an in-process double of the service and judges it by the
// panel's own state and by the requests the double has logged. Each test and each data row starts
// from a fresh state, context and account. The usual path is showPanel(), which waits for the
// start reply, then approve(), which marks that request in the double's records, then poll(),
// which lets the panel find out. Polls are mostly started by hand instead of waiting for the
// panel's own timing, so their count can be compared exactly.
class QrLoginPanelTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // A guarded pointer, because one test deletes the panel itself. It turns null at that moment,
    // so cleanup() can delete it again without harm and the test can ask whether a panel is left.
    QPointer<QrLoginPanel> _panel;
    QString _userId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    // Counts from the start of the fixture, so a test that expects 1 also proves that no poll was
    // sent before or beside its own.
    int polls() const { return _fixture.service->count("POST", u"/auth/qr/poll"_s); }
    int logouts() const { return _fixture.service->count("POST", u"/auth/logout"_s); }

    // A panel whose first request has arrived.
    bool showPanel()
    {
        _panel = new QrLoginPanel(*_context);
        // The wait also ends on a message, so a failed start returns true as well. A true result
        // therefore does not promise a request: callers must check for one before they use
        // requestId().
        return spinUntil([this] { return _panel->request().has_value() || !_panel->messageKey().isEmpty(); });
    }
    // Needs a request to be present, since the optional is dereferenced unchecked.
    QString requestId() const { return string((*_panel->request())[u"id"]); }
    // Changes the double alone. The panel hears nothing of it until its next poll is answered.
    void approve() { records().qrRequests[requestId()].approvedBy = _userId; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _userId = service().addAccount(u"ana@example.com"_s, u"secret-pass"_s);
    }
    void cleanup()
    {
        // Order matters: the panel was built on the context, and the context on the state that the
        // fixture owns, so they go in the reverse order of their making.
        delete _panel;
        _context.reset();
        _fixture.stop();
    }

    void showsTheRequest()
    {
        QVERIFY(showPanel());
        // The start call must be the very first request the service sees. Any call sent before it
        // would be read here in its place.
        const JsonMap start = service().requests().constFirst().json().toMap();
        QCOMPARE(string(start[u"device_name"]), u"Plimor · Linux"_s);
        QCOMPARE(string(start[u"platform"]), u"linux"_s);
        QCOMPARE(_panel->findChild<QrCodeView *>()->text(), string((*_panel->request())[u"qr"]));
        QVERIFY(_panel->polling());
    }

    void approvedRequestSignsIn()
    {
        QVERIFY(showPanel());
        QSignalSpy closed(_panel.data(), &QrLoginPanel::signedIn);
        _panel->poll();
        // Checked with no event loop in between, so poll() has to mark itself in flight before it
        // returns. Otherwise the wait on the next line would end at once.
        QVERIFY(_panel->pollInFlight());
        QVERIFY(spinUntil([this] { return !_panel->pollInFlight(); }));
        QCOMPARE(polls(), 1);
        // An unanswered approval leaves the panel polling and the user signed out, which is the
        // state the second half starts from.
        QVERIFY(_panel->polling());
        QVERIFY(!state().session().signedIn());

        approve();
        _panel->poll();
        // Waits for the signal, not for the reply, because the session still has to be taken over
        // after the reply arrives.
        QVERIFY(spinUntil([&closed] { return closed.count() == 1; }));
        QCOMPARE(state().session().userId(), _userId);
        QVERIFY(!_panel->polling());
        // An adopted session must not be ended too: a logout here would kill the sign-in that has
        // just succeeded.
        QCOMPARE(logouts(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QString>("message");
        QTest::newRow("start fails") << QByteArray("start") << u"qrUnavailable"_s;
        QTest::newRow("poll fails") << QByteArray("poll") << u"qrUnavailable"_s;
        QTest::newRow("start without expires_at") << QByteArray("no expiry") << u"qrExpired"_s;
    }
    void failures()
    {
        QFETCH(QByteArray, route);
        QFETCH(QString, message);
        // The replacement routes are set before the panel exists, since its constructor leads to
        // the first start request.
        if (route == "start") {
            service().route("POST", u"/auth/qr/start"_s,
                            [](const FakeRequest &) { return FakeReply::error(503, u"unavailable"_s, u"Down"_s); });
        } else if (route == "poll") {
            service().route("POST", u"/auth/qr/poll"_s,
                            [](const FakeRequest &) { return FakeReply::error(500, u"internal"_s, u"Broken"_s); });
        } else {
            service().route("POST", u"/auth/qr/start"_s, [](const FakeRequest &) {
                // A complete reply apart from expires_at, so nothing but the missing expiry can
                // explain the failure.
                return FakeReply::json(JsonMap{{u"id"_s, u"qr-1"_s},
                                               {u"poll_secret"_s, u"s"_s},
                                               {u"qr"_s, u"plimor://login/qr-1?key=k"_s},
                                               {u"code"_s, u"123"_s}});
            });
        }
        QVERIFY(showPanel());
        // A failed start has left its message already. The other two rows have a request at first
        // and fail when poll() is called.
        if (route != "start") {
            _panel->poll();
            QVERIFY(spinUntil([this] { return !_panel->messageKey().isEmpty(); }));
        }
        QCOMPARE(_panel->messageKey(), message);
        QVERIFY(!_panel->request());
        QVERIFY(!_panel->polling());
        // A request that never had an end is not even polled.
        if (route == "no expiry")
            QCOMPARE(polls(), 0);

        // "Try again" asks for a new request.
        const int starts = service().count("POST", u"/auth/qr/start"_s);
        // The replaced route still answers the retry, so in the "start fails" row it fails again.
        // For that reason the test checks that the old message is cleared at once and that one
        // more request goes out, not how it ends.
        _panel->start();
        QVERIFY(_panel->messageKey().isEmpty());
        QVERIFY(spinUntil([&] { return service().count("POST", u"/auth/qr/start"_s) == starts + 1; }));
    }

    // Only a session carrying its access token is an approval; anything else
    // in its place is the service still waiting for the phone.
    void pollWithoutASessionKeepsWaiting_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("a string") << QByteArray("\"pending\"");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("no access token") << QByteArray("{\"refresh\": \"r\"}");
    }
    void pollWithoutASessionKeepsWaiting()
    {
        QFETCH(QByteArray, session);
        QVERIFY(showPanel());
        // The row's text is spliced in as raw JSON, so the session can be of any type. The list
        // row, for example, gives {"session": []}.
        const QByteArray body = "{\"session\": " + session + "}";
        // Set after showPanel(), so the request itself is a normal one and just the poll's answer
        // is replaced.
        service().route("POST", u"/auth/qr/poll"_s,
                        [body](const FakeRequest &) { return FakeReply::bytes(body, "application/json"); });
        _panel->poll();
        QVERIFY(spinUntil([this] { return !_panel->pollInFlight(); }));
        QCOMPARE(polls(), 1);
        // An unusable session is not an error: no message appears, and the request stays on show
        // for the next poll.
        QCOMPARE(_panel->messageKey(), QString());
        QVERIFY(_panel->request());
        QVERIFY(_panel->polling());
        QVERIFY(!state().session().signedIn());
        QCOMPARE(logouts(), 0);
    }

    void hiddenApplicationPausesPolling()
    {
        QVERIFY(showPanel());
        QVERIFY(_panel->polling());
        // Emitted by hand, so no window system is involved. The panel must react inside the
        // signal, because the next line checks it directly.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(!_panel->polling());
        // Losing the focus alone keeps nothing from happening.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        // Nothing has been asked so far, so the single poll awaited below comes from the return to
        // the active state.
        QCOMPARE(polls(), 0);
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(spinUntil([this] { return polls() == 1; }));
        QVERIFY(spinUntil([this] { return _panel->polling(); }));
    }

    // The approved session arrives after the panel stopped wanting it.
    void straySessionIsEnded_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("panel closed") << u"closed"_s;
        QTest::newRow("new request started") << u"restarted"_s;
        QTest::newRow("signed in by other means") << u"signedIn"_s;
    }
    void straySessionIsEnded()
    {
        QFETCH(QString, meanwhile);
        // Added in each row, though just the last one signs this user in.
        const QString otherId = service().addAccount(u"bea@example.com"_s, u"secret-pass"_s);
        QVERIFY(showPanel());
        approve();
        // The approval is recorded before this poll, so its reply will carry a session. What
        // follows happens while that reply is still on its way.
        _panel->poll();
        if (meanwhile == u"closed") {
            // Closes the panel with its poll in flight. The pointer is null from here on.
            delete _panel;
        } else if (meanwhile == u"restarted") {
            // Puts a new request in place, so the reply under way belongs to one that has been
            // given up.
            _panel->start();
        } else {
            // The user set is in place before the call's first wait.
            const JsonMap other = service().sessionRecord(service().signIn(otherId));
            // Left running in the background, as the test needs just its first step: the user id
            // is compared on the next line, before the event loop turns.
            runInBackground(state().session().acceptSession(other.copy(), false), u"other sign-in"_s);
            QCOMPARE(state().session().userId(), otherId);
        }
        QVERIFY(spinUntil([this] { return logouts() == 1; }));
        // The wait stops as soon as the logout is logged, so the last request is that logout and
        // its body names the session being ended.
        const QString ended = string(service().requests().constLast().json().toMap()[u"refresh"]);
        QVERIFY(!ended.isEmpty());
        // The double has dropped the token, so the session is really gone on the service and not
        // merely ignored by the panel.
        QVERIFY(!records().refreshTokens.contains(ended));
        QVERIFY(state().session().userId() != _userId);
        QCOMPARE(polls(), 1);
        // Skipped for the closed panel. Of the remaining two, just the restarted one may go on
        // polling.
        if (_panel)
            QVERIFY(!_panel->polling() || meanwhile == u"restarted");
    }
};

PLIMOR_UI_TEST_MAIN(QrLoginPanelTest)
#include "tst_qr_login_panel.moc"
