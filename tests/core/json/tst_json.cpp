#include "core/json/json.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class JsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numberKinds_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("encoded");

        const int integer = int(Json::Kind::Integer);
        const int fractional = int(Json::Kind::Fractional);
        QTest::newRow("integer") << QByteArray("42") << integer << QByteArray("42");
        QTest::newRow("negative integer") << QByteArray("-7") << integer << QByteArray("-7");
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << integer
                                         << QByteArray("9223372036854775807");
        QTest::newRow("smallest integer")
            << QByteArray("-9223372036854775808") << integer << QByteArray("-9223372036854775808");
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551615") << fractional
                                        << QByteArray("18446744073709552000.0");
        QTest::newRow("whole fractional") << QByteArray("3.0") << fractional << QByteArray("3.0");
        QTest::newRow("fraction") << QByteArray("2.5") << fractional << QByteArray("2.5");
        QTest::newRow("exponent") << QByteArray("1e3") << fractional << QByteArray("1000.0");
        QTest::newRow("large exponent") << QByteArray("1e21") << fractional << QByteArray("1e+21");
        QTest::newRow("below plain range") << QByteArray("1e-7") << fractional << QByteArray("1e-7");
        QTest::newRow("small plain") << QByteArray("0.000001") << fractional << QByteArray("0.000001");
        QTest::newRow("shortest round trip") << QByteArray("0.1") << fractional << QByteArray("0.1");
        QTest::newRow("negative zero") << QByteArray("-0.0") << fractional << QByteArray("-0.0");
        QTest::newRow("mantissa with exponent") << QByteArray("1.5e300") << fractional << QByteArray("1.5e+300");
        // Read exactly, not a unit in the last place off, so they come back
        // as written.
        QTest::newRow("many digits") << QByteArray("32440.124572314126") << fractional
                                     << QByteArray("32440.124572314126");
        QTest::newRow("seventeen digits")
            << QByteArray("0.30000000000000004") << fractional << QByteArray("0.30000000000000004");
        QTest::newRow("long whole beyond 64 bits")
            << QByteArray("123456789012345678901234567890") << fractional << QByteArray("1.2345678901234568e+29");
        QTest::newRow("smallest subnormal") << QByteArray("5e-324") << fractional << QByteArray("5e-324");
    }

    void numberKinds()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, kind);
        QFETCH(QByteArray, encoded);
        const Json value = decodeJson(input);
        QCOMPARE(int(value.kind()), kind);
        QCOMPARE(encodeJson(value), encoded);
        // The encoded text decodes back to the same kind and value.
        QVERIFY(decodeJson(encodeJson(value)) == value);
    }

    void integerNeverEqualsFractional()
    {
        QVERIFY(!(decodeJson("3") == decodeJson("3.0")));
        QVERIFY(decodeJson("[1,{\"a\":2.0}]") == decodeJson("[1,{\"a\":2.0}]"));
    }

    void keyOrderIsKept()
    {
        // Not a raw literal: moc misreads escaped quotes inside those.
        QByteArray text = "{\"z\":1,\"a\":{\"y\":[true,false,null],\"b\":\"x\"},\"m\":\"é\\n\\\"q\\\"\"}";
        const Json value = decodeJson(text);
        QCOMPARE(value.asMap()->keys(), (QList<QString>{u"z"_s, u"a"_s, u"m"_s}));
        QCOMPARE(encodeJson(value), text.replace("\n", "\\n"));
    }

    void repeatedKeyKeepsFirstPlaceAndLastValue()
    {
        const Json value = decodeJson(R"({"a":1,"b":2,"a":3})");
        QCOMPARE(encodeJson(value), QByteArray(R"({"a":3,"b":2})"));
    }

    void handlesShareAndCopiesDoNot()
    {
        JsonMap record = decodeJson(R"({"id":"1","inner":{"n":1}})").toMap();
        JsonMap shared = record;
        JsonMap copied = record.copy();
        shared.insert(u"name"_s, u"shared"_s);
        QCOMPARE(record.value(u"name").toText(), u"shared"_s);
        QVERIFY(!copied.contains(u"name"));
        QVERIFY(!copied.isSameAs(record));
        // The copy is shallow: nested containers are still shared.
        JsonMap inner = copied.value(u"inner").toMap();
        inner.insert(u"n"_s, 2);
        QCOMPARE(record.value(u"inner").asMap()->value(u"n").toInteger(), 2);
    }

    void insertKeepsPlaceOfExistingKey()
    {
        JsonMap map{{u"a"_s, 1}, {u"b"_s, 2}};
        map.insert(u"a"_s, 5);
        map.insert(u"c"_s, 3);
        QCOMPARE(encodeJson(map), QByteArray(R"({"a":5,"b":2,"c":3})"));
        QVERIFY(map.remove(u"a"));
        QCOMPARE(encodeJson(map), QByteArray(R"({"b":2,"c":3})"));
    }

    void largeMapLookupStaysCorrectAcrossEdits()
    {
        JsonMap map;
        for (int i = 0; i < 5000; ++i)
            map.insert(QString::number(i), i);
        QCOMPARE(map.value(u"4321").toInteger(), 4321);
        QVERIFY(map.remove(u"10"));
        map.insert(u"extra"_s, true);
        QVERIFY(map.value(u"10").isAbsent());
        QVERIFY(map.value(u"extra").isTrue());
        QCOMPARE(map.value(u"4999").toInteger(), 4999);
        QCOMPARE(map.keys().first(), u"0"_s);
        QCOMPARE(map.keys().last(), u"extra"_s);
    }

    void equalityIsDeepAndIgnoresKeyOrder()
    {
        QVERIFY(decodeJson(R"({"a":[1,"x"],"b":null})") == decodeJson(R"({"b":null,"a":[1,"x"]})"));
        QVERIFY(!(decodeJson(R"({"a":[1,"x"]})") == decodeJson(R"({"a":[1,"y"]})")));
        QVERIFY(!(decodeJson("null") == Json()));
    }

    void malformedInputIsRefused_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated object") << QByteArray("{\"a\":[1,2");
        QTest::newRow("truncated text") << QByteArray("\"abc");
        QTest::newRow("trailing data") << QByteArray("{} {}");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("comment") << QByteArray("[1 /* x */]");
        QTest::newRow("invalid utf-8") << QByteArray("\"\xc3\x28\"");
        QTest::newRow("unknown escape") << QByteArray("\"\\x\"");
        // Read as infinity it would be written back as null.
        QTest::newRow("number beyond the double range") << QByteArray("[1e411]");
        QTest::newRow("negative number beyond the double range") << QByteArray("-1.8e308");
        QTest::newRow("bare word") << QByteArray("nul");
        QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("deep unterminated") << QByteArray(100000, '[');
        QTest::newRow("deep maps") << QByteArray().fill('x', 0).append(QByteArray("{\"a\":").repeated(100000));
    }

    void malformedInputIsRefused()
    {
        QFETCH(QByteArray, input);
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, decodeJson(input));
    }

    void nestingUpToTheLimitIsAccepted()
    {
        const int depth = int(jsonMaxDepth);
        const Json value = decodeJson(QByteArray(depth, '[') + QByteArray(depth, ']'));
        QVERIFY(value.isList());
    }

    void textEscapesRoundTrip()
    {
        const Json value = decodeJson("[\"\\u0001\\t\\\\ \\ud83d\\ude00 日本\"]");
        QCOMPARE(value.asList()->at(0).toText(), QString::fromUtf8("\x01\t\\ 😀 日本"));
        QCOMPARE(decodeJson(encodeJson(value)), value);
        QCOMPARE(encodeJson(Json(u"\u0001"_s)), QByteArray("\"\\u0001\""));
    }
};

PLIMOR_TEST_GUILESS_MAIN(JsonTest)
#include "tst_json.moc"
