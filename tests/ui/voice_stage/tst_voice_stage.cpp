// The stage card: the invitation's five minutes, the audience order, the
// buttons each role is offered, the moderator's list and one action at a
// time, against a state joined to a stage of the service double.
#include "state/navigation/navigation_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/voice/voice_stage.h"

#include <QLabel>
#include <QRegularExpression>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Checks how old an invitation may be, how voice states are sorted into a stage's two groups, and
// what the card makes of both. The card tests follow one path: enter the voice room, choose who
// owns the guild, write the channel's voice states, then build the card and read its hint, its
// buttons or the requests that reached the fake service. State is written before the card is
// built. init and cleanup give each test row a fresh channel and context, with the signed-in user
// as guild owner.
const QString stageUser = u"100"_s;

QString isoAt(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

class VoiceStageTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    QString _stageId;
    // Built on the fixture's raw state pointer, so cleanup drops it before the fixture stops.
    std::unique_ptr<PlimorContext> _context;

    QDateTime now() const { return _fixture.clock->now(); }
    PlimorState &state() { return *_fixture.state; }

    // The channel's voice states as the gateway would have left them.
    void setStates(const QList<JsonMap> &records)
    {
        JsonList states;
        for (const JsonMap &record : records) {
            JsonMap copy = record.copy();
            copy.insert(u"channel_id"_s, _stageId);
            states.append(copy);
        }
        state().voiceStates().setChannelStates(_stageId, states);
        state().notifyListeners();
    }
    void setModerator(bool moderator)
    {
        // Nothing writes this map back, so the insert works only because the map shares its data
        // with the guild's own record in the state. The id 999 is used for nobody else in these
        // tests, which leaves the signed-in user without moderator rights.
        JsonMap guild = state().navigation().guild()->record();
        guild.insert(u"owner_id"_s, moderator ? stageUser : u"999"_s);
        state().notifyListeners();
    }
    Channel stage() const { return Channel(_fixture.service->records().channel(_stageId)); }

    // The action buttons shown now, in order.
    static QStringList buttons(QWidget *within)
    {
        // Buttons released with deleteLater stay children until their delete event is delivered;
        // without this flush a button the card has already dropped could still be listed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList shown;
        // Visibility is asked relative to the searched widget, so the card need not be shown on
        // screen. Labels come back as the translation keys the expectations are written in.
        for (PButton *button : within->findChildren<PButton *>())
            if (button->isVisibleTo(within))
                shown.append(button->label());
        return shown;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(stageUser);
        test::FakeRecords &records = _fixture.service->records();
        // The user owns the guild from the start, so a test that never calls setModerator runs as
        // a moderator.
        const JsonMap guild = records.addGuild(u"Talks"_s, stageUser);
        _stageId = string(records.addChannel(string(guild[u"id"]), u"Podium"_s, u"stage"_s)[u"id"]);
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void invitationLastsFiveMinutes_data()
    {
        QTest::addColumn<QString>("invitedAt"); // null: no such field
        QTest::addColumn<bool>("open");
        // The data and the test both take 10:00:00 as the present, so 299 seconds back is
        // 09:55:01, still open, and 300 seconds back is 09:55:00, already closed: the limit itself
        // is outside.
        const QDateTime at = QDateTime::fromString(u"2026-12-18T10:00:00Z"_s, Qt::ISODate);
        QTest::newRow("299 s") << isoAt(at.addSecs(-299)) << true;
        QTest::newRow("300 s") << isoAt(at.addSecs(-300)) << false;
        // Stamped 10:01:00, a minute later than the reader's clock, and still open, so a clock
        // that runs behind loses nothing.
        QTest::newRow("ahead of the clock") << isoAt(at.addSecs(60)) << true;
        QTest::newRow("missing") << QString() << false;
        QTest::newRow("not a date") << u"soon"_s << false;
    }
    void invitationLastsFiveMinutes()
    {
        QFETCH(QString, invitedAt);
        QFETCH(bool, open);
        // A null string stands for the absent field and becomes an empty Json; the row that is not
        // a date goes in as text and has to be refused for what it says.
        QCOMPARE(stageInvitationOpen(invitedAt.isNull() ? Json() : Json(invitedAt),
                                     QDateTime::fromString(u"2026-12-18T10:00:00Z"_s, Qt::ISODate)),
                 open);
    }

    void audienceComesInRequestOrder()
    {
        // The input order is 1, 2, 3, 4, so an untouched order would fail. User 3 leaves for the
        // speakers; 4 asked at 09:59 and goes before 2 at 10:00; 1 never asked and comes last.
        const JsonList states{
            JsonMap{{u"user_id"_s, u"1"_s}},
            JsonMap{{u"user_id"_s, u"2"_s}, {u"stage_requested_at"_s, u"2026-12-18T10:00:00Z"_s}},
            JsonMap{{u"user_id"_s, u"3"_s}, {u"stage_role"_s, u"speaker"_s}},
            JsonMap{{u"user_id"_s, u"4"_s}, {u"stage_requested_at"_s, u"2026-12-18T09:59:00Z"_s}},
        };
        const StageRoster roster = stageRoster(states);
        QStringList speakers, audience;
        for (const JsonMap &state : roster.speakers)
            speakers.append(string(state[u"user_id"]));
        for (const JsonMap &state : roster.audience)
            audience.append(string(state[u"user_id"]));
        QCOMPARE(speakers, QStringList{u"3"_s});
        QCOMPARE(audience, (QStringList{u"4"_s, u"2"_s, u"1"_s}));
    }

    void viewingWithoutJoiningShowsNoActions()
    {
        // Only user 200 has a voice state and the room is not entered. The signed-in user owns the
        // guild, yet that alone must not bring up buttons.
        setStates({JsonMap{{u"user_id"_s, u"200"_s}, {u"stage_role"_s, u"speaker"_s}}});
        VoiceStageControls card(*_context, stage());
        QCOMPARE(card.hint()->text(), state().t(u"stageAudienceHint"));
        QVERIFY(buttons(&card).isEmpty());
        QVERIFY(card.findChild<QLabel *>(u"stage-counts"_s)->text().contains(u": 1 · "_s));
    }

    void eachRoleIsOfferedItsActions_data()
    {
        QTest::addColumn<bool>("moderator");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("invitedSecondsAgo"); // -1: never invited
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("invited 299 s ago") << false << QString() << 299 << false << u"stageInvitationHint"_s
                                           << QStringList{u"stageAccept"_s, u"stageDecline"_s};
        QTest::newRow("invited 300 s ago")
            << false << QString() << 300 << false << u"stageAudienceHint"_s << QStringList{u"stageRequest"_s};
        QTest::newRow("invited 300 s ago, asking")
            << false << QString() << 300 << true << u"stageAudienceHint"_s << QStringList{u"stageCancelRequest"_s};
        QTest::newRow("moderator asking") << true << QString() << -1 << true << u"stageAudienceHint"_s
                                          << QStringList{u"stageCancelRequest"_s, u"stageInviteSelf"_s};
        QTest::newRow("moderator listening") << true << QString() << -1 << false << u"stageAudienceHint"_s
                                             << QStringList{u"stageRequest"_s, u"stageInviteSelf"_s};
        // The speaker role beats both a ten-second-old invitation and moderator rights: stepping
        // back is the one action left.
        QTest::newRow("speaker with an invitation")
            << true << u"speaker"_s << 10 << false << u"stageSpeakerHint"_s << QStringList{u"stageReturnAudience"_s};
    }
    void eachRoleIsOfferedItsActions()
    {
        QFETCH(bool, moderator);
        QFETCH(QString, role);
        QFETCH(int, invitedSecondsAgo);
        QFETCH(bool, requested);
        QFETCH(QString, hint);
        QFETCH(QStringList, offered);
        _fixture.enterVoiceRoom(stageUser, _stageId);
        setModerator(moderator);
        JsonMap mine{{u"user_id"_s, stageUser}};
        // An empty role, a negative age and a false flag each leave the field out altogether
        // instead of writing an empty value.
        if (!role.isEmpty())
            mine.insert(u"stage_role"_s, role);
        if (invitedSecondsAgo >= 0)
            mine.insert(u"stage_invited_at"_s, isoAt(now().addSecs(-invitedSecondsAgo)));
        if (requested)
            mine.insert(u"stage_requested_at"_s, isoAt(now().addSecs(-5)));
        setStates({mine});

        VoiceStageControls card(*_context, stage());
        QCOMPARE(card.hint()->text(), state().t(hint));
        // Only the action row is searched, so buttons elsewhere on the card, such as those of the
        // management list, stay out of the comparison.
        QCOMPARE(buttons(card.findChild<QWidget *>(u"stage-actions"_s)), offered);
    }

    void acceptingSendsTheInvitationTime()
    {
        _fixture.enterVoiceRoom(stageUser, _stageId);
        // Kept as text because the request has to carry this exact string back, milliseconds
        // included.
        const QString invitedAt = isoAt(now().addSecs(-30));
        setStates({JsonMap{{u"user_id"_s, stageUser}, {u"stage_invited_at"_s, invitedAt}}});
        VoiceStageControls card(*_context, stage());
        card.findChild<PButton *>(u"stage-accept"_s)->click();
        const QString path = u"/channels/%1/stage"_s.arg(_stageId);
        // The click returns before the reply; busy() falling back to false marks the end of the
        // round trip.
        QVERIFY(test::spinUntil([&] { return !card.busy(); }));
        const QList<test::FakeRequest> sent = _fixture.service->requestsTo("POST", path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toMap()[u"action"_s], Json(u"accept"_s));
        QCOMPARE(sent.first().json().toMap()[u"invited_at"_s], Json(invitedAt));
        // The reply made the user a speaker; the card follows at once.
        QCOMPARE(card.hint()->text(), state().t(u"stageSpeakerHint"));
    }

    void aQuickSecondPressIsIgnored()
    {
        _fixture.enterVoiceRoom(stageUser, _stageId);
        setStates({JsonMap{{u"user_id"_s, stageUser}}});
        VoiceStageControls card(*_context, stage());
        PButton *request = card.findChild<PButton *>(u"stage-request"_s);
        PButton *inviteSelf = card.findChild<PButton *>(u"stage-invite"_s);
        // The press must set the busy flag synchronously, as the checks below run without letting
        // the event loop turn.
        request->click();
        QVERIFY(card.busy());
        QVERIFY(!inviteSelf->isEnabled());
        inviteSelf->click();
        // act() goes past the disabled button, so this checks that the card itself refuses a
        // second action while one is pending.
        card.act(u"invite"_s);
        QVERIFY(test::spinUntil([&] { return !card.busy(); }));
        const QList<test::FakeRequest> sent =
            _fixture.service->requestsTo("POST", u"/channels/%1/stage"_s.arg(_stageId));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toMap()[u"action"_s], Json(u"request"_s));
        for (PButton *button : card.findChildren<PButton *>())
            QVERIFY(button->isEnabled());
    }

    void aRefusedActionEndsTheWait()
    {
        _fixture.enterVoiceRoom(stageUser, _stageId);
        setStates({JsonMap{{u"user_id"_s, stageUser}}});
        const QString path = u"/channels/%1/stage"_s.arg(_stageId);
        _fixture.service->enqueue("POST", path, test::FakeReply::error(403, u"forbidden"_s, u"No."_s));
        VoiceStageControls card(*_context, stage());
        card.act(u"request"_s);
        QVERIFY(test::spinUntil([&] { return !card.busy(); }));
        // After the refusal the card must offer what it offered before: the user is still a
        // listener, with no request recorded.
        QCOMPARE(card.hint()->text(), state().t(u"stageAudienceHint"));
        QCOMPARE(buttons(card.findChild<QWidget *>(u"stage-actions"_s)),
                 (QStringList{u"stageRequest"_s, u"stageInviteSelf"_s}));
    }

    void moderatorsManageEveryRole()
    {
        _fixture.enterVoiceRoom(stageUser, _stageId);
        // Listed in an order that differs from the expected one. The speaker 200 still carries an
        // invitation, which must not affect the row.
        setStates({
            JsonMap{{u"user_id"_s, u"300"_s}, {u"user"_s, JsonMap{{u"display_name"_s, u"Never asked"_s}}}},
            JsonMap{{u"user_id"_s, u"400"_s},
                    {u"user"_s, JsonMap{{u"display_name"_s, u"Just invited"_s}}},
                    {u"stage_requested_at"_s, isoAt(now().addSecs(-60))},
                    {u"stage_invited_at"_s, isoAt(now().addSecs(-10))}},
            JsonMap{{u"user_id"_s, u"200"_s},
                    {u"user"_s, JsonMap{{u"display_name"_s, u"Rita"_s}}},
                    {u"stage_role"_s, u"speaker"_s},
                    {u"stage_invited_at"_s, isoAt(now().addSecs(-10))}},
            JsonMap{{u"user_id"_s, stageUser}, {u"stage_requested_at"_s, isoAt(now().addSecs(-90))}},
        });
        VoiceStageControls card(*_context, stage());
        QWidget *manage = card.findChild<QWidget *>(u"stage-manage"_s);
        QVERIFY(manage->isVisibleTo(&card));
        QVERIFY(!card.manageOpen());
        card.setManageOpen(true);

        // Speakers first, then the earliest request; each row's action.
        QStringList rows;
        // The digits in the pattern keep out the label stage-member-invited, whose name begins the
        // same way.
        for (QWidget *row : card.findChildren<QWidget *>(QRegularExpression(u"^stage-member-\\d+$"_s))) {
            const QStringList offered = buttons(row);
            QLabel *invited = row->findChild<QLabel *>(u"stage-member-invited"_s);
            // mid(13) cuts off the stage-member- prefix and leaves the user id. A row without
            // buttons reads invited when it has that label, or a dash when it has neither.
            rows.append(row->objectName().mid(13) + u":"_s +
                        (offered.isEmpty() ? (invited ? u"invited"_s : u"-"_s) : offered.join(u",")));
        }
        // The requests are 90 seconds old for user 100 and 60 for user 400, which puts 100 first;
        // 300 never asked and closes the list. User 400 gets no button while the invitation is
        // open.
        QCOMPARE(rows, (QStringList{u"200:stageReturnAudience"_s, u"100:stageInvite"_s, u"400:invited"_s,
                                    u"300:stageInvite"_s}));

        card.findChild<QWidget *>(u"stage-member-300"_s)->findChild<PButton *>()->click();
        QVERIFY(test::spinUntil([&] { return !card.busy(); }));
        const JsonMap body =
            _fixture.service->requestsTo("POST", u"/channels/%1/stage"_s.arg(_stageId)).last().json().toMap();
        QCOMPARE(body[u"action"_s], Json(u"invite"_s));
        QCOMPARE(body[u"user_id"_s], Json(u"300"_s));
    }

    void othersSeeNoManagementList()
    {
        _fixture.enterVoiceRoom(stageUser, _stageId);
        setModerator(false);
        setStates({JsonMap{{u"user_id"_s, stageUser}}, JsonMap{{u"user_id"_s, u"200"_s}}});
        VoiceStageControls card(*_context, stage());
        QVERIFY(!card.findChild<QWidget *>(u"stage-manage"_s)->isVisibleTo(&card));
    }
};

PLIMOR_UI_TEST_MAIN(VoiceStageTest)
#include "tst_voice_stage.moc"
