// The voice roster under a sidebar voice channel: which members it shows,
// who wears the speaking ring, and the one timer that puts a ring out; with
// the pure helpers beside it (until when a member speaks, a channel's
// occupancy).
#include "core/json/json.h"
#include "support/recording_clock.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/voice_occupancy.h"
#include "ui/voice/voice_roster.h"

#include <QAccessible>

using namespace plimor;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The brackets mark text that came through the translator, so an untranslated key would stand out
// in a comparison.
QString translate(const QString &key)
{
    return u"<"_s + key + u">"_s;
}

// The plain case: not speaking, no status and nothing to open. Tests add only what they are about,
// and rowPressAndName() relies on the "Member 1" form of the name.
VoiceRosterEntry member(const QString &id)
{
    VoiceRosterEntry entry;
    entry.id = id;
    entry.name = u"Member "_s + id;
    return entry;
}

// A member who spoke `ago` before `now` (negative: after it).
VoiceRosterEntry speaker(const QString &id, VoiceInstant now, microseconds ago)
{
    VoiceRosterEntry entry = member(id);
    entry.speaking = true;
    entry.activityAt = now - ago;
    return entry;
}

// QDateTime keeps milliseconds only, so it writes the part down to the seconds and the six digits
// of the fraction are added by hand. Noon less 2,000,001 microseconds gives "11:59:57.999999Z"
// after the date. Expects instants from 1970 on, where the remainder is not negative.
QString isoText(VoiceInstant instant)
{
    const qint64 micros = instant.time_since_epoch().count();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return time.toString(u"yyyy-MM-ddTHH:mm:ss"_s) + u".%1Z"_s.arg(micros % 1000000, 6, 10, QChar(u'0'));
}

} // namespace

// Rosters are built on a clock that records its timers and moves only when a test advances it.
// What is lit can be read from the object names and what is waiting from the clock, so no test has
// to wait in real time.
class VoiceRosterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // The roster keeps using this clock, so a test's roster must be gone before init() replaces
    // it; being local to the tests, it is.
    std::unique_ptr<test::RecordingClock> _clock;

    VoiceInstant now() const { return voiceInstant(_clock->now()); }

    // The result has no parent and belongs to the caller; letting go of it destroys the roster.
    std::unique_ptr<VoiceRoster> roster(QList<VoiceRosterEntry> entries)
    {
        VoiceRoster::Options options;
        options.moreLabel = [](int hidden) { return u"more %1"_s.arg(hidden); };
        options.collapseLabel = u"less"_s;
        options.translate = translate;
        auto made = std::make_unique<VoiceRoster>(*_context, std::move(entries), options, *_clock);
        // Fixes only the width; the height stays the one the roster chose for its rows.
        made->resize(240, made->height());
        made->show();
        return made;
    }

    static QStringList rows(const VoiceRoster &roster)
    {
        QStringList ids;
        // The toggle and the name labels share the prefix of the rows, so both are left out by
        // name. The prefix has 13 characters, so "voice-roster-7" leaves "7".
        for (QWidget *row : roster.findChildren<QWidget *>())
            if (row->objectName().startsWith(u"voice-roster-") && row->objectName() != u"voice-roster-toggle" &&
                row->objectName() != u"voice-roster-name" && !row->isHidden())
                ids.append(row->objectName().mid(13));
        return ids;
    }

    // Gives full names such as "voice-ring-7-true": the id and whether the ring is lit. An unlit
    // ring is a widget too and is listed as false.
    static QStringList rings(const VoiceRoster &roster)
    {
        QStringList keys;
        for (QWidget *ring : roster.findChildren<QWidget *>())
            if (ring->objectName().startsWith(u"voice-ring-"))
                keys.append(ring->objectName());
        return keys;
    }

