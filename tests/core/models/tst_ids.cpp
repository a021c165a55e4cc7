/*
 * Runs one table of id pairs through compareIds and idAtOrBefore, which agree on numbers but part
 * on text.
 */
#include "core/models/ids.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class IdsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("atOrBefore");
        QTest::newRow("shorter number first") << u"99"_s << u"100"_s << -1 << true;
        // 2^64 against 2^64 - 1: the digits have to be compared without going through a 64-bit
        // integer, which cannot hold the first id.
        QTest::newRow("past 64 bits") << u"18446744073709551616"_s << u"18446744073709551615"_s << 1 << false;
        QTest::newRow("longer than 20 digits")
            << u"123456789012345678901234"_s << u"123456789012345678901235"_s << -1 << true;
        QTest::newRow("leading zeros ignored") << u"007"_s << u"7"_s << 0 << true;
        QTest::newRow("zero and zeros") << u"0"_s << u"000"_s << 0 << true;
        QTest::newRow("equal") << u"5"_s << u"5"_s << 0 << true;
        // An order of -1 is not enough for idAtOrBefore: it also wants two numbers or two equal
        // texts, so this pair gives false.
        QTest::newRow("number before text") << u"5"_s << u"abc"_s << -1 << false;
        QTest::newRow("equal texts") << u"abc"_s << u"abc"_s << 0 << true;
        QTest::newRow("different texts") << u"abc"_s << u"abd"_s << -1 << false;
        // The sign makes the id a text, and texts sort after numbers.
        QTest::newRow("signed is no number") << u"-1"_s << u"1"_s << 1 << false;
        QTest::newRow("empty") << QString() << u"5"_s << 1 << false;
    }

    void order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QFETCH(bool, atOrBefore);
        QCOMPARE(compareIds(a, b), order);
        // Swapped arguments must flip the sign, so each row checks the comparison in both
        // directions.
        QCOMPARE(compareIds(b, a), -order);
        QCOMPARE(idAtOrBefore(a, b), atOrBefore);
    }
};

PLIMOR_TEST_GUILESS_MAIN(IdsTest)
#include "tst_ids.moc"
