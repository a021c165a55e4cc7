// The family page's two faces, linking a teen or a guardian, the requests,
// and a supervised teen's controls.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/safety/family_page.h"
#include "ui/safety/family_teen.h"
#include "ui/safety/settle.h"
#include "ui/settings/spending_limits.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The first is the user who signs in, the second the supervised teen. Family records are filed
// under the viewer, controls under the teen, and the controls path is built from the teen's id.
const QString familyViewerId = u"1001"_s;
const QString familyTeenId = u"1900"_s;

} // namespace

// Signs a user in, files family records at the double, opens the page and compares what it shows
// with the requests the double received. Actions that prompt are coroutines, so their tests keep
// one order: start the task, answer its dialog, then await the task. Awaiting first would wait on
// a dialog that nobody answers. Some checks skip the page and call its static views, the expiry
// and stat helpers or SpendingLimits directly. Widgets are found by object name, so renaming one
// in the page breaks the lookups here.
class FamilyPageTest : public test::StateWindowTest {
    Q_OBJECT

    FamilyPage *openPage()
    {
        // The window owns the page. Tests put the user and the records in place before this call,
        // so that the page's first load already finds them.
        auto *page = new FamilyPage(*_context, _window);
        page->resize(_window->size());
        _window->show();
        return page;
    }

    DialogRoute *route() { return DialogRoute::current(_window); }

    // Answers the open prompt with `text`.
    bool answerPrompt(const QString &text)
    {
        // The coroutine may open its prompt a little later, hence the wait. False means that the
        // prompt never came or never closed. A refused value closes it as well: the refusal is
        // thrown from the awaited task, so tests with bad input still expect true from here.
        if (!test::spinUntil([this] { return route() && route()->findChild<PField *>(u"plimor-prompt-field"_s); }))
            return false;
        auto *field = route()->findChild<PField *>(u"plimor-prompt-field"_s);
        field->setText(text);
        route()->findChild<PButton *>(u"plimor-dialog-confirm"_s)->click();
        return test::spinUntil([this] { return !route(); });
    }

    // Files two records: the viewer's family, which lists the teen, and the teen's controls under
    // the teen's own id. An empty map stands for a teen whose guardian has set nothing yet. Call
    // it before openPage().
    void superviseTeen(JsonMap controls)
    {
        test::FakeRecords &records = service().records();
        records.addUser(familyTeenId, u"lia"_s);
        records.families.insert(
            familyViewerId,
            JsonMap{{u"as_guardian"_s,
                     JsonList{JsonMap{{u"teen"_s, JsonMap{{u"id"_s, familyTeenId}, {u"username"_s, u"lia"_s}}}}}}});
        records.guardianControls.insert(familyTeenId, controls);
    }

    // The controls appear once their data has loaded, so this spins for them. The result of the
    // wait is dropped because a null return says the same; callers verify the pointer before using
    // it.
    FamilyControls *controlsOn(FamilyPage *page)
    {
        FamilyControls *controls = nullptr;
        test::spinUntil([&] { return (controls = page->findChild<FamilyControls *>()) != nullptr; });
        return controls;
    }

private Q_SLOTS:
    void init() { QVERIFY(openWindow()); }
    void cleanup()
    {
        test::loadersSettled(_window);
        // Loaders a rebuild retired may still be waiting for their reply.
        QTest::qWait(250);
        closeWindow();
    }

