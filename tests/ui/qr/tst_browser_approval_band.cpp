// The browser approval band: shown only for a waiting code under a full
// session, a new card for a new code, and approval only after the preview.
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/browser_login_approval.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Holds a BrowserLoginApproval against a fixture's state and checks when it has a card and when it
// is hidden. Each run, data rows included, gets a freshly started fixture, a newly seeded account
// and a context over the fixture's state. gating() puts the state in place before the band is
// built, while newCodeGetsNewCard() changes it under a living band and calls notifyListeners() so
// that the band follows.
class BrowserApprovalBandTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built over a bare pointer to the fixture's state, so init() makes it after start() and
    // cleanup() drops it before stop().
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void gating_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("shown");
        QTest::newRow("full session") << u"full"_s << true;
        QTest::newRow("no code") << u"no code"_s << false;
        QTest::newRow("signed out") << u"signed out"_s << false;
        QTest::newRow("standing only") << u"standing"_s << false;
        QTest::newRow("sanction") << u"sanction"_s << false;
    }
    void gating()
    {
        QFETCH(QString, situation);
        QFETCH(bool, shown);
        // Each row but the first departs from a full session by one step: "signed out" still sets
        // a code, so only the absent session can keep the band away.
        if (situation != u"signed out")
            _fixture.signIn(_account.userId);
        if (situation != u"no code")
            state().signIn().setWebLoginCode(QString(43, u'c'));
        if (situation == u"standing")
            state().session().setStandingOnly(true);
        if (situation == u"sanction")
            state().session().setSanction(JsonMap{{u"reason"_s, u"x"_s}});
        BrowserLoginApproval band(*_context);
        QCOMPARE(band.card() != nullptr, shown);
        // Card and hidden flag must agree, so a band left showing with no card in it fails too.
        QCOMPARE(!band.isHidden(), shown);
    }

    void newCodeGetsNewCard()
    {
        _fixture.signIn(_account.userId);
        state().signIn().setWebLoginCode(QString(43, u'c'));
        BrowserLoginApproval band(*_context);
        auto *first = qobject_cast<detail::BrowserApprovalCard *>(band.card());
        QVERIFY(first);
        QVERIFY(spinUntil([first] { return first->previewLoaded(); }));
        state().signIn().setWebLoginCode(QString(43, u'd'));
        state().notifyListeners();
        // The old card is compared by address only and not dereferenced, as it may be deleted by
        // now; the null check holds out through a moment with no card.
        QVERIFY(spinUntil([&band, first] { return band.card() && band.card() != first; }));
        // A session cut down to its standing takes the band away.
        state().session().setStandingOnly(true);
        state().notifyListeners();
        QVERIFY(spinUntil([&band] { return !band.card(); }));
    }
};

PLIMOR_UI_TEST_MAIN(BrowserApprovalBandTest)
#include "tst_browser_approval_band.moc"
