/*
 * Pins down which amount texts parseMinorAmount accepts and what whole number of minor units comes
 * out. Qt Test calls parses() once for each row that parses_data() adds, fetching the columns by
 * name. The currency code decides how many decimals count: the USD rows take up to two, the JPY
 * rows none. Refused text gives an empty optional, never a partial amount.
 */
#include "core/rules/minor_amount.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

class MinorAmountTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("minor");
        QTest::addColumn<bool>("valid");
        // A comma works as a decimal point and a lone decimal means tenths, so 12,5 is 12.50, or
        // 1250 cents.
        QTest::newRow("comma decimal") << u"12,5"_s << u"USD"_s << qint64(1250) << true;
        QTest::newRow("whole") << u"12"_s << u"USD"_s << qint64(1200) << true;
        QTest::newRow("two decimals") << u"12.05"_s << u"USD"_s << qint64(1205) << true;
        QTest::newRow("padded by spaces") << u"  7.5 "_s << u"BRL"_s << qint64(750) << true;
        QTest::newRow("zero") << u"0"_s << u"EUR"_s << qint64(0) << true;
        // A third decimal is refused rather than rounded to 1205 or 1206.
        QTest::newRow("three decimals") << u"12.055"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("grouping") << u"1,000.00"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("grouping with a space") << u"1 000"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("minus") << u"-5"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("plus") << u"+5"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("point without decimals") << u"12."_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("decimals without whole") << u".5"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("empty") << QString() << u"USD"_s << qint64(0) << false;
        // Yen has no minor unit here, so 1500000 stays as it is instead of being multiplied by
        // 100.
        QTest::newRow("yen whole") << u"1500000"_s << u"JPY"_s << qint64(1500000) << true;
        QTest::newRow("yen point") << u"15.5"_s << u"JPY"_s << qint64(0) << false;
        QTest::newRow("yen comma") << u"15,0"_s << u"JPY"_s << qint64(0) << false;
        // Other scripts' digits are digits to a regular expression's \d, not
        // to an amount.
        QTest::newRow("full-width digits") << u"\uff11\uff12"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("arabic-indic digits") << u"\u0661\u0662"_s << u"JPY"_s << qint64(0) << false;
        QTest::newRow("twenty digits") << u"12345678901234567890"_s << u"USD"_s << qint64(0) << false;
        QTest::newRow("twenty digits of yen") << u"12345678901234567890"_s << u"JPY"_s << qint64(0) << false;
        // Fits as a whole number but not once times a hundred.
        QTest::newRow("too large for cents") << u"922337203685477580"_s << u"USD"_s << qint64(0) << false;
        // Times 100 this is 9223372036854775700, just under the 64-bit limit of
        // 9223372036854775807.
        QTest::newRow("largest that fits") << u"92233720368547757"_s << u"USD"_s << qint64(9223372036854775700) << true;
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(qint64, minor);
        QFETCH(bool, valid);
        const std::optional<std::int64_t> parsed = parseMinorAmount(text, code);
        QCOMPARE(parsed.has_value(), valid);
        // The 0 in refused rows is only filler, so minor is compared just for valid ones.
        if (valid)
            QCOMPARE(*parsed, minor);
    }
};

PLIMOR_TEST_GUILESS_MAIN(MinorAmountTest)
#include "tst_minor_amount.moc"
