// The safety page's age line: who sees it, how a verification reads, and
// withdrawing or starting one.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/age/age_verification_status.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Used for the session and, where a test adds one, for the user record in the fake service.
const QString adultId = u"100"_s;

} // namespace

// Each test sets _status and the session first and then calls openStatus(), since what the widget
// shows depends on who is signed in and on what the service answers.
class AgeStatusTest : public StateWindowTest {
    Q_OBJECT

    JsonMap _status{{u"verified"_s, false}};

    AgeVerificationStatus *openStatus()
    {
        // Registered before the widget exists, because building it can already start the request.
        // The handler reads _status at each request, so a test can change the answer between two
        // loads.
        service().route("GET", u"/age/verify/status"_s,
                        [this](const FakeRequest &) { return FakeReply::json(_status.copy()); });
        auto *status = new AgeVerificationStatus(*_context, _window);
        status->resize(600, 200);
        _window->show();
        return status;
    }

    static bool loaded(AgeVerificationStatus *status)
    {
        // The loader is null while the line is absent, as for a teen, hence the check before its
        // phase is read.
        return spinUntil(
            [status] { return status->loader() && status->loader()->phase() == AsyncContent::Phase::loaded; });
    }

    // The loader shows what it built on the layout's next pass: waits for
    // it.
    template <typename T = QWidget>
    static T *shown(QWidget *root, const QString &name)
    {
        // Stays null when the two seconds run out; the result of spinUntil() is not needed, as
        // callers look at the pointer.
        T *found = nullptr;
        spinUntil(
            [&] {
                for (T *child : root->findChildren<T *>(name)) {
                    if (child->isVisibleTo(root)) {
                        found = child;
                        return true;
                    }
                }
                return false;
            },
            2000);
        return found;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _status = JsonMap{{u"verified"_s, false}};
    }
    void cleanup() { closeWindow(); }

    void absentForTeensAndWhenSignedOut_data()
    {
        QTest::addColumn<QString>("ageGroup");
        QTest::newRow("signed out") << QString();
        QTest::newRow("teen") << u"teen"_s;
    }
    void absentForTeensAndWhenSignedOut()
    {
        QFETCH(QString, ageGroup);
        // The empty age group stands for the row without a session.
        if (!ageGroup.isEmpty())
            _fixture.signIn(adultId, JsonMap{{u"age_group"_s, ageGroup}});
        AgeVerificationStatus *status = openStatus();
        // Gives a request that should not happen the time to show up before the checks below.
        QTest::qWait(20);
        QVERIFY(!status->isVisible());
        QVERIFY(!status->loader());
        QVERIFY(service().requestsTo("GET", u"/age/verify/status"_s).isEmpty());
    }

    void verifiedLine_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("verifiedAt");
        QTest::addColumn<QString>("methodKey");
        QTest::addColumn<bool>("dated");
        QTest::newRow("document") << u"document_selfie"_s << u"2026-11-02T10:00:00Z"_s << u"ageMethod_document_selfie"_s
                                  << true;
        // A method without a text of its own falls back to a general one, so the line never lacks
        // its middle part.
        QTest::newRow("unknown method") << u"bank"_s << u"2026-11-02T10:00:00Z"_s << u"serverOtherMethod"_s << true;
        QTest::newRow("no date") << u"store"_s << QString() << u"ageMethod_store"_s << false;
        // A date that cannot be parsed is treated like a missing one: both read as a dash.
        QTest::newRow("not a date") << u"store"_s << u"yesterday"_s << u"ageMethod_store"_s << false;
    }
    void verifiedLine()
    {
        QFETCH(QString, method);
        QFETCH(QString, verifiedAt);
        QFETCH(QString, methodKey);
        QFETCH(bool, dated);
        _fixture.signIn(adultId);
        _status = JsonMap{{u"verified"_s, true}, {u"method"_s, method}};
        if (!verifiedAt.isEmpty())
            _status.insert(u"verified_at"_s, verifiedAt);
        AgeVerificationStatus *status = openStatus();
        QVERIFY(loaded(status));
        auto *line = shown<QLabel>(status, u"age-status-line"_s);
        QVERIFY(line);
        // The line has three parts, state, method and date. The dash keeps the third place filled,
        // so the count is 3 without a date as well.
        const QStringList parts = line->text().split(u" · "_s);
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], _context->t(u"ageVerifiedStatus"_s));
        QCOMPARE(parts[1], _context->t(methodKey));
        QCOMPARE(parts[2] == u"—", !dated);
        // Just the year is looked for, as the rest of the date's form depends on the language.
        if (dated)
            QVERIFY(parts[2].contains(u"2026"_s));
        QVERIFY(shown(status, u"age-status-withdraw"_s));
    }

    void startOpensTheAgeSection()
    {
        _fixture.signIn(adultId);
        AgeVerificationStatus *status = openStatus();
        QVERIFY(loaded(status));
        auto *start = shown<PButton>(status, u"age-status-verify"_s);
        QVERIFY(start);
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(state().navigation().settingsSection(), u"age_verification"_s);
    }

    void withdraw_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void withdraw()
    {
        QFETCH(bool, confirm);
        _fixture.signIn(adultId);
        // Withdrawing reloads the signed-in user, so the service needs a record to answer with.
        service().records().addUser(adultId, u"adult"_s);
        _status = JsonMap{{u"verified"_s, true}, {u"method"_s, u"store"_s}};
        // The handler also changes _status, so the load that follows the withdrawal finds the user
        // unverified and offers the start button again.
        service().route("DELETE", u"/age/verify"_s, [this](const FakeRequest &) {
            _status = JsonMap{{u"verified"_s, false}};
            return FakeReply::noContent();
        });
        AgeVerificationStatus *status = openStatus();
        QVERIFY(loaded(status));
        QTest::mouseClick(shown(status, u"age-status-withdraw"_s), Qt::LeftButton);
        QVERIFY(spinUntil([this] { return DialogRoute::current(_window) != nullptr; }));
        QWidget *dialog = DialogRoute::current(_window);
        const QString answer = confirm ? u"plimor-dialog-confirm"_s : u"plimor-dialog-cancel"_s;
        auto *button = dialog->findChild<PButton *>(answer);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        if (confirm) {
            // The count is awaited first: the loader from before the withdrawal is already in its
            // loaded phase, and loaded() alone would pass on it at once.
            QVERIFY(spinUntil([status] { return status->reload() == 1; }));
            QVERIFY(loaded(status));
            QVERIFY(shown(status, u"age-status-verify"_s));
            QCOMPARE(service().requestsTo("GET", u"/users/@me"_s).size(), 1);
        } else {
            QVERIFY(spinUntil([this] { return DialogRoute::current(_window) == nullptr; }));
            // A cancelled dialog must cause no request, so a stray one gets a moment to arrive
            // before the counts are read.
            QTest::qWait(20);
            QCOMPARE(status->reload(), 0);
            QVERIFY(shown(status, u"age-status-withdraw"_s));
        }
        QCOMPARE(service().requestsTo("DELETE", u"/age/verify"_s).size(), confirm ? 1 : 0);
    }
};

PLIMOR_UI_TEST_MAIN(AgeStatusTest)
#include "tst_age_status.moc"
