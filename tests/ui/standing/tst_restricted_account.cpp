// The page a restricted account sees instead of the application, and the
// standing record it and the safety page show.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/standing/account_standing.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Exercises the page shown to a restricted account and the standing record against a fake service,
// in a real window. The page and dialog tests put a sanction or a standing-only session into the
// session state, click a button, then read back the labels, the session and the requests the
// service counted. The record tests hand parsed JSON straight to the details widget, so no request
// is involved. Widgets are found by object name and texts are compared through the same
// translation lookup, so renaming an object or a key breaks these tests. What follows a click is
// asynchronous and is waited for by spinning on a condition.
const QString ownId = u"100"_s;

QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// A missing label gives "<missing>" and not an empty string, so a comparison with an empty string
// passes only when the label exists and is blank.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : u"<missing>"_s;
}

// Text that does not decode to an object is expected to end as an empty map here, so a typing slip
// in a fixture shows up as fallback texts and not as a parse error.
JsonMap parsed(const QByteArray &text)
{
    return decodeJson(text).toMap();
}

} // namespace

class RestrictedAccountTest : public test::StateWindowTest {
    Q_OBJECT

    QString t(const QString &key) { return state().t(key); }

    // A signed-in session the service knows, with its refresh token, as
    // sign-in leaves it.
    void signInWithSession(bool standingOnly)
    {
        _fixture.signIn(ownId, JsonMap{{u"display_name"_s, u"Ana"_s}});
        // The service issues the tokens first, and the API client and the session then take the
        // same pair. With tokens made up here, the service could not match later requests to this
        // session.
        const test::FakeSession session =
            service().signIn(ownId, standingOnly ? test::FakeAccess::StandingOnly : test::FakeAccess::Full);
        state().services().api->setAccessToken(session.access);
        state().session().setRefreshToken(session.refresh);
        state().session().setStandingOnly(standingOnly);
    }

    RestrictedAccountPage *showPage()
    {
        // The page is built before the window is shown, because Qt shows existing children along
        // with their parent but not those added afterwards. No layout manages it, so it takes the
        // window's size by hand.
        auto *page = new RestrictedAccountPage(*_context, _window);
        page->resize(_window->size());
        _window->show();
        QCoreApplication::processEvents();
        return page;
    }

    // Gives null when no such button exists, so a test that expects one checks the pointer before
    // clicking.
    PButton *button(QWidget *root, const QString &name) { return root->findChild<PButton *>(name); }

private Q_SLOTS:
    // Qt Test runs init and cleanup around each data row, so no sanction, token or request count
    // carries over from one row to the next.
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    // Reason and until hold either literal text or a translation key starting with "restriction",
    // which the test resolves. An empty case line means the label must be absent, not blank.
    void showsTheSanction_data()
    {
        QTest::addColumn<QByteArray>("sanction");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("caseLine");
        QTest::newRow("no end date") << QByteArray(R"({"reason":"spam"})") << u"spam"_s << u"restrictionPermanent"_s
                                     << QString();
        QTest::newRow("until shown as received")
            << QByteArray(R"({"reason":"spam","until":"2027-01-02T03:04:05Z","case_id":"c9"})") << u"spam"_s
            << u"restrictionUntil: 2027-01-02T03:04:05Z"_s << u"#c9"_s;
        // The word "soon" is no date and still has to appear, which pins that the page prints the
        // end value without parsing it.
        QTest::newRow("reason by language") << QByteArray(R"({"reason":{"pt":"texto","en":"text"},"until":"soon"})")
                                            << u"text"_s << u"restrictionUntil: soon"_s << QString();
        QTest::newRow("markup is text") << QByteArray(R"({"reason":"<b>x</b>"})") << u"<b>x</b>"_s
                                        << u"restrictionPermanent"_s << QString();
        QTest::newRow("no reason") << QByteArray(R"({})") << u"restrictionHint"_s << u"restrictionPermanent"_s
                                   << QString();
    }
    void showsTheSanction()
    {
        QFETCH(QByteArray, sanction);
        QFETCH(QString, reason);
        QFETCH(QString, until);
        QFETCH(QString, caseLine);
        state().session().setSanction(parsed(sanction));
        RestrictedAccountPage *page = showPage();
        // Translates only the key part of an expected text. "restrictionUntil: soon" has its colon
        // at index 16, so the first 16 characters are looked up and ": soon" is appended
        // untouched. "spam" has no colon and no "restriction" prefix, so it stays as it is, while
        // "restrictionHint" is looked up whole.
        const auto translated = [this](const QString &text) {
            const qsizetype colon = text.indexOf(u':');
            if (colon < 0)
                return text.startsWith(u"restriction") ? t(text) : text;
            return t(text.first(colon)) + text.sliced(colon);
        };
        QCOMPARE(labelText(page, u"restriction-reason"_s), translated(reason));
        // Plain text format is what makes the markup row meaningful: the label's text would equal
        // "<b>x</b>" under automatic format too, but would be drawn as bold.
        QCOMPARE(page->findChild<QLabel *>(u"restriction-reason"_s)->textFormat(), Qt::PlainText);
        QCOMPARE(labelText(page, u"restriction-until"_s), translated(until));
        if (caseLine.isEmpty())
            QVERIFY(!page->findChild<QLabel *>(u"restriction-case"_s));
        else
            QCOMPARE(labelText(page, u"restriction-case"_s), caseLine);
    }

