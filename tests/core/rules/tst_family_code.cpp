/*
 * Checks two text rules: bringing a typed code into dash-separated groups of four, and masking the
 * local part of an e-mail address. Each slot ending in _data fills a table, and Qt Test runs the
 * slot of the same name once per row, where QFETCH reads the columns by name. Column names and
 * types must therefore agree between the two slots.
 */
#include "core/rules/family_code.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

class FamilyCodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalises_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::newRow("lower case with spaces") << u"abcd efgh jkmn"_s << u"ABCD-EFGH-JKMN"_s;
        QTest::newRow("already grouped") << u"ABCD-EFGH-JKMN"_s << u"ABCD-EFGH-JKMN"_s;
        // I, O, 0 and 1 are dropped, not mapped to a similar symbol, so nothing is left here.
        QTest::newRow("only look-alikes") << u"IO01 oi"_s << QString();
        QTest::newRow("twenty symbols keep twelve") << u"ABCDEFGHJKMNPQRSTUVW"_s << u"ABCD-EFGH-JKMN"_s;
        // A short last group stands as it is, and a dash appears only when more symbols follow it.
        QTest::newRow("five symbols") << u"a2b3c"_s << u"A2B3-C"_s;
        QTest::newRow("accents and punctuation go") << u"\u00e9A/B?C.D"_s << u"ABCD"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void normalises()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(familyCode(input), code);
    }

    void masksTheGuardianEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("masked");
        // The three bullets do not count hidden letters: maria hides three, joao two and al none.
        QTest::newRow("long local part keeps two") << u"maria@example.com"_s << u"ma\u2022\u2022\u2022@example.com"_s;
        QTest::newRow("four keep two") << u"joao@x.org"_s << u"jo\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("three keep two") << u"ana@x.org"_s << u"an\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("two keep two") << u"al@x.org"_s << u"al\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("one keeps one") << u"a@x.org"_s << u"a\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("no at") << u"maria.example.com"_s << QString();
        // A second @ refuses the whole address, so the result is empty, not a partly masked text.
        QTest::newRow("two ats") << u"ma@ria@example.com"_s << QString();
        QTest::newRow("empty local part") << u"@example.com"_s << QString();
        QTest::newRow("empty domain is copied") << u"maria@"_s << u"ma\u2022\u2022\u2022@"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void masksTheGuardianEmail()
    {
        QFETCH(QString, email);
        QFETCH(QString, masked);
        QCOMPARE(maskGuardianEmail(email), masked);
    }
};

PLIMOR_TEST_GUILESS_MAIN(FamilyCodeTest)
#include "tst_family_code.moc"