private Q_SLOTS:
    void init()
    {
        _context = std::make_unique<PlimorContext>(nullptr, translate);
        // Keeps animations from delaying what the tests read straight after a change.
        _context->setAnimationsDisabled(true);
        _clock = std::make_unique<test::RecordingClock>();
    }
    void cleanup()
    {
        // Lets queued events run while the context they may need still exists.
        QCoreApplication::processEvents();
        _context.reset();
    }

    // Five rows are the limit when collapsed. Exactly five need no button, six hide one and nine
    // hide four; an empty `button` stands for no toggle at all.
    void collapsedAndExpanded_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("expand");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("button");
        QTest::newRow("five") << 5 << false << 5 << QString();
        QTest::newRow("six collapsed") << 6 << false << 5 << u"more 1"_s;
        QTest::newRow("six expanded") << 6 << true << 6 << u"less"_s;
        QTest::newRow("nine collapsed") << 9 << false << 5 << u"more 4"_s;
    }
    void collapsedAndExpanded()
    {
        QFETCH(int, members);
        QFETCH(bool, expand);
        QFETCH(int, shown);
        QFETCH(QString, button);
        QList<VoiceRosterEntry> entries;
        for (int index = 1; index <= members; ++index)
            entries.append(member(QString::number(index)));
        const std::unique_ptr<VoiceRoster> view = roster(entries);
        auto *toggle = view->findChild<PTextButton *>(u"voice-roster-toggle"_s);
        if (expand) {
            QVERIFY(toggle);
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCoreApplication::processEvents();
            // Looked up again, because the click can replace the button along with the label.
            toggle = view->findChild<PTextButton *>(u"voice-roster-toggle"_s);
        }
        QCOMPARE(view->expanded(), expand);
        QCOMPARE(rows(*view).size(), shown);
        // The rows kept when collapsed are those at the front of the list.
        QCOMPARE(rows(*view).first(), u"1"_s);
        QCOMPARE(toggle ? toggle->label() : QString(), button);
    }

    // The caller passes new members at every change; an expanded roster
    // stays expanded, and one that lost its members takes no room.
    void newEntriesKeepExpansion()
    {
        QList<VoiceRosterEntry> entries;
        for (int index = 1; index <= 7; ++index)
            entries.append(member(QString::number(index)));
        const std::unique_ptr<VoiceRoster> view = roster(entries);
        view->setExpanded(true);
        // Six members are still over the limit, so a roster that had quietly collapsed would show
        // five rows here and not six.
        entries.removeLast();
        view->setEntries(entries);
        QVERIFY(view->expanded());
        QCOMPARE(rows(*view).size(), 6);
        view->setEntries({});
        // Both are checked: an empty roster is hidden and has no height left either.
        QCOMPARE(view->height(), 0);
        QVERIFY(view->isHidden());
    }

    // Times are given as microseconds since the member last spoke, against a window of 4,000,000.
    // A `timerMs` of -1 means that no timer may be waiting.
    void ring_data()
    {
        QTest::addColumn<qint64>("agoMicros");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("activity");
        QTest::addColumn<bool>("ring");
        QTest::addColumn<qint64>("timerMs");
        QTest::newRow("just now") << qint64(0) << false << false << true << true << qint64(4000);
        // One microsecond remains, and the timer counts in milliseconds, so the wait is rounded up
        // to 1. Rounded down it would fire while the ring is still due.
        QTest::newRow("one microsecond left") << qint64(3'999'999) << false << false << true << true << qint64(1);
        // The end does not belong to the window: at exactly four seconds the ring is already out.
        QTest::newRow("window over") << qint64(4'000'000) << false << false << true << false << qint64(-1);
        QTest::newRow("muted") << qint64(1'000'000) << true << false << true << false << qint64(-1);
        QTest::newRow("deafened") << qint64(1'000'000) << false << true << true << false << qint64(-1);
        QTest::newRow("no activity") << qint64(0) << false << false << false << false << qint64(-1);
        // A stamp one second ahead lights no ring here, while voiceStateSpeakingUntil() treats
        // such a stamp as now.
        QTest::newRow("skewed into the future") << qint64(-1'000'000) << false << false << true << false << qint64(-1);
    }
    void ring()
    {
        QFETCH(qint64, agoMicros);
        QFETCH(bool, muted);
        QFETCH(bool, deafened);
        QFETCH(bool, activity);
        QFETCH(bool, ring);
        QFETCH(qint64, timerMs);
        VoiceRosterEntry entry = speaker(u"7"_s, now(), microseconds(agoMicros));
        entry.muted = muted;
        entry.deafened = deafened;
        if (!activity)
            entry.activityAt.reset();
        // Checks the entry's own rule first; the clock stands still, so the widget below must come
        // to the same answer.
        QCOMPARE(entry.speakingAt(now()), ring);
        const std::unique_ptr<VoiceRoster> view = roster({entry});
        // The ring widget exists in either case and only its state differs, so the whole list is
        // compared.
        QCOMPARE(rings(*view), QStringList{u"voice-ring-7-"_s + (ring ? u"true"_s : u"false"_s)});
        QCOMPARE(_clock->pendingTimers(), timerMs < 0 ? 0 : 1);
        if (timerMs >= 0)
            QCOMPARE(_clock->scheduledCount(milliseconds(timerMs)), 1);
    }

    // The ring goes out exactly when its window ends, then nothing waits.
    void ringGoesOutOnTime()
    {
        const std::unique_ptr<VoiceRoster> view = roster({speaker(u"7"_s, now(), microseconds(3'999'999))});
        // Moves past the single microsecond that was left, in the smallest step the timer was set
        // for.
        _clock->advance(milliseconds(1));
        QCOMPARE(rings(*view), QStringList{u"voice-ring-7-false"_s});
        QCOMPARE(_clock->pendingTimers(), 0);
        QVERIFY(!view->refreshPending());
    }

    // The speakers have 3000 and 1000 ms left, and the one timer is set for the nearer end. When
    // it fires, the second ring goes out and the timer is set again for the 2000 ms the first
    // still has.
    void twoRingsOneTimer()
    {
        const std::unique_ptr<VoiceRoster> view =
            roster({speaker(u"1"_s, now(), microseconds(1'000'000)), speaker(u"2"_s, now(), microseconds(3'000'000))});
        QCOMPARE(_clock->pendingTimers(), 1);
        QCOMPARE(_clock->scheduledCount(milliseconds(1000)), 1);
        _clock->advance(milliseconds(1000));
        QCOMPARE(rings(*view), (QStringList{u"voice-ring-1-true"_s, u"voice-ring-2-false"_s}));
        QCOMPARE(_clock->pendingTimers(), 1);
        QCOMPARE(_clock->scheduledCount(milliseconds(2000)), 1);
        _clock->advance(milliseconds(2000));
        QCOMPARE(rings(*view), (QStringList{u"voice-ring-1-false"_s, u"voice-ring-2-false"_s}));
        QCOMPARE(_clock->pendingTimers(), 0);
    }

    // A speaker hidden behind the button arms nothing until shown.
    void hiddenSpeakerArmsNothing()
    {
        // Five silent members fill the collapsed rows, which puts the speaker in sixth place
        // behind the button.
        QList<VoiceRosterEntry> entries;
        for (int index = 1; index <= 5; ++index)
            entries.append(member(QString::number(index)));
        entries.append(speaker(u"6"_s, now(), microseconds(500'000)));
        const std::unique_ptr<VoiceRoster> view = roster(entries);
        QVERIFY(!rows(*view).contains(u"6"_s));
        QCOMPARE(_clock->pendingTimers(), 0);
        view->setExpanded(true);
        QVERIFY(rings(*view).contains(u"voice-ring-6-true"_s));
        QCOMPARE(_clock->pendingTimers(), 1);
        // Spoke 500 ms ago, so 3500 of the 4000 ms are left at the moment the row appears.
        QCOMPARE(_clock->scheduledCount(milliseconds(3500)), 1);
        view->setExpanded(false);
        // Collapsing takes the row away again and its timer with it.
        QCOMPARE(_clock->pendingTimers(), 0);
    }

    void disposeCancelsTimer()
    {
        std::unique_ptr<VoiceRoster> view = roster({speaker(u"7"_s, now(), microseconds(0))});
        QCOMPARE(_clock->pendingTimers(), 1);
        view.reset();
        QCOMPARE(_clock->pendingTimers(), 0);
        // Goes past the full window of four seconds; a timer left behind would now call into a
        // roster that no longer exists.
        _clock->advance(milliseconds(5000));
    }

    // The row opens the profile at itself when it can, else plainly, else
    // does nothing; it reads as the name and the status.
    void rowPressAndName()
    {
        // Given both callbacks, to show that opening at the row takes the place of the plain tap
        // and does not come on top of it.
        VoiceRosterEntry anchored = member(u"1"_s);
        QWidget *anchoredAt = nullptr;
        int plainTaps = 0;
        anchored.onOpenAt = [&](QWidget *row) { anchoredAt = row; };
        anchored.onTap = [&] { ++plainTaps; };
        anchored.live = true;
        anchored.video = true;
        VoiceRosterEntry plain = member(u"2"_s);
        plain.onTap = [&] { ++plainTaps; };
        plain.muted = true;
        const std::unique_ptr<VoiceRoster> view = roster({anchored, plain, member(u"3"_s)});
        auto *first = view->findChild<QAbstractButton *>(u"voice-roster-1"_s);
        auto *second = view->findChild<QAbstractButton *>(u"voice-roster-2"_s);
        auto *third = view->findChild<QAbstractButton *>(u"voice-roster-3"_s);
        QVERIFY(first && second && third);
        // The spoken name is the status description: the name first, then the microphone, the
        // camera and live, each translated.
        QCOMPARE(first->accessibleName(), u"Member 1, <voicePreviewMic>, <voiceStatusCamera>, <voiceStatusLive>"_s);
        QCOMPARE(second->accessibleName(), u"Member 2, <voiceStatusMuted>"_s);
        QTest::mouseClick(first, Qt::LeftButton);
        // The callback receives the row itself, which is what a profile can be placed against.
        QCOMPARE(anchoredAt, first);
        QCOMPARE(plainTaps, 0);
        QTest::mouseClick(second, Qt::LeftButton);
        QCOMPARE(plainTaps, 1);
        // Without callbacks the click must do nothing, so the count stays at 1.
        QTest::mouseClick(third, Qt::LeftButton);
        QCOMPARE(plainTaps, 1);
        QVERIFY(first->height() >= 32);
    }

    // `untilMicros` is counted from noon, the instant the test passes as now; an empty value means
    // the member is not speaking.
    void speakingUntil_data()
    {
        QTest::addColumn<JsonMap>("record");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<std::optional<qint64>>("untilMicros");
        const VoiceInstant at = voiceInstant(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        const auto since = [at](VoiceInstant instant) { return (instant - at).count(); };
        // Two seconds and one microsecond before noon. With a window of 4,000,000 this leaves
        // 1,999,999, a value that would come out differently if the last digits were lost.
        const QString twoAgo = isoText(at - microseconds(2'000'001));
        QTest::newRow("by user_id") << JsonMap{{u"user_id"_s, u"7"_s},
                                               {u"speaking"_s, true},
                                               {u"activity_at"_s, twoAgo}}
                                    << u"7"_s << std::optional<qint64>(since(at + microseconds(1'999'999)));
        // The number 7 inside the user record has to match the id given as the text "7".
        QTest::newRow("by the user's numeric id")
            << JsonMap{{u"user"_s, JsonMap{{u"id"_s, 7}}}, {u"speaking"_s, true}, {u"activity_at"_s, twoAgo}} << u"7"_s
            << std::optional<qint64>(since(at + microseconds(1'999'999)));
        // Thirty seconds ahead is cut back to now, so the end is 4,000,000 after noon and not
        // 34,000,000.
        QTest::newRow("in the future counts as now")
            << JsonMap{{u"user_id"_s, u"7"_s},
                       {u"speaking"_s, true},
                       {u"activity_at"_s, isoText(at + microseconds(30'000'000))}}
            << u"7"_s << std::optional<qint64>(4'000'000);
        QTest::newRow("server muted") << JsonMap{{u"user_id"_s, u"7"_s},
                                                 {u"speaking"_s, true},
                                                 {u"server_mute"_s, true},
                                                 {u"activity_at"_s, twoAgo}}
                                      << u"7"_s << std::optional<qint64>();
        // As with the status flags, the text "true" does not count as speaking.
        QTest::newRow("speaking as text")
            << JsonMap{{u"user_id"_s, u"7"_s}, {u"speaking"_s, u"true"_s}, {u"activity_at"_s, twoAgo}} << u"7"_s
            << std::optional<qint64>();
        QTest::newRow("no activity") << JsonMap{{u"user_id"_s, u"7"_s}, {u"speaking"_s, true}} << u"7"_s
                                     << std::optional<qint64>();
        QTest::newRow("another member") << JsonMap{{u"user_id"_s, u"8"_s},
                                                   {u"speaking"_s, true},
                                                   {u"activity_at"_s, twoAgo}}
                                        << u"7"_s << std::optional<qint64>();
    }
    void speakingUntil()
    {
        QFETCH(JsonMap, record);
        QFETCH(QString, userId);
        QFETCH(std::optional<qint64>, untilMicros);
        // Must be the same noon as in the data function, since the expected values are distances
        // from it.
        const VoiceInstant at = voiceInstant(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        const std::optional<VoiceInstant> until = voiceStateSpeakingUntil(JsonList{record}, userId, at);
        // Compared before the values are read, so neither optional is opened while empty.
        QCOMPARE(until.has_value(), untilMicros.has_value());
        if (until)
            QCOMPARE((*until - at).count(), *untilMicros);
    }

    // The first record of the member decides, even when a later one speaks.
    void speakingUntilTakesFirstRecord()
    {
        const VoiceInstant at = voiceInstant(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        // The second record would count as speaking if taken by itself, so an empty result shows
        // that the search ended at the first.
        const JsonList states{JsonMap{{u"user_id"_s, u"7"_s}},
                              JsonMap{{u"user_id"_s, u"7"_s}, {u"speaking"_s, true}, {u"activity_at"_s, isoText(at)}}};
        QVERIFY(!voiceStateSpeakingUntil(states, u"7"_s, at));
    }

    void activityKeepsMicroseconds()
    {
        // Four seconds before noon less one microsecond: only a parser that keeps all six digits
        // gives 3,999,999 below.
        const std::optional<VoiceInstant> parsed = parseVoiceInstant(u"2026-01-01T11:59:56.000001Z"_s);
        QVERIFY(parsed);
        const VoiceInstant noon = voiceInstant(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        QCOMPARE((noon - *parsed).count(), qint64(3'999'999));
        // The offset is taken into account: 14:59:56.25 at +03:00 is 11:59:56.25 UTC, which is
        // 3.75 seconds before noon. Two digits of fraction are read as well as six.
        QCOMPARE(parseVoiceInstant(u"2026-01-01T14:59:56.25+03:00"_s), std::optional(noon - microseconds(3'750'000)));
        // Text that is no time, and an empty string, give an empty result.
        QVERIFY(!parseVoiceInstant(u"yesterday"_s));
        QVERIFY(!parseVoiceInstant(QString()));
    }

    // The count is 3 throughout. A limit is shown only when it is a number above zero, and its
    // fraction is cut off, so 10.7 reads as 10.
    void occupancy_data()
    {
        // The channel record as the sidebar reads its limit from it.
        QTest::addColumn<JsonMap>("channel");
        QTest::addColumn<QString>("text");
        QTest::newRow("ten") << JsonMap{{u"user_limit"_s, 10}} << u"3/10"_s;
        QTest::newRow("fraction truncated") << JsonMap{{u"user_limit"_s, 10.7}} << u"3/10"_s;
        QTest::newRow("zero") << JsonMap{{u"user_limit"_s, 0}} << u"3"_s;
        QTest::newRow("negative") << JsonMap{{u"user_limit"_s, -5}} << u"3"_s;
        // A limit given as text is not converted; the count stands alone, as it does with no
        // limit.
        QTest::newRow("text") << JsonMap{{u"user_limit"_s, u"10"_s}} << u"3"_s;
        QTest::newRow("none") << JsonMap() << u"3"_s;
    }
    void occupancy()
    {
        QFETCH(JsonMap, channel);
        QFETCH(QString, text);
        QCOMPARE(voiceOccupancy(3, channel[u"user_limit"]), text);
    }
};

PLIMOR_UI_TEST_MAIN(VoiceRosterTest)
#include "tst_voice_roster.moc"
