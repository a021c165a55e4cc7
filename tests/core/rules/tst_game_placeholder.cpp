/*
 * Checks what stands in for a game without a picture: its initials, a number hashed from its name,
 * and the column count of the grid. Initials and columns run from tables, while the hash is
 * checked against fixed numbers and against a second calculation made in the test. The hash is a
 * plain 31-based polynomial kept to 31 bits, so its exact values matter here, not just equality.
 */
#include "core/rules/game_placeholder.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

class GamePlaceholderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("one word") << u"orbit"_s << u"OR"_s;
        // Only the first two words count; a single word gives its first two characters instead.
        QTest::newRow("three words") << u"night city runner"_s << u"NC"_s;
        QTest::newRow("only spaces") << u"   "_s << u"?"_s;
        QTest::newRow("empty") << QString() << u"?"_s;
        QTest::newRow("runs of white space") << u"  deep\t\n  sea "_s << u"DS"_s;
        QTest::newRow("one letter") << u"x"_s << u"X"_s;
        // A family of four joined by zero-width joiners: one character.
        QTest::newRow("an emoji of several code points")
            << u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 party"_s
            << u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466P"_s;
        // The letter e and U+0301 form one visible character, so they stay together and are
        // upper-cased as a pair before L follows.
        QTest::newRow("a combining accent") << u"e\u0301lan"_s << u"E\u0301L"_s;
        QTest::newRow("Japanese") << u"夜の街"_s << u"夜の"_s;
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(gamePlaceholderInitials(name), initials);
    }

    void hashIgnoresCaseAndOuterSpaces()
    {
        QCOMPARE(gamePlaceholderHash(u"  Orbit "_s), gamePlaceholderHash(u"orbit"_s));
        QCOMPARE(gamePlaceholderHash(u"NIGHT CITY"_s), gamePlaceholderHash(u"night city"_s));
        // Inner spaces are part of the hash, unlike outer ones.
        QVERIFY(gamePlaceholderHash(u"night city"_s) != gamePlaceholderHash(u"nightcity"_s));
        QCOMPARE(gamePlaceholderHash(QString()), 0);
        QCOMPARE(gamePlaceholderHash(u"a"_s), 97);
        // One step is 31 times the hash so far plus the next code: a gives 97, then b gives 31 *
        // 97 + 98 = 3105.
        QCOMPARE(gamePlaceholderHash(u"ab"_s), 31 * 97 + 98);
        // Past 2^31 the product wraps and the mask keeps 31 bits.
        const QString long_ = u"the longest game name anyone typed"_s;
        quint32 expected = 0;
        for (const QChar c : long_)
            expected = (31u * expected + c.unicode()) & 0x7FFFFFFFu;
        // The mask keeps the value below 2^31, so the cast to int cannot turn it negative.
        QCOMPARE(gamePlaceholderHash(long_), int(expected));
        QVERIFY(gamePlaceholderHash(long_) >= 0);
        // A pair of surrogates counts as the one code point it spells.
        QCOMPARE(gamePlaceholderHash(u"\U0001F3AE"_s), 0x1F3AE);
    }

    void columns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<int>("columns");
        // The count stays between 2 and 5, or between 2 and 3 on a phone, however narrow or wide
        // the space is.
        QTest::newRow("332") << 332.0 << false << 2;
        QTest::newRow("516") << 516.0 << false << 3;
        QTest::newRow("1000") << 1000.0 << false << 5;
        QTest::newRow("2000") << 2000.0 << false << 5;
        QTest::newRow("200") << 200.0 << false << 2;
        QTest::newRow("phone 1000") << 1000.0 << true << 3;
        QTest::newRow("phone 200") << 200.0 << true << 2;
    }
    void columns()
    {
        QFETCH(double, width);
        QFETCH(bool, phone);
        QFETCH(int, columns);
        QCOMPARE(registeredGameColumns(width, phone), columns);
    }
};

PLIMOR_TEST_GUILESS_MAIN(GamePlaceholderTest)
#include "tst_game_placeholder.moc"
