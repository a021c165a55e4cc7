// The linked accounts against the double: who sees "needs setup", linking in
// the browser and coming back, visibility, unlinking what is already gone,
// one refresh at a time and a sign-out in the middle of a start.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/connection_mark.h"
#include "ui/settings/connection_settings.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Used both for the double's user record and for the sign-in, so the two describe the same person.
const QString connectionsUserId = u"1001"_s;

} // namespace

// Each test sets the providers the double offers, builds the page and works its buttons, then
// checks three places: the blocks on the page, the requests the double received and the addresses
// recorded in _opened. The page loads and refreshes asynchronously, so most checks spin first,
// often on revision(), which goes up once a change has been taken in.
class ConnectionSettingsTest : public test::StateWindowTest {
    Q_OBJECT

    QList<QUrl> _opened;

    // Installs a layout on _window, so call it once per test. The window owns the page from then
    // on.
    ConnectionSettings *page()
    {
        auto *view = new ConnectionSettings(*_context);
        auto *column = new QVBoxLayout(_window);
        column->addWidget(view);
        _window->resize(1000, 800);
        _window->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Waits for a provider's block, since the list arrives after the page is shown. Returns null
    // when the time runs out, so callers check it. Look the block up again after a refresh, as a
    // rebuilt page may have replaced it.
    QWidget *block(ConnectionSettings *view, const QString &key, int timeoutMs = 5000)
    {
        QWidget *found = nullptr;
        test::spinUntil(
            [&] {
                found = view->findChild<QWidget *>(u"connection-"_s + key);
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

    // Accepts a null widget and gives an empty string for it, as for a missing label, so a failed
    // lookup ends in a failed comparison and not a crash.
    QString lineOf(QWidget *within, const QString &name)
    {
        auto *label = within ? within->findChild<QLabel *>(name) : nullptr;
        return label ? label->text() : QString();
    }

    // Sets what the double will list. Call it before page(), which reads the list.
    void providers(JsonList list) { service().records().connectionProviders = list; }

    JsonMap user() { return service().records().users.value(connectionsUserId); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        // The record is added before the sign-in, so the service already knows the user when the
        // client asks about them.
        service().records().addUser(connectionsUserId, u"ana"_s);
        _fixture.signIn(connectionsUserId);
        // One test object serves all the slots, so addresses recorded by an earlier test have to
        // go.
        _opened.clear();
        state().services().openUrl = test::answeringOpener([this](QUrl url) {
            _opened.append(url);
            return true;
        });
    }
    void cleanup() { closeWindow(); }

    void needsSetup_data()
    {
        // Only staff and the owner learn that a provider still needs setup; everyone else reads
        // that it is coming soon.
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<QString>("line");
        QTest::newRow("staff") << JsonMap{{u"staff"_s, true}} << u"connectionNeedsSetup"_s;
        QTest::newRow("owner") << JsonMap{{u"owner"_s, true}} << u"connectionNeedsSetup"_s;
        QTest::newRow("anyone else") << JsonMap() << u"soon"_s;
    }
    void needsSetup()
    {
        QFETCH(JsonMap, flags);
        QFETCH(QString, line);
        // On the service's record too: coming back to the app reloads it.
        user().insert(u"flags"_s, flags);
        // Signs in again over the plain sign-in from init(), so that the page is built with the
        // flags already on the session's user.
        _fixture.signIn(connectionsUserId, JsonMap{{u"flags"_s, flags}});
        providers(JsonList{JsonMap{{u"id"_s, u"xbox"_s}, {u"status"_s, u"needs_setup"_s}}});
        ConnectionSettings *view = page();
        QWidget *xbox = block(view, u"xbox"_s);
        QVERIFY(xbox);
        QCOMPARE(lineOf(xbox, u"connection-status"_s), _context->t(line));
        // Nobody can link a provider that is not set up, not even those who are told why.
        QVERIFY(!xbox->findChild<QWidget *>(u"connection-connect"_s));
    }

    void unknownProviders()
    {
        // The page has no name of its own for the first provider, so its id serves as the name.
        // The second is a known one and gets its proper spelling.
        providers(JsonList{JsonMap{{u"id"_s, u"fediverse"_s}, {u"status"_s, u"available"_s}},
                           JsonMap{{u"id"_s, u"tiktok"_s}, {u"status"_s, u"available"_s}}});
        ConnectionSettings *view = page();
        QWidget *unknown = block(view, u"fediverse"_s);
        QVERIFY(unknown);
        QCOMPARE(lineOf(unknown, u"connection-name"_s), u"fediverse"_s);
        auto *mark = unknown->findChild<ConnectionMark *>();
        QCOMPARE(mark->accessibleName(), u"fediverse"_s);
        QCOMPARE(mark->letter(), u"F"_s);
        auto *tiktok = block(view, u"tiktok"_s)->findChild<ConnectionMark *>();
        QCOMPARE(tiktok->accessibleName(), u"TikTok"_s);
        QCOMPARE(tiktok->letter(), u"T"_s);
        // The tint follows the key, not the run.
        QCOMPARE(tiktok->tint(), ConnectionMark::tintOf(u"tiktok"_s));
        QVERIFY(tiktok->tint() != mark->tint());
    }

    void markLetters_data()
    {
        // The letter is the first character as a reader sees it, in upper case, not the first code
        // unit. An e followed by a combining accent keeps the accent, and the emoji keeps both
        // halves of its surrogate pair. An empty key gives an empty letter.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("letter");
        QTest::newRow("known") << u"github"_s << u"G"_s;
        QTest::newRow("accented") << u"évora"_s << u"É"_s;
        QTest::newRow("combining mark") << u"e\u0301x"_s << u"E\u0301"_s;
        QTest::newRow("emoji") << u"\U0001F3AE games"_s << u"\U0001F3AE"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void markLetters()
    {
        QFETCH(QString, key);
        QFETCH(QString, letter);
        QCOMPARE(ConnectionMark(*_context, key, 28).letter(), letter);
    }

    void linkingPicksUpOnReturn()
    {
        providers(JsonList{JsonMap{{u"id"_s, u"twitch"_s}, {u"status"_s, u"available"_s}}});
        ConnectionSettings *view = page();
        QWidget *twitch = block(view, u"twitch"_s);
        QVERIFY(twitch);
        QTest::mouseClick(twitch->findChild<PTextButton *>(u"connection-connect"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return !_opened.isEmpty(); }));
        QCOMPARE(_opened.first().host(), u"connect.example.test"_s);
        // The page remembers which provider was started until the app is active again, and shows
        // the waiting line meanwhile.
        QCOMPARE(view->pending(), std::optional<QString>(u"twitch"_s));
        QVERIFY(view->findChild<QLabel *>(u"connections-waiting"_s)->isVisible());
        // Approved in the browser, then back in the app.
        QVERIFY(test::spinUntil([this] { return !objects(user().value(u"connections")).isEmpty(); }));
        AppLifecycle &lifecycle = AppLifecycle::application();
        const Qt::ApplicationState before = lifecycle.state();
        // Going inactive first makes the next change a real activation, which is what the page
        // takes as the return from the browser.
        lifecycle.setState(Qt::ApplicationInactive);
        lifecycle.setState(Qt::ApplicationActive);
        lifecycle.setState(before);
        QVERIFY(test::spinUntil([&] { return view->revision() == 1; }));
        QVERIFY(!view->pending());
        QVERIFY(!view->findChild<QLabel *>(u"connections-waiting"_s)->isVisible());
        twitch = block(view, u"twitch"_s);
        // The block is looked up on every turn because the refresh may replace it. A disconnect
        // button means that it now shows the account as linked.
        QVERIFY(test::spinUntil([&] {
            twitch = view->findChild<QWidget *>(u"connection-twitch"_s);
            return twitch && twitch->findChild<QWidget *>(u"connection-disconnect"_s);
        }));
        QCOMPARE(lineOf(twitch, u"connection-account"_s), u"ana"_s);
        // The link must reach the session's user as well, not just this page, since other parts of
        // the app read that record.
        QCOMPARE(
            string(object(state().session().user()->record().value(u"connections").toList().at(0)).value(u"provider")),
            u"twitch"_s);
    }

    void visibilityAndUnlink()
    {
        JsonMap record = user();
        record.insert(u"connections"_s,
                      JsonList{JsonMap{{u"provider"_s, u"github"_s},
                                       {u"account_name"_s, u"ana-dev"_s},
                                       {u"visible"_s, true},
                                       {u"live"_s, JsonMap{{u"is_live"_s, true}, {u"title"_s, u"Coding"_s}}}}});
        _fixture.signIn(connectionsUserId, JsonMap{{u"connections"_s, record.value(u"connections")}});
        providers(JsonList{JsonMap{{u"id"_s, u"github"_s}, {u"status"_s, u"available"_s}}});
        ConnectionSettings *view = page();
        QWidget *github = block(view, u"github"_s);
        QVERIFY(github);
        // A live account shows the stream's title after the translated word, here ending in ":
        // Coding".
        QCOMPARE(lineOf(github, u"connection-activity"_s), _context->t(u"connectionLive"_s) + u": Coding"_s);
        auto *toggle = github->findChild<ToggleRow *>(u"connection-visible"_s);
        QVERIFY(toggle->value());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return view->revision() == 1; }));
        QCOMPARE(service().count("PATCH", u"/connections/github"_s), 1);
        // The request carries the changed field alone, so nothing else about the link is
        // overwritten.
        for (const test::FakeRequest &request : service().requests())
            if (request.method == "PATCH")
                QCOMPARE(object(request.json()), (JsonMap{{u"visible"_s, false}}));
        QVERIFY(test::spinUntil([&] {
            QWidget *again = view->findChild<QWidget *>(u"connection-github"_s);
            auto *row = again ? again->findChild<ToggleRow *>(u"connection-visible"_s) : nullptr;
            return row && !row->value();
        }));

        // Removed meanwhile elsewhere: unlinking still succeeds and
        // refreshes.
        user().insert(u"connections"_s, JsonList());
        // Looked up again, because the refresh after the toggle may have replaced the block found
        // earlier.
        github = view->findChild<QWidget *>(u"connection-github"_s);
        QTest::mouseClick(github->findChild<PTextButton *>(u"connection-disconnect"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return view->revision() == 2; }));
        QCOMPARE(service().count("DELETE", u"/connections/github"_s), 1);
        // The provider stays on the page after unlinking and offers to connect again.
        QVERIFY(test::spinUntil([&] {
            QWidget *again = view->findChild<QWidget *>(u"connection-github"_s);
            return again && again->findChild<QWidget *>(u"connection-connect"_s);
        }));
    }

