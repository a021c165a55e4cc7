// The five onboarding missions worked out from the user, the caches and the
// per-user flags, and where each one takes the user.
#include "core/json/json.h"
#include "core/models/guild.h"
#include "core/models/message.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/mission_tasks.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The user the fixture signs in. Every mission flag key these tests write ends in this id, and a
// cached message counts as the user's own when its author has it.
const QString userId = u"500"_s;

// What a row arranges before the missions are read.
enum Setup : int {
    // Each value is a single bit, so a row can combine arrangements with |. The data column is an
    // int, which is why the rows cast the enum first.
    FullProfile = 1 << 0,
    NoBio = 1 << 1,
    AGuild = 1 << 2,
    MessageFlag = 1 << 3,
    OwnMessageCached = 1 << 4,
    OthersMessageCached = 1 << 5,
    VoiceConnected = 1 << 6,
    CallFlag = 1 << 7,
    MfaRecord = 1 << 8,
    MfaFlagTrue = 1 << 9,
    MfaFlagFalse = 1 << 10,
    NoStore = 1 << 11,
    NoUser = 1 << 12,
};

// The done marks as a string, one digit per mission in list order.
QString doneMarks(const QList<MissionTask> &tasks)
{
    // A string of digits makes a failed comparison show at once which mission differs: "01000"
    // means only the second one is done.
    QString marks;
    for (const MissionTask &task : tasks)
        marks += task.done ? u'1' : u'0';
    return marks;
}

// Both cached-list rows use this builder, so the author id is what separates the user's own
// message from someone else's. Everything else about the messages but their ids is the same.
Message messageBy(const QString &author, const QString &id)
{
    return Message(JsonMap{{u"id"_s, id},
                           {u"channel_id"_s, u"c1"_s},
                           {u"content"_s, u"hi"_s},
                           {u"timestamp"_s, u"2026-12-01T10:00:00Z"_s},
                           {u"author"_s, JsonMap{{u"id"_s, author}, {u"username"_s, u"someone"_s}}}});
}

} // namespace

class MissionTasksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around every data row, so flags, cached messages and guilds
    // set up by one row are not carried into the next.
    void init() { QVERIFY(_fixture.start(false)); }
    void cleanup() { _fixture.stop(); }

    void done_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("marks");
        QTest::newRow("nothing yet") << 0 << u"00000"_s;
        QTest::newRow("full profile, no server: 1 of 5") << int(FullProfile) << u"10000"_s;
        // NoBio still sets the display name and the avatar, so this row shows that those two alone
        // do not complete the profile mission.
        QTest::newRow("profile without a bio") << int(NoBio) << u"00000"_s;
        QTest::newRow("a joined server") << int(AGuild) << u"01000"_s;
        QTest::newRow("message flag") << int(MessageFlag) << u"00100"_s;
        QTest::newRow("own message in a cached list") << int(OwnMessageCached) << u"00100"_s;
        QTest::newRow("only others' messages cached") << int(OthersMessageCached) << u"00000"_s;
        QTest::newRow("call by connection") << int(VoiceConnected) << u"00010"_s;
        QTest::newRow("call by flag after leaving") << int(CallFlag) << u"00010"_s;
        // The call flag is written and then the store is taken away, so the fourth digit can only
        // come from the live connection.
        QTest::newRow("call without a store counts only while connected")
            << int(NoStore | CallFlag | VoiceConnected) << u"00010"_s;
        // A stored false does not overrule the user record: either source saying yes is enough.
        // The next row drops the record and the mark goes with it.
        QTest::newRow("mfa flag false, record says enabled") << int(MfaFlagFalse | MfaRecord) << u"00001"_s;
        QTest::newRow("mfa flag false alone") << int(MfaFlagFalse) << u"00000"_s;
        QTest::newRow("mfa flag true") << int(MfaFlagTrue) << u"00001"_s;
        QTest::newRow("flags of a missing store read false") << int(NoStore | MessageFlag | MfaFlagTrue) << u"00000"_s;
        // The flags are stored under the usual id, but nobody is signed in to match them, so none
        // may count.
        QTest::newRow("no one signed in") << int(NoUser | MessageFlag | CallFlag | MfaFlagTrue) << u"00000"_s;
        // VoiceConnected and the message flag are left out on purpose of the sum: the call mark
        // comes from its flag and the message mark from the cached list.
        QTest::newRow("everything") << int(FullProfile | AGuild | OwnMessageCached | CallFlag | MfaRecord)
                                    << u"11111"_s;
    }

    void done()
    {
        QFETCH(int, setup);
        QFETCH(QString, marks);
        PlimorState &state = *_fixture.state;
        if (!(setup & NoUser)) {
            JsonMap extra;
            // FullProfile and NoBio share the name and avatar; the bio added below is the one
            // difference between them.
            if (setup & (FullProfile | NoBio)) {
                extra.insert(u"display_name"_s, u"Ana"_s);
                extra.insert(u"avatar_url"_s, u"https://cdn.example/a.png"_s);
            }
            if (setup & FullProfile)
                extra.insert(u"bio"_s, u"Hello"_s);
            // The two-factor state goes into the user record before signIn, unlike the mission
            // flags, which are written to preferences afterwards.
            if (setup & MfaRecord)
                extra.insert(u"flags"_s, JsonMap{{u"mfa_enabled"_s, true}});
            _fixture.signIn(userId, extra);
        }
        // Waits for each write to finish, so the missions are not read before the value is stored.
        // A full key looks like "mission:message:500".
        const auto flag = [this](const QString &prefix, bool value) {
            test::await(_fixture.preferences->setBoolean(prefix + userId, value));
        };
        if (setup & MessageFlag)
            flag(u"mission:message:"_s, true);
        if (setup & CallFlag)
            flag(u"mission:call:"_s, true);
        if (setup & MfaFlagTrue)
            flag(u"mission:mfa:"_s, true);
        if (setup & MfaFlagFalse)
            flag(u"mission:mfa:"_s, false);
        if (setup & AGuild)
            state.guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Guild"_s}})});
        // The user's message sits second, behind one by another author, so looking at the first
        // entry of the list would not be enough to earn the mark.
        if (setup & OwnMessageCached)
            state.chat().mergeOlderPage(u"c1"_s, {messageBy(u"9"_s, u"m1"_s), messageBy(userId, u"m2"_s)});
        if (setup & OthersMessageCached)
            state.chat().mergeOlderPage(u"c1"_s, {messageBy(u"9"_s, u"m1"_s)});
        // Assigned on every row, not only when the bit is set, so the other rows state explicitly
        // that no call is connected.
        _fixture.voice->connectedNow = setup & VoiceConnected;
        // Has to come after the flag writes: the rows without a store are about flags that were
        // saved but can no longer be reached through the state.
        if (setup & NoStore)
            state.services().preferences.reset();

        const auto context = test::stateContext(&state);
        const QList<MissionTask> tasks = missionTasks(*context);
        QCOMPARE(doneMarks(tasks), marks);
        // The expected count is taken from the same marks, so "10000" asks for 1 and "11111" for
        // 5.
        QCOMPARE(missionsDone(tasks), int(marks.count(u'1')));
        // QCOMPARE leaves the function on failure, so checking the size here keeps the loop below
        // from indexing past the end of a shorter list.
        QCOMPARE(tasks.size(), 5);
        // The digits in the marks have meaning only by position, so the order of the missions is
        // checked on every row too.
        const QStringList keys{u"missionProfile"_s, u"missionServer"_s, u"missionMessage"_s, u"missionCall"_s,
                               u"missionMfa"_s};
        for (int index = 0; index < 5; ++index)
            QCOMPARE(tasks[index].titleKey, keys[index]);
    }

    void actions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("section");
        QTest::newRow("profile") << 0 << u"profile"_s << QString();
        QTest::newRow("server") << 1 << u"explore"_s << QString();
        QTest::newRow("message") << 2 << u"chat"_s << QString();
        QTest::newRow("call") << 3 << u"voice"_s << QString();
        // The only row with a section. The empty section in the other rows makes the test skip
        // that comparison.
        QTest::newRow("two-factor") << 4 << u"settings"_s << u"myAccount"_s;
    }

    void actions()
    {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QString, section);
        _fixture.signIn(userId);
        PlimorState &state = *_fixture.state;
        // Starts on a page and a settings section that no row expects, so a match afterwards must
        // come from the action itself.
        state.navigation().open(u"home"_s);
        state.navigation().setSettingsSection(u"privacy"_s);
        const auto context = test::stateContext(&state);
        int notices = 0;
        // Connected after the two navigation calls above, so changes they announce are not counted
        // as the action's.
        QObject::connect(&state, &PlimorState::changed, &state, [&notices] { ++notices; });
        missionTasks(*context)[index].action();
        QCOMPARE(state.navigation().page(), page);
        if (!section.isEmpty())
            QCOMPARE(state.navigation().settingsSection(), section);
        QVERIFY(notices > 0);
    }

    // Actions of a list read without a state do nothing, and none is done.
    void withoutAState()
    {
        // A default context with no state attached, which is the case where there is neither a
        // user nor a cache to read.
        PlimorContext context;
        const QList<MissionTask> tasks = missionTasks(context);
        QCOMPARE(doneMarks(tasks), u"00000"_s);
        // Nothing is compared here; the test passes if every action returns without crashing.
        for (const MissionTask &task : tasks)
            task.action();
    }

private:
    test::StateFixture _fixture;
};

PLIMOR_TEST_MAIN(MissionTasksTest)
#include "tst_mission_tasks.moc"
