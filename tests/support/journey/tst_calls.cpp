// A direct conversation and a call from it, in one program start.

#include "core/models/channel.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/demo_service/demo_people.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/journey/journey.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class CallJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // From the conversation list, the friend's conversation with its history.
    void opensADirectMessage()
    {
        // The conversation's row opens it; its picture and name open the card.
        QVERIFY(_journey.click(u"Bruno"_s));
        QVERIFY(_journey.find(u"Search Bruno"_s));
        QVERIFY(_journey.click(u"Write a message"_s));
        QVERIFY(_journey.type(u"Are you at the shop today?"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Are you at the shop today?"_s));
        _journey.picture(u"calls-direct-message"_s);
    }

    // The call rings out from the conversation's header onto its own page,
    // whose leave control ends it; a narrow window hands the call to the
    // phone's screen, and widening it again brings the page back.
    void startsAndEndsACall_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize();
        QTest::newRow("narrow") << QSize(820, 700);
    }
    void startsAndEndsACall()
    {
        QFETCH(QSize, size);
        const QSize wide = _journey.size();
        if (size.isValid())
            QVERIFY(_journey.resize(size));
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(_journey.click(u"Start call"_s));
        if (size.isValid()) {
            QVERIFY(_journey.waitForText(u"Audio options"_s));
            _journey.picture(u"calls-ringing-"_s + row);
            QVERIFY(_journey.resize(wide));
        }
        QVERIFY(_journey.find(u"Leave call"_s));
        QVERIFY(_journey.find(u"Mute"_s));
        // Bruno does not answer: the call has not connected.
        QVERIFY(_journey.waitForText(u"00:00"_s));
        QVERIFY(_journey.shows(u"Voice call"_s));
        QVERIFY(!_journey.shows(u"CallPage"_s));
        if (!size.isValid())
            _journey.picture(u"calls-ringing-"_s + row);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
        _journey.picture(u"calls-ended-"_s + row);
    }

    // A private call: from Bruno's conversation to the call's page, at
    // 00:00 until it connects, muted, then left.
    void aPrivateCall()
    {
        QVERIFY(_journey.click(u"Start call"_s));
        QVERIFY(_journey.waitForText(u"00:00"_s));
        QVERIFY(_journey.shows(u"Bruno"_s));
        QVERIFY(_journey.click(u"Mute"_s));
        _journey.picture(u"calls-private-call"_s);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
    }

    // Bruno rings: the ring lies over the window; declined it goes, and
    // answered the next time, the call's page takes over.
    void theRing()
    {
        ringFakeCall(_journey.service(), _journey.seed().account.friendId, _journey.seed().account.userId);
        QVERIFY(_journey.find(u"Decline"_s));
        QVERIFY(_journey.find(u"Answer"_s));
        _journey.picture(u"calls-ring"_s);
        QVERIFY(_journey.click(u"Decline"_s));
        QVERIFY(_journey.waitUntilGone(u"Decline"_s));

        ringFakeCall(_journey.service(), _journey.seed().account.friendId, _journey.seed().account.userId);
        QVERIFY(_journey.click(u"Answer"_s));
        QVERIFY(_journey.waitUntilGone(u"Decline"_s));
        QVERIFY(_journey.find(u"Leave call"_s));
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
    }

    // At 860 px with a server's channel open, Bruno rings: answered on the
    // phone's call screen, its chat is his conversation, not that channel.
    void aNarrowCallWritesInItsConversation()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"clips"_s));
        QVERIFY(_journey.resize(QSize(860, 700)));
        const JsonMap rung =
            ringFakeCall(_journey.service(), _journey.seed().account.friendId, _journey.seed().account.userId);
        QVERIFY(_journey.click(u"Answer"_s));
        QVERIFY(_journey.waitForText(u"Audio options"_s));
        QVERIFY(_journey.click(u"Message"_s));
        const auto openId = [&] {
            const std::optional<Channel> &open = _journey.state().navigation().channel();
            return open ? open->id() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(openId(), rung.value(u"channel_id").toText(), Journey::scaled(5000));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.state().navigation().page(), u"chat"_s, Journey::scaled(5000));
        QVERIFY(!_journey.state().navigation().guild());
        _journey.picture(u"calls-narrow-message"_s);
        QVERIFY(_journey.resize(wide));
        _journey.state().navigation().open(u"call"_s);
        _journey.state().notifyListeners();
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
    }

    // The service refuses the answer: a toast says so and the ring can
    // still be declined.
    void aRefusedAnswerToasts()
    {
        const JsonMap rung =
            ringFakeCall(_journey.service(), _journey.seed().account.friendId, _journey.seed().account.userId);
        _journey.service().enqueue("POST", u"/calls/%1/accept"_s.arg(rung.value(u"id").toText()),
                                   FakeReply::error(403, u"forbidden"_s, u"Not allowed"_s));
        QVERIFY(_journey.click(u"Answer"_s));
        QVERIFY(_journey.waitForText(u"You don't have permission to do that."_s));
        _journey.picture(u"calls-refused-answer"_s);
        if (_journey.shows(u"Decline"_s)) {
            QVERIFY(_journey.click(u"Decline"_s));
            QVERIFY(_journey.waitUntilGone(u"Decline"_s));
        }
        QVERIFY(!_journey.shows(u"Leave call"_s));
    }

    // With the demo's people, Bruno answers on the relay and his camera
    // shows on the call's page; then the call ends.
    void aPrivateCallShowsHisCamera()
    {
        _people = std::make_unique<DemoPeople>(_journey.service(), _journey.seed().account);
        QString error;
        QVERIFY2(_people->startMedia(QStringLiteral(PLIMOR_SFU_PROBE), &error), qPrintable(error));
        const QString bruno =
            _journey.service().records().user(_journey.seed().account.friendId)[u"display_name"].toText();
        QVERIFY(_journey.click(u"Start call"_s));
        QVERIFY(_journey.find(u"Leave call"_s));
        QVERIFY(_journey.find(bruno + u" · Camera"_s, nullptr, 30000));
        _journey.picture(u"calls-his-camera"_s);
        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Leave call"_s));
    }

    void cleanup()
    {
        // A journey that stopped early leaves no call behind.
        if (_journey.shows(u"Leave call"_s))
            _journey.click(u"Leave call"_s);
    }

private:
    Journey _journey;
    std::unique_ptr<DemoPeople> _people;
};

PLIMOR_JOURNEY_MAIN(CallJourneys)
#include "tst_calls.moc"