    void oneRefreshAtATime()
    {
        providers(JsonList());
        ConnectionSettings *view = page();
        // Drops the requests made while the page was built, so that the count below covers the two
        // refreshes only.
        service().clearRequests();
        // The coroutine runs up to its first wait as soon as it is called, so refreshing() is
        // already true on the next line.
        QCoro::Task<> first = view->refresh();
        QVERIFY(view->refreshing());
        // The second call comes while the first is still waiting. It must finish without a request
        // of its own, which leaves one GET in all.
        test::await(view->refresh());
        test::await(std::move(first));
        QCOMPARE(service().count("GET", u"/users/@me"_s), 1);
        QVERIFY(!view->refreshing());
    }

    void signOutDuringStartOpensNothing()
    {
        providers(JsonList{JsonMap{{u"id"_s, u"twitch"_s}, {u"status"_s, u"available"_s}}});
        ConnectionSettings *view = page();
        QVERIFY(block(view, u"twitch"_s));
        // The start request is on its way when the user signs out, and its answer arrives for a
        // session that has ended.
        QCoro::Task<> start = view->change(u"twitch"_s);
        state().session().setUser(std::nullopt);
        test::await(std::move(start));
        // The request did go out, so the empty list below means the answer was dropped and not
        // that nothing was asked.
        QCOMPARE(service().count("POST", u"/connections/twitch/start"_s), 1);
        QVERIFY(_opened.isEmpty());
        QVERIFY(!view->pending());
    }
};

PLIMOR_UI_TEST_MAIN(ConnectionSettingsTest)
#include "tst_connection_settings.moc"
