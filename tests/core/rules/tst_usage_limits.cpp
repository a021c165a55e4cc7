/*
 * Checks how readDailyReminder turns typed text into a number of minutes or an error key. Each row
 * gives the text, whether the user is a teen and the present limit, and the test compares both the
 * minutes and the error that come back. The rows cover the range from 0 to 1440, text that is not
 * plain digits, and the rule that a teen may lower a limit but not raise or clear it.
 */
#include "core/rules/usage_limits.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

class UsageLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // -1 stands for "no reminder" in the table.
    void readsTheDailyReminder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("teen");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("error");
        QTest::newRow("a whole day") << u"1440"_s << false << -1 << 1440 << QString();
        QTest::newRow("past a day") << u"1441"_s << false << -1 << -1 << u"validMinutes"_s;
        QTest::newRow("zero") << u"0"_s << false << -1 << 0 << QString();
        QTest::newRow("spaces around") << u" 90 "_s << false << -1 << 90 << QString();
        QTest::newRow("not a number") << u"abc"_s << false << -1 << -1 << u"validMinutes"_s;
        QTest::newRow("a fraction") << u"1.5"_s << false << -1 << -1 << u"validMinutes"_s;
        QTest::newRow("a sign") << u"-5"_s << false << -1 << -1 << u"validMinutes"_s;
        // These are the Arabic-Indic digits six and zero, so the text reads as 60 and is still
        // refused.
        QTest::newRow("another script's digits") << u"\u0666\u0660"_s << false << -1 << -1 << u"validMinutes"_s;
        QTest::newRow("empty switches it off") << QString() << false << 60 << -1 << QString();
        QTest::newRow("an adult raises it") << u"90"_s << false << 60 << 90 << QString();
        QTest::newRow("a teen lowers it") << u"45"_s << true << 60 << 45 << QString();
        QTest::newRow("a teen keeps it") << u"60"_s << true << 60 << 60 << QString();
        QTest::newRow("a teen raises it") << u"90"_s << true << 60 << -1 << u"limit_can_only_decrease"_s;
        // Blank text would clear the limit of 60, so the teen rule answers here, not the format
        // check.
        QTest::newRow("a teen clears it") << u"  "_s << true << 60 << -1 << u"limit_can_only_decrease"_s;
        QTest::newRow("a teen without one") << u"90"_s << true << -1 << 90 << QString();
        QTest::newRow("a teen's nonsense") << u"abc"_s << true << 60 << -1 << u"validMinutes"_s;
    }
    void readsTheDailyReminder()
    {
        QFETCH(QString, typed);
        QFETCH(bool, teen);
        QFETCH(int, current);
        QFETCH(int, minutes);
        QFETCH(QString, error);
        const DailyReminderAnswer answer =
            readDailyReminder(typed, teen, current < 0 ? std::nullopt : std::optional<int>(current));
        QCOMPARE(answer.error, error);
        // An empty answer is compared as -1, while 0 stays a real value.
        QCOMPARE(answer.minutes.value_or(-1), minutes);
    }
};

PLIMOR_TEST_GUILESS_MAIN(UsageLimitsTest)
#include "tst_usage_limits.moc"
