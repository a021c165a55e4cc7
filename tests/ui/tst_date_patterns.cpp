/*
 * Checks how one moment is written for different pattern skeletons and languages. A table pairs
 * skeleton and language with the exact text expected, and two further tests cover afternoon hours
 * and invalid dates. The moments are fixed and in UTC, so neither the clock nor the time zone of
 * the machine plays a part.
 */
#include "support/ui_test.h"
#include "ui/kit/controls/date_patterns.h"

using namespace plimor;
using namespace Qt::StringLiterals;

class DatePatternsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void patternsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("skeleton");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("written");
        // A single-digit hour, day and month show where a pattern pads.
        QTest::newRow("Hm en") << u"Hm"_s << u"en"_s << u"09:05"_s;
        // The padding of the hour belongs to the language: 9:05 becomes 09:05 in Portuguese but
        // stays 9:05 in Japanese.
        QTest::newRow("Hm pt") << u"Hm"_s << u"pt"_s << u"09:05"_s;
        QTest::newRow("Hm ja does not pad the hour") << u"Hm"_s << u"ja"_s << u"9:05"_s;
        QTest::newRow("yMMMd en") << u"yMMMd"_s << u"en"_s << u"Mar 7, 2025"_s;
        QTest::newRow("yMMMd pt") << u"yMMMd"_s << u"pt"_s << u"7 de mar. de 2025"_s;
        QTest::newRow("yMMMd ja") << u"yMMMd"_s << u"ja"_s << u"2025年3月7日"_s;
        QTest::newRow("a regional code keeps its language") << u"yMMMd"_s << u"pt-BR"_s << u"7 de mar. de 2025"_s;
        // A language that a pack brings writes dates its own way.
        QTest::newRow("yMMMd es") << u"yMMMd"_s << u"es"_s << u"7 mar 2025"_s;
        QTest::newRow("yMMMd ko") << u"yMMMd"_s << u"ko"_s << u"2025년 3월 7일"_s;
        QTest::newRow("yMMMd zh-Hans") << u"yMMMd"_s << u"zh-Hans"_s << u"2025年3月7日"_s;
        QTest::newRow("yMMMd tl") << u"yMMMd"_s << u"tl"_s << u"Mar 7, 2025"_s;
        QTest::newRow("Hm es does not pad the hour") << u"Hm"_s << u"es"_s << u"9:05"_s;
        QTest::newRow("another skeleton") << u"yMMMM"_s << u"pt"_s << u"março de 2025"_s;
        // An empty language code still gives a date, in the English form, whereas an empty
        // skeleton gives an empty text.
        QTest::newRow("an unknown language reads as English") << u"yMMMd"_s << QString() << u"Mar 7, 2025"_s;
        QTest::newRow("an empty skeleton writes nothing") << QString() << u"en"_s << QString();
    }
    void patternsFollowTheLanguage()
    {
        QFETCH(QString, skeleton);
        QFETCH(QString, language);
        QFETCH(QString, written);
        const QDateTime moment(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC);
        QCOMPARE(formatDate(moment, skeleton, language), written);
    }

    // The language changes the padding of Hm, never its 24 hour clock, so 21:40 reads the same in
    // both.
    void afternoonStaysOnTheTwentyFourHourClock()
    {
        const QDateTime moment(QDate(2025, 3, 7), QTime(21, 40), Qt::UTC);
        QCOMPARE(formatDate(moment, u"Hm", u"en"_s), u"21:40"_s);
        QCOMPARE(formatDate(moment, u"Hm", u"ja"_s), u"21:40"_s);
    }

    // Both the date-time and the plain date form give an empty text for a null value.
    void invalidDatesWriteNothing()
    {
        QCOMPARE(formatDate(QDateTime(), u"Hm", u"en"_s), QString());
        QCOMPARE(formatDate(QDate(), u"yMMMd", u"en"_s), QString());
    }
};

PLIMOR_UI_TEST_MAIN(DatePatternsTest)
#include "tst_date_patterns.moc"