    // A standing-only session may read its standing, so the page opens it
    // here; a sanctioned sign-in has no session and is sent to the help site.
    void appealLeadsByKindOfRestriction_data()
    {
        QTest::addColumn<bool>("standingOnly");
        QTest::newRow("standing only") << true;
        QTest::newRow("sanctioned") << false;
    }
    void appealLeadsByKindOfRestriction()
    {
        QFETCH(bool, standingOnly);
        if (standingOnly)
            signInWithSession(true);
        else
            state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        RestrictedAccountPage *page = showPage();
        // The hint must be there for a sanction and absent for a standing-only session, so one
        // comparison of two booleans covers both rows.
        QCOMPARE(page->findChild<QLabel *>(u"restriction-appeal-hint"_s) != nullptr, !standingOnly);
        PButton *appeal = button(page, u"restriction-appeal"_s);
        QVERIFY(appeal);
        QCOMPARE(appeal->label(), u"viewStandingAppeal"_s);
        if (!standingOnly)
            return;
        // The record is added after the page is up and before the click. The dialog can still show
        // it because the standing is requested only once the dialog opens.
        service().records().standings.insert(
            ownId,
            parsed(R"({"level":"muted","cases":[{"id":"k1","action":"mute","estado":"aplicada","active":true}]})"));
        QTest::mouseClick(appeal, Qt::LeftButton);
        // There are two waits because the dialog appears before its content: the route comes
        // first, and the details exist only once the service has answered.
        QVERIFY(test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }));
        QWidget *dialog = DialogRoute::current(_window);
        QVERIFY(dialog->findChild<StandingDialog *>());
        QVERIFY(test::spinUntil([&] { return dialog->findChild<StandingDetails *>() != nullptr; }));
        QCOMPARE(labelText(dialog, u"standing-level"_s), t(u"standing_muted"_s));
        // A count of one covers the page and the dialog together, so a second fetch by either
        // would fail here.
        QCOMPARE(service().count("GET", u"/users/@me/standing"_s), 1);
    }

    // Leaving the page ends the session at the service too, so the restricted
    // session cannot be used from there; a refused or failed request still
    // signs out here.
    void signOutEndsTheServiceSession_data()
    {
        // Zero queues no reply and leaves the answer to the fake service; other values are the
        // HTTP status of a queued error.
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 0;
        QTest::newRow("server error") << 500;
        QTest::newRow("refused") << 403;
    }
    void signOutEndsTheServiceSession()
    {
        QFETCH(int, status);
        signInWithSession(true);
        // Copied before the click, since signing out clears the token that the request body is
        // later compared with.
        const QString refresh = *state().session().refreshToken();
        // Starts from "register" so that finding "login" at the end proves that leaving reset the
        // mode.
        state().session().setAuthMode(u"register"_s);
        if (status)
            service().enqueue("POST", u"/auth/logout"_s, test::FakeReply::error(status, u"nope"_s, u"No"_s));
        RestrictedAccountPage *page = showPage();
        PButton *leave = button(page, u"restriction-leave"_s);
        QVERIFY(leave);
        QCOMPARE(leave->label(), u"logout"_s);
        QTest::mouseClick(leave, Qt::LeftButton);
        // The standing-only flag serves as the sign that sign-out has finished, also in the rows
        // where the service refuses.
        QVERIFY(test::spinUntil([&] { return !state().session().standingOnly(); }));
        // Exactly one request is expected in the error rows too, so a failed logout must not be
        // retried.
        QCOMPARE(service().count("POST", u"/auth/logout"_s), 1);
        QCOMPARE(object(service().requestsTo("POST", u"/auth/logout"_s).first().json())[u"refresh"], Json(refresh));
        QVERIFY(!state().session().signedIn());
        QVERIFY(!state().session().hasRefreshToken());
        QVERIFY(!state().session().sanction());
        QCOMPARE(state().session().authMode(), u"login"_s);
    }

    // A sanctioned sign-in holds no session, so the same button reads "login", drops the sanction
    // and must send no logout request.
    void signInOnlyClearsTheSanction()
    {
        state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        RestrictedAccountPage *page = showPage();
        PButton *leave = button(page, u"restriction-leave"_s);
        QCOMPARE(leave->label(), u"login"_s);
        QTest::mouseClick(leave, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !state().session().sanction(); }));
        QCOMPARE(service().count("POST", u"/auth/logout"_s), 0);
        QCOMPARE(state().session().authMode(), u"login"_s);
    }

    // For records, -1 means that the container itself is absent, while the container for current
    // cases must exist even with nothing in it.
    void detailsSortCasesAndFallBack_data()
    {
        QTest::addColumn<QByteArray>("standing");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("records");
        QTest::newRow("nothing given") << QByteArray("{}") << u"standing_good"_s << 0 << -1;
        QTest::newRow("cases not a list")
            << QByteArray(R"({"level":"good","cases":"x"})") << u"standing_good"_s << 0 << -1;
        QTest::newRow("active case is current")
            << QByteArray(R"({"level":"muted","cases":[{"estado":"aplicada","active":true}]})") << u"standing_muted"_s
            << 1 << -1;
        // Three records come from three entries: one marked inactive, one without the active flag
        // and the bare number 7. An entry that is not an object is therefore still counted, as a
        // record and not as a current case.
        QTest::newRow("ended case is a record")
            << QByteArray(R"({"cases":[{"estado":"aplicada","active":false},{"estado":"cumprida"},7]})")
            << u"standing_good"_s << 0 << 3;
    }
    void detailsSortCasesAndFallBack()
    {
        QFETCH(QByteArray, standing);
        QFETCH(QString, level);
        QFETCH(int, current);
        QFETCH(int, records);
        StandingDetails details(*_context, parsed(standing));
        QCOMPARE(labelText(&details, u"standing-level"_s), t(level));
        auto *currentCases = details.findChild<QWidget *>(u"standing-current-cases"_s);
        QVERIFY(currentCases);
        // Direct children only, so a case counts once however many labels it holds. With no
        // current cases the container must be truly empty, since a placeholder widget inside it
        // would count as one.
        QCOMPARE(currentCases->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), current);
        auto *recordCases = details.findChild<QWidget *>(u"standing-records"_s);
        QCOMPARE(recordCases ? recordCases->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size() : -1, records);
        // The heading follows the list: for -1 the comparison expects no heading, for 3 it expects
        // one.
        QCOMPARE(labelTexts(&details).contains(t(u"standingRecords"_s)), records > 0);
        QCOMPARE(labelTexts(&details).contains(t(u"messageMuted"_s)), level == u"standing_muted");
    }

    // Unlike the restricted page, which prints its end value as received, the record drops the
    // start line when its date cannot be parsed. The valid end date beside it must still be shown.
    void caseLinesLeaveOutBadDates()
    {
        StandingDetails details(*_context, parsed(R"({"cases":[{"id":"a","action":"ban","estado":"lost",
            "started_at":"not a date","until":"2027-01-02T03:04:05Z","reason":{"es":"x"}}]})"));
        const QStringList texts = labelTexts(&details);
        QVERIFY(texts.contains(t(u"penalty_ban"_s)));
        // The date lines hold more than the translated word, so an exact match in the list would
        // miss them. Joining the texts turns the check into a substring search.
        QVERIFY(!texts.join(u'|').contains(t(u"standingCaseStarted"_s)));
        QVERIFY(texts.join(u'|').contains(t(u"restrictionUntil"_s) + u": "_s));
        // The reason exists only in Spanish, and the label is expected to be present but blank; a
        // missing label would give "<missing>" and fail.
        QCOMPARE(labelText(&details, u"standing-case-reason"_s), QString());
        QVERIFY(!details.findChild<PButton *>(u"standing-appeal"_s));
    }

    // Appeals cannot be written yet: the button says so and never claims
    // an appeal went out.
    void appealIsNotAvailableYet()
    {
        bool changed = false;
        auto *details = new StandingDetails(
            *_context, parsed(R"({"cases":[{"id":"k1","action":"ban","estado":"aplicada","active":true,
                "appealable":true}]})"),
            [&changed] { changed = true; }, _window);
        _window->show();
        PButton *appeal = details->findChild<PButton *>(u"standing-appeal"_s);
        QVERIFY(appeal);
        QTest::mouseClick(appeal, Qt::LeftButton);
        PToasts *toasts = PToasts::of(_window, *_context);
        // The toast may not exist yet when the click returns, so its entry is awaited before its
        // labels are read.
        QVERIFY(test::spinUntil([&] { return toasts->entry() != nullptr; }));
        QVERIFY(labelTexts(toasts->entry()).contains(t(u"appealsUnavailable"_s)));
        // Nothing may look like a sent appeal: the list of appealed cases stays empty, the change
        // callback is not called, and the button stays without a "sent" label taking its place.
        QVERIFY(details->appealed().isEmpty());
        QVERIFY(!changed);
        QVERIFY(details->findChild<PButton *>(u"standing-appeal"_s));
        QVERIFY(!details->findChild<QLabel *>(u"standing-appeal-sent"_s));
    }

    void sectionLoadsTheRecord()
    {
        signInWithSession(false);
        // The record is in place before the section is built, because the section loads by itself
        // and nothing here asks it to.
        service().records().standings.insert(ownId, parsed(R"({"level":"muted"})"));
        auto *section = new AccountStanding(*_context, _window);
        _window->show();
        QVERIFY(test::spinUntil([&] { return section->findChild<StandingDetails *>() != nullptr; }));
        QCOMPARE(labelText(section, u"standing-level"_s), t(u"standing_muted"_s));
        QCOMPARE(section->reload(), 0);
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the .moc include has to stay after it for the
// meta-object code to be compiled in.
PLIMOR_UI_TEST_MAIN(RestrictedAccountTest)
#include "tst_restricted_account.moc"