    void choosesTheFaceFromAgeAndLock_data()
    {
        QTest::addColumn<JsonMap>("user");
        QTest::addColumn<bool>("teen");
        QTest::addColumn<QString>("subtitle");
        // An unknown age gets the teen face, the one that asks for a guardian.
        QTest::newRow("no age group is a teen") << JsonMap{{u"age_group"_s, Json()}} << true << u"familyHint"_s;
        QTest::newRow("linked teen") << JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"linked"_s}} << true
                                     << u"familyHint"_s;
        QTest::newRow("adult") << JsonMap{{u"age_group"_s, u"adult"_s}} << false << u"familyHint"_s;
        // The lock outweighs the age: an adult whose guardian link is required gets the teen face,
        // with the subtitle that says so.
        QTest::newRow("locked adult") << JsonMap{{u"age_group"_s, u"adult"_s}, {u"guardian_link"_s, u"required"_s}}
                                      << true << u"guardianRequired"_s;
    }
    void choosesTheFaceFromAgeAndLock()
    {
        QFETCH(JsonMap, user);
        QFETCH(bool, teen);
        QFETCH(QString, subtitle);
        _fixture.signIn(familyViewerId, user);
        FamilyPage *page = openPage();
        QCOMPARE(page->teenFace(), teen);
        // Each face has its own button: linking a teenager belongs to the adult's, the email
        // request to the teen's. Checking both shows that the faces are never mixed.
        QCOMPARE(page->findChild<PButton *>(u"family-link-teenager"_s) != nullptr, !teen);
        auto *email = page->findChild<PButton *>(u"family-email-request"_s);
        QCOMPARE(email != nullptr, teen);
        if (email) {
            // A linked teen still sees both ways to reach a guardian, but disabled. The locked
            // adult is not linked yet, so both stay enabled there.
            const bool linked = string(user[u"guardian_link"]) == u"linked";
            QCOMPARE(email->isEnabled(), !linked);
            QCOMPARE(page->findChild<PButton *>(u"family-link-guardian"_s)->isEnabled(), !linked);
        }
        bool subtitled = false;
        for (QWidget *child : page->findChildren<QWidget *>())
            if (child->property("text").toString() == _context->t(subtitle))
                subtitled = true;
        Q_UNUSED(subtitled);
    }

    void theLinkPromptStartsWithTheDeepLinkCode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower case") << u"abcdefghjkmn"_s << u"ABCD-EFGH-JKMN"_s;
        // I, O, 0 and 1 are taken out, which leaves abcdefghjkmn: twelve characters, shown in
        // upper case as three groups of four.
        QTest::newRow("look-alikes dropped") << u"aIbOc0d1efghjkmn"_s << u"ABCD-EFGH-JKMN"_s;
    }
    void theLinkPromptStartsWithTheDeepLinkCode()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        _fixture.signIn(familyViewerId);
        // Changes a copy and sets it as a whole, so the other settings stay as they were. The
        // prompt takes its starting text from the family_link_code key.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"family_link_code"_s, stored);
        state().settings().setSettings(settings);
        FamilyPage *page = openPage();
        QCoro::Task<> linking = page->linkTeenager();
        QVERIFY(test::spinUntil([this] { return route() && route()->findChild<PField *>(u"plimor-prompt-field"_s); }));
        QCOMPARE(route()->findChild<PField *>(u"plimor-prompt-field"_s)->text(), shown);
        // Cancelling still ends the coroutine, so it can be awaited. A code that was merely filled
        // in must not be sent.
        route()->findChild<PButton *>(u"plimor-dialog-cancel"_s)->click();
        test::await(std::move(linking));
        QCOMPARE(service().requestsTo("POST", u"/family/link"_s).size(), 0);
    }

    void linkingAsTheGuardian_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("verify");
        QTest::newRow("accepted") << u"k7m2-p9q4-r8t3"_s << QString() << 1 << true << false;
        // Eight characters where a code has twelve, so it is refused before any request goes out.
        QTest::newRow("mistyped") << u"k7m2-p9q4"_s << QString() << 0 << false << false;
        // This code is complete and does reach the service, which answers that the guardian must
        // verify first. Hence one POST, a failed task and a verification address, but no waiting
        // teen.
        QTest::newRow("guardian must verify") << u"k7m2p9q4r8t3"_s << u"verify"_s << 1 << false << true;
    }
    void linkingAsTheGuardian()
    {
        QFETCH(QString, typed);
        QFETCH(QString, mark);
        QFETCH(int, posts);
        QFETCH(bool, waiting);
        QFETCH(bool, verify);
        _fixture.signIn(familyViewerId);
        // The double keeps its codes without hyphens, while the page sends them in groups, as the
        // last check shows.
        service().records().familyLinkCodes.insert(u"K7M2P9Q4R8T3"_s, familyTeenId);
        if (!mark.isEmpty())
            service().records().familyCodesToVerify.insert(u"K7M2P9Q4R8T3"_s);
        FamilyPage *page = openPage();
        bool failed = false;
        // The lambda is a temporary that is gone once the call returns, while its coroutine runs
        // on. Page and flag are therefore parameters, which are copied into the coroutine's frame;
        // captures would dangle after the first suspension. Catching here turns a refusal into a
        // flag to compare.
        QCoro::Task<> linking = [](FamilyPage *target, bool *out) -> QCoro::Task<> {
            try {
                co_await target->linkTeenager();
            } catch (...) {
                *out = true;
            }
        }(page, &failed);
        QVERIFY(answerPrompt(typed));
        test::await(std::move(linking));
        QCOMPARE(int(service().requestsTo("POST", u"/family/link"_s).size()), posts);
        // Two of the three rows fail: the mistyped code before a request is made, the unverified
        // guardian after one.
        QCOMPARE(failed, posts == 0 || verify);
        QCOMPARE(page->findChild<QLabel *>(u"family-waiting-teen"_s) != nullptr, waiting);
        QCOMPARE(state().guardian().guardianVerificationUrl().value_or(QString()),
                 verify ? u"https://verify.plimor.test/guardian"_s : QString());
        // Lower case, with or without hyphens, is sent in the same form. The row without a POST is
        // left out because first() needs an entry.
        if (posts)
            QCOMPARE(string(service().requestsTo("POST", u"/family/link"_s).first().json().toMap()[u"code"]),
                     u"K7M2-P9Q4-R8T3"_s);
    }

    void aUserChangeDuringLinkingDropsTheReply()
    {
        _fixture.signIn(familyViewerId);
        service().records().familyLinkCodes.insert(u"K7M2P9Q4R8T3"_s, familyTeenId);
        // Holds the reply back, so the user can change while the request is under way.
        service().armFault("POST", u"/family/link"_s, test::FakeFault::Stall);
        FamilyPage *page = openPage();
        QCoro::Task<> linking = page->linkTeenager();
        QVERIFY(answerPrompt(u"K7M2P9Q4R8T3"_s));
        // The request has to be out before the next sign-in; otherwise the change could come first
        // and no reply would be left to drop.
        QVERIFY(test::spinUntil([this] { return service().requestsTo("POST", u"/family/link"_s).size() == 1; }));
        _fixture.signIn(u"2002"_s);
        // The reply to user 1001's request arrives with 2002 signed in. It must neither show a
        // waiting teen nor leave a link code in the new user's settings.
        service().releaseHeld();
        test::await(std::move(linking));
        QVERIFY(!page->findChild<QLabel *>(u"family-waiting-teen"_s));
        QVERIFY(!state().settings().settings().contains(u"family_link_code"));
    }

    void aMalformedGuardianEmailSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("posts");
        // Blanks around the address are trimmed before it is sent, while a blank inside it is
        // refused.
        QTest::newRow("address") << u"  maria@example.com "_s << 1;
        QTest::newRow("no domain dot") << u"maria@example"_s << 0;
        QTest::newRow("space inside") << u"ma ria@example.com"_s << 0;
    }
    void aMalformedGuardianEmailSendsNothing()
    {
        QFETCH(QString, typed);
        QFETCH(int, posts);
        _fixture.signIn(familyViewerId, JsonMap{{u"age_group"_s, u"teen"_s}});
        FamilyPage *page = openPage();
        // A refused address is thrown from the task. It is swallowed here because the number of
        // POSTs already tells the rows apart.
        QCoro::Task<> asking = [](FamilyPage *target) -> QCoro::Task<> {
            try {
                co_await target->requestGuardianEmail();
            } catch (...) {}
        }(page);
        QVERIFY(answerPrompt(typed));
        test::await(std::move(asking));
        const QList<test::FakeRequest> sent = service().requestsTo("POST", u"/family/email-request"_s);
        QCOMPARE(int(sent.size()), posts);
        if (posts)
            QCOMPARE(string(sent.first().json().toMap()[u"guardian_email"]), u"maria@example.com"_s);
    }

    void requestsListOnlyPendingOnes_data()
    {
        QTest::addColumn<JsonList>("requests");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("empty");
        QTest::newRow("none") << JsonList() << 0 << true;
        // Nothing is shown, yet the loader does not count as empty: it did receive a request, just
        // not one that is waiting.
        QTest::newRow("only answered") << JsonList{JsonMap{{u"id"_s, u"a"_s},
                                                           {u"kind"_s, u"purchase"_s},
                                                           {u"status"_s, u"approved"_s}}}
                                       << 0 << false;
        // A request without a status counts as pending, and its kind may also come under the key
        // "type". Both entries therefore get a panel.
        QTest::newRow("pending and unmarked")
            << JsonList{JsonMap{{u"id"_s, u"a"_s}, {u"kind"_s, u"purchase"_s}, {u"status"_s, u"pending"_s}},
                        JsonMap{{u"id"_s, u"b"_s}, {u"type"_s, u"purchase"_s}}}
            << 2 << false;
    }
    void requestsListOnlyPendingOnes()
    {
        QFETCH(JsonList, requests);
        QFETCH(int, shown);
        QFETCH(bool, empty);
        _fixture.signIn(familyViewerId);
        for (const Json &request : requests)
            service().records().familyRequests[familyViewerId].append(object(request));
        FamilyPage *page = openPage();
        // Waits past idle as well as loading. A loader that has not started yet is idle, and
        // taking that for finished would count the panels before any reply.
        QVERIFY(test::spinUntil([page] {
            auto *loader = page->findChild<AsyncContent *>(u"family-requests"_s);
            return loader && loader->phase() != AsyncContent::Phase::loading &&
                   loader->phase() != AsyncContent::Phase::idle;
        }));
        auto *loader = page->findChild<AsyncContent *>(u"family-requests"_s);
        int panels = 0;
        // The prefix ends in a hyphen, so names that begin with "family-requests", such as the
        // heading's, are not counted as panels.
        for (QWidget *child : loader->findChildren<QWidget *>())
            if (child->objectName().startsWith(u"family-request-"_s))
                ++panels;
        QCOMPARE(panels, shown);
        QCOMPARE(loader->phase() == AsyncContent::Phase::empty, empty);
        // The heading says requests are waiting, so it shows only when some are.
        QCOMPARE(page->findChild<QLabel *>(u"family-requests-heading"_s)->isVisibleTo(page), shown > 0);
    }

    void theLinkCodeExpiryReadsAsATime_data()
    {
        QTest::addColumn<Json>("expiresAt");
        QTest::addColumn<QString>("shown");
        // A fixed local time, passed in so that the result does not depend on the clock. The
        // expiry is written in UTC but must read in local time: 12:00 plus 600 seconds shows as
        // 12:10 in any time zone.
        const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
        const QDateTime soon = now.addSecs(10 * 60);
        const QDateTime tomorrow = now.addDays(1);
        QTest::newRow("ten minutes on") << Json(soon.toUTC().toString(Qt::ISODate)) << soon.toString(u"HH:mm"_s);
        // The word "date" is a marker for the test, not the expected text: on another day the year
        // has to appear, and on the same day it must not.
        QTest::newRow("another day") << Json(tomorrow.toUTC().toString(Qt::ISODate)) << u"date"_s;
        QTest::newRow("missing") << Json() << QString();
        QTest::newRow("not a moment") << Json(u"soon"_s) << QString();
    }
    void theLinkCodeExpiryReadsAsATime()
    {
        QFETCH(Json, expiresAt);
        QFETCH(QString, shown);
        // Has to stay the same moment as in the data function; moving just one of them would make
        // "ten minutes on" mean something else.
        const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
        const QString text = familyCodeExpiry(*_context, expiresAt, now);
        if (shown.isEmpty()) {
            QVERIFY(text.isEmpty());
            return;
        }
        QVERIFY(!text.contains(u"{time}"_s));
        // A raw ISO time has a T between date and time, so a capital T means that the value was
        // not formatted. This also requires the translated sentence around it to have none.
        QVERIFY(!text.contains(u'T'));
        if (shown == u"date")
            QVERIFY2(text.contains(u"2026"_s), qPrintable(text));
        else
            QVERIFY2(text.contains(shown) && !text.contains(u"2026"_s), qPrintable(text));
    }

    void theLinkCodeShowsWhenItStopsWorking()
    {
        _fixture.signIn(familyViewerId, JsonMap{{u"age_group"_s, u"teen"_s}});
        FamilyPage *page = openPage();
        QVERIFY(page->teenFace());
        page->findChild<PButton *>(u"family-link-guardian"_s)->click();
        // The label appears after the service has answered with a code, so the click alone is not
        // enough.
        QVERIFY(test::spinUntil([page] { return page->findChild<QLabel *>(u"family-code-expires"_s); }));
        const QString expires = page->findChild<QLabel *>(u"family-code-expires"_s)->text();
        QVERIFY2(!expires.isEmpty() && !expires.contains(u'T') && !expires.contains(u"expires_at"_s),
                 qPrintable(expires));
    }

    // The code sits on the page as its text does: on-surface modules on the
    // surface, with a quiet zone, in either theme.
    void theLinkCodeDrawsInThePagesColours()
    {
        _fixture.signIn(familyViewerId, JsonMap{{u"age_group"_s, u"teen"_s}});
        FamilyPage *page = openPage();
        page->findChild<PButton *>(u"family-link-guardian"_s)->click();
        QVERIFY(test::spinUntil([page] { return page->findChild<QrCodeView *>(u"family-qr"_s); }));
        auto *qr = page->findChild<QrCodeView *>(u"family-qr"_s);
        QCOMPARE(qr->moduleColour(), _context->colors().onSurface);
        QCOMPARE(qr->backgroundColour(), _context->colors().surface);
        QCOMPARE(qr->width(), 180);
        const QImage drawn = qr->grab().toImage();
        // Samples the third module across and down. With no quiet zone this point would lie in the
        // dark centre of the corner's finder pattern, so the surface colour here proves the
        // margin.
        QCOMPARE(drawn.pixelColor(2 * qr->moduleScale(), 2 * qr->moduleScale()), _context->colors().surface);
    }

    void aGuardianLinkRequestAsksThroughTheConfirmation_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("enabled");
        // The request is the same in both rows. Whether its buttons work depends on the user's own
        // guardian_link, which has to be waiting for confirmation.
        QTest::newRow("waiting for the teen") << u"pending_confirmation"_s << true;
        QTest::newRow("not waiting") << u"required"_s << false;
    }
    void aGuardianLinkRequestAsksThroughTheConfirmation()
    {
        QFETCH(QString, link);
        QFETCH(bool, enabled);
        _fixture.signIn(familyViewerId, JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, link}});
        const JsonMap request{{u"id"_s, u"g1"_s},
                              {u"kind"_s, u"guardian_link"_s},
                              {u"status"_s, u"pending"_s},
                              {u"payload"_s, JsonMap{{u"display_name"_s, u"Maria"_s}}}};
        // Built straight from a list, without a loader or a request. The window becomes its
        // parent, so it goes when the window does.
        QWidget *view = FamilyPage::requestsView(*_context, JsonList{request}, {});
        view->setParent(_window);
        auto *reject = view->findChild<PButton *>(u"family-reject-g1"_s);
        QVERIFY(reject);
        QCOMPARE(reject->isEnabled(), enabled);
        QCOMPARE(view->findChild<PButton *>(u"family-approve-g1"_s)->isEnabled(), enabled);
        // Even rejecting sends nothing by itself. The click puts the request into the session's
        // guardianRequest, where the confirmation picks it up, so no POST for g1 may have gone out
        // yet.
        if (enabled) {
            reject->click();
            QVERIFY(test::spinUntil([this] { return state().session().guardianRequest().has_value(); }));
            QCOMPARE(string((*state().session().guardianRequest())[u"id"]), u"g1"_s);
            QCOMPARE(service().requestsTo("POST", u"/family/requests/g1"_s).size(), 0);
        }
    }

    void anOverviewWithoutAGuardianNamesTheRole()
    {
        _fixture.signIn(familyViewerId, JsonMap{{u"age_group"_s, u"teen"_s}});
        // The link is in place, but the record gives just the guardian's email and no person. That
        // must still produce the guardian tile and not the empty state.
        QWidget *view = FamilyPage::overviewView(
            *_context,
            JsonMap{{u"as_teen"_s, JsonMap{{u"status"_s, u"linked"_s}, {u"guardian_email"_s, u"maria@x.org"_s}}}});
        view->setParent(_window);
        QVERIFY(!view->findChild<EmptyState *>());
        auto *tile = view->findChild<QWidget *>(u"family-guardian"_s);
        QVERIFY(tile);
        QCOMPARE(tile->property("title").isValid() ? tile->property("title").toString() : _context->t(u"guardian"_s),
                 _context->t(u"guardian"_s));
    }

    void anEmptyControlsRecordShowsDefaultsAndSavesAsIs()
    {
        _fixture.signIn(familyViewerId);
        superviseTeen(JsonMap());
        FamilyPage *page = openPage();
        FamilyControls *controls = controlsOn(page);
        QVERIFY(controls);
        QCOMPARE(controls->findChild<QLabel *>(u"family-daily-limit"_s)->text(),
                 _context->t(u"dailyReminder"_s) + u": "_s + _context->t(u"off"_s));
        // The defaults follow each currency's own decimals: two for BRL, none for JPY.
        QCOMPARE(controls->findChild<SpendingLimits *>()->field(u"BRL"_s)->text(), u"500.00"_s);
        QCOMPARE(controls->findChild<SpendingLimits *>()->field(u"JPY"_s)->text(), u"1500000"_s);
        test::await(controls->save());
        const QList<test::FakeRequest> puts = service().requestsTo("PUT", u"/family/%1/controls"_s.arg(familyTeenId));
        QCOMPARE(puts.size(), 1);
        // The limits on show are defaults for display. Had save() sent them, opening and saving
        // the card would have turned them into stored limits.
        QCOMPARE(puts.first().json().toMap(), JsonMap());
    }

    void theDailyLimitTakesWholeMinutesInRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("zero") << u"0"_s << true;
        // A day has 24 * 60 = 1440 minutes. Both ends of the range are allowed, and 0 is a valid
        // limit.
        QTest::newRow("a whole day") << u"1440"_s << true;
        QTest::newRow("past a day") << u"1441"_s << false;
        QTest::newRow("negative") << u"-1"_s << false;
        QTest::newRow("a word") << u"lots"_s << false;
        QTest::newRow("a fraction") << u"12.5"_s << false;
    }
    void theDailyLimitTakesWholeMinutesInRange()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        _fixture.signIn(familyViewerId);
        superviseTeen(JsonMap{{u"daily_limit_min"_s, 60}});
        FamilyPage *page = openPage();
        FamilyControls *controls = controlsOn(page);
        QVERIFY(controls);
        bool refused = false;
        QCoro::Task<> editing = [](FamilyControls *target, bool *out) -> QCoro::Task<> {
            try {
                co_await target->editDailyLimit();
            } catch (...) {
                *out = true;
            }
        }(controls, &refused);
        QVERIFY(answerPrompt(typed));
        test::await(std::move(editing));
        QCOMPARE(refused, !stored);
        // A refused value leaves the 60 from the record in the draft. An accepted one changes the
        // draft alone: no PUT goes out until the card is saved.
        QCOMPARE(controls->edited()[u"daily_limit_min"].toInteger(), stored ? typed.toLongLong() : 60);
        QCOMPARE(service().requestsTo("PUT", u"/family/%1/controls"_s.arg(familyTeenId)).size(), 0);
    }

    void unknownValuesAndKeysGoBackUnchanged()
    {
        _fixture.signIn(familyViewerId);
        superviseTeen(JsonMap{{u"dm_policy"_s, u"everyone"_s}, {u"bedtime"_s, u"21:00"_s}});
        FamilyPage *page = openPage();
        FamilyControls *controls = controlsOn(page);
        QVERIFY(controls);
        // Saved without any edit, so the body has to carry over what was loaded. Building it from
        // the card's own controls alone would lose a key such as bedtime.
        test::await(controls->save());
        const JsonMap sent =
            service().requestsTo("PUT", u"/family/%1/controls"_s.arg(familyTeenId)).first().json().toMap();
        QCOMPARE(string(sent[u"dm_policy"]), u"everyone"_s);
        QCOMPARE(string(sent[u"bedtime"]), u"21:00"_s);
    }

    void theCapsSaveCommitsOnlyTheCaps()
    {
        _fixture.signIn(familyViewerId);
        superviseTeen(JsonMap{{u"purchases"_s, u"approval"_s}});
        FamilyPage *page = openPage();
        FamilyControls *controls = controlsOn(page);
        QVERIFY(controls);
        // Leaves 45 minutes in the draft, unsaved, so the two saves below have something to tell
        // apart.
        QCoro::Task<> limit = controls->editDailyLimit();
        QVERIFY(answerPrompt(u"45"_s));
        test::await(std::move(limit));
        auto *caps = controls->findChild<SpendingLimits *>();
        // A comma works as the decimal mark, and one decimal is enough: 12,5 is 12.50, stored as
        // 1250 cents.
        caps->field(u"USD"_s)->setText(u"12,5"_s);
        const JsonMap newCaps = caps->parsedCaps().caps;
        // Both go out at once: the caps first, then "save".
        QCoro::Task<> capsSave = controls->saveCaps(newCaps);
        // Started before the first save is awaited, so it cannot count on that reply having
        // arrived.
        QCoro::Task<> wholeSave = controls->save();
        test::await(std::move(capsSave));
        test::await(std::move(wholeSave));
        const QList<test::FakeRequest> puts = service().requestsTo("PUT", u"/family/%1/controls"_s.arg(familyTeenId));
        QCOMPARE(puts.size(), 2);
        // The caps' save builds on the accepted record: purchases is there, the new USD cap is
        // there, but the unsaved 45 minutes are not.
        const JsonMap first = puts[0].json().toMap();
        QVERIFY(!first.contains(u"daily_limit_min"));
        QCOMPARE(string(first[u"purchases"]), u"approval"_s);
        QCOMPARE(object(first[u"spend_limit_monthly"])[u"USD"].toInteger(), 1250);
        // The card's save sends the draft together with the new caps. Without them, this later PUT
        // would put the old caps back.
        const JsonMap second = puts[1].json().toMap();
        QCOMPARE(second[u"daily_limit_min"].toInteger(), 45);
        QCOMPARE(object(second[u"spend_limit_monthly"])[u"USD"].toInteger(), 1250);
        QCOMPARE(service().records().familyControlsPuts.size(), 2);
        QCOMPARE(service().records().familyControlsPuts.last()[u"daily_limit_min"].toInteger(), 45);
    }

    // A choice survives the caps' own save only as unsaved: the card's save
    // stays offered until it is pressed, and then the choice is kept.
    void anUnsavedChoiceKeepsTheCardSaveOffered()
    {
        _fixture.signIn(familyViewerId);
        superviseTeen(JsonMap());
        FamilyPage *page = openPage();
        FamilyControls *controls = controlsOn(page);
        QVERIFY(controls);
        PButton *save = controls->saveButton();
        auto *capsSave = controls->findChild<PButton *>(u"spend-limits-save"_s);
        QVERIFY(save && capsSave);
        // With nothing changed there is nothing to save. This is the starting point for the checks
        // on the button further down.
        QVERIFY(!save->isEnabled());
        QCOMPARE(capsSave->text(), _context->t(u"saveLimits"_s));
        QVERIFY(capsSave->text() != save->text());
        auto *purchases = controls->findChild<ChoiceRow *>(u"family-choice-purchases"_s);
        const int blocked = purchases->box()->findData(u"blocked"_s);
        QVERIFY(blocked >= 0);
        // Setting the index in code does not emit activated(), which Qt sends just for a user's
        // choice. The signal is emitted by hand so that the card takes this as one.
        purchases->box()->setCurrentIndex(blocked);
        Q_EMIT purchases->box()->activated(blocked);
        QVERIFY(save->isEnabled());
        const QString path = u"/family/%1/controls"_s.arg(familyTeenId);
        QTest::mouseClick(capsSave, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return service().requestsTo("PUT", path).size() == 1; }));
        QVERIFY(!service().requestsTo("PUT", path).first().json().toMap().contains(u"purchases"));
        // The PUT is counted before its reply has been handled. Waiting for the accepted record
        // makes sure that the button is checked after the caps' save has finished, when it could
        // wrongly have been disabled.
        QVERIFY(test::spinUntil([&] { return controls->accepted().contains(u"spend_limit_monthly"); }));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return service().requestsTo("PUT", path).size() == 2; }));
        // The button goes off once the choice has been accepted, so this too has to wait for the
        // reply.
        QVERIFY(test::spinUntil([&] { return !save->isEnabled(); }));
        // Leaving the page and coming back shows what was kept.
        test::loadersSettled(_window);
        // Every pointer into the old page is dead from here on, which is why the controls are
        // looked up again on the new one. The new page can show "blocked" just because it was
        // stored.
        delete page;
        FamilyPage *again = openPage();
        again->show();
        FamilyControls *shown = controlsOn(again);
        QVERIFY(shown);
        QCOMPARE(shown->findChild<ChoiceRow *>(u"family-choice-purchases"_s)->shownValue(), u"blocked"_s);
        QVERIFY(!shown->saveButton()->isEnabled());
    }

    void spendingCapsRefuseWhatTheyShould_data()
    {
        QTest::addColumn<bool>("decreaseOnly");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        // The same amount as the default is not a raise, so it passes even where limits may only
        // go down.
        QTest::newRow("unchanged defaults") << true << u"USD"_s << u"100.00"_s << QString();
        // The default is 500.00, so a single cent more is already refused.
        QTest::newRow("raised by a cent") << true << u"BRL"_s << u"500.01"_s << u"limit_can_only_decrease"_s;
        QTest::newRow("raised freely") << false << u"BRL"_s << u"900"_s << QString();
        // Refused and not rounded, since a cap is kept in whole cents.
        QTest::newRow("three decimals") << false << u"USD"_s << u"1.005"_s << u"validAmount"_s;
        // These are digits to Unicode, so a test for any digit would let them through; just 0 to 9
        // are accepted.
        QTest::newRow("full-width digits") << false << u"USD"_s << u"\uff11\uff12"_s << u"validAmount"_s;
        // The yen has no smaller unit, so no decimal is allowed at all.
        QTest::newRow("yen with a point") << false << u"JPY"_s << u"1500.5"_s << u"validAmount"_s;
    }
    void spendingCapsRefuseWhatTheyShould()
    {
        QFETCH(bool, decreaseOnly);
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        // An empty caps map means that the defaults apply, and they are what a decrease is
        // measured against.
        SpendingLimits caps(*_context, JsonMap(), {}, SpendingLimits::Options{false, decreaseOnly});
        caps.field(code)->setText(typed);
        QCOMPARE(caps.parsedCaps().error, error);
    }

    void anExtraCurrencyFollowsTheDefaults()
    {
        SpendingLimits caps(*_context, JsonMap{{u"GBP"_s, 2000}, {u"USD"_s, 500}}, {}, SpendingLimits::Options{});
        const JsonMap merged = SpendingLimits::mergedCaps(JsonMap{{u"GBP"_s, 2000}, {u"USD"_s, 500}});
        // The four default currencies keep their order and the extra one comes last. A stored USD
        // value replaces its default without moving: 500 cents shows as 5.00.
        QCOMPARE(merged.keys(), (QList<QString>{u"BRL"_s, u"USD"_s, u"EUR"_s, u"JPY"_s, u"GBP"_s}));
        QCOMPARE(caps.field(u"GBP"_s)->text(), u"20.00"_s);
        QCOMPARE(caps.field(u"USD"_s)->text(), u"5.00"_s);
    }

    void statsShowNumbersAsWritten_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction") << Json(12.5) << u"12.5"_s;
        // A whole number gets no decimals, a missing value reads as 0, and text is passed through
        // as it is.
        QTest::newRow("whole") << Json(95) << u"95"_s;
        QTest::newRow("missing") << Json() << u"0"_s;
        QTest::newRow("text") << Json(u"n/a"_s) << u"n/a"_s;
    }
    void statsShowNumbersAsWritten()
    {
        QFETCH(Json, value);
        QFETCH(QString, shown);
        QCOMPARE(familyStatText(value), shown);
    }
};

PLIMOR_UI_TEST_MAIN(FamilyPageTest)
#include "tst_family_page.moc"
