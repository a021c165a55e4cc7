// The settings and the window's layout: settings opened and closed with
// Escape, the language and theme switched, the window narrowed to the
// phone layout and widened back, and what Escape closes where, in one
// program start.

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/journey/journey.h"

#include <QScopeGuard>

#include <memory>
#include <utility>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class LayoutJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        countAcknowledgements();
        QVERIFY(_journey.signIn());
    }

    // Below the desktop width the shell takes its narrow layout, without
    // the server rail, and gives it back when widened.
    void narrowsToThePhoneLayoutAndBack()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        QVERIFY(_journey.waitUntilGone(u"Create server"_s));
        _journey.picture(u"layout-phone"_s);
        QVERIFY(_journey.resize(wide));
        QVERIFY(_journey.find(u"Create server"_s));
        _journey.picture(u"layout-wide-again"_s);
    }

    void opensAndClosesSettingsWithEscape()
    {
        QVERIFY(_journey.click(u"User settings"_s));
        // The settings' place carries the page's name while it is open.
        QVERIFY(_journey.find(u"SettingsPage"_s));
        _journey.picture(u"layout-settings"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        QVERIFY(_journey.find(u"Ana's Corner"_s));
        _journey.picture(u"layout-settings-closed"_s);
    }

    // What the settings hold: their sections, the sign-out among them.
    void settingsShowTheirSections()
    {
        if (!_journey.shows(u"SettingsPage"_s))
            QVERIFY(_journey.click(u"User settings"_s));
        // The last row of the list, below its fold at this window size.
        QVERIFY(_journey.scrollTo(u"Sign out"_s));
        QVERIFY(_journey.find(u"Sign out"_s));
    }

    // The settings' place has a way out for the pointer too.
    void closesTheSettingsWithTheirCloseControl()
    {
        if (!_journey.shows(u"SettingsPage"_s))
            QVERIFY(_journey.click(u"User settings"_s));
        QVERIFY(_journey.find(u"SettingsPage"_s));
        QVERIFY(_journey.click(u"Close"_s));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
    }

    // Escape goes to what has the focus first: the age page, reached from a
    // refused reaction, steps back to the safety section; the next Escape
    // closes the settings.
    void escapeStepsBackFromTheAgePage()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        refuseNextReaction(u"adult_verification_required"_s);
        QVERIFY(_journey.rightClick(u"See you tonight"_s));
        QVERIFY(_journey.click(u"Add reaction"_s));
        QVERIFY(_journey.click(u"👍"_s));
        QVERIFY(_journey.click(u"Verify now"_s));
        QVERIFY(_journey.find(agePageText));
        _journey.picture(u"layout-age-page"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(agePageText));
        QVERIFY(_journey.find(u"SettingsPage"_s));
        QCOMPARE(_journey.state().navigation().settingsSection(), u"safety"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
    }

    // A sheet of the phone layout closes with Escape.
    void escapeClosesAPhoneSheet()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(820, 700)));
        const auto widen = qScopeGuard([&] { _journey.resize(wide); });
        QVERIFY(_journey.waitUntilGone(u"Create server"_s));
        QVERIFY(_journey.click(u"Attach"_s));
        QVERIFY(_journey.find(phoneSheetText));
        _journey.picture(u"layout-phone-sheet"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(phoneSheetText));
    }

    // In a chat, with the focus in the composer, Escape marks it read.
    void escapeInAChatMarksItRead()
    {
        QVERIFY(_journey.click(u"Write a message"_s));
        const int before = *_acks;
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(QTest::qWaitFor([&] { return *_acks > before; }, Journey::scaled(Journey::defaultTimeoutMs)));
    }

private:
    // The service refuses the next reaction with `code`, and takes the ones
    // after it again.
    void refuseNextReaction(const QString &code)
    {
        const QString path = u"/channels/{id}/messages/{message}/reactions/{emoji}/@me"_s;
        FakeService &service = _journey.service();
        const FakeHandler react = service.routeHandler("PUT", path);
        auto refused = std::make_shared<bool>(false);
        service.route("PUT", path, [react, refused, code](const FakeRequest &request) {
            if (std::exchange(*refused, true))
                return react(request);
            return FakeReply::error(403, code, u"Refused"_s);
        });
    }

    // Counts the marks of a channel as read, as the service takes them.
    void countAcknowledgements()
    {
        const QString path = u"/channels/{id}/messages/{message}/ack"_s;
        FakeService &service = _journey.service();
        const FakeHandler acknowledge = service.routeHandler("POST", path);
        service.route("POST", path, [acknowledge, acks = _acks](const FakeRequest &request) {
            ++*acks;
            return acknowledge(request);
        });
    }

    static inline const QString agePageText = u"I agree"_s;
    static inline const QString phoneSheetText = u"Decision"_s;

    std::shared_ptr<int> _acks = std::make_shared<int>(0);
    Journey _journey;
};

PLIMOR_JOURNEY_MAIN(LayoutJourneys)
#include "tst_layout.moc"
